// Test helpers for regions: a pixel bitmap that stands beside every region,
// the one banded box list a set of pixels has, and the banding checks.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantor/os.h"
#include "vantor/region.h"

inline bool operator==(const BoxRecord &a, const BoxRecord &b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

namespace regiontest {

// Pixels of the window ox <= x < ox + w, oy <= y < oy + h; outside it
// nothing is set.
struct Bitmap {
    int ox = 0, oy = 0, w = 0, h = 0;
    std::vector<uint8_t> px;

    Bitmap() = default;
    Bitmap(int ox_, int oy_, int w_, int h_) : ox(ox_), oy(oy_), w(w_), h(h_), px(size_t(w_) * h_, 0) {}

    bool inside(int x, int y) const { return x >= ox && x < ox + w && y >= oy && y < oy + h; }
    bool get(int x, int y) const { return inside(x, y) && px[size_t(y - oy) * w + (x - ox)]; }
    void set(int x, int y, bool v = true) { px[size_t(y - oy) * w + (x - ox)] = v; }
    void fill(int x1, int y1, int x2, int y2, bool v = true)
    {
        for (int y = std::max(y1, oy); y < std::min(y2, oy + h); y++)
            for (int x = std::max(x1, ox); x < std::min(x2, ox + w); x++)
                set(x, y, v);
    }
    int count() const { return int(std::count(px.begin(), px.end(), 1)); }
};

inline std::string show(const std::vector<BoxRecord> &boxes)
{
    std::ostringstream s;
    for (const BoxRecord &b : boxes)
        s << "(" << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2 << ")";
    return s.str();
}

// The banded, coalesced box list of the set pixels: one run list per row,
// equal run lists of neighbouring rows joined into one band.
inline std::vector<BoxRecord> canonical(const Bitmap &bm)
{
    std::vector<BoxRecord> out;
    std::vector<std::pair<int, int>> prevRuns;
    size_t prevStart = 0;
    int prevY2 = INT32_MIN;
    for (int y = bm.oy; y < bm.oy + bm.h; y++) {
        std::vector<std::pair<int, int>> runs;
        for (int x = bm.ox; x < bm.ox + bm.w;) {
            if (!bm.get(x, y)) {
                x++;
                continue;
            }
            int s = x;
            while (x < bm.ox + bm.w && bm.get(x, y))
                x++;
            runs.push_back({s, x});
        }
        if (runs.empty())
            continue;
        if (runs == prevRuns && prevY2 == y) {
            for (size_t i = prevStart; i < out.size(); i++)
                out[i].y2 = int16_t(y + 1);
        } else {
            prevStart = out.size();
            for (auto [x1, x2] : runs)
                out.push_back({int16_t(x1), int16_t(y), int16_t(x2), int16_t(y + 1)});
            prevRuns = runs;
        }
        prevY2 = y + 1;
    }
    return out;
}

inline std::vector<BoxRecord> boxesOf(const RegionRecord *r)
{
    const BoxRecord *b = RegionBoxes(r);
    return std::vector<BoxRecord>(b, b + RegionBoxCount(r));
}

// The banding rules every returned region keeps. Regions built by appending
// boxes that were already in order may keep bands that should have been
// coalesced; requireCoalesced = false accepts those.
inline ::testing::AssertionResult isBanded(const RegionRecord *r, bool requireCoalesced = true)
{
    const BoxRecord &e = r->extents;
    if (!r->data) {
        if (e.x1 >= e.x2 || e.y1 >= e.y2)
            return ::testing::AssertionFailure() << "one-box region with an empty box";
        return ::testing::AssertionSuccess();
    }
    const RegionDataRecord *d = r->data;
    if (d->boxCount == 0) {
        if (e.x2 != e.x1 || e.y2 != e.y1)
            return ::testing::AssertionFailure() << "empty region whose extents are not collapsed";
        return ::testing::AssertionSuccess();
    }
    if (d->capacity < d->boxCount)
        return ::testing::AssertionFailure() << "box count above capacity";
    if (d->boxCount == 1)
        return ::testing::AssertionFailure() << "a block holding one box";
    std::vector<BoxRecord> b = boxesOf(r);
    BoxRecord ext = b[0];
    size_t prevBand = SIZE_MAX;
    size_t band = 0;
    for (size_t i = 0; i < b.size(); i++) {
        if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2)
            return ::testing::AssertionFailure() << "empty box " << i << " in " << show(b);
        ext.x1 = std::min(ext.x1, b[i].x1);
        ext.x2 = std::max(ext.x2, b[i].x2);
        ext.y2 = b[i].y2;
        if (i > 0 && b[i].y1 == b[band].y1) {
            if (b[i].y2 != b[band].y2)
                return ::testing::AssertionFailure() << "band with two heights in " << show(b);
            if (b[i].x1 <= b[i - 1].x2)
                return ::testing::AssertionFailure() << "boxes touch or overlap in a band: " << show(b);
            continue;
        }
        if (i > 0) {
            if (b[i].y1 < b[band].y2)
                return ::testing::AssertionFailure() << "bands out of order or overlapping: " << show(b);
            // The band just finished against the one before it.
            if (requireCoalesced && prevBand != SIZE_MAX && b[prevBand].y2 == b[band].y1 &&
                band - prevBand == i - band) {
                bool same = true;
                for (size_t k = 0; k < band - prevBand; k++)
                    same = same && b[prevBand + k].x1 == b[band + k].x1 && b[prevBand + k].x2 == b[band + k].x2;
                if (same)
                    return ::testing::AssertionFailure() << "bands not coalesced: " << show(b);
            }
            prevBand = band;
            band = i;
        }
    }
    if (requireCoalesced && prevBand != SIZE_MAX && b[prevBand].y2 == b[band].y1 &&
        band - prevBand == b.size() - band) {
        bool same = true;
        for (size_t k = 0; k < band - prevBand; k++)
            same = same && b[prevBand + k].x1 == b[band + k].x1 && b[prevBand + k].x2 == b[band + k].x2;
        if (same)
            return ::testing::AssertionFailure() << "last bands not coalesced: " << show(b);
    }
    if (!(ext == e))
        return ::testing::AssertionFailure() << "extents " << show({e}) << " instead of " << show({ext});
    return ::testing::AssertionSuccess();
}

// The region is banded and covers exactly the bitmap's pixels, which makes
// its box list the bitmap's canonical one.
inline ::testing::AssertionResult covers(const RegionRecord *r, const std::vector<BoxRecord> &want)
{
    ::testing::AssertionResult banded = isBanded(r);
    if (!banded)
        return banded;
    std::vector<BoxRecord> got = boxesOf(r);
    if (got != want)
        return ::testing::AssertionFailure() << "boxes " << show(got) << "\n want " << show(want);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult covers(const RegionRecord *r, const Bitmap &bm)
{
    return covers(r, canonical(bm));
}

// The pixels of a region, drawn into a bitmap over the given window.
inline Bitmap paint(const RegionRecord *r, int ox, int oy, int w, int h)
{
    Bitmap bm(ox, oy, w, h);
    if (!miRegionHasBoxes(r))
        return bm;
    for (const BoxRecord &b : boxesOf(r))
        bm.fill(b.x1, b.y1, b.x2, b.y2);
    return bm;
}

// A region record holding exactly the given banded boxes. An empty list
// gives the shared empty block or, with reserve > 1, an owned empty block.
inline void setRegion(RegionRecord *r, const std::vector<BoxRecord> &boxes, int reserve = 0)
{
    if (boxes.empty()) {
        miRegionSetUp(r, nullptr, reserve);
        return;
    }
    if (boxes.size() == 1) {
        miRegionSetUp(r, &boxes[0], 0);
        return;
    }
    int cap = int(boxes.size()) + std::max(reserve, 0);
    auto *d = static_cast<RegionDataRecord *>(Xalloc(long(sizeof(RegionDataRecord) + cap * sizeof(BoxRecord))));
    d->capacity = cap;
    d->boxCount = int(boxes.size());
    std::copy(boxes.begin(), boxes.end(), reinterpret_cast<BoxRecord *>(d + 1));
    r->data = d;
    miRegionComputeExtents(r);
}

} // namespace regiontest
