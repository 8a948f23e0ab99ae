/* The floor of a conversion: read the PST once from start to end, then create
 * the same files with the same bytes as a real conversion wrote, taken from a
 * pack of them (records of: u32 path length, path, u64 size, bytes), each file
 * with one open, one write and one close, its folder made once.
 *
 *   floor FILE.pst PACK DEST
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char* what, const char* name) {
    fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

/* mkdir -p of the folder part of path (relative to dfd). */
static void makeParents(int dfd, char* path) {
    for (char* p = strchr(path, '/'); p; p = strchr(p + 1, '/')) {
        *p = 0;
        if (mkdirat(dfd, path, 0755) != 0 && errno != EEXIST) die("cannot create", path);
        *p = '/';
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: floor FILE.pst PACK DEST\n");
        return 2;
    }
    /* One pass over the store. */
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) die("cannot open", argv[1]);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    static unsigned char buf[1 << 20];
    uint64_t sum = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) die("cannot read", argv[1]);
        if (n == 0) break;
        sum += buf[n - 1];
    }
    close(fd);

    int pack = open(argv[2], O_RDONLY);
    if (pack < 0) die("cannot open", argv[2]);
    struct stat st;
    if (fstat(pack, &st) != 0) die("cannot stat", argv[2]);
    const unsigned char* p = st.st_size ? mmap(NULL, st.st_size, PROT_READ, MAP_PRIVATE, pack, 0) : NULL;
    if (st.st_size && p == MAP_FAILED) die("cannot map", argv[2]);
    madvise((void*)p, st.st_size, MADV_SEQUENTIAL);
    int dfd = open(argv[3], O_RDONLY | O_DIRECTORY);
    if (dfd < 0) die("cannot open", argv[3]);
    char path[8192], lastDir[8192] = "";
    size_t at = 0;
    while (at < (size_t)st.st_size) {
        uint32_t len;
        uint64_t size;
        memcpy(&len, p + at, 4);
        memcpy(path, p + at + 4, len);
        path[len] = 0;
        memcpy(&size, p + at + 4 + len, 8);
        const unsigned char* bytes = p + at + 12 + len;
        at += 12 + len + size;
        char* slash = strrchr(path, '/');
        if (slash) {
            size_t dl = (size_t)(slash - path);
            if (dl != strlen(lastDir) || memcmp(lastDir, path, dl) != 0) {
                makeParents(dfd, path);
                memcpy(lastDir, path, dl);
                lastDir[dl] = 0;
            }
        }
        int out = openat(dfd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) die("cannot create", path);
        if (write(out, bytes, size) != (ssize_t)size) die("cannot write", path);
        close(out);
    }
    return sum == 0xFFFFFFFFFFFFFFFFull; /* keeps the read pass observable */
}
