// msg-bench-memory [MB] [PATH]: peak memory of writing one message with an
// attachment of MB megabytes (default 50). Prints the peak resident size
// after the model is built and after the file is written, so the writer's own
// share is the difference; the model itself holds one copy of the data.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_messages.h"
#include "msg/msg_writer.h"

using namespace corvalis;

namespace {
long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
    std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    std::string path = argc > 2 ? argv[2] : "/tmp/msg-bench-memory.msg";
    auto m = bench::makeMessage(10 * 1024, mb << 20);
    long before = peakKiB();
    auto t0 = std::chrono::steady_clock::now();
    msg::writeMsgFile(m, path);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long after = peakKiB();
    auto size = std::filesystem::file_size(path);
    std::printf(
        "attachment_MiB\tfile_bytes\twrite_s\tMB_per_s\tpeak_model_KiB\tpeak_after_write_"
        "KiB\twriter_extra_KiB\n");
    std::printf("%zu\t%llu\t%.3f\t%.1f\t%ld\t%ld\t%ld\n", mb, (unsigned long long)size, s,
                size / s / 1e6, before, after, after - before);
    if (argc <= 2) std::filesystem::remove(path);
    return 0;
}
