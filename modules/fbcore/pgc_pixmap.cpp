// Pixmaps: the screen's pixmap procedures, and the moves of pixmaps
// between processor memory and off-screen frame-buffer memory (at most 16
// stay resident when room runs out; the least recently confirmed goes
// back first).
#include "pgc_internal.h"

using namespace pgc;

namespace {

// Creates, changes and destroys pixmaps and moves their pixels between the memory image and an
// off-screen slot. drawableClass tells which copy is current, and the table set for the pixmap
// must match it. pgcConfirmPixmap brings a pixmap into the frame buffer, pgcCancelPixmap updates
// the memory image but keeps the slot, and pgcFlushPixmap returns it to memory. Resident pixmaps
// form a ring that begins at recentPixmap, so the one before it is the oldest and the first to be
// evicted.
void setTable(PixmapRecord *pPixmap, DrawOpsRec *table)
{
    pPixmap->devPrivates[pgcPixDrawOpsIndex].ptr = table;
}

// Takes a resident pixmap out of the screen's list.
void removeResident(PgcScreenRec *sp, PixmapRecord *pPixmap)
{
    // The entry point of the ring moves on first, and becomes null when this was the only
    // resident. Afterwards the pixmap is linked to itself, which marks it as outside the ring.
    PgcPixmapRec *pp = pgcPixmapPriv(pPixmap);
    sp->numOffScreenPixmaps--;
    if (sp->recentPixmap == pPixmap)
        sp->recentPixmap = pp->next == pPixmap ? nullptr : pp->next;
    pgcPixmapPriv(pp->prev)->next = pp->next;
    pgcPixmapPriv(pp->next)->prev = pp->prev;
    pp->next = pp->prev = pPixmap;
}

// Gives a resident pixmap's slot back; its memory image is left as it is.
void dropSlot(PixmapRecord *pPixmap)
{
    PgcPixmapRec *pp = pgcPixmapPriv(pPixmap);
    if (!pp->slot)
        return;
    ScreenRecord *pScreen = pPixmap->drawable.pScreen;
    // Class, position and table still describe the frame buffer after this, so a caller that keeps
    // the pixmap must follow with backToMemory.
    removeResident(pgcScreenPriv(pScreen), pPixmap);
    pgcOffScreenFree(pScreen, pp->slot);
    pp->slot = nullptr;
}

// The frame-buffer pixels of a resident pixmap into its memory image.
void readBack(PixmapRecord *pPixmap)
{
    // Reads from the position in the drawable through its current table, so it must run before the
    // slot is dropped and before backToMemory resets both.
    DrawableHeader *d = &pPixmap->drawable;
    DrawOpsRec *table = pgcDrawOps(d);
    if (!table || !pPixmap->devPrivate.ptr)
        return;
    xPoint at = { d->x, d->y };
    BoxRecord box = { 0, 0, clamp16(d->width), clamp16(d->height) };
    table->ReadImage(d, static_cast<uint8_t *>(pPixmap->devPrivate.ptr), pPixmap->devKind, 1, &at, &box);
}

void backToMemory(PixmapRecord *pPixmap)
{
    // PGC_PIX_COPY_IN makes the next move to the frame buffer upload the memory image. The new
    // serial number makes GCs validated against the old place validate again.
    pPixmap->drawable.drawableClass = PGC_PIX_IN_MEMORY | PGC_PIX_COPY_IN;
    pPixmap->drawable.x = 0;
    pPixmap->drawable.y = 0;
    pPixmap->drawable.serialNumber = NextSerialNumber();
    setTable(pPixmap, memValidatePixmap(pPixmap));
}

void makeRecent(PgcScreenRec *sp, PixmapRecord *pPixmap)
{
    PgcPixmapRec *pp = pgcPixmapPriv(pPixmap);
    PixmapRecord *recent = sp->recentPixmap;
    if (!recent) {
        pp->next = pp->prev = pPixmap;
        sp->recentPixmap = pPixmap;
        return;
    }
    if (recent == pPixmap)
        return;
    // Linked to others means already in the ring: take it out before inserting it again, or its
    // old neighbours would still point to it.
    if (pp->next != pPixmap) {
        pgcPixmapPriv(pp->prev)->next = pp->next;
        pgcPixmapPriv(pp->next)->prev = pp->prev;
    }
    PgcPixmapRec *rp = pgcPixmapPriv(recent);
    pp->next = recent;
    // Inserted between the oldest and the most recent, it becomes the new start of the ring.
    // rp->prev is read only now because the unlinking above may have changed it.
    pp->prev = rp->prev;
    pgcPixmapPriv(rp->prev)->next = pPixmap;
    rp->prev = pPixmap;
    sp->recentPixmap = pPixmap;
}

} // namespace

extern "C" {

PixmapRecord *pgcCreatePixmap(ScreenRecord *pScreen, int width, int height, int depth)
{
    if (width < 0 || height < 0 || depth < 0 || depth > 32)
        return nullptr;
    const int64_t stride = imageRowSize(width, depth);
    // Height times stride in 64 bits: a size that one block cannot hold
    // is refused (BadAlloc for the client).
    const int64_t size = int64_t(height) * stride;
    if (stride > 0x7FFFFFFF || size > 0x7FFFFFFF)
        return nullptr;
    PixmapRecord *pPixmap = AllocatePixmap(pScreen, size);
    if (!pPixmap)
        return nullptr;
    DrawableHeader *d = &pPixmap->drawable;
    d->type = DRAWABLE_PIXMAP;
    // Without PGC_PIX_COPY_IN, since a new pixmap has no contents worth uploading.
    d->drawableClass = PGC_PIX_IN_MEMORY;
    d->depth = uint8_t(depth);
    d->bitsPerPixel = uint8_t(pgcBitsPerPixel[depth]);
    d->id = 0;
    d->serialNumber = NextSerialNumber();
    d->x = d->y = 0;
    d->width = uint16_t(width);
    d->height = uint16_t(height);
    d->pScreen = pScreen;
    pPixmap->devKind = int32_t(stride);
    pPixmap->refcnt = 1;
    // The image follows the record in the same block, so one Xfree releases both. An empty pixmap
    // has no image pointer.
    pPixmap->devPrivate.ptr = size ? reinterpret_cast<uint8_t *>(pPixmap) + pScreen->totalPixmapSize : nullptr;
    PgcPixmapRec *pp = pgcPixmapPriv(pPixmap);
    pp->slot = nullptr;
    pp->next = pp->prev = pPixmap;
    setTable(pPixmap, memValidatePixmap(pPixmap));
    return pPixmap;
}

int pgcDestroyPixmap(PixmapRecord *pPixmap)
{
    if (--pPixmap->refcnt > 0)
        return TRUE;
    // Gives back the slot without reading the pixels, which end with the pixmap.
    dropSlot(pPixmap);
    Xfree(pPixmap);
    return TRUE;
}

// Returns 1 only when the pixmap was moved by this call; 0 means that it was already resident or
// stays in memory.
int pgcConfirmPixmap(PixmapRecord *pPixmap)
{
    DrawableHeader *d = &pPixmap->drawable;
    ScreenRecord *pScreen = d->pScreen;
    PgcScreenRec *sp = pgcScreenPriv(pScreen);
    if (!screenActive(pScreen) || !(screenConfig(pScreen) & PGC_CONFIG_OFFSCREEN_PIXMAPS) ||
        (sp->flags & PGC_SCREEN_SOFTWARE) || (d->drawableClass & PGC_PIX_NEVER_MOVED) ||
        d->bitsPerPixel != sp->screenPixmap.drawable.bitsPerPixel || !sp->ValidateDrawable)
        return 0;

    int moved = 0;
    if (d->drawableClass & PGC_PIX_IN_FB) {
        // Clears the PGC_PIX_IN_MEMORY bit that pgcCancelPixmap may have set: drawing that follows
        // makes the memory image stale.
        d->drawableClass = PGC_PIX_IN_FB;
    } else {
        for (;;) {
            OffScreenSlot *slot = pgcOffScreenAlloc(pScreen, d->width, d->height, d->depth);
            if (slot) {
                const bool copyIn = (d->drawableClass & PGC_PIX_COPY_IN) != 0;
                d->drawableClass = PGC_PIX_IN_FB;
                // The drawable takes the slot's position before its table is chosen and before the
                // upload, whose box is in frame-buffer coordinates.
                d->x = slot->x1;
                d->y = slot->y1;
                d->serialNumber = NextSerialNumber();
                pgcPixmapPriv(pPixmap)->slot = slot;
                DrawOpsRec *table = sp->ValidateDrawable(d);
                setTable(pPixmap, table);
                if (copyIn && table && pPixmap->devPrivate.ptr) {
                    xPoint origin = { 0, 0 };
                    BoxRecord box = { d->x, d->y, clamp16(d->x + d->width), clamp16(d->y + d->height) };
                    table->WriteImage(d, static_cast<uint8_t *>(pPixmap->devPrivate.ptr), pPixmap->devKind, 1,
                                      &origin, &box, GXcopy, ~0ul);
                }
                sp->numOffScreenPixmaps++;
                moved = 1;
                break;
            }
            // Evicts one pixmap per round and tries again. Each round lowers the count, so the
            // loop ends with a slot or when the count is down to PGC_MAX_RESIDENT.
            if (sp->numOffScreenPixmaps > PGC_MAX_RESIDENT && sp->recentPixmap) {
                PixmapRecord *victim = pgcPixmapPriv(sp->recentPixmap)->prev;
                readBack(victim);
                dropSlot(victim);
                backToMemory(victim);
                continue;
            }
            // Drawing now goes to memory, so a later move must upload the image.
            d->drawableClass = PGC_PIX_IN_MEMORY | PGC_PIX_COPY_IN;
            return 0;
        }
    }
    makeRecent(sp, pPixmap);
    return moved;
}

void pgcCancelPixmap(PixmapRecord *pPixmap)
{
    DrawableHeader *d = &pPixmap->drawable;
    if (!screenActive(d->pScreen) ||
        (d->drawableClass & (PGC_PIX_IN_MEMORY | PGC_PIX_IN_FB | PGC_PIX_NEVER_MOVED)) != PGC_PIX_IN_FB)
        return;
    // Only when the frame buffer holds the sole current copy. Both bits then say that the two
    // copies agree, and a flush can skip the reading.
    readBack(pPixmap);
    d->drawableClass = PGC_PIX_IN_MEMORY | PGC_PIX_IN_FB;
}

void pgcFlushPixmap(PixmapRecord *pPixmap)
{
    DrawableHeader *d = &pPixmap->drawable;
    if ((d->drawableClass & (PGC_PIX_IN_MEMORY | PGC_PIX_IN_FB | PGC_PIX_NEVER_MOVED)) == PGC_PIX_IN_FB)
        readBack(pPixmap);
    dropSlot(pPixmap);
    backToMemory(pPixmap);
}

int pgcModifyPixmapHeader(PixmapRecord *pPixmap, int width, int height, int depth, int, int pitch, void *bits)
{
    if (!pPixmap || depth < 0 || depth > 32)
        return FALSE;
    // The old pixels are not read back, because bits replaces the image. The pixmap keeps just the
    // pointer, and pgcDestroyPixmap does not release that memory.
    dropSlot(pPixmap);
    DrawableHeader *d = &pPixmap->drawable;
    d->drawableClass = PGC_PIX_IN_MEMORY | PGC_PIX_COPY_IN;
    d->depth = uint8_t(depth);
    d->bitsPerPixel = uint8_t(pgcBitsPerPixel[depth]);
    d->id = 0;
    d->serialNumber = NextSerialNumber();
    d->x = d->y = 0;
    d->width = uint16_t(width);
    d->height = uint16_t(height);
    pPixmap->devKind = pitch;
    pPixmap->refcnt = 1;
    pPixmap->devPrivate.ptr = bits;
    setTable(pPixmap, memValidatePixmap(pPixmap));
    return TRUE;
}

} // extern "C"
