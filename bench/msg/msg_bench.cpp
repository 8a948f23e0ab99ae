// MSG bytes produced per second: in memory (buildMsg) and to a file
// (writeMsgFile: temporary, write, rename), for a 10 KB message and for one
// with a 50 MB attachment.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_messages.h"
#include "msg/msg_writer.h"

using namespace corvalis;

namespace {

std::string tempDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/msgbench-XXXXXX";
        std::string d = ::mkdtemp(tmpl);
        std::atexit([] { std::filesystem::remove_all(dir); });
        return d;
    }();
    return dir;
}

void BM_BuildInMemory(benchmark::State& state) {
    auto m = bench::makeMessage(10 * 1024, std::size_t(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string s = msg::buildMsg(m);
        bytes += s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(std::int64_t(bytes));
}

void BM_WriteFile(benchmark::State& state) {
    auto m = bench::makeMessage(10 * 1024, std::size_t(state.range(0)));
    const std::string path = tempDir() + "/bench.msg";
    std::size_t bytes = 0;
    for (auto _ : state) {
        msg::writeMsgFile(m, path);
        bytes += std::filesystem::file_size(path);
    }
    state.SetBytesProcessed(std::int64_t(bytes));
}

}  // namespace

// 0: the 10 KB message alone; 50 MB: the same with a 50 MB attachment.
// Wall-clock time: for files that includes creating, writing and renaming.
BENCHMARK(BM_BuildInMemory)->Arg(0)->Arg(50 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFile)->Arg(0)->Arg(50 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
