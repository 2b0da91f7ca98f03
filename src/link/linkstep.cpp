#include "link/link.h"

void Link::update(double, double) {
    if (flows.empty()) return;
}
