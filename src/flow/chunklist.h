#pragma once
// Ordered lists of chunks: application output, flow queues, transit and
// delivery lists, receiver state. Positions must stay valid while other
// elements are inserted or erased.

#include <list>
#include <ostream>

#include "flow/flowchunk.h"

using ChunkList = std::list<Flowchunk>;

void copyList(const ChunkList& src, ChunkList& dst);
void appendChunk(ChunkList& list, const Flowchunk& c);
void mergeList(const ChunkList& list, Flowchunk& agg);
Seq listLength(const ChunkList& list);
void reassemble(ChunkList& list, Flowchunk& pending);
void printList(const ChunkList& list);
void printList(const ChunkList& list, std::ostream& os);
