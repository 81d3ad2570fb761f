// Colormaps and colour allocation: creating and freeing colormaps, read-only
// and read-write cells and planes for clients, matching requested colours
// against existing cells, storing and querying, giving a client's cells back,
// copying a colormap, and the ColormapNotify events of installation changes.
// The screen's colormap procedures do the hardware work.
#include "vantor/colormap.h"

#include <string.h>

#include <initializer_list>

#include "dix/client.h"
#include "dix/events.h"
#include "dix/window.h"
#include "os/ext_hooks.h"
#include "vantor/os.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/window.h"

namespace {

// Manages the cells of colormaps and who holds them. A cell's refcnt is a positive count of
// read-only holders, or CM_CellFree, CM_CellPrivate or CM_CellTemporary. Each client's list of
// indices records its holdings, and freeing a pixel looks there for the right to do so. Allocation
// goes through FindColor for shared colours and cellSearch for writable ones; freeCo, freePixels
// and FreeColormap give cells back. Cell state, client list and free count describe the same facts
// and must change together, which is why the failure paths undo their steps.
constexpr uint32_t kRemoved = 0xFFFFFFFF;

// One channel of a colormap seen through pointers, so that the same code serves red, green, blue
// and undivided maps. Writes through it change the colormap itself. The mask applies to whole
// pixels, while indices in the lists and cells are already shifted down.
struct SubMap {
    ColorEntry *cells;
    int32_t *freeCount;
    int32_t *counts;     // 128, by client
    uint32_t **lists;    // 128, by client
    uint32_t mask;       // all ones for the pseudo channel
    int shift;
    int size;            // values of the channel, or the entries
};

int entriesOf(const ColormapRecord *pmap)
{
    int n = pmap->pVisual->colormapEntries;
    return n > 0 ? n : 0;
}

// Values of a colour channel: (mask >> shift) + 1, never more than cells.
int channelValues(const ColormapRecord *pmap, uint32_t mask, int shift)
{
    // A mask of 0xF800 with shift 11 gives 31 + 1 = 32 values. The sum is taken in 64 bits because
    // a mask of all ones with shift 0 would wrap to 0 in 32.
    uint64_t n = uint64_t(mask >> (shift & 31)) + 1;
    int entries = entriesOf(pmap);
    return n > uint64_t(entries) ? entries : int(n);
}

// An undivided map keeps its cells in the red arrays. PSEUDOMAP and REDMAP therefore reach the
// same cells, counts and lists, and differ in mask, shift and size.
SubMap subMap(ColormapRecord *pmap, int channel)
{
    const VisualRecord *v = pmap->pVisual;
    switch (channel) {
    case GREENMAP:
        return {pmap->green, &pmap->freeGreen, pmap->numPixelsGreen, pmap->clientPixelsGreen, v->greenMask,
                v->offsetGreen, channelValues(pmap, v->greenMask, v->offsetGreen)};
    case BLUEMAP:
        return {pmap->blue, &pmap->freeBlue, pmap->numPixelsBlue, pmap->clientPixelsBlue, v->blueMask,
                v->offsetBlue, channelValues(pmap, v->blueMask, v->offsetBlue)};
    case REDMAP:
        return {pmap->red, &pmap->freeRed, pmap->numPixelsRed, pmap->clientPixelsRed, v->redMask, v->offsetRed,
                channelValues(pmap, v->redMask, v->offsetRed)};
    default:
        return {pmap->red, &pmap->freeRed, pmap->numPixelsRed, pmap->clientPixelsRed, 0xFFFFFFFF, 0,
                entriesOf(pmap)};
    }
}

uint32_t rgbMask(const ColormapRecord *pmap)
{
    return pmap->pVisual->redMask | pmap->pVisual->greenMask | pmap->pVisual->blueMask;
}

// The client number indexes arrays of MAXCLIENTS elements, so entry points check it before they
// touch a list.
bool validClient(int client)
{
    return client >= 0 && client < MAXCLIENTS;
}

// fShared tells which form of co is in use: pointers to three shared records, or three values in
// the cell itself. Reading the wrong one would take a pointer for a colour.
uint16_t redOf(const ColorEntry &e)
{
    return e.fShared ? e.co.shco.red->color : e.co.local.red;
}
uint16_t greenOf(const ColorEntry &e)
{
    return e.fShared ? e.co.shco.green->color : e.co.local.green;
}
uint16_t blueOf(const ColorEntry &e)
{
    return e.fShared ? e.co.shco.blue->color : e.co.local.blue;
}

// Reads the local values without looking at fShared. That holds because the searches call the
// comparison for cells with a positive count alone, while shared records are attached to cells
// taken as CM_CellPrivate.
int allComp(const ColorEntry *e, const xrgb *rgb)
{
    return e->co.local.red == rgb->red && e->co.local.green == rgb->green && e->co.local.blue == rgb->blue;
}
int redComp(const ColorEntry *e, const xrgb *rgb)
{
    return e->co.local.red == rgb->red;
}
int greenComp(const ColorEntry *e, const xrgb *rgb)
{
    return e->co.local.green == rgb->green;
}
int blueComp(const ColorEntry *e, const xrgb *rgb)
{
    return e->co.local.blue == rgb->blue;
}

// ---- Windows ----

XID effectiveColormap(const WindowRecord *pWin)
{
    if (pWin->drawable.drawableClass == InputOnly)
        return None;
    // A window without an optional record inherits the colormap of its nearest ancestor that has
    // one. The window itself is looked at first.
    for (const WindowRecord *w = pWin; w; w = w->parent)
        if (w->optional)
            return w->optional->colormap;
    return None;
}

// Pre-order walk of the screen's window tree; proc's result is ignored, the
// walk always goes on into the children.
template <class Proc>
void walkScreenWindows(const ScreenRecord *pScreen, Proc proc)
{
    if (!WindowTable || pScreen->index < 0 || pScreen->index >= MAXSCREENS)
        return;
    WindowRecord *root = WindowTable[pScreen->index];
    WindowRecord *w = root;
    while (w) {
        proc(w);
        if (w->firstChild) {
            w = w->firstChild;
            continue;
        }
        // From a leaf, climbs until some window has a next sibling. The test against root comes
        // first, so the walk never leaves the tree. proc runs before the links are read and
        // therefore must not unlink the window it is given.
        while (w != root && !w->nextSib)
            w = w->parent;
        if (w == root)
            break;
        w = w->nextSib;
    }
}

void sendColormapNotify(WindowRecord *pWin, XID colormap, bool isNew, int state)
{
    xEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.u.u.type = ColormapNotify;
    ev.u.colormap.window = pWin->drawable.id;
    ev.u.colormap.colormap = colormap;
    ev.u.colormap.c_new = isNew ? xTrue : xFalse;
    ev.u.colormap.state = static_cast<CARD8>(state);
    DeliverEvents(pWin, &ev, 1, nullptr);
}

// ---- Cells ----

void releaseShared(SharedColorRecord *rec)
{
    // A record counts the cells that refer to it, not the clients. It goes when the last of those
    // cells is freed.
    if (--rec->refcnt == 0)
        Xfree(rec);
}

// One holder gives the cell back; the last one frees it.
void freeCell(ColormapRecord *pmap, uint32_t index, int channel)
{
    SubMap m = subMap(pmap, channel);
    ColorEntry *e = &m.cells[index];
    // With three holders the count drops to 2 and the cell stays in use. A count of 1, a private
    // cell and a temporary one all go on to be freed. The caller has to pass an index inside the
    // sub-map, as none is checked here.
    if (e->refcnt > 1) {
        e->refcnt--;
        return;
    }
    // Freeing a free cell must not raise the free count a second time.
    if (e->refcnt == CM_CellFree)
        return;
    if (e->fShared) {
        releaseShared(e->co.shco.red);
        releaseShared(e->co.shco.green);
        releaseShared(e->co.shco.blue);
        e->fShared = FALSE;
    }
    e->refcnt = CM_CellFree;
    (*m.freeCount)++;
}

// Adds one holding at the end of the client's list. A pixel allocated twice is listed twice,
// matching the two references in the cell. On failure the old list and its count still stand, and
// the caller has to undo what it did to the cell.
bool appendPixel(SubMap &m, int client, uint32_t index)
{
    int32_t n = m.counts[client];
    auto *list = static_cast<uint32_t *>(Xrealloc(m.lists[client], (static_cast<long>(n) + 1) * 4));
    if (!list)
        return false;
    list[n] = index;
    m.lists[client] = list;
    m.counts[client] = n + 1;
    return true;
}

// Undoes the latest appendPixel. The block is freed only when the list becomes empty; otherwise it
// keeps its size and the next append resizes it.
void dropLastPixel(SubMap &m, int client)
{
    if (m.counts[client] > 0 && --m.counts[client] == 0) {
        Xfree(m.lists[client]);
        m.lists[client] = nullptr;
    }
}

// The nearest cell: smallest squared distance over the channel's
// components, exact in 64 bits; the lower index wins a tie.
uint32_t findBestPixel(const ColorEntry *cells, int size, const xrgb *rgb, int channel)
{
    // Looks at every cell, used or not, so it suits maps whose cells are all filled in. An empty
    // range returns 0.
    uint64_t best = UINT64_MAX;
    uint32_t bestIndex = 0;
    for (int i = 0; i < size; ++i) {
        const ColorEntry &e = cells[i];
        // One component can differ by 65535, whose square is 4294836225; three of them add up to
        // 12884508675, more than 32 bits hold.
        auto sq = [](int64_t d) { return uint64_t(d * d); };
        uint64_t sum = 0;
        if (channel == PSEUDOMAP || channel == REDMAP)
            sum += sq(int64_t(redOf(e)) - rgb->red);
        if (channel == PSEUDOMAP || channel == GREENMAP)
            sum += sq(int64_t(greenOf(e)) - rgb->green);
        if (channel == PSEUDOMAP || channel == BLUEMAP)
            sum += sq(int64_t(blueOf(e)) - rgb->blue);
        if (sum < best) {
            best = sum;
            bestIndex = uint32_t(i);
        }
    }
    return bestIndex;
}

// The root hint: the last in-use cell of the default colormap that matches,
// visited from the start index upward with wrap-around.
bool findColorInRootCmap(ColormapRecord *prootmap, const xrgb *rgb, uint32_t *pPixel, int channel,
                         ColorCompareProc comp)
{
    SubMap m = subMap(prootmap, channel);
    if (m.size <= 0)
        return false;
    bool matched = false;
    // The start index comes in unshifted, and one outside the range begins at 0. The result goes
    // out shifted into pixel position. Without a match *pPixel keeps its value.
    uint32_t pixel = *pPixel < uint32_t(m.size) ? *pPixel : 0;
    int shift = channel == PSEUDOMAP ? 0 : m.shift;
    for (int count = 0; count < m.size; ++count) {
        const ColorEntry *e = &m.cells[pixel];
        if (e->refcnt > 0 && comp(e, rgb)) {
            *pPixel = pixel << shift;
            matched = true;
        }
        if (++pixel >= uint32_t(m.size))
            pixel = 0;
    }
    return matched;
}

void storeOne(ColormapRecord *pmap, const xColorItem &item)
{
    // The screen procedure takes a pointer it may write through, so it gets a copy of the caller's
    // item.
    xColorItem def = item;
    pmap->pScreen->StoreColors(pmap, 1, &def);
}

// Sends every cell in use to the screen in one call.
void updateColors(ColormapRecord *pmap)
{
    int size = entriesOf(pmap);
    if (size == 0)
        return;
    auto *defs = static_cast<xColorItem *>(Xalloc(static_cast<long>(size) * long(sizeof(xColorItem))));
    // Without memory nothing is sent to the screen; the cells themselves are already correct in
    // the colormap.
    if (!defs)
        return;
    const VisualRecord *v = pmap->pVisual;
    int n = 0;
    if (pmap->visualClass == DirectColor) {
        for (int i = 0; i < size; ++i) {
            // The three channels of a DirectColor map are used independently, so index i is sent
            // as soon as one of them has a cell in use there.
            if (!pmap->red[i].refcnt && !pmap->green[i].refcnt && !pmap->blue[i].refcnt)
                continue;
            xColorItem &d = defs[n++];
            d.pixel = ((uint32_t(i) << v->offsetRed) & v->redMask) | ((uint32_t(i) << v->offsetGreen) & v->greenMask) |
                      ((uint32_t(i) << v->offsetBlue) & v->blueMask);
            d.red = pmap->red[i].co.local.red;
            d.green = pmap->green[i].co.local.green;
            d.blue = pmap->blue[i].co.local.blue;
            d.flags = DoRed | DoGreen | DoBlue;
            d.pad = 0;
        }
    } else {
        for (int i = 0; i < size; ++i) {
            const ColorEntry &e = pmap->red[i];
            if (!e.refcnt)
                continue;
            xColorItem &d = defs[n++];
            d.pixel = uint32_t(i);
            d.red = redOf(e);
            d.green = greenOf(e);
            d.blue = blueOf(e);
            d.flags = DoRed | DoGreen | DoBlue;
            d.pad = 0;
        }
    }
    if (n)
        pmap->pScreen->StoreColors(pmap, n, defs);
    Xfree(defs);
}

// Gives back every cell the client holds in the map.
void freePixels(ColormapRecord *pmap, int client)
{
    // In the static classes AllocColor only adds to the client's list and raises no cell count, so
    // the lists are simply dropped. In the dynamic classes each list entry stands for one
    // reference that has to be given back first.
    bool dynamic = IsDynamicClass(pmap->visualClass);
    if (dynamic) {
        uint32_t *list = pmap->clientPixelsRed[client];
        int n = pmap->numPixelsRed[client];
        bool grabbed = LbxIsColormapGrabbed(pmap);
        if (grabbed) {
            LbxStartFreedPixels();
            LbxSortPixels(list, n);
        }
        bool freed = false;
        for (int i = 0; i < n; ++i) {
            // REDMAP also serves undivided maps, whose cells are in the red arrays. The cell may
            // stay in use afterwards if others hold it, hence the check of its state.
            freeCell(pmap, list[i], REDMAP);
            if (pmap->red[list[i]].refcnt == CM_CellFree) {
                if (grabbed)
                    LbxAddFreedPixel(pmap, list[i]);
                else
                    freed = true;
            }
        }
        if (grabbed)
            LbxFlushFreedPixels(pmap);
        else if (freed)
            LbxClearColormapGrabFlag(pmap);
    }
    Xfree(pmap->clientPixelsRed[client]);
    pmap->clientPixelsRed[client] = nullptr;
    pmap->numPixelsRed[client] = 0;
    // The undivided classes have no green and blue arrays, so those lists are touched in the
    // decomposed ones alone.
    if (IsDecomposedClass(pmap->visualClass)) {
        for (int channel : {GREENMAP, BLUEMAP}) {
            SubMap m = subMap(pmap, channel);
            if (dynamic)
                for (int i = 0; i < m.counts[client]; ++i)
                    freeCell(pmap, m.lists[client][i], channel);
            Xfree(m.lists[client]);
            m.lists[client] = nullptr;
            m.counts[client] = 0;
        }
    }
}

// Moves the client's cells of one sub-map from the source to the new map.
void copyFree(int channel, int client, ColormapRecord *pSrc, ColormapRecord *pDst)
{
    SubMap src = subMap(pSrc, channel);
    SubMap dst = subMap(pDst, channel);
    uint32_t *list = src.lists[client];
    int n = src.counts[client];
    int newlyUsed = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t pix = list[i];
        ColorEntry *s = &src.cells[pix];
        ColorEntry *d = &dst.cells[pix];
        // A pixel the client holds more than once appears again in the list. Say the source count
        // of cell 7 is 3 and this client holds it twice: the first visit makes the new count 1 and
        // the source 2, the second makes them 2 and 1, leaving the other holder's reference
        // behind.
        if (d->refcnt > 0) {
            d->refcnt++;
        } else {
            *d = *s;
            newlyUsed++;
            // Holdings of other clients are not carried over, so a counted cell starts at 1. A
            // private cell keeps its state.
            if (s->refcnt > 0)
                d->refcnt = 1;
            else
                s->fShared = FALSE; // the shared records now belong to the new map
        }
        // Must come after the copy: when this was the last reference, freeing clears the source
        // cell, and a shared cell whose fShared was still set would release its records.
        freeCell(pSrc, pix, channel);
    }
    *dst.freeCount -= newlyUsed;
    // The list moves as a whole instead of being copied, so the source must forget it, or both
    // maps would free the same block.
    dst.lists[client] = list;
    dst.counts[client] = n;
    src.lists[client] = nullptr;
    src.counts[client] = 0;
}

// ---- Cell search for read-write cells and planes ----

// Ascending subsets of mask: 0, then (s - mask) & mask until 0 again.
inline uint64_t nextSubset(uint64_t s, uint64_t mask)
{
    // With mask 5 the sequence is 0, 1, 4, 5 and then 0 again: (0 - 5) & 5 = 1, (1 - 5) & 5 = 4,
    // (4 - 5) & 5 = 5, (5 - 5) & 5 = 0. Unsigned wrap-around is what makes the borrow skip the
    // bits outside the mask.
    return (s - mask) & mask;
}

bool groupFree(const ColorEntry *cells, uint64_t base, uint64_t mask)
{
    // The base must have none of the mask bits set, so that adding a subset cannot carry, and base
    // + mask must lie below the entry count. The searches in cellSearch choose their bases that
    // way.
    uint64_t s = 0;
    do {
        if (cells[base + s].refcnt != CM_CellFree)
            return false;
        s = nextSubset(s, mask);
    } while (s);
    return true;
}

// Takes the groups: the bases first (ascending), then the other cells of
// each group, groups from the last base to the first.
void takeGroups(ColorEntry *cells, const uint64_t *bases, int c, uint64_t mask, uint32_t *out)
{
    for (int i = 0; i < c; ++i)
        out[i] = uint32_t(bases[i]);
    // The caller hands the first c values to the client as its pixels, so the bases have to come
    // first. Bases 0 and 2 with mask 1 give 0, 2, 3, 1.
    uint32_t *p = out + c;
    for (int i = c - 1; i >= 0; --i) {
        uint64_t s = 0;
        do {
            ColorEntry &e = cells[bases[i] + s];
            e.refcnt = CM_CellPrivate;
            e.fShared = FALSE;
            if (s)
                *p++ = uint32_t(bases[i] + s);
            s = nextSubset(s, mask);
        } while (s);
    }
}

// Finds c groups of 2^p free cells; writes the c << p pixels and the mask.
bool cellSearch(ColorEntry *cells, int entries, int planes, int c, int p, bool contig, uint32_t *out,
                uint32_t *pmask)
{
    // Signed 64-bit, because E - mask goes negative when a mask exceeds the map; the loops below
    // then simply do not run.
    const int64_t E = entries;
    const int D = planes > 32 ? 32 : planes;
    // Without planes any free cells will do. They are first collected and marked only when enough
    // were found, so a failed search changes no cell.
    if (p == 0) {
        int found = 0;
        for (int i = 0; i < entries && found < c; ++i)
            if (cells[i].refcnt == CM_CellFree)
                out[found++] = uint32_t(i);
        if (found < c)
            return false;
        for (int i = 0; i < c; ++i) {
            cells[out[i]].refcnt = CM_CellPrivate;
            cells[out[i]].fShared = FALSE;
        }
        *pmask = 0;
        return true;
    }
    if (p > D)
        return false;
    auto *bases = static_cast<uint64_t *>(Xalloc(static_cast<long>(c) * 8));
    if (!bases)
        return false;
    bool ok = false;
    // Tries p adjacent plane bits at each position from the lowest up: for p = 2 the masks are 3,
    // 6, 12 and so on. The first mask with c free groups wins.
    for (int s = 0; s <= D - p && !ok; ++s) {
        uint64_t mask = ((uint64_t(1) << p) - 1) << s;
        int found = 0;
        // The bound keeps the highest cell of a group, pixel + mask, inside the map.
        for (int64_t pixel = 0; pixel < E - int64_t(mask) && found < c;) {
            if (groupFree(cells, uint64_t(pixel), mask))
                bases[found++] = uint64_t(pixel);
            ++pixel;
            // Jumps over values that have mask bits set. With mask 6 the bases run 0, 1, then 2 &
            // 6 is not zero and 2 + 6 = 8 follows, then 9.
            if (uint64_t(pixel) & mask)
                pixel += int64_t(mask);
        }
        if (found == c) {
            takeGroups(cells, bases, c, mask, out);
            *pmask = uint32_t(mask);
            ok = true;
        }
    }
    // Scattered masks are tried last and only if the caller did not ask for contiguous planes. One
    // plane, or as many planes as the map has, leaves no scattered mask to try.
    if (!ok && !contig && p > 1 && D >= 3 && p < D) {
        // The smallest and largest mask of p bits with a gap. For p = 2 and D = 8, lo is (3 << 1)
        // - 1 = 5, binary 101, and hi is 128 + 32 = 160, binary 10100000.
        uint64_t lo = (uint64_t(3) << (p - 1)) - 1;
        uint64_t hi = (((uint64_t(1) << (p - 1)) - 1) << (D - p + 1)) + (uint64_t(1) << (D - p - 1));
        // A mask at or above the entry count leaves no base below E - mask.
        if (E > 0 && hi > uint64_t(E - 1))
            hi = uint64_t(E - 1);
        for (uint64_t mask = lo; mask <= hi && !ok; ++mask) {
            if (__builtin_popcountll(mask) != p)
                continue;
            int found = 0;
            // With gaps in the mask the jump used above does not apply, so each pixel is looked at
            // and those with mask bits set are passed over.
            for (int64_t pixel = 0; pixel < E - int64_t(mask) && found < c; ++pixel) {
                if (uint64_t(pixel) & mask)
                    continue;
                if (groupFree(cells, uint64_t(pixel), mask))
                    bases[found++] = uint64_t(pixel);
            }
            if (found == c) {
                takeGroups(cells, bases, c, mask, out);
                *pmask = uint32_t(mask);
                ok = true;
            }
        }
    }
    Xfree(bases);
    return ok;
}

// c colours of p planes in the pseudo sub-map; the n new pixels are at
// *newPixels in the client's list afterwards.
int allocPseudo(int client, ColormapRecord *pmap, int c, int p, bool contig, uint32_t *pixels, uint32_t *pmask,
                uint32_t **newPixels)
{
    // Keeps the shift below within range; c below 1 would make an empty request.
    if (p < 0 || p >= 32 || c < 1)
        return BadAlloc;
    // Each colour needs a cell for every combination of its planes: 3 colours with 2 planes take 3
    // << 2 = 12 cells. The free count gives a quick refusal before any searching.
    uint64_t n = uint64_t(c) << p;
    if (n > uint64_t(pmap->freeRed > 0 ? pmap->freeRed : 0))
        return BadAlloc;
    auto *found = static_cast<uint32_t *>(Xalloc(static_cast<long>(n) * 4));
    if (!found)
        return BadAlloc;
    if (!cellSearch(pmap->red, entriesOf(pmap), pmap->pVisual->nplanes, c, p, contig, found, pmask)) {
        Xfree(found);
        return BadAlloc;
    }
    int32_t old = pmap->numPixelsRed[client];
    auto *list = static_cast<uint32_t *>(Xrealloc(pmap->clientPixelsRed[client], (long(old) + long(n)) * 4));
    // cellSearch has already marked the cells private, so they are set free again. The free count
    // has not been lowered yet and needs no repair.
    if (!list) {
        for (uint64_t i = 0; i < n; ++i)
            pmap->red[found[i]].refcnt = CM_CellFree;
        Xfree(found);
        return BadAlloc;
    }
    memcpy(list + old, found, size_t(n) * 4);
    // The caller receives the c base pixels alone; the client's list gets all n, since each of
    // them can be freed later.
    memcpy(pixels, found, size_t(c) * 4);
    pmap->clientPixelsRed[client] = list;
    pmap->numPixelsRed[client] = old + int32_t(n);
    pmap->freeRed -= int32_t(n);
    // Points into the client's own list, so it holds only until that list is next resized.
    if (newPixels)
        *newPixels = list + old;
    Xfree(found);
    return Success;
}

// c colours with r, g and b planes in the three sub-maps of a DirectColor map.
int allocDirect(int client, ColormapRecord *pmap, int c, int r, int g, int b, bool contig, uint32_t *pixels,
                uint32_t *prmask, uint32_t *pgmask, uint32_t *pbmask)
{
    const int planes[3] = {r, g, b};
    for (int p : planes)
        if (p < 0 || p >= 32)
            return BadAlloc;
    if (c < 1)
        return BadAlloc;
    // All three channels are checked against their free counts before a cell is taken in any of
    // them.
    uint64_t n[3];
    for (int ch = 0; ch < 3; ++ch) {
        SubMap m = subMap(pmap, ch);
        n[ch] = uint64_t(c) << planes[ch];
        if (n[ch] > uint64_t(*m.freeCount > 0 ? *m.freeCount : 0))
            return BadAlloc;
    }
    uint32_t *found[3] = {};
    uint32_t masks[3] = {};
    // Counts the channels whose cells have been marked private. The failure path frees exactly
    // those; a channel whose search failed has marked nothing.
    int done = 0;
    bool ok = true;
    for (int ch = 0; ch < 3 && ok; ++ch) {
        SubMap m = subMap(pmap, ch);
        found[ch] = static_cast<uint32_t *>(Xalloc(static_cast<long>(n[ch]) * 4));
        ok = found[ch] && cellSearch(m.cells, entriesOf(pmap), pmap->pVisual->nplanes, c, planes[ch], contig,
                                     found[ch], &masks[ch]);
        if (ok)
            done = ch + 1;
    }
    uint32_t *lists[3] = {};
    for (int ch = 0; ch < 3 && ok; ++ch) {
        SubMap m = subMap(pmap, ch);
        lists[ch] = static_cast<uint32_t *>(
            Xrealloc(m.lists[client], (static_cast<long>(m.counts[client]) + long(n[ch])) * 4));
        // A grown list is stored at once, since the old block may be gone. Its count stays as it
        // was until everything has succeeded, so after a failure the list is merely longer than
        // needed.
        if (lists[ch])
            m.lists[client] = lists[ch];
        else
            ok = false;
    }
    if (!ok) {
        for (int ch = 0; ch < done; ++ch) {
            SubMap m = subMap(pmap, ch);
            for (uint64_t i = 0; i < n[ch]; ++i)
                m.cells[found[ch][i]].refcnt = CM_CellFree;
        }
        for (uint32_t *f : found)
            Xfree(f);
        return BadAlloc;
    }
    for (int i = 0; i < c; ++i)
        pixels[i] = 0;
    // The search works with indices from 0 in each channel; shifting turns masks and bases into
    // pixel bits. Bases 1, 2 and 3 with shifts 16, 8 and 0 combine into pixel 0x010203.
    uint32_t *outMasks[3] = {prmask, pgmask, pbmask};
    for (int ch = 0; ch < 3; ++ch) {
        SubMap m = subMap(pmap, ch);
        *outMasks[ch] = masks[ch] << m.shift;
        memcpy(m.lists[client] + m.counts[client], found[ch], size_t(n[ch]) * 4);
        for (int i = 0; i < c; ++i)
            pixels[i] |= found[ch][i] << m.shift;
        // From here on nothing can fail, so counts and free counts are brought in line with the
        // cells taken above.
        m.counts[client] += int32_t(n[ch]);
        *m.freeCount -= int32_t(n[ch]);
        Xfree(found[ch]);
    }
    return Success;
}

// Shared colour records for the cells of a plane allocation in a
// GrayScale or PseudoColor map: a channel's record is shared by the cells
// that differ only in the other channels' planes.
bool allocShared(ColormapRecord *pmap, const uint32_t *ppix, int c, int r, int g, int b, uint32_t rmask,
                 uint32_t gmask, uint32_t bmask)
{
    const int planes[3] = {r, g, b};
    const uint32_t masks[3] = {rmask, gmask, bmask};
    // One record per colour and per value of the channel's own planes. With c = 1, r = 1, g = 1
    // and b = 0 that is 2 + 2 + 1 = 5 records for 4 cells.
    uint64_t total = (uint64_t(c) << r) + (uint64_t(c) << g) + (uint64_t(c) << b);
    auto *records = static_cast<SharedColorRecord **>(Xcalloc(static_cast<long>(total) * long(sizeof(void *))));
    if (!records)
        return false;
    // All records are obtained before the first cell is changed, so a failure leaves the cells
    // with fShared unset.
    for (uint64_t i = 0; i < total; ++i) {
        records[i] = static_cast<SharedColorRecord *>(Xalloc(sizeof(SharedColorRecord)));
        if (!records[i]) {
            for (uint64_t j = 0; j < i; ++j)
                Xfree(records[j]);
            Xfree(records);
            return false;
        }
    }
    uint64_t next = 0;
    for (int i = 0; i < c; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            // The planes of the two other channels: moving along them changes the cell but not
            // this channel's colour.
            uint32_t other = masks[(ch + 1) % 3] | masks[(ch + 2) % 3];
            uint32_t common = ppix[i] & ~other;
            uint64_t own = masks[ch];
            uint64_t z = 0;
            do {
                SharedColorRecord *rec = records[next++];
                rec->color = 0;
                // The number of cells that will point here. In the example above a red record
                // serves 1 << (2 - 1) = 2 cells and the blue one 1 << 2 = 4, which is what
                // releaseShared counts down.
                rec->refcnt = int16_t(1 << (r + g + b - planes[ch]));
                // The outer loop picks a value of the channel's own planes, and with it a new
                // record; this one visits the cells that share it.
                uint64_t w = 0;
                do {
                    ColorEntry &e = pmap->red[uint32_t(common | z) | uint32_t(w)];
                    if (ch == 0)
                        e.co.shco.red = rec;
                    else if (ch == 1)
                        e.co.shco.green = rec;
                    else
                        e.co.shco.blue = rec;
                    e.fShared = TRUE;
                    w = nextSubset(w, other);
                } while (w);
                z = nextSubset(z, own);
            } while (z);
        }
    }
    Xfree(records);
    return true;
}

// Frees the given pixels (with every combination of the mask bits) from
// one sub-map of the client.
int freeCo(ColormapRecord *pmap, int client, int channel, int npixIn, uint32_t *ppixIn, uint32_t mask)
{
    if (npixIn <= 0)
        return Success;
    SubMap m = subMap(pmap, channel);
    uint32_t cmask = m.mask;
    // Pixel bits that belong to no channel. In a decomposed map they make the pixel invalid, while
    // in an undivided map the range check alone decides.
    uint32_t rgbbad = channel == PSEUDOMAP ? 0 : ~rgbMask(pmap);
    int offset = channel == PSEUDOMAP ? 0 : m.shift;
    uint64_t numents = uint64_t(m.size);
    uint32_t *ppixClient = m.lists[client];
    int npixClient = m.counts[client];
    bool grabbed = LbxIsColormapGrabbed(pmap);
    if (grabbed) {
        LbxStartFreedPixels();
        LbxSortPixels(ppixIn, npixIn);
    }
    // An error does not end the work: remaining pixels are still freed, and the last error found
    // is the one returned.
    int errVal = Success;
    int zapped = 0;
    bool freed = false;
    // Each pixel is freed with every combination of the mask bits. Pixel 4 with mask 3 frees 4, 5,
    // 6 and 7.
    uint64_t comb = 0;
    do {
        for (int i = 0; i < npixIn; ++i) {
            uint32_t pix = ppixIn[i] | uint32_t(comb);
            uint64_t test = uint64_t(pix & cmask) >> offset;
            if (test >= numents || (pix & rgbbad)) {
                clientErrorValue = pix;
                errVal = BadValue;
                continue;
            }
            // Only cells in the client's own list may be given back, so a valid pixel held by
            // somebody else ends in BadAccess.
            int k = 0;
            while (k < npixClient && ppixClient[k] != test)
                ++k;
            if (k == npixClient) {
                errVal = BadAccess;
                continue;
            }
            if (IsDynamicClass(pmap->visualClass)) {
                freeCell(pmap, uint32_t(test), channel);
                if (pmap->red[test].refcnt == CM_CellFree) {
                    if (grabbed)
                        LbxAddFreedPixel(pmap, uint32_t(test));
                    else
                        freed = true;
                }
            }
            // Marked now and squeezed out at the end, so positions stay put while the loops run.
            // Naming a pixel twice therefore needs two holdings. The marker cannot equal an index,
            // as test has been checked against the size.
            ppixClient[k] = kRemoved;
            zapped++;
        }
        comb = nextSubset(comb, mask);
    } while (comb);
    if (grabbed)
        LbxFlushFreedPixels(pmap);
    else if (freed)
        LbxClearColormapGrabFlag(pmap);
    if (zapped) {
        int left = npixClient - zapped;
        // Closes the gaps in order, then shrinks the block. If shrinking fails, the larger block
        // is still good and stays in use.
        if (left > 0) {
            int k = 0;
            for (int i = 0; i < npixClient; ++i)
                if (ppixClient[i] != kRemoved)
                    ppixClient[k++] = ppixClient[i];
            auto *shrunk = static_cast<uint32_t *>(Xrealloc(ppixClient, static_cast<long>(left) * 4));
            if (shrunk)
                ppixClient = shrunk;
        } else {
            Xfree(ppixClient);
            ppixClient = nullptr;
        }
        m.lists[client] = ppixClient;
        m.counts[client] = left;
    }
    return errVal;
}

// The colour resource record of a client that gets its first cells in a
// colormap it does not own.
ColormapClientRecord *newClientRecord(ColormapRecord *pmap, int client)
{
    // Holds the colormap's ID and not its address, because the map may be gone when
    // FreeClientPixels comes to use the record. Null when memory fails.
    auto *pcr = static_cast<ColormapClientRecord *>(Xalloc(sizeof(ColormapClientRecord)));
    if (pcr) {
        pcr->mid = pmap->mid;
        pcr->client = client;
    }
    return pcr;
}

// Zero means that the client's next allocation is its first in this map, which is when it needs a
// colour resource record. A DirectColor map can hold cells in one channel and none in another, so
// all three are added.
int clientHoldings(const ColormapRecord *pmap, int client)
{
    int n = pmap->numPixelsRed[client];
    if (pmap->visualClass == DirectColor)
        n += pmap->numPixelsGreen[client] + pmap->numPixelsBlue[client];
    return n;
}

} // namespace

extern "C" {

// Builds the colormap in one block, optionally gives all cells to the client, registers it as a
// resource and lets the screen finish it. *ppcmap is set only on success. The way to undo a
// failure changes at AddResource: before it the parts are freed by hand, after it through the
// resource.
int CreateColormap(XID mid, ScreenRecord *pScreen, VisualRecord *pVisual, ColormapRecord **ppcmap, int alloc,
                   int client)
{
    if (!validClient(client))
        return BadValue;
    int visualClass = pVisual->visualClass;
    if (!IsDynamicClass(visualClass) && alloc != AllocNone && client != 0)
        return BadMatch;
    const int groups = IsDecomposedClass(visualClass) ? 3 : 1;
    const uint64_t entries = pVisual->colormapEntries > 0 ? uint64_t(pVisual->colormapEntries) : 0;
    // One channel's share of the block: its cells, then the MAXCLIENTS list pointers, then the
    // MAXCLIENTS counts. The pointer steps below follow the same order and sizes and must change
    // with this sum.
    const uint64_t group = entries * sizeof(ColorEntry) + MAXCLIENTS * sizeof(uint32_t *) + MAXCLIENTS * 4;
    const uint64_t size = sizeof(ColormapRecord) + groups * group;
    if (size > INT32_MAX)
        return BadAlloc;
    // The zero fill matters: it leaves the lists null and the client counts and cell counts at 0.
    auto *pmap = static_cast<ColormapRecord *>(Xcalloc(static_cast<long>(size)));
    if (!pmap)
        return BadAlloc;
    pmap->pVisual = pVisual;
    pmap->visualClass = int16_t(visualClass);
    pmap->mid = mid;
    pmap->pScreen = pScreen;
    pmap->flags = mid == pScreen->defaultColormap ? CM_IsDefault : 0;
    char *p = reinterpret_cast<char *>(pmap + 1);
    ColorEntry **cells[3] = {&pmap->red, &pmap->green, &pmap->blue};
    uint32_t ***lists[3] = {&pmap->clientPixelsRed, &pmap->clientPixelsGreen, &pmap->clientPixelsBlue};
    int32_t **counts[3] = {&pmap->numPixelsRed, &pmap->numPixelsGreen, &pmap->numPixelsBlue};
    for (int g = 0; g < groups; ++g) {
        *cells[g] = reinterpret_cast<ColorEntry *>(p);
        p += entries * sizeof(ColorEntry);
        *lists[g] = reinterpret_cast<uint32_t **>(p);
        p += MAXCLIENTS * sizeof(uint32_t *);
        *counts[g] = reinterpret_cast<int32_t *>(p);
        p += MAXCLIENTS * 4;
    }
    if (groups == 3) {
        pmap->freeRed = channelValues(pmap, pVisual->redMask, pVisual->offsetRed);
        pmap->freeGreen = channelValues(pmap, pVisual->greenMask, pVisual->offsetGreen);
        pmap->freeBlue = channelValues(pmap, pVisual->blueMask, pVisual->offsetBlue);
    } else {
        pmap->freeRed = int32_t(entries);
    }
    if (alloc == AllocAll) {
        // Marks a map allocated as a whole. FreeColors refuses such a map, and CopyColormapAndFree
        // hands its cells over together.
        if (IsDynamicClass(visualClass))
            pmap->flags |= CM_AllAllocated;
        for (int g = 0; g < groups; ++g) {
            SubMap m = subMap(pmap, groups == 3 ? g : PSEUDOMAP);
            // Private cells are the ones StoreColors accepts, so the owner can write them all.
            for (int i = 0; i < m.size; ++i)
                m.cells[i].refcnt = CM_CellPrivate;
            *m.freeCount = 0;
            auto *list = static_cast<uint32_t *>(Xalloc(static_cast<long>(m.size > 0 ? m.size : 1) * 4));
            if (!list) {
                // The map is not a resource yet, so the lists of the channels already done are
                // released here.
                for (int k = 0; k < g; ++k)
                    Xfree((*lists[k])[client]);
                Xfree(pmap);
                return BadAlloc;
            }
            for (int i = 0; i < m.size; ++i)
                list[i] = uint32_t(i);
            m.lists[client] = list;
            m.counts[client] = m.size;
        }
    }
    // A failed add frees the colormap through its delete procedure.
    if (!AddResource(mid, RT_COLORMAP, pmap))
        return BadAlloc;
    // While the screen's procedure fills the map, StoreColors accepts static classes, AllocColor
    // treats them as their writable counterparts, and FindColor does not enter pixels in a
    // client's list.
    pmap->flags |= CM_BeingCreated;
    int privates = dixColormapPrivateCount();
    if (privates > 0) {
        pmap->devPrivates =
            static_cast<DevUnion *>(Xcalloc(static_cast<long>(privates) * long(sizeof(DevUnion))));
        if (!pmap->devPrivates) {
            FreeResource(mid, RT_NONE);
            return BadAlloc;
        }
    }
    if (!pScreen->CreateColormap(pmap)) {
        FreeResource(mid, RT_NONE);
        return BadAlloc;
    }
    pmap->flags &= ~CM_BeingCreated;
    *ppcmap = pmap;
    return Success;
}

// Releases a colormap and what hangs on it. For a client's map the windows are told and detached
// first; a map with client index 0 in its ID skips that part. The screen's DestroyColormap runs
// while cells and lists still exist.
int FreeColormap(void *value, XID mid)
{
    auto *pmap = static_cast<ColormapRecord *>(value);
    ScreenRecord *pScreen = pmap->pScreen;
    if (CLIENT_ID(mid) != 0) {
        // Uninstalled first, so that by the time the windows hear of it the map is no longer in
        // place.
        pScreen->UninstallColormap(pmap);
        // Which windows use the map is decided before any of them changes,
        // so windows that inherit it from a parent are told as well.
        walkScreenWindows(pScreen, [mid](WindowRecord *w) {
            if (effectiveColormap(w) == mid)
                sendColormapNotify(w, None, true, ColormapUninstalled);
        });
        walkScreenWindows(pScreen, [mid](WindowRecord *w) {
            // Only windows naming the map themselves are changed; those that inherit it follow
            // through their ancestor.
            if (w->optional && w->optional->colormap == mid && w->drawable.drawableClass != InputOnly) {
                w->optional->colormap = None;
                CheckWindowOptionalNeed(w);
            }
        });
    }
    pScreen->DestroyColormap(pmap);
    const int groups = IsDecomposedClass(pmap->visualClass) ? 3 : 1;
    uint32_t **lists[3] = {pmap->clientPixelsRed, pmap->clientPixelsGreen, pmap->clientPixelsBlue};
    // Lists of clients that never held a cell are null from the zero fill in CreateColormap.
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < MAXCLIENTS; ++i)
            Xfree(lists[g][i]);
    // Shared records come from AllocColorPlanes in these two classes. Every cell gives up one
    // reference to each of its three records, and a record is freed with its last cell, so none is
    // freed twice.
    if (pmap->visualClass == GrayScale || pmap->visualClass == PseudoColor) {
        for (int i = 0; i < entriesOf(pmap); ++i) {
            ColorEntry &e = pmap->red[i];
            if (e.fShared) {
                releaseShared(e.co.shco.red);
                releaseShared(e.co.shco.green);
                releaseShared(e.co.shco.blue);
            }
        }
    }
    Xfree(pmap->devPrivates);
    Xfree(pmap);
    return Success;
}

int CopyColormapAndFree(XID mid, ColormapRecord *pSrc, int client)
{
    if (!validClient(client))
        return BadValue;
    // A client copying its own map that was allocated as a whole takes over all cells; in every
    // other case only the cells it holds are moved.
    int alloc = (pSrc->flags & CM_AllAllocated) && CLIENT_ID(pSrc->mid) == client ? AllocAll : AllocNone;
    ColormapRecord *pmap = nullptr;
    int result = CreateColormap(mid, pSrc->pScreen, pSrc->pVisual, &pmap, alloc, client);
    if (result != Success)
        return result;
    const bool decomposed = IsDecomposedClass(pSrc->visualClass);
    if (alloc == AllocAll) {
        size_t bytes = size_t(entriesOf(pSrc)) * sizeof(ColorEntry);
        // CreateColormap has already listed every cell for the client, so only colours and cell
        // states are missing.
        memcpy(pmap->red, pSrc->red, bytes);
        if (decomposed) {
            memcpy(pmap->green, pSrc->green, bytes);
            memcpy(pmap->blue, pSrc->blue, bytes);
        }
        // The flag goes because the client's cells are given back next, after which the source is
        // an ordinary map that can be allocated from again.
        pSrc->flags &= ~CM_AllAllocated;
        freePixels(pSrc, client);
        updateColors(pmap);
        return Success;
    }
    copyFree(REDMAP, client, pSrc, pmap);
    if (decomposed) {
        copyFree(GREENMAP, client, pSrc, pmap);
        copyFree(BLUEMAP, client, pSrc, pmap);
    }
    if (IsDynamicClass(pmap->visualClass))
        updateColors(pmap);
    return Success;
}

// Finds a cell with the wanted colour, or fills a free one, starting at the index in *pPixel and
// wrapping round; the result replaces it, shifted into pixel position. A client of 0 or more gets
// a counted reference and a list entry. A negative client makes a trial: the cell becomes
// CM_CellTemporary, and neither the free count nor a list changes.
int FindColor(ColormapRecord *pmap, ColorEntry *pentFirst, int size, xrgb *prgb, uint32_t *pPixel, int channel,
              int client, ColorCompareProc comp)
{
    if (size <= 0)
        return BadAlloc;
    const bool creating = (pmap->flags & CM_BeingCreated) != 0;
    SubMap m = subMap(pmap, channel);
    const int shift = channel == PSEUDOMAP ? 0 : m.shift;
    // With 256 cells and a start of 250 the search visits 250 to 255 and then 0 to 249. A start
    // outside the map begins at 0.
    uint32_t pixel = *pPixel < uint32_t(size) ? *pPixel : 0;
    ColorEntry *pent = nullptr;
    ColorEntry *freeCellFound = nullptr;
    uint32_t freeIndex = 0;
    bool wasFree = false;
    for (int count = 0; count < size; ++count) {
        ColorEntry *e = pentFirst + pixel;
        if (e->refcnt > 0) {
            if (comp(e, prgb)) {
                if (client >= 0)
                    e->refcnt++;
                *pPixel = pixel << shift;
                pent = e;
                break;
            }
        } else if (!freeCellFound && e->refcnt == CM_CellFree) {
            // The first free cell is only remembered, because a later cell may already hold the
            // colour and can then be shared. While the map is being created the first free cell
            // ends the search.
            freeCellFound = e;
            freeIndex = pixel;
            if (creating)
                break;
        }
        if (++pixel >= uint32_t(size))
            pixel = 0;
    }
    if (!pent) {
        if (!freeCellFound)
            return BadAlloc;
        pent = freeCellFound;
        pixel = freeIndex;
        wasFree = true;
        // The cell's values are about to be written as local ones, so it must not be taken for a
        // shared cell.
        pent->fShared = FALSE;
        pent->refcnt = client >= 0 ? 1 : CM_CellTemporary;
        xColorItem def;
        memset(&def, 0, sizeof def);
        switch (channel) {
        case PSEUDOMAP:
            pent->co.local.red = prgb->red;
            pent->co.local.green = prgb->green;
            pent->co.local.blue = prgb->blue;
            def.red = prgb->red;
            def.green = prgb->green;
            def.blue = prgb->blue;
            def.flags = DoRed | DoGreen | DoBlue;
            break;
        // One channel is stored, as the flags say. The two other colours in the item are filled
        // from cell 0 of their channels, so the item has no undefined fields.
        case REDMAP:
            pent->co.local.red = prgb->red;
            def.red = prgb->red;
            def.green = pmap->green[0].co.local.green;
            def.blue = pmap->blue[0].co.local.blue;
            def.flags = DoRed;
            break;
        case GREENMAP:
            pent->co.local.green = prgb->green;
            def.red = pmap->red[0].co.local.red;
            def.green = prgb->green;
            def.blue = pmap->blue[0].co.local.blue;
            def.flags = DoGreen;
            break;
        default:
            pent->co.local.blue = prgb->blue;
            def.red = pmap->red[0].co.local.red;
            def.green = pmap->green[0].co.local.green;
            def.blue = prgb->blue;
            def.flags = DoBlue;
            break;
        }
        // Follows the cell state: a trial cell is not counted as used, and FakeFreeColor
        // accordingly does not add it back.
        if (client >= 0)
            (*m.freeCount)--;
        def.pixel = pixel << shift;
        *pPixel = def.pixel;
        storeOne(pmap, def);
    }
    if (creating || client < 0)
        return Success;
    // Without a list entry the client could never free the cell, so the reference is taken back. A
    // cell that was free before drops from 1 to 0 and the free count rises again.
    if (!validClient(client) || !appendPixel(m, client, pixel)) {
        pent->refcnt--;
        if (wasFree)
            (*m.freeCount)++;
        return BadAlloc;
    }
    return Success;
}

int AllocColor(ColormapRecord *pmap, uint16_t *pred, uint16_t *pgreen, uint16_t *pblue, uint32_t *pPix,
               int client)
{
    if (!validClient(client))
        return BadValue;
    VisualRecord *pVisual = pmap->pVisual;
    ScreenRecord *pScreen = pmap->pScreen;
    // Writes through the caller's pointers, so the client is told the colour the screen settles on
    // and the search compares with that one.
    pScreen->ResolveColor(pred, pgreen, pblue, pVisual);
    xrgb rgb = {*pred, *pgreen, *pblue, 0};
    int visualClass = pmap->visualClass;
    // In the X protocol each static class is even and its writable counterpart is one higher:
    // StaticGray 0 and GrayScale 1, StaticColor 2 and PseudoColor 3, TrueColor 4 and DirectColor
    // 5.
    if (pmap->flags & CM_BeingCreated)
        visualClass |= 1;
    const int entries = entriesOf(pmap);
    switch (visualClass) {
    case StaticColor:
    case StaticGray: {
        *pPix = findBestPixel(pmap->red, entries, &rgb, PSEUDOMAP);
        const ColorEntry &e = pmap->red[*pPix];
        *pred = e.co.local.red;
        *pgreen = e.co.local.green;
        *pblue = e.co.local.blue;
        SubMap m = subMap(pmap, REDMAP);
        // The cells are fixed and need no reference. The list entry is kept all the same, since
        // FreeColors accepts only pixels found in the client's list.
        if (!appendPixel(m, client, *pPix))
            return BadAlloc;
        break;
    }
    case TrueColor: {
        uint32_t idx[3];
        for (int ch = 0; ch < 3; ++ch) {
            SubMap m = subMap(pmap, ch);
            idx[ch] = findBestPixel(m.cells, m.size, &rgb, ch);
        }
        *pPix = (idx[0] << pVisual->offsetRed) | (idx[1] << pVisual->offsetGreen) | (idx[2] << pVisual->offsetBlue);
        *pred = pmap->red[idx[0]].co.local.red;
        *pgreen = pmap->green[idx[1]].co.local.green;
        *pblue = pmap->blue[idx[2]].co.local.blue;
        for (int ch = 0; ch < 3; ++ch) {
            SubMap m = subMap(pmap, ch);
            if (!appendPixel(m, client, idx[ch])) {
                // All three channels or none: the entries added for the earlier channels are the
                // last in their lists and are taken off again.
                for (int k = ch - 1; k >= 0; --k) {
                    SubMap back = subMap(pmap, k);
                    dropLastPixel(back, client);
                }
                return BadAlloc;
            }
        }
        break;
    }
    case GrayScale:
    case PseudoColor: {
        // For a map of the root visual, the default colormap is asked where it keeps this colour.
        // A hit only moves the start of the search below; without one *pPix stays as the caller
        // gave it.
        if (pmap->mid != pScreen->defaultColormap && pVisual->vid == pScreen->rootVisual) {
            auto *prootmap = static_cast<ColormapRecord *>(
                SecurityLookupIDByType(clients[client], pScreen->defaultColormap, RT_COLORMAP, SecurityReadAccess));
            if (prootmap && prootmap->visualClass == pmap->visualClass)
                findColorInRootCmap(prootmap, &rgb, pPix, PSEUDOMAP, allComp);
        }
        if (FindColor(pmap, pmap->red, entries, &rgb, pPix, PSEUDOMAP, client, allComp) != Success)
            return BadAlloc;
        break;
    }
    default: { // DirectColor
        if (pmap->mid != pScreen->defaultColormap && pVisual->vid == pScreen->rootVisual) {
            auto *prootmap = static_cast<ColormapRecord *>(
                SecurityLookupIDByType(clients[client], pScreen->defaultColormap, RT_COLORMAP, SecurityReadAccess));
            if (prootmap && prootmap->visualClass == pmap->visualClass) {
                ColorCompareProc comps[3] = {redComp, greenComp, blueComp};
                uint32_t rebuilt = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    SubMap m = subMap(pmap, ch);
                    // Each channel of the hint is handled alone: its bits are cut out of the pixel
                    // and shifted down to an index, and the pieces are joined again below.
                    uint32_t start = (*pPix & m.mask) >> m.shift;
                    uint32_t hint = start;
                    // A match comes back shifted; without one the channel keeps its bits.
                    if (findColorInRootCmap(prootmap, &rgb, &hint, ch, comps[ch]))
                        rebuilt |= hint;
                    else
                        rebuilt |= *pPix & m.mask;
                }
                *pPix = rebuilt;
            }
        }
        uint32_t got[3];
        ColorCompareProc comps[3] = {redComp, greenComp, blueComp};
        for (int ch = 0; ch < 3; ++ch) {
            SubMap m = subMap(pmap, ch);
            got[ch] = (*pPix & m.mask) >> m.shift;
            // The index goes in unshifted and comes back shifted, which is why the results can
            // simply be joined afterwards.
            if (FindColor(pmap, m.cells, m.size, &rgb, &got[ch], ch, client, comps[ch]) != Success) {
                for (int k = ch - 1; k >= 0; --k)
                    (void)freeCo(pmap, client, k, 1, &got[k], 0);
                return BadAlloc;
            }
        }
        *pPix = got[0] | got[1] | got[2];
        break;
    }
    }
    // A count of 1 means this was the client's first cell here. In a map it does not own, the
    // client needs a resource of its own so that its cells are given back when that resource is
    // freed.
    if (pmap->numPixelsRed[client] == 1 && CLIENT_ID(pmap->mid) != client && !(pmap->flags & CM_BeingCreated)) {
        ColormapClientRecord *pcr = newClientRecord(pmap, client);
        if (!pcr) {
            (void)FreeColors(pmap, client, 1, pPix, 0);
            return BadAlloc;
        }
        if (!AddResource(FakeClientID(client), RT_CMAPENTRY, pcr))
            return BadAlloc;
    }
    return Success;
}

// Works out which pixel a colour would get without charging it to a client. FindColor runs in its
// trial form, and FakeFreeColor takes back the temporary cell. When the map is full the nearest
// existing cell is the answer.
void FakeAllocColor(ColormapRecord *pmap, xColorItem *item)
{
    VisualRecord *pVisual = pmap->pVisual;
    pmap->pScreen->ResolveColor(&item->red, &item->green, &item->blue, pVisual);
    xrgb rgb = {item->red, item->green, item->blue, 0};
    const int entries = entriesOf(pmap);
    switch (pmap->visualClass) {
    case GrayScale:
    case PseudoColor: {
        uint32_t temp = 0;
        item->pixel = 0;
        if (FindColor(pmap, pmap->red, entries, &rgb, &temp, PSEUDOMAP, -1, allComp) == Success)
            item->pixel = temp;
        else
            item->pixel = findBestPixel(pmap->red, entries, &rgb, PSEUDOMAP);
        break;
    }
    case StaticColor:
    case StaticGray:
        item->pixel = findBestPixel(pmap->red, entries, &rgb, PSEUDOMAP);
        break;
    case DirectColor: {
        ColorCompareProc comps[3] = {redComp, greenComp, blueComp};
        uint32_t pixel = 0;
        for (int ch = 0; ch < 3; ++ch) {
            SubMap m = subMap(pmap, ch);
            uint32_t p = (item->pixel & m.mask) >> m.shift;
            // A successful search leaves p shifted into pixel position, so the fallback index has
            // to be shifted as well before the channels are joined.
            if (FindColor(pmap, m.cells, m.size, &rgb, &p, ch, -1, comps[ch]) != Success)
                p = findBestPixel(m.cells, m.size, &rgb, ch) << m.shift;
            pixel |= p;
        }
        item->pixel = pixel;
        break;
    }
    default: { // TrueColor
        uint32_t pixel = 0;
        for (int ch = 0; ch < 3; ++ch) {
            SubMap m = subMap(pmap, ch);
            pixel |= findBestPixel(m.cells, m.size, &rgb, ch) << m.shift;
        }
        item->pixel = pixel;
        break;
    }
    }
}

void FakeFreeColor(ColormapRecord *pmap, uint32_t pixel)
{
    switch (pmap->visualClass) {
    case GrayScale:
    case PseudoColor:
        // Only a temporary cell is undone. When the trial matched a cell in use, its count was not
        // raised, and lowering it here would rob a real holder.
        if (pixel < uint32_t(entriesOf(pmap)) && pmap->red[pixel].refcnt == CM_CellTemporary)
            pmap->red[pixel].refcnt = CM_CellFree;
        break;
    case DirectColor:
        for (int ch = 0; ch < 3; ++ch) {
            SubMap m = subMap(pmap, ch);
            uint32_t i = (pixel & m.mask) >> m.shift;
            if (i < uint32_t(m.size) && m.cells[i].refcnt == CM_CellTemporary)
                m.cells[i].refcnt = CM_CellFree;
        }
        break;
    default:
        break;
    }
}

int QueryColors(ColormapRecord *pmap, int count, const uint32_t *ppixIn, xrgb *prgbList)
{
    // A bad pixel does not stop the query: the others are still looked up, and the last bad one is
    // reported in clientErrorValue.
    int errVal = Success;
    if (IsDecomposedClass(pmap->visualClass)) {
        const uint32_t bad = ~rgbMask(pmap);
        for (int i = 0; i < count; ++i) {
            uint32_t pixel = ppixIn[i];
            xrgb *prgb = &prgbList[i];
            if (pixel & bad) {
                clientErrorValue = pixel;
                errVal = BadValue;
                continue;
            }
            uint16_t *out[3] = {&prgb->red, &prgb->green, &prgb->blue};
            for (int ch = 0; ch < 3; ++ch) {
                SubMap m = subMap(pmap, ch);
                uint32_t idx = (pixel & m.mask) >> m.shift;
                // A channel can have more mask values than the map has entries, so a pixel within
                // the masks can still be out of range.
                if (idx >= uint32_t(m.size)) {
                    clientErrorValue = pixel;
                    errVal = BadValue;
                    break;
                }
                const ColorEntry &e = m.cells[idx];
                *out[ch] = ch == 0 ? e.co.local.red : ch == 1 ? e.co.local.green : e.co.local.blue;
            }
        }
    } else {
        const uint32_t entries = uint32_t(entriesOf(pmap));
        for (int i = 0; i < count; ++i) {
            uint32_t pixel = ppixIn[i];
            if (pixel >= entries) {
                clientErrorValue = pixel;
                errVal = BadValue;
                continue;
            }
            const ColorEntry &e = pmap->red[pixel];
            prgbList[i].red = redOf(e);
            prgbList[i].green = greenOf(e);
            prgbList[i].blue = blueOf(e);
        }
    }
    return errVal;
}

int AllocColorCells(int client, ColormapRecord *pmap, int colors, int planes, int contig, uint32_t *ppix,
                    uint32_t *masks)
{
    if (!validClient(client))
        return BadValue;
    if (!IsDynamicClass(pmap->visualClass))
        return BadAlloc;
    ColormapClientRecord *pcr = nullptr;
    // Looked at before allocating, because afterwards the client has holdings in any case. Getting
    // the record first also means that running out of memory here leaves no cells to give back.
    if (!clientHoldings(pmap, client) && CLIENT_ID(pmap->mid) != client) {
        pcr = newClientRecord(pmap, client);
        if (!pcr)
            return BadAlloc;
    }
    int ok;
    if (pmap->visualClass == DirectColor) {
        uint32_t rmask, gmask, bmask;
        ok = allocDirect(client, pmap, colors, planes, planes, planes, contig, ppix, &rmask, &gmask, &bmask);
        if (ok == Success) {
            // Joins the n-th plane of the three channels into one mask. With rmask 0x30000, gmask
            // 0x300 and bmask 0x3 the results are 0x10101 and 0x20202. Each channel mask has
            // exactly as many bits as there are planes, so the inner loops find one every time.
            uint64_t r = 1, g = 1, b = 1;
            for (int n = 0; n < planes; ++n, r <<= 1, g <<= 1, b <<= 1) {
                while (!(rmask & r))
                    r <<= 1;
                while (!(gmask & g))
                    g <<= 1;
                while (!(bmask & b))
                    b <<= 1;
                masks[n] = uint32_t(r | g | b);
            }
        }
    } else {
        uint32_t rmask;
        ok = allocPseudo(client, pmap, colors, planes, contig, ppix, &rmask, nullptr);
        if (ok == Success) {
            // Splits the mask into single planes from the lowest up: mask 5 gives 1 and 4.
            uint64_t r = 1;
            for (int n = 0; n < planes; ++n, r <<= 1) {
                while (!(rmask & r))
                    r <<= 1;
                masks[n] = uint32_t(r);
            }
        }
    }
    // A record that was needed becomes a resource. When the allocation failed it is freed here,
    // and when none was needed pcr is null.
    if (ok == Success && pcr) {
        if (!AddResource(FakeClientID(client), RT_CMAPENTRY, pcr))
            ok = BadAlloc;
    } else {
        Xfree(pcr);
    }
    return ok;
}

int AllocColorPlanes(int client, ColormapRecord *pmap, int colors, int r, int g, int b, int contig,
                     uint32_t *pixels, uint32_t *prmask, uint32_t *pgmask, uint32_t *pbmask)
{
    if (!validClient(client))
        return BadValue;
    if (!IsDynamicClass(pmap->visualClass))
        return BadAlloc;
    ColormapClientRecord *pcr = nullptr;
    if (!clientHoldings(pmap, client) && CLIENT_ID(pmap->mid) != client) {
        pcr = newClientRecord(pmap, client);
        if (!pcr)
            return BadAlloc;
    }
    int ok;
    if (pmap->visualClass == DirectColor) {
        ok = allocDirect(client, pmap, colors, r, g, b, contig, pixels, prmask, pgmask, pbmask);
    } else {
        uint32_t mask = 0;
        uint32_t *newPixels = nullptr;
        int total = r + g + b;
        // Negative plane counts are refused one by one, since the sum could hide them: -1 and 2
        // add up to a harmless-looking 1.
        ok = r < 0 || g < 0 || b < 0 ? BadAlloc
                                     : allocPseudo(client, pmap, colors, total, contig, pixels, &mask, &newPixels);
        if (ok == Success) {
            // An undivided map gets all planes in one mask, which is dealt out from the lowest
            // bit: first red, then green, then blue. Mask 15 with r = 1, g = 2 and b = 1 becomes
            // 1, 6 and 8.
            uint32_t split[3] = {};
            const int want[3] = {r, g, b};
            int ch = 0, taken = 0;
            for (int bit = 0; bit < 32; ++bit) {
                if (!(mask & (1u << bit)))
                    continue;
                // A loop, not a single test, so that channels with no planes are passed over.
                while (ch < 3 && taken == want[ch]) {
                    ++ch;
                    taken = 0;
                }
                if (ch == 3)
                    break;
                split[ch] |= 1u << bit;
                ++taken;
            }
            *prmask = split[0];
            *pgmask = split[1];
            *pbmask = split[2];
            // The cells exist but still lack shared records. On failure the base pixels together
            // with the full mask name every cell of the request, so FreeColors returns them all.
            if (!allocShared(pmap, pixels, colors, r, g, b, split[0], split[1], split[2])) {
                (void)FreeColors(pmap, client, colors, pixels, mask);
                ok = BadAlloc;
            }
        }
    }
    if (ok == Success && pcr) {
        if (!AddResource(FakeClientID(client), RT_CMAPENTRY, pcr))
            ok = BadAlloc;
    } else {
        Xfree(pcr);
    }
    return ok;
}

int FreeColors(ColormapRecord *pmap, int client, int count, uint32_t *pixels, uint32_t mask)
{
    if (!validClient(client))
        return BadValue;
    // In a map allocated as a whole, single cells cannot be given back.
    if (pmap->flags & CM_AllAllocated)
        return BadAccess;
    const VisualRecord *v = pmap->pVisual;
    int rval;
    uint32_t cmask;
    if (IsDecomposedClass(pmap->visualClass)) {
        // Each channel sees only its own part of the mask, so combinations are formed within the
        // channel and not across all three. All three calls are made even if one reports an error.
        int red = freeCo(pmap, client, REDMAP, count, pixels, mask & v->redMask);
        int green = freeCo(pmap, client, GREENMAP, count, pixels, mask & v->greenMask);
        int blue = freeCo(pmap, client, BLUEMAP, count, pixels, mask & v->blueMask);
        // When several channels fail, blue's error comes before green's, and green's before red's.
        rval = blue != Success ? blue : green != Success ? green : red;
        cmask = rgbMask(pmap);
    } else {
        // 8 planes give 0xFF. 32 planes are handled apart because shifting a 32-bit value by 32 is
        // undefined.
        cmask = v->nplanes >= 32 ? 0xFFFFFFFF : v->nplanes <= 0 ? 0 : (uint32_t(1) << v->nplanes) - 1;
        rval = freeCo(pmap, client, PSEUDOMAP, count, pixels, mask & cmask);
    }
    // Mask bits outside the visual are reported after the valid part has been freed, and this
    // error replaces an earlier one.
    if (count && (mask & ~cmask)) {
        clientErrorValue = pixels[0] | mask;
        rval = BadValue;
    }
    return rval;
}

// Writes colours into private cells and passes them to the screen in one call. The caller's array
// is changed: colours are resolved, unflagged channels are filled in, and accepted items move to
// the front over refused ones. Refused items do not stop the others; the last error is returned.
int StoreColors(ColormapRecord *pmap, int count, xColorItem *defs)
{
    if (!IsDynamicClass(pmap->visualClass) && !(pmap->flags & CM_BeingCreated))
        return BadAccess;
    VisualRecord *pVisual = pmap->pVisual;
    ScreenRecord *pScreen = pmap->pScreen;
    int errVal = Success;
    int kept = 0;
    if (IsDecomposedClass(pmap->visualClass)) {
        const uint32_t bad = ~rgbMask(pmap);
        for (int i = 0; i < count; ++i) {
            xColorItem *pdef = &defs[i];
            bool ok = true;
            pScreen->ResolveColor(&pdef->red, &pdef->green, &pdef->blue, pVisual);
            if (pdef->pixel & bad) {
                errVal = BadValue;
                ok = false;
            } else {
                uint16_t *item[3] = {&pdef->red, &pdef->green, &pdef->blue};
                const int doFlag[3] = {DoRed, DoGreen, DoBlue};
                for (int ch = 0; ch < 3; ++ch) {
                    SubMap m = subMap(pmap, ch);
                    uint32_t idx = (pdef->pixel & m.mask) >> m.shift;
                    if (idx >= uint32_t(m.size)) {
                        errVal = BadValue;
                        ok = false;
                        continue;
                    }
                    ColorEntry &e = m.cells[idx];
                    // Read-only cells may have other holders, so only a private cell can be
                    // written.
                    if (e.refcnt != CM_CellPrivate) {
                        errVal = BadAccess;
                        ok = false;
                        continue;
                    }
                    uint16_t &cell = ch == 0 ? e.co.local.red : ch == 1 ? e.co.local.green : e.co.local.blue;
                    // A channel without its flag keeps the cell's colour, and the item is
                    // completed from the cell so that the screen receives a full colour.
                    if (pdef->flags & doFlag[ch])
                        cell = *item[ch];
                    else
                        *item[ch] = cell;
                }
            }
            if (ok) {
                // Of items 0, 1 and 2 with item 1 refused, item 2 moves to slot 1 and kept ends at
                // 2.
                if (kept != i)
                    defs[kept] = *pdef;
                ++kept;
            } else {
                clientErrorValue = pdef->pixel;
            }
        }
    } else {
        const uint32_t entries = uint32_t(entriesOf(pmap));
        for (int i = 0; i < count; ++i) {
            xColorItem *pdef = &defs[i];
            if (pdef->pixel >= entries) {
                errVal = BadValue;
                clientErrorValue = pdef->pixel;
                continue;
            }
            ColorEntry *pent = &pmap->red[pdef->pixel];
            if (pent->refcnt != CM_CellPrivate) {
                errVal = BadAccess;
                clientErrorValue = pdef->pixel;
                continue;
            }
            pScreen->ResolveColor(&pdef->red, &pdef->green, &pdef->blue, pVisual);
            bool burst = false;
            SharedColorRecord *shared[3] = {};
            uint16_t *item[3] = {&pdef->red, &pdef->green, &pdef->blue};
            const int doFlag[3] = {DoRed, DoGreen, DoBlue};
            for (int ch = 0; ch < 3; ++ch) {
                uint16_t *local = ch == 0 ? &pent->co.local.red : ch == 1 ? &pent->co.local.green
                                                                          : &pent->co.local.blue;
                SharedColorRecord *rec = !pent->fShared ? nullptr
                                         : ch == 0      ? pent->co.shco.red
                                         : ch == 1      ? pent->co.shco.green
                                                        : pent->co.shco.blue;
                if (pdef->flags & doFlag[ch]) {
                    // Writing a shared record changes the colour of the other cells that point to
                    // it. If there are any, the record is remembered so that the screen can be
                    // told about them.
                    if (rec) {
                        rec->color = *item[ch];
                        if (rec->refcnt > 1) {
                            burst = true;
                            shared[ch] = rec;
                        }
                    } else {
                        *local = *item[ch];
                    }
                } else {
                    *item[ch] = rec ? rec->color : *local;
                }
            }
            // Holds the pixel for the scan below, where the stored cell itself is left out.
            xColorItem keep = *pdef;
            if (kept != i)
                defs[kept] = keep;
            ++kept;
            if (burst) {
                // Nothing leads from a record back to its cells, so the whole map is searched for
                // them. The cells already show the new colour; only the screen still has to hear
                // of it, one item per cell.
                for (uint32_t k = 0; k < entries; ++k) {
                    const ColorEntry &e = pmap->red[k];
                    if (k == keep.pixel || !e.fShared)
                        continue;
                    // Told when it shares a changed record; its flags name
                    // every channel it shares with the stored cell.
                    if (!((shared[0] && e.co.shco.red == shared[0]) || (shared[1] && e.co.shco.green == shared[1]) ||
                          (shared[2] && e.co.shco.blue == shared[2])))
                        continue;
                    uint8_t flags = 0;
                    if (e.co.shco.red == pent->co.shco.red)
                        flags |= DoRed;
                    if (e.co.shco.green == pent->co.shco.green)
                        flags |= DoGreen;
                    if (e.co.shco.blue == pent->co.shco.blue)
                        flags |= DoBlue;
                    xColorItem def;
                    memset(&def, 0, sizeof def);
                    def.pixel = k;
                    def.red = e.co.shco.red->color;
                    def.green = e.co.shco.green->color;
                    def.blue = e.co.shco.blue->color;
                    def.flags = flags;
                    storeOne(pmap, def);
                }
            }
        }
    }
    if (kept)
        pScreen->StoreColors(pmap, kept, defs);
    return errVal;
}

int FreeClientPixels(void *value, XID)
{
    auto *pcr = static_cast<ColormapClientRecord *>(value);
    auto *pmap = static_cast<ColormapRecord *>(LookupIDByType(pcr->mid, RT_COLORMAP));
    // If the colormap was freed first, its lists went with it and there is nothing left to give
    // back. The record itself is freed either way.
    if (pmap && validClient(pcr->client))
        freePixels(pmap, pcr->client);
    Xfree(pcr);
    return Success;
}

int IsMapInstalled(XID map, WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    // The screen fills the array itself, so it must have room for the largest number of installed
    // maps. The count returned is cut to that room before the array is read.
    int room = pScreen->maxInstalledColormaps > 0 ? pScreen->maxInstalledColormaps : 1;
    auto *ids = static_cast<XID *>(Xalloc(static_cast<long>(room) * long(sizeof(XID))));
    if (!ids)
        return FALSE;
    int n = pScreen->ListInstalledColormaps(pScreen, ids);
    if (n > room)
        n = room;
    int found = FALSE;
    for (int i = 0; i < n && !found; ++i)
        found = ids[i] == map;
    Xfree(ids);
    return found;
}

// Called for each window of a tree walk, with value pointing to the colormap's ID. It goes on into
// the children because they may inherit the map. The event carries the map's ID and is not marked
// as new, unlike the one FreeColormap sends.
int TellLostMap(WindowRecord *pWin, void *value)
{
    XID mid = *static_cast<XID *>(value);
    if (effectiveColormap(pWin) == mid)
        sendColormapNotify(pWin, mid, false, ColormapUninstalled);
    return WT_WALKCHILDREN;
}

// The counterpart for installation, with the same rule for windows that inherit the map.
int TellGainedMap(WindowRecord *pWin, void *value)
{
    XID mid = *static_cast<XID *>(value);
    if (effectiveColormap(pWin) == mid)
        sendColormapNotify(pWin, mid, false, ColormapInstalled);
    return WT_WALKCHILDREN;
}

int dixGrowColormapPrivates(ColormapRecord *pmap, int count)
{
    if (count <= 0)
        return TRUE;
    // On failure devPrivates still points to the old array, which stays as it was.
    auto *privs =
        static_cast<DevUnion *>(Xrealloc(pmap->devPrivates, static_cast<long>(count) * long(sizeof(DevUnion))));
    if (!privs)
        return FALSE;
    // Indices are handed out one at a time: the new word is the last.
    privs[count - 1].ptr = nullptr;
    pmap->devPrivates = privs;
    return TRUE;
}

} // extern "C"
