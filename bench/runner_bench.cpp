// Run by hand: build/bin/korvane-bench --benchmark_filter=LineReader
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tools/child_process.h"

namespace {

constexpr std::size_t kTotal = 128u << 20;

// 128 MB through a pipe into the output line reader: in lines of 100 bytes
// (argument 1) or as one line without a line feed until the end (argument 0).
void BM_LineReader128MB(benchmark::State &state)
{
    std::string piece(1 << 20, 'x');
    if (state.range(0))
        for (std::size_t i = 99; i < piece.size(); i += 100)
            piece[i] = '\n';
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        std::thread writer([&] {
            for (std::size_t done = 0; done < kTotal; done += piece.size()) {
                std::size_t at = 0;
                while (at < piece.size()) {
                    const ssize_t n = ::write(fds[1], piece.data() + at, piece.size() - at);
                    if (n <= 0)
                        break;
                    at += std::size_t(n);
                }
            }
            ::close(fds[1]);
        });
        SendableBox box;
        std::binary_semaphore done(0);
        qint64 lines = 0;
        outputLineReader(fds[0], [&](const QString &) { ++lines; }, box, done);
        done.acquire();
        writer.join();
        ::close(fds[0]);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTotal));
}
BENCHMARK(BM_LineReader128MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
