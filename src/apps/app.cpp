/*
 * Supplies what the concrete sources and sinks inherit: counter queries throw an exception naming
 * the app unless overridden, and helpers wake the app, free its flow chain and build data chunks.
 */
#include "apps/app.h"

#include <limits>

#include "core/exceptions.h"
#include "core/format.h"
#include "link/flow.h"

namespace {

// Sources start every chunk with the variability of a nearly regular stream.
constexpr double SOURCE_CVSQ = 0.05;

}  // namespace

void App::reject(const char* what) const {
    throw VelkApiException("app " + intToString(id) + what);
}

double App::idleUntil(double) const { return -std::numeric_limits<double>::infinity(); }

Seq App::addAppData(int) { reject(" is not a src"); }
Seq App::getSentSize() { reject(" is not a src"); }
Seq App::getRcvdSize() { reject(" is not a snk"); }
Seq App::getSentSn() { reject(" is not a src"); }
Seq App::getAckdSn() { reject(" is not a tcp src"); }
Seq App::getCwSize() { reject(" is not a tcp src"); }
Seq App::getRcvdSn() { reject(" is not a snk"); }
std::string App::toString() { return "APP" + intToString(id); }

void App::wake() const {
    woken = true;
    if (outflow != nullptr) outflow->wake();
}

void App::releaseFlows() {
    while (outflow != nullptr) {
        // The head moves on before its flow is destroyed, as next cannot be read afterwards;
        // outflow ends null, so a repeated call does nothing.
        Flow* f = outflow;
        outflow = f->next;
        Flow::destroy(f);
    }
}

Flowchunk App::dataChunk(int psz, Seq a, Seq b, double t0, double t1) {
    Flowchunk c;
    c.type = ChunkKind::Data;
    c.psz = psz;
    c.lsn = a;
    c.hsn = b;
    // The integer division runs before the cast and drops a partial packet: with PKTSEQ 1000, a
    // range of 2500 at psz 1500 gives 2 * 1500 = 3000.
    c.size = double((b - a) / PKTSEQ) * psz;
    c.stx = c.srx = t0;
    c.etx = c.erx = t1;
    c.cvsq = c.cvsq2 = SOURCE_CVSQ;
    return c;
}
