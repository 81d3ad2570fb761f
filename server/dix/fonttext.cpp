// The font side of the text requests: PolyText's item walk (font changes
// and strings), ImageText's single string, glyph loading through the
// element of the GC's font, and the sleep that a slow element asks for.
// A sleeping PolyText keeps its own copy of the remaining items, draws
// through a scratch GC that stands for the client's, and holds one
// reference on every font its remaining items name, so another client
// changing the GC or closing those fonts meanwhile changes nothing for it.
#include <string.h>

#include "dix/dispatch.h"
#include "dix/font.h"
#include "dix/fonttext.h"
#include "vantor/gc.h"
#include "vantor/os.h"
#include "vantor/resource.h"

namespace {

constexpr int kTextEltHeader = 2;  // count byte, delta byte
constexpr int kFontShiftSize = 5;  // 255, then the font ID most significant first
// Because this count value marks a font change, a text item holds at most 254 characters.
constexpr unsigned char kFontChange = 255;

// What a sleeping text step's scratch GC copies from the client's GC.
constexpr uint32_t kCopiedComponents = GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle |
                                       GCTile | GCStipple | GCTileStipXOrigin | GCTileStipYOrigin | GCFont |
                                       GCSubwindowMode | GCClipXOrigin | GCClipYOrigin | GCClipMask;

// The mode of one walk over the items. NeverSlept draws directly from the request; StartSleep
// draws nothing and takes a reference for each font change still ahead; Sleeping is a resumed
// walk, which draws and gives back one reference per font change it passes.
enum class SleepState { NeverSlept, StartSleep, Sleeping };

// Hands the font over as a pointer in a ChangeGCVal, so no ID lookup takes place. With a drawable
// the GC is validated again, because its drawing ops are used right afterwards and must suit the
// new font.
void setFont(GCRecord *pGC, FontPtr pFont, DrawableHeader *pDraw)
{
    ChangeGCVal val;
    val.ptr = pFont;
    dixChangeGC(nullptr, pGC, GCFont, nullptr, &val);
    if (pDraw)
        ValidateGC(pDraw, pGC);
}

// Tells the font path element behind the GC's font that the client's load is abandoned, if that
// element type has such a hook.
void elementDied(ClientPtr client, GCRecord *pGC)
{
    if (!pGC->font)
        return;
    FontPathElementPtr fpe = pGC->font->fpe;
    if (fpe_functions[fpe->type].client_died)
        (*fpe_functions[fpe->type].client_died)(client, fpe);
}

// Returns the scratch GC of a step that slept, with its references gone.
void releaseScratch(GCRecord *pGC)
{
    ChangeGCVal none;
    none.ptr = nullptr;
    // Takes the copied clip mask off before the GC goes back to the scratch pool.
    dixChangeGC(nullptr, pGC, GCClipMask, nullptr, &none);
    if (pGC->font) {
        CloseFont(pGC->font, 0);
        // Cleared after the reference is dropped, so the pooled GC does not keep a pointer to a
        // font it no longer holds.
        pGC->font = nullptr;
    }
    FreeScratchGC(pGC);
}

// Runs once from StartPolyText and again on each resumption, with the position kept in the
// closure. If a load suspends, the state moves to the heap and the same loop goes on as a scan
// that collects font references. Errors are sent from here; the return value is TRUE on every
// path.
int doPolyText(ClientPtr client, void *closure)
{
    auto *c = static_cast<PolyTextState *>(closure);
    FontPtr pFont = c->pGC->font;
    GCRecord *origGC = nullptr;
    int err = Success;
    XID badFont = 0;

    // After a sleep the drawable may have been destroyed, or its ID may name something else, so
    // the stored pointer is used only if the ID still leads to it.
    if (client->clientGone || (c->slept && c->pDraw &&
                               SecurityLookupIDByClass(client, c->did, RC_DRAWABLE, SecurityWriteAccess) != c->pDraw)) {
        elementDied(client, c->pGC);
        if (!c->slept)
            goto bail;
        // The references taken for the sleep are still released below.
        c->pDraw = nullptr;
    }
    {
        SleepState state = c->slept ? SleepState::Sleeping : SleepState::NeverSlept;
        // One or two trailing bytes cannot hold a character and are passed over as padding.
        while (c->endReq - c->pElt > kTextEltHeader) {
            if (*c->pElt == kFontChange) {
                if (c->endReq - c->pElt < kFontShiftSize) {
                    err = BadLength;
                    goto bail;
                }
                // Assembled byte by byte, so the result does not depend on the host's byte order:
                // 255, 0, 64, 0, 1 gives 0x00400001.
                XID fid = XID(c->pElt[1]) << 24 | XID(c->pElt[2]) << 16 | XID(c->pElt[3]) << 8 | XID(c->pElt[4]);
                FontPtr oldFont = pFont;
                pFont = static_cast<FontPtr>(SecurityLookupIDByType(client, fid, RT_FONT, SecurityReadAccess));
                if (!pFont) {
                    // Goes back to the last good font, which the code at slept may still install
                    // in the client's GC.
                    pFont = oldFont;
                    // The request ends here, also for the walk after a sleep.
                    c->err = BadFont;
                    c->badFont = fid;
                    // Cutting the list here keeps a resumed walk from reaching this ID again.
                    // Should it have become valid by then, the walk would close a reference that
                    // was never taken.
                    c->endReq = c->pElt;
                    goto bail;
                }
                if (state == SleepState::StartSleep) {
                    pFont->refcnt++;
                } else {
                    // The GC takes hold of the font before the sleep's reference is closed below.
                    // In the other order the font could be freed while still needed.
                    if (pFont != c->pGC->font && c->pDraw)
                        setFont(c->pGC, pFont, c->pDraw);
                    if (state == SleepState::Sleeping)
                        CloseFont(pFont, 0);
                }
                c->pElt += kFontShiftSize;
                continue;
            }
            // Header plus characters: an item of 3 two-byte characters spans 2 + 3 * 2 = 8 bytes.
            const unsigned char *next = c->pElt + kTextEltHeader + *c->pElt * c->itemSize;
            if (next > c->endReq) {
                err = BadLength;
                goto bail;
            }
            if (state == SleepState::StartSleep) {
                c->pElt = next;
                continue;
            }
            int lgerr = Successful;
            if (c->pDraw)
                lgerr = LoadGlyphs(client, c->pGC->font, *c->pElt, c->itemSize,
                                   const_cast<unsigned char *>(c->pElt + kTextEltHeader));
            if (lgerr == Suspended) {
                // Still waiting. pElt remains on this item, so the next call tries the same load
                // again.
                if (c->slept)
                    return TRUE;
                // Off to sleep: the items, the record and the GC become our own.
                long len = c->endReq - c->pElt;
                auto *copy = static_cast<PolyTextState *>(Xalloc(sizeof(PolyTextState)));
                auto *data = static_cast<unsigned char *>(Xalloc(len ? len : 1));
                GCRecord *scratch = copy && data ? GetScratchGC(c->pGC->depth, c->pGC->pScreen) : nullptr;
                if (!scratch || CopyGC(c->pGC, scratch, kCopiedComponents) != Success) {
                    if (scratch)
                        FreeScratchGC(scratch);
                    Xfree(copy);
                    Xfree(data);
                    err = BadAlloc;
                    goto bail;
                }
                // Copies from the suspended item onwards; the items before it are already drawn
                // and must not be drawn twice.
                memcpy(data, c->pElt, static_cast<size_t>(len));
                *copy = *c;
                copy->data = data;
                copy->pElt = data;
                copy->endReq = data + len;
                // Remembers the client's GC and also marks, for the code at bail and slept, that
                // this call has just put the request to sleep.
                origGC = c->pGC;
                copy->pGC = scratch;
                copy->slept = TRUE;
                c = copy;
                ValidateGC(c->pDraw, c->pGC);
                ClientSleep(client, doPolyText, c);
                state = SleepState::StartSleep;
                // Takes the loop back to the first copied item, now in StartSleep mode, to count
                // the fonts ahead.
                continue;
            }
            if (lgerr != Successful) {
                err = FontToXError(lgerr);
                goto bail;
            }
            if (c->pDraw) {
                // The signed delta is added only once the glyphs are loaded, so an item that
                // suspends and is retried moves the origin once. A byte of 254 moves it by -2.
                c->xorg += static_cast<signed char>(c->pElt[1]);
                if (c->itemSize == 1)
                    c->xorg = (*c->pGC->ops->PolyText8)(c->pDraw, c->pGC, c->xorg, c->yorg, *c->pElt,
                                                        reinterpret_cast<char *>(const_cast<unsigned char *>(
                                                            c->pElt + kTextEltHeader)));
                else
                    c->xorg = (*c->pGC->ops->PolyText16)(
                        c->pDraw, c->pGC, c->xorg, c->yorg, *c->pElt,
                        reinterpret_cast<unsigned short *>(const_cast<unsigned char *>(c->pElt + kTextEltHeader)));
            }
            c->pElt = next;
        }
        if (state == SleepState::StartSleep)
            goto slept;
    }
bail:
    // An error met while scanning is not sent yet. The resumed walk first draws the items before
    // it, then meets it again or finds it in c->err.
    if (origGC)
        goto slept;
    // A bad font recorded in an earlier call takes precedence, since the shortened list lets the
    // resumed walk end without an error.
    if (c->err != Success) {
        err = c->err;
        badFont = c->badFont;
    }
    if (err != Success && c->client != serverClient && !client->clientGone)
        SendErrorToClient(c->client, static_cast<unsigned>(c->reqType), 0, err == BadFont ? badFont : 0, err);
    // Only a step that slept owns its record, data and scratch GC. Otherwise c is the caller's
    // local variable and must not be freed.
    if (c->slept) {
        ClientWakeup(c->client);
        releaseScratch(c->pGC);
        Xfree(c->data);
        Xfree(c);
    }
    return TRUE;
slept:
    // The client's own GC gets the request's last font, so other users of
    // it see the request as done; the walk starts again on resumption.
    if (pFont != origGC->font)
        setFont(origGC, pFont, c->pDraw);
    // Back to the first copied item, so the resumed walk passes the same font changes that were
    // counted and closes one reference for each.
    c->pElt = c->data;
    return TRUE;
}

// The simpler counterpart of doPolyText: one string and one font, so there is no position to keep
// and no font references to count. A resumed call repeats the whole load and then draws.
int doImageText(ClientPtr client, void *closure)
{
    auto *c = static_cast<ImageTextState *>(closure);
    int err = Success;
    if (client->clientGone ||
        (c->slept && SecurityLookupIDByClass(client, c->did, RC_DRAWABLE, SecurityWriteAccess) != c->pDraw)) {
        // A lost client or drawable ends the step quietly: err stays Success, so no error is sent,
        // but a step that slept is still cleaned up at bail.
        elementDied(client, c->pGC);
        goto bail;
    }
    {
        int lgerr = LoadGlyphs(client, c->pGC->font, static_cast<unsigned>(c->nChars), c->itemSize, c->data);
        if (lgerr == Suspended) {
            if (c->slept)
                return TRUE;
            long len = static_cast<long>(c->nChars) * c->itemSize;
            auto *copy = static_cast<ImageTextState *>(Xalloc(sizeof(ImageTextState)));
            // An empty string still asks for one byte, so that a null result can only mean a
            // failed allocation.
            auto *data = static_cast<unsigned char *>(Xalloc(len ? len : 1));
            GCRecord *scratch = copy && data ? GetScratchGC(c->pGC->depth, c->pGC->pScreen) : nullptr;
            if (!scratch || CopyGC(c->pGC, scratch, kCopiedComponents) != Success) {
                if (scratch)
                    FreeScratchGC(scratch);
                Xfree(copy);
                Xfree(data);
                err = BadAlloc;
                goto bail;
            }
            memcpy(data, c->data, static_cast<size_t>(len));
            *copy = *c;
            copy->data = data;
            copy->pGC = scratch;
            copy->slept = TRUE;
            // The copied GC must be validated for this drawable before its ops can draw the text
            // on resumption.
            ValidateGC(copy->pDraw, scratch);
            ClientSleep(client, doImageText, copy);
            return TRUE;
        }
        if (lgerr != Successful) {
            err = FontToXError(lgerr);
            goto bail;
        }
        if (c->itemSize == 1)
            (*c->pGC->ops->ImageText8)(c->pDraw, c->pGC, c->xorg, c->yorg, c->nChars,
                                       reinterpret_cast<char *>(c->data));
        else
            (*c->pGC->ops->ImageText16)(c->pDraw, c->pGC, c->xorg, c->yorg, c->nChars,
                                        reinterpret_cast<unsigned short *>(c->data));
    }
bail:
    if (err != Success && c->client != serverClient)
        SendErrorToClient(c->client, static_cast<unsigned>(c->reqType), 0, 0, err);
    if (c->slept) {
        // Wakes the client before the scratch GC, data and record of the sleep are released.
        ClientWakeup(c->client);
        releaseScratch(c->pGC);
        Xfree(c->data);
        Xfree(c);
    }
    return TRUE;
}

} // namespace

extern "C" {

int StartPolyText(ClientPtr client, DrawableHeader *pDraw, GCRecord *pGC, const unsigned char *pElt,
    const unsigned char *endReq, int xorg, int yorg, int reqType, XID did)
{
    // Lives on the stack, which is enough for a request that finishes at once; doPolyText makes a
    // heap copy before it sleeps. Zeroing leaves slept false and data null.
    PolyTextState local{};
    local.client = client;
    local.pDraw = pDraw;
    local.did = did;
    local.pGC = pGC;
    local.reqType = reqType;
    local.pElt = pElt;
    local.endReq = endReq;
    local.itemSize = reqType == X_PolyText8 ? 1 : 2;
    local.xorg = xorg;
    local.yorg = yorg;
    local.err = Success;
    doPolyText(client, &local);
    // Success is returned even when the text failed, because doPolyText has already sent the
    // error; returning it as well would report it twice.
    return Success;
}

int StartImageText(ClientPtr client, DrawableHeader *pDraw, GCRecord *pGC, int nChars, unsigned char *data,
    int xorg, int yorg, int reqType, XID did)
{
    ImageTextState local{};
    local.client = client;
    local.pDraw = pDraw;
    local.did = did;
    local.pGC = pGC;
    local.reqType = reqType;
    local.nChars = nChars;
    local.itemSize = reqType == X_ImageText8 ? 1 : 2;
    // Points at the caller's characters and is not freed here; a sleep replaces it with an
    // allocated copy in the heap record.
    local.data = data;
    local.xorg = xorg;
    local.yorg = yorg;
    doImageText(client, &local);
    // Success here also covers a request that is now asleep or whose error doImageText has sent
    // itself.
    return Success;
}

} // extern "C"
