// Running out of memory inside a C-interface call of a whole host program
// (velk2-sim, Python), as it is run: loaded with LD_PRELOAD, this library
// stands in front of update_network and set_default_routes and replaces the
// global operator new, as allocation_failure_test does inside one program.
//
//   VELK2_FAIL_INSIDE=update_network:3
//
// makes the first allocation made inside the 3rd call of update_network (or
// of a later call, if that one allocates nothing) throw std::bad_alloc, once;
// every other allocation and call goes on as usual.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

std::atomic<bool> armed{false};  // the next allocation fails
std::atomic<bool> fired{false};

struct Target {
    std::string function;
    long call = 0;  // 0: nothing fails
};

const Target& target() {
    static const Target given = [] {
        Target t;
        const char* text = std::getenv("VELK2_FAIL_INSIDE");
        const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
        if (colon != nullptr) {
            t.function.assign(text, colon);
            t.call = std::strtol(colon + 1, nullptr, 10);
        }
        return t;
    }();
    return given;
}

// Arms the failure around one call of `function` while it is due.
class Inside {
public:
    explicit Inside(const char* function) {
        static std::atomic<long> calls{0};
        const Target& t = target();
        due_ = !fired && t.call > 0 && t.function == function && ++calls >= t.call;
        if (due_) armed = true;
    }
    ~Inside() {
        if (due_) armed = false;
    }

private:
    bool due_ = false;
};

// The library's own function: its exports carry the version VELK2_0, as
// this library's stand-ins do (failinside.map), so the host binds to these.
// A library loaded by a Python extension is not in the global scope: it is
// found by its name, loaded already.
template <typename F>
F real(const char* name) {
    void* found = dlvsym(RTLD_NEXT, name, "VELK2_0");
    if (found == nullptr) {
        void* library = dlopen("libvelk2.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (library != nullptr) found = dlvsym(library, name, "VELK2_0");
    }
    if (found == nullptr) std::abort();  // no library to stand in front of
    return reinterpret_cast<F>(found);
}

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (armed.exchange(false)) {
        fired = true;
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    void* p = alignment == 0
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t al) {
    return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
    return allocate(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

extern "C" {

__attribute__((visibility("default"))) double update_network(void* net) {
    static auto next = real<double (*)(void*)>("update_network");
    Inside inside("update_network");
    return next(net);
}

__attribute__((visibility("default"))) void set_default_routes(void* net) {
    static auto next = real<void (*)(void*)>("set_default_routes");
    Inside inside("set_default_routes");
    next(net);
}

}  // extern "C"
