// Bytes are conserved through randomised multi-link scenarios with drops:
// at every link and step what arrived was either dropped or went into the
// flows' queues, and what the queues served went into transit or was
// delivered; per connection, once the network has drained, what the source
// sent was received, dropped on the way or held back at the receiver as a
// partial packet. A failure names the scenario's seed.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "apps/app.h"
#include "apps/tcpsnk.h"
#include "apps/tcpsrc.h"
#include "apps/udpsnk.h"
#include "apps/udpsrc.h"
#include "flow/chunklist.h"
#include "link/flow.h"
#include "link/link.h"
#include "network/network.h"
#include "network/node.h"

namespace {

// Wire sizes are fractions after splits and merges; these bound the
// rounding of their sums relative to the bytes involved in one step.
constexpr double RELTOL = 1e-9;
constexpr double ABSTOL = 1e-6;
// Steps without any traffic after which the network counts as drained.
constexpr int QUIETSTEPS = 3;
// Longest run: 100 s of simulated time at the largest step covers every
// transfer of these scenarios plus retransmission back-off.
constexpr int MAXSTEPS = 20000;

double wire(const ChunkList& l) {
    double s = 0;
    for (const Flowchunk& c : l) s += c.size;
    return s;
}

bool near(double a, double b, double scale) {
    return std::fabs(a - b) <= ABSTOL + RELTOL * std::fabs(scale);
}

// What was dropped from one flow over the whole run.
struct FlowDrops {
    long long seq = 0;  // sequence bytes
    double bytes = 0;   // wire bytes
    int psz = 0;        // wire size of its packets, from the first chunk seen
};

struct Conn {
    bool tcp;
    int srcid;  // the sink has srcid + 1
};

class Scenario {
public:
    explicit Scenario(unsigned seed) : seed_(seed), rng_(seed) {}

    // Nodes on a ring linked both ways plus random chords, so that routes
    // share links; slow links with small buffers, so that queues overflow.
    void build() {
        Network::setRandomSeed(static_cast<int>(seed_));
        const int nodes = pick(4, 7);
        for (int n = 0; n < nodes; ++n) net_.addNode(n);
        for (int n = 0; n < nodes; ++n) {
            link(n, (n + 1) % nodes);
            link((n + 1) % nodes, n);
        }
        for (int k = pick(0, nodes); k > 0; --k) {
            const int a = pick(0, nodes - 1);
            const int b = pick(0, nodes - 1);
            if (a != b && net_.getNode(a)->outlinks.count(net_.getNode(b)) == 0) link(a, b);
        }
        net_.setDefaultRoutes();
        for (int k = pick(3, 8); k > 0; --k) {
            int src = pick(0, nodes - 1);
            int snk = pick(0, nodes - 2);
            if (snk >= src) ++snk;
            const double start = pick(0, 40) * 0.05;
            // Some connections go round the ring the other way than routed:
            // explicit routes of several hops, crossing the routed ones.
            std::vector<int> fwd, back;
            for (int n = src;; n = (n + 1) % nodes) {
                fwd.push_back(n);
                if (n == snk) break;
            }
            back.assign(fwd.rbegin(), fwd.rend());
            const bool explicitRoute = pick(0, 2) == 0;
            const int len = static_cast<int>(fwd.size());
            int id;
            if (pick(0, 1) == 0) {
                // From under one packet a step to several, log-uniformly.
                const double rate = 2e3 * std::pow(150.0, uniform(0, 1));
                const int size = pick(2000, 150000);
                id = explicitRoute ? net_.addUdpWithRoute(fwd.data(), len, rate, start, size)
                                   : net_.addUdp(src, snk, rate, start, size);
                conns_.push_back({false, id});
            } else {
                const int type = pick(0, 2);
                const int size = pick(2, 120) * PKTSEQ;
                id = explicitRoute ? net_.addTcpWithRoute(type, fwd.data(), len, back.data(), len,
                                                          start, size)
                                   : net_.addTcp(type, src, snk, start, size);
                conns_.push_back({true, id});
            }
        }
    }

    // Steps until nothing moves any more (sources done, every list empty),
    // checking every link in every step; returns the steps taken.
    int run() {
        int quiet = 0;
        int steps = 0;
        for (; steps < MAXSTEPS && quiet < QUIETSTEPS; ++steps) {
            // More data for a TCP connection now and then, while it runs.
            if (steps == 60) {
                for (const Conn& c : conns_)
                    if (c.tcp) net_.getApp(c.srcid)->addAppData(pick(1, 20) * PKTSEQ);
            }
            step();
            if (::testing::Test::HasFatalFailure()) return steps;
            quiet = drained() ? quiet + 1 : 0;
        }
        return steps;
    }

    // Per connection: sent = received + dropped on the data chain + held back.
    // Per hop: a flow's arrivals over the run are what its upstream hop
    // delivered to it, or for the first hop what the source sent, on the wire.
    void checkConnections() {
        for (const Conn& c : conns_) {
            App* src = net_.getApp(c.srcid);
            App* snk = net_.getApp(c.srcid + 1);
            const double sentwire = src->sentsize * (1024 / 1000.0);
            for (Flow* f = src->outflow; f != nullptr; f = f->next) {
                const double upstream = f->prev == nullptr ? sentwire : deliveredwire_[f->prev];
                EXPECT_TRUE(near(arrivedwire_[f], upstream, upstream))
                    << where() << (c.tcp ? "tcp" : "udp") << " connection " << c.srcid << ", link "
                    << f->link->id << ": " << arrivedwire_[f] << " wire bytes arrived for "
                    << upstream << " sent to it";
            }
            long long dropped = 0;
            for (Flow* f = src->outflow; f != nullptr; f = f->next) dropped += drops_[f].seq;
            const Flowchunk& pending = c.tcp ? static_cast<Tcpsnk*>(snk)->pending
                                             : static_cast<Udpsnk*>(snk)->pending;
            EXPECT_EQ(src->sentsize, snk->rcvdsize + dropped + pending.length())
                << where() << (c.tcp ? "tcp" : "udp") << " connection " << c.srcid << ": sent "
                << src->sentsize << ", received " << snk->rcvdsize << ", dropped " << dropped
                << ", held back " << pending.length();
            totaldropped_ += dropped;
        }
    }

    long long totalDropped() const { return totaldropped_; }
    double wireDropped() const { return wiredropped_; }
    std::string where() const {
        std::ostringstream os;
        os << "seed " << seed_ << ", t " << net_.curtime << ": ";
        return os.str();
    }

private:
    unsigned seed_;
    std::mt19937 rng_;
    Network net_;
    std::vector<Conn> conns_;
    std::map<const Flow*, FlowDrops> drops_;
    std::map<const Flow*, double> arrivedwire_;   // wire bytes of its input over the run
    std::map<const Flow*, double> deliveredwire_; // wire bytes it delivered over the run
    long long totaldropped_ = 0;
    double wiredropped_ = 0;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }

    void link(int a, int b) {
        net_.addLink(a, b, uniform(2e4, 2e5), uniform(0.2, 2.0), pick(3, 40) * 1000,
                     uniform(0.03, 0.06), pick(1, 3));
    }

    // One step as Network::update takes it, with each link checked right
    // after its own update, while its flows' input lists still hold what
    // it read (a later link may refill its predecessor's delivered list).
    void step() {
        for (auto& [id, l] : net_.links) {
            l->rnddrawn = false;
            l->flowrnddrawn = false;
        }
        for (Link* l : net_.linklist) {
            std::vector<double> queue, transit;
            std::vector<int> queueseq;
            for (Flow* f : l->flows) {
                queue.push_back(wire(f->queue));
                transit.push_back(wire(f->transit));
                queueseq.push_back(listLength(f->queue));
            }
            l->update(net_.curtime, net_.timestep);
            if (!l->flows.empty()) checkLink(*l, queue, transit, queueseq);
        }
        for (App* app : net_.stepapps)
            app->update(net_.curtime, net_.timestep, &app->inflow->delivered, &app->out);
        net_.stepAfterLinks();
        net_.curtime += net_.timestep;
    }

    void checkLink(const Link& l, const std::vector<double>& queue,
                   const std::vector<double>& transit, const std::vector<int>& queueseq) {
        const std::string at = where() + "link " + std::to_string(l.id) + ": ";
        double arrived = 0, accepted = 0, dropped = 0, left = 0, moved = 0;
        for (size_t i = 0; i < l.flows.size(); ++i) {
            const Flow& f = *l.flows[i];
            const double in = wire(*f.input);
            const double sent = wire(f.sent);
            const double acc = wire(f.queue) - queue[i] + sent;
            const int seqdrop = listLength(*f.input) - (listLength(f.queue) - queueseq[i]) -
                                listLength(f.sent);
            arrived += in;
            arrivedwire_[&f] += in;
            deliveredwire_[&f] += wire(f.delivered);
            accepted += acc;
            dropped += in - acc;
            // Served bytes are in transit or were delivered in this step.
            left += wire(f.transit) - transit[i] + wire(f.delivered) - sent;
            moved += sent;

            ASSERT_GE(seqdrop, 0) << at << "flow " << i << " gained sequence bytes in its queue";
            FlowDrops& d = drops_[&f];
            if (d.psz == 0 && !f.input->empty()) d.psz = f.input->front().psz;
            d.seq += seqdrop;
            d.bytes += in - acc;
            // Dropped sequence bytes weigh the packet's wire size per 1000.
            ASSERT_TRUE(near(in - acc, seqdrop * (d.psz / 1000.0), in))
                << at << "flow " << i << " dropped " << in - acc << " wire bytes for " << seqdrop
                << " sequence bytes of packets of " << d.psz;
        }
        wiredropped_ += dropped;
        ASSERT_TRUE(near(arrived, l.arrivedsize, arrived))
            << at << "inputs hold " << arrived << ", arrivedsize " << l.arrivedsize;
        ASSERT_TRUE(near(dropped, l.droppedsize, arrived))
            << at << "arrived " << arrived << ", accepted into the queues " << accepted
            << ", so dropped " << dropped << ", but droppedsize " << l.droppedsize;
        ASSERT_TRUE(near(left, 0, moved + arrived))
            << at << "served bytes not found in transit or delivered: " << left;
    }

    // No source has anything left to send and no list holds a sequence byte.
    bool drained() const {
        for (const Conn& c : conns_) {
            App* src = net_.getApp(c.srcid);
            if (c.tcp) {
                const auto* t = static_cast<const Tcpsrc*>(src);
                if (t->ackdsn < t->datasize) return false;
            } else {
                const auto* u = static_cast<const Udpsrc*>(src);
                if (u->contsn < u->datasize) return false;
            }
        }
        for (Link* l : net_.linklist) {
            for (Flow* f : l->flows) {
                if (listLength(f->queue) != 0 || listLength(f->transit) != 0 ||
                    !f->delivered.empty() || !f->input->empty())
                    return false;
            }
        }
        return true;
    }
};

TEST(Conservation, BytesAreConservedPerLinkStepAndPerConnection) {
    long long dropped = 0;
    double wire = 0;
    int scenarios = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        Scenario s(seed);
        s.build();
        const int steps = s.run();
        if (HasFatalFailure()) return;
        ASSERT_LT(steps, MAXSTEPS) << s.where() << "the network never drained";
        s.checkConnections();
        dropped += s.totalDropped();
        wire += s.wireDropped();
        ++scenarios;
    }
    // The scenarios must actually overflow buffers, or the drop paths went untested.
    EXPECT_GT(dropped, 0);
    EXPECT_GT(wire, 0);
    std::printf("%d scenarios, %lld sequence bytes dropped\n", scenarios, dropped);
}

}  // namespace
