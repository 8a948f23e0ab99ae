// libFuzzer target: opens arbitrary bytes as a PST through the memory source
// and walks everything a conversion would touch. Only pst::Error may escape the
// reader; anything else (a crash, a sanitizer report, another exception, a
// hang) is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz/pst_walk.h"
#include "pst/inventory.h"

using namespace corvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = fuzz::walkInput(data, size, 256, [](const pst::PstFile& f, pst::NodeId item) {
        fuzz::tolerate([&] { f.summary(item); });
        f.readMessage(item);
    });
    if (file) {
        pst::buildInventory(*file);
        file->takeWarnings();
    }
    return 0;
}
