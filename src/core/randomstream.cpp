#include "core/randomstream.h"

#include <cstdlib>
#include <mutex>

namespace {

// drand48 keeps its state in one static buffer of the C library.
std::mutex streamLock;

}  // namespace

void seedRandom(long seed) {
    std::lock_guard<std::mutex> hold(streamLock);
    srand48(seed);
}

double drawRandom() {
    std::lock_guard<std::mutex> hold(streamLock);
    return drand48();
}

RandomRun::RandomRun() { streamLock.lock(); }
RandomRun::~RandomRun() { streamLock.unlock(); }
double RandomRun::draw() { return drand48(); }
