/*
 * Writes the summary of a run as one CSV row per connection. The fixed columns come from the
 * scenario entry, the measured ones from the ConnectionSummary, and the cells from the helpers in
 * csvwriter.h. The order of the appends must match flowsHeader.
 */
#include "flowtable.h"

#include "collect.h"
#include "csvwriter.h"

namespace sim {

const char* const flowsFileName = "flows.csv";
const char* const flowsHeader =
    "id,name,group,kind,variant,from,to,start,bytes,delivered,fct,ideal_fct,slowdown,resent,hops\n";

void writeFlows(OutputFile& file, const Summary& summary) {
    file.write(flowsHeader);
    std::string row;
    for (const ConnectionSummary& flow : summary.connections) {
        const ConnectionEntry& entry = *flow.entry;
        bool tcp = entry.kind == Kind::tcp;
        row.clear();
        appendCell(row, flow.id);
        row += csvField(entry.name);
        row += ',';
        row += csvField(entry.group);
        row += tcp ? ",tcp," : ",udp,";
        // A UDP row leaves the variant empty and still gets the comma below, so both kinds have
        // fifteen columns.
        if (tcp) row += variantName(entry.variant);
        row += ',';
        appendCell(row, entry.from);
        appendCell(row, entry.to);
        appendCell(row, entry.start);
        appendCell(row, entry.bytes);
        appendCell(row, flow.delivered);
        appendCell(row, flow.fct);
        appendCell(row, flow.idealFct);
        appendCell(row, flow.slowdown);
        appendCell(row, flow.retransmitted);
        // The last cell takes no comma, hence appendNumber() here.
        appendNumber(row, flow.hops);
        row += '\n';
        file.write(row);
    }
}

}  // namespace sim
