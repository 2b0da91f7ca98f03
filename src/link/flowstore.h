#pragma once
// The records of a network's flows, in blocks: millions of flows then pay
// no heap header per record. The blocks double in size up to a limit, so a
// small network holds little room and a large one wastes at most a block.

#include <cstddef>
#include <memory>
#include <vector>

class App;
class Flow;
class Link;

class FlowStore {
public:
    FlowStore() = default;
    FlowStore(const FlowStore&) = delete;
    FlowStore& operator=(const FlowStore&) = delete;
    // Every flow made here must have been destroyed before.
    ~FlowStore() = default;

    // A new flow, as Flow(position, head, at) would construct it.
    Flow* make(int position, App* head, Link* at);
    // Destroys f. A flow from the heap goes back to the heap; a place of the
    // store is taken by the next flow, and the newest flows destroyed (as a
    // failed connection destroys its own) leave the store as it was before
    // they were made, down to its blocks.
    void destroy(Flow* f);
    std::size_t blockCount() const { return blocks.size(); }

private:
    // Frees a block with the alignment it was allocated with.
    struct BlockFree {
        std::size_t align;
        void operator()(unsigned char* p) const noexcept;
    };
    struct Block {
        std::unique_ptr<unsigned char[], BlockFree> bytes;  // aligned for any record
        std::size_t size;                                   // in flows
    };
    struct Range {
        const unsigned char* begin;
        const unsigned char* end;
    };
    static constexpr std::size_t FIRST_BLOCK = 4;
    static constexpr std::size_t LARGEST_BLOCK = 16384;
    // Blocks of at least this many bytes are whole 2 MB pages, which the
    // kernel may back with huge pages: a step touches the records of every
    // busy flow, and in 4 kB pages each costs a translation miss too.
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

    void* take();
    void addBlock();
    void dropNewestBlock();
    bool owns(const void* place) const;
    // Hands the newest places back to their block while the freed list
    // starts with them; drops the blocks emptied so.
    void unwind();

    std::vector<Block> blocks;      // in the order they were made
    std::vector<Range> ranges;      // the blocks' places, by address
    unsigned char* next = nullptr;  // the newest block's places not handed out yet begin here
    unsigned char* end = nullptr;
    void* freed = nullptr;          // other destroyed flows' places, linked through themselves
};
