// The packet-level side of the validation: builds a scenario of
// validation/common in ns-3 and writes the same results as velk2's host.
//
// How the settings meet velk2's (see docs/validation.md):
// - a data packet is 1024 wire bytes: 982 payload + 20 IP + 20 TCP + 2 PPP;
// - initial window one segment, initial ssthresh 200 segments, an ack per
//   segment, minimum RTO 1 s, no timestamps, classic fast recovery;
// - drop-tail queues counted in bytes on the point-to-point devices and no
//   traffic-control queue discs; only the bottleneck's queue is small enough
//   to drop;
// - SACK on unless --sack off; NewReno is TcpNewReno, Reno is TcpLinuxReno
//   (ns-3's loss recovery is the same for both).
#include <ns3/applications-module.h>
#include <ns3/core-module.h>
#include <ns3/internet-module.h>
#include <ns3/network-module.h>
#include <ns3/point-to-point-module.h>

#include <chrono>
#include <iostream>
#include <limits>
#include <map>
#include <vector>

#include "results.h"
#include "scenario.h"

using namespace ns3;

namespace {

// 1024 wire bytes less the IP and TCP headers (no options on data segments
// without timestamps) and the 2-byte point-to-point header.
constexpr uint32_t segmentSize = validation::wirePacket - 20 - 20 - 2;
// velk2's initial ssthresh of 200 000 bytes is 200 packets.
constexpr uint32_t initialSsthreshSegments = 200;
// The sender hands the socket large zero-filled packets: ns-3 does not
// allocate their payload, so a deep send buffer costs little memory.
constexpr uint32_t writeChunk = 1 << 20;
constexpr uint16_t sinkPort = 5000;  // every receiver has one sink
// The receive buffer never limits the window: velk2 has none.
constexpr uint32_t receiveBuffer = 1u << 30;
// The send buffer holds four times the largest path's pipe (round trip at
// the bottleneck rate plus its buffer), more than a window ever reaches. A
// deeper one would fill with the small writes that each ack makes room for.
constexpr double sendBufferPipes = 4;
constexpr double largestSendBuffer = 2147483648.0;
// velk2 never gives up a connection.
constexpr uint32_t endlessRetries = std::numeric_limits<uint32_t>::max();

// Writes `bytes` (0: without end) as fast as the socket takes them.
class BulkSender : public Application {
public:
    void setup(Ptr<Socket> socket, Address peer, uint64_t bytes) {
        socket_ = socket;
        peer_ = peer;
        unlimited_ = bytes == 0;
        remaining_ = bytes;
    }

private:
    void StartApplication() override {
        socket_->Bind();
        socket_->Connect(peer_);
        socket_->SetConnectCallback(MakeCallback(&BulkSender::connected, this),
                                    MakeNullCallback<void, Ptr<Socket>>());
        socket_->SetSendCallback(MakeCallback(&BulkSender::fill, this));
    }
    void StopApplication() override {}

    void connected(Ptr<Socket> socket) { fill(socket, 0); }

    // Writes whole chunks only (but the last), so that the send buffer holds
    // a few large packets rather than one small one per ack.
    void fill(Ptr<Socket> socket, uint32_t) {
        while (unlimited_ || remaining_ > 0) {
            const uint64_t n = unlimited_ ? writeChunk : std::min<uint64_t>(writeChunk, remaining_);
            if (socket->GetTxAvailable() < n) return;
            int sent = socket->Send(Create<Packet>(static_cast<uint32_t>(n)));
            if (sent <= 0) return;
            if (!unlimited_) remaining_ -= static_cast<uint64_t>(sent);
        }
    }

    Ptr<Socket> socket_;
    Address peer_;
    bool unlimited_ = true;
    uint64_t remaining_ = 0;
};

uint32_t sendBuffer(const validation::Scenario& scenario) {
    // The longest round trip of links, access delays included.
    const validation::HopIndex index(scenario);
    double rtt = 0;
    for (const validation::Connection& c : scenario.connections) {
        double loop = 0;
        for (std::size_t hop : index.dataHops(c)) loop += scenario.hops[hop].delay;
        for (std::size_t hop : index.ackHops(c)) loop += scenario.hops[hop].delay;
        rtt = std::max(rtt, loop);
    }
    double pipe = 0;
    for (const validation::Hop& hop : scenario.hops)
        if (hop.bottleneck) pipe = std::max(pipe, hop.rate * rtt + static_cast<double>(hop.buffer));
    return static_cast<uint32_t>(
        std::min(sendBufferPipes * pipe + writeChunk, largestSendBuffer - 1));
}

void configureTcp(const validation::Options& options, const validation::Scenario& scenario) {
    const TypeId congestion = options.variant == validation::Variant::newreno
                                  ? TcpNewReno::GetTypeId()
                                  : TcpLinuxReno::GetTypeId();
    Config::SetDefault("ns3::TcpL4Protocol::SocketType", TypeIdValue(congestion));
    Config::SetDefault("ns3::TcpL4Protocol::RecoveryType",
                       TypeIdValue(TcpClassicRecovery::GetTypeId()));
    Config::SetDefault("ns3::TcpSocket::SegmentSize", UintegerValue(segmentSize));
    Config::SetDefault("ns3::TcpSocket::InitialCwnd", UintegerValue(1));
    Config::SetDefault("ns3::TcpSocket::InitialSlowStartThreshold",
                       UintegerValue(initialSsthreshSegments * segmentSize));
    Config::SetDefault("ns3::TcpSocket::DelAckCount", UintegerValue(1));
    Config::SetDefault("ns3::TcpSocket::SndBufSize", UintegerValue(sendBuffer(scenario)));
    Config::SetDefault("ns3::TcpSocket::RcvBufSize", UintegerValue(receiveBuffer));
    Config::SetDefault("ns3::TcpSocket::DataRetries", UintegerValue(endlessRetries));
    Config::SetDefault("ns3::TcpSocket::ConnCount", UintegerValue(endlessRetries));
    Config::SetDefault("ns3::TcpSocketBase::MinRto", TimeValue(Seconds(1)));
    Config::SetDefault("ns3::TcpSocketBase::Timestamp", BooleanValue(false));
    Config::SetDefault("ns3::TcpSocketBase::Sack", BooleanValue(options.sack));
}

// Counts the payload a socket sends again (at or below the highest byte sent).
struct TxCounter {
    uint64_t highest = 0;
    uint64_t retransmitted = 0;

    void sent(uint64_t seq, uint64_t size) {
        const uint64_t end = seq + size;
        if (end <= highest) {
            retransmitted += size;
        } else {
            if (seq < highest) retransmitted += highest - seq;
            highest = end;
        }
    }
};

// Offered, dropped and time-averaged bytes of one device queue.
struct QueueMeter {
    double arrived = 0;
    double dropped = 0;
    double area = 0;   // byte-seconds
    double since = 0;  // s, of the last change
    uint32_t bytes = 0;

    void changed(uint32_t now) {
        const double t = Simulator::Now().GetSeconds();
        area += bytes * (t - since);
        since = t;
        bytes = now;
    }
    double mean(double end) const { return end > 0 ? (area + bytes * (end - since)) / end : 0; }
};

class Ns3Run {
public:
    Ns3Run(const validation::Options& options, const validation::Scenario& scenario)
        : options_(options), scenario_(scenario) {}

    validation::Results run() {
        build();
        const auto wallStart = std::chrono::steady_clock::now();
        Simulator::Schedule(Seconds(validation::linkDelay), &Ns3Run::sample, this);
        Simulator::Stop(Seconds(scenario_.runTime));
        Simulator::Run();
        const double end = Simulator::Now().GetSeconds();
        validation::Results results = collect(end);
        results.wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        Simulator::Destroy();
        return results;
    }

private:
    void build() {
        for (int id : scenario_.nodes) nodes_[id] = CreateObject<Node>();
        InternetStackHelper stack;
        for (auto& [id, node] : nodes_) stack.Install(node);
        addLinks();
        addRoutes();
        addConnections();
    }

    static bool isHost(int id) { return id >= validation::firstHostId; }

    // Both directions of a link are one point-to-point channel; each device
    // gets its direction's queue size. Hosts attached to router r get their
    // access subnets in 10.r.0.0/16, router-router links 10.250.0.0/16.
    void addLinks() {
        for (std::size_t i = 0; i + 1 < scenario_.hops.size(); i += 2) {
            const validation::Hop& forward = scenario_.hops[i];
            const validation::Hop& backward = scenario_.hops[i + 1];
            PointToPointHelper p2p;
            p2p.SetDeviceAttribute("DataRate", DataRateValue(DataRate(forward.rate * 8)));
            p2p.SetChannelAttribute("Delay", TimeValue(Seconds(forward.delay)));
            // Without flow control the device queue itself drops, at its
            // byte limit (with it, the layer above drops once less than an
            // MTU of room is left), and no queue disc is put in front of it.
            p2p.DisableFlowControl();
            NetDeviceContainer devices = p2p.Install(nodes_[forward.from], nodes_[forward.to]);
            setQueue(devices.Get(0), forward);
            setQueue(devices.Get(1), backward);
            Ipv4AddressHelper addresses;
            addresses.SetBase(subnet(forward.from, forward.to), "255.255.255.252");
            Ipv4InterfaceContainer interfaces = addresses.Assign(devices);
            ends_[{forward.from, forward.to}] = {interfaces.GetAddress(0),
                                                 interfaces.GetAddress(1)};
            ends_[{forward.to, forward.from}] = {interfaces.GetAddress(1),
                                                 interfaces.GetAddress(0)};
        }
    }

    void setQueue(Ptr<NetDevice> device, const validation::Hop& hop) {
        Ptr<Queue<Packet>> queue = DynamicCast<PointToPointNetDevice>(device)->GetQueue();
        queue->SetMaxSize(QueueSize(QueueSizeUnit::BYTES, static_cast<uint32_t>(hop.buffer)));
        if (!hop.bottleneck) return;
        meters_.push_back({});
        names_.push_back(hop.name);
        buffers_.push_back(hop.buffer);
        queues_.push_back(queue);
        const std::size_t k = meters_.size() - 1;
        queue->TraceConnectWithoutContext("Enqueue",
                                          MakeBoundCallback(&Ns3Run::enqueued, &meters_, k));
        queue->TraceConnectWithoutContext("Drop", MakeBoundCallback(&Ns3Run::dropped, &meters_, k));
        queue->TraceConnectWithoutContext("BytesInQueue",
                                          MakeBoundCallback(&Ns3Run::resized, &meters_, k));
    }

    static void enqueued(std::vector<QueueMeter>* meters, std::size_t k, Ptr<const Packet> p) {
        (*meters)[k].arrived += p->GetSize();
    }
    static void dropped(std::vector<QueueMeter>* meters, std::size_t k, Ptr<const Packet> p) {
        (*meters)[k].arrived += p->GetSize();
        (*meters)[k].dropped += p->GetSize();
    }
    static void resized(std::vector<QueueMeter>* meters, std::size_t k, uint32_t, uint32_t now) {
        (*meters)[k].changed(now);
    }

    Ipv4Address subnet(int from, int to) {
        if (isHost(from) || isHost(to)) {
            const int router = isHost(from) ? to : from;
            const int n = hostLinks_[router]++;
            return Ipv4Address((10u << 24) | (uint32_t(router) << 16) | (uint32_t(n) << 2));
        }
        const int n = routerLinks_++;
        return Ipv4Address((10u << 24) | (250u << 16) | (uint32_t(n) << 2));
    }

    // A host's only link is its default route; a router reaches the hosts of
    // another router through the neighbour on the router path towards it.
    void addRoutes() {
        Ipv4StaticRoutingHelper helper;
        for (auto& [id, node] : nodes_) {
            Ptr<Ipv4StaticRouting> routing = helper.GetStaticRouting(node->GetObject<Ipv4>());
            Ptr<Ipv4> ipv4 = node->GetObject<Ipv4>();
            for (const auto& [ends, addresses] : ends_) {
                if (ends.first != id) continue;
                const auto& [local, remote] = addresses;
                const uint32_t interface = ipv4->GetInterfaceForAddress(local);
                if (isHost(id)) {
                    routing->SetDefaultRoute(remote, interface);
                } else if (!isHost(ends.second)) {
                    for (int router : routersBeyond(id, ends.second))
                        routing->AddNetworkRouteTo(
                            Ipv4Address((10u << 24) | (uint32_t(router) << 16)),
                            Ipv4Mask("255.255.0.0"), remote, interface);
                }
            }
        }
    }

    // The routers reached from `self` through its neighbour router `next`.
    std::vector<int> routersBeyond(int self, int next) const {
        std::vector<int> reached{next};
        for (std::size_t i = 0; i < reached.size(); ++i)
            for (const validation::Hop& hop : scenario_.hops)
                if (hop.from == reached[i] && !isHost(hop.to) && hop.to != self &&
                    std::find(reached.begin(), reached.end(), hop.to) == reached.end())
                    reached.push_back(hop.to);
        return reached;
    }

    void addConnections() {
        const auto count = scenario_.connections.size();
        rx_.assign(count, 0);
        completion_.assign(count, -1);
        tx_.assign(count, {});
        unfinished_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const validation::Connection& c = scenario_.connections[i];
            const int sender = c.path.front();
            const int receiver = c.path.back();
            const Ipv4Address address = ends_[{receiver, c.path[c.path.size() - 2]}].first;

            PacketSinkHelper sinkHelper("ns3::TcpSocketFactory",
                                        InetSocketAddress(Ipv4Address::GetAny(), sinkPort));
            ApplicationContainer sink = sinkHelper.Install(nodes_[receiver]);
            sink.Start(Seconds(0));
            sink.Get(0)->TraceConnectWithoutContext("Rx",
                                                    MakeBoundCallback(&Ns3Run::received, this, i));

            Ptr<Socket> socket =
                Socket::CreateSocket(nodes_[sender], TcpSocketFactory::GetTypeId());
            socket->TraceConnectWithoutContext("Tx",
                                               MakeBoundCallback(&Ns3Run::transmitted, &tx_[i]));
            if (static_cast<int>(i) == options_.cwndFlow) {
                socket->TraceConnectWithoutContext(
                    "CongestionWindowInflated", MakeBoundCallback(&Ns3Run::windowChanged, &cwnd_));
            }
            Ptr<BulkSender> app = CreateObject<BulkSender>();
            app->setup(socket, InetSocketAddress(address, sinkPort), c.packets * segmentSize);
            nodes_[sender]->AddApplication(app);
            app->SetStartTime(Seconds(c.start));
            if (c.packets > 0) ++unfinished_;
        }
    }

    static void transmitted(TxCounter* counter, Ptr<const Packet> p, const TcpHeader& header,
                            Ptr<const TcpSocketBase>) {
        if (p->GetSize() > 0) counter->sent(header.GetSequenceNumber().GetValue(), p->GetSize());
    }
    static void windowChanged(uint32_t* cwnd, uint32_t, uint32_t now) { *cwnd = now; }

    static void received(Ns3Run* run, std::size_t i, Ptr<const Packet> p, const Address&) {
        run->rx_[i] += p->GetSize();
        const long long packets = run->scenario_.connections[i].packets;
        if (packets == 0 || run->completion_[i] >= 0) return;
        if (run->rx_[i] < static_cast<uint64_t>(packets) * segmentSize) return;
        run->completion_[i] = Simulator::Now().GetSeconds();
        if (--run->unfinished_ == 0) Simulator::Stop();
    }

    void sample() {
        cwndSeries_.push_back(static_cast<double>(cwnd_) / segmentSize);
        queueSeries_.push_back(queues_.empty() ? 0.0 : queues_.front()->GetNBytes());
        const double dropped = meters_.empty() ? 0.0 : meters_.front().dropped;
        dropSeries_.push_back(dropped - droppedBefore_);
        droppedBefore_ = dropped;
        Simulator::Schedule(Seconds(validation::linkDelay), &Ns3Run::sample, this);
    }

    validation::Results collect(double end) {
        validation::Results r;
        r.simulator = "ns-3";
        r.options = options_;
        r.payload = segmentSize;
        r.endTime = end;
        for (std::size_t i = 0; i < scenario_.connections.size(); ++i) {
            const validation::Connection& c = scenario_.connections[i];
            r.flows.push_back({c.start, c.packets, static_cast<long long>(rx_[i]), completion_[i],
                               static_cast<long long>(tx_[i].retransmitted)});
        }
        for (std::size_t k = 0; k < meters_.size(); ++k)
            r.bottlenecks.push_back({names_[k], meters_[k].arrived, meters_[k].dropped,
                                     meters_[k].mean(end), buffers_[k]});
        r.cwnd = {validation::linkDelay, cwndSeries_};
        r.queue = {validation::linkDelay, queueSeries_};
        r.drops = {validation::linkDelay, dropSeries_};
        return r;
    }

    const validation::Options& options_;
    const validation::Scenario& scenario_;
    std::map<int, Ptr<Node>> nodes_;
    // Local and remote address of every hop, by its ends.
    std::map<std::pair<int, int>, std::pair<Ipv4Address, Ipv4Address>> ends_;
    std::map<int, int> hostLinks_;
    int routerLinks_ = 0;
    std::vector<QueueMeter> meters_;
    std::vector<std::string> names_;
    std::vector<long long> buffers_;
    std::vector<Ptr<Queue<Packet>>> queues_;
    std::vector<uint64_t> rx_;
    std::vector<double> completion_;
    std::vector<TxCounter> tx_;
    std::size_t unfinished_ = 0;
    uint32_t cwnd_ = 0;
    std::vector<double> cwndSeries_;
    std::vector<double> queueSeries_;
    std::vector<double> dropSeries_;
    double droppedBefore_ = 0;  // bytes, at the last sample
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const validation::Options options =
            validation::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        const validation::Scenario scenario = validation::buildScenario(options);
        configureTcp(options, scenario);
        RngSeedManager::SetSeed(static_cast<uint32_t>(options.seed) + 1);
        Ns3Run run(options, scenario);
        validation::writeResults(run.run());
    } catch (const std::exception& e) {
        std::cerr << "validation-ns3: " << e.what() << "\nusage: validation-ns3 "
                  << validation::optionsUsage << "\n";
        return 2;
    }
    return 0;
}
