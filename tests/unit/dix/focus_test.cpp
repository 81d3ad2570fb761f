// Crossing and focus events for moves between nested and sibling windows,
// KeymapNotify, focus reversion, and the focus and pointer requests. The
// expected sequences are the protocol's, written out as data.
#include "input_support.h"

namespace {

using inputtest::crossingOf;
using inputtest::Seen;

// Mode expected in the sequences here: these crossings and focus changes come from plain moves and
// requests, not from a grab starting or ending.
constexpr int kNormal = NotifyNormal;

// root > A > A1 > A11, A > A2, root > B; client 1 selects crossing and
// focus events everywhere.
class FocusTest : public inputtest::InputWorld {
protected:
    // Positions are relative to the parent, so A11 starts at 10 + 10 = 20 on both axes of the root
    // and covers 20 to 69. The spots in pointerIn and the coordinate checks in the tests depend on
    // this geometry.
    void SetUp() override
    {
        // The base fixture has to run first, because root and the clients used below come from it.
        InputWorld::SetUp();
        A = window(1, root, 0, 0, 400, 400);
        A1 = window(1, A, 10, 10, 200, 200);
        A11 = window(1, A1, 10, 10, 50, 50);
        A2 = window(1, A, 250, 10, 100, 100);
        B = window(1, root, 500, 0, 200, 200);
        // The root is included because several sequences end or begin with events on it; without
        // its selection those rows would never be seen.
        for (WindowRecord *w : {root, A, A1, A11, A2, B})
            select(w, 1, EnterWindowMask | LeaveWindowMask | FocusChangeMask);
    }

    // Turns the one-letter codes of the case tables into windows. Callers dereference the result
    // at once, so a table row may use just these six letters; 'N' and 'P' belong to focusId, which
    // handles them before calling here.
    WindowRecord *byName(char name)
    {
        switch (name) {
        case 'R': return root;
        case 'A': return A;
        case '1': return A1;
        case 'X': return A11;
        case '2': return A2;
        case 'B': return B;
        }
        return nullptr;
    }

    // Puts the pointer at a spot that belongs to the named window and to none of its children. For
    // 'A', (300, 300) lies inside A but outside A1 (10 to 209) and below A2 (y 10 to 109). The
    // assertion catches a change of geometry that would make a case start from the wrong window.
    void pointerIn(char name)
    {
        static const std::map<char, std::pair<int, int>> spots = {
            {'R', {750, 500}}, {'A', {300, 300}}, {'1', {150, 150}}, {'X', {30, 30}}, {'2', {300, 50}}, {'B', {600, 100}},
        };
        // at() throws on a letter without a spot, so a wrong table entry ends the test instead of
        // moving to (0, 0).
        auto [x, y] = spots.at(name);
        moveTo(x, y);
        ASSERT_EQ(GetSpriteWindow(), byName(name));
    }

    // Focus codes: 'N' None, 'P' PointerRoot, else a window.
    XID focusId(char name)
    {
        // None and PointerRoot are reserved ids and have no window record, so they must be
        // answered before byName, which would give a null pointer for these letters.
        if (name == 'N')
            return None;
        if (name == 'P')
            return PointerRoot;
        return byName(name)->drawable.id;
    }

    // Expands table rows to the form crossingOf returns, keeping their order, so that one vector
    // comparison checks type, window, detail, mode, order and count together.
    std::vector<Seen> expect(const std::vector<std::tuple<int, char, int>> &rows, int mode = kNormal)
    {
        std::vector<Seen> out;
        for (auto [type, name, detail] : rows)
            out.push_back({type, byName(name)->drawable.id, detail, mode});
        return out;
    }

    WindowRecord *A, *A1, *A11, *A2, *B;
};

// One pointer move: the windows it starts and ends in, and the events client 1 must see, in order
// of delivery.
struct CrossingCase {
    const char *name;
    char from, to;
    std::vector<std::tuple<int, char, int>> events;
};

// Leave events climb from the old window and enter events descend to the new one. The nearest
// common ancestor hears nothing unless it is itself an end of the move: from 'X' to '2' that
// ancestor is A, so no row names 'A', and from 'X' to 'B' it is the root.
const CrossingCase kCrossings[] = {
    {"into a nested window", 'R', 'X',
     {{LeaveNotify, 'R', NotifyInferior}, {EnterNotify, 'A', NotifyVirtual}, {EnterNotify, '1', NotifyVirtual},
      {EnterNotify, 'X', NotifyAncestor}}},
    {"out to an ancestor", 'X', 'A',
     {{LeaveNotify, 'X', NotifyAncestor}, {LeaveNotify, '1', NotifyVirtual}, {EnterNotify, 'A', NotifyInferior}}},
    {"across to another top-level", 'X', 'B',
     {{LeaveNotify, 'X', NotifyNonlinear}, {LeaveNotify, '1', NotifyNonlinearVirtual},
      {LeaveNotify, 'A', NotifyNonlinearVirtual}, {EnterNotify, 'B', NotifyNonlinear}}},
    {"to a cousin", 'X', '2',
     {{LeaveNotify, 'X', NotifyNonlinear}, {LeaveNotify, '1', NotifyNonlinearVirtual},
      {EnterNotify, '2', NotifyNonlinear}}},
    {"between siblings", '2', 'X',
     {{LeaveNotify, '2', NotifyNonlinear}, {EnterNotify, '1', NotifyNonlinearVirtual},
      {EnterNotify, 'X', NotifyNonlinear}}},
};

// Each case places the pointer itself, so the rows do not depend on one another and can be
// reordered or extended freely.
TEST_F(FocusTest, PointerMovesProduceTheProtocolsCrossingSequences)
{
    for (const CrossingCase &c : kCrossings) {
        SCOPED_TRACE(c.name);
        pointerIn(c.from);
        // Getting to the starting window sends crossing events too; they are dropped here so that
        // the comparison sees the tested move alone.
        clearOutput();
        pointerIn(c.to);
        std::vector<Seen> want;
        for (auto [type, name, detail] : c.events)
            want.push_back({type, byName(name)->drawable.id, detail, kNormal});
        EXPECT_EQ(crossingOf(&clientSet[1]), want);
    }
}

// Client 2 selects motion on A11 alone and so acts as a probe: it must stay silent when the
// pointer enters A11 and get one MotionNotify when the pointer next moves inside it.
TEST_F(FocusTest, CrossingEventsCarryChildFlagsAndNoMotion)
{
    select(A11, 2, PointerMotionMask);
    pointerIn('R');
    clearOutput();
    pointerIn('X');
    // The move that changed the window delivers crossing events only.
    EXPECT_TRUE(inputtest::eventsOf(&clientSet[2]).empty());
    auto events = inputtest::eventsOf(&clientSet[1]);
    // The four events are Leave on the root, then Enter on A, A1 and A11, so index 1 is A's event
    // and index 3 is A11's. Asserting the size first keeps the indexing below within the vector.
    ASSERT_EQ(events.size(), 4u);
    // EnterNotify Virtual on A names A1 as the child on the path.
    EXPECT_EQ(events[1].u.enterLeave.event, A->drawable.id);
    EXPECT_EQ(events[1].u.enterLeave.child, A1->drawable.id);
    // A11 is where the pointer ended up, so there is no child to name.
    EXPECT_EQ(events[3].u.enterLeave.child, static_cast<XID>(None));
    // Focus PointerRoot: every window has the focus bit; same screen.
    EXPECT_EQ(events[3].u.enterLeave.flags, 3);
    // The pointer is at root x 30 and A11 starts at root x 20, which leaves 10 in window
    // coordinates.
    EXPECT_EQ(events[3].u.enterLeave.eventX, 10);
    // (35, 36) is still inside A11, so this move changes no window and is reported as motion.
    moveTo(35, 36);
    auto motion = inputtest::eventsOf(&clientSet[2]);
    ASSERT_EQ(motion.size(), 1u);
    EXPECT_EQ(motion[0].u.u.type, MotionNotify);
}

TEST_F(FocusTest, EnterNotifyIsFollowedByTheKeymap)
{
    // Both masks are needed: the keymap event accompanies EnterNotify, and the test checks the
    // pair as client 2 receives it.
    select(B, 2, EnterWindowMask | KeymapStateMask);
    // The key is pressed before the output is cleared, so it is down when the pointer enters B
    // while its own events are out of the way.
    inject(keyboard, KeyPress, 30);
    clearOutput();
    pointerIn('B');
    auto events = inputtest::eventsOf(&clientSet[2]);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].u.u.type, EnterNotify);
    EXPECT_EQ(events[1].u.u.type, KeymapNotify);
    // A keymap event carries no sequence number: after the type byte its remaining 31 bytes are
    // the map, so it is read through its own structure. The first map byte covers keys 8 to 15,
    // hence byte 2 covers 24 to 31 and key 30 is bit 30 - 24 = 6.
    const auto &keymap = reinterpret_cast<const xKeymapEvent &>(events[1]);
    // Key codes 8-255 in 31 bytes: key 30 is bit 6 of byte 2.
    EXPECT_EQ(keymap.map[2], 1 << 6);
}

// One focus change: the pointer's window, which decides the NotifyPointer events, then the old and
// new focus as focusId codes, and the expected events in order.
struct FocusCase {
    const char *name;
    char pointer, from, to;
    std::vector<std::tuple<int, char, int>> events;
};

// NotifyPointer events for the old focus come first and climb from the pointer's window; those for
// the new focus come last and descend to it. With the pointer in 'X' and the focus going from '1'
// to 'A' there are none, since the pointer is below the old focus as well. Leaving or reaching
// PointerRoot extends them to the root, which is why 'R' can occur three times in one case.
const FocusCase kFocusMoves[] = {
    {"to an ancestor, pointer in a separate branch", '2', 'X', 'A',
     {{FocusOut, 'X', NotifyAncestor}, {FocusOut, '1', NotifyVirtual}, {FocusIn, 'A', NotifyInferior},
      {FocusIn, '2', NotifyPointer}}},
    {"to an ancestor, pointer outside it", 'B', 'X', 'A',
     {{FocusOut, 'X', NotifyAncestor}, {FocusOut, '1', NotifyVirtual}, {FocusIn, 'A', NotifyInferior}}},
    {"to an ancestor, pointer below the old focus", 'X', '1', 'A',
     {{FocusOut, '1', NotifyAncestor}, {FocusIn, 'A', NotifyInferior}}},
    {"to an inferior, pointer in a separate branch", '2', 'A', 'X',
     {{FocusOut, '2', NotifyPointer}, {FocusOut, 'A', NotifyInferior}, {FocusIn, '1', NotifyVirtual},
      {FocusIn, 'X', NotifyAncestor}}},
    {"nonlinear, pointer below the old focus", 'X', '1', 'B',
     {{FocusOut, 'X', NotifyPointer}, {FocusOut, '1', NotifyNonlinear}, {FocusOut, 'A', NotifyNonlinearVirtual},
      {FocusIn, 'B', NotifyNonlinear}}},
    {"nonlinear, pointer below the new focus", 'X', 'B', '1',
     {{FocusOut, 'B', NotifyNonlinear}, {FocusIn, 'A', NotifyNonlinearVirtual}, {FocusIn, '1', NotifyNonlinear},
      {FocusIn, 'X', NotifyPointer}}},
    {"from PointerRoot to a window", 'X', 'P', '1',
     {{FocusOut, 'X', NotifyPointer}, {FocusOut, '1', NotifyPointer}, {FocusOut, 'A', NotifyPointer},
      {FocusOut, 'R', NotifyPointer}, {FocusOut, 'R', NotifyPointerRoot}, {FocusIn, 'R', NotifyNonlinearVirtual},
      {FocusIn, 'A', NotifyNonlinearVirtual}, {FocusIn, '1', NotifyNonlinear}, {FocusIn, 'X', NotifyPointer}}},
    {"from a window to PointerRoot", 'X', '1', 'P',
     {{FocusOut, 'X', NotifyPointer}, {FocusOut, '1', NotifyNonlinear}, {FocusOut, 'A', NotifyNonlinearVirtual},
      {FocusOut, 'R', NotifyNonlinearVirtual}, {FocusIn, 'R', NotifyPointerRoot}, {FocusIn, 'R', NotifyPointer},
      {FocusIn, 'A', NotifyPointer}, {FocusIn, '1', NotifyPointer}, {FocusIn, 'X', NotifyPointer}}},
    {"from None to a top-level", 'A', 'N', 'B',
     {{FocusOut, 'R', NotifyDetailNone}, {FocusIn, 'R', NotifyNonlinearVirtual}, {FocusIn, 'B', NotifyNonlinear}}},
    {"from PointerRoot to None", 'A', 'P', 'N',
     {{FocusOut, 'A', NotifyPointer}, {FocusOut, 'R', NotifyPointer}, {FocusOut, 'R', NotifyPointerRoot},
      {FocusIn, 'R', NotifyDetailNone}}},
    {"from None to PointerRoot", 'B', 'N', 'P',
     {{FocusOut, 'R', NotifyDetailNone}, {FocusIn, 'R', NotifyPointerRoot}, {FocusIn, 'R', NotifyPointer},
      {FocusIn, 'B', NotifyPointer}}},
};

// The pointer is placed before the starting focus is set, because its window determines which
// NotifyPointer events the change produces. Each case sets both again, so nothing carries over
// from the row before.
TEST_F(FocusTest, FocusChangesProduceTheProtocolsFocusSequences)
{
    for (const FocusCase &c : kFocusMoves) {
        SCOPED_TRACE(c.name);
        pointerIn(c.pointer);
        ASSERT_EQ(SetInputFocus(&clientSet[1], keyboard, focusId(c.from), RevertToNone, CurrentTime, FALSE), Success);
        // Drops the events caused by the pointer move and by setting the starting focus.
        clearOutput();
        ASSERT_EQ(SetInputFocus(&clientSet[1], keyboard, focusId(c.to), RevertToNone, CurrentTime, FALSE), Success);
        EXPECT_EQ(crossingOf(&clientSet[1]), expect(c.events));
    }
}

// How the focus falls back when its window goes: the revert mode, the resulting focus as a focusId
// code, and the events seen on the way.
struct RevertCase {
    int revertTo;
    char newFocus;
    std::vector<std::tuple<int, char, int>> events;
};

// The rows share a start, with the focus on A11 and the pointer in B. Reverting to the parent
// gives the same events as a normal change from 'X' to its ancestor 'A'. The other two modes leave
// the window tree, so FocusOut climbs through the root, and PointerRoot then adds NotifyPointer
// events down to B.
const RevertCase kReverts[] = {
    {RevertToParent, 'A',
     {{FocusOut, 'X', NotifyAncestor}, {FocusOut, '1', NotifyVirtual}, {FocusIn, 'A', NotifyInferior}}},
    {RevertToNone, 'N',
     {{FocusOut, 'X', NotifyNonlinear}, {FocusOut, '1', NotifyNonlinearVirtual},
      {FocusOut, 'A', NotifyNonlinearVirtual}, {FocusOut, 'R', NotifyNonlinearVirtual},
      {FocusIn, 'R', NotifyDetailNone}}},
    {RevertToPointerRoot, 'P',
     {{FocusOut, 'X', NotifyNonlinear}, {FocusOut, '1', NotifyNonlinearVirtual},
      {FocusOut, 'A', NotifyNonlinearVirtual}, {FocusOut, 'R', NotifyNonlinearVirtual},
      {FocusIn, 'R', NotifyPointerRoot}, {FocusIn, 'R', NotifyPointer}, {FocusIn, 'B', NotifyPointer}}},
};

TEST_F(FocusTest, FocusRevertsWhenTheFocusWindowGoes)
{
    for (const RevertCase &c : kReverts) {
        SCOPED_TRACE(c.revertTo);
        pointerIn('B');
        // The previous round left these two unrealized, and a window that is not realized is
        // refused as focus with BadMatch, so they are restored before each round.
        A1->realized = A11->realized = 1;
        ASSERT_EQ(SetInputFocus(&clientSet[1], keyboard, A11->drawable.id, c.revertTo, CurrentTime, FALSE), Success);
        // The focus trace holds the path from the root to the focus window: root, A, A1 and A11
        // make 4.
        EXPECT_EQ(keyboard->focus->traceGood, 4);
        clearOutput();
        // A1 and A11 are unmapped: the nearest realized ancestor is A.
        A1->realized = A11->realized = 0;
        // Called directly to trigger the reversion. The realized flags must already be cleared,
        // because they decide that the search for a new focus passes over A1 and stops at A.
        DeleteWindowFromAnyEvents(A11, FALSE);
        EXPECT_EQ(crossingOf(&clientSet[1]), expect(c.events));
        // None and PointerRoot are held in the focus record as special window pointers, not as
        // ids, so they are compared with those constants.
        WindowRecord *want = c.newFocus == 'N' ? NoneWin : c.newFocus == 'P' ? PointerRootWin : byName(c.newFocus);
        EXPECT_EQ(keyboard->focus->win, want);
        // After falling back to a parent the revert mode becomes RevertToNone, so a second loss
        // would not climb again; RevertToPointerRoot is kept as it is.
        EXPECT_EQ(keyboard->focus->revert, RevertToNone == c.revertTo || c.revertTo == RevertToParent
                                                   ? RevertToNone
                                                   : c.revertTo);
    }
}

// The failing rows come before the one that succeeds, and the checks after the loop rely on the
// focus that last row leaves behind: A1 with RevertToParent.
TEST_F(FocusTest, SetInputFocusChecksAndGetInputFocusAnswers)
{
    // Makes A2 an existing window that cannot be seen, which must give BadMatch, as opposed to
    // BadWindow for an id with no window at all.
    A2->realized = 0;
    struct Case {
        XID focus;
        int revertTo;
        int status;
    } cases[] = {
        {A->drawable.id, 3, BadValue},
        {A2->drawable.id, RevertToParent, BadMatch},
        {0x7654321, RevertToParent, BadWindow},
        {A1->drawable.id, RevertToParent, Success},
    };
    for (const Case &c : cases) {
        xSetInputFocusReq req{};
        // The revert modes run from 0 to 2, so the 3 in the first row is the nearest value out of
        // range.
        req.focus = c.focus;
        req.revertTo = static_cast<CARD8>(c.revertTo);
        req.time = CurrentTime;
        EXPECT_EQ(request(1, X_SetInputFocus, req), c.status) << c.focus;
    }
    xReq get{};
    ASSERT_EQ(request(1, X_GetInputFocus, get), Success);
    auto reply = lastReply<xGetInputFocusReply>(1);
    EXPECT_EQ(reply.focus, A1->drawable.id);
    EXPECT_EQ(reply.revertTo, RevertToParent);
    // A time before the last change is silently ignored.
    xSetInputFocusReq stale{};
    stale.focus = PointerRoot;
    // Ten milliseconds back puts the request before the focus change made in the loop. The request
    // still answers Success, so the unchanged focus window is the evidence that it had no effect.
    stale.time = currentTime.milliseconds - 10;
    EXPECT_EQ(request(1, X_SetInputFocus, stale), Success);
    EXPECT_EQ(keyboard->focus->win, A1);
}

// The steps build on one another: the pointer stays in A11 after the refused warp, goes to B with
// the second, and the relative warp then starts from there.
TEST_F(FocusTest, QueryPointerAndWarpPointer)
{
    pointerIn('X');
    xResourceReq query{};
    query.id = A->drawable.id;
    ASSERT_EQ(request(2, X_QueryPointer, query), Success);
    auto reply = lastReply<xQueryPointerReply>(2);
    EXPECT_EQ(reply.root, root->drawable.id);
    // The child reported is the direct child of the queried window that holds the pointer, so
    // querying A gives A1 although the pointer is deeper, in A11.
    EXPECT_EQ(reply.child, A1->drawable.id);
    EXPECT_EQ(reply.rootX, 30);
    // A starts at the root's origin, so the window and root coordinates are equal here.
    EXPECT_EQ(reply.winX, 30);
    EXPECT_TRUE(reply.sameScreen);

    // A source rectangle that does not hold the pointer stops the warp.
    xWarpPointerReq warp{};
    // The pointer is in A11, outside B. The request still succeeds, so the sprite window has to be
    // checked to see that nothing moved.
    warp.srcWid = B->drawable.id;
    warp.dstWid = B->drawable.id;
    warp.dstX = 10;
    warp.dstY = 10;
    ASSERT_EQ(request(2, X_WarpPointer, warp), Success);
    EXPECT_EQ(GetSpriteWindow(), A11);

    clearOutput();
    warp.srcWid = None;
    ASSERT_EQ(request(2, X_WarpPointer, warp), Success);
    EXPECT_EQ(GetSpriteWindow(), B);
    int x, y;
    GetSpritePosition(&x, &y);
    // With a destination window the offsets count from its origin: B starts at (500, 0), so (10,
    // 10) becomes (510, 10).
    EXPECT_EQ(x, 510);
    EXPECT_EQ(y, 10);
    // The events of the windows being left come first, so the entry into B is the last one.
    EXPECT_EQ(crossingOf(&clientSet[1]).back(), (Seen{EnterNotify, B->drawable.id, NotifyNonlinear, kNormal}));

    // Offsets past the screen are clamped to it.
    warp.dstWid = None;
    // Without a destination window the offsets are added to the current position: 510 + 5000 =
    // 5510, which is cut to 799, the last column of the first screen.
    warp.dstX = 5000;
    ASSERT_EQ(request(2, X_WarpPointer, warp), Success);
    GetSpritePosition(&x, &y);
    EXPECT_EQ(x, 799);
    warp.dstWid = 0x7654321;
    EXPECT_EQ(request(2, X_WarpPointer, warp), BadWindow);
}

} // namespace

namespace {

// A second screen: focus moving there from PointerRoot follows the
// server's rule, which sends the NonlinearVirtual FocusIn events only on
// the pointer's screen, where the protocol text names the new focus's root.
class TwoScreenFocusTest : public inputtest::InputWorld {
protected:
    // Adds a second 640 by 480 screen to the base world by hand. Its screen record, root window
    // and table entry must agree on index 1, and each window on it is pointed at that screen after
    // being made.
    void SetUp() override
    {
        InputWorld::SetUp();
        // The record is a plain member without an initializer, so it is cleared before any field
        // is set or the server can look at it.
        memset(&second, 0, sizeof second);
        second.myNum = 1;
        second.width = 640;
        second.height = 480;
        screenInfo.numScreens = 2;
        screenInfo.screens[1] = &second;
        root2 = window(0, nullptr, 0, 0, 640, 480);
        root2->drawable.pScreen = &second;
        root2->optional = static_cast<WindowOptionalRecord *>(Xcalloc(sizeof(WindowOptionalRecord)));
        table[1] = root2;
        // On the second screen top starts at (10, 10) and inner at (20, 20); the warp and frozen
        // motion tests take their coordinates from this.
        top = window(1, root2, 10, 10, 100, 100);
        top->drawable.pScreen = &second;
        inner = window(1, top, 10, 10, 50, 50);
        inner->drawable.pScreen = &second;
        mine = window(1, root, 10, 10, 100, 100);
        // Crossing events are not selected, so pointer moves in these tests add nothing to the
        // focus sequences being compared.
        for (WindowRecord *w : {root, root2, top, inner, mine})
            select(w, 1, FocusChangeMask);
        // Starts with the pointer in mine on the first screen, away from the windows that the
        // focus moves to.
        moveTo(50, 50);
        ASSERT_EQ(GetSpriteWindow(), mine);
        clearOutput();
    }
    void TearDown() override
    {
        InputWorld::TearDown();
        // The global screen table must not keep a pointer to second, which is a member and ends
        // with the fixture.
        screenInfo.screens[1] = nullptr;
    }
    ScreenRecord second;
    WindowRecord *root2, *top, *inner, *mine;
};

// The first change leaves PointerRoot, so both roots get a PointerRoot FocusOut, but top and root2
// get no FocusIn. The way back has window focus at both ends and does name the ancestors on both
// screens.
TEST_F(TwoScreenFocusTest, FocusToAnotherScreenSkipsItsAncestors)
{
    ASSERT_EQ(SetInputFocus(&clientSet[1], keyboard, inner->drawable.id, RevertToNone, CurrentTime, FALSE), Success);
    const std::vector<Seen> want = {
        {FocusOut, mine->drawable.id, NotifyPointer, kNormal},
        {FocusOut, root->drawable.id, NotifyPointer, kNormal},
        {FocusOut, root->drawable.id, NotifyPointerRoot, kNormal},
        {FocusOut, root2->drawable.id, NotifyPointerRoot, kNormal},
        {FocusIn, inner->drawable.id, NotifyNonlinear, kNormal},
    };
    EXPECT_EQ(crossingOf(&clientSet[1]), want);
    // Between screens there is no common ancestor.
    clearOutput();
    // The pointer is in mine itself, not in a window below it, so this change ends without
    // NotifyPointer events.
    ASSERT_EQ(SetInputFocus(&clientSet[1], keyboard, mine->drawable.id, RevertToNone, CurrentTime, FALSE), Success);
    const std::vector<Seen> back = {
        {FocusOut, inner->drawable.id, NotifyNonlinear, kNormal},
        {FocusOut, top->drawable.id, NotifyNonlinearVirtual, kNormal},
        {FocusOut, root2->drawable.id, NotifyNonlinearVirtual, kNormal},
        {FocusIn, root->drawable.id, NotifyNonlinearVirtual, kNormal},
        {FocusIn, mine->drawable.id, NotifyNonlinear, kNormal},
    };
    EXPECT_EQ(crossingOf(&clientSet[1]), back);
}

} // namespace

namespace {

TEST_F(FocusTest, AScreenNotShownKeepsThePointerAtItsRoot)
{
    pointerIn('X');
    // A region whose data points to miEmptyData is empty, which is how the screen is made to count
    // as not shown. Null data, restored below, means a region of one rectangle.
    root->borderClip.data = &miEmptyData;
    moveTo(600, 100);
    EXPECT_EQ(GetSpriteWindow(), root);
    // The trace still counts root, A, A1 and A11 from the earlier position although the sprite
    // window is the root, so in this state the two do not agree.
    EXPECT_EQ(spriteTraceGood, 4);
    root->borderClip.data = nullptr;
    moveTo(601, 100);
    EXPECT_EQ(GetSpriteWindow(), B);
    // Once the root has its clip again the next move rebuilds the trace: root and B.
    EXPECT_EQ(spriteTraceGood, 2);
}

// The same warp is tried three times, stopped first by its source window and then by the grab, and
// succeeds when neither is in the way.
TEST_F(TwoScreenFocusTest, WarpsBetweenScreens)
{
    xWarpPointerReq warp{};
    // A source window on the other screen stops the warp.
    warp.srcWid = top->drawable.id;
    warp.dstWid = inner->drawable.id;
    ASSERT_EQ(request(1, X_WarpPointer, warp), Success);
    int x, y;
    GetSpritePosition(&x, &y);
    // The destination is inner's origin at x 20, so finding 50 shows that the pointer did not
    // move.
    EXPECT_EQ(x, 50);
    // While a grab confines the pointer to its screen it stays there.
    xGrabPointerReq grab{};
    grab.grabWindow = mine->drawable.id;
    grab.confineTo = mine->drawable.id;
    grab.pointerMode = grab.keyboardMode = GrabModeAsync;
    ASSERT_EQ(request(1, X_GrabPointer, grab), Success);
    ASSERT_EQ(lastReply<xGrabPointerReply>(1).status, GrabSuccess);
    EXPECT_TRUE(PointerConfinedToScreen());
    warp.srcWid = None;
    ASSERT_EQ(request(1, X_WarpPointer, warp), Success);
    GetSpritePosition(&x, &y);
    EXPECT_EQ(x, 50);
    // The confinement belongs to the grab and ends with it; without this release the last warp
    // would be stopped as well.
    ReleaseActiveGrabs(&clientSet[1]);
    EXPECT_FALSE(PointerConfinedToScreen());
    // Free, the pointer moves to the other screen's window.
    warp.dstX = 5;
    warp.dstY = 6;
    ASSERT_EQ(request(1, X_WarpPointer, warp), Success);
    GetSpritePosition(&x, &y);
    // Inner starts at (20, 20) on its own screen, so the offsets 5 and 6 give 25 and 26.
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, 26);
    EXPECT_EQ(dixSprite.hotPhys.pScreen, &second);
}

} // namespace

namespace {

// Queued motions are merged into one while the pointer is frozen, but not across a change of
// screen; otherwise the last position on the first screen would be lost.
TEST_F(TwoScreenFocusTest, FrozenMotionOnAnotherScreenIsQueuedApart)
{
    xGrabPointerReq grab{};
    grab.grabWindow = mine->drawable.id;
    grab.eventMask = PointerMotionMask;
    // A synchronous pointer mode freezes the device once the grab is made, so the moves below are
    // queued until AllowEvents.
    grab.pointerMode = GrabModeSync;
    grab.keyboardMode = GrabModeAsync;
    ASSERT_EQ(request(1, X_GrabPointer, grab), Success);
    ASSERT_TRUE(pointer->sync.frozen);
    clearOutput();
    moveTo(60, 60);
    moveTo(70, 70);
    // The device layer moved the pointer to the second screen.
    dixSprite.hotPhys.pScreen = &second;
    moveTo(20, 30);
    xAllowEventsReq allow{};
    // AsyncPointer thaws the device, and the queued motions are then played before the checks.
    allow.mode = AsyncPointer;
    ASSERT_EQ(request(1, X_AllowEvents, allow), Success);
    std::vector<std::pair<int, int>> seen;
    // Crossing events may come between the motions, so only MotionNotify positions are collected.
    for (const xEvent &e : inputtest::eventsOf(&clientSet[1]))
        if (e.u.u.type == MotionNotify)
            seen.emplace_back(e.u.keyButtonPointer.rootX, e.u.keyButtonPointer.rootY);
    // The two motions on the first screen played as one; the one on the
    // second screen played apart, moving the sprite into inner there (a
    // move that changes the window sends crossing events, not motion).
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{70, 70}}));
    // (20, 30) is inside inner on the second screen, so the root and the sprite window together
    // prove that the third motion was played there.
    EXPECT_EQ(GetCurrentRootWindow(), root2);
    EXPECT_EQ(GetSpriteWindow(), inner);
}

} // namespace
