#pragma once
// An output file that appears under its name only when it is complete: it is
// written to a temporary name in the same directory and renamed at the end,
// so an interrupted run never leaves half a file behind.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// How a file's bytes reach the disk: as written, or through zlib as a gzip stream.
enum class Compression { none, gzip };

class Deflater;

class OutputFile {
public:
    // Opens "<dir>/.<name>.tmp-<pid>"; throws std::runtime_error if it cannot.
    // With gzip the name should end in ".gz": what is written is compressed.
    OutputFile(const std::filesystem::path& dir, const std::string& name,
               Compression compression = Compression::none);
    ~OutputFile();  // removes the temporary file unless commit() succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // A failure is kept and reported by commit(); writes after it do nothing.
    void write(std::string_view text);
    void write(const char* data, std::size_t size);
    // Flushes, closes and renames to the final name; throws std::runtime_error on any failure.
    void commit();

    const std::filesystem::path& temporaryPath() const { return temporary_; }
    const std::filesystem::path& finalPath() const { return final_; }

private:
    void writeRaw(const char* data, std::size_t size);

    std::filesystem::path temporary_;
    std::filesystem::path final_;
    std::FILE* file_ = nullptr;
    int error_ = 0;  // errno of the first failed write
    std::unique_ptr<Deflater> deflater_;  // gzip only
};

// The runner's files in one output directory, and which of them this run
// wrote. A file an earlier run left there and this one did not write again
// (a figure not drawn this time, or a file that failed) is removed at the end,
// so the directory never mixes two runs; no other file is touched.
class RunFiles {
public:
    // `owned`: every name the runner may write in the directory.
    RunFiles(std::filesystem::path dir, std::vector<std::string> owned);

    const std::filesystem::path& dir() const { return dir_; }
    // Commits the file (see OutputFile::commit) and counts it as written by this run.
    void commit(OutputFile& file);
    // The names committed so far, in the order committed.
    const std::vector<std::string>& written() const { return order_; }
    // Removes every owned file of the directory that this run did not write.
    void removeStale() const;
    // Removes the temporaries (".<name>.tmp-<pid>") of owned files that a
    // process no longer alive left behind (killed by SIGKILL, say); those of
    // a run still going are left alone.
    void removeDeadTemporaries() const;

private:
    std::filesystem::path dir_;
    std::vector<std::string> owned_;
    std::set<std::string> written_;
    std::vector<std::string> order_;
};

}  // namespace sim
