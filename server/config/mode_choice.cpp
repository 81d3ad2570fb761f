// Resolving a screen entry against its board and monitor: pixel format,
// visual class, resolutions and desktop.
#include <stdio.h>
#include <string.h>

#include "config/xcfg_desc.h"

namespace {

// Fits a screen entry to what its board and monitor can do, and returns the alternatives as lists.
// XcfgResolveScreen picks a visual, then a visual class, then gathers the modes and checks
// resolutions and desktop against them. The order matters: classes are built from the depths just
// stored in the screen, modes depend on the chosen visual, and the desktop has to cover the
// resolutions that remain. The two choosing functions leave the screen unchanged and return an
// index into the list they are given. The string functions return heap text that the caller frees.
enum VisualClass : int32_t {
    StaticGray = 0,
    GrayScale = 1,
    StaticColor = 2,
    PseudoColor = 3,
    TrueColor = 4,
    DirectColor = 5,
};

// Maps a number of colours to bits, as 32768 = 2^15 gives 15. A count not listed here gives 0.
int32_t depthOfColours(int32_t colours)
{
    switch (colours) {
    case 16: return 4;
    case 256: return 8;
    case 4096: return 12;
    case 32768: return 15;
    case 65536: return 16;
    case 16777216: return 24;
    default: return 0;
    }
}

// A small growable list that hands its array to the caller or frees it.
template <class T>
struct List {
    // Belongs to the list until handTo. Pass lists by reference, since a copied list would free
    // the same array again.
    T *items = nullptr;
    int32_t count = 0;
    ~List() { free(items); }
    // A failed append is not reported; count then stays behind the number of calls, which is how
    // XcfgResolveScreen notices it for the depths.
    void add(const T &v) { XcfgAppend(&items, &count, v); }
    void handTo(int32_t *outCount, T **out)
    {
        // Both pointers are needed for a handover, as an array without its length is of no use. If
        // either is null the array is freed instead.
        if (outCount && out) {
            *outCount = count;
            *out = items;
            // Cleared so that the destructor does not free an array the caller now owns.
            items = nullptr;
        } else {
            free(items);
            items = nullptr;
        }
        count = 0;
    }
};

// Run before the first return in XcfgResolveScreen, so callers see 0 and null on the early exits
// too.
template <class T>
void clearOut(int32_t *outCount, T **out)
{
    if (outCount && out) {
        *outCount = 0;
        *out = nullptr;
    }
}

// A limits block is passed over when it needs sync on green or composite sync and the board lacks
// that capability. Blocks with another sync configuration are kept.
bool blockSkipped(const XcfgLimitsRec &l, uint8_t caps)
{
    return (l.syncConfiguration == XCFG_SYNC_G && !(caps & XCFG_CAP_SYNC_ON_GREEN)) ||
           (l.syncConfiguration == XCFG_SYNC_C && !(caps & XCFG_CAP_COMPOSITE_SYNC));
}

// Both bounds are inclusive. The comparison is unsigned, so a value with the top bit set counts as
// very large, not as negative.
bool within(int32_t v, int32_t low, int32_t high)
{
    return static_cast<uint32_t>(v) >= static_cast<uint32_t>(low) &&
           static_cast<uint32_t>(v) <= static_cast<uint32_t>(high);
}

void addClass(List<XcfgVisualClassRec> &list, int32_t cls, int32_t depth, int32_t layer, uint32_t gamma)
{
    list.add(XcfgVisualClassRec{cls, depth, layer, gamma});
}

// The order of the entries is significant, because XcfgChooseVisualClass takes the first match and
// falls back to index 0. Overlay classes come first, and gamma variants come after the plain ones,
// so a screen without a gamma wish gets the plain entry. s->baseDepth and s->overlayDepth must
// already be those of v.
void buildClasses(const XcfgXQAVisualRec &v, const XcfgScreenRec *s, List<XcfgVisualClassRec> &list)
{
    bool overlay = v.overlaySize != 0;
    if (overlay) {
        if (v.overlayColorModel == XCFG_GRAY) {
            addClass(list, GrayScale, s->overlayDepth, 1, 0);
        } else {
            addClass(list, PseudoColor, s->overlayDepth, 1, 0);
            addClass(list, GrayScale, s->overlayDepth, 1, 0);
        }
    }
    int32_t d = s->baseDepth;
    // Layer 1 is the overlay and 0 the base beneath it; -1 marks a visual that has no overlay.
    int32_t layer = overlay ? 0 : -1;
    if (v.bitsRGB == 0) {
        addClass(list, TrueColor, d, layer, 0);
        return;
    }
    switch (v.colorModel) {
    case XCFG_GRAY:
        addClass(list, StaticGray, d, layer, 0);
        addClass(list, GrayScale, d, layer, 0);
        addClass(list, StaticGray, d, layer, 1);
        break;
    case XCFG_INDEXED:
        addClass(list, PseudoColor, d, layer, 0);
        addClass(list, TrueColor, d, layer, 0);
        addClass(list, StaticGray, d, layer, 0);
        addClass(list, GrayScale, d, layer, 0);
        addClass(list, DirectColor, d, layer, 0);
        addClass(list, StaticColor, d, layer, 0);
        addClass(list, TrueColor, d, layer, 1);
        addClass(list, StaticGray, d, layer, 1);
        break;
    case XCFG_DIRECT:
        addClass(list, TrueColor, d, layer, 0);
        addClass(list, DirectColor, d, layer, 0);
        addClass(list, TrueColor, d, layer, 1);
        break;
    default:
        break;
    }
}

// Closes the gap and keeps the order: with 5 entries and i = 1, three entries move down. The array
// keeps its size, and index i now holds the next entry, so a loop must not advance after calling
// this.
void removeResolution(XcfgScreenRec *s, int32_t i)
{
    memmove(&s->resolutions[i], &s->resolutions[i + 1],
            static_cast<size_t>(s->numResolutions - i - 1) * sizeof(XcfgResolutionRec));
    s->numResolutions--;
}

// Whether some usable limits block takes the formula's timing for the size
// at refresh on a visual with the given maximum pixel clock.
bool formulaFits(const XcfgVDIFRec *m, uint8_t caps, int32_t maxClock, int32_t w, int32_t h, int32_t refresh)
{
    XcfgResolutionRec r{w, h, refresh};
    XcfgTimingRec t{};
    if (!XcfgCalculateTiming(&r, &t))
        return false;
    for (int32_t i = 0; i < m->numLimits; i++) {
        const XcfgLimitsRec &l = m->limits[i];
        if (blockSkipped(l, caps))
            continue;
        // The clock is checked against the visual, the two frequencies against the monitor's
        // block; one block has to accept both frequencies.
        if (static_cast<uint32_t>(t.pixelClock) <= static_cast<uint32_t>(maxClock) &&
            within(t.horFrequency, l.minHorFrequency, l.maxHorFrequency) &&
            within(t.verFrequency, l.minVerFrequency, l.maxVerFrequency))
            return true;
    }
    return false;
}

// The mode a configured resolution uses, or -1.
int32_t modeFor(const List<XcfgResolutionRec> &modes, const XcfgResolutionRec &r)
{
    int32_t found = -1;
    for (int32_t i = 0; i < modes.count; i++) {
        const XcfgResolutionRec &m = modes.items[i];
        if (m.width != r.width || m.height != r.height)
            continue;
        // A refresh of 0 means no particular rate, so the first mode of that size will do.
        if (r.refresh == 0)
            return i;
        // The last mode at or below the wanted rate wins, in list order: with 60, 70 and 75
        // listed, a wish for 72 gives 70.
        if (m.refresh <= r.refresh)
            found = i;
    }
    if (found >= 0 || r.refresh == 0)
        return found;
    // Reached when the modes of this size, if there are any, are all faster than wanted. The first
    // of them is taken, so a wish for 50 among 60 and 75 gives 60.
    for (int32_t i = 0; i < modes.count; i++) {
        const XcfgResolutionRec &m = modes.items[i];
        if (m.width == r.width && m.height == r.height && m.refresh >= r.refresh)
            return i;
    }
    return -1;
}

} // namespace

// Returns 1 if the screen entry was altered and 0 if it was left as it was, also when the screen,
// its board or its monitor is missing. The lists handed out are heap arrays for the caller to
// free, and a pair of out pointers may be null if that list is not wanted.
int32_t XcfgResolveScreen(XcfgIniRec *config, XcfgScreenRec *s, int32_t *numModes, XcfgResolutionRec **modesOut,
                          int32_t *numDesktops, XcfgDesktopRec **desktopsOut, int32_t *numClasses,
                          XcfgVisualClassRec **classesOut, int32_t *numDepths, XcfgDepthRec **depthsOut)
{
    clearOut(numModes, modesOut);
    clearOut(numDesktops, desktopsOut);
    clearOut(numClasses, classesOut);
    clearOut(numDepths, depthsOut);
    if (!s || !s->board || !s->monitor)
        return 0;
    const XcfgXQARec *b = s->board;
    const XcfgVDIFRec *m = s->monitor;
    int32_t changed = 0;

    if (b->numVisuals <= 0 || !b->visuals) {
        // No usable visual: nothing can be shown.
        if (s->numResolutions > 0) {
            s->numResolutions = 0;
            changed = 1;
        }
        if (s->desktopWidth || s->desktopHeight) {
            s->desktopWidth = s->desktopHeight = 0;
            changed = 1;
        }
        return changed;
    }

    List<XcfgDepthRec> depths;
    // Makes one entry per visual in the same order, so an index into depths is also an index into
    // b->visuals.
    for (int32_t i = 0; i < b->numVisuals; i++) {
        const XcfgXQAVisualRec &v = b->visuals[i];
        XcfgDepthRec d{};
        d.depth = depthOfColours(v.numberOfColors);
        if (v.overlaySize) {
            d.overlayDepth = v.overlaySize;
            d.overlay = 1;
        } else {
            d.packed = v.bitsPerPixel == 24;
        }
        d.secCRTC = v.secCRTC;
        depths.add(d);
    }
    // A lost entry would break the shared indexing, so a short list ends the work before the
    // screen is touched.
    if (depths.count != b->numVisuals)
        return 0; // out of memory: leave the screen as it is

    int32_t chosen = XcfgChooseVisual(s, depths.count, depths.items);
    // Keeps the two lookups below within their arrays, whatever the choice returned.
    if (chosen < 0 || chosen >= depths.count)
        chosen = 0;
    const XcfgDepthRec &d = depths.items[chosen];
    const XcfgXQAVisualRec &v = b->visuals[chosen];
    // Compared before the fields are overwritten; afterwards the difference could no longer be
    // seen.
    if (d.depth != s->baseDepth || d.overlayDepth != s->overlayDepth || d.overlay != s->overlays ||
        d.packed != s->packed24 || static_cast<uint32_t>(d.secCRTC) != s->secCRTC)
        changed = 1;
    s->baseDepth = d.depth;
    s->overlayDepth = d.overlayDepth;
    s->overlays = d.overlay;
    s->packed24 = d.packed;
    s->secCRTC = static_cast<uint32_t>(d.secCRTC);

    List<XcfgVisualClassRec> classes;
    buildClasses(v, s, classes);
    // A visual with an unknown colour model and no overlay yields no classes; the screen then
    // keeps its class, depth, layer and gamma.
    if (classes.count > 0) {
        int32_t k = XcfgChooseVisualClass(s, classes.count, classes.items);
        if (k < 0 || k >= classes.count)
            k = 0;
        const XcfgVisualClassRec &c = classes.items[k];
        if (c.visualClass != s->visualClass || c.depth != s->depth || c.layer != s->layer ||
            static_cast<int32_t>(c.gamma) != s->gammaCorrection)
            changed = 1;
        s->visualClass = c.visualClass;
        s->depth = c.depth;
        s->layer = c.layer;
        s->gammaCorrection = static_cast<int32_t>(c.gamma);
    }

    // Collects modes in the monitor's order of blocks and timings. A size can appear several
    // times, with different rates or from different blocks, and modeFor depends on this order.
    List<XcfgResolutionRec> modes;
    for (int32_t i = 0; i < m->numLimits; i++) {
        const XcfgLimitsRec &l = m->limits[i];
        if (blockSkipped(l, b->capabilities))
            continue;
        for (int32_t j = 0; j < l.numTimings; j++) {
            const XcfgTimingRec &t = l.timings[j];
            bool interlaced = t.scanType == XCFG_INTERLACED;
            if (interlaced && !(b->capabilities & XCFG_CAP_INTERLACE))
                continue;
            if (static_cast<uint32_t>(t.pixelClock) > static_cast<uint32_t>(v.maxPixelClock))
                continue;
            for (int32_t k = 0; k < v.numResolutions; k++) {
                // A timing counts only if the visual lists exactly its size.
                if (v.resolutions[k].width != t.horPixel || v.resolutions[k].height != t.verPixel)
                    continue;
                XcfgResolutionRec mode{};
                // A name such as "1024x768 @60" supplies all three numbers. With fewer, the mode
                // is rebuilt whole from the timing, which also discards a width or height already
                // scanned from the name.
                if (XcfgScanMode(t.name ? t.name : "", " @", &mode.width, &mode.height, &mode.refresh) != 3) {
                    // Interlaced timings count half the vertical frequency. Adding 500 rounds to
                    // the nearest unit: 59940 gives 60, and an interlaced 87000 is halved to 43500
                    // and gives 44.
                    int32_t f = interlaced ? t.verFrequency / 2 : t.verFrequency;
                    mode = {t.horPixel, t.verPixel, (f + 500) / 1000};
                }
                modes.add(mode);
            }
        }
    }

    // i advances only at the end of the body, because removing an entry brings the next one to the
    // same index.
    for (int32_t i = 0; i < s->numResolutions;) {
        XcfgResolutionRec &r = s->resolutions[i];
        int32_t k = modeFor(modes, r);
        if (k < 0) {
            removeResolution(s, i);
            changed = 1;
            continue;
        }
        int32_t refresh = modes.items[k].refresh;
        // A configured rate that differs from the mode's is kept if the formula's timing for it
        // fits the monitor and the visual; otherwise it is replaced by the mode's. A rate of 0
        // stays 0.
        if (r.refresh != 0 && refresh != r.refresh &&
            !formulaFits(m, b->capabilities, v.maxPixelClock, r.width, r.height, r.refresh)) {
            r.refresh = refresh;
            changed = 1;
        }
        i++;
    }

    // With no resolution left, the last mode found becomes the single entry, with its rate left
    // open as 0.
    if (s->numResolutions == 0 && modes.count > 0) {
        const XcfgResolutionRec &last = modes.items[modes.count - 1];
        XcfgResolutionRec one{last.width, last.height, 0};
        if (!s->resolutions)
            XcfgAppend(&s->resolutions, &s->numResolutions, one);
        else {
            // Removing entries lowers the count but keeps the array, so slot 0 can be reused
            // without allocating.
            s->resolutions[0] = one;
            s->numResolutions = 1;
        }
        changed = 1;
    } else if (s->numResolutions > 1 && v.numDesktops <= 0) {
        // When the visual lists no desktops, only the first resolution is kept.
        s->numResolutions = 1;
        changed = 1;
    }

    List<XcfgDesktopRec> desktops;
    for (int32_t i = 0; i < v.numDesktops; i++)
        desktops.add(XcfgDesktopRec{v.desktops[i].width, v.desktops[i].height});
    // The desktop must be one the visual lists and must cover the remaining resolutions, so this
    // has to follow the pruning above. With a resolution of 1280x1024, a 1024x768 desktop is reset
    // to 0x0.
    if (s->desktopWidth && s->desktopHeight) {
        bool listed = false;
        for (int32_t i = 0; i < desktops.count; i++)
            listed |= desktops.items[i].width == s->desktopWidth && desktops.items[i].height == s->desktopHeight;
        bool covers = true;
        for (int32_t i = 0; i < s->numResolutions; i++)
            covers &= s->resolutions[i].width <= s->desktopWidth && s->resolutions[i].height <= s->desktopHeight;
        if (!listed || !covers) {
            s->desktopWidth = s->desktopHeight = 0;
            changed = 1;
        }
    }

    // The lists are handed over at the very end; until then they own their arrays, and the early
    // return above frees depths through its destructor.
    modes.handTo(numModes, modesOut);
    desktops.handTo(numDesktops, desktopsOut);
    classes.handTo(numClasses, classesOut);
    depths.handTo(numDepths, depthsOut);
    return changed;
}

namespace {

// Index of the first (or, with last, the final) entry that pred accepts; -1.
template <class Pred>
int32_t find(int32_t n, const XcfgDepthRec *d, bool last, Pred pred)
{
    int32_t found = -1;
    for (int32_t i = 0; i < n; i++)
        if (pred(d[i])) {
            if (!last)
                return i;
            found = i;
        }
    return found;
}

} // namespace

// Goes from the most specific wish to the least: overlays, then packed 24 bit, then plain depth.
// The result is an index, and 0 is also the answer for missing input or when no depth is asked
// for.
int32_t XcfgChooseVisual(const XcfgScreenRec *s, int32_t n, const XcfgDepthRec *d)
{
    if (!s || n <= 0 || !d)
        return 0;
    int32_t b = s->baseDepth;
    int32_t e = s->overlayDepth;
    int32_t k = static_cast<int32_t>(s->secCRTC);
    int32_t i;

    if (s->overlays) {
        // field selects the entry's overlay depth or its depth.
        auto overlaySearch = [&](int32_t want, bool overlayField) -> int32_t {
            auto value = [&](const XcfgDepthRec &x) { return overlayField ? x.overlayDepth : x.depth; };
            int32_t r;
            // The four steps loosen the match: exact depth on the wanted secCRTC, exact depth on
            // any, the first deeper entry, then the last shallower one. For a wish of 8 among
            // overlays of 4 and 15, the third step returns the 15.
            if ((r = find(n, d, false, [&](const XcfgDepthRec &x) { return x.overlay && value(x) == want && x.secCRTC == k; })) >= 0)
                return r;
            if ((r = find(n, d, false, [&](const XcfgDepthRec &x) { return x.overlay && value(x) == want; })) >= 0)
                return r;
            if ((r = find(n, d, false, [&](const XcfgDepthRec &x) { return x.overlay && value(x) > want; })) >= 0)
                return r;
            return find(n, d, true, [&](const XcfgDepthRec &x) { return x.overlay && value(x) < want; });
        };
        // The overlay depth is tried before the base depth, and a depth of 0 or less counts as no
        // wish. After both, any overlay visual is accepted.
        if (e > 0 && (i = overlaySearch(e, true)) >= 0)
            return i;
        if (b > 0 && (i = overlaySearch(b, false)) >= 0)
            return i;
        if ((i = find(n, d, false, [](const XcfgDepthRec &x) { return x.overlay != 0; })) >= 0)
            return i;
        // No entry has an overlay at this point. The search goes on among plain visuals, with the
        // overlay depth, if given, as the wanted depth and secCRTC back at 0.
        if (e > 0)
            b = e;
        k = 0;
    }
    if (s->packed24) {
        if ((i = find(n, d, false, [&](const XcfgDepthRec &x) { return x.packed && x.secCRTC == k; })) >= 0)
            return i;
        if ((i = find(n, d, false, [](const XcfgDepthRec &x) { return x.packed != 0; })) >= 0)
            return i;
        // Without a packed visual, the nearest substitute is an ordinary one of depth 24.
        b = 24;
        k = 0;
    }
    if (b <= 0)
        return 0;
    // Plain visuals go through the same loosening. Among depths 8, 15 and 24, a wish for 16 gives
    // 24, and a wish for 32 gives the last shallower entry, again 24.
    if ((i = find(n, d, false, [&](const XcfgDepthRec &x) { return !x.overlay && x.depth == b && x.secCRTC == k; })) >= 0)
        return i;
    if ((i = find(n, d, false, [&](const XcfgDepthRec &x) { return !x.overlay && x.depth == b; })) >= 0)
        return i;
    if ((i = find(n, d, false, [&](const XcfgDepthRec &x) { return !x.overlay && x.depth > b; })) >= 0)
        return i;
    if ((i = find(n, d, true, [&](const XcfgDepthRec &x) { return !x.overlay && x.depth < b; })) >= 0)
        return i;
    // A plain visual of whatever depth would have matched above, so from here on the list holds
    // overlay visuals alone, and the wanted depth is compared with their overlay depth.
    if ((i = find(n, d, false, [&](const XcfgDepthRec &x) { return x.overlay && x.overlayDepth == b; })) >= 0)
        return i;
    if ((i = find(n, d, false, [&](const XcfgDepthRec &x) { return x.overlay && x.overlayDepth > b; })) >= 0)
        return i;
    if ((i = find(n, d, true, [&](const XcfgDepthRec &x) { return x.overlay && x.overlayDepth < b; })) >= 0)
        return i;
    return 0;
}

// In the screen's fields -1 means no preference. Wishes are dropped in the order gamma, depth,
// class until an entry matches, so the layer is held longest; index 0 is the last resort.
int32_t XcfgChooseVisualClass(const XcfgScreenRec *s, int32_t n, const XcfgVisualClassRec *v)
{
    if (!s || n <= 0 || !v)
        return 0;
    int32_t c = s->visualClass, d = s->depth, l = s->layer, g = s->gammaCorrection;
    int32_t m = v[0].depth;
    for (int32_t i = 1; i < n; i++)
        if (v[i].depth > m)
            m = v[i].depth;
    // When the deepest entry has 1 or 4 bits and no class is asked for, a static class is
    // preferred. This has to precede the test for no wishes at all, which would otherwise return
    // index 0 at once.
    if (m == 1 && c == -1)
        c = StaticGray;
    if (m == 4 && c == -1)
        c = StaticColor;
    if (c == -1 && d == -1 && l == -1 && g == -1)
        return 0;
    auto asked = [](int32_t want, int32_t have) { return want == -1 || want == have; };
    for (int32_t i = 0; i < n; i++)
        if (asked(c, v[i].visualClass) && asked(d, v[i].depth) && asked(l, v[i].layer) &&
            asked(g, static_cast<int32_t>(v[i].gamma)))
            return i;
    for (int32_t i = 0; i < n; i++)
        if (asked(c, v[i].visualClass) && asked(d, v[i].depth) && asked(l, v[i].layer))
            return i;
    for (int32_t i = 0; i < n; i++)
        if (asked(c, v[i].visualClass) && asked(l, v[i].layer))
            return i;
    // With no layer wish there is nothing left to match on.
    if (l == -1)
        return 0;
    for (int32_t i = 0; i < n; i++)
        if (v[i].layer == l)
            return i;
    return 0;
}

// Null gives an empty string. A packed depth of 24 with secCRTC 2 gives "16M, Packed, Dual View".
char *XcfgCvtDepthToString(const XcfgDepthRec *d)
{
    char text[64] = "";
    if (!d)
        return strdup(text);
    const char *count = "";
    switch (d->depth) {
    case 4: count = "16"; break;
    case 8: count = "256"; break;
    case 15: count = "32K"; break;
    case 16: count = "64K"; break;
    case 24: count = "16M"; break;
    default: break;
    }
    snprintf(text, sizeof text, "%s%s%s%s", count, d->overlay ? ", Overlays" : "", d->packed ? ", Packed" : "",
             d->secCRTC == 2 ? ", Dual View" : d->secCRTC == 1 ? ", Zoom View" : "");
    return strdup(text);
}

char *XcfgCvtVisualToString(const XcfgVisualClassRec *v)
{
    // Indexed by visual class, so the order must follow the VisualClass numbers, and the range
    // check below must follow the length of this table.
    static constexpr const char *kNames[] = {"StaticGray", "GrayScale", "StaticColor",
                                             "PseudoColor", "TrueColor", "DirectColor"};
    char text[64] = "";
    if (!v)
        return strdup(text);
    // Covers -1, the value for no preference; layer and gamma are then left out of the text.
    if (v->visualClass < 0 || v->visualClass > 5) {
        snprintf(text, sizeof text, "Default");
        return strdup(text);
    }
    // Class 4 on layer 1 without gamma reads "TrueColor(Overlay)". Layers 0 and -1 get no mark of
    // their own.
    const char *suffix = v->layer == 1 ? (v->gamma ? "(Overlay,Gamma)" : "(Overlay)") : v->gamma ? "(Gamma)" : "";
    snprintf(text, sizeof text, "%s%s", kNames[v->visualClass], suffix);
    return strdup(text);
}
