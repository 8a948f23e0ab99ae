// The few POSIX calls the tests make for their own set-up (a temporary folder,
// an environment variable, a command's exit status), on Windows. The
// code under test never uses these; tests of behaviour that only POSIX has are
// left out on Windows where they are.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <random>

// Fills the template's trailing XXXXXX and makes the folder (the template's
// "/tmp/..." is the current drive's, which is the host's /tmp under wine).
inline char* mkdtemp(char* tmpl) {
    const std::size_t n = std::strlen(tmpl);
    if (n < 6) return nullptr;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = n - 6; i < n; ++i) tmpl[i] = kLetters[random() % 36];
        if (::_mkdir(tmpl) == 0) return tmpl;
    }
    return nullptr;
}
inline int setenv(const char* name, const char* value, int) {
    const int rc = ::_putenv_s(name, value);
    ::_tzset();
    return rc;
}
inline int unsetenv(const char* name) {
    return setenv(name, "", 1);
}
inline int mkdir(const wchar_t* path, int) {
    return ::_wmkdir(path);
}
#define WIFEXITED(status) true
#define WEXITSTATUS(status) (status)
#else
#include <sys/wait.h>
#endif
