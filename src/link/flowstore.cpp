/*
 * Hands out places for Flow records from large blocks and takes them back. A new flow gets the
 * most recently freed place first, then the next untouched one of the newest block, and only then
 * is another block allocated. Destroying a flow puts its place on the freed list, from which
 * unwind returns the topmost places to the newest block. Blocks never move, so a flow's address
 * holds until it is destroyed.
 */
#include "link/flowstore.h"

#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <new>
#include <utility>

#include "link/flow.h"

static_assert(alignof(Flow) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks come from new[]");
static_assert(sizeof(Flow) >= sizeof(void*), "a freed place holds the link to the next");

namespace {

void* linkedNext(void* place) { return *static_cast<void**>(place); }
void link(void* place, void* to) { *static_cast<void**>(place) = to; }

// Blocks are separate allocations, and the built-in < gives no guaranteed order between pointers
// into different ones.
const std::less<const void*> before;

}  // namespace

Flow* FlowStore::make(int position, App* head, Link* at) {
    void* place = take();
    try {
        return new (place) Flow(position, head, at);
    } catch (...) {
        link(place, freed);
        freed = place;
        unwind();
        throw;
    }
}

void FlowStore::destroy(Flow* f) {
    if (f == nullptr) return;
    if (!owns(f)) {
        delete f;
        return;
    }
    // The destructor runs first, because the link then overwrites the record's first bytes.
    f->~Flow();
    link(f, freed);
    freed = f;
    unwind();
}

void* FlowStore::take() {
    if (freed != nullptr) {
        void* place = freed;
        freed = linkedNext(place);
        return place;
    }
    if (next == end) addBlock();
    void* place = next;
    next += sizeof(Flow);
    return place;
}

void FlowStore::BlockFree::operator()(unsigned char* p) const noexcept {
    ::operator delete(p, std::align_val_t{align});
}

void FlowStore::addBlock() {
    std::size_t size =
        blocks.empty() ? FIRST_BLOCK : std::min(LARGEST_BLOCK, 2 * blocks.back().size);
    std::size_t bytes = size * sizeof(Flow);
    std::size_t align = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    // With 400-byte records, 8192 flows need 3276800 bytes, which round up to 4194304 and hold
    // 10485 flows.
    if (bytes >= HUGE_PAGE) {  // whole pages, filled with records
        bytes = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        size = bytes / sizeof(Flow);
        align = HUGE_PAGE;
    }
    ranges.reserve(ranges.size() + 1 > 2 * ranges.size() ? ranges.size() + 1 : 2 * ranges.size());
    blocks.reserve(blocks.size() + 1);  // nothing below fails once the block is allocated
    std::unique_ptr<unsigned char[], BlockFree> block(
        static_cast<unsigned char*>(::operator new(bytes, std::align_val_t{align})), BlockFree{align});
    // Only advice: without huge pages the block works the same.
    if (align == HUGE_PAGE) madvise(block.get(), bytes, MADV_HUGEPAGE);
    blocks.push_back({std::move(block), size});
    // take comes here only when next has reached end, so moving on abandons no place.
    next = blocks.back().bytes.get();
    end = next + size * sizeof(Flow);
    const Range r{next, end};
    ranges.insert(std::upper_bound(ranges.begin(), ranges.end(), r,
                                   [](const Range& a, const Range& b) { return before(a.begin, b.begin); }),
                  r);  // cannot throw: the room was reserved
}

void FlowStore::dropNewestBlock() {
    const unsigned char* first = blocks.back().bytes.get();
    ranges.erase(std::find_if(ranges.begin(), ranges.end(),
                              [&](const Range& r) { return r.begin == first; }));
    blocks.pop_back();
    // The block before was full when the dropped one was added, so its places end where next
    // resumes.
    next = end = blocks.empty() ? nullptr : blocks.back().bytes.get() + blocks.back().size * sizeof(Flow);
}

void FlowStore::unwind() {
    // If flows 1, 2 and 3 are destroyed as 3, 2, 1, every place goes back; if 1 goes before 3
    // while 2 lives, only 3 does.
    while (freed != nullptr && !blocks.empty() && freed == next - sizeof(Flow)) {
        freed = linkedNext(freed);
        next -= sizeof(Flow);
        if (next == blocks.back().bytes.get()) dropNewestBlock();  // every place of it is back
    }
}

bool FlowStore::owns(const void* place) const {
    // Only the last range beginning at or before place can hold it.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), place,
                                  [](const void* p, const Range& r) { return before(p, r.begin); });
    return after != ranges.begin() && before(place, (after - 1)->end);
}
