// The GC layer between the protocol core and the device drawing tables:
// GC creation and validation, client clips, the slabs of writable
// operation tables, the no-op operations, and the renderer tables found by
// name through the device record's module handle.
#include "pgc_internal.h"

#include "vantor/font.h"
#include "vantor/loader.h"
#include "vantor/mi.h"

using namespace pgc;

namespace {

// The renderer tables by bits per pixel / 8; filled on first use.
constinit DrawOpsRec *drawOps[5] = {};

// The slot is bpp / 8, so 1 bit per pixel uses slot 0, 8 uses slot 1 and 32 uses slot 4; other
// values are turned away before the array is indexed. A symbol that is not found leaves its slot
// null, so the next call searches again. The slots are shared by all screens, and the first lookup
// that succeeds serves later callers too.
DrawOpsRec *rendererTable(ScreenRecord *pScreen, int bpp)
{
    if (bpp != 1 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return nullptr;
    DrawOpsRec *&entry = drawOps[bpp / 8];
    if (!entry) {
        char name[256];
        sprintf(name, "mem%dDrawOps", bpp);
        DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
        entry = static_cast<DrawOpsRec *>(XdlSymbol(ddx ? ddx->module : nullptr, name));
    }
    return entry;
}

// Read as an integer because pgcDestroyOps compares it with 0 and with a marker value before it
// may be used as an OpsBlock address.
uintptr_t owner(const GCOps *ops)
{
    return reinterpret_cast<uintptr_t>(ops->devPrivate.ptr);
}

// Static tables may be passed through here as well: pgcDestroyOps does nothing for a table whose
// devPrivate is null. The GC is left without operations, so the caller must install a table before
// anything draws with it.
void releaseOps(GCRecord *pGC)
{
    if (pGC->ops)
        pgcDestroyOps(pGC->ops);
    pGC->ops = nullptr;
}

// The old table is released first, since overwriting pGC->ops would lose the only pointer this GC
// has to a writable table from pgcCreateOps. The two fill hooks live in the private record and
// must be switched together with the operations.
void installNoop(GCRecord *pGC, PgcGCRec *priv)
{
    releaseOps(pGC);
    pGC->ops = const_cast<GCOps *>(&pgcNoopGCOps);
    priv->FillBox = pgcNoopFillBox;
    priv->FillSpan = pgcNoopFillSpan;
}

// True for a pixmap without PGC_PIX_IN_FB. Such a pixmap can be drawn while the screen is switched
// away, and a copy into it yields no exposures in the no-op operations.
bool isProcessorPixmap(DrawableHeader *pDraw)
{
    return pDraw->type == DRAWABLE_PIXMAP && !(pDraw->drawableClass & PGC_PIX_IN_FB);
}

// ---- The no-op operations ----

void noopFillSpans(DrawableHeader *, GCRecord *, int, xPoint *, int *, int) {}
void noopSetSpans(DrawableHeader *, GCRecord *, char *, xPoint *, int *, int, int) {}
void noopPutImage(DrawableHeader *, GCRecord *, int, int, int, int, int, int, int, char *) {}

RegionRecord *noopCopyArea(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy, int w,
                           int h, int dstx, int dsty)
{
    if (isProcessorPixmap(pDst))
        return nullptr;
    // Nothing is copied, but the exposures of the copy are still worked out, so a client waiting
    // for them gets its answer. The final 0 is the plane, which an area copy does not have.
    return miHandleExposures(pSrc, pDst, pGC, srcx, srcy, w, h, dstx, dsty, 0);
}

RegionRecord *noopCopyPlane(DrawableHeader *pSrc, DrawableHeader *pDst, GCRecord *pGC, int srcx, int srcy, int w,
                            int h, int dstx, int dsty, unsigned long plane)
{
    if (isProcessorPixmap(pDst))
        return nullptr;
    return miHandleExposures(pSrc, pDst, pGC, srcx, srcy, w, h, dstx, dsty, plane);
}

void noopPoints(DrawableHeader *, GCRecord *, int, int, xPoint *) {}
void noopSegments(DrawableHeader *, GCRecord *, int, xSegment *) {}
void noopRects(DrawableHeader *, GCRecord *, int, xRectangle *) {}
void noopArcs(DrawableHeader *, GCRecord *, int, xArc *) {}
void noopPolygon(DrawableHeader *, GCRecord *, int, int, int, xPoint *) {}

constexpr char textNoMemory[] = "pgcNoopGCOps: no memory for the glyphs of a string; its width is taken as 0";

// The width of the string, which the protocol core needs even when
// nothing is drawn.
int textWidth(GCRecord *pGC, int x, int count, unsigned char *chars, FontEncoding encoding)
{
    // Without a font or characters the pen does not move, so x comes back unchanged.
    if (!pGC->font || count <= 0)
        return x;
    CharInfoPtr *glyphs = tempList<CharInfoPtr>(count, textNoMemory);
    if (!glyphs)
        return x;
    // n is set by GetGlyphs to the number of glyphs found, which may be smaller than count; the
    // extents are asked for that number and skipped when it is 0.
    unsigned long n = 0;
    GetGlyphs(pGC->font, static_cast<unsigned long>(count), chars, encoding, &n, glyphs);
    int result = x;
    if (n) {
        ExtentInfoRec info;
        QueryGlyphExtents(pGC->font, glyphs, n, &info);
        // The result is the new pen position, not the bare width: x = 10 and an overall width of
        // 35 give 45.
        result = x + info.overallWidth;
    }
    Xfree(glyphs);
    return result;
}

int noopPolyText8(DrawableHeader *, GCRecord *pGC, int x, int, int count, char *chars)
{
    return textWidth(pGC, x, count, reinterpret_cast<unsigned char *>(chars), Linear8Bit);
}

int noopPolyText16(DrawableHeader *, GCRecord *pGC, int x, int, int count, unsigned short *chars)
{
    // A font whose last row is 0 has just one row of glyphs, so its two-byte characters are a
    // linear index; other fonts use the row and column form. A missing font takes the second
    // branch, and textWidth then returns x.
    FontEncoding encoding = pGC->font && pGC->font->info.lastRow == 0 ? Linear16Bit : TwoD16Bit;
    return textWidth(pGC, x, count, reinterpret_cast<unsigned char *>(chars), encoding);
}

void noopImageText8(DrawableHeader *, GCRecord *, int, int, int, char *) {}
void noopImageText16(DrawableHeader *, GCRecord *, int, int, int, unsigned short *) {}
void noopGlyphBlt(DrawableHeader *, GCRecord *, int, int, unsigned int, _CharInfo **, void *) {}
void noopPushPixels(GCRecord *, PixmapRecord *, DrawableHeader *, int, int, int, int) {}

} // namespace

extern "C" {

// Head of a circular doubly linked list of blocks, null when there is none. pgcCreateOps looks for
// a free entry in the head alone, so a new block is put in front when the head is full.
constinit OpsBlock *opsAlloc = nullptr;

DrawOpsRec *memValidateDrawable(DrawableHeader *pDraw)
{
    // Uses the screen's bits per pixel, not the drawable's; memValidatePixmap takes the pixmap's
    // own, which may differ from its screen.
    DDXScreenPrivateRec *ddx = ddxPriv(pDraw->pScreen);
    return ddx ? rendererTable(pDraw->pScreen, ddx->bitsPerPixel) : nullptr;
}

DrawOpsRec *memValidatePixmap(PixmapRecord *pPixmap)
{
    return rendererTable(pPixmap->drawable.pScreen, pPixmap->drawable.bitsPerPixel);
}

int memScreenInitSetup(ScreenRecord *pScreen)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    // The range check also bounds the number printed into the name. A depth for which the module
    // has no setup function ends in FALSE below, just like a missing device record.
    if (!ddx || ddx->bitsPerPixel < 0 || ddx->bitsPerPixel > 32)
        return FALSE;
    char name[256];
    sprintf(name, "mem%dScreenInitSetup", ddx->bitsPerPixel);
    auto setup = reinterpret_cast<int (*)(ScreenRecord *)>(XdlSymbol(ddx->module, name));
    return setup ? setup(pScreen) : FALSE;
}

// One constant table shared by the GCs that must not draw, so nothing may write through pGC->ops
// while it points here. The null devPrivate is what makes pgcDestroyOps leave it alone. Operations
// with equal signatures share one empty function, as PolyPoint and Polylines do.
constinit const GCOps pgcNoopGCOps = {
    .FillSpans = noopFillSpans,
    .SetSpans = noopSetSpans,
    .PutImage = noopPutImage,
    .CopyArea = noopCopyArea,
    .CopyPlane = noopCopyPlane,
    .PolyPoint = noopPoints,
    .Polylines = noopPoints,
    .PolySegment = noopSegments,
    .PolyRectangle = noopRects,
    .PolyArc = noopArcs,
    .FillPolygon = noopPolygon,
    .PolyFillRect = noopRects,
    .PolyFillArc = noopArcs,
    .PolyText8 = noopPolyText8,
    .PolyText16 = noopPolyText16,
    .ImageText8 = noopImageText8,
    .ImageText16 = noopImageText16,
    .ImageGlyphBlt = noopGlyphBlt,
    .PolyGlyphBlt = noopGlyphBlt,
    .PushPixels = noopPushPixels,
    .devPrivate = { nullptr },
};

void pgcNoopFillBox(DrawableHeader *, GCRecord *, int, BoxRecord *) {}
void pgcNoopFillSpan(DrawableHeader *, GCRecord *, int, xPoint *, int *) {}

constinit const GCFuncs pgcGCFuncs = {
    .ValidateGC = pgcValidateGC,
    .ChangeGC = pgcChangeGC,
    .CopyGC = pgcCopyGC,
    .DestroyGC = pgcDestroyGC,
    .ChangeClip = pgcChangeClip,
    .DestroyClip = pgcDestroyClip,
    .CopyClip = pgcCopyClip,
    .devPrivate = { nullptr },
};

// A new GC starts on the no-op table and stays there until pgcValidateGC has seen a drawable. The
// private record is cleared before its flags and hooks are set, which also leaves compositeClip
// and pattern null and the clip not owned.
int pgcCreateGC(GCRecord *pGC)
{
    pGC->clientClip = nullptr;
    pGC->clientClipType = CT_NONE;
    pGC->miTranslate = 0;
    pGC->ops = const_cast<GCOps *>(&pgcNoopGCOps);
    pGC->funcs = &pgcGCFuncs;
    PgcGCRec *priv = pgcGCPriv(pGC);
    memset(priv, 0, sizeof *priv);
    priv->gcFlags = PGC_GC_EXPOSURES;
    priv->FillBox = pgcNoopFillBox;
    priv->FillSpan = pgcNoopFillSpan;
    return TRUE;
}

void pgcValidateGC(GCRecord *pGC, unsigned long changes, DrawableHeader *pDraw)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    ScreenRecord *pScreen = pDraw->pScreen;

    // Done before the table is looked up and before drawableClass is tested, so both see the
    // pixmap as this call leaves it.
    if (pDraw->type == DRAWABLE_PIXMAP)
        pgcConfirmPixmap(reinterpret_cast<PixmapRecord *>(pDraw));

    DrawOpsRec *table = pgcDrawOps(pDraw);
    // The change bit is masked off because it marks a changed GC, not another drawable. With a new
    // serial number everything derived from the old drawable is dropped: the writable operations,
    // the driver state and the pattern, and all bits count as changed.
    const bool newDrawable = pDraw->serialNumber != (pGC->serialNumber & ~GC_CHANGE_SERIAL_BIT);
    if (newDrawable) {
        changes = GCAllBits;
        releaseOps(pGC);
        pGC->ops = table ? table->gcOps : const_cast<GCOps *>(&pgcNoopGCOps);
        priv->driverState = 0;
        priv->gcFlags |= PGC_GC_EXPOSURES;
        Xfree(priv->pattern);
        priv->pattern = nullptr;
    }

    if ((changes & GCTile) && !pGC->tileIsPixel && pGC->tile.pixmap) {
        PixmapRecord *tile = pGC->tile.pixmap;
        // A tile in the framebuffer is cancelled when the destination is a processor pixmap or
        // when either side is at most 32. For a window, a 32 x 200 tile is therefore cancelled and
        // a 64 x 64 one stays.
        if ((tile->drawable.drawableClass & PGC_PIX_IN_FB) &&
            (isProcessorPixmap(pDraw) || tile->drawable.width <= 32 || tile->drawable.height <= 32))
            pgcCancelPixmap(tile);
    }

    // The composite clip is kept in absolute coordinates and may be borrowed from the window or
    // belong to the GC; PGC_GC_OWN_CLIP tells which. Each branch below must leave that flag
    // matching the region it stores, or a window's clip list would be destroyed or a region
    // leaked.
    const bool clipRuns = (changes & (GCSubwindowMode | GCClipXOrigin | GCClipYOrigin | GCClipMask)) || newDrawable;
    if (clipRuns) {
        auto *clientClip = static_cast<RegionRecord *>(pGC->clientClip);
        const bool owned = (priv->gcFlags & PGC_GC_OWN_CLIP) != 0;
        if (pDraw->type == DRAWABLE_WINDOW) {
            auto *pWin = reinterpret_cast<WindowRecord *>(pDraw);
            RegionRecord *source = &pWin->clipList;
            bool temporary = false;
            if (pGC->subWindowMode == IncludeInferiors) {
                // This region is made for the caller, unlike clipList, which belongs to the
                // window. If none comes back an empty region stands in, so nothing is drawn.
                source = NotClippedByChildren(pWin);
                if (!source)
                    source = pScreen->RegionCreate(nullptr, 1);
                temporary = true;
            }
            if (pGC->clientClipType == CT_NONE || !clientClip) {
                // With no client clip the source itself becomes the composite clip. An owned old
                // region goes first; a temporary source passes into the GC's ownership, while
                // clipList is only borrowed.
                if (owned)
                    pScreen->RegionDestroy(priv->compositeClip);
                priv->compositeClip = source;
                if (temporary)
                    priv->gcFlags |= PGC_GC_OWN_CLIP;
                else
                    priv->gcFlags &= ~PGC_GC_OWN_CLIP;
            } else {
                // The client clip is stored relative to the drawable and its clip origin. With
                // pDraw->x = 100 and clipOrg.x = 5 it moves by 105 for the intersection, and must
                // be moved back by the same amount afterwards or it would drift with each
                // validation.
                const int dx = pDraw->x + pGC->clipOrg.x, dy = pDraw->y + pGC->clipOrg.y;
                pScreen->TranslateRegion(clientClip, dx, dy);
                // An owned region is reused for the result. Otherwise a temporary source is
                // narrowed in place and kept, and a borrowed clipList needs a new region, because
                // writing into it would change the window's own clip.
                if (owned) {
                    pScreen->Intersect(priv->compositeClip, source, clientClip);
                    if (temporary)
                        pScreen->RegionDestroy(source);
                } else if (temporary) {
                    pScreen->Intersect(source, source, clientClip);
                    priv->compositeClip = source;
                } else {
                    priv->compositeClip = pScreen->RegionCreate(nullptr, 1);
                    pScreen->Intersect(priv->compositeClip, source, clientClip);
                }
                priv->gcFlags |= PGC_GC_OWN_CLIP;
                pScreen->TranslateRegion(clientClip, -dx, -dy);
            }
        } else {
            // A pixmap has no clip list, so its whole area is the start. The far edges are clamped
            // because box coordinates are 16 bits and x + width can go past 32767.
            BoxRecord box = { pDraw->x, pDraw->y, clamp16(pDraw->x + pDraw->width),
                              clamp16(pDraw->y + pDraw->height) };
            if (owned) {
                pScreen->RegionReset(priv->compositeClip, &box);
            } else {
                priv->compositeClip = pScreen->RegionCreate(&box, 1);
                priv->gcFlags |= PGC_GC_OWN_CLIP;
            }
            if (pGC->clientClipType == CT_REGION && clientClip) {
                const int dx = pDraw->x + pGC->clipOrg.x, dy = pDraw->y + pGC->clipOrg.y;
                // Here the composite clip moves into the client clip's coordinates and back, so
                // the client clip itself is never touched.
                pScreen->TranslateRegion(priv->compositeClip, -dx, -dy);
                pScreen->Intersect(priv->compositeClip, priv->compositeClip, clientClip);
                pScreen->TranslateRegion(priv->compositeClip, dx, dy);
            }
        }
    }

    // While the no-op table was installed this function returned before the renderer's ValidateGC,
    // so the renderer missed those changes and must now be told that everything changed.
    if (pGC->ops == &pgcNoopGCOps)
        changes = GCAllBits;

    if (changes & (GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle | GCTile | GCStipple |
                   GCTileStipXOrigin | GCTileStipYOrigin)) {
        // A reduction that takes effect can alter how fills must be done, so the fill style is
        // reported as changed even if the client did not touch it.
        if (table && pgcReduceRop(pDraw, pGC))
            changes |= GCFillStyle;
    }

    // Windows and framebuffer pixmaps cannot be drawn while the screen is inactive; a processor
    // pixmap still can.
    const bool switchedAway = (pDraw->type == DRAWABLE_WINDOW || (pDraw->drawableClass & PGC_PIX_IN_FB)) &&
                              !screenActive(pScreen);
    // Tested after the reduction, which works on the same GC. The composite clip computed above
    // stays valid for a later validation with the same drawable.
    if (!table || pGC->alu == GXnoop || pGC->planemask == 0 || switchedAway) {
        installNoop(pGC, priv);
        return;
    }

    // A new clip reaches the renderer even when none of the changed bits is in its gcMask.
    if (clipRuns || (changes & table->gcMask))
        table->ValidateGC(pGC, changes, pDraw);
}

// Nothing is recomputed here; the changed bits arrive at pgcValidateGC as its changes argument.
void pgcChangeGC(GCRecord *, unsigned long) {}

void pgcCopyGC(GCRecord *, unsigned long, GCRecord *) {}

// A borrowed composite clip is left to its window. The client clip is not freed here; that is the
// work of pgcDestroyClip.
void pgcDestroyGC(GCRecord *pGC)
{
    PgcGCRec *priv = pgcGCPriv(pGC);
    if ((priv->gcFlags & PGC_GC_OWN_CLIP) && priv->compositeClip)
        pGC->pScreen->RegionDestroy(priv->compositeClip);
    priv->compositeClip = nullptr;
    priv->gcFlags &= ~PGC_GC_OWN_CLIP;
    Xfree(priv->pattern);
    priv->pattern = nullptr;
    releaseOps(pGC);
}

// The type decides how the pointer is freed, so clientClip and clientClipType must always be set
// together. Both are reset, which makes a second call harmless.
void pgcDestroyClip(GCRecord *pGC)
{
    ScreenRecord *pScreen = pGC->pScreen;
    if (pGC->clientClip) {
        if (pGC->clientClipType == CT_PIXMAP)
            pScreen->DestroyPixmap(static_cast<PixmapRecord *>(pGC->clientClip));
        else if (pGC->clientClipType == CT_REGION)
            pScreen->RegionDestroy(static_cast<RegionRecord *>(pGC->clientClip));
    }
    pGC->clientClip = nullptr;
    pGC->clientClipType = CT_NONE;
}

// Takes over value: a pixmap is converted and its reference dropped, a rectangle list is converted
// and freed, a region is kept as it is. The old clip is destroyed first, so value must not be the
// GC's current clip region. Whatever the kind, the stored clip is a region or nothing.
void pgcChangeClip(GCRecord *pGC, int kind, void *value, int count)
{
    ScreenRecord *pScreen = pGC->pScreen;
    pgcDestroyClip(pGC);
    RegionRecord *region = nullptr;
    switch (kind) {
    case CT_PIXMAP:
        region = pScreen->BitmapToRegion(static_cast<PixmapRecord *>(value));
        pScreen->DestroyPixmap(static_cast<PixmapRecord *>(value));
        break;
    case CT_REGION:
        region = static_cast<RegionRecord *>(value);
        break;
    case CT_UNSORTED:
    case CT_YSORTED:
    case CT_YXSORTED:
    case CT_YXBANDED:
        region = pScreen->RectsToRegion(count, static_cast<xRectangle *>(value), kind);
        Xfree(value);
        break;
    default:
        break;
    }
    pGC->clientClip = region;
    pGC->clientClipType = kind != CT_NONE && region ? CT_REGION : CT_NONE;
    // Makes the next validation rebuild the composite clip.
    pGC->stateChanges |= GCClipMask;
}

void pgcCopyClip(GCRecord *pGCDst, GCRecord *pGCSrc)
{
    switch (pGCSrc->clientClipType) {
    case CT_PIXMAP: {
        auto *pixmap = static_cast<PixmapRecord *>(pGCSrc->clientClip);
        // pgcChangeClip drops one reference once it has converted the pixmap; the extra one keeps
        // the source GC's pixmap alive.
        pixmap->refcnt++;
        pgcChangeClip(pGCDst, CT_PIXMAP, pixmap, 0);
        break;
    }
    case CT_REGION: {
        ScreenRecord *pScreen = pGCSrc->pScreen;
        // pgcChangeClip keeps the region it is given, so the destination needs its own copy;
        // sharing one would free it twice.
        RegionRecord *copy = pScreen->RegionCreate(nullptr, 1);
        pScreen->RegionCopy(copy, static_cast<RegionRecord *>(pGCSrc->clientClip));
        pgcChangeClip(pGCDst, CT_REGION, copy, 0);
        break;
    }
    default:
        pgcChangeClip(pGCDst, CT_NONE, nullptr, 0);
        break;
    }
}

// Copies source into a free entry and returns it, or null without memory. A free entry's
// devPrivate links to the next free one, and a used entry's holds the address of its block, which
// is how pgcDestroyOps finds the way back.
GCOps *pgcCreateOps(GCOps *source)
{
    if (!opsAlloc || !opsAlloc->freeList) {
        Must_have_memory = 1;
        auto *block = static_cast<OpsBlock *>(Xalloc(long(sizeof(OpsBlock))));
        Must_have_memory = 0;
        if (!block)
            return nullptr;
        block->freeCount = 32;
        // The last entry is handed out first.
        block->ops[0].devPrivate.ptr = nullptr;
        // Links 31 to 30 and so on down to 0, whose link is null and ends the list.
        for (int i = 1; i < 32; i++)
            block->ops[i].devPrivate.ptr = &block->ops[i - 1];
        block->freeList = &block->ops[31];
        if (opsAlloc) {
            block->next = opsAlloc;
            block->prev = opsAlloc->prev;
            opsAlloc->prev->next = block;
            opsAlloc->prev = block;
        } else {
            block->next = block->prev = block;
        }
        opsAlloc = block;
    }
    OpsBlock *block = opsAlloc;
    GCOps *entry = block->freeList;
    // The link must be read before devPrivate is overwritten with the block address. The copy
    // stops short of devPrivate, so the source's owner is not inherited.
    block->freeList = static_cast<GCOps *>(entry->devPrivate.ptr);
    block->freeCount--;
    memcpy(entry, source, offsetof(GCOps, devPrivate));
    entry->devPrivate.ptr = block;
    return entry;
}

// Three kinds of table arrive here: static ones with a null owner, which stay; self-allocated
// ones, freed singly; and slab entries, returned to their block.
void pgcDestroyOps(GCOps *ops)
{
    const uintptr_t who = owner(ops);
    if (who == 0)
        return;
    if (who == PGC_OPS_SELF_ALLOCATED) {
        Xfree(ops);
        return;
    }
    auto *block = reinterpret_cast<OpsBlock *>(who);
    ops->devPrivate.ptr = block->freeList;
    block->freeList = ops;
    // When the last used entry comes back the count goes from 31 to 32 and the block is unlinked
    // and freed, so no pointer to any of its entries may be kept.
    if (++block->freeCount < 32)
        return;
    if (block->next == block) {
        opsAlloc = nullptr;
    } else {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        if (opsAlloc == block)
            opsAlloc = block->next;
    }
    Xfree(block);
}

} // extern "C"
