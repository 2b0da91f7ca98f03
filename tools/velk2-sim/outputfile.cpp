#include "outputfile.h"

#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace sim {
namespace {

// Large enough that the time series reach the disk in few system calls.
constexpr std::size_t bufferBytes = 1 << 20;

std::string failure(const std::string& what, const std::filesystem::path& path, int error) {
    return "cannot " + what + " " + path.string() + ": " + std::strerror(error);
}

// The fastest level: the series are large, repetitive text that compresses
// well even so, and the run should not wait for the compressor.
constexpr int gzipLevel = 1;
// zlib's window bits plus 16: a gzip header and trailer (with no time or
// name in it, so two runs write the same bytes).
constexpr int gzipWindowBits = 15 + 16;
constexpr int zlibMemoryLevel = 8;  // zlib's default

}  // namespace

// A zlib stream that gathers written text and hands back compressed bytes.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&stream_, gzipLevel, Z_DEFLATED, gzipWindowBits, zlibMemoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `size` bytes (all of what is left with `finish`), passing
    // every full piece of output to `emit`.
    template <typename Emit>
    void deflate(const char* data, std::size_t size, bool finish, Emit emit) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(out_);
            stream_.avail_out = sizeof out_;
            result = ::deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
            emit(out_, sizeof out_ - stream_.avail_out);
        } while (stream_.avail_out == 0 || (finish && result != Z_STREAM_END));
    }

private:
    z_stream stream_{};
    char out_[1 << 16];
};

OutputFile::OutputFile(const std::filesystem::path& dir, const std::string& name,
                       Compression compression)
    : temporary_(dir / ("." + name + ".tmp-" + std::to_string(getpid()))), final_(dir / name) {
    if (compression == Compression::gzip) deflater_ = std::make_unique<Deflater>();
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error(failure("write", final_, errno));
    std::setvbuf(file_, nullptr, _IOFBF, bufferBytes);
}

OutputFile::~OutputFile() {
    // Null after a commit, so only an abandoned file is removed.
    if (file_ == nullptr) return;
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void OutputFile::write(std::string_view text) { write(text.data(), text.size()); }

void OutputFile::write(const char* data, std::size_t size) {
    if (file_ == nullptr || error_ != 0) return;
    if (!deflater_) return writeRaw(data, size);
    // Large pieces, few calls: zlib takes at most 4 GB at a time.
    constexpr std::size_t piece = std::size_t(1) << 30;
    for (std::size_t at = 0; at < size; at += piece)
        deflater_->deflate(data + at, std::min(piece, size - at), false,
                           [&](const char* out, std::size_t n) { writeRaw(out, n); });
}

void OutputFile::writeRaw(const char* data, std::size_t size) {
    if (error_ != 0 || size == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) error_ = errno != 0 ? errno : EIO;
}

void OutputFile::commit() {
    if (file_ == nullptr) throw std::runtime_error("cannot write " + final_.string() + " twice");
    // The first failure is the one to report: later calls see only its consequences.
    if (deflater_)
        deflater_->deflate(nullptr, 0, true, [&](const char* out, std::size_t n) { writeRaw(out, n); });
    int error = error_;
    errno = 0;
    if (std::fflush(file_) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (std::fclose(file_) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    file_ = nullptr;
    if (error == 0 && std::rename(temporary_.c_str(), final_.c_str()) != 0) error = errno;
    if (error != 0) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        throw std::runtime_error(failure("write", final_, error));
    }
}

RunFiles::RunFiles(std::filesystem::path dir, std::vector<std::string> owned)
    : dir_(std::move(dir)), owned_(std::move(owned)) {}

void RunFiles::commit(OutputFile& file) {
    file.commit();
    std::string name = file.finalPath().filename().string();
    if (written_.insert(name).second) order_.push_back(name);
}

void RunFiles::removeStale() const {
    for (const std::string& name : owned_) {
        if (written_.count(name)) continue;
        std::error_code error;
        std::filesystem::file_status status = std::filesystem::symlink_status(dir_ / name, error);
        // A directory of that name is the user's, not a file of an earlier run.
        if (!error && !std::filesystem::is_directory(status))
            std::filesystem::remove(dir_ / name, error);
    }
}

void RunFiles::removeDeadTemporaries() const {
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir_, error)) {
        std::string name = entry.path().filename().string();
        for (const std::string& owned : owned_) {
            std::string prefix = "." + owned + ".tmp-";
            if (!name.starts_with(prefix)) continue;
            std::string digits = name.substr(prefix.size());
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
                digits.size() > 9)
                continue;
            pid_t pid = static_cast<pid_t>(std::stol(digits));
            if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), error);
        }
    }
}

}  // namespace sim
