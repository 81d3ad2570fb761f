// Off-screen memory: up to 16 pools per screen, each a rectangle of the
// frame buffer cut into a tree of slots by first fit; freed slots merge
// back into their parent once all its pieces are free.
#include "pgc_internal.h"

using namespace pgc;

namespace {

// Hands out rectangles of frame-buffer memory from the pools of a screen. Each pool has a circular
// free list behind a head slot and a tree that starts at its root slot. An allocation takes a slot
// off the list and either uses it whole or splits it into the piece and up to two free rests;
// freeing puts the slot back and climbs the parents, merging where it can. A pool must be added
// before it can serve requests, and cleanup ends all slots at once.
constexpr char poolRefused[] = "pgcOffScreenAddPool: a screen holds at most 16 off-screen pools; pool refused";

OffScreenSlot *head(PgcScreenRec *priv, int pool)
{
    return static_cast<OffScreenSlot *>(priv->poolHead[pool]);
}

// Leaves the slot linked to itself, so unlinking one that is on no list, such as an allocated or
// split slot, does no harm.
void unlink(OffScreenSlot *s)
{
    if (s->next && s->prev) {
        s->prev->next = s->next;
        s->next->prev = s->prev;
    }
    s->next = s->prev = s;
}

// Inserts right behind the head, so the slot freed last is the first one tried. The pool's head
// must already exist.
void pushFree(PgcScreenRec *priv, OffScreenSlot *s)
{
    OffScreenSlot *h = head(priv, s->pool);
    s->state = OFFSCREEN_FREE;
    s->next = h->next;
    s->prev = h;
    h->next->prev = s;
    h->next = s;
}

// The new slot is marked free but is on no list yet; the caller must push it or change its state.
OffScreenSlot *newSlot(int pool, OffScreenSlot *parent, int x1, int y1, int x2, int y2)
{
    auto *s = static_cast<OffScreenSlot *>(Xcalloc(long(sizeof(OffScreenSlot))));
    if (!s)
        return nullptr;
    *s = { int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), uint8_t(pool), OFFSCREEN_FREE, parent, {}, s, s };
    return s;
}

inline bool isFree(const OffScreenSlot *s)
{
    return s->state == OFFSCREEN_FREE;
}

} // namespace

extern "C" {

int pgcOffScreenAddPool(ScreenRecord *pScreen, int x, int y, int width, int height, int reserveWidth,
                        int reserveHeight)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    if (priv->numPools < 0 || priv->numPools >= PGC_MAX_POOLS) {
        // pgcReportOnce tells messages apart by address, so every refusal passes this same array.
        pgcReportOnce(poolRefused);
        return FALSE;
    }
    const int p = priv->numPools;
    OffScreenSlot *h = newSlot(p, nullptr, -1, -1, -2, -2);
    if (!h)
        return FALSE;
    h->state = OFFSCREEN_HEAD;
    priv->poolHead[p] = h;
    priv->poolRoot[p] = nullptr;
    // The count goes up before the reservation below, because pgcOffScreenAllocSlot refuses a pool
    // number that is not below it.
    priv->numPools = p + 1;
    if (width > 0 && height > 0) {
        OffScreenSlot *root = newSlot(p, nullptr, x, y, clamp16(x + width), clamp16(y + height));
        if (root) {
            pushFree(priv, root);
            priv->poolRoot[p] = root;
        }
    }
    if (reserveWidth >= 1 && reserveHeight >= 1)
        return pgcOffScreenAllocSlot(priv, p, reserveWidth, reserveHeight, 0) != nullptr;
    return TRUE;
}

OffScreenSlot *pgcOffScreenAllocSlot(PgcScreenRec *priv, int pool, int w, int h, int aligned)
{
    if (w <= 0 || h <= 0 || pool < 0 || pool >= priv->numPools)
        return nullptr;
    if (aligned) {
        // Rounds the size up to a multiple of 8: 13 becomes 16, and 16 stays.
        w = (w + 7) & ~7;
        h = (h + 7) & ~7;
    }
    OffScreenSlot *hd = head(priv, pool);
    OffScreenSlot *s = hd->next;
    for (; s != hd; s = s->next)
        if (s->x2 - s->x1 >= w && s->y2 - s->y1 >= h)
            break;
    if (s == hd)
        return nullptr;
    unlink(s);
    const int sw = s->x2 - s->x1, sh = s->y2 - s->y1;
    if (sw == w && sh == h) {
        s->state = OFFSCREEN_ALLOCATED;
        return s;
    }
    const int x1 = s->x1, y1 = s->y1, x2 = s->x2, y2 = s->y2;
    OffScreenSlot *a = nullptr, *b = nullptr;
    // Chooses which rest gets the full side. A 100 by 50 slot with an aligned request of 32 by 16
    // leaves 68 across and 34 down, so it is cut down: a is 68 by 50, b is 32 by 34. Unaligned
    // requests are cut across.
    if (!aligned || sw - w <= sh - h) {
        // Across: the full width below the piece, the rest beside it.
        if (sh > h)
            a = newSlot(pool, s, x1, y1 + h, x2, y2);
        if (sw > w)
            b = newSlot(pool, s, x1 + w, y1, x2, y1 + h);
    } else {
        // Down: the full height beside the piece, the rest below it.
        if (sw > w)
            a = newSlot(pool, s, x1 + w, y1, x2, y2);
        if (sh > h)
            b = newSlot(pool, s, x1, y1 + h, x1 + w, y2);
    }
    if (a)
        pushFree(priv, a);
    if (b)
        pushFree(priv, b);
    OffScreenSlot *piece = newSlot(pool, s, x1, y1, x1 + w, y1 + h);
    if (piece)
        piece->state = OFFSCREEN_ALLOCATED;
    s->state = OFFSCREEN_SPLIT;
    // The order matters for merging: b borders the piece along a whole side, and a fits only once
    // the piece has taken in b.
    s->child[0] = piece;
    s->child[1] = b;
    s->child[2] = a;
    return piece;
}

// The slot must be an allocated one. A merge may release its record, so the caller must not use
// the pointer afterwards.
void pgcOffScreenFreeSlot(PgcScreenRec *priv, OffScreenSlot *slot)
{
    pushFree(priv, slot);
    for (OffScreenSlot *parent = slot->parent; parent; parent = parent->parent) {
        OffScreenSlot *piece = parent->child[0];
        if (!piece || !isFree(piece))
            return;
        for (int c = 1; c <= 2; c++) {
            OffScreenSlot *other = parent->child[c];
            if (!other)
                continue;
            if (!isFree(other))
                return;
            // The same top edge means that the rest lies beside the piece, otherwise below it. The
            // piece grows in place and stays on the free list, even if the next rest is still in
            // use and stops the merge.
            if (other->y1 == piece->y1)
                piece->x2 = other->x2;
            else
                piece->y2 = other->y2;
            unlink(other);
            Xfree(other);
            parent->child[c] = nullptr;
        }
        unlink(piece);
        Xfree(piece);
        parent->child[0] = nullptr;
        pushFree(priv, parent);
    }
}

// Children go before their parent, whose record holds the only links to them.
void pgcOffScreenDestroySlot(PgcScreenRec *priv, OffScreenSlot *slot, int depth)
{
    if (slot->state == OFFSCREEN_SPLIT)
        for (int c = 0; c < 3; c++)
            if (slot->child[c])
                pgcOffScreenDestroySlot(priv, slot->child[c], depth + 1);
    unlink(slot);
    Xfree(slot);
}

OffScreenSlot *pgcOffScreenAlloc(ScreenRecord *pScreen, int width, int height, int)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    for (int p = 0; p < priv->numPools; p++)
        if (OffScreenSlot *s = pgcOffScreenAllocSlot(priv, p, width, height, 1))
            return s;
    return nullptr;
}

void pgcOffScreenFree(ScreenRecord *pScreen, OffScreenSlot *slot)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    // After a cleanup numPools is 0 and the slot records are gone, so the pointer is not followed.
    if (!slot || priv->numPools <= 0)
        return;
    pgcOffScreenFreeSlot(priv, slot);
}

int pgcOffScreenCleanup(ScreenRecord *pScreen)
{
    PgcScreenRec *priv = pgcScreenPriv(pScreen);
    for (int p = 0; p < priv->numPools; p++) {
        auto *root = static_cast<OffScreenSlot *>(priv->poolRoot[p]);
        if (root) {
            if (root->state == OFFSCREEN_SPLIT)
                for (int c = 0; c < 3; c++)
                    if (root->child[c])
                        pgcOffScreenDestroySlot(priv, root->child[c], 2);
            // unlink writes to the neighbours in the list, which may include the head, so the head
            // is released after the root.
            unlink(root);
            Xfree(root);
        }
        // A pool without a root still has its head.
        Xfree(priv->poolHead[p]);
        priv->poolRoot[p] = nullptr;
        priv->poolHead[p] = nullptr;
    }
    priv->numPools = 0;
    return TRUE;
}

} // extern "C"
