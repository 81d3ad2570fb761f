// Mixed small allocations: the server's allocator (interposed as malloc)
// against the C library's allocator in the same run. Prints each
// workload's speed as a ratio to the C library's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Replays one fixed sequence of sizes and slots through a table of three allocator functions, so
// two allocators face the same work. Each workload is registered once per table. The reporter
// keeps the times under the benchmark names, and main pairs them by suffix after the runs, so
// those names must match the strings built there.
struct AllocatorFuncs {
    void *(*alloc)(size_t);
    void *(*resize)(void *, size_t);
    void (*release)(void *);
};

AllocatorFuncs serverAllocator()
{
    return {malloc, realloc, free};
}

// RTLD_NEXT searches the objects after the one holding this code, so a malloc linked into that
// same object is passed over.
AllocatorFuncs libraryAllocator()
{
    return {
        reinterpret_cast<void *(*)(size_t)>(dlsym(RTLD_NEXT, "malloc")),
        reinterpret_cast<void *(*)(void *, size_t)>(dlsym(RTLD_NEXT, "realloc")),
        reinterpret_cast<void (*)(void *)>(dlsym(RTLD_NEXT, "free")),
    };
}

constexpr size_t kSlots = 1024;
constexpr size_t kSteps = 1 << 16;

// A fixed mix: mostly 8-64 bytes, some up to 256, a few up to 1000, the
// way a server's requests, regions and resources come and go.
const std::vector<uint32_t> &stepSizes()
{
    static std::vector<uint32_t> sizes = [] {
        std::vector<uint32_t> v(kSteps);
        // A fixed nonzero start repeats the same sizes in every run; from zero the shifts would
        // give only zeros.
        uint32_t x = 2463534242u;
        for (auto &s : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            uint32_t r = x % 100;
            // The last two decimal digits pick the class, the digits above them the size within
            // it. With x = 1234567890, r is 90 and the size is 64 + 12345678 % 193 = 111.
            s = r < 70 ? 8 + x / 100 % 57 : r < 95 ? 64 + x / 100 % 193 : 256 + x / 100 % 745;
        }
        return v;
    }();
    return sizes;
}

void mixedSmall(benchmark::State &state, AllocatorFuncs a, bool withResize)
{
    const std::vector<uint32_t> &sizes = stepSizes();
    void *slots[kSlots] = {};
    size_t step = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; i++, step++) {
            size_t k = step % kSteps;
            // Bits 7 to 16 of the product scatter neighbouring steps: 0, 1 and 2 go to slots 0,
            // 755 and 486.
            size_t slot = (step * 2654435761u >> 7) % kSlots;
            if (withResize && slots[slot] && (k & 7) == 0) {
                slots[slot] = a.resize(slots[slot], sizes[k]);
            } else {
                // A slot not yet used holds null, which free accepts.
                a.release(slots[slot]);
                slots[slot] = a.alloc(sizes[k]);
            }
            static_cast<char *>(slots[slot])[0] = static_cast<char>(k);
        }
        benchmark::ClobberMemory();
    }
    // Outside the timed loop; blocks must go back to the allocator that made them.
    for (void *p : slots)
        a.release(p);
    state.SetItemsProcessed(state.iterations() * 256);
}

void BM_MixedSmall_Server(benchmark::State &state) { mixedSmall(state, serverAllocator(), false); }
void BM_MixedSmall_CLibrary(benchmark::State &state) { mixedSmall(state, libraryAllocator(), false); }
void BM_MixedSmallResize_Server(benchmark::State &state) { mixedSmall(state, serverAllocator(), true); }
void BM_MixedSmallResize_CLibrary(benchmark::State &state) { mixedSmall(state, libraryAllocator(), true); }

BENCHMARK(BM_MixedSmall_Server);
BENCHMARK(BM_MixedSmall_CLibrary);
BENCHMARK(BM_MixedSmallResize_Server);
BENCHMARK(BM_MixedSmallResize_CLibrary);

// Keeps each run's processor time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            // Aggregates such as means are left out; of repeated runs under one name the last
            // stays.
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *workload : {"BM_MixedSmall", "BM_MixedSmallResize"}) {
        auto server = reporter.times.find(std::string(workload) + "_Server");
        auto library = reporter.times.find(std::string(workload) + "_CLibrary");
        // A benchmark filter can leave a pair incomplete; it then gets no line.
        if (server == reporter.times.end() || library == reporter.times.end() || server->second <= 0)
            continue;
        // Times turn into speed by dividing the library's by the server's: 30 ns against 20 ns
        // prints 1.50.
        printf("%s: the server's allocator runs at %.2f times the C library's speed\n", workload,
               library->second / server->second);
    }
    benchmark::Shutdown();
    return 0;
}
