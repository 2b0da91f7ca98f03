#pragma once
// An output file that appears under its name only when it is complete: it is
// written to a temporary name in the same directory and renamed at the end,
// so an interrupted run never leaves half a file behind.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace sim {

class OutputFile {
public:
    // Opens "<dir>/.<name>.tmp-<pid>"; throws std::runtime_error if it cannot.
    OutputFile(const std::filesystem::path& dir, const std::string& name);
    ~OutputFile();  // removes the temporary file unless commit() succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view text);
    void write(const char* data, std::size_t size);
    // Flushes, closes and renames to the final name; throws std::runtime_error on any failure.
    void commit();

    const std::filesystem::path& temporaryPath() const { return temporary_; }
    const std::filesystem::path& finalPath() const { return final_; }

private:
    std::filesystem::path temporary_;
    std::filesystem::path final_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace sim
