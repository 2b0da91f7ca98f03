#include "flowtable.h"

#include "collect.h"
#include "csvwriter.h"

namespace sim {

const char* const flowsFileName = "flows.csv";
const char* const flowsHeader =
    "id,name,group,kind,variant,from,to,start,bytes,delivered,fct,ideal_fct,slowdown,resent,hops\n";

namespace {

template <typename T>
void appendOptional(std::string& row, const std::optional<T>& value) {
    if (value) appendNumber(row, *value);
    row += ',';
}

}  // namespace

void writeFlows(OutputFile& file, const Summary& summary) {
    file.write(flowsHeader);
    std::string row;
    for (const ConnectionSummary& flow : summary.connections) {
        const ConnectionEntry& entry = *flow.entry;
        bool tcp = entry.kind == Kind::tcp;
        row.clear();
        appendNumber(row, flow.id);
        row += ',';
        row += csvField(entry.name);
        row += ',';
        row += csvField(entry.group);
        row += tcp ? ",tcp," : ",udp,";
        if (tcp) row += variantName(entry.variant);
        row += ',';
        appendNumber(row, entry.from);
        row += ',';
        appendNumber(row, entry.to);
        row += ',';
        appendNumber(row, entry.start);
        row += ',';
        appendNumber(row, entry.bytes);
        row += ',';
        appendNumber(row, flow.delivered);
        row += ',';
        appendOptional(row, flow.fct);
        appendNumber(row, flow.idealFct);
        row += ',';
        appendOptional(row, flow.slowdown);
        appendOptional(row, flow.retransmitted);
        appendNumber(row, flow.hops);
        row += '\n';
        file.write(row);
    }
}

}  // namespace sim
