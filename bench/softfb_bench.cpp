// Solid fills and copies of the memory renderers at 1, 8, 16 and 32 bits
// per pixel on 10x10, 100x100 and 500x500 boxes. Each result carries its
// speed as a ratio to memset (fills) or memcpy (copies) of the same bytes,
// measured in the same run: "x_memset" / "x_memcpy" is the renderer's time
// over the reference's.
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>
#include <vector>

#include "vantor/pgc.h"
#include "vantor/softfb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Puts a pixmap header over an ordinary word buffer, so the renderers can be timed without a
// screen. Each benchmark takes depth and size from its arguments, picks the drawing table for that
// depth and hands the renderer's call and its reference to one timing helper. The header points
// into the surface's own buffer, so a surface is used where it was built: a copy would still draw
// into the first one's words.
struct Surface {
    std::vector<uint32_t> words;
    PixmapRecord pix{};
    int pitch;

    Surface(int bpp, int size)
    {
        // Rows are padded to whole 32-bit words: 100 pixels at 1 bit take 13 bytes but a pitch of
        // 16.
        pitch = (size * bpp + 31) / 32 * 4;
        words.assign(size_t(pitch / 4) * size, 0x5A5A5A5Au);
        pix.drawable.type = DRAWABLE_PIXMAP;
        pix.drawable.depth = uint8_t(bpp);
        pix.drawable.bitsPerPixel = uint8_t(bpp);
        pix.drawable.width = uint16_t(size);
        pix.drawable.height = uint16_t(size);
        pix.devKind = pitch;
        pix.devPrivate.ptr = words.data();
    }
    size_t rowBytes(int bpp, int size) const { return size_t(size * bpp + 7) / 8; }
};

const DrawOpsRec *opsFor(int bpp)
{
    switch (bpp) {
    case 1: return &mem1DrawOps;
    case 8: return &mem8DrawOps;
    case 16: return &mem16DrawOps;
    default: return &mem32DrawOps;
    }
}

template <class Op, class Ref> double ratio(benchmark::State &state, Op op, Ref ref)
{
    auto t0 = Clock::now();
    for (auto _ : state)
        op();
    auto t1 = Clock::now();
    // The library chooses the iteration count, known once its loop ends; the reference then runs
    // equally often, outside the library's own timing.
    for (benchmark::IterationCount i = 0; i < state.iterations(); i++)
        ref();
    auto t2 = Clock::now();
    double refTime = std::chrono::duration<double>(t2 - t1).count();
    // 2.0 means the renderer took twice as long; 0 stands for a reference too short to measure.
    return refTime > 0 ? std::chrono::duration<double>(t1 - t0).count() / refTime : 0;
}

void BM_Fill(benchmark::State &state)
{
    int bpp = int(state.range(0)), size = int(state.range(1));
    Surface s(bpp, size);
    std::vector<uint8_t> ref(size_t(s.pitch) * size);
    BoxRecord box = { 0, 0, int16_t(size), int16_t(size) };
    const DrawOpsRec *ops = opsFor(bpp);
    size_t row = s.rowBytes(bpp, size);
    state.counters["x_memset"] = ratio(
        state, [&] { ops->DrawSolidBox(&s.pix.drawable, 1, &box, GXcopy, ~0ul, 0x12345678ul); },
        [&] {
            // Row by row, leaving the padding alone; 0x78 is the low byte of the renderer's pixel
            // value.
            for (int y = 0; y < size; y++)
                memset(ref.data() + size_t(y) * s.pitch, 0x78, row);
            // Keeps the compiler from dropping writes that nothing reads.
            benchmark::ClobberMemory();
        });
}

void BM_Copy(benchmark::State &state)
{
    int bpp = int(state.range(0)), size = int(state.range(1));
    Surface src(bpp, size), dst(bpp, size);
    // Both reference buffers use the source's pitch, which equals the destination's at the same
    // depth and size.
    std::vector<uint8_t> refSrc(size_t(src.pitch) * size), refDst(size_t(src.pitch) * size);
    BoxRecord box = { 0, 0, int16_t(size), int16_t(size) };
    xPoint pt = { 0, 0 };
    const DrawOpsRec *ops = opsFor(bpp);
    size_t row = src.rowBytes(bpp, size);
    state.counters["x_memcpy"] = ratio(
        state, [&] { ops->CopyArea(&src.pix.drawable, &dst.pix.drawable, 1, 1, 1, &pt, &box, GXcopy, ~0ul); },
        [&] {
            for (int y = 0; y < size; y++)
                memcpy(refDst.data() + size_t(y) * src.pitch, refSrc.data() + size_t(y) * src.pitch, row);
            benchmark::ClobberMemory();
        });
}

void depthsAndSizes(benchmark::internal::Benchmark *b)
{
    // Depth goes first, as the benchmarks read range(0) as depth and range(1) as size.
    for (int bpp : { 1, 8, 16, 32 })
        for (int size : { 10, 100, 500 })
            b->Args({ bpp, size });
}

BENCHMARK(BM_Fill)->Apply(depthsAndSizes)->ArgNames({ "bpp", "size" });
BENCHMARK(BM_Copy)->Apply(depthsAndSizes)->ArgNames({ "bpp", "size" });

} // namespace

BENCHMARK_MAIN();
