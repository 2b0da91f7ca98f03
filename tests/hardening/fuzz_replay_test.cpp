// Runs the fuzzer's checks, without libFuzzer, over its seed corpus and over
// every input it ever found a fault with (fuzz/regressions), so that the
// ordinary test run keeps each find fixed. A broken check aborts the program
// with "INVARIANT BROKEN: " and the reason on standard error.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs(const char* sub) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = std::filesystem::path(VELK2_FUZZ_DIR) / sub;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    return files;
}

void replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(bytes.empty()) << file;
    SCOPED_TRACE(file.string());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzReplay, SeedCorpus) {
    const auto files = inputs("corpus");
    ASSERT_GE(files.size(), 5u) << "seed corpus missing";
    for (const auto& f : files) replay(f);
}

TEST(FuzzReplay, PastFinds) {
    for (const auto& f : inputs("regressions")) replay(f);
}

}  // namespace
