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

static int duplex(velk2_network* net, int a, int b, double rate, int buffer, double delay) {
    int id = add_link(net, a, b, rate, 1.0, buffer, delay, 1);
    if (add_link(net, b, a, rate, 1.0, buffer, delay, 1) < 0) return -1;
    return id;
}

int main(void) {
    velk2_network* net = create_network();
    set_randomseed(net, 1);
    for (int n = S1; n <= R2; ++n) add_node(net, n);

    const double access = 12.5e6;     /* 100 Mb/s in bytes per second */
    const double bottleneck = 1.25e6; /* 10 Mb/s */
    duplex(net, S1, LEFT, access, 1000000, 0.03);
    duplex(net, S2, LEFT, access, 1000000, 0.03);
    int neck = duplex(net, LEFT, RIGHT, bottleneck, 60000, 0.04);
    duplex(net, RIGHT, R1, access, 1000000, 0.03);
    duplex(net, RIGHT, R2, access, 1000000, 0.03);
    if (neck < 0) return 1;
    set_default_routes(net);

    int tcp = add_tcp(net, 0, S1, R1, 0.0, 2000000);
    int udp = add_udp(net, S2, R2, 400000.0, 1.0, 3000000);
    if (tcp < 0 || udp < 0) return 1;

    printf("%6s %10s %10s %9s | %9s %9s %9s %8s | %9s %9s\n", "time", "arrived", "dropped",
           "buffer", "tcp sent", "tcp ackd", "tcp rcvd", "cwnd", "udp sent", "udp rcvd");
    double t = 0.0;
    int step = 0;
    while (t < 10.0 - 1e-9) {
        t = update_network(net);
        if (++step % 33 != 0) continue; /* the step is 0.03 s: print about every second */
        printf("%6.2f %10.0f %10.0f %9d | %9d %9d %9d %8d | %9d %9d\n", t,
               get_arrivedsize(net, neck), get_droppedsize(net, neck), get_inbuffsize(net, neck),
               get_sentsize(net, tcp), get_ackdsn(net, tcp), get_rcvdsn(net, tcp + 1),
               get_cwsize(net, tcp), get_sentsize(net, udp), get_rcvdsize(net, udp + 1));
    }
    delete_network(net);
    return 0;
}
