// The device-independent GC layer: creation of client and scratch GCs, the
// change, copy and free operations with their checks, dash lists and clip
// rectangles, and validation. Changes only accumulate bits in the state
// changes and set the serial number's top bit; the screen's modules see
// them all at once in their ValidateGC before the next drawing.
#include <string.h>

#include "dix/font.h"
#include "dix/stubs.h"
#include "vantor/client.h"
#include "vantor/font.h"
#include "vantor/gc.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

extern "C" {

// GCs start out pointing at this shared array, and ownsDashes recognises it by address, not by
// contents. It must not be freed or written through a GC, because other GCs may point here too.
uint8_t DefaultDash[2] = {4, 4};

uint32_t dixBareGCSize(void)
{
    return sizeof(GCRecord);
}

} // extern "C"

namespace {

// True only for a list the GC allocated for itself, which makes it the test to run before each
// Xfree of dash. An allocated list that happens to hold 4, 4 still counts as owned.
bool ownsDashes(const GCRecord *pGC)
{
    return pGC->dash && pGC->dash != DefaultDash;
}

// Gives up one reference through the pixmap's own screen, the counterpart of the refcnt++ made
// when a GC takes a tile or stipple. Null is accepted, so callers pass an empty tile or stipple
// without a test.
void releasePixmap(PixmapRecord *pPixmap)
{
    if (pPixmap)
        (*pPixmap->drawable.pScreen->DestroyPixmap)(pPixmap);
}

// One block of the screen's total GC size: the record, then its privates.
GCRecord *allocateGC(ScreenRecord *pScreen, unsigned int depth)
{
    // Fields not set below, such as funcs and the clip origin, stay as Xcalloc leaves them. The
    // callers still have to fill in the serial number, tile and stipple.
    auto *pGC = static_cast<GCRecord *>(Xcalloc(pScreen->totalGCSize));
    if (!pGC)
        return nullptr;
    pGC->devPrivates = dixLayoutPrivates(pGC, sizeof(GCRecord), pScreen->gcPrivateCount, pScreen->gcPrivateSizes);
    pGC->pScreen = pScreen;
    pGC->depth = static_cast<uint8_t>(depth);
    pGC->alu = GXcopy;
    pGC->planemask = ~0u;
    pGC->fgPixel = 0;
    pGC->bgPixel = 1;
    pGC->lineStyle = LineSolid;
    pGC->capStyle = CapButt;
    pGC->joinStyle = JoinMiter;
    pGC->fillStyle = FillSolid;
    pGC->fillRule = EvenOddRule;
    pGC->arcMode = ArcPieSlice;
    pGC->subWindowMode = ClipByChildren;
    pGC->graphicsExposures = TRUE;
    pGC->clientClipType = CT_NONE;
    pGC->dash = DefaultDash;
    pGC->numInDashList = 2;
    // Marks all components as changed, so the first ValidateGC hands the screen's modules the
    // complete state.
    pGC->stateChanges = GCAllBits;
    // The GC holds its own reference, which FreeGC gives back through CloseFont. Without a default
    // font the field stays unset, which is why later code tests font before closing it.
    if (defaultFont) {
        pGC->font = defaultFont;
        defaultFont->refcnt++;
    }
    return pGC;
}

// Fills the GC's tile with a pixmap of its tile pixel, of the size the
// screen prefers for tiles.
bool createPixelTile(GCRecord *pGC)
{
    ScreenRecord *pScreen = pGC->pScreen;
    // A 1x1 tile is what remains when the screen has no QueryBestSize hook; otherwise the hook
    // gets these as the wish and may change them.
    uint16_t width = 1;
    uint16_t height = 1;
    if (pScreen->QueryBestSize)
        (*pScreen->QueryBestSize)(TileShape, &width, &height, pScreen);
    PixmapRecord *pPixmap = (*pScreen->CreatePixmap)(pScreen, width, height, pGC->depth);
    GCRecord *scratch = GetScratchGC(pGC->depth, pScreen);
    // Both objects are requested before either is checked, so this branch has to release whichever
    // one did arrive.
    if (!pPixmap || !scratch) {
        releasePixmap(pPixmap);
        if (scratch)
            FreeScratchGC(scratch);
        return false;
    }
    // The values must stand in ascending order of their mask bits: function, foreground, fill
    // style. FillSolid also ends any recursion, since the nested dixChangeGC then finds no tiled
    // fill to make a pixmap for.
    const uint32_t values[3] = {GXcopy, static_cast<uint32_t>(pGC->tile.pixel), FillSolid};
    dixChangeGC(nullptr, scratch, GCFunction | GCForeground | GCFillStyle, values, nullptr);
    ValidateGC(&pPixmap->drawable, scratch);
    xRectangle rect = {0, 0, width, height};
    (*scratch->ops->PolyFillRect)(&pPixmap->drawable, scratch, 1, &rect);
    FreeScratchGC(scratch);
    // The GC changes only after the fill is done, so a failure above leaves its pixel tile intact.
    // The reference from CreatePixmap passes to the GC, hence no refcnt++ here.
    pGC->tileIsPixel = FALSE;
    pGC->tile.pixmap = pPixmap;
    return true;
}

// A tiled fill with a pixel tile needs the tile as a pixmap.
int applyPixelTileRule(GCRecord *pGC, int status)
{
    // Runs whatever status came in, because components accepted before an error stay in the GC. If
    // the pixmap cannot be made, the fill falls back to solid so that no tiled fill is left with a
    // pixel tile, and BadAlloc replaces the earlier status.
    if (pGC->fillStyle == FillTiled && pGC->tileIsPixel && !createPixelTile(pGC)) {
        pGC->fillStyle = FillSolid;
        return BadAlloc;
    }
    return status;
}

// The values of one dixChangeGC call: 32-bit values or pointer entries.
struct ValueReader {
    // A non-null values selects the 32-bit form, otherwise pointers is read. Each read advances
    // the cursor, so every component has to consume exactly one entry, even one whose value is
    // then refused.
    const uint32_t *values;
    const ChangeGCVal *pointers;
    uint32_t next() { return values ? *values++ : (pointers++)->val; }
    // Valid only when byPointer is true: it always advances pointers and leaves values alone.
    void *nextPointer() { return (pointers++)->ptr; }
    bool byPointer() const { return !values; }
};

// A pixmap component: by pointer, or by ID (secured for a client).
PixmapRecord *pixmapValue(ClientRecord *client, ValueReader &reader, XID *id)
{
    // The ID is set to 0 in the pointer form, so a null entry is reported as BadPixmap with value
    // 0.
    if (reader.byPointer()) {
        *id = 0;
        return static_cast<PixmapRecord *>(reader.nextPointer());
    }
    *id = reader.next();
    // With a client the lookup asks for read access on its behalf; a null client gets the plain
    // lookup by type.
    if (client)
        return static_cast<PixmapRecord *>(SecurityLookupIDByType(client, *id, RT_PIXMAP, SecurityReadAccess));
    return static_cast<PixmapRecord *>(LookupIDByType(*id, RT_PIXMAP));
}

// Accepts value when it is at most limit; else BadValue with the value.
bool inRange(uint32_t value, uint32_t limit, int *status)
{
    if (value <= limit)
        return true;
    // The request handlers copy this global to the client's error value. For example, 16 against
    // the limit GXset, which is 15, stores 16 and gives BadValue.
    clientErrorValue = value;
    *status = BadValue;
    return false;
}

} // namespace

extern "C" {

// Applies the components from the lowest mask bit up and stops at the first failure. There is no
// rollback: what was set before the failing component stays set. Exactly one of values and
// pointers is used, with one entry for each set bit.
int dixChangeGC(ClientRecord *client, GCRecord *pGC, uint32_t mask, const uint32_t *values,
                const ChangeGCVal *pointers)
{
    ValueReader reader{values, pointers};
    const uint32_t maskQ = mask;
    int status = Success;
    // Set before any value is read, so even a change that fails part way leaves the GC marked for
    // validation.
    pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
    while (mask && status == Success) {
        // The loop condition keeps mask nonzero, which __builtin_ctz requires. A mask of 0xC
        // yields bit 2, foreground, and then bit 3, background.
        const int bit = __builtin_ctz(mask);
        const uint32_t index = 1u << bit;
        mask &= ~index;
        // No component exists above GCLastBit. The whole original mask is reported, not the single
        // bit, and the valid lower bits have already been applied by now.
        if (bit > GCLastBit) {
            clientErrorValue = maskQ;
            status = BadValue;
            break;
        }
        pGC->stateChanges |= index;
        switch (index) {
        case GCFunction: {
            // Only the low byte counts, so 0x103 is taken as function 3.
            uint32_t v = reader.next() & 0xFF;
            if (inRange(v, GXset, &status))
                pGC->alu = static_cast<uint8_t>(v);
            break;
        }
        case GCPlaneMask:
            pGC->planemask = reader.next();
            break;
        case GCForeground:
            pGC->fgPixel = reader.next();
            // A GC created with a foreground has no tile until now.
            if (!pGC->tileIsPixel && !pGC->tile.pixmap) {
                // This happens once: with tileIsPixel set, later foreground changes leave the tile
                // alone. A tile in the same request has a higher bit, so it comes later and
                // replaces this pixel.
                pGC->tileIsPixel = TRUE;
                pGC->tile.pixel = pGC->fgPixel;
            }
            break;
        case GCBackground:
            pGC->bgPixel = reader.next();
            break;
        case GCLineWidth:
            pGC->lineWidth = static_cast<uint16_t>(reader.next());
            break;
        case GCLineStyle: {
            uint32_t v = reader.next();
            if (inRange(v, LineDoubleDash, &status))
                pGC->lineStyle = v;
            break;
        }
        case GCCapStyle: {
            uint32_t v = reader.next();
            if (inRange(v, CapProjecting, &status))
                pGC->capStyle = v;
            break;
        }
        case GCJoinStyle: {
            uint32_t v = reader.next();
            if (inRange(v, JoinBevel, &status))
                pGC->joinStyle = v;
            break;
        }
        case GCFillStyle: {
            uint32_t v = reader.next();
            if (inRange(v, FillOpaqueStippled, &status))
                pGC->fillStyle = v;
            break;
        }
        case GCFillRule: {
            uint32_t v = reader.next();
            if (inRange(v, WindingRule, &status))
                pGC->fillRule = v;
            break;
        }
        case GCTile:
        case GCStipple: {
            XID id;
            PixmapRecord *pPixmap = pixmapValue(client, reader, &id);
            // A tile must match the GC's depth, while a stipple is always a bitmap of depth 1.
            const unsigned int depth = index == GCTile ? pGC->depth : 1;
            if (!pPixmap) {
                clientErrorValue = id;
                status = BadPixmap;
            } else if (pPixmap->drawable.depth != depth || pPixmap->drawable.pScreen != pGC->pScreen) {
                status = BadMatch;
            } else {
                // The new reference is taken before the old one is released. If the same pixmap is
                // set again, the release could otherwise drop the last reference to the pixmap
                // being installed.
                pPixmap->refcnt++;
                if (index == GCTile) {
                    // The pixmap member is meaningful only while tileIsPixel is false, so a pixel
                    // tile has nothing to release.
                    if (!pGC->tileIsPixel)
                        releasePixmap(pGC->tile.pixmap);
                    pGC->tileIsPixel = FALSE;
                    pGC->tile.pixmap = pPixmap;
                } else {
                    releasePixmap(pGC->stipple);
                    pGC->stipple = pPixmap;
                }
            }
            break;
        }
        case GCTileStipXOrigin:
            pGC->patOrg.x = static_cast<int16_t>(reader.next());
            break;
        case GCTileStipYOrigin:
            pGC->patOrg.y = static_cast<int16_t>(reader.next());
            break;
        case GCFont: {
            FontPtr pFont;
            XID id = 0;
            if (reader.byPointer()) {
                pFont = static_cast<FontPtr>(reader.nextPointer());
            } else {
                id = reader.next();
                pFont = static_cast<FontPtr>(client ? SecurityLookupIDByType(client, id, RT_FONT, SecurityReadAccess)
                                                    : LookupIDByType(id, RT_FONT));
            }
            if (!pFont) {
                clientErrorValue = id;
                status = BadFont;
            } else {
                // Counted before the old font is closed, so that setting the current font again
                // cannot close it for good.
                pFont->refcnt++;
                if (pGC->font)
                    CloseFont(pGC->font, 0);
                pGC->font = pFont;
            }
            break;
        }
        case GCSubwindowMode: {
            uint32_t v = reader.next();
            if (inRange(v, IncludeInferiors, &status))
                pGC->subWindowMode = v;
            break;
        }
        case GCGraphicsExposures: {
            uint32_t v = reader.next();
            if (inRange(v, 1, &status))
                pGC->graphicsExposures = v;
            break;
        }
        case GCClipXOrigin:
            pGC->clipOrg.x = static_cast<int16_t>(reader.next());
            break;
        case GCClipYOrigin:
            pGC->clipOrg.y = static_cast<int16_t>(reader.next());
            break;
        case GCClipMask: {
            PixmapRecord *pPixmap = nullptr;
            // CT_NONE stands unless a pixmap is found, so the ID None or a null pointer removes
            // the client clip.
            int type = CT_NONE;
            if (reader.byPointer()) {
                pPixmap = static_cast<PixmapRecord *>(reader.nextPointer());
            } else {
                XID id = reader.next();
                if (id != None) {
                    pPixmap = static_cast<PixmapRecord *>(
                        client ? SecurityLookupIDByType(client, id, RT_PIXMAP, SecurityReadAccess)
                               : LookupIDByType(id, RT_PIXMAP));
                    if (!pPixmap) {
                        clientErrorValue = id;
                        status = BadPixmap;
                        // Leaves the switch with the old clip untouched; the failed status then
                        // ends the loop.
                        break;
                    }
                }
            }
            if (pPixmap) {
                if (pPixmap->drawable.depth != 1 || pPixmap->drawable.pScreen != pGC->pScreen) {
                    status = BadMatch;
                    break;
                }
                // This reference goes along with the pixmap to ChangeClip.
                pPixmap->refcnt++;
                type = CT_PIXMAP;
            }
            (*pGC->funcs->ChangeClip)(pGC, type, pPixmap, 0);
            break;
        }
        case GCDashOffset:
            pGC->dashOffset = static_cast<uint16_t>(reader.next());
            break;
        case GCDashList: {
            uint8_t v = static_cast<uint8_t>(reader.next());
            // The value 4 describes exactly the default list, so the shared array serves and
            // nothing needs allocating.
            if (v == 4) {
                if (ownsDashes(pGC))
                    Xfree(pGC->dash);
                pGC->dash = DefaultDash;
                pGC->numInDashList = 2;
            } else if (v == 0) {
                clientErrorValue = 0;
                status = BadValue;
            } else {
                // Allocated before the old list is freed, so running out of memory leaves the GC
                // with its previous dashes.
                auto *dash = static_cast<uint8_t *>(Xalloc(2));
                if (!dash) {
                    status = BadAlloc;
                    break;
                }
                if (ownsDashes(pGC))
                    Xfree(pGC->dash);
                // One value stands for both the dash and the gap: 7 becomes the list 7, 7.
                dash[0] = dash[1] = v;
                pGC->dash = dash;
                pGC->numInDashList = 2;
            }
            break;
        }
        case GCArcMode: {
            uint32_t v = reader.next();
            if (inRange(v, ArcPieSlice, &status))
                pGC->arcMode = v;
            break;
        }
        }
    }
    // Must wait until all components are in. The fill style has a lower bit than the tile, so a
    // request that sets a tiled fill and a tile pixmap together would otherwise build a pixel
    // pixmap only to discard it.
    status = applyPixelTileRule(pGC, status);
    // The hook gets the full requested mask, also after a failure, so it may name components that
    // were not applied.
    if (pGC->funcs && pGC->funcs->ChangeGC)
        (*pGC->funcs->ChangeGC)(pGC, maskQ);
    return status;
}

// The form for callers without a client: pixmaps and fonts in values are IDs, looked up with no
// client's access check.
int ChangeGC(GCRecord *pGC, uint32_t mask, const uint32_t *values)
{
    return dixChangeGC(nullptr, pGC, mask, values, nullptr);
}

// A nonzero pointers says that values really points to an array of ChangeGCVal. The flag must
// match the array, since the two entry types are read differently.
int DoChangeGC(GCRecord *pGC, uint32_t mask, const uint32_t *values, int pointers)
{
    if (pointers)
        return dixChangeGC(nullptr, pGC, mask, nullptr, reinterpret_cast<const ChangeGCVal *>(values));
    return dixChangeGC(nullptr, pGC, mask, values, nullptr);
}

// Sets *status on every path and returns null exactly when it is not Success. The depth and screen
// come from the drawable, which the GC does not keep. With a mask of 0, values is not read.
GCRecord *CreateGC(DrawableHeader *pDraw, uint32_t mask, const uint32_t *values, int *status)
{
    ScreenRecord *pScreen = pDraw->pScreen;
    GCRecord *pGC = allocateGC(pScreen, pDraw->depth);
    if (!pGC) {
        *status = BadAlloc;
        return nullptr;
    }
    pGC->serialNumber = GC_CHANGE_SERIAL_BIT;
    // With a foreground in the request the first change of it makes the
    // pixel tile; otherwise the tile is pixel 0.
    if (mask & GCForeground) {
        pGC->tileIsPixel = FALSE;
        pGC->tile.pixmap = nullptr;
    } else {
        pGC->tileIsPixel = TRUE;
        pGC->tile.pixel = 0;
    }
    // The GC takes its own reference before anything can fail, so FreeGC can release the stipple
    // on each error path.
    pGC->stipple = pScreen->defaultStipple;
    if (pGC->stipple)
        pGC->stipple->refcnt++;
    // The screen's hook has to run before the values are applied, because a clip mask among them
    // is set through the GC's funcs, which allocateGC does not fill in.
    if (!(*pScreen->CreateGC)(pGC))
        *status = BadAlloc;
    else if (mask)
        *status = dixChangeGC(nullptr, pGC, mask, values, nullptr);
    else
        *status = Success;
    if (*status != Success) {
        // The tile is still empty when the screen's CreateGC failed or when a component below the
        // foreground was refused, such as function 16. Calling it a pixel tile keeps the teardown
        // from treating it as a pixmap.
        if (!pGC->tileIsPixel && !pGC->tile.pixmap)
            pGC->tileIsPixel = TRUE;
        FreeGC(pGC, 0);
        return nullptr;
    }
    return pGC;
}

// Copies the selected components between GCs of the same screen and depth, a condition the caller
// must ensure. Unlike dixChangeGC it goes on after a failure, so the remaining components are
// still copied and the status tells of the failure.
int CopyGC(GCRecord *pgcSrc, GCRecord *pgcDst, uint32_t mask)
{
    if (pgcSrc == pgcDst)
        return Success;
    const uint32_t maskQ = mask;
    int status = Success;
    pgcDst->serialNumber |= GC_CHANGE_SERIAL_BIT;
    // Bits without a component are kept out of the state changes; the loop reports them as
    // BadValue.
    pgcDst->stateChanges |= mask & GCAllBits;
    while (mask) {
        const int bit = __builtin_ctz(mask);
        const uint32_t index = 1u << bit;
        mask &= ~index;
        switch (index) {
        case GCFunction: pgcDst->alu = pgcSrc->alu; break;
        case GCPlaneMask: pgcDst->planemask = pgcSrc->planemask; break;
        case GCForeground: pgcDst->fgPixel = pgcSrc->fgPixel; break;
        case GCBackground: pgcDst->bgPixel = pgcSrc->bgPixel; break;
        case GCLineWidth: pgcDst->lineWidth = pgcSrc->lineWidth; break;
        case GCLineStyle: pgcDst->lineStyle = pgcSrc->lineStyle; break;
        case GCCapStyle: pgcDst->capStyle = pgcSrc->capStyle; break;
        case GCJoinStyle: pgcDst->joinStyle = pgcSrc->joinStyle; break;
        case GCFillStyle: pgcDst->fillStyle = pgcSrc->fillStyle; break;
        case GCFillRule: pgcDst->fillRule = pgcSrc->fillRule; break;
        case GCTile:
            // Equal tiles need no change of reference counts. The flag is compared as well, since
            // it decides how the tile is read.
            if (pgcDst->tileIsPixel == pgcSrc->tileIsPixel && pgcDst->tile.pixel == pgcSrc->tile.pixel)
                break;
            if (!pgcDst->tileIsPixel)
                releasePixmap(pgcDst->tile.pixmap);
            pgcDst->tileIsPixel = pgcSrc->tileIsPixel;
            pgcDst->tile = pgcSrc->tile;
            // Both GCs now point at one pixmap and each will release it, so the destination needs
            // a reference of its own.
            if (!pgcDst->tileIsPixel && pgcDst->tile.pixmap)
                pgcDst->tile.pixmap->refcnt++;
            break;
        case GCStipple:
            if (pgcDst->stipple == pgcSrc->stipple)
                break;
            releasePixmap(pgcDst->stipple);
            pgcDst->stipple = pgcSrc->stipple;
            if (pgcDst->stipple)
                pgcDst->stipple->refcnt++;
            break;
        case GCTileStipXOrigin: pgcDst->patOrg.x = pgcSrc->patOrg.x; break;
        case GCTileStipYOrigin: pgcDst->patOrg.y = pgcSrc->patOrg.y; break;
        case GCFont:
            if (pgcDst->font == pgcSrc->font)
                break;
            if (pgcDst->font)
                CloseFont(pgcDst->font, 0);
            pgcDst->font = pgcSrc->font;
            if (pgcDst->font)
                pgcDst->font->refcnt++;
            break;
        case GCSubwindowMode: pgcDst->subWindowMode = pgcSrc->subWindowMode; break;
        case GCGraphicsExposures: pgcDst->graphicsExposures = pgcSrc->graphicsExposures; break;
        case GCClipXOrigin: pgcDst->clipOrg.x = pgcSrc->clipOrg.x; break;
        case GCClipYOrigin: pgcDst->clipOrg.y = pgcSrc->clipOrg.y; break;
        case GCClipMask: (*pgcDst->funcs->CopyClip)(pgcDst, pgcSrc); break;
        case GCDashOffset: pgcDst->dashOffset = pgcSrc->dashOffset; break;
        case GCDashList:
            // A source on the shared default passes on the pointer alone; there is nothing to copy
            // or own.
            if (!ownsDashes(pgcSrc)) {
                if (ownsDashes(pgcDst))
                    Xfree(pgcDst->dash);
                pgcDst->dash = DefaultDash;
                pgcDst->numInDashList = 2;
            } else {
                // An owned list is duplicated because each GC frees its own. The allocation comes
                // first, so on failure the destination keeps its old list.
                auto *dash = static_cast<uint8_t *>(Xalloc(pgcSrc->numInDashList));
                if (!dash) {
                    status = BadAlloc;
                    break;
                }
                memcpy(dash, pgcSrc->dash, pgcSrc->numInDashList);
                if (ownsDashes(pgcDst))
                    Xfree(pgcDst->dash);
                pgcDst->dash = dash;
                pgcDst->numInDashList = pgcSrc->numInDashList;
            }
            break;
        case GCArcMode: pgcDst->arcMode = pgcSrc->arcMode; break;
        default:
            clientErrorValue = maskQ;
            status = BadValue;
            break;
        }
    }
    // Copying one component can create the forbidden pair: if only a tiled fill style is copied to
    // a GC with a pixel tile, the pixmap is made here from the destination's pixel. It precedes
    // the hook, which thus sees the final state.
    status = applyPixelTileRule(pgcDst, status);
    (*pgcDst->funcs->CopyGC)(pgcSrc, maskQ, pgcDst);
    return status;
}

// Makes all its checks and its allocation before touching the GC, so any failure leaves the old
// dashes and offset in place. A zero length anywhere in the list is refused with error value 0.
int SetDashes(GCRecord *pGC, unsigned int offset, unsigned int count, const uint8_t *dashes)
{
    if (count == 0) {
        clientErrorValue = 0;
        return BadValue;
    }
    for (unsigned int i = 0; i < count; i++) {
        if (!dashes[i]) {
            clientErrorValue = 0;
            return BadValue;
        }
    }
    // An odd list is stored twice over; a list whose doubled length does not
    // fit the 16-bit count is refused instead of being cut short.
    const uint32_t length = count & 1 ? 2 * count : count;
    // For example, 32769 dashes would need 65538 entries, more than the 65535 the count can hold.
    if (length > 0xFFFF)
        return BadAlloc;
    auto *dash = static_cast<uint8_t *>(Xalloc(length));
    if (!dash)
        return BadAlloc;
    uint32_t changes = 0;
    pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
    // An unchanged offset is not reported as a change, while the list always is, even if its
    // contents are equal.
    if (offset != pGC->dashOffset) {
        pGC->dashOffset = static_cast<uint16_t>(offset);
        pGC->stateChanges |= GCDashOffset;
        changes |= GCDashOffset;
    }
    if (ownsDashes(pGC))
        Xfree(pGC->dash);
    memcpy(dash, dashes, count);
    // The list 1, 2, 3 becomes 1, 2, 3, 1, 2, 3, so entries at even positions are always dashes
    // and those at odd positions always gaps.
    if (length != count)
        memcpy(dash + count, dashes, count);
    pGC->dash = dash;
    pGC->numInDashList = static_cast<uint16_t>(length);
    pGC->stateChanges |= GCDashList;
    changes |= GCDashList;
    if (pGC->funcs && pGC->funcs->ChangeGC)
        (*pGC->funcs->ChangeGC)(pGC, changes);
    return Success;
}

// Returns the clip type for the claimed ordering, or -1 if the rectangles break it or the ordering
// is unknown. Only neighbours are compared, so lists of zero or one rectangle satisfy every known
// ordering.
int VerifyRectOrder(int count, const xRectangle *rects, int ordering)
{
    switch (ordering) {
    case Unsorted:
        return CT_UNSORTED;
    case YSorted:
        for (int i = 1; i < count; i++)
            if (rects[i].y < rects[i - 1].y)
                return -1;
        return CT_YSORTED;
    case YXSorted:
        for (int i = 1; i < count; i++) {
            const xRectangle &r = rects[i];
            const xRectangle &p = rects[i - 1];
            if (r.y < p.y || (r.y == p.y && r.x < p.x))
                return -1;
        }
        return CT_YXSORTED;
    case YXBanded:
        for (int i = 1; i < count; i++) {
            const xRectangle &r = rects[i];
            const xRectangle &p = rects[i - 1];
            // A new band may not start above the previous rectangle's bottom edge. After y 0 with
            // height 10, y 9 is refused and y 10 begins a band.
            if (r.y != p.y && r.y < int(p.y) + int(p.height))
                return -1;
            // Within a band the heights must agree and the rectangles may touch but not overlap:
            // after x 5 with width 10, the next x must be at least 15.
            if (r.y == p.y && (r.height != p.height || int(r.x) < int(p.x) + int(p.width)))
                return -1;
        }
        return CT_YXBANDED;
    default:
        return -1;
    }
}

int SetClipRects(GCRecord *pGC, int xOrigin, int yOrigin, int count, const xRectangle *rects, int ordering)
{
    if (count < 0)
        return BadLength;
    const int type = VerifyRectOrder(count, rects, ordering);
    if (type < 0)
        return BadMatch;
    // An empty list keeps a null copy but passes the type of its ordering, not CT_NONE. That keeps
    // a clip of no rectangles distinct from having no clip.
    xRectangle *copy = nullptr;
    if (count) {
        copy = static_cast<xRectangle *>(Xalloc(static_cast<long>(count) * long(sizeof(xRectangle))));
        if (!copy)
            return BadAlloc;
        // The caller's array may be the request buffer, so the clip gets a copy of its own. It is
        // handed to ChangeClip below and not freed here.
        memcpy(copy, rects, size_t(count) * sizeof(xRectangle));
    }
    pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
    pGC->clipOrg.x = static_cast<int16_t>(xOrigin);
    pGC->clipOrg.y = static_cast<int16_t>(yOrigin);
    pGC->stateChanges |= GCClipXOrigin | GCClipYOrigin;
    (*pGC->funcs->ChangeClip)(pGC, type, copy, count);
    if (pGC->funcs->ChangeGC)
        (*pGC->funcs->ChangeGC)(pGC, GCClipXOrigin | GCClipYOrigin | GCClipMask);
    return Success;
}

// Must run before drawing through the GC's ops. The hook needs the accumulated bits, so they are
// cleared only after it returns; taking over the drawable's serial number then records which
// drawable state the GC was validated against.
void ValidateGC(DrawableHeader *pDraw, GCRecord *pGC)
{
    (*pGC->funcs->ValidateGC)(pGC, pGC->stateChanges, pDraw);
    pGC->stateChanges = 0;
    pGC->serialNumber = pDraw->serialNumber;
}

// Replaces the state bits chosen by selectMask and keeps the others. With bits 0110, select 0011
// and new data 0001 the result is 0101. Only setting a bit marks the serial number; merely
// clearing bits does not.
void SetGCMask(GCRecord *pGC, uint32_t selectMask, uint32_t newDataMask)
{
    pGC->stateChanges = (pGC->stateChanges & ~selectMask) | (selectMask & newDataMask);
    if (selectMask & newDataMask)
        pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
}

// Also used on GCs whose creation failed half way, hence the tests of font and funcs. The unused
// XID gives it the form of a resource's delete function.
int FreeGC(void *value, XID)
{
    auto *pGC = static_cast<GCRecord *>(value);
    if (pGC->font)
        CloseFont(pGC->font, 0);
    if (pGC->funcs)
        (*pGC->funcs->DestroyClip)(pGC);
    if (!pGC->tileIsPixel)
        releasePixmap(pGC->tile.pixmap);
    releasePixmap(pGC->stipple);
    // The hook runs while the record and the dash list still exist. The privates lie in the same
    // block as the record, so the final Xfree releases both.
    if (pGC->funcs)
        (*pGC->funcs->DestroyGC)(pGC);
    if (ownsDashes(pGC))
        Xfree(pGC->dash);
    Xfree(pGC);
    return Success;
}

// Builds a GC outside the resource table with pixel tile 0 and no stipple. The serial number
// starts at 0, without the change bit, but all state bits are set, so the user must call
// ValidateGC before drawing.
GCRecord *CreateScratchGC(ScreenRecord *pScreen, unsigned int depth)
{
    GCRecord *pGC = allocateGC(pScreen, depth);
    if (!pGC)
        return nullptr;
    pGC->serialNumber = 0;
    pGC->tileIsPixel = TRUE;
    pGC->tile.pixel = 0;
    pGC->stipple = nullptr;
    if (!(*pScreen->CreateGC)(pGC)) {
        FreeGC(pGC, 0);
        return nullptr;
    }
    return pGC;
}

} // extern "C"
