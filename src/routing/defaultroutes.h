#pragma once
// Every node's least-cost route table, replaced all at once: ties go to the
// route the relaxation through intermediates in ascending id finds first.

#include <map>

#include "core/threadpool.h"
#include "network/node.h"

// Gives every node of nodes its table. Where no sum of link costs can wrap
// an int, the tables are searched one origin at a time as they are read;
// otherwise the relaxation runs on the spot, on the pool's threads if given.
// All-or-nothing: the shared matrix is made before any table changes.
void computeDefaultRoutes(const std::map<int, Node*>& nodes, ThreadPool* pool);
