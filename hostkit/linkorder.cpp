#include "hostkit/linkorder.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>

namespace hostkit {
namespace {

using Graph = std::vector<std::vector<std::size_t>>;  // link index -> the links it feeds
using LinkPath = std::vector<std::size_t>;             // link indices, first hop first

// A hop into the end of a connection and the first hop out of it: the sink
// answers the data in the step of the first acknowledgement hop, the source
// reads the answers in the step of the first data hop.
struct Turn {
    std::size_t from;
    std::size_t to;
};

// Both ends of a TCP connection. At most one can come after the hop feeding
// it, since each path is created in its own order.
struct Turns {
    Turn sink;
    Turn source;
};

std::vector<Turns> turnsOf(const std::vector<ConnectionLinks>& connections) {
    std::vector<Turns> turns;
    for (const ConnectionLinks& c : connections)
        if (!c.data.empty() && !c.acks.empty())
            turns.push_back(Turns{Turn{c.data.back(), c.acks.front()}, Turn{c.acks.back(), c.data.front()}});
    return turns;
}

void addFeeds(Graph& graph, const LinkPath& path) {
    for (std::size_t i = 1; i < path.size(); ++i) graph[path[i - 1]].push_back(path[i]);
}

Graph feeds(std::size_t links, const std::vector<ConnectionLinks>& connections) {
    Graph graph(links);
    for (const ConnectionLinks& c : connections) {
        addFeeds(graph, c.data);
        addFeeds(graph, c.acks);
    }
    for (std::vector<std::size_t>& next : graph) {
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
    }
    return graph;
}

// Strongly connected components (Tarjan's algorithm, with an explicit stack
// so that long paths cannot exhaust the call stack). Component ids by link.
std::vector<std::size_t> components(const Graph& graph) {
    constexpr std::size_t unvisited = static_cast<std::size_t>(-1);
    std::size_t n = graph.size();
    std::vector<std::size_t> index(n, unvisited), low(n, 0), component(n, unvisited);
    std::vector<std::size_t> stack;
    std::vector<bool> onStack(n, false);
    std::vector<std::pair<std::size_t, std::size_t>> calls;  // link, next arc to follow
    std::size_t counter = 0, count = 0;
    for (std::size_t root = 0; root < n; ++root) {
        if (index[root] != unvisited) continue;
        calls.push_back({root, 0});
        while (!calls.empty()) {
            auto& [v, arc] = calls.back();
            if (arc == 0 && index[v] == unvisited) {
                index[v] = low[v] = counter++;
                stack.push_back(v);
                onStack[v] = true;
            }
            if (arc < graph[v].size()) {
                std::size_t w = graph[v][arc++];
                if (index[w] == unvisited) calls.push_back({w, 0});
                else if (onStack[w]) low[v] = std::min(low[v], index[w]);
                continue;
            }
            if (low[v] == index[v]) {
                std::size_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    onStack[w] = false;
                    component[w] = count;
                } while (w != v);
                ++count;
            }
            std::size_t done = v;
            calls.pop_back();
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
        }
    }
    return component;
}

// The links grouped into their components, and which component must be
// created before which: those feeding it, and those it turns from.
class ComponentGraph {
public:
    ComponentGraph(const Graph& graph, const std::vector<std::size_t>& component)
        : component_(component) {
        std::size_t count = 0;
        for (std::size_t c : component) count = std::max(count, c + 1);
        members_.resize(count);
        after_.resize(count);
        seen_.assign(count, 0);
        for (std::size_t link = 0; link < graph.size(); ++link) {
            members_[component[link]].push_back(link);
            for (std::size_t next : graph[link])
                if (component[next] != component[link]) after_[component[link]].push_back(component[next]);
        }
    }

    // Orders the turn too, unless that would close a cycle: then the
    // connection turns a step late at that end. Returns whether it did.
    bool addTurn(const Turn& turn) {
        std::size_t from = component_[turn.from], to = component_[turn.to];
        if (from == to) return false;
        // Many connections turn between the same two components (every flow
        // to one host of a fabric): the answer is the first one's, since an
        // ordered pair stays ordered and the order only grows, so a refused
        // one stays refused. One search per pair, not per connection.
        auto [decided, fresh] = turns_.try_emplace(std::uint64_t{from} << 32 | to, false);
        if (!fresh) return decided->second;
        if (reaches(to, from)) return false;
        after_[from].push_back(to);
        decided->second = true;
        return true;
    }

    // Links in creation order: every component after those before it; of
    // those ready, the one whose first link comes first in the file; within
    // a component the file's order.
    std::vector<std::size_t> links() const {
        std::vector<std::size_t> waiting(members_.size(), 0);
        for (const std::vector<std::size_t>& next : after_)
            for (std::size_t c : next) ++waiting[c];
        using Ready = std::pair<std::size_t, std::size_t>;  // first link, component
        std::priority_queue<Ready, std::vector<Ready>, std::greater<>> ready;
        for (std::size_t c = 0; c < members_.size(); ++c)
            if (waiting[c] == 0) ready.push({members_[c].front(), c});
        std::vector<std::size_t> order;
        while (!ready.empty()) {
            std::size_t c = ready.top().second;
            ready.pop();
            order.insert(order.end(), members_[c].begin(), members_[c].end());
            for (std::size_t next : after_[c])
                if (--waiting[next] == 0) ready.push({members_[next].front(), next});
        }
        return order;
    }

private:
    // Whether `to` is reachable from `from` along the order so far.
    bool reaches(std::size_t from, std::size_t to) {
        ++visit_;
        std::vector<std::size_t> stack{from};
        seen_[from] = visit_;
        while (!stack.empty()) {
            std::size_t c = stack.back();
            stack.pop_back();
            if (c == to) return true;
            for (std::size_t next : after_[c])
                if (seen_[next] != visit_) seen_[next] = visit_, stack.push_back(next);
        }
        return false;
    }

    const std::vector<std::size_t>& component_;
    std::vector<std::vector<std::size_t>> members_;  // links of each component, in file order
    std::vector<std::vector<std::size_t>> after_;    // components to create after each
    std::vector<std::size_t> seen_;                  // last search that reached a component
    std::size_t visit_ = 0;
    std::unordered_map<std::uint64_t, bool> turns_;  // component pair -> whether ordered
};

}  // namespace

LinkOrder linkOrder(std::size_t links, const std::vector<ConnectionLinks>& connections) {
    Graph graph = feeds(links, connections);
    std::vector<std::size_t> component = components(graph);
    std::vector<Turns> turns = turnsOf(connections);

    // Every connection turns a step late at one end at least: the source's,
    // where every sink's turn can be in order; else the sink's.
    ComponentGraph order(graph, component);
    std::vector<bool> sinkInOrder;
    for (const Turns& t : turns) sinkInOrder.push_back(order.addTurn(t.sink));
    for (std::size_t i = 0; i < turns.size(); ++i)
        if (!sinkInOrder[i]) order.addTurn(turns[i].source);
    LinkOrder result;
    result.creation = order.links();

    for (std::size_t link = 0; link < graph.size(); ++link)
        for (std::size_t next : graph[link])
            if (component[next] == component[link] && next < link)
                result.lagging.push_back(LaggingHop{next, link});
    std::sort(result.lagging.begin(), result.lagging.end(), [](const LaggingHop& a, const LaggingHop& b) {
        return a.link != b.link ? a.link < b.link : a.upstream < b.upstream;
    });
    return result;
}

}  // namespace hostkit

namespace sim {
namespace {

// Ends -> link index. Hashed: a large fabric's paths look up millions of hops.
using LinkAt = std::unordered_map<std::uint64_t, std::size_t>;

std::uint64_t ends(int from, int to) {
    return std::uint64_t{static_cast<std::uint32_t>(from)} << 32 | static_cast<std::uint32_t>(to);
}

std::vector<std::size_t> linksOf(const std::vector<int>& nodes, const LinkAt& linkAt) {
    std::vector<std::size_t> links;
    links.reserve(nodes.size());
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
        links.push_back(linkAt.at(ends(nodes[i], nodes[i + 1])));
    return links;
}

}  // namespace

LinkOrder linkOrder(const Scenario& scenario) { return linkOrder(scenario, connectionRoutes(scenario)); }

LinkOrder linkOrder(const Scenario& scenario, const std::vector<ConnectionRoute>& routes) {
    LinkAt linkAt;
    linkAt.reserve(scenario.links.size());
    for (std::size_t i = 0; i < scenario.links.size(); ++i)
        linkAt.emplace(ends(scenario.links[i].from, scenario.links[i].to), i);
    std::vector<hostkit::ConnectionLinks> connections(scenario.connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
        connections[i].data = linksOf(routes[i].data, linkAt);
        if (scenario.connections[i].kind == Kind::tcp) connections[i].acks = linksOf(routes[i].acks, linkAt);
    }
    return hostkit::linkOrder(scenario.links.size(), connections);
}

std::string lagWarning(const Scenario& scenario, const std::vector<LaggingHop>& hops) {
    if (hops.empty()) return {};
    auto ends = [&](std::size_t i) {
        return std::to_string(scenario.links[i].from) + "->" + std::to_string(scenario.links[i].to);
    };
    std::string line = "velk2-sim: warning: the connections' paths feed links in a cycle, so these "
                       "hops read the link before them a step late:";
    for (std::size_t i = 0; i < hops.size(); ++i)
        line += (i == 0 ? " " : ", ") + ends(hops[i].link) + " (fed by " + ends(hops[i].upstream) + ")";
    return line;
}

}  // namespace sim
