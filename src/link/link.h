#pragma once
// A unidirectional single-server queue between two nodes. Its buffer content
// is a fluid amount evolved by the queue model; the bytes themselves travel
// as chunks in the flows of the connections that cross it.

#include <string>
#include <vector>

class Flow;
class Node;

class Link {
public:
    int id = 0;
    Node* src;
    Node* dst;
    double srvrate;           // wire bytes per second
    double srvcvsq;           // squared coefficient of variation of the service time
    double propdelay;         // seconds
    int linkcost;
    double inbuffsize = 0;    // bytes in the buffer at the end of the last step
    double arrivedsize = 0;   // wire bytes that arrived in the last step
    double droppedsize = 0;   // wire bytes dropped in the last step
    double buffersize;        // capacity in bytes
    bool droppfx = false;     // some flow carries a pending prefix drop
    std::vector<Flow*> flows; // flows crossing the link, not owned
    long double rnd = 0;      // the link's uniform number of the current step
    bool rnddrawn = false;
    bool flowrnddrawn = false;

    Link(Node* src, Node* dst, double srvrate, double srvcvsq, int buffersize, double propdelay,
         int linkcost);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    double getInbuffsize() const { return inbuffsize; }
    double getArrivedsize() const { return arrivedsize; }
    double getDroppedsize() const { return droppedsize; }
    std::string toString() const;

    // One step of the link from time to time + dt.
    void update(double time, double dt);
};
