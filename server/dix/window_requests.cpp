// The window requests: CreateWindow through QueryTree and
// TranslateCoordinates. Each checks length and arguments in a fixed order
// and calls the window operation.
#include <string.h>

#include "dix/swap.h"
#include "dix/window_internal.h"
#include "os/osapi.h"
#include "vantor/hooks.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

namespace {

// Views the client's request buffer as the request structure R without checking it. A handler
// compares requestLength with the structure's size before it reads a field through the pointer.
template <class R>
const R *request(ClientPtr client)
{
    return static_cast<const R *>(client->requestBuffer);
}

// Size of a request structure in the four-byte units that requestLength counts. A structure of 8
// bytes gives 8 >> 2 = 2.
template <class R>
constexpr uint32_t units()
{
    return sizeof(R) >> 2;
}

// Number of bits set in a value mask. A request with such a mask carries one 32-bit value per set
// bit, so this is also the number of units that follow the fixed part.
int popcount(uint32_t mask)
{
    return __builtin_popcount(mask);
}

// For a client of the other byte order the swap routine is picked by the reqType of the request
// still in the buffer, so the structure passed in has to be that request's reply. The size is in
// bytes.
void writeReply(ClientPtr client, int size, void *reply)
{
    if (client->swapped)
        ReplySwapVector[static_cast<const xReq *>(client->requestBuffer)->reqType](client, size, reply);
    else
        WriteToClient(client, size, reply);
}

// An exception recorded on the client takes precedence over the operation's own result.
int statusOf(ClientPtr client, int result)
{
    return client->noClientException != Success ? client->noClientException : result;
}

// A request of one window ID: the window, looked up with the access mode.
WindowRecord *resourceWindow(ClientPtr client, uint32_t access, int *status)
{
    // The length must match exactly and is checked before the ID is read, so a request of the
    // wrong size gets BadLength whatever window it names. When null is returned, the caller passes
    // *status on as the request's error.
    if (client->requestLength != units<xResourceReq>()) {
        *status = BadLength;
        return nullptr;
    }
    WindowRecord *pWin = SecurityLookupWindow(request<xResourceReq>(client)->id, client, access);
    *status = pWin ? Success : BadWindow;
    return pWin;
}

} // namespace

extern "C" {

// The order of the checks decides which error a request with several mistakes gets: an unusable
// new ID is reported before a bad parent, and both before a wrong number of values.
int ProcCreateWindow(ClientPtr client)
{
    // Here the length has to cover just the fixed part, because the mask that determines the full
    // length lies inside it. The exact check follows once the mask can be read.
    if (client->requestLength < units<xCreateWindowReq>())
        return BadLength;
    const auto *req = request<xCreateWindowReq>(client);
    if (!LegalNewID(req->wid, client)) {
        client->errorValue = req->wid;
        return BadIDChoice;
    }
    WindowRecord *pParent = SecurityLookupWindow(req->parent, client, SecurityWriteAccess);
    if (!pParent)
        return BadWindow;
    // Fixed part plus one unit per mask bit: with the 32-byte structure and three bits set, 8 + 3
    // = 11. CreateWindow can then take one value per bit from the words after req without leaving
    // the request.
    if (client->requestLength != units<xCreateWindowReq>() + static_cast<uint32_t>(popcount(req->mask)))
        return BadLength;
    // Whichever side is wrong, the offending value is 0, so errorValue can be a constant.
    if (req->width == 0 || req->height == 0) {
        client->errorValue = 0;
        return BadValue;
    }
    int result = Success;
    WindowRecord *pWin = CreateWindow(req->wid, pParent, req->x, req->y, req->width, req->height, req->borderWidth,
                                      req->c_class, req->mask, reinterpret_cast<const XID *>(req + 1),
                                      req->depth, client, req->visual, &result);
    if (pWin) {
        uint32_t mask = pWin->eventMask;
        // The delete procedure of a failed addition must not send events.
        pWin->eventMask = 0;
        // The resource table takes over the window here. If the addition fails, the delete
        // procedure disposes of the window, so this path must not touch or free it again.
        if (!AddResource(req->wid, RT_WINDOW, pWin))
            return BadAlloc;
        pWin->eventMask = mask;
    }
    // When CreateWindow returned null, result carries the error it stored.
    return statusOf(client, result);
}

int ProcChangeWindowAttributes(ClientPtr client)
{
    if (client->requestLength < units<xChangeWindowAttributesReq>())
        return BadLength;
    const auto *req = request<xChangeWindowAttributesReq>(client);
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityWriteAccess);
    if (!pWin)
        return BadWindow;
    // The fixed part is 12 bytes, or 3 units, so a valueMask with two bits set needs a length of
    // 5.
    if (client->requestLength != units<xChangeWindowAttributesReq>() + static_cast<uint32_t>(popcount(req->valueMask)))
        return BadLength;
    // The values start right after the fixed part, in the order of their mask bits, lowest bit
    // first.
    int result = ChangeWindowAttributes(pWin, req->valueMask, reinterpret_cast<const XID *>(req + 1), client);
    return statusOf(client, result);
}

int ProcGetWindowAttributes(ClientPtr client)
{
    int status;
    WindowRecord *pWin = resourceWindow(client, SecurityReadAccess, &status);
    if (!pWin)
        return status;
    xGetWindowAttributesReply reply;
    // No field of the reply is set here, so GetWindowAttributes has to fill all of it, header
    // included.
    GetWindowAttributes(pWin, client, &reply);
    writeReply(client, sizeof(reply), &reply);
    return client->noClientException;
}

int ProcDestroyWindow(ClientPtr client)
{
    int status;
    WindowRecord *pWin = resourceWindow(client, SecurityDestroyAccess, &status);
    if (!pWin)
        return status;
    // The window is destroyed by freeing its resource, which also retires the ID. A root window
    // has no parent; it is left alone and the request still succeeds.
    if (pWin->parent)
        FreeResource(request<xResourceReq>(client)->id, RT_NONE);
    return client->noClientException;
}

int ProcDestroySubwindows(ClientPtr client)
{
    int status;
    WindowRecord *pWin = resourceWindow(client, SecurityDestroyAccess, &status);
    if (!pWin)
        return status;
    // There is no test for a root window as in ProcDestroyWindow, since the named window itself
    // stays and its children go.
    DestroySubwindows(pWin, client);
    return client->noClientException;
}

int ProcChangeSaveSet(ClientPtr client)
{
    if (client->requestLength != units<xChangeSaveSetReq>())
        return BadLength;
    const auto *req = request<xChangeSaveSetReq>(client);
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    // The owner's client index is encoded in the resource ID. A save set protects other clients'
    // windows when this client goes away, so its own windows are refused.
    if (CLIENT_ID(pWin->drawable.id) == client->index)
        return BadMatch;
    if (req->mode != SetModeInsert && req->mode != SetModeDelete) {
        client->errorValue = req->mode;
        return BadValue;
    }
    return statusOf(client, AlterSaveSetForClient(client, pWin, req->mode));
}

int ProcReparentWindow(ClientPtr client)
{
    if (client->requestLength != units<xReparentWindowReq>())
        return BadLength;
    const auto *req = request<xReparentWindowReq>(client);
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityWriteAccess);
    if (!pWin)
        return BadWindow;
    WindowRecord *pParent = SecurityLookupWindow(req->parent, client, SecurityWriteAccess);
    if (!pParent)
        return BadWindow;
    // A window stays on the screen it was created on, so both windows must share one.
    if (pWin->drawable.pScreen != pParent->drawable.pScreen)
        return BadMatch;
    // A ParentRelative background is taken from the parent, which works only when both windows
    // have the same depth.
    if (pWin->backgroundState == BackgroundStateParentRelative && pParent->drawable.depth != pWin->drawable.depth)
        return BadMatch;
    // An InputOnly window can have only InputOnly children.
    if (pWin->drawable.drawableClass != InputOnly && pParent->drawable.drawableClass == InputOnly)
        return BadMatch;
    // A root window has no parent to leave; every other window of its
    // screen is its inferior, so the request cannot succeed.
    if (!pWin->parent)
        return BadMatch;
    return statusOf(client, ReparentWindow(pWin, pParent, req->x, req->y, client));
}

// The four map and unmap handlers take no result from the window operation. After a good lookup,
// the status they return is the client's noClientException.
int ProcMapWindow(ClientPtr client)
{
    int status;
    WindowRecord *pWin = resourceWindow(client, SecurityReadAccess, &status);
    if (!pWin)
        return status;
    MapWindow(pWin, client);
    return client->noClientException;
}

int ProcMapSubwindows(ClientPtr client)
{
    int status;
    WindowRecord *pWin = resourceWindow(client, SecurityReadAccess, &status);
    if (!pWin)
        return status;
    MapSubwindows(pWin, client);
    return client->noClientException;
}

int ProcUnmapWindow(ClientPtr client)
{
    int status;
    WindowRecord *pWin = resourceWindow(client, SecurityReadAccess, &status);
    if (!pWin)
        return status;
    UnmapWindow(pWin, FALSE);
    return client->noClientException;
}

int ProcUnmapSubwindows(ClientPtr client)
{
    int status;
    WindowRecord *pWin = resourceWindow(client, SecurityReadAccess, &status);
    if (!pWin)
        return status;
    UnmapSubwindows(pWin);
    return client->noClientException;
}

int ProcConfigureWindow(ClientPtr client)
{
    if (client->requestLength < units<xConfigureWindowReq>())
        return BadLength;
    const auto *req = request<xConfigureWindowReq>(client);
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityWriteAccess);
    if (!pWin)
        return BadWindow;
    // The same rule as for the other masked requests: 3 units of fixed part, so a mask for x and y
    // alone needs a length of 5.
    if (client->requestLength != units<xConfigureWindowReq>() + static_cast<uint32_t>(popcount(req->mask)))
        return BadLength;
    int result = ConfigureWindow(pWin, req->mask, reinterpret_cast<const XID *>(req + 1), client);
    return statusOf(client, result);
}

int ProcCirculateWindow(ClientPtr client)
{
    if (client->requestLength != units<xCirculateWindowReq>())
        return BadLength;
    const auto *req = request<xCirculateWindowReq>(client);
    // Checked before the window is looked up, so a request with both a bad direction and a bad
    // window gets BadValue. ProcChangeSaveSet does it the other way round.
    if (req->direction != RaiseLowest && req->direction != LowerHighest) {
        client->errorValue = req->direction;
        return BadValue;
    }
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityWriteAccess);
    if (!pWin)
        return BadWindow;
    CirculateWindow(pWin, req->direction, client);
    return client->noClientException;
}

// Fills the reply without sending it, and returns an error code with the reply untouched when the
// length or the ID is wrong. Success means the reply is complete and in the server's byte order.
int GetDrawableGeometry(ClientPtr client, xGetGeometryReply *reply)
{
    if (client->requestLength != units<xResourceReq>())
        return BadLength;
    XID id = request<xResourceReq>(client)->id;
    // The lookup is by resource class, so windows and pixmaps are both found.
    auto *pDraw = static_cast<DrawableHeader *>(SecurityLookupIDByClass(client, id, RC_DRAWABLE, SecurityReadAccess));
    if (!pDraw) {
        client->errorValue = id;
        return BadDrawable;
    }
    // Clears the padding, and leaves x, y and borderWidth at 0 for a drawable that does not reach
    // the window branch below.
    memset(reply, 0, sizeof(*reply));
    reply->type = X_Reply;
    reply->length = 0;
    reply->sequenceNumber = static_cast<CARD16>(client->sequence);
    reply->root = WindowTable[pDraw->pScreen->myNum]->drawable.id;
    reply->depth = pDraw->depth;
    reply->width = pDraw->width;
    reply->height = pDraw->height;
    // The cast to a window is valid only for the two window types. A drawable window must also
    // have been asked for by its own ID to have its position reported.
    if (pDraw->type == UNDRAWABLE_WINDOW || (pDraw->type == DRAWABLE_WINDOW && id == pDraw->id)) {
        auto *pWin = reinterpret_cast<WindowRecord *>(pDraw);
        // The origin is the corner inside the border, while the protocol reports the outer corner:
        // an origin of 12 with a border of 2 gives 10.
        reply->x = static_cast<INT16>(pWin->origin.x - pWin->borderWidth);
        reply->y = static_cast<INT16>(pWin->origin.y - pWin->borderWidth);
        reply->borderWidth = pWin->borderWidth;
    }
    return Success;
}

int ProcGetGeometry(ClientPtr client)
{
    xGetGeometryReply reply;
    int status = GetDrawableGeometry(client, &reply);
    if (status != Success)
        return status;
    writeReply(client, sizeof(reply), &reply);
    return client->noClientException;
}

int ProcQueryTree(ClientPtr client)
{
    int status;
    WindowRecord *pWin = resourceWindow(client, SecurityReadAccess, &status);
    if (!pWin)
        return status;
    // The walk runs from lastChild along prevSib, which lists the children from bottom to top as
    // the protocol asks, and stops at pHead without counting it. Both loops must use the same
    // bounds, or the array and the count would disagree.
    WindowRecord *pHead = RealChildHead(pWin);
    int count = 0;
    for (WindowRecord *pChild = pWin->lastChild; pChild != pHead; pChild = pChild->prevSib)
        count++;
    XID *children = nullptr;
    // The list is built before anything is written, so a failed allocation can still be answered
    // with an error instead of a reply.
    if (count) {
        children = static_cast<XID *>(Xalloc(static_cast<long>(count) * 4));
        if (!children)
            return BadAlloc;
        int i = 0;
        for (WindowRecord *pChild = pWin->lastChild; pChild != pHead; pChild = pChild->prevSib)
            children[i++] = pChild->drawable.id;
    }
    xQueryTreeReply reply;
    memset(&reply, 0, sizeof(reply));
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    // The extra length is in four-byte units and an ID takes one unit: three children give 3 here
    // and 12 bytes of data below.
    reply.length = static_cast<CARD32>(count);
    reply.root = WindowTable[pWin->drawable.pScreen->myNum]->drawable.id;
    reply.parent = pWin->parent ? pWin->parent->drawable.id : None;
    reply.nChildren = static_cast<CARD16>(count);
    writeReply(client, sizeof(reply), &reply);
    if (count) {
        // The reply structure and the ID list are written separately, so the list needs its own
        // swap to 32-bit values for a client of the other byte order.
        if (client->swapped) {
            client->replySwapProc = Swap32Write;
            Swap32Write(client, count * 4, children);
        } else {
            WriteToClient(client, count * 4, children);
        }
        Xfree(children);
    }
    return client->noClientException;
}

int ProcTranslateCoords(ClientPtr client)
{
    if (client->requestLength != units<xTranslateCoordsReq>())
        return BadLength;
    const auto *req = request<xTranslateCoordsReq>(client);
    WindowRecord *pSrc = SecurityLookupWindow(req->srcWid, client, SecurityReadAccess);
    if (!pSrc)
        return BadWindow;
    WindowRecord *pDst = SecurityLookupWindow(req->dstWid, client, SecurityReadAccess);
    if (!pDst)
        return BadWindow;
    xTranslateCoordsReply reply;
    memset(&reply, 0, sizeof(reply));
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    // For windows on different screens the zeroed reply is sent as it is: sameScreen, child and
    // both coordinates stay 0.
    if (pSrc->drawable.pScreen == pDst->drawable.pScreen) {
        reply.sameScreen = xTrue;
        reply.child = None;
        // Both windows' drawable positions are in screen coordinates, so the point goes through
        // the screen: a source at 100 with srcX 5 gives 105, which is 25 in a destination at 80.
        int x = pSrc->drawable.x + req->srcX;
        int y = pSrc->drawable.y + req->srcY;
        // Siblings are linked from top to bottom, so the first child that contains the point is
        // the one on top there.
        for (WindowRecord *pWin = pDst->firstChild; pWin; pWin = pWin->nextSib) {
            int bw = pWin->borderWidth;
            BoxRecord box;
            // The border counts as part of the child: at x 100, width 50 and border 2, the columns
            // 98 to 151 hit. A child with a bounding shape must also have the point in its
            // borderSize region, since the rectangle can be larger than the shape.
            if (pWin->mapped && x >= pWin->drawable.x - bw && x < pWin->drawable.x + pWin->drawable.width + bw &&
                y >= pWin->drawable.y - bw && y < pWin->drawable.y + pWin->drawable.height + bw &&
                (!(pWin->optional && pWin->optional->boundingShape) ||
                 miRegionContainsPoint(&pWin->borderSize, x, y, &box))) {
                reply.child = pWin->drawable.id;
                break;
            }
        }
        // The translated point is reported whether or not a child was found under it.
        reply.dstX = static_cast<INT16>(x - pDst->drawable.x);
        reply.dstY = static_cast<INT16>(y - pDst->drawable.y);
    }
    writeReply(client, sizeof(reply), &reply);
    return client->noClientException;
}

} // extern "C"
