// Colormaps on a base-module screen: creation with the static classes'
// cells, install rings per colormap group, stores through the software
// mirror of the board's lookup table (CLUT), colour resolution.
#include "pgc_screen.h"

#include "vantor/resource.h"
#include "vantor/xcfg_records.h"
#include "vantor/window.h"

// Keeps three things in step: the colormaps, the hardware colormaps of each group, and the mirror
// table priv->clut that is copied to the board. A hardware colormap and the colormap in it point
// at each other through installed and devPriv. Installing takes the ring head of the visual's
// group, tells the windows that lose or gain colours, and then sends the cells through the
// screen's StoreColors. pgcStoreColors puts reduced values in the mirror and marks the changed
// entries, which writeEntries sends out unless the blanked or logo flag holds them back.
extern "C" int WalkTree(ScreenRecord *pScreen, int (*proc)(WindowRecord *, void *), void *data);

namespace {

using pgc::ddxPriv;

using SetColorProc = void (*)(ScreenRecord *, int, int, int, int);

// Keeps the top b bits of a 16-bit value: 0x8000 with b = 6 gives 32. Below 16 bits the shifted
// value still fits in 32 bits.
uint32_t reduce(uint32_t v, int b)
{
    return b >= 16 ? v : (v << b) >> 16;
}

// Spreads a b-bit level over 0..65535 so that the highest level gives exactly 65535: level 32 of 6
// bits gives 32 * 65535 / 63 = 33287.
uint32_t expand(uint32_t d, int b)
{
    // Without this test b = 0 would divide by zero.
    if (b <= 0)
        return 0;
    if (b >= 16)
        return d;
    return d * 65535u / ((1u << b) - 1);
}

// Gives the 16-bit value that b bits can really show: 0x8000 with b = 8 becomes level 128, then
// 128 * 257 = 32896.
uint16_t quantize(uint32_t v, int b)
{
    return uint16_t(expand(reduce(v, b), b));
}

uint32_t grey(uint32_t r, uint32_t g, uint32_t b)
{
    // The weights add up to 100 and the 50 rounds to nearest, so full white stays 65535 and cannot
    // leave the 16-bit range.
    return (30 * r + 59 * g + 11 * b + 50) / 100;
}

// Scales i of 0..max to 0..65535; a field without bits stays 0.
uint32_t scaleTo16(uint32_t i, uint32_t max)
{
    return max ? i * 65535u / max : 0;
}

// A channel of maximum M (mask >> offset) as the hardware shows it.
uint16_t trueChannel(uint32_t value, uint32_t M)
{
    if (!M)
        return 0;
    // M + 1 is the number of levels, so the shift picks a level in 0..M. With M = 31, 0x8000 picks
    // 16 and shows as 16 * 65535 / 31 = 33824.
    return uint16_t(((value * (M + 1)) >> 16) * 65535u / M);
}

bool boardWritable(ScreenRecord *pScreen, PgcScreenRec *priv)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    return ddx && (ddx->state & DDX_STATE_GRAPHICS) && priv->clut && ddx->SetColor;
}

// Sends mirror entries to the board, either the whole table or just those with flag bit 0 set.
void writeEntries(ScreenRecord *pScreen, PgcScreenRec *priv, bool dirtyOnly)
{
    // Returning here leaves the dirty bits set, so the changes are still pending when the board
    // can be written again.
    if (!boardWritable(pScreen, priv))
        return;
    auto set = reinterpret_cast<SetColorProc>(ddxPriv(pScreen)->SetColor);
    for (int i = 0; i < priv->clutSize; i++) {
        ClutEntry &e = priv->clut[i];
        if (dirtyOnly && !(e.flags & 1))
            continue;
        set(pScreen, i, e.red, e.green, e.blue);
        e.flags &= uint8_t(~1u);
    }
}

// Both directions of the link must agree; a null devPriv or a hardware colormap now held by
// another colormap counts as not installed.
HWCmapRec *installedIn(ColormapRecord *pmap)
{
    auto *h = static_cast<HWCmapRec *>(pmap->devPriv);
    return h && h->installed == pmap ? h : nullptr;
}

// The freed hardware colormap becomes the next one an install takes.
void moveToHead(PgcScreenRec *priv, HWCmapRec *h)
{
    CmapGroupRec *g = &priv->cmapGroups[h->group];
    if (g->ringHead == h)
        return;
    // Unlinking comes before head->prev is read below. If h was the tail, head->prev pointed at h
    // itself, and reading it first would link h to itself.
    h->prev->next = h->next;
    h->next->prev = h->prev;
    HWCmapRec *head = g->ringHead;
    h->next = head;
    h->prev = head->prev;
    head->prev->next = h;
    head->prev = h;
    g->ringHead = h;
}

struct GainedData {
    ColormapRecord *pmap;
    HWCmapRec *hw;
};

// WalkTree callback: finds the windows that use the newly installed colormap, gives them its
// display IDs and sends each a ColormapNotify event.
int tellGained(WindowRecord *pWin, void *value)
{
    auto *d = static_cast<GainedData *>(value);
    // InputOnly windows have no colormap, and their children can only be InputOnly too, so the
    // subtree is skipped.
    if (pWin->drawable.drawableClass == InputOnly)
        return WT_DONTWALKCHILDREN;
    // A window without an optional record inherits its colormap, so the search climbs to the
    // nearest ancestor that has one.
    WindowRecord *w = pWin;
    while (!w->optional && w->parent)
        w = w->parent;
    // A window with another colormap does not end the walk, because a child may name this one
    // itself.
    if (!w->optional || w->optional->colormap != d->pmap->mid)
        return WT_WALKCHILDREN;
    PgcWindowRec *wp = pgcWindowPriv(pWin);
    wp->primaryID = d->hw->displayID[0];
    wp->alternateID = d->hw->displayID[1];
    xEvent ev = {};
    ev.u.u.type = ColormapNotify;
    ev.u.colormap.window = pWin->drawable.id;
    ev.u.colormap.colormap = d->pmap->mid;
    ev.u.colormap.c_new = xFalse;
    ev.u.colormap.state = ColormapInstalled;
    DeliverEvents(pWin, &ev, 1, nullptr);
    return WT_WALKCHILDREN;
}

uint16_t cellValue(const ColorEntry &e, int channel)
{
    // A shared cell keeps each channel in a separate record that may be absent, which reads as 0;
    // other cells hold their values inline.
    if (e.fShared) {
        const SharedColorRecord *s = channel == 0 ? e.co.shco.red : channel == 1 ? e.co.shco.green : e.co.shco.blue;
        return s ? s->color : 0;
    }
    return channel == 0 ? e.co.local.red : channel == 1 ? e.co.local.green : e.co.local.blue;
}

// Loads an installed colormap's cells into its hardware colormap.
void loadCells(ColormapRecord *pmap, CmapGroupRec *g)
{
    if (!g->hwEntries)
        return;
    VisualRecord *v = pmap->pVisual;
    int n = v->colormapEntries;
    auto *items = static_cast<xColorItem *>(Xalloc(n * sizeof(xColorItem)));
    if (!items) {
        pgcReportOnce("pgcInstallColormap: no memory to load the colormap's cells");
        return;
    }
    int count = 0;
    if (v->visualClass == TrueColor || v->visualClass == DirectColor) {
        uint32_t maxR = v->redMask >> v->offsetRed, maxG = v->greenMask >> v->offsetGreen,
                 maxB = v->blueMask >> v->offsetBlue;
        for (int i = 0; i < n; i++) {
            // A DirectColor index is skipped only when none of its three channel cells is
            // allocated. TrueColor cells are loaded whatever their count.
            if (v->visualClass == DirectColor && !pmap->red[i].refcnt && !pmap->green[i].refcnt &&
                !pmap->blue[i].refcnt)
                continue;
            xColorItem it = {};
            it.red = cellValue(pmap->red[i], 0);
            it.green = cellValue(pmap->green[i], 1);
            it.blue = cellValue(pmap->blue[i], 2);
            // Channels may differ in width, so an item carries only those that have an index i.
            // With 5-6-5 masks, i = 40 sets just DoGreen, as red and blue end at 31.
            if (maxR >= uint32_t(i)) {
                it.flags |= DoRed;
                it.pixel |= uint32_t(i) << v->offsetRed;
            }
            if (maxG >= uint32_t(i)) {
                it.flags |= DoGreen;
                it.pixel |= uint32_t(i) << v->offsetGreen;
            }
            if (maxB >= uint32_t(i)) {
                it.flags |= DoBlue;
                it.pixel |= uint32_t(i) << v->offsetBlue;
            }
            items[count++] = it;
        }
    } else {
        for (int i = 0; i < n; i++) {
            // Odd visual classes are the writable ones, whose unallocated cells have nothing to
            // load. Here the red array holds the cells for all three components.
            if ((v->visualClass & 1) && !pmap->red[i].refcnt)
                continue;
            xColorItem it = {};
            it.pixel = uint32_t(i);
            it.flags = DoRed | DoGreen | DoBlue;
            it.red = cellValue(pmap->red[i], 0);
            it.green = cellValue(pmap->red[i], 1);
            it.blue = cellValue(pmap->red[i], 2);
            items[count++] = it;
        }
    }
    pmap->pScreen->StoreColors(pmap, count, items);
    Xfree(items);
}

// Gamma-compensated ramp value of entry i of a channel of maximum R.
uint16_t gammaEntry(PgcScreenRec *priv, int channel, uint32_t i, uint32_t R, int b)
{
    // Runs the ramp backwards: t is the wanted output, and the code below looks for the input
    // position that yields it, then rounds that to one of the R + 1 levels.
    uint32_t t = quantize(scaleTo16(i, R), b);
    const uint16_t *ramp = priv->gammaRamp[channel];
    int n = priv->gammaSize;
    if (!ramp || n < 2)
        return uint16_t(t);
    int lo = 0, hi = n - 1;
    if (t <= ramp[0])
        hi = 0;
    // Halves the range while keeping ramp[lo] <= t < ramp[hi] for values inside the ramp, which
    // needs the ramp to be in ascending order.
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (ramp[mid] <= t)
            lo = mid;
        else
            hi = mid;
    }
    int k = hi == 0 ? 0 : lo;
    uint32_t input;
    if (k == 0)
        input = 0;
    else if (k >= n - 1 || t >= ramp[n - 1])
        input = 65535;
    else {
        uint32_t step = uint32_t(ramp[k + 1] - ramp[k]);
        // A flat step of the ramp gives its start level.
        uint64_t frac = step ? uint64_t(t - ramp[k]) * 65535u / step : 0;
        // Adds the fraction to k whole steps and scales to 0..65535. With ramp 0, 40000, 65535 and
        // t = 50115, k is 1, frac is 25959 and input is (25959 + 65535) / 2 = 45747.
        input = uint32_t((frac + uint64_t(k) * 65535u) / uint32_t(n - 1));
    }
    // R must not be zero; pgcCreateColormap skips channels whose maximum is 0. For R = 255 an
    // input of 45747 picks level 178 and returns 45746.
    return uint16_t(((uint64_t(input) * (R + 1)) >> 16) * 65535u / R);
}

void setEntry(ColorEntry &e, uint16_t v)
{
    e.co.local.red = e.co.local.green = e.co.local.blue = v;
}

} // namespace

extern "C" {

// Rewrites the whole mirror, clean entries included, because the board's table may no longer match
// it, as after pgcBlankCLUT.
void pgcUpdateCLUT(ScreenRecord *pScreen)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    if (!(priv->flags & PGC_SCREEN_BLANKED))
        writeEntries(pScreen, priv, false);
}

// Writes black to the board but leaves the mirror and its dirty bits alone, so pgcUpdateCLUT can
// bring the colours back. The blanked flag is not set here; without it the next store would write
// its changes through.
int pgcBlankCLUT(ScreenRecord *pScreen)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    if (!(ddx->state & DDX_STATE_GRAPHICS))
        return TRUE;
    if (!priv->clut || !ddx->SetColor)
        return FALSE;
    auto set = reinterpret_cast<SetColorProc>(ddx->SetColor);
    for (int i = 0; i < priv->clutSize; i++)
        set(pScreen, i, 0, 0, 0);
    return TRUE;
}

// Fills the cells of static visuals. Writable classes on other layers than 1 get no cells here,
// and layer 1 only has its transparent pixel set aside.
int pgcCreateColormap(ColormapRecord *pmap)
{
    ScreenRecord *pScreen = pmap->pScreen;
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    pmap->devPriv = nullptr;
    VisualRecord *v = pmap->pVisual;
    CmapGroupRec *g = pgcFindCmapGroup(pScreen, v->vid);
    if (g && g->layer == 1) {
        int32_t transparent = ddx->visual ? ddx->visual->transparentPixel : 0;
        // A transparent pixel equal to the cell count lies just past the last cell (256 for cells
        // 0..255), so no cell has to be reserved.
        if (transparent == v->colormapEntries)
            return TRUE;
        if (pmap->flags & CM_AllAllocated)
            return FALSE;
        uint16_t r = 0, gr = 0, b = 0;
        uint32_t pixel = uint32_t(transparent);
        if (AllocColor(pmap, &r, &gr, &b, &pixel, 0) != Success)
            return FALSE;
        // Marks the cell that AllocColor returned as privately held; the test keeps the index
        // inside the red array.
        if (pixel < uint32_t(v->colormapEntries))
            pmap->red[pixel].refcnt = CM_CellPrivate;
        return TRUE;
    }
    const int n = v->colormapEntries;
    const int b = v->bitsPerRGBValue;
    const int m = n - 1;
    const bool blackOdd = pScreen->blackPixel & 1, whiteOdd = pScreen->whitePixel & 1;
    switch (v->visualClass) {
    case StaticGray:
    case StaticColor:
        if (n == 2) {
            // With black 0 and white 1, cell 0 becomes 0 and cell 1 becomes 65535; swapped pixels
            // give the reverse. Only the low bit of each pixel counts.
            setEntry(pmap->red[0], whiteOdd ? 0 : 65535);
            setEntry(pmap->red[1], blackOdd ? 0 : 65535);
            break;
        }
        if (v->visualClass == StaticGray) {
            for (int i = 0; i <= m; i++)
                setEntry(pmap->red[i], quantize(scaleTo16(uint32_t(i), uint32_t(m)), b));
        } else {
            int d = v->nplanes;
            // Splits the planes with red in the top bits and any spare planes going to red, then
            // green. Eight planes give 3-3-2, so cell 0x53 has red level 2, green 4 and blue 3.
            int rb = (d + 2) / 3, gb = (d - rb + 1) / 2, bb = d - rb - gb;
            uint32_t rm = (1u << rb) - 1, gm = (1u << gb) - 1, bm = (1u << bb) - 1;
            for (int i = 0; i <= m; i++) {
                uint32_t ui = uint32_t(i);
                ColorEntry &e = pmap->red[i];
                e.co.local.red = quantize(scaleTo16((ui >> (gb + bb)) & rm, rm), b);
                e.co.local.green = quantize(scaleTo16((ui >> bb) & gm, gm), b);
                e.co.local.blue = quantize(scaleTo16(ui & bm, bm), b);
            }
        }
        break;
    case TrueColor: {
        uint32_t max[3] = { v->redMask >> v->offsetRed, v->greenMask >> v->offsetGreen, v->blueMask >> v->offsetBlue };
        ColorEntry *maps[3] = { pmap->red, pmap->green, pmap->blue };
        // The ramp is applied only for colour model 2 with hardware entries, and gammaSize must be
        // at least 2 because gammaEntry divides by n - 1.
        const bool gamma = (pgc::screenConfig(pScreen) & PGC_CONFIG_GAMMA) && g && g->colorModel == 2 && g->hwEntries &&
                           priv->gammaSize >= 2;
        for (int c = 0; c < 3; c++) {
            if (!max[c])
                continue;
            // The second bound keeps i inside the cell array when a mask allows more levels than
            // the visual has cells.
            for (uint32_t i = 0; i <= max[c] && i < uint32_t(n); i++) {
                uint16_t val = gamma ? gammaEntry(priv, c, i, max[c], b) : quantize(scaleTo16(i, max[c]), b);
                ColorEntry &e = maps[c][i];
                if (c == 0)
                    e.co.local.red = val;
                else if (c == 1)
                    e.co.local.green = val;
                else
                    e.co.local.blue = val;
            }
        }
        break;
    }
    default: break;
    }
    return TRUE;
}

// Detaches the colormap so that no hardware colormap keeps a pointer to it. No window is told and
// no replacement is installed.
void pgcDestroyColormap(ColormapRecord *pmap)
{
    HWCmapRec *h = installedIn(pmap);
    if (!h)
        return;
    h->installed = nullptr;
    pmap->devPriv = nullptr;
    moveToHead(pgcScreenPriv(pmap->pScreen), h);
}

void pgcInstallColormap(ColormapRecord *pmap)
{
    ScreenRecord *pScreen = pmap->pScreen;
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    if (installedIn(pmap)) {
        if (!(priv->flags & (PGC_SCREEN_LOGO | PGC_SCREEN_BLANKED)))
            writeEntries(pScreen, priv, false);
        return;
    }
    CmapGroupRec *g = pgcFindCmapGroup(pScreen, pmap->pVisual->vid);
    if (!g || !g->ringHead)
        return;
    HWCmapRec *h = g->ringHead;
    // Moving the head on makes the taken one last in line. In a ring of two, A and B, successive
    // installs take A, B, then A again.
    g->ringHead = h->next;
    if (h->installed) {
        // The displaced colormap's ID is read before installed is overwritten, and its devPriv is
        // cleared so that it no longer counts as installed.
        XID lost = h->installed->mid;
        WalkTree(pScreen, TellLostMap, &lost);
        h->installed->devPriv = nullptr;
    }
    h->installed = pmap;
    pmap->devPriv = h;
    GainedData data = { pmap, h };
    WalkTree(pScreen, tellGained, &data);
    // The load comes last because pgcStoreColors ignores a colormap whose links are not yet set.
    loadCells(pmap, g);
}

void pgcUninstallColormap(ColormapRecord *pmap)
{
    ScreenRecord *pScreen = pmap->pScreen;
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    HWCmapRec *h = installedIn(pmap);
    if (h) {
        XID lost = pmap->mid;
        WalkTree(pScreen, TellLostMap, &lost);
        h->installed = nullptr;
        pmap->devPriv = nullptr;
        moveToHead(priv, h);
    }
    // The default colormap is brought in only when no hardware colormap of any group is in use,
    // and never when it is the one being uninstalled.
    for (int i = 0; i < priv->numHWCmaps; i++)
        if (priv->hwCmaps[i].installed)
            return;
    auto *def = static_cast<ColormapRecord *>(LookupIDByType(pScreen->defaultColormap, RT_COLORMAP));
    if (def && def != pmap)
        pScreen->InstallColormap(def);
}

// The caller's array needs room for numHWCmaps IDs, since each hardware colormap can add one.
int pgcListInstalledColormaps(ScreenRecord *pScreen, XID *ids)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    int n = 0;
    for (int i = 0; i < priv->numHWCmaps; i++)
        if (priv->hwCmaps[i].installed)
            ids[n++] = priv->hwCmaps[i].installed->mid;
    return n;
}

// Changes to a colormap that is not installed are dropped here; installing it later loads its
// cells afresh.
void pgcStoreColors(ColormapRecord *pmap, int count, xColorItem *items)
{
    ScreenRecord *pScreen = pmap->pScreen;
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    HWCmapRec *h = installedIn(pmap);
    if (!h || !priv->clut)
        return;
    CmapGroupRec *g = &priv->cmapGroups[h->group];
    if (g->hwEntries <= 0 || h->base + g->hwEntries > priv->clutSize)
        return;
    VisualRecord *v = pmap->pVisual;
    const int b = v->bitsPerRGBValue;
    // Wraps pixels into the hardware colormap's entries, which works as a modulo only when
    // hwEntries is a power of two.
    const uint32_t mask = uint32_t(g->hwEntries - 1);
    ClutEntry *clut = priv->clut + h->base;
    auto put = [](ClutEntry &e, uint16_t &field, uint16_t value) {
        if (field != value) {
            field = value;
            e.flags |= 1;
        }
    };
    const int cls = v->visualClass;
    if ((g->colorModel == 0 || g->colorModel == 1) && (cls == StaticGray || cls == GrayScale)) {
        for (int i = 0; i < count; i++) {
            if (!(items[i].flags & (DoRed | DoGreen | DoBlue)))
                continue;
            // Any one flag replaces the entry's three channels by the item's grey level. The
            // mirror holds the reduced value, so white with b = 8 is stored as 255.
            uint16_t val = uint16_t(reduce(grey(items[i].red, items[i].green, items[i].blue), b));
            ClutEntry &e = clut[items[i].pixel & mask];
            if (e.green != val) {
                e.red = e.green = e.blue = val;
                e.flags |= 1;
            }
        }
    } else if (g->colorModel == 1 && (cls == StaticColor || cls == PseudoColor)) {
        for (int i = 0; i < count; i++) {
            ClutEntry &e = clut[items[i].pixel & mask];
            if (items[i].flags & DoRed)
                put(e, e.red, uint16_t(reduce(items[i].red, b)));
            if (items[i].flags & DoGreen)
                put(e, e.green, uint16_t(reduce(items[i].green, b)));
            if (items[i].flags & DoBlue)
                put(e, e.blue, uint16_t(reduce(items[i].blue, b)));
        }
    } else if (g->colorModel == 1 && (cls == TrueColor || cls == DirectColor)) {
        // One index selects all three channels here, so a single changed cell can affect many
        // pixels. The items are ignored and the table is rebuilt from the colormap's cells: with
        // 3-3-2 masks, pixel 0x53 combines red[2], green[4] and blue[3].
        uint32_t pixels = v->nplanes >= 31 ? 0 : 1u << v->nplanes;
        if (pixels > uint32_t(g->hwEntries))
            pixels = uint32_t(g->hwEntries);
        for (uint32_t p = 0; p < pixels; p++) {
            ClutEntry &e = clut[p];
            put(e, e.red, uint16_t(reduce(cellValue(pmap->red[(p & v->redMask) >> v->offsetRed], 0), b)));
            put(e, e.green, uint16_t(reduce(cellValue(pmap->green[(p & v->greenMask) >> v->offsetGreen], 1), b)));
            put(e, e.blue, uint16_t(reduce(cellValue(pmap->blue[(p & v->blueMask) >> v->offsetBlue], 2), b)));
        }
    } else if (g->colorModel == 2 && (cls == TrueColor || cls == DirectColor)) {
        // Each channel has its own index here, so one item can touch three entries: 5-6-5 pixel
        // 0x8410 sets red in entry 16, green in 32 and blue in 16.
        for (int i = 0; i < count; i++) {
            uint32_t p = items[i].pixel;
            if (items[i].flags & DoRed) {
                ClutEntry &e = clut[((p & v->redMask) >> v->offsetRed) & mask];
                put(e, e.red, uint16_t(reduce(items[i].red, b)));
            }
            if (items[i].flags & DoGreen) {
                ClutEntry &e = clut[((p & v->greenMask) >> v->offsetGreen) & mask];
                put(e, e.green, uint16_t(reduce(items[i].green, b)));
            }
            if (items[i].flags & DoBlue) {
                ClutEntry &e = clut[((p & v->blueMask) >> v->offsetBlue) & mask];
                put(e, e.blue, uint16_t(reduce(items[i].blue, b)));
            }
        }
    }
    // While either flag is set the mirror still takes the new values, and the dirty bits wait for
    // a later write.
    if (!(priv->flags & (PGC_SCREEN_LOGO | PGC_SCREEN_BLANKED)))
        writeEntries(pScreen, priv, true);
}

// Replaces a requested colour in place by the nearest lower level the visual can show, spread back
// over 16 bits.
void pgcResolveColor(uint16_t *red, uint16_t *green, uint16_t *blue, VisualRecord *v)
{
    const int b = v->bitsPerRGBValue;
    switch (v->visualClass) {
    case StaticGray: *red = *green = *blue = quantize(grey(*red, *green, *blue), b); break;
    // TrueColor goes by the width of each channel's mask and not by bitsPerRGBValue, so 5-6-5 red
    // and green resolve differently.
    case TrueColor:
        *red = trueChannel(*red, v->redMask >> v->offsetRed);
        *green = trueChannel(*green, v->greenMask >> v->offsetGreen);
        *blue = trueChannel(*blue, v->blueMask >> v->offsetBlue);
        break;
    default:
        *red = quantize(*red, b);
        *green = quantize(*green, b);
        *blue = quantize(*blue, b);
        break;
    }
}

// Creates the root visual's colormap under the ID already in defaultColormap, allocates black and
// white in it and installs it.
int pgcCreateDefColormap(ScreenRecord *pScreen)
{
    VisualRecord *v = nullptr;
    for (int i = 0; i < pScreen->numVisuals; i++)
        if (pScreen->visuals[i].vid == pScreen->rootVisual)
            v = &pScreen->visuals[i];
    if (!v)
        return FALSE;
    ColormapRecord *cmap = nullptr;
    // Static classes are even and are created with all cells allocated; writable ones start empty.
    if (CreateColormap(pScreen->defaultColormap, pScreen, v, &cmap, (v->visualClass & 1) ? AllocNone : AllocAll, 0) !=
        Success)
        return FALSE;
    uint16_t r = 0, g = 0, b = 0;
    // AllocColor writes the pixel it picked straight into the screen's blackPixel, and likewise
    // whitePixel below.
    bool ok = AllocColor(cmap, &r, &g, &b, &pScreen->blackPixel, 0) == Success;
    r = g = b = 0xFFFF;
    ok = ok && AllocColor(cmap, &r, &g, &b, &pScreen->whitePixel, 0) == Success;
    if (!ok) {
        // The colormap is registered under its ID, so freeing that resource is what undoes the
        // creation.
        FreeResource(pScreen->defaultColormap, RT_NONE);
        return FALSE;
    }
    pScreen->InstallColormap(cmap);
    return TRUE;
}

} // extern "C"
