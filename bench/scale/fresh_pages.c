/* What touching memory the process has never used costs here: maps N MiB,
 * writes one byte a page, and prints the cost a page over the first tenth and
 * over all of it. On a virtual machine that hands freed memory back to its
 * host, fresh pages cost more once the host has to back them again; the page
 * cache a long conversion fills is such memory.
 *
 *   cc -O2 -o fresh_pages bench/scale/fresh_pages.c
 *   fresh_pages MIB
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fresh_pages MIB\n");
        return 2;
    }
    const size_t n = (size_t)atol(argv[1]) << 20;
    char* p = mmap(0, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || n < 10 * 4096) {
        perror("mmap");
        return 1;
    }
    madvise(p, n, MADV_NOHUGEPAGE); /* one fault a 4 KiB page, as the page cache takes them */
    const size_t tenth = n / 10;
    const double start = now();
    double first = 0;
    for (size_t i = 0; i < n; i += 4096) {
        p[i] = 1;
        if (i + 4096 == tenth) first = now() - start;
    }
    const double all = now() - start;
    printf("%s MiB: first tenth %.2f us a page, all %.2f us a page\n", argv[1],
           first / (tenth / 4096) * 1e6, all / (n / 4096) * 1e6);
    return 0;
}
