// Takes the single-instance guard in a process of its own, for the tests.
//   corvalis-guard-probe NAME [--as-nobody]
// Prints "held" and waits to be killed, or prints "busy" and exits with 3.
// --as-nobody first switches to user and group 65534 (needs root; POSIX only),
// to show the guard covers other users too.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>

#include "app/instance_mutex.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && std::strcmp(argv[2], "--as-nobody") == 0) {
#ifdef _WIN32
        return 4;
#else
        if (setgid(65534) != 0 || setuid(65534) != 0) return 4;
#endif
    }
    CInstanceMutex guard(argv[1]);
    if (guard.AlreadyExists()) {
        std::puts("busy");
        std::fflush(stdout);
        return 3;
    }
    std::puts(guard.Holds() ? "held" : "unguarded");
    std::fflush(stdout);
    for (;;) {
#ifdef _WIN32
        ::Sleep(INFINITE);
#else
        pause();
#endif
    }
}
