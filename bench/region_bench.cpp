// Speed of the banded set operations on regions of many boxes, reported as
// source boxes swept per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "vantor/region.h"

namespace {

// A grid of side x side squares of size cell, spaced by gap, moved by
// (dx, dy): side bands of side boxes each.
RegionRecord *grid(int side, int cell, int gap, int dx, int dy)
{
    std::vector<xRectangle> rects;
    for (int row = 0; row < side; row++) {
        for (int col = 0; col < side; col++) {
            rects.push_back({static_cast<INT16>(dx + col * (cell + gap)), static_cast<INT16>(dy + row * (cell + gap)),
                             static_cast<CARD16>(cell), static_cast<CARD16>(cell)});
        }
    }
    return miRegionFromRects(static_cast<int>(rects.size()), rects.data(), 18);
}

void run(benchmark::State &state, int (*op)(RegionRecord *, const RegionRecord *, const RegionRecord *))
{
    int side = static_cast<int>(state.range(0));
    RegionRecord *a = grid(side, 6, 4, 0, 0);
    RegionRecord *b = grid(side, 6, 4, 3, 3);
    RegionRecord result;
    miRegionSetUp(&result, nullptr, 0);
    int64_t boxes = RegionBoxCount(a) + RegionBoxCount(b);
    for (auto _ : state) {
        op(&result, a, b);
        benchmark::DoNotOptimize(result.data);
    }
    state.counters["boxes/s"] = benchmark::Counter(static_cast<double>(boxes * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["result boxes"] = RegionBoxCount(&result);
    miRegionFreeData(&result);
    miRegionDestroy(a);
    miRegionDestroy(b);
}

void BM_RegionUnion(benchmark::State &state)
{
    run(state, miUnion);
}

void BM_RegionIntersect(benchmark::State &state)
{
    run(state, miIntersect);
}

BENCHMARK(BM_RegionUnion)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_RegionIntersect)->Arg(8)->Arg(32)->Arg(128);

} // namespace

BENCHMARK_MAIN();
