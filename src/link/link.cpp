/*
 * Sets up a link's fixed properties and names it after its two nodes, joined by an arrow.
 */
#include "link/link.h"

#include "network/node.h"

Link::Link(Node* from, Node* to, double rate, double cvsq, int capacity, double delay, int cost)
    : src(from),
      dst(to),
      srvrate(rate),
      srvcvsq(cvsq),
      propdelay(delay),
      linkcost(cost),
      buffersize(capacity) {}

std::string Link::toString() const { return src->toString() + "->" + dst->toString(); }
