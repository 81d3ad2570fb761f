// Visuals per layer of pixels, their colormap groups and hardware
// colormaps, the colour lookup table's size and the screen's colour
// characterization (white point, conversion matrices, gamma ramps).
#include <math.h>

#include "pgc_screen.h"
#include "vantor/resource.h"
#include "vantor/xcfg_records.h"

namespace {

using pgc::ddxPriv;

// Each class list ends in -1, and its order is the order in which visuals are made. That matters
// for the default visual, since the first one made is the fallback when no class matches the
// request.
constexpr int32_t GrayClasses[] = { GrayScale, StaticGray, -1 };
constexpr int32_t IndexedClasses[] = { PseudoColor, GrayScale, StaticColor, StaticGray, TrueColor, DirectColor, -1 };
constexpr int32_t DirectClasses[] = { TrueColor, DirectColor, -1 };
constexpr int32_t OverlayIndexedClasses[] = { PseudoColor, GrayScale, -1 };
constexpr int32_t OverlayGrayClasses[] = { GrayScale, -1 };

// Compared directly with the colour model numbers in the visual description, so the values must
// not be renumbered.
enum { MODEL_GRAY = 0, MODEL_INDEXED = 1, MODEL_DIRECT = 2 };

// Used when there is no monitor record or its numbers cannot be inverted. The matrices are stored
// row by row, element (r, c) at r * 3 + c.
constexpr float defaultWhite[3] = { 0.313f, 1.0f, 0.358f };
constexpr float defaultRgbToXYZ[9] = { 0.584f, 0.188f, 0.179f, 0.311f, 0.614f, 0.075f, 0.047f, 0.103f, 0.939f };
constexpr float defaultXyzToRGB[9] = { 2.043f, -0.568f, -0.344f, -1.035f, 1.939f, 0.042f, 0.011f, -0.184f, 1.078f };

// One layer's description.
struct Layer {
    const int32_t *classes;
    int depth;
    uint32_t entries;  // n
    // Zero means that the layer has no writable colours: makeVisuals() then drops the dynamic
    // classes, and the main layer claims no lookup table entries.
    int bitsRGB;
    int size[3], pos[3]; // red, green, blue channels for the direct classes
    bool split;        // the direct classes' channels come from the depth
};

// Finds the lowest set bit, which is the logarithm only for a power of two, so the caller checks
// that first: 256 gives 8. Zero would give 32.
int log2Exact(uint32_t v)
{
    int d = 0;
    while (d < 32 && !(v & (1u << d)))
        d++;
    return d;
}

// Blue gets a third of the depth rounded down, green half of the remainder rounded up, red what is
// left; blue sits lowest. Depth 8 becomes red 3, green 3, blue 2 at positions 5, 2, 0, and depth
// 16 becomes 5, 6, 5. Below depth 3 blue would get no bits.
void splitDepth(Layer *l)
{
    int d = l->depth;
    l->size[2] = d / 3;
    l->pos[2] = 0;
    l->size[1] = (d - d / 3 + 1) / 2;
    l->pos[1] = l->size[2];
    l->size[0] = d - l->size[1] - l->size[2];
    l->pos[0] = l->pos[1] + l->size[1];
}

int largestChannel(const Layer &l)
{
    int m = l.size[0];
    if (l.size[1] > m)
        m = l.size[1];
    if (l.size[2] > m)
        m = l.size[2];
    return m;
}

// Makes the visuals of a layer into out[], in class-list order; returns
// how many. A direct class is left out when a channel would have no bits.
int makeVisuals(const Layer &l, bool overlay, VisualRecord *out)
{
    int count = 0;
    for (const int32_t *c = l.classes; *c >= 0; c++) {
        int cls = *c;
        // In the X numbering the odd classes (GrayScale, PseudoColor, DirectColor) are those with
        // writable colormaps, which need a colour table to write to.
        if ((cls & 1) && l.bitsRGB == 0)
            continue;
        VisualRecord v = {};
        v.vid = FakeClientID(0);
        v.visualClass = int16_t(cls);
        v.nplanes = int16_t(l.depth);
        if (!overlay && (cls == TrueColor || cls == DirectColor)) {
            if (l.size[0] <= 0 || l.size[1] <= 0 || l.size[2] <= 0)
                continue; // no channel may be 0 bits wide
            int largest = largestChannel(l);
            v.bitsPerRGBValue = int16_t(l.bitsRGB ? l.bitsRGB : largest);
            // The field is a signed 16-bit number, so 1 << 15 would turn negative; channels of 15
            // bits and more report 32767 instead.
            v.colormapEntries = int16_t(largest >= 15 ? 0x7FFF : 1 << largest);
            if (largest < 15)
                v.colormapEntries = int16_t(1 << largest);
            // A 5-bit red at position 11 gives (32 - 1) << 11 = 0xF800.
            v.redMask = ((1u << l.size[0]) - 1) << l.pos[0];
            v.greenMask = ((1u << l.size[1]) - 1) << l.pos[1];
            v.blueMask = ((1u << l.size[2]) - 1) << l.pos[2];
            v.offsetRed = l.pos[0];
            v.offsetGreen = l.pos[1];
            v.offsetBlue = l.pos[2];
        } else {
            int b = l.bitsRGB ? l.bitsRGB : l.depth;
            v.bitsPerRGBValue = int16_t(b);
            uint32_t n = l.entries;
            // Gray visuals cannot offer more distinct levels than the bits per value allow: 256
            // entries with 6 bits are reported as 64. The limit on b keeps the shift defined.
            if ((cls == StaticGray || cls == GrayScale) && b < 31 && (1u << b) < n)
                n = 1u << b;
            v.colormapEntries = int16_t(n > 0x7FFF ? 0x7FFF : n);
        }
        out[count++] = v;
    }
    return count;
}

// Registers a layer: its visuals, its group and its hardware colormap.
// The default visual follows the rule: first made, then the last whose
// class is the requested one.
bool addLayer(ScreenRecord *pScreen, const Layer &l, int layerNo, int colorModel, int hwEntries, int *base,
              int *displayID, int requested, uint32_t *defVid, int *defDepth)
{
    // Eight places are enough, since the longest class list holds six classes.
    VisualRecord made[8];
    int count = makeVisuals(l, layerNo == 1, made);
    if (count == 0)
        return true; // nothing this layer may offer
    for (int i = 0; i < count; i++) {
        // Because the default persists across layers, the first overlay visual stands in until a
        // requested class turns up. If both layers offer that class, the one added later wins.
        if (*defVid == 0 || made[i].visualClass == requested) {
            *defVid = made[i].vid;
            *defDepth = made[i].nplanes;
        }
    }
    // The group has to exist first, since the hardware colormap records its index. The layer's
    // entries start at the current base, which then moves on by hwEntries so that the next layer's
    // entries follow without overlap.
    CmapGroupRec *group = pgcAddCmapGroup(pScreen, layerNo, hwEntries, colorModel, count, made);
    if (!group || !pgcAddHWCmap(pScreen, group, *base, *displayID))
        return false;
    *base += hwEntries;
    *displayID += 1;
    return true;
}

void characterize(PgcScreenRec *priv, const XcfgVDIFRec *m)
{
    // The defaults go in first because each early return below leaves whatever has not yet been
    // replaced. Bad primaries can therefore leave the monitor's white point with the default
    // matrices.
    memcpy(priv->whitePoint, defaultWhite, sizeof defaultWhite);
    memcpy(priv->rgbToXYZ, defaultRgbToXYZ, sizeof defaultRgbToXYZ);
    memcpy(priv->xyzToRGB, defaultXyzToRGB, sizeof defaultXyzToRGB);
    if (!m)
        return;
    // The record holds thousandths: 313 stands for 0.313.
    double wx = m->whitePointX / 1000.0, wy = m->whitePointY / 1000.0, wY = m->whitePointCapY / 1000.0;
    double px[3], py[3];
    if (m->monitorType) {
        px[0] = m->redX / 1000.0, py[0] = m->redY / 1000.0;
        px[1] = m->greenX / 1000.0, py[1] = m->greenY / 1000.0;
        px[2] = m->blueX / 1000.0, py[2] = m->blueY / 1000.0;
    } else {
        // Without a colour monitor there are no measured primaries, so a fixed set takes their
        // place; the white point still comes from the record.
        px[0] = 0.628, py[0] = 0.346, px[1] = 0.268, py[1] = 0.588, px[2] = 0.15, py[2] = 0.07;
    }
    if (wy == 0)
        return;
    // Converts chromaticity and luminance to XYZ. For x = 0.313, y = 0.329 and luminance 1 this
    // gives about 0.951, 1 and 1.088. The division is why y = 0 is turned away above.
    double W[3] = { wx * wY / wy, wY, (1 - wx - wy) * wY / wy };
    priv->whitePoint[0] = float(W[0]);
    priv->whitePoint[1] = float(W[1]);
    priv->whitePoint[2] = float(W[2]);
    // Columns are the primaries (x, y, z).
    double P[3][3];
    for (int c = 0; c < 3; c++) {
        P[0][c] = px[c];
        P[1][c] = py[c];
        P[2][c] = 1 - px[c] - py[c];
    }
    auto det3 = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    // Zero when the three primaries lie on one line, in which case they span no colour space and
    // the scales below cannot be solved.
    double det = det3(P);
    if (det == 0)
        return;
    // Solves P * scale = W by Cramer's rule, replacing column c by the white point each time. The
    // scales make full red, green and blue add up to the monitor's white.
    double scale[3];
    for (int c = 0; c < 3; c++) {
        double Q[3][3];
        memcpy(Q, P, sizeof Q);
        for (int r = 0; r < 3; r++)
            Q[r][c] = W[r];
        double num = det3(Q);
        // A scale of zero would blank a column of M and leave it without an inverse. Nothing has
        // been written to the matrices yet, so the defaults stay as a matching pair.
        if (num == 0)
            return;
        scale[c] = num / det;
    }
    double M[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            M[r][c] = P[r][c] * scale[c];
    double dm = det3(M);
    if (dm == 0)
        return;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            priv->rgbToXYZ[r * 3 + c] = float(M[r][c]);
            // inverse: adjugate (transpose of cofactors) over the determinant
            int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            // The cyclic indices already give the cofactor its sign, so no alternating factor is
            // needed. Rows are picked by c and columns by r, which does the transpose.
            double cof = M[r1][c1] * M[r2][c2] - M[r1][c2] * M[r2][c1];
            priv->xyzToRGB[r * 3 + c] = float(cof / dm);
        }
}

// The ramps from the monitor's gamma table, or from its gamma exponents.
// A table needs two entries at least (one entry gives no ramp), and only
// as many values as the record holds are read.
bool makeGamma(PgcScreenRec *priv, const XcfgVDIFRec *m)
{
    if (!m)
        return true;
    const bool colour = m->monitorType != 0;
    int n = 0;
    if (m->gammaTable && m->gammaTable[0] >= 2)
        n = m->gammaTable[0];
    int size = n ? n : 256;
    // The loop variable is a reference to the pointer, so each allocation lands in the private
    // record itself.
    for (uint16_t *&ramp : priv->gammaRamp) {
        ramp = static_cast<uint16_t *>(Xalloc(size * sizeof(uint16_t)));
        if (!ramp)
            return false;
    }
    priv->gammaSize = size;
    if (n) {
        // A colour table interleaves red, green and blue, so the same channel's next level is
        // three values on; a monochrome table has one value per level.
        const int stride = colour ? 3 : 1;
        uint16_t *t = m->gammaTable + 1; // n * stride values follow the count
        // One pass evens out dips between neighbouring levels of a channel: 0, 50, 40, 60 becomes
        // 0, 40, 40, 60. The first and last levels have no neighbour on one side and are left
        // alone. The monitor's own table is changed in place.
        for (int i = stride; i <= stride * n - stride - 1; i++) {
            if (t[i] > t[i + stride])
                t[i] = t[i + stride];
            else if (t[i] < t[i - stride])
                t[i] = t[i - stride];
        }
        // A monochrome table feeds its single value to all three ramps.
        for (int i = 0; i < n; i++)
            for (int c = 0; c < 3; c++)
                priv->gammaRamp[c][i] = t[i * stride + (colour ? c : 0)];
        return true;
    }
    // A monochrome monitor's exponent is read from the green field and used for all three
    // channels.
    const uint16_t g[3] = { colour ? m->redGamma : m->greenGamma, m->greenGamma, colour ? m->blueGamma : m->greenGamma };
    for (int c = 0; c < 3; c++) {
        double e = g[c] / 1000.0;
        if (e <= 0)
            e = 1.0; // a zero exponent would make every level full white
        // Dividing by 255 to the same power makes level 255 come out as 65535 for whatever
        // exponent. With exponent 1, level 128 gives 128 * 257 = 32896; the added 0.5 rounds to
        // nearest.
        double top = pow(255.0, e);
        for (int i = 0; i < 256; i++)
            priv->gammaRamp[c][i] = uint16_t(pow(double(i), e) * 65535.0 / top + 0.5);
    }
    return true;
}

} // namespace

extern "C" {

// Appends count visuals of one depth to the screen and ties them to a new group. The group and
// visual counts rise only at the end, so a failed allocation leaves arrays that are larger but
// hold no half-made entry.
CmapGroupRec *pgcAddCmapGroup(ScreenRecord *pScreen, int layer, int hwEntries, int colorModel, int count,
                              VisualRecord *visuals)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    if (count <= 0)
        return nullptr;
    // The group keeps its own list of visual ids. Until the group is filled in at the end, each
    // failure path has to free it.
    auto *vids = static_cast<uint32_t *>(Xalloc(count * sizeof(uint32_t)));
    if (!vids)
        return nullptr;
    for (int i = 0; i < count; i++)
        vids[i] = visuals[i].vid;
    // Growing the array can move it, so a group pointer obtained earlier must not be used after
    // this call. The new address is stored at once for the same reason.
    auto *groups = static_cast<CmapGroupRec *>(Xrealloc(priv->cmapGroups, (priv->numCmapGroups + 1) * sizeof(CmapGroupRec)));
    if (!groups) {
        Xfree(vids);
        return nullptr;
    }
    priv->cmapGroups = groups;
    auto *vlist = static_cast<VisualRecord *>(Xrealloc(pScreen->visuals, (pScreen->numVisuals + count) * sizeof(VisualRecord)));
    if (!vlist) {
        Xfree(vids);
        return nullptr;
    }
    pScreen->visuals = vlist;
    // The first call sets up depth 1 with no visuals, so the screen lists that depth even when no
    // layer has it.
    if (pScreen->numDepths == 0) {
        auto *d = static_cast<DepthRecord *>(Xalloc(sizeof(DepthRecord)));
        if (!d) {
            Xfree(vids);
            return nullptr;
        }
        d[0] = { 1, 0, nullptr };
        pScreen->allowedDepths = d;
        pScreen->numDepths = 1;
    }
    // The first visual's depth stands for all of them, so callers must pass visuals of a single
    // depth.
    int depth = visuals[0].nplanes;
    DepthRecord *target = nullptr;
    for (int i = 0; i < pScreen->numDepths; i++)
        if (pScreen->allowedDepths[i].depth == depth)
            target = &pScreen->allowedDepths[i];
    if (!target) {
        // A new depth starts with no ids, and the Xrealloc of its null list below then acts as a
        // first allocation. When two layers share a depth, their ids are appended to one entry.
        auto *d = static_cast<DepthRecord *>(Xrealloc(pScreen->allowedDepths, (pScreen->numDepths + 1) * sizeof(DepthRecord)));
        if (!d) {
            Xfree(vids);
            return nullptr;
        }
        pScreen->allowedDepths = d;
        target = &d[pScreen->numDepths++];
        *target = { uint8_t(depth), 0, nullptr };
    }
    auto *ids = static_cast<uint32_t *>(Xrealloc(target->vids, (target->numVids + count) * sizeof(uint32_t)));
    if (!ids) {
        Xfree(vids);
        return nullptr;
    }
    target->vids = ids;
    for (int i = 0; i < count; i++)
        ids[target->numVids + i] = visuals[i].vid;
    target->numVids = int16_t(target->numVids + count);
    for (int i = 0; i < count; i++)
        vlist[pScreen->numVisuals + i] = visuals[i];
    pScreen->numVisuals = int16_t(pScreen->numVisuals + count);

    CmapGroupRec *g = &groups[priv->numCmapGroups++];
    *g = { nullptr, layer, hwEntries, colorModel, count, vids };
    return g;
}

// The group must be an element of the screen's current group array: its position is stored as an
// index, which remains valid when that array moves later.
int pgcAddHWCmap(ScreenRecord *pScreen, CmapGroupRec *group, int base, int displayID)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    int groupIndex = int(group - priv->cmapGroups);
    int need = base + group->hwEntries;
    // The maps are linked by pointers into this array. A move leaves those links pointing at the
    // old block, so all rings are rebuilt below rather than just extended.
    auto *maps = static_cast<HWCmapRec *>(Xrealloc(priv->hwCmaps, (priv->numHWCmaps + 1) * sizeof(HWCmapRec)));
    if (!maps)
        return FALSE;
    priv->hwCmaps = maps;
    HWCmapRec &h = maps[priv->numHWCmaps++];
    h = {};
    h.group = groupIndex;
    h.base = base;
    h.displayID[0] = h.displayID[1] = int8_t(displayID);
    for (int i = 0; i < priv->numCmapGroups; i++)
        priv->cmapGroups[i].ringHead = nullptr;
    // Puts each map at the head of its group's circular, doubly linked ring, so the newest comes
    // first: maps 0, 1 and 2 of one group end up as 2, 1, 0 and back to 2. A lone map points to
    // itself.
    for (int i = 0; i < priv->numHWCmaps; i++) {
        HWCmapRec *m = &maps[i];
        CmapGroupRec *g = &priv->cmapGroups[m->group];
        if (!g->ringHead) {
            m->next = m->prev = m;
        } else {
            HWCmapRec *head = g->ringHead;
            m->next = head;
            m->prev = head->prev;
            head->prev->next = m;
            head->prev = m;
        }
        g->ringHead = m;
    }
    // The lookup table only grows. Growing clears all of it, earlier entries included, so colours
    // have to be loaded after the last hardware colormap is added.
    if (need > priv->clutSize) {
        auto *clut = static_cast<ClutEntry *>(Xrealloc(priv->clut, need * sizeof(ClutEntry)));
        if (!clut)
            return FALSE;
        memset(clut, 0, need * sizeof(ClutEntry));
        priv->clut = clut;
        priv->clutSize = need;
    }
    return TRUE;
}

// Returns null for an id that is in no group. The pointer aims into the group array and holds
// until the next pgcAddCmapGroup.
CmapGroupRec *pgcFindCmapGroup(ScreenRecord *pScreen, uint32_t vid)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    for (int i = 0; i < priv->numCmapGroups; i++)
        for (int k = 0; k < priv->cmapGroups[i].numVids; k++)
            if (priv->cmapGroups[i].vids[k] == vid)
                return &priv->cmapGroups[i];
    return nullptr;
}

// FALSE when the visual description cannot give a screen: no colours, a
// number of colours that is not a power of two, channel sizes that leave
// no visual, or an overlay that offers no class.
int pgcInitVisuals(ScreenRecord *pScreen, int defaultClass, int *rootDepth, VisualRecord **visuals,
                   DepthRecord **depths, int *numVisuals, int *numDepths, uint32_t *rootVisual)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    const XcfgXQAVisualRec *v = ddx->visual;
    if (!v) {
        ErrorF("pgcInitVisuals: the screen has no visual description\n");
        return FALSE;
    }
    // Narrows an indexed board to the gray classes; the direct model and the overlay are not
    // affected by it.
    const bool grayOption = (pgc::screenConfig(pScreen) & PGC_CONFIG_GRAY_ONLY) != 0;
    int base = 0, displayID = 0, defDepth = 0;
    uint32_t defVid = 0;

    // The overlay goes first and so takes the lookup table from entry 0 and display id 0; the main
    // layer follows. A size of zero means there is no overlay.
    if (v->overlaySize) {
        Layer l = {};
        l.classes = v->overlayColorModel == MODEL_INDEXED ? OverlayIndexedClasses : OverlayGrayClasses;
        l.depth = v->overlaySize;
        // Both overlay lists hold writable classes only, so without bits per RGB makeVisuals()
        // would leave nothing.
        if (l.depth > 16 || v->overlayBitsRGB == 0) {
            ErrorF("pgcInitVisuals: an overlay of %d planes with %d bits per RGB offers no visual\n", l.depth,
                   v->overlayBitsRGB);
            return FALSE;
        }
        uint32_t full = 1u << l.depth;
        // If the transparent pixel is the last one, it is left out of the colormap size: 8 planes
        // with pixel 255 offer 255 entries. The hardware still gets all 256, so the next layer
        // starts at 256.
        l.entries = uint32_t(v->transparentPixel) == full - 1 ? full - 1 : full;
        l.bitsRGB = v->overlayBitsRGB;
        if (!addLayer(pScreen, l, 1, v->overlayColorModel, int(full), &base, &displayID, defaultClass, &defVid,
                      &defDepth))
            return FALSE;
    }

    Layer l = {};
    int model = v->colorModel;
    l.bitsRGB = v->bitsRGB;
    if (model == MODEL_DIRECT) {
        l.classes = DirectClasses;
        l.size[0] = v->redSize, l.pos[0] = v->redPosition;
        l.size[1] = v->greenSize, l.pos[1] = v->greenPosition;
        l.size[2] = v->blueSize, l.pos[2] = v->bluePosition;
        l.depth = l.size[0] + l.size[1] + l.size[2];
        // These limits keep the mask shifts in makeVisuals() within 32 bits and stop a visual from
        // being dropped for an empty channel.
        for (int c = 0; c < 3; c++)
            if (l.size[c] <= 0 || l.size[c] > 16 || l.pos[c] + l.size[c] > 32) {
                ErrorF("pgcInitVisuals: a direct channel of %d bits at %d is refused\n", l.size[c], l.pos[c]);
                return FALSE;
            }
        if (l.depth > 32)
            return FALSE;
        l.entries = 1u << largestChannel(l);
    } else if (model == MODEL_GRAY || model == MODEL_INDEXED) {
        uint32_t n = uint32_t(v->numberOfColors);
        // n & (n - 1) is zero just for powers of two: 256 & 255 is 0, while 200 & 199 is 192. The
        // depth is read from the single set bit.
        if (v->numberOfColors <= 0 || (n & (n - 1)) || n > 65536) {
            ErrorF("pgcInitVisuals: %d colours is not a usable number of colours\n", v->numberOfColors);
            return FALSE;
        }
        l.classes = model == MODEL_GRAY || grayOption ? GrayClasses : IndexedClasses;
        l.entries = n;
        l.depth = log2Exact(n);
        if (l.depth == 0) {
            ErrorF("pgcInitVisuals: one colour gives no depth\n");
            return FALSE;
        }
        if (l.classes == IndexedClasses && l.depth < 3) {
            // The direct classes of the list would get a channel of 0 bits.
            ErrorF("pgcInitVisuals: an indexed board of %d colours is refused\n", v->numberOfColors);
            return FALSE;
        }
        splitDepth(&l);
    } else {
        ErrorF("pgcInitVisuals: colour model %d is unknown\n", model);
        return FALSE;
    }
    // With no writable colours the layer still gets a hardware colormap record but no table
    // entries. A 4-plane overlay before a 256-colour board with writable colours gives 16 + 256 =
    // 272 entries.
    int hw = l.bitsRGB ? int(l.entries) : 0;
    // addLayer() also reports success when a layer yields no visuals, so the count before and
    // after is what shows whether the main layer offered one.
    int before = pScreen->numVisuals;
    if (!addLayer(pScreen, l, 0, model, hw, &base, &displayID, defaultClass, &defVid, &defDepth))
        return FALSE;
    if (pScreen->numVisuals == before) {
        ErrorF("pgcInitVisuals: the visual description offers no visual\n");
        return FALSE;
    }

    *visuals = pScreen->visuals;
    *depths = pScreen->allowedDepths;
    *numVisuals = pScreen->numVisuals;
    *numDepths = pScreen->numDepths;
    *rootVisual = defVid;
    *rootDepth = defDepth;
    characterize(priv, ddx->monitor);
    if (!makeGamma(priv, ddx->monitor))
        return FALSE;
    return TRUE;
}

} // extern "C"
