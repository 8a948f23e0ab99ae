// make-codepage-psts DIR: writes the ANSI code-page fixtures of
// codepage_store.h as DIR/<name>.pst, each with DIR/<name>.expected: the code
// page, then the lines msg-summary must print for its messages (UTF-8).
#include <cstdio>
#include <fstream>
#include <string>

#include "common/text.h"
#include "pst/codepage_store.h"

using namespace corvalis;
using namespace corvalis::pst::testing;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make-codepage-psts DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    for (const auto& t : codepageFixtures()) {
        const Bytes pst = makeCodepageStore(t).build();
        std::ofstream out(dir + "/" + t.name + ".pst", std::ios::binary);
        out.write(reinterpret_cast<const char*>(pst.data()), std::streamsize(pst.size()));
        std::ofstream e(dir + "/" + t.name + ".expected", std::ios::binary);
        e << t.codepage << "\n";
        for (int n = 1; n <= 4; ++n) e << "subject: \"" << toUtf8(codepageSubject(t, n)) << "\"\n";
        e << "sender: name=\"" << toUtf8(t.sender) << "\"\n";
        e << "to: name=\"" << toUtf8(t.to) << "\"\n";
        e << "cc: name=\"" << toUtf8(t.cc) << "\"\n";
        e << "file name=\"" << toUtf8(t.attachment) << "\"\n";
        e << "first60=\"" << toUtf8(t.body.substr(0, 20)) << "\n";
        if (!out || !e) {
            std::fprintf(stderr, "make-codepage-psts: cannot write into %s\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
