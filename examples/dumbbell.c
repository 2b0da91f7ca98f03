/*
 * A dumbbell: two senders share one 10 Mb/s bottleneck towards two
 * receivers. A TCP NewReno transfer of 2 MB and a 400 kB/s UDP stream run
 * together for ten simulated seconds; every second the program prints the
 * bottleneck's counters and each connection's progress.
 *
 *   s1 --\                    /-- r1
 *         3 ==== bottleneck==4
 *   s2 --/                    \-- r2
 */
#include <stdio.h>

#include "velk2.h"

enum { S1 = 1, S2 = 2, LEFT = 3, RIGHT = 4, R1 = 5, R2 = 6 };

static int link(velk2_network* net, int from, int to, double rate, int buffer, double delay) {
    return add_link(net, from, to, rate, 1.0, buffer, delay, 1);
}

int main(void) {
    velk2_network* net = create_network();
    set_randomseed(net, 1);
    for (int n = S1; n <= R2; ++n) add_node(net, n);

    const double access = 12.5e6;     /* 100 Mb/s in bytes per second */
    const double bottleneck = 1.25e6; /* 10 Mb/s */
    /* Links in path order: a link reads what the link feeding it delivered
     * in the same step only when it was created after that link, otherwise
     * one step later. So the data path goes first, hop by hop, then the
     * acknowledgement path back. */
    link(net, S1, LEFT, access, 1000000, 0.03);
    link(net, S2, LEFT, access, 1000000, 0.03);
    int neck = link(net, LEFT, RIGHT, bottleneck, 60000, 0.04);
    link(net, RIGHT, R1, access, 1000000, 0.03);
    link(net, RIGHT, R2, access, 1000000, 0.03);
    link(net, R1, RIGHT, access, 1000000, 0.03);
    link(net, R2, RIGHT, access, 1000000, 0.03);
    link(net, RIGHT, LEFT, bottleneck, 60000, 0.04);
    link(net, LEFT, S1, access, 1000000, 0.03);
    if (link(net, LEFT, S2, access, 1000000, 0.03) < 0 || neck < 0) return 1;
    set_default_routes(net);

    int tcp = add_tcp(net, VELK2_TCP_NEWRENO, S1, R1, 0.0, 2000000);
    int udp = add_udp(net, S2, R2, 400000.0, 1.0, 3000000);
    if (tcp < 0 || udp < 0) return 1;

    printf("%6s %10s %10s %9s | %9s %9s %9s %8s | %9s %9s\n", "time", "arrived", "dropped",
           "buffer", "tcp sent", "tcp ackd", "tcp rcvd", "cwnd", "udp sent", "udp rcvd");
    double t = 0.0;
    int step = 0;
    while (t < 10.0 - 1e-9) {
        t = update_network(net);
        if (t < 0) { /* out of memory: the library printed its line */
            delete_network(net);
            return 1;
        }
        if (++step % 33 != 0) continue; /* the step is 0.03 s: print about every second */
        printf("%6.2f %10.0f %10.0f %9d | %9d %9d %9d %8d | %9d %9d\n", t,
               get_arrivedsize(net, neck), get_droppedsize(net, neck), get_inbuffsize(net, neck),
               get_sentsize(net, tcp), get_ackdsn(net, tcp), get_rcvdsn(net, tcp + 1),
               get_cwsize(net, tcp), get_sentsize(net, udp), get_rcvdsize(net, udp + 1));
    }
    delete_network(net);
    return 0;
}
