// Takes the single-instance guard in a process of its own, for the tests.
//   corvalis-guard-probe NAME [--as-nobody]
// Prints "held" and waits to be killed, or prints "busy" and exits with 3.
// --as-nobody first switches to user and group 65534 (needs root), to show the
// guard covers other users too.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/instance_mutex.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && std::strcmp(argv[2], "--as-nobody") == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 4;
    }
    CInstanceMutex guard(argv[1]);
    if (guard.AlreadyExists()) {
        std::puts("busy");
        std::fflush(stdout);
        return 3;
    }
    std::puts(guard.Holds() ? "held" : "unguarded");
    std::fflush(stdout);
    for (;;) pause();
}
