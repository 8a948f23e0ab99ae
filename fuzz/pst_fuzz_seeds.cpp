// Writes small generated PST files as fuzz seeds when the shared corpus is absent.
#include <cstdio>
#include <fstream>
#include <string>

#include "pst/pst_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pst_fuzz_seeds DIR\n");
        return 2;
    }
    using namespace corvalis::pst::testing;
    int n = 0;
    for (auto crypt :
         {PstBuilder::Crypt::None, PstBuilder::Crypt::Permute, PstBuilder::Crypt::Cyclic}) {
        for (int variant = 0; variant < 4; ++variant) {
            const bool big = variant & 1;
            StoreOptions o;
            o.ansi = variant & 2;
            o.crypt = crypt;
            o.recipientRowsInSubnode = big;
            o.attachmentSize = big ? 9000 : 100;
            auto bytes = makeStore(o).build();
            std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++) + ".pst",
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    return 0;
}
