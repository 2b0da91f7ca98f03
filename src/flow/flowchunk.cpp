#include "flow/flowchunk.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/printsink.h"

namespace {

// Width of the band beyond a bound in which a failed check is reported: the
// size of the rounding slack the callers allow themselves.
constexpr double CHECK_TOL = 0.0001;
// Below this combined size the variability values carry no usable weight.
constexpr double MIN_WEIGHT_SIZE = 0.0001;

const char* const LELE_HEAD = "  FLOWCHUNK violated_LeLe: ";
const char* const LTLT_HEAD = "  FLOWCHUNK violated_LtLt: ";

// Position of x between lo and hi as a fraction. A zero-length interval is a
// point: 0 at or before it, 1 after it (a NaN counts as before).
double fractionOf(double x, double lo, double hi) {
    const double span = hi - lo;
    if (span == 0) return x > lo ? 1.0 : 0.0;
    return (x - lo) / span;
}

// The guards that merge and append share; true when they settled the result.
bool settledByGuards(Flowchunk& self, const Flowchunk& other) {
    if (self.isEmpty()) {
        self = other;
        return true;
    }
    if (self.size == 0) {  // a gap: other takes its place and its queue extent
        const double gap = self.lsize;
        self = other;
        self.lsize += gap;
        return true;
    }
    if (other.size == 0) {
        self.lsize += other.lsize;
        return true;
    }
    return false;
}

// self.size already includes s, so two chunks of equal size weigh 2:1.
void blendVariability(Flowchunk& self, const Flowchunk& other, double s) {
    const double total = self.size + s;
    if (total > MIN_WEIGHT_SIZE) {
        const double w = self.size / total;
        self.cvsq = w * self.cvsq + (1 - w) * other.cvsq;
        self.cvsq2 = w * self.cvsq2 + (1 - w) * other.cvsq2;
    } else {
        self.cvsq = (self.cvsq + other.cvsq) / 2;
        self.cvsq2 = (self.cvsq2 + other.cvsq2) / 2;
    }
}

template <typename T>
void writeViolation(const char* head, const char* name, T a, T b, T c) {
    // A fresh stream gives the default number format whatever state cout is in.
    std::ostringstream line;
    line << head << name << " = " << a << " / " << b << " / " << c;
    printLine(line.str());
}

bool nearLeLe(double a, double b, double c) { return b >= a - CHECK_TOL && c + CHECK_TOL >= b; }
bool nearLtLt(double a, double b, double c) { return b > a - CHECK_TOL && c + CHECK_TOL > b; }

}  // namespace

void Flowchunk::merge(const Flowchunk& other) {
    if (settledByGuards(*this, other)) return;
    const double s = other.size;  // read before this changes, in case other is this
    size += s;
    lsize += other.lsize;
    stx = std::min(stx, other.stx);
    etx = std::max(etx, other.etx);
    srx = std::min(srx, other.srx);
    erx = std::max(erx, other.erx);
    lsn = std::min(lsn, other.lsn);
    hsn = std::max(hsn, other.hsn);
    acksn = std::max(acksn, other.acksn);
    blendVariability(*this, other, s);
}

void Flowchunk::append(const Flowchunk& other) {
    if (settledByGuards(*this, other)) return;
    const double s = other.size;
    size += s;
    lsize += other.lsize;
    etx = other.etx;
    erx = other.erx;
    hsn = other.hsn;
    blendVariability(*this, other, s);
}

Seq Flowchunk::seqAtFraction(double& f) const {
    const Seq lo = std::min(lsn, hsn);
    const Seq hi = std::max(lsn, hsn);
    const double len = double(hsn) - double(lsn);
    if (len == 0) {  // every fraction of a single point is that point
        f = 0;
        return lsn;
    }
    const double x = std::round(lsn + f * len);
    f = (x - lsn) / len;
    checkLeLe("AT 0/f/1", 0.0, f, 1.0);
    // Clamped before the conversion, so no NaN or huge value reaches it.
    Seq sn;
    if (!(x >= lo)) sn = lo;
    else if (x > hi) sn = hi;
    else sn = Seq(x);
    if (sn != x) f = (sn - lsn) / len;
    checkLeLe("AT lsn/sn/hsn", lsn, sn, hsn);
    return sn;
}

Seq Flowchunk::seqAtRxTime(double t) const {
    checkLeLe("AT srx/t/erx", srx, t, erx);
    double f = fractionOf(t, srx, erx);
    return seqAtFraction(f);
}

double Flowchunk::rxTimeAtSeq(Seq sn) const {
    checkLeLe("AT lsn/sn/hsn", lsn, sn, hsn);
    const double f = std::clamp(fractionOf(sn, lsn, hsn), 0.0, 1.0);
    return srx + (erx - srx) * f;
}

void Flowchunk::splitAtFraction(Flowchunk& other, double f) {
    other = *this;
    hsn = seqAtFraction(f);
    size *= f;
    lsize *= f;
    etx = stx + (etx - stx) * f;
    erx = srx + (erx - srx) * f;
    other.size -= size;
    other.lsize -= lsize;
    other.lsn = hsn;
    other.stx = etx;
    other.srx = erx;
}

void Flowchunk::splitAtTime(Flowchunk& other, double t) {
    checkLtLt("SPLIT stx/t/etx", stx, t, etx);
    splitAtFraction(other, fractionOf(t, stx, etx));
    other.stx = t;
    etx = t;
}

void Flowchunk::splitAtRxTime(Flowchunk& other, double tb) {
    checkLtLt("SPLIT srx/tb/erx", srx, tb, erx);
    splitAtFraction(other, fractionOf(tb, srx, erx));
    other.srx = tb;
    erx = tb;
}

void Flowchunk::splitAtSeq(Flowchunk& other, Seq sn) {
    checkLtLt("SPLIT lsn/sn/hsn", lsn, sn, hsn);
    splitAtFraction(other, fractionOf(sn, lsn, hsn));
    other.lsn = sn;
    hsn = sn;
}

void Flowchunk::splitAtLength(Flowchunk& other, Seq ln) {
    checkLtLt("SPLIT 0/ln/len", Seq(0), ln, hsn - lsn);
    splitAtSeq(other, lsn + ln);
}

void Flowchunk::splitAtSize(Flowchunk& other, double sz) {
    checkLtLt("SPLIT 0/sz/lsize", 0.0, sz, lsize);
    const double whole = lsize;
    if (hsn != lsn) {
        splitAtFraction(other, fractionOf(sz, 0, lsize));
    } else {
        // A gap has no sequence numbers to divide: both parts keep its size.
        other = *this;
    }
    lsize = sz;
    other.lsize = whole - sz;
}

std::ostream& operator<<(std::ostream& os, const Flowchunk& c) {
    return os << '[' << c.lsn << '-' << c.hsn << "| " << c.acksn << ']';
}

void checkLeLe(const char* name, double a, double b, double c) {
    if (a <= b && b <= c) return;
    if (nearLeLe(a, b, c)) writeViolation(LELE_HEAD, name, a, b, c);
}

void checkLeLe(const char* name, Seq a, Seq b, Seq c) {
    if (a <= b && b <= c) return;
    if (nearLeLe(a, b, c)) writeViolation(LELE_HEAD, name, a, b, c);
}

void checkLtLt(const char* name, double a, double b, double c) {
    if (a < b && b < c) return;
    if (nearLtLt(a, b, c)) writeViolation(LTLT_HEAD, name, a, b, c);
}

void checkLtLt(const char* name, Seq a, Seq b, Seq c) {
    if (a < b && b < c) return;
    if (nearLtLt(a, b, c)) writeViolation(LTLT_HEAD, name, a, b, c);
}
