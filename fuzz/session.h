#pragma once
// One fuzzer input run against the library: each decoded call is made with
// its output captured, traced, checked against the call model, and the
// model updated with what the call handed out.

#include <array>

#include "callmodel.h"
#include "calls.h"
#include "checks.h"
#include "decoder.h"
#include "hostkit/stdoutcapture.h"
#include "trace.h"

class Session {
public:
    explicit Session(Reader& in) : decoder_(in, nets_) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void run();

private:
    std::array<NetModel, MAXNETS> nets_;
    std::array<CounterCheck, MAXNETS> counters_;
    Decoder decoder_;
    capture::StdoutCapture capture_;
    Trace trace_;
    int steps_ = 0;  // update_network calls so far, all networks together

    NetModel* net(int slot) { return slot < 0 ? nullptr : &nets_[slot]; }
    velk2_network* handle(int slot) { return slot < 0 ? nullptr : nets_[slot].handle; }

    void make(const NoCall&) {}
    void make(const CreateNetwork&);
    void make(const DeleteNetwork& c);
    void make(const AddNode& c);
    void make(const AddLink& c);
    void make(const SetDefaultRoutes& c);
    void make(const PrintDefaultRoute& c);
    void make(const PrintRoutingTable& c);
    void make(const AddTcp& c);
    void make(const AddTcpWithRoute& c);
    void make(const AddUdp& c);
    void make(const AddUdpWithRoute& c);
    void make(const AddAppdata& c);
    void make(const SetRandomseed& c);
    void make(const Step& c);
    void make(const Get& c);

    void destroy(int slot);
    bool connectionBudget(int slot);
    void connected(const char* fn, int slot, int r, const std::string& out, bool condemned,
                   AppKind source, int datasize);
};
