/* A host written in C, which cannot catch a C++ exception, survives running
 * out of memory in create_network: the call prints its line and returns
 * NULL, and the host goes on once memory is back. Memory is exhausted for
 * real: the address space is capped and filled with blocks. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "velk2.h"

#define FAIL(...)                       \
    do {                                \
        fprintf(stderr, __VA_ARGS__);   \
        fputc('\n', stderr);            \
        return 1;                       \
    } while (0)

struct block {
    struct block* next;
};

static void take(struct block** all, size_t size) {
    struct block* b;
    while ((b = malloc(size)) != NULL) {
        b->next = *all;
        *all = b;
    }
}

/* Takes every block malloc still hands out: large ones first, then every
 * small size, so that no cached free chunk of any size class is left. */
static struct block* exhaust(void) {
    struct block* all = NULL;
    for (size_t size = (size_t)1 << 30; size > 4096; size /= 2) take(&all, size);
    for (size_t size = 4096; size >= sizeof(struct block); size -= sizeof(struct block))
        take(&all, size);
    return all;
}

static void release(struct block* all) {
    while (all != NULL) {
        struct block* next = all->next;
        free(all);
        all = next;
    }
}

int main(void) {
    /* The first network fills the process-wide tables; stdout gets its buffer. */
    velk2_network* net = create_network();
    if (net == NULL) FAIL("create_network failed with memory to spare");
    delete_network(net);
    printf("host starts\n");
    fflush(stdout);

    struct rlimit cap = {(rlim_t)1 << 30, (rlim_t)1 << 30};
    struct rlimit old;
    if (getrlimit(RLIMIT_AS, &old) != 0) FAIL("getrlimit failed");
    cap.rlim_max = old.rlim_max;
    if (setrlimit(RLIMIT_AS, &cap) != 0) FAIL("setrlimit failed");
    struct block* hog = exhaust();

    net = create_network();
    release(hog);
    setrlimit(RLIMIT_AS, &old);
    if (net != NULL) FAIL("create_network succeeded without memory");

    net = create_network();
    if (net == NULL) FAIL("create_network failed after memory came back");
    if (add_node(net, 1) != 0 || add_node(net, 2) != 0) FAIL("add_node failed");
    if (add_link(net, 1, 2, 1e6, 1.0, 100000, 0.03, 1) != 1) FAIL("add_link failed");
    if (update_network(net) <= 0) FAIL("update_network failed");
    delete_network(net);
    printf("host ends\n");
    return 0;
}
