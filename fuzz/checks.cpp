/*
 * Judges a library call by the text it printed and the value it returned, and reads back a
 * network's counters after a step. A failed check goes through require to broken, which aborts, so
 * the code after a check can rely on what it tested. The text checks cut the output into lines
 * first, then compare their number and wording with the result. The counter checks carry 64-bit
 * totals per application from step to step, and take a source before its sink because the sink is
 * measured against the totals its source has just refreshed.
 */
#include "checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Slack for the sum of dropped and accepted bytes, in relative terms, since
// drops are whole packets weighed from the first chunk of an arrival list.
constexpr double DROPSLACK = 1e-9;

void broken(const std::string& what) {
    // The reason is passed as an argument, not as the format, since it can quote captured output
    // that contains percent signs.
    std::fprintf(stderr, "\nINVARIANT BROKEN: %s\n", what.c_str());
    std::abort();
}

// Callers build the message even when ok holds, so its expression must be valid in both cases.
void require(bool ok, const std::string& what) {
    if (!ok) broken(what);
}

std::vector<std::string> splitLines(const std::string& text, const char* fn) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    // The loop below stores text up to a newline, so an unfinished last line would be dropped
    // unnoticed without this check. "a\nb\n" gives two lines, and a lone "\n" gives one empty
    // line, which still counts as output.
    require(text.back() == '\n', std::string(fn) + ": output not ended by a newline: " + text);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    // compare stops at the end of s, so a string shorter than the prefix is unequal rather than
    // out of range.
    return s.compare(0, prefix.size(), prefix) == 0;
}

void checkWrapped(const char* fn, bool failed, bool malloc, const std::string& out) {
    std::vector<std::string> lines = splitLines(out, fn);
    // On success the malloc flag is ignored.
    if (!failed) {
        require(lines.empty(), std::string(fn) + ": success printed: " + out);
        return;
    }
    require(lines.size() == 1, std::string(fn) + ": error value with " +
                                   std::to_string(lines.size()) + " lines: " + out);
    if (malloc) {
        require(lines[0] == std::string("MALLOC ERROR: ") + fn + ": memory alloc failed",
                std::string(fn) + ": -2 without its malloc line: " + out);
    } else {
        std::string prefix = std::string("API ERROR: ") + fn + ": ";
        // The size test demands some message text after the prefix.
        require(startsWith(lines[0], prefix) && lines[0].size() > prefix.size(),
                std::string(fn) + ": -1 without its API error line: " + out);
    }
}

void checkSilent(const char* fn, const std::string& out, bool diagnosticsAllowed) {
    for (const std::string& line : splitLines(out, fn)) {
        bool diag = startsWith(line, "  FLOWCHUNK violated_");
        require(diagnosticsAllowed && diag, std::string(fn) + ": unexpected output: " + line);
    }
}

void checkRoutePrint(const NetModel* n, const PrintDefaultRoute& c, int r, const std::string& out) {
    std::vector<std::string> lines = splitLines(out, "print_default_route");
    require(lines.size() == 1, "print_default_route printed " + std::to_string(lines.size()) +
                                   " lines: " + out);
    if (startsWith(lines[0], "API ERROR: ")) {
        // An error line with any result other than -1 breaks here: failed is then false, and
        // checkWrapped accepts no output at all.
        checkWrapped("print_default_route", r == -1, false, out);
        require(n == nullptr || n->mayRefuse(c),
                "print_default_route refused present nodes: " + out);
        return;
    }
    // Once a header is printed, -1 passes as well as 0, so the text and not the result tells a
    // refusal from a route.
    require(n != nullptr && (r == 0 || r == -1), "print_default_route returned " +
                                                     std::to_string(r) + ": " + out);
    std::string head = "Default route from node " + std::to_string(c.src) + " to node " +
                       std::to_string(c.dst) + ":  ";
    // The rest of the line, after the header, is left unchecked.
    require(startsWith(lines[0], head), "print_default_route header: " + out);
}

void checkTablePrint(const NetModel* n, const PrintRoutingTable& c, int r, const std::string& out) {
    std::vector<std::string> lines = splitLines(out, "print_routingtable");
    require(!lines.empty(), "print_routingtable printed nothing");
    if (startsWith(lines[0], "API ERROR: ")) {
        checkWrapped("print_routingtable", r == -1, false, out);
        require(n == nullptr || n->mayRefuse(c), "print_routingtable refused a present node");
        return;
    }
    require(r == 0 && n != nullptr, "print_routingtable returned " + std::to_string(r));
    require(lines[0] == "Routing table for node " + std::to_string(c.id),
            "print_routingtable header: " + out);
    for (size_t i = 1; i < lines.size(); ++i)
        require(startsWith(lines[i], "   Route to "), "print_routingtable row: " + out);
    // The header is one of the lines, so a network of 4 nodes may print at most 3 rows.
    require(lines.size() <= n->nodes.size(), "print_routingtable has too many rows: " + out);
}

void Counter::advance(int now, const std::string& what) {
    const long long before = wide_.total();
    // The rebuilt totals are compared, not the raw ints, so a reading that wraps to a negative
    // number is not by itself a shrink. raw_ is replaced afterwards so that the message can show
    // the previous reading.
    require(wide_.update(now) >= before,
            what + " shrank from " + std::to_string(raw_) + " to " + std::to_string(now));
    raw_ = now;
}

void CounterCheck::afterStep(const NetModel& n) {
    // Resizing comes first because checkApp indexes apps_. Known apps keep their history and new
    // ones start with fresh counters.
    apps_.resize(n.apps.size());
    for (size_t i = 0; i < n.links.size(); ++i) checkLink(n, static_cast<int>(i) + 1);
    // Ids must rise here: a sink checked before its source would be compared with the source's
    // totals from the step before.
    for (size_t i = 0; i < n.apps.size(); ++i) checkApp(n, static_cast<int>(i) + 1);
}

void CounterCheck::checkLink(const NetModel& n, int id) const {
    std::string where = "link " + std::to_string(id) + ": ";
    int inbuf = get_inbuffsize(n.handle, id);
    double arrived = get_arrivedsize(n.handle, id);
    double dropped = get_droppedsize(n.handle, id);
    // A getter that refuses returns -1, which fails the lower bound here and in the two checks
    // below.
    require(inbuf >= 0 && inbuf <= n.links[id - 1].buffersize,
            where + "inbuffsize " + std::to_string(inbuf) + " outside the buffer");
    require(std::isfinite(arrived) && arrived >= 0,
            where + "arrivedsize " + std::to_string(arrived));
    require(std::isfinite(dropped) && dropped >= 0,
            where + "droppedsize " + std::to_string(dropped));
    // The relative part scales with the traffic and the added part covers small sums: 1e9 arrived
    // bytes allow about 1 byte of excess, 0 arrived bytes allow 1e-9.
    require(dropped <= arrived * (1 + DROPSLACK) + DROPSLACK,
            where + "dropped " + std::to_string(dropped) + " > arrived " + std::to_string(arrived));
}

// Counters that only grow have not shrunk; what a sink received was sent.
void CounterCheck::checkApp(const NetModel& n, int id) {
    const AppModel& model = n.apps[id - 1];
    AppCounters& a = apps_[id - 1];
    const std::string where = "app " + std::to_string(id) + ": ";
    switch (model.kind) {
        case AppKind::TcpSrc:
            a.sentsize.advance(get_sentsize(n.handle, id), where + "sentsize");
            a.sentsn.advance(get_sentsn(n.handle, id), where + "sentsn");
            a.ackdsn.advance(get_ackdsn(n.handle, id), where + "ackdsn");
            // The window may shrink between steps, so it has no Counter and just its sign is
            // tested.
            require(get_cwsize(n.handle, id) >= 0, where + "negative cwsize");
            require(a.sentsn.total() <= model.datasize,
                    where + "sentsn " + std::to_string(a.sentsn.total()) + " beyond datasize " +
                        std::to_string(model.datasize));
            // Together with the check above, this also keeps ackdsn within datasize.
            require(a.ackdsn.total() <= a.sentsn.total(), where + "ackdsn beyond sentsn");
            break;
        case AppKind::UdpSrc:
            a.sentsize.advance(get_sentsize(n.handle, id), where + "sentsize");
            a.sentsn.advance(get_sentsn(n.handle, id), where + "sentsn");
            require(a.sentsn.total() <= model.datasize,
                    where + "sentsn " + std::to_string(a.sentsn.total()) + " beyond datasize " +
                        std::to_string(model.datasize));
            // Equality is required for UDP, while the TCP case leaves these two counters
            // uncompared.
            require(a.sentsize.total() == a.sentsn.total(), where + "sentsize differs from sentsn");
            break;
        case AppKind::TcpSnk: {
            // The source is the app before its sink.
            const AppCounters& s = apps_[id - 2];
            // The limit comes from the source's model entry, not from the sink's own.
            const long long datasize = n.apps[id - 2].datasize;
            a.rcvdsize.advance(get_rcvdsize(n.handle, id), where + "rcvdsize");
            a.rcvdsn.advance(get_rcvdsn(n.handle, id), where + "rcvdsn");
            require(a.rcvdsize.total() <= s.sentsize.total(), where + "received more than sent");
            // With the last check of this case, this orders the sequence numbers as acknowledged
            // <= received <= sent: 3000, 4000 and 5000 pass, but 4500 acknowledged with 4000
            // received breaks.
            require(s.ackdsn.total() <= a.rcvdsn.total(),
                    where + "source acknowledged beyond the sink");
            require(a.rcvdsn.total() <= datasize,
                    where + "rcvdsn " + std::to_string(a.rcvdsn.total()) + " beyond datasize " +
                        std::to_string(datasize));
            require(a.rcvdsn.total() <= s.sentsn.total(),
                    where + "rcvdsn " + std::to_string(a.rcvdsn.total()) +
                        " beyond what was sent, " + std::to_string(s.sentsn.total()));
            break;
        }
        case AppKind::UdpSnk: {
            const AppCounters& s = apps_[id - 2];
            a.rcvdsize.advance(get_rcvdsize(n.handle, id), where + "rcvdsize");
            // Kept as a plain int with no history, so this reading may fall between steps as long
            // as it stays between 0 and what the source sent.
            int hsn = get_rcvdsn(n.handle, id);
            require(a.rcvdsize.total() <= s.sentsize.total(), where + "received more than sent");
            require(hsn >= 0 && hsn <= s.sentsn.total(), where + "rcvdsn outside what was sent");
            break;
        }
    }
}
