// Mode timings by the generalized timing formula (GTF).
//
// The arithmetic runs in long double, which on i386 is the x87 unit's own
// format, so no step depends on when the compiler spills an intermediate:
// the same inputs give the same timing at every optimisation level.
#include <math.h>
#include <string.h>

#include "config/xcfg_desc.h"

namespace {

using Real = long double;

// Formula parameters: character cell, minimum vertical sync plus back porch
// (microseconds), front porch and sync lines, horizontal sync share of the
// line, blanking gradient M' and offset C'.
constexpr int64_t kCell = 8;
constexpr Real kMinVSyncBP = 550;
constexpr int64_t kFrontPorch = 1;
constexpr int64_t kVSyncLines = 3;
constexpr Real kHSyncShare = 0.08L;
constexpr Real kM = 300;
constexpr Real kC = 30;

// Halves round up.
Real nearest(Real x)
{
    return floorl(x + 0.5L);
}

bool usable(Real x)
{
    return isfinite(x) && x > 0;
}

// The nearest integer, when x is finite and well inside 64 bits.
bool integer(Real x, int64_t *out)
{
    if (!isfinite(x) || fabsl(x) > 4.0e18L)
        return false;
    *out = static_cast<int64_t>(nearest(x));
    return true;
}

bool fitsInt32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

} // namespace

int32_t XcfgCalculateTiming(const XcfgResolutionRec *res, XcfgTimingRec *t)
{
    char *name = t->name;
    memset(t, 0, sizeof *t);
    t->name = name;
    if (!res || res->width < 1 || res->height < 1 || res->refresh < 0)
        return 0;

    const int64_t W = res->width;
    const int64_t H = res->height;
    const Real R = res->refresh ? res->refresh : 75;

    const int64_t HP = (W + kCell / 2) / kCell * kCell;
    const Real Pe = (1 / R - kMinVSyncBP / 1000000) / static_cast<Real>(H + 1) * 1000000;
    if (HP <= 0 || !usable(Pe))
        return 0;
    int64_t S;
    if (!integer(kMinVSyncBP / Pe, &S))
        return 0;
    const int64_t T = H + S + kFrontPorch;
    const Real Fe = 1000000 / (Pe * static_cast<Real>(T));
    const Real P = Pe / (R / Fe);
    if (!usable(P))
        return 0;
    const Real D = kC - kM * P / 1000;
    const Real B = nearest(static_cast<Real>(HP) * D / (100 - D) / (2 * kCell)) * (2 * kCell);
    const Real C = nearest((static_cast<Real>(HP) + B) / P * 4) / 4;
    if (!usable(C))
        return 0;

    const Real root = (100 - kC) * (100 - kC) + 0.4L * kM * static_cast<Real>(HP) / C;
    const Real P2 = ((kC - 100) + sqrtl(root)) / 2 / kM * 1000;
    if (!usable(P2))
        return 0;
    const Real D2 = kC - kM * P2 / 1000;
    const Real B2r = nearest(static_cast<Real>(HP) * D2 / (100 - D2) / (2 * kCell)) * (2 * kCell);
    int64_t B2;
    if (!integer(B2r, &B2))
        return 0;
    const int64_t TP = HP + B2;
    if (TP <= 0)
        return 0;
    const Real L = C * 1000 / static_cast<Real>(TP);
    const Real P3 = 1000 / L;
    if (!usable(P3))
        return 0;
    int64_t S2, SW;
    if (!integer(kMinVSyncBP / P3, &S2) || !integer(static_cast<Real>(TP) * kHSyncShare / kCell, &SW))
        return 0;
    SW *= kCell;
    const int64_t T2 = H + S2 + kFrontPorch;

    int64_t clock, hFreq, vFreq, hTotal;
    if (!integer(C * 1000, &clock) || !integer(C * 1000000 / static_cast<Real>(TP), &hFreq) ||
        !integer(1000000 / P3 / static_cast<Real>(T2) * 1000, &vFreq) ||
        !integer(static_cast<Real>(TP) / C * 1000, &hTotal))
        return 0;
    // Milliseconds per line, from the stored horizontal total time.
    const Real line = static_cast<Real>(hTotal) / 1000000;
    int64_t vTotal, hAddr, hBlank, hSyncStart, hSync, vAddr, vBlank, vSyncStart, vSync;
    if (!integer(static_cast<Real>(T2) * line * 1000, &vTotal) ||
        !integer(static_cast<Real>(HP) / C * 1000, &hAddr) ||
        !integer(static_cast<Real>(B2) / C * 1000, &hBlank) ||
        !integer(static_cast<Real>(HP + B2 / 2 - SW) / C * 1000, &hSyncStart) ||
        !integer(static_cast<Real>(SW) / C * 1000, &hSync) ||
        !integer(static_cast<Real>(H) * line * 1000, &vAddr) ||
        !integer(static_cast<Real>(T2 - H) * line * 1000, &vBlank) ||
        !integer(static_cast<Real>(H + 1) * line * 1000, &vSyncStart) ||
        !integer(static_cast<Real>(kVSyncLines) * line * 1000, &vSync))
        return 0;
    if (!fitsInt32(clock) || !fitsInt32(hFreq) || !fitsInt32(vFreq) || !fitsInt32(hTotal) || !fitsInt32(vTotal))
        return 0;

    t->horPixel = static_cast<uint16_t>(HP);
    t->verPixel = static_cast<uint16_t>(H);
    t->pixelWidthRatio = 4;
    t->pixelHeightRatio = 3;
    t->scanType = XCFG_NONINTERLACED;
    t->horSyncPolarity = 0;
    t->verSyncPolarity = 1;
    t->characterWidth = static_cast<uint16_t>(kCell);
    t->pixelClock = static_cast<int32_t>(clock);
    t->horFrequency = static_cast<int32_t>(hFreq);
    t->verFrequency = static_cast<int32_t>(vFreq);
    t->horTotalTime = static_cast<int32_t>(hTotal);
    t->verTotalTime = static_cast<int32_t>(vTotal);
    t->horAddrTime = t->horBlankStart = static_cast<uint16_t>(hAddr);
    t->horBlankTime = static_cast<uint16_t>(hBlank);
    t->horSyncStart = static_cast<uint16_t>(hSyncStart);
    t->horSyncTime = static_cast<uint16_t>(hSync);
    t->verAddrTime = t->verBlankStart = static_cast<uint16_t>(vAddr);
    t->verBlankTime = static_cast<uint16_t>(vBlank);
    t->verSyncStart = static_cast<uint16_t>(vSyncStart);
    t->verSyncTime = static_cast<uint16_t>(vSync);
    return 1;
}
