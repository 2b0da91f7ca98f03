#include "outputfile.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& dir, const std::string& name)
    : temporary_(dir / ("." + name + ".tmp-" + std::to_string(getpid()))), final_(dir / name) {
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error(failure("write", final_, errno));
    std::setvbuf(file_, nullptr, _IOFBF, bufferBytes);
}

OutputFile::~OutputFile() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void OutputFile::write(std::string_view text) { write(text.data(), text.size()); }

void OutputFile::write(const char* data, std::size_t size) {
    if (file_ == nullptr || error_ != 0) return;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) error_ = errno != 0 ? errno : EIO;
}

void OutputFile::commit() {
    if (file_ == nullptr) throw std::runtime_error("cannot write " + final_.string() + " twice");
    // The first failure is the one to report: later calls see only its consequences.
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
    written_.insert(file.finalPath().filename().string());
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
