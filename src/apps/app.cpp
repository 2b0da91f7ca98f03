#include "apps/app.h"

#include "api/exceptions.h"
#include "api/format.h"
#include "link/flow.h"

void App::reject(const char* what) const {
    throw VelkApiException("app " + intToString(id) + what);
}

int App::addAppData(int) { reject(" is not a src"); }
int App::getSentSize() { reject(" is not a src"); }
int App::getRcvdSize() { reject(" is not a snk"); }
int App::getSentSn() { reject(" is not a src"); }
int App::getAckdSn() { reject(" is not a tcp src"); }
int App::getCwSize() { reject(" is not a tcp src"); }
int App::getRcvdSn() { reject(" is not a snk"); }
std::string App::toString() { return "APP" + intToString(id); }

void App::releaseFlows() {
    while (outflow != nullptr) {
        Flow* f = outflow;
        outflow = f->next;
        delete f;
    }
}
