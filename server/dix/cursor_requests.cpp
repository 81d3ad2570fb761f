// The core cursor requests, QueryBestSize, the screen saver, host access
// and client control requests: each checks its length and arguments in a
// fixed order and calls the layer that owns the object.
#include "dix/cursor_requests.h"

#include <string.h>

#include <X11/Xproto.h>

#include "ddx/ddx.h"
#include "dix/clients.h"
#include "dix/dix_os.h"
#include "dix/globals.h"
#include "dix/input.h"
#include "dix/request_reply.h"
#include "os/ext_hooks.h"
#include "os/osapi.h"
#include "vantor/cursor.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/resource.h"
#include "vantor/window.h"

namespace {

// Views the request buffer as the given request type. It checks nothing itself, so handlers test
// the length first.
template <class Req>
Req *request(ClientPtr client)
{
    return static_cast<Req *>(client->requestBuffer);
}

// The request length counts 4-byte units, so the comparison is exact only for structures that are
// a multiple of four bytes, which the assertion enforces. A 32-byte request must have length 8.
template <class Req>
bool exactLength(ClientPtr client)
{
    static_assert(sizeof(Req) % 4 == 0);
    return client->requestLength == sizeof(Req) / 4;
}

// Starts a reply with all bytes zero, so padding and unset fields, the extra length among them, go
// out as 0. The sequence number keeps its low 16 bits: 65537 is sent as 1.
template <class Reply>
Reply replyFor(ClientPtr client)
{
    Reply reply;
    memset(&reply, 0, sizeof reply);
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    return reply;
}

// One plane of a depth-1 drawable as cursor bits: rows padded to 32 bits.
unsigned char *readBitmap(DrawableHeader *pDraw, long nbytes)
{
    // A bitmap of zero bytes still gets a one-byte buffer, so that null means only a failed
    // allocation. The caller owns the result.
    auto *bits = static_cast<unsigned char *>(Xalloc(nbytes ? nbytes : 1));
    if (!bits)
        return nullptr;
    memset(bits, 0, size_t(nbytes));
    pDraw->pScreen->GetImage(pDraw, 0, 0, pDraw->width, pDraw->height, XYPixmap, 1, reinterpret_cast<char *>(bits));
    return bits;
}

} // namespace

extern "C" {

// Copies the source and mask pixmaps into buffers of their own and makes a cursor from them, so
// later drawing into the pixmaps does not change it. All arguments are checked before anything is
// allocated.
int ProcCreateCursor(ClientPtr client)
{
    if (!exactLength<xCreateCursorReq>(client))
        return BadLength;
    auto *stuff = request<xCreateCursorReq>(client);
    if (!LegalNewID(stuff->cid, client)) {
        client->errorValue = stuff->cid;
        return BadIDChoice;
    }
    auto *src = static_cast<PixmapRecord *>(
        SecurityLookupIDByType(client, stuff->source, RT_PIXMAP, SecurityReadAccess));
    if (!src) {
        client->errorValue = stuff->source;
        return BadPixmap;
    }
    PixmapRecord *msk = nullptr;
    if (stuff->mask != None) {
        msk = static_cast<PixmapRecord *>(SecurityLookupIDByType(client, stuff->mask, RT_PIXMAP, SecurityReadAccess));
        if (!msk) {
            client->errorValue = stuff->mask;
            return BadPixmap;
        }
    }
    unsigned width = src->drawable.width, height = src->drawable.height;
    if (src->drawable.depth != 1)
        return BadMatch;
    // The mask is read with the source's byte count below, so a different size or depth would not
    // fit the buffer.
    if (msk && (msk->drawable.width != width || msk->drawable.height != height || msk->drawable.depth != 1))
        return BadMatch;
    // A hot spot equal to the width or height still passes: for a 16 by 16 source, 16 is accepted
    // and 17 gives BadMatch.
    if (stuff->x > width || stuff->y > height)
        return BadMatch;

    // Rows are padded to 32 bits: 17 by 16 needs 1 * 4 * 16 = 64 bytes.
    long nbytes = long((width + 31) / 32) * 4 * long(height);
    unsigned char *srcbits = readBitmap(&src->drawable, nbytes);
    if (!srcbits)
        return BadAlloc;
    unsigned char *mskbits;
    if (msk) {
        mskbits = readBitmap(&msk->drawable, nbytes);
    } else {
        mskbits = static_cast<unsigned char *>(Xalloc(nbytes ? nbytes : 1));
        // Without a mask pixmap each mask bit is set, so the whole rectangle of the source shows.
        if (mskbits)
            memset(mskbits, 0xff, size_t(nbytes));
    }
    if (!mskbits) {
        Xfree(srcbits);
        return BadAlloc;
    }
    CursorMetricRec cm = {uint16_t(width), uint16_t(height), int16_t(stuff->x), int16_t(stuff->y)};
    // AllocCursor takes over both buffers even when it fails, so neither is freed after this call.
    CursorRecord *pCursor = AllocCursor(srcbits, mskbits, &cm, stuff->foreRed, stuff->foreGreen, stuff->foreBlue,
                                        stuff->backRed, stuff->backGreen, stuff->backBlue);
    if (!pCursor || !AddResource(stuff->cid, RT_CURSOR, pCursor))
        return BadAlloc;
    return client->noClientException;
}

// Leaves the font and character checks to AllocGlyphCursor, which also sets errorValue for a bad
// font or character. The new ID is checked first, so a bad one costs no glyph rendering.
int ProcCreateGlyphCursor(ClientPtr client)
{
    if (!exactLength<xCreateGlyphCursorReq>(client))
        return BadLength;
    auto *stuff = request<xCreateGlyphCursorReq>(client);
    if (!LegalNewID(stuff->cid, client)) {
        client->errorValue = stuff->cid;
        return BadIDChoice;
    }
    CursorRecord *pCursor = nullptr;
    int res = AllocGlyphCursor(stuff->source, stuff->sourceChar, stuff->mask, stuff->maskChar, stuff->foreRed,
                               stuff->foreGreen, stuff->foreBlue, stuff->backRed, stuff->backGreen,
                               stuff->backBlue, &pCursor, client);
    if (res != Success)
        return res;
    if (!AddResource(stuff->cid, RT_CURSOR, pCursor))
        return BadAlloc;
    return client->noClientException;
}

// Frees the client's ID for the cursor. The record itself can outlive the ID, since FreeCursor
// only lets it go when its last reference is dropped.
int ProcFreeCursor(ClientPtr client)
{
    if (!exactLength<xResourceReq>(client))
        return BadLength;
    auto *stuff = request<xResourceReq>(client);
    if (!SecurityLookupIDByType(client, stuff->id, RT_CURSOR, SecurityDestroyAccess)) {
        client->errorValue = stuff->id;
        return BadCursor;
    }
    FreeResource(stuff->id, RT_NONE);
    return client->noClientException;
}

// Stores the new colours in the cursor and lets each screen update its own form of it. Colours
// belong to the cursor record and not to the bits, so other cursors sharing the same glyph bitmaps
// keep theirs.
int ProcRecolorCursor(ClientPtr client)
{
    if (!exactLength<xRecolorCursorReq>(client))
        return BadLength;
    auto *stuff = request<xRecolorCursorReq>(client);
    auto *pCursor = static_cast<CursorRecord *>(
        SecurityLookupIDByType(client, stuff->cursor, RT_CURSOR, SecurityWriteAccess));
    if (!pCursor) {
        client->errorValue = stuff->cursor;
        return BadCursor;
    }
    pCursor->foreRed = stuff->foreRed;
    pCursor->foreGreen = stuff->foreGreen;
    pCursor->foreBlue = stuff->foreBlue;
    pCursor->backRed = stuff->backRed;
    pCursor->backGreen = stuff->backGreen;
    pCursor->backBlue = stuff->backBlue;
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenRecord *pScreen = screenInfo.screens[i];
        // The last argument is true just for the screen the sprite is on, and only if this cursor
        // is the one now shown. miRecolorCursor, for one, draws the cursor again only in that
        // case.
        if (pScreen->RecolorCursor)
            pScreen->RecolorCursor(pScreen, pCursor,
                                   pCursor == dixSprite.current && pScreen == dixSprite.hotPhys.pScreen);
    }
    return client->noClientException;
}

// Asks the drawable's screen for the best size near the one requested. The size goes in and out
// through the same two variables, so a screen without the hook answers with the requested size.
int ProcQueryBestSize(ClientPtr client)
{
    if (!exactLength<xQueryBestSizeReq>(client))
        return BadLength;
    auto *stuff = request<xQueryBestSizeReq>(client);
    // The class codes run from 0 for CursorShape to 2 for StippleShape, so one upper bound is
    // enough.
    if (stuff->c_class > StippleShape) {
        client->errorValue = stuff->c_class;
        return BadValue;
    }
    // Any window will do for a cursor size, an input-only one included.
    auto *pDraw = static_cast<DrawableHeader *>(
        SecurityLookupIDByClass(client, stuff->drawable, RC_DRAWABLE, SecurityReadAccess));
    if (!pDraw) {
        client->errorValue = stuff->drawable;
        return BadDrawable;
    }
    // Tiles and stipples are for drawing, which an input-only window cannot take.
    if (stuff->c_class != CursorShape && pDraw->type == UNDRAWABLE_WINDOW)
        return BadMatch;
    uint16_t width = stuff->width, height = stuff->height;
    ScreenRecord *pScreen = pDraw->pScreen;
    if (pScreen->QueryBestSize)
        pScreen->QueryBestSize(stuff->c_class, &width, &height, pScreen);
    auto reply = replyFor<xQueryBestSizeReply>(client);
    reply.width = width;
    reply.height = height;
    dixWriteReply(client, sizeof reply, &reply);
    return client->noClientException;
}

// Checks all four arguments before storing any, so a refused request leaves the old settings
// whole.
int ProcSetScreenSaver(ClientPtr client)
{
    if (!exactLength<xSetScreenSaverReq>(client))
        return BadLength;
    auto *stuff = request<xSetScreenSaverReq>(client);
    if (stuff->preferBlank > 2) {
        client->errorValue = stuff->preferBlank;
        return BadValue;
    }
    if (stuff->allowExpose > 2) {
        client->errorValue = stuff->allowExpose;
        return BadValue;
    }
    if (stuff->timeout < -1) {
        // The negative value is sign-extended to 32 bits for the error: -5 is reported as
        // 0xfffffffb.
        client->errorValue = XID(int32_t(stuff->timeout));
        return BadValue;
    }
    if (stuff->interval < -1) {
        client->errorValue = XID(int32_t(stuff->interval));
        return BadValue;
    }
    ScreenSaverBlanking = stuff->preferBlank == DefaultBlanking ? defaultScreenSaverBlanking : stuff->preferBlank;
    ScreenSaverAllowExposures =
        stuff->allowExpose == DefaultExposures ? defaultScreenSaverAllowExposures : stuff->allowExpose;
    // The client sends seconds and the server keeps milliseconds: 600 becomes 600000. The value -1
    // picks the server default, while 0 is stored as 0. The largest input, 32767, gives 32767000,
    // well within 32 bits.
    ScreenSaverTime = stuff->timeout < 0 ? defaultScreenSaverTime : uint32_t(stuff->timeout) * 1000u;
    ScreenSaverInterval = stuff->interval < 0 ? defaultScreenSaverInterval : uint32_t(stuff->interval) * 1000u;
    return client->noClientException;
}

int ProcGetScreenSaver(ClientPtr client)
{
    if (!exactLength<xReq>(client))
        return BadLength;
    auto reply = replyFor<xGetScreenSaverReply>(client);
    // Goes back from milliseconds to seconds and drops the remainder, so a stored 1500 is reported
    // as 1.
    reply.timeout = CARD16(ScreenSaverTime / 1000);
    reply.interval = CARD16(ScreenSaverInterval / 1000);
    reply.preferBlanking = BOOL(ScreenSaverBlanking);
    reply.allowExposures = BOOL(ScreenSaverAllowExposures);
    dixWriteReply(client, sizeof reply, &reply);
    return client->noClientException;
}

// Accepts just the reset and activate modes and passes the mode on to SaveScreens; the stored
// times and preferences are not changed.
int ProcForceScreenSaver(ClientPtr client)
{
    if (!exactLength<xForceScreenSaverReq>(client))
        return BadLength;
    auto *stuff = request<xForceScreenSaverReq>(client);
    if (stuff->mode != ScreenSaverReset && stuff->mode != ScreenSaverActive) {
        client->errorValue = stuff->mode;
        return BadValue;
    }
    SaveScreens(SCREEN_SAVER_FORCER, stuff->mode);
    return client->noClientException;
}

// Adds or removes one host address, which follows the fixed part of the request. An error from the
// host layer is returned as it is.
int ProcChangeHosts(ClientPtr client)
{
    // This first test makes sure that hostLength lies within the request before the exact check
    // reads it.
    if (client->requestLength < sizeof(xChangeHostsReq) / 4)
        return BadLength;
    auto *stuff = request<xChangeHostsReq>(client);
    // The address is padded to a multiple of four bytes. With the 8-byte header, a 4-byte address
    // gives 15 / 4 = 3 units and a 5-byte one 16 / 4 = 4. The sum is taken in 64 bits.
    if (client->requestLength != (uint64_t(sizeof(xChangeHostsReq)) + stuff->hostLength + 3) / 4)
        return BadLength;
    int result;
    if (stuff->mode == HostInsert)
        result = AddHost(client, stuff->hostFamily, stuff->hostLength, stuff + 1);
    else if (stuff->mode == HostDelete)
        result = RemoveHost(client, stuff->hostFamily, stuff->hostLength, stuff + 1);
    else {
        client->errorValue = stuff->mode;
        return BadValue;
    }
    return result == Success ? client->noClientException : result;
}

// Sends the access list as a reply header followed by the host entries. Clients with a nonzero
// trust level are refused and the attempt is put in the audit log.
int ProcListHosts(ClientPtr client)
{
    if (!exactLength<xListHostsReq>(client))
        return BadLength;
    if (client->trustLevel != 0) {
        SecurityAudit("client %d attempted to list hosts\n", client->index);
        return BadAccess;
    }
    void *list = nullptr;
    int count = 0, length = 0;
    uint8_t enabled = 0;
    int result = GetHosts(&list, &count, &length, &enabled);
    if (result != Success)
        return result;
    auto reply = replyFor<xListHostsReply>(client);
    reply.enabled = enabled;
    reply.nHosts = CARD16(count);
    // The reply length counts 4-byte units after the header, so 24 bytes of entries are announced
    // as 6.
    reply.length = CARD32(length / 4);
    dixWriteReply(client, sizeof reply, &reply);
    if (length > 0) {
        // Must be set before the data is written, as it names the routine that swaps the entries
        // for a client of the other byte order.
        client->replySwapProc = SLHostsExtend;
        dixWriteReplyData(client, length, list);
    }
    // GetHosts hands over the list, so it is freed here once it has been written.
    Xfree(list);
    return client->noClientException;
}

// Switches host checking on or off. The mode is reduced to a true or false value for
// ChangeAccessControl, whose refusal goes back to the client unchanged.
int ProcChangeAccessControl(ClientPtr client)
{
    if (!exactLength<xSetAccessControlReq>(client))
        return BadLength;
    auto *stuff = request<xSetAccessControlReq>(client);
    if (stuff->mode != EnableAccess && stuff->mode != DisableAccess) {
        client->errorValue = stuff->mode;
        return BadValue;
    }
    int result = ChangeAccessControl(client, stuff->mode == EnableAccess);
    return result == Success ? client->noClientException : result;
}

// Only records the mode in the client. It takes effect when the client closes down and its
// resources are either destroyed or kept.
int ProcChangeCloseDownMode(ClientPtr client)
{
    if (!exactLength<xSetCloseDownModeReq>(client))
        return BadLength;
    auto *stuff = request<xSetCloseDownModeReq>(client);
    if (stuff->mode != DestroyAll && stuff->mode != RetainPermanent && stuff->mode != RetainTemporary) {
        client->errorValue = stuff->mode;
        return BadValue;
    }
    client->closeDownMode = stuff->mode;
    return client->noClientException;
}

// Closes the client that owns the given resource ID. AllTemporary instead frees what ended clients
// left behind, and no running client is looked up.
int ProcKillClient(ClientPtr client)
{
    if (!exactLength<xResourceReq>(client))
        return BadLength;
    auto *stuff = request<xResourceReq>(client);
    if (stuff->id == AllTemporary) {
        CloseDownRetainedResources();
        return client->noClientException;
    }
    ClientPtr killclient = LookupClient(stuff->id, client);
    if (!killclient) {
        client->errorValue = stuff->id;
        return BadValue;
    }
    CloseDownClient(killclient);
    // The dispatcher must not touch a client closed under it.
    if (isItTimeToYield || killclient == client) {
        // Ends this client's turn. Success is returned in place of client->noClientException,
        // because client may be the record that was just closed.
        isItTimeToYield = TRUE;
        return Success;
    }
    return client->noClientException;
}

} // extern "C"
