#include "link/link.h"

#include "core/format.h"

Link::Link(Node* from, Node* to, double rate, double cvsq, int capacity, double delay, int cost)
    : src(from),
      dst(to),
      srvrate(rate),
      srvcvsq(cvsq),
      propdelay(delay),
      linkcost(cost),
      buffersize(capacity) {}

// The ends' text form is their ids, which the network names: the link
// knows its nodes only as pointers.
std::string Link::toString() const { return intToString(srcname) + "->" + intToString(dstname); }
