// The extension module velk2._velk2: the Network class, the process-wide
// seed and the scenario loader. The Python package around it adds the enum,
// the result classes and the file reading.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/flowwatch.h"
#include "hostkit/jsonreader.h"
#include "hostkit/libraryfailure.h"
#include "hostkit/network.h"  // sim::Network, the scenario built as velk2-sim builds it
#include "hostkit/scenario.h"
#include "hostkit/workteam.h"
#include "pynetwork.h"
#include "recorder.h"
#include "velk2.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace pyvelk2 {
namespace {

// Hands a vector's storage to numpy without a copy; numpy frees it.
template <typename T>
py::array_t<T> toArray(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    // The vector moves to the heap because its storage must outlive this call. Its destructor is
    // the capsule's, which runs when the last numpy array or view holding the capsule goes.
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule release(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    // Passing the capsule as base is what keeps pybind11 from copying the data. The shape must
    // multiply out to the number of values, since nothing here checks it. The layout is row-major:
    // with shape {rows, 3}, row 2 and column 1 is element 2 * 3 + 1 = 7.
    return py::array_t<T>(std::move(shape), owned->data(), release);
}

// The overload for vectors that stay in use, such as the network's own link ids. Without a base
// object numpy gets its own copy, so later changes to the vector do not show in the array. The
// result has one dimension.
template <typename T>
py::array_t<T> toArray(const std::vector<T>& values) {
    return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

// Turns run's optional arguments into a plan, or raises ValueError before any step is taken. In
// the plan every = 0 stands for "not given", which is why a caller's 0 is refused. For example
// steps=100, every=10 gives {100, no until, 10}, and until=2.5 alone gives {0, 2.5, 0}.
RunPlan planOf(std::optional<long> steps, std::optional<int> every, std::optional<double> until) {
    // Equal here means both given or both missing, and each is refused.
    if (steps.has_value() == until.has_value())
        throw py::value_error("Network.run: give either steps or until");
    // Zero steps pass and make a run that takes none.
    if (steps && *steps < 0) throw py::value_error("Network.run: steps " + std::to_string(*steps) + " < 0");
    // NaN and the infinities are refused: no clock value compares as having reached NaN, and
    // infinity would never be reached.
    if (until && !std::isfinite(*until)) throw py::value_error("Network.run: until is not a finite time");
    if (every && *every < 1) throw py::value_error("Network.run: every " + std::to_string(*every) + " < 1");
    return RunPlan{steps.value_or(0), until, every.value_or(0)};
}

// A tqdm bar over the steps (or the simulated seconds of `until`), if tqdm
// is installed; None otherwise, and the run is silent.
py::object progressBar(const RunPlan& plan, double begin) {
    // The import and the construction share one try block, so an ImportError raised while tqdm
    // builds its bar also gives a silent run.
    try {
        py::object tqdm = py::module_::import("tqdm").attr("tqdm");
        // An `until` already behind the clock gives a total of 0 instead of a negative one: with
        // begin = 8 and until = 5 it is max(0, -3) = 0.
        if (plan.until) return tqdm("total"_a = std::max(0.0, *plan.until - begin), "unit"_a = "s");
        return tqdm("total"_a = plan.steps, "unit"_a = "step");
    } catch (const py::error_already_set& error) {
        // ModuleNotFoundError derives from ImportError and so matches. Anything else, a
        // KeyboardInterrupt during the import for example, goes on to the caller.
        if (!error.matches(PyExc_ImportError)) throw;
        return py::none();
    }
}

// The per-flow table of a scenario's network after its last step, as columns:
// those of velk2-sim's flows.csv, with what it leaves empty missing (NaN, or
// masked for the integers of resent).
py::dict flowColumns(const sim::FlowWatch& flows) {
    // The columns below are parallel: each row of the flow table appends exactly one value to each
    // of them, so index i means the same flow throughout. A new column must keep to this, also for
    // rows that have no value.
    const double missing = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::int64_t> ids, from, to, bytes, delivered, resent, hops;
    std::vector<double> start, fct, idealFct, slowdown;
    std::vector<bool> noResent;
    py::list names, groups, kinds, variants;
    for (const sim::FlowRow& row : flows.rows()) {
        const sim::ConnectionEntry& entry = *row.entry;
        bool tcp = entry.kind == sim::Kind::tcp;
        ids.push_back(row.id);
        names.append(entry.name);
        groups.append(entry.group);
        kinds.append(sim::kindName(entry.kind));
        // A UDP flow has no variant, and the empty text holds its place in the column.
        variants.append(tcp ? sim::variantName(entry.variant) : "");
        from.push_back(entry.from);
        to.push_back(entry.to);
        start.push_back(entry.start);
        bytes.push_back(entry.bytes);
        delivered.push_back(row.delivered);
        fct.push_back(row.fct.value_or(missing));
        idealFct.push_back(row.idealFct);
        slowdown.push_back(row.slowdown.value_or(missing));
        // Integers have no NaN, so a missing count is stored as 0 and marked in noResent. A flow
        // with 0 resent and a flow without the count therefore differ only in the mask.
        resent.push_back(row.retransmitted.value_or(0));
        noResent.push_back(!row.retransmitted);
        hops.push_back(row.hops);
    }
    // std::vector<bool> packs its bits and has no data() pointer, so toArray cannot take it and
    // the mask is copied one element at a time.
    py::array_t<bool> resentMask(static_cast<py::ssize_t>(noResent.size()));
    for (std::size_t i = 0; i < noResent.size(); ++i) resentMask.mutable_at(static_cast<py::ssize_t>(i)) = noResent[i];
    // The vectors are passed as lvalues and so are copied into numpy. The keys are the column
    // names the Python side sees.
    return py::dict("id"_a = toArray(ids), "name"_a = names, "group"_a = groups, "kind"_a = kinds,
                    "variant"_a = variants, "from"_a = toArray(from), "to"_a = toArray(to),
                    "start"_a = toArray(start), "bytes"_a = toArray(bytes), "delivered"_a = toArray(delivered),
                    "fct"_a = toArray(fct), "ideal_fct"_a = toArray(idealFct), "slowdown"_a = toArray(slowdown),
                    "resent"_a = toArray(resent), "resent_missing"_a = resentMask, "hops"_a = toArray(hops));
}

// Checks the arguments, lets record() do the stepping and sampling, then packs the samples into a
// velk2.RunResult. The hooks hold references to locals of this function, so they must not be used
// after it returns.
py::object run(Network& network, std::optional<long> steps, std::optional<int> every,
               std::optional<double> until, bool progress) {
    RunPlan plan = planOf(steps, every, until);
    RunHooks hooks;
    // Every step: a signal's handler (KeyboardInterrupt) runs as soon as the step ends.
    hooks.poll = [] {
        // A nonzero result means a Python signal handler raised, and its error is already set.
        // error_already_set picks that error up, so it leaves record() as a C++ exception and
        // reaches the caller as the same Python exception.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    };
    // Read before record(), which moves the clock: bars over simulated time count from here, not
    // from zero.
    const double begin = network.time();
    py::object bar = progress ? progressBar(plan, begin) : py::none();
    // tqdm's update takes increments while the hook gets totals, so this holds what the bar has
    // been told so far. Calls at step 40 and step 70 send 40 and then 30.
    double shown = 0.0;
    if (!bar.is_none())
        hooks.progress = [&](long step, double time) {
            double done = plan.until ? time - begin : static_cast<double>(step);
            bar.attr("update")(done - shown);
            shown = done;
        };
    Samples samples;
    try {
        samples = record(network, plan, hooks);
    } catch (...) {
        // The bar is closed on failure and on an interrupt too, and the exception then goes on
        // unchanged. The steps already taken are not undone.
        if (!bar.is_none()) bar.attr("close")();
        throw;
    }
    if (!bar.is_none()) {
        // Sends whatever the hook has not yet reported. After 100 steps with 70 shown this adds
        // 30. For `until` it uses the clock actually reached, which need not equal `until`.
        bar.attr("update")((plan.until ? network.time() - begin : static_cast<double>(plan.steps)) - shown);
        bar.attr("close")();
    }

    // The sizes are taken before the vectors are moved from below. Reading samples.times.size()
    // after its move would give the wrong number of rows.
    auto rows = static_cast<py::ssize_t>(samples.times.size());
    auto links = static_cast<py::ssize_t>(network.linkIds().size());
    auto apps = static_cast<py::ssize_t>(network.apps().size());
    // Apps are listed in the order of network.apps(), which is also the column order of each
    // counter array and of its mask. The three must stay in step.
    std::vector<int> appIds;
    py::list appKinds;
    for (const App& app : network.apps()) {
        appIds.push_back(app.id);
        appKinds.append(appKindName(app.kind));
    }
    py::dict counters;
    py::dict answered;
    // Walks the enum by its integer value, so counterCount must match the number of Counter
    // enumerators and their values must run from 0 without gaps.
    for (std::size_t c = 0; c < counterCount; ++c) {
        auto counter = static_cast<Counter>(c);
        // One row per sample, one column per application. Each counter's vector is moved out once,
        // so samples.counters is spent after this loop.
        counters[counterName(counter)] = toArray(std::move(samples.counters[c]), {rows, apps});
        // True where the application's kind has this counter. For a UDP source that is sentsize
        // and sentsn only, and its other columns carry no reading.
        py::array_t<bool> mask(apps);
        for (py::ssize_t i = 0; i < apps; ++i)
            mask.mutable_at(i) = answers(network.apps()[static_cast<std::size_t>(i)].kind, counter);
        answered[counterName(counter)] = mask;
    }
    // Looked up at each run, so loading the extension does not itself need velk2._result. The
    // keywords below must match the names RunResult accepts.
    py::object result = py::module_::import("velk2._result").attr("RunResult");
    return result("times"_a = toArray(std::move(samples.times), {rows}),
                  "link_ids"_a = toArray(network.linkIds()),
                  "inbuffsize"_a = toArray(std::move(samples.inbuffsize), {rows, links}),
                  "arrivedsize"_a = toArray(std::move(samples.arrivedsize), {rows, links}),
                  "droppedsize"_a = toArray(std::move(samples.droppedsize), {rows, links}),
                  "app_ids"_a = toArray(appIds), "app_kinds"_a = py::tuple(appKinds),
                  "counters"_a = counters, "answered"_a = answered,
                  "flows"_a = network.flows() ? py::object(flowColumns(*network.flows())) : py::none());
}

// A scenario built with the host kit, as velk2-sim builds it, and its
// connections watched through every step: what a scenario's Python network
// owns, for as long as it lives.
struct BuiltScenario {
    // The network and the flows are built from the member `scenario`, not from the parameter,
    // which has been moved from by then.
    explicit BuiltScenario(sim::Scenario read)
        : scenario(std::move(read)), network(scenario), flows(scenario, network) {
        // getenv gives null when VELK2_THREADS is not set, and teamSize receives that as it is.
        flows.shareReads(hostkit::teamSize(std::getenv("VELK2_THREADS")));
    }
    // The declaration order matters: members are initialised from top to bottom and destroyed in
    // reverse, so the scenario exists before the network built from it, and the flows go before
    // the network they watch.
    sim::Scenario scenario;
    sim::Network network;
    sim::FlowWatch flows;
};

// Data files are found from `folder`, the scenario file's. A seed is set
// before the scenario is read, as velk2-sim's --seed: a workload's defaults to it.
sim::Scenario readScenario(const std::string& text, std::optional<int> seed, const std::string& folder) {
    if (!seed) return sim::parseScenario(text, folder);
    sim::Json document = sim::parseJson(text);
    // The argument replaces a seed in the document: {"seed": 3} read with seed=7 becomes 7. A
    // document that is not an object has no place for one and goes to the parser unchanged.
    if (document.is_object()) document["seed"] = *seed;
    return sim::parseScenarioDocument(document, folder);
}

py::tuple loadScenario(const std::string& text, std::optional<int> seed, const std::string& folder) {
    // Shared ownership lets the Python network hold the whole bundle through a shared_ptr<void>,
    // which still runs BuiltScenario's destructor. The object stays at one address, so references
    // and pointers into it survive the move of the pointer.
    auto built = std::make_shared<BuiltScenario>(readScenario(text, seed, folder));
    const sim::Scenario& scenario = built->scenario;

    py::list links;
    // Link ids and scenario links are matched by position, so both lists must be in the same order
    // and of the same length.
    for (std::size_t i = 0; i < scenario.links.size(); ++i)
        links.append(py::make_tuple(built->network.linkIds()[i], scenario.links[i].from, scenario.links[i].to));
    py::list connections;
    std::vector<App> apps;
    for (std::size_t i = 0; i < scenario.connections.size(); ++i) {
        const sim::ConnectionEntry& c = scenario.connections[i];
        int id = built->network.connectionIds()[i];
        bool tcp = c.kind == sim::Kind::tcp;
        // A connection is two applications: the source under the connection's id and the sink
        // under the next one. Connection id 4 gives apps 4 and 5, as Network::addConnection
        // records them.
        apps.push_back(App{id, tcp ? AppKind::tcpSource : AppKind::udpSource, {}});
        apps.push_back(App{id + 1, tcp ? AppKind::tcpSink : AppKind::udpSink, {}});
        // TCP passes its variant as a plain integer, UDP passes None.
        py::object variant = tcp ? py::object(py::int_(static_cast<int>(c.variant))) : py::none();
        connections.append(
            py::make_tuple(c.name, sim::kindName(c.kind), variant, id, c.from, c.to, c.start, c.bytes));
    }
    // The handle, ids and flows are fetched before the Network is made, because moving `built`
    // into the constructor leaves it empty.
    velk2_network* handle = built->network.handle();
    std::vector<int> linkIds = built->network.linkIds();
    sim::FlowWatch* flows = &built->flows;
    // The owner keeps the scenario (and so `scenario`) alive.
    Network network(std::move(built), handle, std::move(linkIds), std::move(apps), flows);
    // Network cannot be copied, so it is moved into its Python object. The caller gets the fields
    // by position: network, name, seed, duration, links, connections.
    return py::make_tuple(std::move(network), scenario.name, scenario.seed, scenario.duration,
                          links, connections);
}

// Maps the C++ exceptions of this module and the host kit to Python ones. A type not caught here
// leaves the translator, and pybind11 then tries its other translators, which turn the
// std::bad_alloc of Network's constructor into MemoryError.
void translateErrors() {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const LibraryError& e) {
            PyErr_SetString(e.kind() == LibraryError::Kind::malloc ? PyExc_MemoryError : PyExc_ValueError,
                            e.what());
        } catch (const sim::LibraryFailure& e) {
            // This exception is told apart by its text, where LibraryError carries a kind.
            PyErr_SetString(sim::isAllocationLine(e.what()) ? PyExc_MemoryError : PyExc_ValueError, e.what());
        } catch (const ClosedError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const sim::ScenarioError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
}

// A getter of an application counter, bound once per counter.
template <Counter counter>
int getCounter(const Network& network, int appid) {
    return network.getCounter(counter, appid);
}

}  // namespace
}  // namespace pyvelk2

// The name given here must equal the file name's stem and the last part of velk2._velk2, or the
// import fails.
PYBIND11_MODULE(_velk2, m) {
    using namespace pyvelk2;
    m.doc() = "velk2's C interface for Python";
    m.attr("__version__") = std::to_string(VELK2_VERSION_MAJOR) + "." + std::to_string(VELK2_VERSION_MINOR) +
                            "." + std::to_string(VELK2_VERSION_PATCH);
    translateErrors();

    // The null handle is passed because the seed belongs to the process and not to one network.
    m.def("set_randomseed", [](int seed) { set_randomseed(nullptr, seed); }, "seed"_a,
          "Seeds the random generator of the link engine. It is shared by every network of the\n"
          "process, so it seeds whichever network steps next.");

    py::class_<Network>(m, "Network",
                        "A velk2 network. Frees its handle on close(), at the end of a with block, or\n"
                        "when garbage collected; any use after close() raises ValueError.\n\n"
                        "A call the library rejects raises ValueError (MemoryError when memory ran out)\n"
                        "carrying the line the library would have printed, and prints nothing.\n\n"
                        "The methods are the C functions of velk2.h without the handle, with the same\n"
                        "arguments and units; update() is update_network().")
        .def(py::init<>())
        .def("close", &Network::close, "Frees the network; closing twice is harmless.")
        .def_property_readonly("closed", &Network::closed)
        .def("__enter__", [](py::object self) {
            // Called only for its check: entering a with block on a closed network raises
            // ValueError at once.
            self.cast<const Network&>().handle();
            return self;
        })
        .def("__exit__", [](Network& network, const py::args&) { network.close(); })
        .def("__repr__", [](const Network& network) {
            // A repr should work on a closed network too, so this branch comes first and nothing
            // here calls handle().
            if (network.closed()) return std::string("<velk2.Network closed>");
            std::ostringstream text;
            text << "<velk2.Network " << network.linkIds().size() << " links, " << network.apps().size()
                 << " apps, t=" << network.time() << " s>";
            return text.str();
        })
        .def_property_readonly("time", [](const Network& network) {
            // time() itself does not look at the handle and would still answer after close(), so
            // handle() is called first to raise. The two properties below do the same.
            network.handle();
            return network.time();
        }, "Simulated time after the last step, in seconds (0 before the first).")
        .def_property_readonly("link_ids", [](const Network& network) {
            network.handle();
            return network.linkIds();
        }, "Ids of the links added, in order.")
        .def_property_readonly("apps", [](const Network& network) {
            network.handle();
            // Built anew at each access, so Python gets a list of its own and changing it leaves
            // the network as it was.
            std::vector<std::pair<int, std::string>> apps;
            for (const App& app : network.apps()) apps.emplace_back(app.id, appKindName(app.kind));
            return apps;
        }, "(id, kind) of every application, sources and sinks, in order of their ids.")
        .def("add_node", &Network::addNode, "nodeid"_a)
        .def("add_link", &Network::addLink, "src"_a, "dst"_a, "srvrate"_a, "srvcvsq"_a, "buffersize"_a,
             "propdelay"_a, "linkcost"_a = 1, "Adds the link src -> dst; returns its id.")
        .def("set_default_routes", &Network::setDefaultRoutes,
             "Computes every node's route table; raises MemoryError if memory ran out (the\n"
             "tables are then as they were).")
        .def("print_default_route", &Network::printDefaultRoute, "src"_a, "dst"_a,
             "Returns the text the library prints for the default route, newline included\n"
             "(a route that stops short is shown where it stops, not raised).")
        .def("print_routingtable", &Network::printRoutingtable, "nodeid"_a,
             "Returns the text the library prints for the node's route table.")
        .def("add_tcp", &Network::addTcp, "srctype"_a, "src"_a, "snk"_a, "starttime"_a, "datasize"_a,
             "Returns the TCP source's app id; the sink's is one more.")
        .def("add_tcp_with_route", &Network::addTcpWithRoute, "srctype"_a, "fpath"_a, "rpath"_a,
             "starttime"_a, "datasize"_a)
        .def("add_udp", &Network::addUdp, "src"_a, "snk"_a, "srcrate"_a, "starttime"_a, "datasize"_a,
             "Returns the UDP source's app id; the sink's is one more.")
        .def("add_udp_with_route", &Network::addUdpWithRoute, "path"_a, "srcrate"_a, "starttime"_a,
             "datasize"_a)
        .def("add_appdata", &Network::addAppdata, "appid"_a, "datasize"_a,
             "Returns the source's new total as the C function does (an int, so it cannot show\n"
             "a total past 2^31 - 1).")
        .def("update", &Network::update,
             "Runs one step; returns the time after it, in seconds. Raises MemoryError if memory\n"
             "ran out (the clock stays where it was).")
        .def("get_inbuffsize", &Network::getInbuffsize, "linkid"_a)
        .def("get_arrivedsize", &Network::getArrivedsize, "linkid"_a)
        .def("get_droppedsize", &Network::getDroppedsize, "linkid"_a)
        .def("get_sentsize", &getCounter<Counter::sentsize>, "appid"_a)
        .def("get_rcvdsize", &getCounter<Counter::rcvdsize>, "appid"_a)
        .def("get_sentsn", &getCounter<Counter::sentsn>, "appid"_a)
        .def("get_ackdsn", &getCounter<Counter::ackdsn>, "appid"_a)
        .def("get_cwsize", &getCounter<Counter::cwsize>, "appid"_a)
        .def("get_rcvdsn", &getCounter<Counter::rcvdsn>, "appid"_a)
        .def("run", &run, "steps"_a = py::none(), "every"_a = py::none(), py::kw_only(),
             "until"_a = py::none(), "progress"_a = false,
             "Steps the network in C++ for `steps` steps, or until the clock reaches `until`\n"
             "seconds (the steps counted from the first one's length, as velk2-sim counts them),\n"
             "and returns a velk2.RunResult. every=k samples every k steps and the last one.\n"
             "Without it the memory is bounded: every step while at most 10 000 samples (and\n"
             "256 MiB of them) are kept, then evenly spaced samples, twice as far apart each\n"
             "time that fills, and the last step.\n"
             "Ctrl-C (any signal handler that raises) stops it at the end of the step it is in;\n"
             "the network keeps the steps taken. progress=True shows a tqdm bar if tqdm is\n"
             "installed, and nothing otherwise. A failed step raises MemoryError (ValueError for\n"
             "an API error) with the library's line. The cumulative counters go on from one run\n"
             "to the next; steps taken with update() in between are covered as long as no\n"
             "counter moved by 2^31 or more meanwhile.");

    // Takes the scenario's text, not a path.
    m.def("_load_scenario", &loadScenario, "text"_a, "seed"_a = py::none(), "folder"_a = "");
}
