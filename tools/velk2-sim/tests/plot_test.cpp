// The figures arrive from gnuplot as one stream of PNG files; only whole ones are kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot.h"

namespace {

std::string chunk(const std::string& type, const std::string& data) {
    std::string bytes;
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>(data.size() >> shift & 0xff);
    return bytes + type + data + "CRC!";  // the checksum is not what the split reads
}

// A PNG's framing: the signature, a header chunk, a data chunk, the end chunk.
std::string png(const std::string& pixels) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", std::string(13, 'h')) +
           chunk("IDAT", pixels) + chunk("IEND", "");
}

TEST(Plot, SplitsTheStreamIntoWholePngs) {
    std::string a = png("first"), b = png(std::string(300, 'x')), c = png("");
    struct Row {
        const char* why;
        std::string stream;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"three files", a + b + c, {a, b, c}},
        {"the last cut short in a chunk", a + b + c.substr(0, c.size() - 3), {a, b}},
        {"the second cut short before its end chunk", a + b.substr(0, b.size() - 12), {a}},
        {"a chunk longer than the rest of the stream", a + b.substr(0, 40), {a}},
        {"no PNG at all", "gnuplot: warning", {}},
        {"nothing", "", {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> files;
        for (std::string_view file : sim::splitPngs(row.stream)) files.emplace_back(file);
        EXPECT_EQ(files, row.files) << row.why;
    }
}

}  // namespace
