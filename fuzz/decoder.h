#pragma once
// Turns the fuzzer's input into calls: bytes are read front to back, and
// past the end every read yields zeros. The byte format is described in
// fuzz/README.md so that seeds can be written by hand (fuzz/make_seeds.py).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "callmodel.h"
#include "calls.h"

// Entries of a node-id array at most.
constexpr int MAXPATH = 12;
// update_network calls of one step operation at most.
constexpr int MAXSTEPRUN = 8;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    bool done() const { return p_ >= end_; }

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    // A little-endian value, zero-filled past the end.
    template <typename T>
    T raw() {
        T v{};
        size_t n = std::min(sizeof v, static_cast<size_t>(end_ - p_));
        std::memcpy(&v, p_, n);
        p_ += n;
        return v;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Decodes one call at a time. Some arguments are drawn from what the
// networks hold (an existing node, link or app id, a start time after the
// clock), so the decoder reads the models the session keeps up to date.
class Decoder {
public:
    Decoder(Reader& in, std::span<const NetModel, MAXNETS> nets) : in_(in), nets_(nets) {}

    bool done() const { return in_.done(); }

    Call next();

private:
    // Kinds of int argument, each with its own range of sane values.
    enum class IKind { Node, Size, Cost, Any };
    // Kinds of double argument.
    enum class DKind { Rate, Cvsq, Delay, Start };

    Reader& in_;
    std::span<const NetModel, MAXNETS> nets_;

    const NetModel* model(int slot) const { return slot < 0 ? nullptr : &nets_[slot]; }

    int net();
    int integer(IKind kind, int slot);
    double real(DKind kind, int slot);
    Path path(int slot);
    int appId(int slot);
    int linkId(int slot);

    AddLink addLink(int slot);
    AddTcp addTcp(int slot);
    AddTcpWithRoute addTcpWithRoute(int slot);
    AddUdp addUdp(int slot);
    AddUdpWithRoute addUdpWithRoute(int slot);
    Get get(Getter g);
};
