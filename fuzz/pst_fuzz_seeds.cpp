// Writes small generated PST files as fuzz seeds (every layout the reader
// knows: ANSI, Unicode, Unicode 4K, 4K with zlib blocks; each encoding), added
// to the small PSTs of the shared corpus when it is there.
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
        // Bit 1: big attachment and recipients in a subnode; the layout: ANSI,
        // Unicode, Unicode 4K, Unicode 4K with zlib data blocks.
        for (int variant = 0; variant < 8; ++variant) {
            const bool big = variant & 1;
            const int layout = variant >> 1;
            StoreOptions o;
            o.ansi = layout == 0;
            o.fourK = layout >= 2;
            o.compress = layout == 3;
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
