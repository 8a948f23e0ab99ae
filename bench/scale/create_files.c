/* What the kernel alone charges for creating many files: N files of 16 KB (the
 * size of a generated store's messages) in folders of 1,000, with no PST read
 * and no message built, either as the floor creates them (open O_CREAT|O_EXCL,
 * write, close) or as the converter does (an unnamed O_TMPFILE written, then
 * linked to its name). Prints the CPU a file over the first 10,000 files and
 * over all of them, to tell how much of a conversion's growth at scale is the
 * file system's.
 *
 *   cc -O2 -o create_files bench/scale/create_files.c
 *   create_files MODE DIR N      MODE 0: as the floor, 1: as the converter
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

static double cpuSeconds(void) {
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: create_files MODE DIR N\n");
        return 2;
    }
    const int mode = atoi(argv[1]);
    const char* base = argv[2];
    const long n = atol(argv[3]);
    static char bytes[16384];
    memset(bytes, 'x', sizeof bytes);
    const double start = cpuSeconds();
    double first = 0;
    char dir[512], path[700];
    for (long i = 0; i < n; ++i) {
        if (i % 1000 == 0) {
            snprintf(dir, sizeof dir, "%s/G%03ld", base, i / 100000);
            mkdir(dir, 0755);
            snprintf(dir, sizeof dir, "%s/G%03ld/F%05ld", base, i / 100000, i / 1000);
            if (mkdir(dir, 0755) != 0) {
                perror(dir);
                return 1;
            }
        }
        snprintf(path, sizeof path, "%s/2011-01-01-00-00-00(%ld).msg", dir, i % 1000 + 1);
        int fd = mode == 0 ? open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                           : open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, bytes, sizeof bytes) != (ssize_t)sizeof bytes ||
            (mode != 0 && linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) != 0)) {
            perror(path);
            return 1;
        }
        close(fd);
        if (i == 9999) first = cpuSeconds() - start;
    }
    const double all = cpuSeconds() - start;
    if (n >= 10000)
        printf("mode %d: first 10,000 files %.2f us a file; all %ld: %.2f us a file (%+.0f%%)\n",
               mode, first / 10000 * 1e6, n, all / n * 1e6,
               (all / n) / (first / 10000) * 100 - 100);
    return 0;
}
