#include "link/link.h"

#include "network/node.h"

Link::Link(Node* src, Node* dst, double srvrate, double srvcvsq, int buffersize, double propdelay,
           int linkcost)
    : src(src),
      dst(dst),
      srvrate(srvrate),
      srvcvsq(srvcvsq),
      propdelay(propdelay),
      linkcost(linkcost),
      buffersize(buffersize) {}

std::string Link::toString() const { return src->toString() + "->" + dst->toString(); }
