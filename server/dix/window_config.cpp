// Window configuration, mapping and stacking: what changes and which
// events go out. Clips, exposures and painting are the window layer's,
// behind the screen's procedure slots, called here in fixed orders.
#include <string.h>

#include "ddx/ddx.h"
#include "dix/events.h"
#include "dix/globals.h"
#include "dix/stubs.h"
#include "dix/window_internal.h"
#include "vantor/os.h"
#include "vantor/screen.h"

using namespace dixwin;

namespace {

// Applies changes to a window's place, size, border, stacking and mapped state, and reports them
// to clients. Requests first pass the redirect checks, where another client may take them over;
// otherwise the notify event goes out, the tree fields change, and the screen's slots redo the
// clips. Siblings form a doubly linked list from firstChild (top) to lastChild (bottom), so a
// stack position is named by the sibling directly below, with null for the bottom. For viewable
// windows below the root the slot order is mark, ValidateTree, HandleExposures, then
// PostValidateTree where the screen has one. The flags mapped, realized and viewable are kept in
// step by the realize and unrealize walks.
constexpr uint32_t kGeometryMask = CWX | CWY | CWWidth | CWHeight;

// ConfigureWindow picks one of these from the mask and may change it later: a refused size change
// falls back to Move or Restack, and a border change can turn Restack into Move or Move into
// Reborder.
enum class Action { Restack, Move, Resize, Reborder };

// The outer box of a window in screen coordinates, unclipped.
BoxRecord outerBox(const WindowRecord *pWin)
{
    // drawable.x and drawable.y are the corner inside the border, so the border width is taken off
    // on one side and added on the other. With x 50, width 100 and border 2 the box runs from 48
    // to 152.
    int bw = pWin->borderWidth;
    // Box coordinates are 16-bit while the sums are int. A plain cast of 32800 would wrap to a
    // negative number and turn the box inside out; clamping gives 32767.
    auto clamp = [](int v) -> int16_t { return static_cast<int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); };
    return {clamp(pWin->drawable.x - bw), clamp(pWin->drawable.y - bw),
            clamp(pWin->drawable.x + pWin->drawable.width + bw), clamp(pWin->drawable.y + pWin->drawable.height + bw)};
}

bool boxesMeet(const BoxRecord &a, const BoxRecord &b)
{
    // The strict comparisons treat x2 and y2 as exclusive, so boxes that only touch do not meet: 0
    // to 10 and 10 to 20 share no pixel.
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// The window's bounding region in screen coordinates.
void boundingRegion(WindowRecord *pWin, RegionRecord *region)
{
    // The region must already be set up by the caller, who also frees its data. Without a bounding
    // shape the outer box is the whole answer.
    BoxRecord box = outerBox(pWin);
    miRegionSetToBox(region, &box);
    RegionRecord *shape = pWin->optional ? pWin->optional->boundingShape : nullptr;
    if (!shape)
        return;
    // The shape is kept relative to the window's inner corner. It is moved to screen coordinates
    // in a copy, since translating it in place would change the window's own shape.
    RegionRecord moved;
    miRegionSetUp(&moved, nullptr, 1);
    miRegionCopy(&moved, shape);
    miTranslateRegion(&moved, pWin->drawable.x, pWin->drawable.y);
    miIntersect(region, region, &moved);
    miRegionFreeData(&moved);
}

// Does the sibling overlap the box (the requested place of pWin)?
bool overlaps(WindowRecord *pSib, const BoxRecord &box, WindowRecord *pWin)
{
    BoxRecord sibBox = outerBox(pSib);
    // The cheap box test comes first. Regions are built only when the boxes meet and at least one
    // of the two windows has a bounding shape, because a shape can leave a gap where the boxes
    // overlap.
    if (!boxesMeet(sibBox, box))
        return false;
    bool shaped = (pSib->optional && pSib->optional->boundingShape) ||
                  (pWin->optional && pWin->optional->boundingShape);
    if (!shaped)
        return true;
    RegionRecord a, b;
    miRegionSetUp(&a, nullptr, 1);
    miRegionSetUp(&b, nullptr, 1);
    boundingRegion(pSib, &a);
    boundingRegion(pWin, &b);
    // The region of pWin was built at its present place, so it is shifted by the distance to the
    // requested one. If the outer corner is now at x 100 and the box starts at 130, the shift is
    // 30.
    miTranslateRegion(&b, box.x1 - outerBox(pWin).x1, box.y1 - outerBox(pWin).y1);
    miIntersect(&a, &a, &b);
    bool meet = miRegionHasBoxes(&a);
    miRegionFreeData(&a);
    miRegionFreeData(&b);
    return meet;
}

// Walks down from the top, so whichever of the two windows is met first is the higher one. A null
// pSib is not matched, and the walk then ends at pWin with false.
bool siblingIsAbove(WindowRecord *pWin, WindowRecord *pSib)
{
    for (WindowRecord *w = pWin->parent->firstChild; w; w = w->nextSib) {
        if (w == pSib)
            return true;
        if (w == pWin)
            return false;
    }
    return false;
}

// Looks only at mapped siblings above pWin. pHead is the last of the head windows kept at the top,
// or null; stopping there keeps those windows out of the overlap test.
bool anyWindowOverlapsMe(WindowRecord *pWin, WindowRecord *pHead, const BoxRecord &box)
{
    for (WindowRecord *pSib = pWin->prevSib; pSib != pHead; pSib = pSib->prevSib)
        if (pSib->mapped && overlaps(pSib, box, pWin))
            return true;
    return false;
}

// The counterpart for the siblings below pWin. The list ends in null at the bottom, so no head
// window is needed as a stop.
bool iOverlapAnyWindow(WindowRecord *pWin, const BoxRecord &box)
{
    for (WindowRecord *pSib = pWin->nextSib; pSib; pSib = pSib->nextSib)
        if (pSib->mapped && overlaps(pSib, box, pWin))
            return true;
    return false;
}

// The window that will be directly below pWin (null: the bottom).
WindowRecord *whereDoIGoInTheStack(WindowRecord *pWin, WindowRecord *pSib, int x, int y, int w, int h,
                                   int smode)
{
    WindowRecord *pParent = pWin->parent;
    // An only child has nowhere else to go; null equals its present nextSib, so the caller sees no
    // change.
    if (pWin == pParent->firstChild && pWin == pParent->lastChild)
        return nullptr;
    WindowRecord *pHead = RealChildHead(pParent);
    // The highest place an ordinary window may take is just below the head windows, so "to the
    // top" means in front of pFirst and not in front of firstChild.
    WindowRecord *pFirst = pHead ? pHead->nextSib : pParent->firstChild;
    auto clamp = [](int64_t v) -> int16_t { return static_cast<int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); };
    // The box is the requested outer box in screen coordinates, not the present one, so overlap is
    // judged as if the move or resize had already happened. The sums are made in 64 bits before
    // clamping.
    BoxRecord box = {clamp(x), clamp(y), clamp(int64_t{x} + w), clamp(int64_t{y} + h)};
    // TopIf, BottomIf and Opposite depend on one window covering another, which an unmapped window
    // cannot do. With either window unmapped the answer is the present nextSib, meaning no change,
    // unless permitOldBugs is set.
    bool unchangedUnlessMapped = (!pWin->mapped || (pSib && !pSib->mapped)) && !permitOldBugs;
    switch (smode) {
    case Above:
        if (pSib)
            return pSib;
        // When pWin is already the top ordinary window, pFirst is pWin itself. A window cannot be
        // its own next sibling, so its present nextSib is returned and nothing moves.
        return pWin == pFirst ? pWin->nextSib : pFirst;
    case Below:
        // If pWin is already directly below pSib, pSib->nextSib is pWin itself, so its own nextSib
        // is given instead. For the order A, B, C, putting B below A yields C, which is where B
        // already stands.
        if (pSib)
            return pSib->nextSib != pWin ? pSib->nextSib : pWin->nextSib;
        return nullptr;
    case TopIf:
        if (unchangedUnlessMapped)
            return pWin->nextSib;
        if (pSib)
            return siblingIsAbove(pWin, pSib) && overlaps(pSib, box, pWin) ? pFirst : pWin->nextSib;
        return anyWindowOverlapsMe(pWin, pHead, box) ? pFirst : pWin->nextSib;
    case BottomIf:
        if (unchangedUnlessMapped)
            return pWin->nextSib;
        if (pSib)
            return !siblingIsAbove(pWin, pSib) && overlaps(pSib, box, pWin) ? nullptr : pWin->nextSib;
        return iOverlapAnyWindow(pWin, box) ? nullptr : pWin->nextSib;
    case Opposite:
        if (unchangedUnlessMapped)
            return pWin->nextSib;
        if (pSib) {
            // With a sibling named, only that pair counts: if it covers pWin, pWin goes to the
            // top, and if pWin covers it, pWin goes to the bottom.
            if (!overlaps(pSib, box, pWin))
                return pWin->nextSib;
            return siblingIsAbove(pWin, pSib) ? pFirst : nullptr;
        }
        // Without a sibling, being covered is tested before covering others, so a window that is
        // both covered and covering is raised.
        if (anyWindowOverlapsMe(pWin, pHead, box))
            return pFirst;
        if (iOverlapAnyWindow(pWin, box))
            return nullptr;
        return pWin->nextSib;
    default:
        ErrorF("Internal error in ConfigureWindow, smode == %d\n", smode);
        return pWin->nextSib;
    }
}

// pSib is the window that is to end up directly below pWin, null for the bottom. The relinking is
// done even for a window that is not viewable; only the clip work is skipped then.
void reflectStackChange(WindowRecord *pWin, WindowRecord *pSib, int kind)
{
    if (!pWin->parent)
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    bool wasViewable = pWin->viewable;
    // The list is relinked before anything is marked, because marking and validation must see the
    // new order. The returned window is the topmost one whose place changed, so windows above it
    // can be left out.
    WindowRecord *pFirstChange = MoveWindowInStack(pWin, pSib);
    if (wasViewable) {
        WindowRecord *pLayerWin = pWin;
        bool anyMarked = pScreen->MarkOverlappedWindows(pWin, pFirstChange, &pLayerWin);
        // MarkOverlappedWindows may report a different layer window, an ancestor of pWin in
        // another parent's child list. Validation then runs under that window's parent, so the
        // first change must be a child of that parent too.
        if (pLayerWin != pWin)
            pFirstChange = pLayerWin;
        bool dosave = false;
        if (dixSaveUnders(pWin))
            dosave = pScreen->ChangeSaveUnder(pLayerWin, pFirstChange);
        if (anyMarked) {
            pScreen->ValidateTree(pLayerWin->parent, pFirstChange, kind);
            pScreen->HandleExposures(pLayerWin->parent);
        }
        if (dosave)
            pScreen->PostChangeSaveUnder(pLayerWin, pFirstChange);
        if (anyMarked && pScreen->PostValidateTree)
            pScreen->PostValidateTree(pLayerWin->parent, pFirstChange, kind);
    }
    // The pointer may now be over another window, so the event code is told once the new order is
    // in place.
    if (pWin->realized)
        WindowsRestructured();
}

// Walks the tree without recursion, parent before child. An unmapped window is passed over
// together with its subtree, so mapped windows below it stay unrealized until it is mapped itself.
void realizeTree(WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    WindowRecord *pChild = pWin;
    for (;;) {
        if (pChild->mapped) {
            pChild->realized = TRUE;
            // An InputOnly window becomes realized but not viewable: it can take input but has no
            // clip or contents to validate.
            pChild->viewable = pChild->drawable.drawableClass == InputOutput;
            if (pChild->viewable && pChild->saveUnder)
                deltaSaveUndersViewable++;
            pScreen->RealizeWindow(pChild);
            if (pChild->firstChild) {
                pChild = pChild->firstChild;
                continue;
            }
        }
        // Climbs until a window with a next sibling is found, but not past pWin. The check after
        // it matters when pWin has siblings of its own, which must not be visited.
        while (!pChild->nextSib && pChild != pWin)
            pChild = pChild->parent;
        if (pChild == pWin)
            return;
        pChild = pChild->nextSib;
    }
}

// Undoes realizeTree for pWin and its realized descendants but leaves the mapped flags of the
// descendants alone, so that mapping pWin again brings the same subtree back. An unrealized window
// is not descended into.
void unrealizeTree(WindowRecord *pWin, int fromConfigure)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    WindowRecord *pChild = pWin;
    for (;;) {
        if (pChild->realized) {
            pChild->realized = FALSE;
            pChild->visibility = VisibilityNotViewable;
            pScreen->UnrealizeWindow(pChild);
            DeleteWindowFromAnyEvents(pChild, FALSE);
            if (pChild->viewable) {
                // Balances the increment in realizeTree. Both are done only for viewable windows,
                // so viewable must be tested here before it is cleared.
                if (pChild->saveUnder)
                    deltaSaveUndersViewable--;
                pChild->viewable = FALSE;
                // Backing store must be given the clip list while it still describes what was
                // visible, so this comes before MarkUnrealizedWindow, which may alter the clips.
                if (pChild->backStorage)
                    pScreen->SaveDoomedAreas(pChild, &pChild->clipList, 0, 0);
                pScreen->MarkUnrealizedWindow(pChild, pWin, fromConfigure);
                // A new serial number makes graphics contexts that were validated against this
                // window validate again before their next drawing, since its clip is no longer the
                // same.
                pChild->drawable.serialNumber = NextSerialNumber();
            }
            if (pChild->firstChild) {
                pChild = pChild->firstChild;
                continue;
            }
        }
        while (!pChild->nextSib && pChild != pWin)
            pChild = pChild->parent;
        if (pChild == pWin)
            return;
        pChild = pChild->nextSib;
    }
}

void deliverMapNotify(WindowRecord *pWin)
{
    xEvent event;
    memset(&event, 0, sizeof(event));
    event.u.u.type = MapNotify;
    event.u.mapNotify.window = pWin->drawable.id;
    event.u.mapNotify.override = static_cast<BOOL>(pWin->overrideRedirect);
    DeliverEvents(pWin, &event, 1, nullptr);
}

void deliverUnmapNotify(WindowRecord *pWin, int fromConfigure)
{
    xEvent event;
    memset(&event, 0, sizeof(event));
    event.u.u.type = UnmapNotify;
    event.u.unmapNotify.window = pWin->drawable.id;
    event.u.unmapNotify.fromConfigure = static_cast<BOOL>(fromConfigure);
    DeliverEvents(pWin, &event, 1, nullptr);
}

// A MapRequest to the client redirecting the parent's substructure; TRUE
// when it was delivered.
bool redirectMap(WindowRecord *pWin, WindowRecord *pParent, ClientPtr client)
{
    xEvent event;
    memset(&event, 0, sizeof(event));
    event.u.u.type = MapRequest;
    event.u.mapRequest.window = pWin->drawable.id;
    event.u.mapRequest.parent = pParent->drawable.id;
    return MaybeDeliverEventsToClient(pParent, &event, 1, SubstructureRedirectMask, client) == 1;
}

// A TraverseTree callback: it stops the walk when the window's id equals the one behind data.
// ReparentWindow uses it to find out whether the new parent lies inside the window being moved.
int compareWIDs(WindowRecord *pWin, void *data)
{
    return pWin->drawable.id == *static_cast<XID *>(data) ? WT_STOPWALKING : WT_WALKCHILDREN;
}

} // namespace

extern "C" {

// Relinks pWin in front of pNextSib, null for the bottom, and returns the topmost window whose
// place changed. It touches only the sibling links and does no clip work. pNextSib must be another
// child of the same parent, not pWin itself.
WindowRecord *MoveWindowInStack(WindowRecord *pWin, WindowRecord *pNextSib)
{
    WindowRecord *pParent = pWin->parent;
    WindowRecord *pFirstChange = pWin;
    if (pWin->nextSib == pNextSib)
        return pFirstChange;
    WindowRecord *pOldNextSib = pWin->nextSib;
    if (!pNextSib) {
        // To the bottom.
        if (pParent->firstChild == pWin)
            pParent->firstChild = pWin->nextSib;
        // Moving down, the window that was just below pWin rises and becomes the first change. It
        // exists: pNextSib is null here and differs from pWin->nextSib, which is why the links
        // below need no null test.
        pFirstChange = pWin->nextSib;
        if (pWin->prevSib)
            pWin->prevSib->nextSib = pWin->nextSib;
        pWin->nextSib->prevSib = pWin->prevSib;
        pParent->lastChild->nextSib = pWin;
        pWin->prevSib = pParent->lastChild;
        pWin->nextSib = nullptr;
        pParent->lastChild = pWin;
    } else if (pParent->firstChild == pNextSib) {
        // To the top.
        pFirstChange = pWin;
        if (pParent->lastChild == pWin)
            pParent->lastChild = pWin->prevSib;
        if (pWin->nextSib)
            pWin->nextSib->prevSib = pWin->prevSib;
        if (pWin->prevSib)
            pWin->prevSib->nextSib = pWin->nextSib;
        pWin->nextSib = pParent->firstChild;
        pWin->prevSib = nullptr;
        pNextSib->prevSib = pWin;
        pParent->firstChild = pWin;
    } else {
        // The two ends of the list give the answer at once: the old top window leaves its
        // successor as the first change, and the old bottom window can only have moved up, so it
        // is the first change itself.
        pFirstChange = nullptr;
        if (pParent->firstChild == pWin)
            pFirstChange = pParent->firstChild = pWin->nextSib;
        if (pParent->lastChild == pWin) {
            pFirstChange = pWin;
            pParent->lastChild = pWin->prevSib;
        }
        if (pWin->nextSib)
            pWin->nextSib->prevSib = pWin->prevSib;
        if (pWin->prevSib)
            pWin->prevSib->nextSib = pWin->nextSib;
        pWin->nextSib = pNextSib;
        pWin->prevSib = pNextSib->prevSib;
        if (pNextSib->prevSib)
            pNextSib->prevSib->nextSib = pWin;
        pNextSib->prevSib = pWin;
        // In the general case the first of pWin and its old next sibling, counted from the top,
        // marks the change. In A, B, C, D, moving B before D gives A, C, B, D and the answer C;
        // moving C before B gives C, found as pWin.
        if (!pFirstChange) {
            pFirstChange = pParent->firstChild;
            while (pFirstChange != pWin && pFirstChange != pOldNextSib)
                pFirstChange = pFirstChange->nextSib;
        }
    }
    return pFirstChange;
}

// Checks the request, works out the final geometry and sibling, offers it to redirecting clients,
// sends ConfigureNotify and only then alters the window. The values in vlist must follow the order
// of the mask bits, lowest first, with one value for each set bit.
int ConfigureWindow(WindowRecord *pWin, uint32_t mask, const XID *vlist, ClientPtr client)
{
    if (pWin->drawable.drawableClass == InputOnly && (mask & CWBorderWidth))
        return BadMatch;
    if ((mask & CWSibling) && !(mask & CWStackMode))
        return BadMatch;
    WindowRecord *pParent = pWin->parent;
    int bw = pWin->borderWidth;
    int x, y;
    // Turns the stored inner corner back into the protocol's outer corner relative to the parent.
    // With the parent at 100, drawable.x 115 and border 5, x is 10.
    if (pParent) {
        x = pWin->drawable.x - pParent->drawable.x - bw;
        y = pWin->drawable.y - pParent->drawable.y - bw;
    } else {
        x = pWin->drawable.x;
        y = pWin->drawable.y;
    }
    const int beforeX = x;
    const int beforeY = y;
    unsigned int w = pWin->drawable.width;
    unsigned int h = pWin->drawable.height;
    const XID *pVlist = vlist;
    Action action = Action::Restack;
    if ((mask & (CWX | CWY)) && !(mask & (CWWidth | CWHeight))) {
        // The value is cast to 16 bits with sign, so a position may be negative. The pointer steps
        // forward only for bits that are set, which keeps it in line with the mask.
        if (mask & CWX)
            x = static_cast<INT16>(*pVlist++);
        if (mask & CWY)
            y = static_cast<INT16>(*pVlist++);
        action = Action::Move;
    } else if (mask & kGeometryMask) {
        if (mask & CWX)
            x = static_cast<INT16>(*pVlist++);
        if (mask & CWY)
            y = static_cast<INT16>(*pVlist++);
        if (mask & CWWidth)
            w = static_cast<CARD16>(*pVlist++);
        if (mask & CWHeight)
            h = static_cast<CARD16>(*pVlist++);
        // The protocol forbids a window of zero width or height. The test also runs when only one
        // of the two was given; the other holds the present size.
        if (w == 0 || h == 0) {
            client->errorValue = 0;
            return BadValue;
        }
        action = Action::Resize;
    }
    WindowRecord *pSib = nullptr;
    XID sibwid = None;
    int smode = Above;
    // The geometry values are already consumed; this takes the remaining bits from the lowest up.
    // rest & -rest isolates the lowest set bit: for 0x60 it gives 0x20, CWSibling, and then 0x40,
    // CWStackMode, matching the order of the values.
    for (uint32_t rest = mask & ~kGeometryMask; rest;) {
        uint32_t bit = rest & -rest;
        rest &= ~bit;
        switch (bit) {
        case CWBorderWidth:
            bw = static_cast<CARD16>(*pVlist++);
            break;
        case CWSibling:
            sibwid = *pVlist++;
            pSib = SecurityLookupWindow(sibwid, client, SecurityReadAccess);
            if (!pSib) {
                client->errorValue = sibwid;
                return BadWindow;
            }
            // Stacking is defined only among children of one parent, and a window cannot be
            // stacked against itself.
            if (pSib->parent != pParent || pSib == pWin)
                return BadMatch;
            break;
        case CWStackMode: {
            XID value = *pVlist++;
            if (value > Opposite) {
                client->errorValue = value;
                return BadValue;
            }
            smode = static_cast<int>(value);
            break;
        }
        default:
            client->errorValue = mask;
            return BadValue;
        }
    }
    // A root window has no parent or siblings, so a request that passed the checks succeeds
    // without any effect.
    if (!pParent)
        return Success;

    ScreenRecord *pScreen = pWin->drawable.pScreen;
    // From here pSib changes its meaning: it was the sibling named in the request and becomes the
    // window that will be directly below pWin. The request event therefore uses the saved sibwid.
    if (mask & CWStackMode)
        pSib = whereDoIGoInTheStack(pWin, pSib, pParent->drawable.x + x, pParent->drawable.y + y,
                                    static_cast<int>(w) + 2 * bw, static_cast<int>(h) + 2 * bw, smode);
    else
        pSib = pWin->nextSib;

    // When the event is delivered, the other client decides what to do, and this returns Success
    // with the window untouched. The event carries the full resulting geometry; valueMask tells
    // which fields were asked for.
    if (!pWin->overrideRedirect && redirectSend(pParent)) {
        xEvent event;
        memset(&event, 0, sizeof(event));
        event.u.u.type = ConfigureRequest;
        event.u.configureRequest.window = pWin->drawable.id;
        event.u.configureRequest.parent = pParent->drawable.id;
        event.u.configureRequest.sibling = (mask & CWSibling) ? sibwid : None;
        event.u.u.detail = static_cast<BYTE>((mask & CWStackMode) ? smode : Above);
        event.u.configureRequest.x = static_cast<INT16>(x);
        event.u.configureRequest.y = static_cast<INT16>(y);
        event.u.configureRequest.width = static_cast<CARD16>(w);
        event.u.configureRequest.height = static_cast<CARD16>(h);
        event.u.configureRequest.borderWidth = static_cast<CARD16>(bw);
        event.u.configureRequest.valueMask = static_cast<CARD16>(mask);
        if (MaybeDeliverEventsToClient(pParent, &event, 1, SubstructureRedirectMask, client) == 1)
            return Success;
    }
    if (action == Action::Resize) {
        bool sizeChange = w != pWin->drawable.width || h != pWin->drawable.height;
        // A client that selected ResizeRedirect on the window itself takes over only the size. The
        // old width and height are put back and the rest of the request goes on.
        if (sizeChange && (allMasks(pWin) & ResizeRedirectMask)) {
            xEvent event;
            memset(&event, 0, sizeof(event));
            event.u.u.type = ResizeRequest;
            event.u.resizeRequest.window = pWin->drawable.id;
            event.u.resizeRequest.width = static_cast<CARD16>(w);
            event.u.resizeRequest.height = static_cast<CARD16>(h);
            if (MaybeDeliverEventsToClient(pWin, &event, 1, ResizeRedirectMask, client) == 1) {
                w = pWin->drawable.width;
                h = pWin->drawable.height;
                sizeChange = false;
            }
        }
        // Without a change of size the action falls back to what else the mask asks for. A request
        // holding nothing but the present width and height ends here.
        if (!sizeChange) {
            if (mask & (CWX | CWY))
                action = Action::Move;
            else if (mask & (CWStackMode | CWBorderWidth))
                action = Action::Restack;
            else
                return Success;
        }
    }
    // A request that leaves everything as it was must produce no event and no clip work. Resize
    // counts by itself, because it survives to this point only when the size really differs.
    bool changes = action == Action::Resize || ((mask & CWX) && x != beforeX) || ((mask & CWY) && y != beforeY) ||
                   ((mask & CWBorderWidth) && bw != pWin->borderWidth) ||
                   ((mask & CWStackMode) && pWin->nextSib != pSib);
    if (!changes)
        return Success;

    // Sent before the window is altered, so the new values come from the local variables and not
    // from pWin. aboveSibling names the window directly below, None at the bottom.
    if (subStrSend(pWin, pParent)) {
        xEvent event;
        memset(&event, 0, sizeof(event));
        event.u.u.type = ConfigureNotify;
        event.u.configureNotify.window = pWin->drawable.id;
        event.u.configureNotify.aboveSibling = pSib ? pSib->drawable.id : None;
        event.u.configureNotify.x = static_cast<INT16>(x);
        event.u.configureNotify.y = static_cast<INT16>(y);
        event.u.configureNotify.width = static_cast<CARD16>(w);
        event.u.configureNotify.height = static_cast<CARD16>(h);
        event.u.configureNotify.borderWidth = static_cast<CARD16>(bw);
        event.u.configureNotify.override = static_cast<BOOL>(pWin->overrideRedirect);
        DeliverEvents(pWin, &event, 1, nullptr);
    }
    if (mask & CWBorderWidth) {
        // A new border with no new position keeps the outer corner and so shifts the inner one.
        // That is a move, and borderWidth must be stored first for MoveWindow to find the new
        // value.
        if (action == Action::Restack) {
            action = Action::Move;
            // If the outer corner moves by just the change in border, the inner corner stays put
            // and only the border needs work. Going from border 2 at x 10 to border 5 at x 7
            // leaves the inner corner at 12, provided y agrees likewise.
            pWin->borderWidth = static_cast<uint16_t>(bw);
        } else if (action == Action::Move && beforeX + pWin->borderWidth == x + bw &&
                   beforeY + pWin->borderWidth == y + bw) {
            action = Action::Reborder;
            pScreen->ChangeBorderWidth(pWin, static_cast<unsigned int>(bw));
        } else {
            pWin->borderWidth = static_cast<uint16_t>(bw);
        }
    }
    // MoveWindow and ResizeWindow receive pSib and so take care of the stacking too. Restack and
    // Reborder do not pass it on, hence the separate reflectStackChange.
    if (action == Action::Move)
        pScreen->MoveWindow(pWin, x, y, pSib, (mask & CWBorderWidth) ? VTOther : VTMove);
    else if (action == Action::Resize)
        pScreen->ResizeWindow(pWin, x, y, w, h, pSib);
    else if (mask & CWStackMode)
        reflectStackChange(pWin, pSib, VTOther);
    if (action != Action::Restack)
        CheckCursorConfinement(pWin);
    return Success;
}

// RaiseLowest searches upward from the bottom for the lowest mapped child that is covered; the
// other direction searches down from the top for the highest mapped child that covers another.
// Finding none is a success without events.
int CirculateWindow(WindowRecord *pParent, int direction, ClientPtr client)
{
    WindowRecord *pHead = RealChildHead(pParent);
    WindowRecord *pFirst = pHead ? pHead->nextSib : pParent->firstChild;
    WindowRecord *pWin;
    if (direction == RaiseLowest) {
        for (pWin = pParent->lastChild; pWin != pHead && !(pWin->mapped && anyWindowOverlapsMe(pWin, pHead, outerBox(pWin)));
             pWin = pWin->prevSib) {
        }
        if (pWin == pHead)
            return Success;
    } else {
        for (pWin = pFirst; pWin && !(pWin->mapped && iOverlapAnyWindow(pWin, outerBox(pWin))); pWin = pWin->nextSib) {
        }
        if (!pWin)
            return Success;
    }
    // One event serves for both the request and the notification; only the type is filled in
    // later, once it is known which is being sent.
    xEvent event;
    memset(&event, 0, sizeof(event));
    event.u.circulate.window = pWin->drawable.id;
    event.u.circulate.parent = pParent->drawable.id;
    event.u.circulate.event = pParent->drawable.id;
    event.u.circulate.place = direction == RaiseLowest ? PlaceOnTop : PlaceOnBottom;
    if (redirectSend(pParent)) {
        event.u.u.type = CirculateRequest;
        if (MaybeDeliverEventsToClient(pParent, &event, 1, SubstructureRedirectMask, client) == 1)
            return Success;
    }
    event.u.u.type = CirculateNotify;
    DeliverEvents(pWin, &event, 1, nullptr);
    // The overlap was judged among ordinary windows only, so raising stops at pFirst, below any
    // head windows. Null sends the window to the bottom.
    reflectStackChange(pWin, direction == RaiseLowest ? pFirst : nullptr, VTStack);
    return Success;
}

// Moves pWin and its subtree to the top of pParent's ordinary children, with x and y as the outer
// corner relative to the new parent. A mapped window is unmapped first and mapped again at the
// end.
int ReparentWindow(WindowRecord *pWin, WindowRecord *pParent, int x, int y, ClientPtr client)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    XID target = pParent->drawable.id;
    // The new parent must not be pWin or one of its descendants, or the tree would become a loop
    // cut off from the root.
    if (TraverseTree(pWin, compareWIDs, &target) == WT_STOPWALKING)
        return BadMatch;
    // Allocated before any change, so that BadAlloc leaves the tree as it was.
    // CheckWindowOptionalNeed drops the record at the end if it is not needed.
    if (!MakeWindowOptional(pWin))
        return BadAlloc;
    bool wasMapped = pWin->mapped;
    if (wasMapped)
        UnmapWindow(pWin, FALSE);

    xEvent event;
    memset(&event, 0, sizeof(event));
    event.u.u.type = ReparentNotify;
    event.u.reparent.window = pWin->drawable.id;
    event.u.reparent.parent = pParent->drawable.id;
    event.u.reparent.x = static_cast<INT16>(x);
    event.u.reparent.y = static_cast<INT16>(y);
    event.u.reparent.override = static_cast<BOOL>(pWin->overrideRedirect);
    // Sent while pWin is still linked to its old parent, with the new parent passed along, so that
    // listeners on both can be reached.
    DeliverEvents(pWin, &event, 1, pParent);

    WindowRecord *pPriorParent = pWin->parent;
    if (pPriorParent->firstChild == pWin)
        pPriorParent->firstChild = pWin->nextSib;
    if (pPriorParent->lastChild == pWin)
        pPriorParent->lastChild = pWin->prevSib;
    if (pWin->nextSib)
        pWin->nextSib->prevSib = pWin->prevSib;
    if (pWin->prevSib)
        pWin->prevSib->nextSib = pWin->nextSib;

    pWin->parent = pParent;
    WindowRecord *pHead = RealChildHead(pParent);
    // With head windows present, the new child goes directly behind the last of them; otherwise it
    // becomes firstChild. Either way lastChild must be set when nothing follows.
    if (pHead) {
        pWin->nextSib = pHead->nextSib;
        if (pHead->nextSib)
            pHead->nextSib->prevSib = pWin;
        else
            pParent->lastChild = pWin;
        pHead->nextSib = pWin;
        pWin->prevSib = pHead;
    } else {
        pWin->nextSib = pParent->firstChild;
        pWin->prevSib = nullptr;
        if (pParent->firstChild)
            pParent->firstChild->prevSib = pWin;
        else
            pParent->lastChild = pWin;
        pParent->firstChild = pWin;
    }
    int bw = pWin->borderWidth;
    // origin is the inner corner relative to the parent, drawable the same corner on the screen.
    // With x 10, border 2 and the parent at 100 they become 12 and 112.
    pWin->origin.x = static_cast<int16_t>(x + bw);
    pWin->origin.y = static_cast<int16_t>(y + bw);
    pWin->drawable.x = static_cast<int16_t>(x + bw + pParent->drawable.x);
    pWin->drawable.y = static_cast<int16_t>(y + bw + pParent->drawable.y);
    SetWinSize(pWin);
    SetBorderSize(pWin);
    if (pScreen->ReparentWindow)
        pScreen->ReparentWindow(pWin, pPriorParent);
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    // Zero deltas mean no gravity is applied. The call only recomputes the screen positions, sizes
    // and borders of the descendants, which still refer to the old place.
    ResizeChildrenWinSize(pWin, 0, 0, 0, 0);
    CheckWindowOptionalNeed(pWin);
    // This is an ordinary map request, so a client redirecting the new parent's substructure may
    // take it over, and the window then stays unmapped.
    if (wasMapped)
        MapWindow(pWin, client);
    RecalculateDeliverableEvents(pWin);
    return Success;
}

// Brings the descendants in line after pWin has moved or been resized. pWin's own drawable
// position must be up to date, because the children's positions are derived from it.
void ResizeChildrenWinSize(WindowRecord *pWin, int dx, int dy, int dw, int dh)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    bool resized = dw || dh;
    for (WindowRecord *pSib = pWin->firstChild; pSib; pSib = pSib->nextSib) {
        // Gravity matters only when the size changed. The comparison leaves out UnmapGravity and
        // NorthWestGravity; children with those keep their origin here.
        if (resized && pSib->winGravity > NorthWestGravity) {
            int cwsx = pSib->origin.x;
            int cwsy = pSib->origin.y;
            GravityTranslate(cwsx, cwsy, cwsx - dx, cwsy - dy, dw, dh, pSib->winGravity, &cwsx, &cwsy);
            if (cwsx != pSib->origin.x || cwsy != pSib->origin.y) {
                xEvent event;
                memset(&event, 0, sizeof(event));
                event.u.u.type = GravityNotify;
                event.u.gravity.window = pSib->drawable.id;
                // origin is the inner corner while the protocol reports the outer one, so the
                // border is taken off: origin 12 with border 2 is reported as 10.
                event.u.gravity.x = static_cast<INT16>(cwsx - pSib->borderWidth);
                event.u.gravity.y = static_cast<INT16>(cwsy - pSib->borderWidth);
                DeliverEvents(pSib, &event, 1, nullptr);
                pSib->origin.x = static_cast<int16_t>(cwsx);
                pSib->origin.y = static_cast<int16_t>(cwsy);
            }
        }
        // Walks the child's whole subtree, parent first, since a window's screen position is its
        // parent's plus its own origin. Gravity does not reach below the direct children, whose
        // own size has not changed.
        WindowRecord *pChild = pSib;
        for (;;) {
            pChild->drawable.x = static_cast<int16_t>(pChild->parent->drawable.x + pChild->origin.x);
            pChild->drawable.y = static_cast<int16_t>(pChild->parent->drawable.y + pChild->origin.y);
            SetWinSize(pChild);
            SetBorderSize(pChild);
            pScreen->PositionWindow(pChild, pChild->drawable.x, pChild->drawable.y);
            if (pChild->firstChild) {
                pChild = pChild->firstChild;
                continue;
            }
            while (!pChild->nextSib && pChild != pSib)
                pChild = pChild->parent;
            if (pChild == pSib)
                break;
            pChild = pChild->nextSib;
        }
    }
}

int MapWindow(WindowRecord *pWin, ClientPtr client)
{
    if (pWin->mapped)
        return Success;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    WindowRecord *pParent = pWin->parent;
    // An untrusted client cannot map a trusted client's InputOnly child:
    // it would see the input meant for the parent.
    if (client->trustLevel != XSecurityClientTrusted && pWin->drawable.drawableClass == InputOnly && pParent) {
        ClientPtr parentOwner = clients[CLIENT_ID(pParent->drawable.id)];
        if (parentOwner && parentOwner->trustLevel == XSecurityClientTrusted)
            return Success;
    }
    // A root has no parent to redirect, notify or validate under. It is realized directly, and its
    // clip list is exposed through a copy, so that the window's own clip is not handed to
    // WindowExposures.
    if (!pParent) {
        pWin->mapped = TRUE;
        pWin->realized = TRUE;
        pWin->viewable = pWin->drawable.drawableClass == InputOutput;
        pScreen->RealizeWindow(pWin);
        if (pScreen->ClipNotify)
            pScreen->ClipNotify(pWin, 0, 0);
        if (pScreen->PostValidateTree)
            pScreen->PostValidateTree(nullptr, pWin, VTMap);
        RegionRecord exposed;
        miRegionSetUp(&exposed, nullptr, 1);
        miRegionCopy(&exposed, &pWin->clipList);
        pScreen->WindowExposures(pWin, &exposed, nullptr);
        miRegionFreeData(&exposed);
        return Success;
    }
    if (!pWin->overrideRedirect && redirectSend(pParent) && redirectMap(pWin, pParent, client))
        return Success;
    // The flag is set before the parent is looked at. Under an unrealized parent the window counts
    // as mapped but gets no further work; realizeTree picks it up when an ancestor is mapped.
    pWin->mapped = TRUE;
    if (subStrSend(pWin, pParent))
        deliverMapNotify(pWin);
    if (!pParent->realized)
        return Success;
    realizeTree(pWin);
    if (pWin->viewable) {
        WindowRecord *pLayerWin = pWin;
        // Marking comes after realizeTree, so that the new window is already viewable when the
        // clips are computed. dosave remembers whether the save-under change needs its second step
        // after the exposures.
        bool anyMarked = pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);
        bool dosave = false;
        if (dixSaveUnders(pWin))
            dosave = pScreen->ChangeSaveUnder(pLayerWin, pWin->nextSib);
        if (anyMarked) {
            pScreen->ValidateTree(pLayerWin->parent, pLayerWin, VTMap);
            pScreen->HandleExposures(pLayerWin->parent);
        }
        if (dosave)
            pScreen->PostChangeSaveUnder(pLayerWin, pWin->nextSib);
        if (anyMarked && pScreen->PostValidateTree)
            pScreen->PostValidateTree(pLayerWin->parent, pLayerWin, VTMap);
    }
    WindowsRestructured();
    return Success;
}

// Maps the unmapped children from top to bottom, but validates once at the end instead of once for
// each child. A child whose map request was redirected is skipped and the rest go on.
int MapSubwindows(WindowRecord *pWin, ClientPtr client)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    bool parentRedirect = redirectSend(pWin);
    bool parentNotify = subSend(pWin);
    bool anyMarked = false;
    WindowRecord *pFirstMapped = nullptr;
    for (WindowRecord *pChild = pWin->firstChild; pChild; pChild = pChild->nextSib) {
        if (pChild->mapped)
            continue;
        if (parentRedirect && !pChild->overrideRedirect && redirectMap(pChild, pWin, client))
            continue;
        pChild->mapped = TRUE;
        if (parentNotify || strSend(pChild))
            deliverMapNotify(pChild);
        // The walk starts at the top, so the first child mapped is the highest one and validation
        // can begin there.
        if (!pFirstMapped)
            pFirstMapped = pChild;
        if (pWin->realized) {
            realizeTree(pChild);
            if (pChild->viewable)
                anyMarked |= pScreen->MarkOverlappedWindows(pChild, pChild, nullptr) != 0;
        }
    }
    if (!pFirstMapped)
        return Success;
    WindowRecord *pLayerWin = pScreen->GetLayerWindow(pWin);
    // If the layer window is not a child of pWin, the clips are worked out higher up the tree. The
    // marking and the starting point are then moved to that level.
    if (pLayerWin->parent != pWin) {
        anyMarked |= pScreen->MarkOverlappedWindows(pWin, pLayerWin, nullptr) != 0;
        pFirstMapped = pLayerWin;
    }
    if (anyMarked) {
        WindowRecord *saveFirst = nullptr;
        bool dosave = false;
        if (dixSaveUnders(pLayerWin->parent)) {
            if (pLayerWin->parent == pWin) {
                for (WindowRecord *pChild = pWin->firstChild; pChild; pChild = pChild->nextSib)
                    if (pScreen->ChangeSaveUnder(pChild, pChild->nextSib) && !dosave) {
                        dosave = true;
                        saveFirst = pChild->nextSib;
                    }
            } else {
                dosave = pScreen->ChangeSaveUnder(pLayerWin, pLayerWin);
                saveFirst = pLayerWin;
            }
        }
        pScreen->ValidateTree(pLayerWin->parent, pFirstMapped, VTMap);
        pScreen->HandleExposures(pLayerWin->parent);
        if (dosave)
            pScreen->PostChangeSaveUnder(pLayerWin, saveFirst);
        if (pScreen->PostValidateTree)
            pScreen->PostValidateTree(pLayerWin->parent, pFirstMapped, VTMap);
    }
    WindowsRestructured();
    return Success;
}

// Does nothing for a root or an unmapped window. With fromConfigure set, marking, validation and
// exposures are left to the caller, and the notify event carries the flag.
int UnmapWindow(WindowRecord *pWin, int fromConfigure)
{
    WindowRecord *pParent = pWin->parent;
    if (!pWin->mapped || !pParent)
        return Success;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    // The old state is saved because unrealizeTree clears both flags, while the later steps depend
    // on what they were.
    bool wasRealized = pWin->realized;
    bool wasViewable = pWin->viewable;
    if (subStrSend(pWin, pParent))
        deliverUnmapNotify(pWin, fromConfigure);
    WindowRecord *pLayerWin = pWin;
    if (wasViewable && !fromConfigure) {
        // Windows that pWin covered must be marked while it is still mapped and its old clip is
        // known. The parent of the layer window is marked as well, because it may gain the area
        // given up.
        pWin->valdata = UnmapValData;
        pScreen->MarkOverlappedWindows(pWin, pWin->nextSib, &pLayerWin);
        pScreen->MarkWindow(pLayerWin->parent);
    }
    pWin->mapped = FALSE;
    if (wasRealized)
        unrealizeTree(pWin, fromConfigure);
    if (wasViewable) {
        if (!fromConfigure) {
            pScreen->ValidateTree(pLayerWin->parent, pWin, VTUnmap);
            pScreen->HandleExposures(pLayerWin->parent);
        }
        if (dixSaveUnders(pWin) && pScreen->ChangeSaveUnder(pLayerWin, pWin->nextSib))
            pScreen->PostChangeSaveUnder(pLayerWin, pWin->nextSib);
        pWin->DIXsaveUnder = FALSE;
        if (!fromConfigure && pScreen->PostValidateTree)
            pScreen->PostValidateTree(pLayerWin->parent, pWin, VTUnmap);
    }
    if (wasRealized && !fromConfigure)
        WindowsRestructured();
    return Success;
}

// Unmaps from the bottom child upward and stops at the head windows, which stay mapped. As in
// MapSubwindows, one validation after the loop serves for the children together.
void UnmapSubwindows(WindowRecord *pWin)
{
    if (!pWin->firstChild)
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    bool wasRealized = pWin->realized;
    bool wasViewable = pWin->viewable;
    bool anyMarked = false;
    bool parentNotify = subSend(pWin);
    WindowRecord *pHead = RealChildHead(pWin);
    // Looked up before the loop changes any child, and only when pWin is viewable; the code that
    // uses it is under the same condition.
    WindowRecord *pLayerWin = wasViewable ? pScreen->GetLayerWindow(pWin) : nullptr;
    for (WindowRecord *pChild = pWin->lastChild; pChild != pHead; pChild = pChild->prevSib) {
        if (!pChild->mapped)
            continue;
        if (parentNotify || strSend(pChild))
            deliverUnmapNotify(pChild, FALSE);
        if (pChild->viewable) {
            pChild->valdata = UnmapValData;
            anyMarked = true;
        }
        pChild->mapped = FALSE;
        if (pChild->realized)
            unrealizeTree(pChild, FALSE);
        if (wasViewable) {
            pChild->DIXsaveUnder = FALSE;
            if (pChild->backStorage)
                pScreen->SaveDoomedAreas(pChild, &pChild->clipList, 0, 0);
        }
    }
    if (wasViewable) {
        if (anyMarked) {
            if (pLayerWin->parent == pWin) {
                pScreen->MarkWindow(pWin);
            } else {
                pScreen->MarkOverlappedWindows(pWin, pLayerWin, nullptr);
                pScreen->MarkWindow(pLayerWin->parent);
                // Marks pWin and its ancestors up to, but not including, the layer window's
                // parent, which was marked just above. This gives validation an unbroken chain of
                // marked windows down to pWin.
                for (WindowRecord *ptmp = pWin; ptmp != pLayerWin->parent; ptmp = ptmp->parent)
                    pScreen->MarkWindow(ptmp);
                pHead = pWin->firstChild;
            }
            pScreen->ValidateTree(pLayerWin->parent, pHead, VTUnmap);
            pScreen->HandleExposures(pLayerWin->parent);
        }
        if (dixSaveUnders(pWin) && pScreen->ChangeSaveUnder(pLayerWin, pLayerWin))
            pScreen->PostChangeSaveUnder(pLayerWin, pLayerWin);
        if (anyMarked && pScreen->PostValidateTree)
            pScreen->PostValidateTree(pLayerWin->parent, pHead, VTUnmap);
    }
    // Called once after the loop and the clip work, so the pointer's window is looked up again in
    // the final tree and not after each child.
    if (wasRealized)
        WindowsRestructured();
}

} // extern "C"
