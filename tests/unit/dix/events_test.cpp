// Event selection on windows and delivery to the clients that selected
// them: several clients, exclusive selections, propagation summaries,
// do-not-propagate slots, structure events and the other byte order.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/events.h"
#include "dix/stubs.h"
#include "dix/swap.h"
#include "dix_support.h"

namespace {

// Raw output bytes per client, appended by the WriteToClient wrapper and decoded by eventsOf. The
// map is global, so SetUp clears it, and tests clear it again midway to count only what later
// calls send.
std::map<ClientPtr, std::string> written;
int criticalMarks;
int automaticGrabs;
// SetUp does not reset this mask, so it means something only after automaticGrabs has risen in the
// same test.
uint32_t automaticGrabMask;
// Owns every record made by the MakeWindowOptional wrapper. TearDown frees them from here,
// whatever the windows point to by then.
std::vector<WindowOptionalRecord *> optionals;

// Cuts the client's byte stream into whole events; a trailing partial event would be lost in the
// division. Looking up a client that got nothing inserts an empty entry, so a later
// written.empty() is true only after another written.clear().
std::vector<xEvent> eventsOf(ClientPtr client)
{
    const std::string &bytes = written[client];
    std::vector<xEvent> out(bytes.size() / sizeof(xEvent));
    memcpy(out.data(), bytes.data(), out.size() * sizeof(xEvent));
    return out;
}

} // namespace

// The output and the layers not built yet are wrapped at link time.
extern "C" int __wrap_WriteToClient(ClientPtr client, int count, const void *bytes)
{
    // Appending keeps several writes to one client in order, so two events sent in one call or in
    // two calls decode alike.
    written[client].append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

extern "C" void __wrap_SetCriticalOutputPending(void)
{
    ++criticalMarks;
}

extern "C" int __wrap_MakeWindowOptional(WindowRecord *win)
{
    auto *optional = new WindowOptionalRecord();
    optionals.push_back(optional);
    win->optional = optional;
    return TRUE;
}

// Does nothing, so a record stays attached to its window for the whole test and TearDown remains
// the one place that deletes it.
extern "C" void __wrap_CheckWindowOptionalNeed(WindowRecord *) {}

extern "C" XID __wrap_dixGrabResource(const GrabRecord *grab)
{
    // Takes the pointer value itself as the resource ID and never reads through it. This lets a
    // test pass a made-up grab that carries only an ID.
    return static_cast<XID>(reinterpret_cast<uintptr_t>(grab));
}

extern "C" void __wrap_ActivateAutomaticPointerGrab(ClientPtr, WindowRecord *, uint32_t mask, int)
{
    ++automaticGrabs;
    automaticGrabMask = mask;
}

extern "C" int __wrap_dixPointerGrabbed(void)
{
    return FALSE;
}

// The sprite and the focus as SendEvent sees them, and window lookup by ID.
WindowRecord *spriteWindow;
// Holds a window of the tree or one of the special values PointerRootWin and NoneWin, which must
// not be dereferenced.
WindowRecord *focusWindow;
WindowRecord *spriteRoot;
std::map<XID, WindowRecord *> windowsById;

extern "C" WindowRecord *__wrap_GetSpriteWindow(void)
{
    return spriteWindow;
}

extern "C" WindowRecord *__wrap_GetCurrentRootWindow(void)
{
    return spriteRoot;
}

extern "C" WindowRecord *__wrap_dixKeyboardFocusWindow(void)
{
    return focusWindow;
}

extern "C" WindowRecord *__wrap_SecurityLookupWindow(XID id, ClientPtr, uint32_t)
{
    // The client and access arguments are ignored: an ID outside the map gives null, which is how
    // the unknown window row in SendEventRefusesBadRequests gets its BadWindow.
    auto found = windowsById.find(id);
    return found == windowsById.end() ? nullptr : found->second;
}

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        written.clear();
        criticalMarks = 0;
        automaticGrabs = 0;
        InitProcVectors();
        // Selection state is global too. One test takes an extra mask bit with GetNextEventMask
        // while another expects 1u << 25 to be refused, so each test has to begin from the initial
        // set of masks.
        InitEventSelection();
        // root (server) > parent (client 1) > child (client 1), sibling (client 2)
        makeWindow(root, 0, 1, nullptr);
        // Parents must be made before their children: makeWindow clears the record first, so
        // making a parent later would wipe the child links already stored in it.
        makeWindow(parent, 1, 2, &root);
        makeWindow(child, 1, 3, &parent);
        makeWindow(sibling, 2, 4, &parent);
        // Gives each client its own sequence number with two different bytes, so client 2 has
        // 0x201. Tests can then tell whose number was put in an event and whether it was swapped.
        for (int i = 1; i < dixtest::Clients::kCount; i++)
            clientSet[i].sequence = 0x100 * i + 1;
        windowsById.clear();
        for (WindowRecord *w : {&root, &parent, &child, &sibling})
            windowsById[w->drawable.id] = w;
        spriteWindow = &child;
        spriteRoot = &root;
        focusWindow = PointerRootWin;
    }
    void TearDown() override
    {
        for (WindowOptionalRecord *optional : optionals)
            delete optional;
        optionals.clear();
    }

    // Clears the record and links it as the first child of up. The owner goes into the ID bits
    // from CLIENTOFFSET upwards, which is what makes a client the owner of the window.
    static void makeWindow(WindowRecord &win, int owner, XID number, WindowRecord *up)
    {
        memset(&win, 0, sizeof(win));
        win.drawable.id = (static_cast<XID>(owner) << CLIENTOFFSET) | number;
        win.parent = up;
        if (up) {
            // New windows go to the front: after SetUp the parent's firstChild is sibling, whose
            // nextSib is child, and lastChild is child. The old head has to be read here, before
            // firstChild is overwritten below.
            win.nextSib = up->firstChild;
            if (up->firstChild)
                up->firstChild->prevSib = &win;
            else
                up->lastChild = &win;
            up->firstChild = &win;
        }
    }

    static xEvent event(int type, XID window)
    {
        xEvent ev;
        memset(&ev, 0, sizeof(ev));
        ev.u.u.type = static_cast<BYTE>(type);
        // The window is stored through the key and button layout of the union. Event kinds that
        // keep their window in another field need it set by the test, as done for ConfigureNotify
        // and Expose.
        ev.u.keyButtonPointer.event = window;
        return ev;
    }

    WindowRecord root, parent, child, sibling;
    dixtest::Clients clientSet;
};

TEST_F(EventsTest, SeveralClientsGetWhatTheySelected)
{
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[1], KeyPressMask | ExposureMask), Success);
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], ExposureMask), Success);
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[3], KeyPressMask), Success);
    EXPECT_EQ(EventMaskForClient(&child, &clientSet[2]), static_cast<uint32_t>(ExposureMask));
    EXPECT_EQ(EventMaskForClient(&child, &clientSet[3]), static_cast<uint32_t>(KeyPressMask));

    xEvent expose = event(Expose, child.drawable.id);
    // The result counts clients reached: 1 and 2 selected exposure, while 3 asked for key presses
    // only, so it is 2.
    EXPECT_EQ(DeliverEventsToWindow(&child, &expose, 1, ExposureMask, nullptr, 0), 2);
    EXPECT_EQ(eventsOf(&clientSet[1]).size(), 1u);
    EXPECT_EQ(eventsOf(&clientSet[2]).size(), 1u);
    EXPECT_EQ(eventsOf(&clientSet[3]).size(), 0u);
    // The event was built with sequence number 0; delivery fills in the receiving client's own,
    // here 0x100 * 2 + 1.
    EXPECT_EQ(eventsOf(&clientSet[2])[0].u.u.sequenceNumber, 0x201);

    // A mask of 0 drops the other client's entry.
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], 0), Success);
    EXPECT_EQ(EventMaskForClient(&child, &clientSet[2]), 0u);
    written.clear();
    EXPECT_EQ(DeliverEventsToWindow(&child, &expose, 1, ExposureMask, nullptr, 0), 1);
    EXPECT_EQ(eventsOf(&clientSet[2]).size(), 0u);

    // Nobody selected: 0 without trying anyone.
    xEvent motion = event(MotionNotify, child.drawable.id);
    EXPECT_EQ(DeliverEventsToWindow(&child, &motion, 1, PointerMotionMask, nullptr, 0), 0);
}

// Button press and substructure redirect can each be held by only one client per window. A second
// client gets BadAccess, and its previous mask, here none, stays as it was.
TEST_F(EventsTest, ExclusiveSelectionsAreRefused)
{
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[1], ButtonPressMask), Success);
    EXPECT_EQ(EventSelectForWindow(&child, &clientSet[2], ButtonPressMask), BadAccess);
    EXPECT_EQ(EventMaskForClient(&child, &clientSet[2]), 0u);
    // The owner changing its own mask is not refused.
    EXPECT_EQ(EventSelectForWindow(&child, &clientSet[1], ButtonPressMask | KeyPressMask), Success);

    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], SubstructureRedirectMask), Success);
    EXPECT_EQ(EventSelectForWindow(&child, &clientSet[3], SubstructureRedirectMask), BadAccess);
    // Owning the window gives no precedence: client 1 created child and is still refused while
    // client 2 holds the redirect.
    EXPECT_EQ(EventSelectForWindow(&child, &clientSet[1], SubstructureRedirectMask), BadAccess);
    EXPECT_EQ(EventSelectForWindow(&child, &clientSet[2], SubstructureRedirectMask | ExposureMask), Success);
}

// Bit 24 is the highest mask accepted at the start. GetNextEventMask hands out bit 25 and widens
// the accepted range, so the value refused in the first call is valid in the last one. The refused
// mask is reported whole in errorValue.
TEST_F(EventsTest, MaskAboveTheLastEventMaskIsBadValue)
{
    EXPECT_EQ(EventSelectForWindow(&child, &clientSet[1], 1u << 25), BadValue);
    EXPECT_EQ(clientSet[1].errorValue, 1u << 25);
    EXPECT_EQ(EventSelectForWindow(&child, &clientSet[1], 1u << 24), Success);
    uint32_t bit = GetNextEventMask();
    EXPECT_EQ(bit, 1u << 25);
    EXPECT_EQ(EventSelectForWindow(&child, &clientSet[1], bit), Success);
}

// deliverableEvents sums up what a window and its ancestors want, so a selection on parent shows
// in both children. A do-not-propagate mask on child removes just those bits from its own summary
// and leaves the sibling's alone.
TEST_F(EventsTest, SummariesPropagateAndDoNotPropagateCutsThem)
{
    ASSERT_EQ(EventSelectForWindow(&parent, &clientSet[2], KeyPressMask | ButtonReleaseMask), Success);
    EXPECT_TRUE(child.deliverableEvents & KeyPressMask);
    EXPECT_TRUE(sibling.deliverableEvents & ButtonReleaseMask);

    int changed = FALSE;
    ASSERT_EQ(EventSuppressForWindow(&child, &clientSet[1], KeyPressMask, &changed), Success);
    EXPECT_FALSE(child.deliverableEvents & KeyPressMask);
    EXPECT_TRUE(child.deliverableEvents & ButtonReleaseMask);
    EXPECT_TRUE(sibling.deliverableEvents & KeyPressMask);
    // Slot 0 stands for no mask, as the cleared sibling shows below, so a window with a mask must
    // have another number. The slot's reference count is the number of windows sharing it, going
    // from 2 back to 1 when sibling lets go.
    int slot = child.dontPropagate;
    EXPECT_NE(slot, 0);

    // An equal mask shares the slot; clearing releases it.
    ASSERT_EQ(EventSuppressForWindow(&sibling, &clientSet[2], KeyPressMask, &changed), Success);
    EXPECT_EQ(sibling.dontPropagate, slot);
    EXPECT_EQ(DontPropagateRefCnts[slot], 2);
    ASSERT_EQ(EventSuppressForWindow(&sibling, &clientSet[2], 0, &changed), Success);
    EXPECT_EQ(sibling.dontPropagate, 0u);
    EXPECT_EQ(DontPropagateRefCnts[slot], 1);
    EXPECT_TRUE(sibling.deliverableEvents & KeyPressMask);

    // Exposure is not among the events that can be kept from propagating, so the request is
    // refused.
    EXPECT_EQ(EventSuppressForWindow(&child, &clientSet[1], ExposureMask, &changed), BadValue);
}

TEST_F(EventsTest, UnfilterableEventGoesOnlyToTheOwner)
{
    // Sets all 25 bits from 0 to 24, so client 2 has selected everything it can. With a filter of
    // 0 the selections are not consulted, and the event still goes to client 1, whose ID range
    // holds the window.
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], 0x1ffffff), Success);
    xEvent note = event(SelectionNotify, child.drawable.id);
    EXPECT_EQ(DeliverEventsToWindow(&child, &note, 1, 0, nullptr, 0), 1);
    EXPECT_EQ(eventsOf(&clientSet[1]).size(), 1u);
    EXPECT_EQ(eventsOf(&clientSet[2]).size(), 0u);
}

// DeliverEvents sends the event to the window under StructureNotifyMask and to its parent under
// SubstructureNotifyMask, setting the event field to the receiving window each time. Client 1 gets
// nothing because its StructureNotifyMask on parent covers changes to parent itself, not to its
// children.
TEST_F(EventsTest, StructureEventsReachWindowAndParent)
{
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], StructureNotifyMask), Success);
    ASSERT_EQ(EventSelectForWindow(&parent, &clientSet[3], SubstructureNotifyMask), Success);
    ASSERT_EQ(EventSelectForWindow(&parent, &clientSet[1], StructureNotifyMask), Success);
    xEvent configure = event(ConfigureNotify, 0);
    configure.u.configureNotify.window = child.drawable.id;
    EXPECT_EQ(DeliverEvents(&child, &configure, 1, nullptr), 2);
    ASSERT_EQ(eventsOf(&clientSet[2]).size(), 1u);
    EXPECT_EQ(eventsOf(&clientSet[2])[0].u.configureNotify.event, child.drawable.id);
    ASSERT_EQ(eventsOf(&clientSet[3]).size(), 1u);
    EXPECT_EQ(eventsOf(&clientSet[3])[0].u.configureNotify.event, parent.drawable.id);
    EXPECT_EQ(eventsOf(&clientSet[1]).size(), 0u);
    // A count of 0 events returns 0 even though clients have selected them.
    EXPECT_EQ(DeliverEvents(&child, &configure, 0, nullptr), 0);
}

TEST_F(EventsTest, MaybeDeliverSkipsTheGivenClient)
{
    xEvent request = event(MapRequest, parent.drawable.id);
    // The results tell three cases apart: 2 when nobody selected the mask, 0 when the selecting
    // client is the one to be skipped, and 1 when the event was delivered. Only the last case
    // writes output, hence the single event at the end.
    EXPECT_EQ(MaybeDeliverEventsToClient(&parent, &request, 1, SubstructureRedirectMask, nullptr), 2);
    ASSERT_EQ(EventSelectForWindow(&parent, &clientSet[2], SubstructureRedirectMask), Success);
    EXPECT_EQ(MaybeDeliverEventsToClient(&parent, &request, 1, SubstructureRedirectMask, &clientSet[2]), 0);
    EXPECT_EQ(MaybeDeliverEventsToClient(&parent, &request, 1, SubstructureRedirectMask, &clientSet[1]), 1);
    EXPECT_EQ(eventsOf(&clientSet[2]).size(), 1u);
}

TEST_F(EventsTest, GrabOfAnotherClientRefusesAndButtonPressGrabs)
{
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[1], ButtonPressMask | OwnerGrabButtonMask), Success);
    xEvent press = event(ButtonPress, child.drawable.id);
    // Not a real grab: the pointer value is an ID in client 2's range, which the dixGrabResource
    // wrapper turns back into an XID. It must never be dereferenced.
    auto *grab = reinterpret_cast<GrabRecord *>(static_cast<uintptr_t>(clientSet[2].idBase | 7));
    // Client 1 selected the press, but the grab belongs to client 2, so the result is -1 and no
    // automatic grab starts.
    EXPECT_EQ(DeliverEventsToWindow(&child, &press, 1, ButtonPressMask, grab, 0), -1);
    EXPECT_EQ(automaticGrabs, 0);
    EXPECT_EQ(DeliverEventsToWindow(&child, &press, 1, ButtonPressMask, nullptr, 0), 1);
    EXPECT_EQ(automaticGrabs, 1);
    // The automatic grab takes over the client's whole selection on the window, not just the bit
    // that matched the press.
    EXPECT_EQ(automaticGrabMask, static_cast<uint32_t>(ButtonPressMask | OwnerGrabButtonMask));
    EXPECT_EQ(criticalMarks, 1);
}

TEST_F(EventsTest, MotionHintIsSentOnceUntilSelectedAnew)
{
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[1], PointerMotionMask | PointerMotionHintMask), Success);
    xEvent motion = event(MotionNotify, child.drawable.id);
    EXPECT_EQ(DeliverEventsToWindow(&child, &motion, 1, PointerMotionMask, nullptr, 0), 1);
    EXPECT_EQ(motionHintWindow, &child);
    EXPECT_EQ(eventsOf(&clientSet[1]).at(0).u.u.detail, NotifyHint);
    // The second motion still counts as delivered and returns 1, but nothing is written, because
    // the hint for this window is already out. The output therefore stays at one event.
    EXPECT_EQ(DeliverEventsToWindow(&child, &motion, 1, PointerMotionMask, nullptr, 0), 1);
    EXPECT_EQ(eventsOf(&clientSet[1]).size(), 1u);

    // Selecting without the hint bit and then with it again clears motionHintWindow, so the next
    // motion is written once more. The output was not cleared, which makes the total 2.
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[1], PointerMotionMask), Success);
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[1], PointerMotionMask | PointerMotionHintMask), Success);
    EXPECT_EQ(motionHintWindow, nullptr);
    EXPECT_EQ(DeliverEventsToWindow(&child, &motion, 1, PointerMotionMask, nullptr, 0), 1);
    EXPECT_EQ(eventsOf(&clientSet[1]).size(), 2u);
}

TEST_F(EventsTest, OtherByteOrderGetsEachEventSwapped)
{
    clientSet[2].swapped = TRUE;
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], KeyPressMask), Success);
    // The second event has the 0x80 bit of a sent event set. Its fields must be swapped like those
    // of a plain KeyPress, so the swap has to be chosen by the type without that bit.
    xEvent keys[2] = {event(KeyPress, child.drawable.id), event(KeyPress | 0x80, child.drawable.id)};
    keys[0].u.keyButtonPointer.rootX = 0x0102;
    keys[1].u.keyButtonPointer.rootX = 0x0304;
    // The result is 1 for the client reached, although two events are written.
    EXPECT_EQ(TryClientEvents(&clientSet[2], keys, 2, KeyPressMask, KeyPressMask, nullptr), 1);
    std::vector<xEvent> out = eventsOf(&clientSet[2]);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].u.u.type, KeyPress);
    EXPECT_EQ(out[1].u.u.type, KeyPress | 0x80);
    EXPECT_EQ(out[0].u.u.sequenceNumber, __builtin_bswap16(0x201));
    EXPECT_EQ(out[0].u.keyButtonPointer.event, __builtin_bswap32(child.drawable.id));
    EXPECT_EQ(out[0].u.keyButtonPointer.rootX, 0x0201);
    EXPECT_EQ(out[1].u.keyButtonPointer.rootX, 0x0403);
}

TEST_F(EventsTest, ClosingClientDropsItsSelections)
{
    ASSERT_EQ(EventSelectForWindow(&parent, &clientSet[3], KeyPressMask), Success);
    EXPECT_TRUE(child.deliverableEvents & KeyPressMask);
    // Client 3 does not own parent, yet its selection goes with its resources, and the summary of
    // the window below is worked out again.
    FreeClientResources(&clientSet[3]);
    EXPECT_EQ(EventMaskForClient(&parent, &clientSet[3]), 0u);
    EXPECT_FALSE(child.deliverableEvents & KeyPressMask);
}

// EXPECT_DEATH runs each call in a child process and matches its error output, so the test process
// survives. 34 is a core event number, and 128 does not fit in the seven bits left beside the
// sent-event bit.
TEST(EventsDeathTest, BogusEventNumbersStopTheServer)
{
    EXPECT_DEATH(SetMaskForEvent(1, 34), "SetMaskForEvent: bogus event number");
    EXPECT_DEATH(SetCriticalEvent(128), "SetCriticalEvent: bogus event number");
}

TEST_F(EventsTest, FailedAllocationKeepsThePreviousSelection)
{
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], ExposureMask), Success);
    {
        // Allocation fails only while this object lives. The checks come after the block because
        // delivery and the recording of output may need memory themselves.
        dixtest::FailingAllocator failing;
        EXPECT_EQ(EventSelectForWindow(&child, &clientSet[3], ExposureMask), BadAlloc);
    }
    EXPECT_EQ(EventMaskForClient(&child, &clientSet[3]), 0u);
    // The failed request adds nothing for client 3 and leaves client 2's entry in place, so one
    // delivery still succeeds below.
    EXPECT_EQ(EventMaskForClient(&child, &clientSet[2]), static_cast<uint32_t>(ExposureMask));
    xEvent expose = event(Expose, child.drawable.id);
    EXPECT_EQ(DeliverEventsToWindow(&child, &expose, 1, ExposureMask, nullptr, 0), 1);
}

namespace {

// A SendEvent request from the client, run through ProcSendEvent.
int sendEvent(ClientRecord &client, XID destination, int propagate, uint32_t mask, const xEvent &ev,
              uint32_t units = sizeof(xSendEventReq) / 4)
{
    xSendEventReq req;
    memset(&req, 0, sizeof(req));
    req.reqType = X_SendEvent;
    req.propagate = static_cast<BOOL>(propagate);
    // The length is given twice, in the request and in the client record, in units of four bytes.
    // The default is the full request of 44 bytes, or 11 units; a test can pass another value to
    // get BadLength.
    req.length = static_cast<CARD16>(units);
    req.destination = destination;
    req.eventMask = mask;
    req.event = ev;
    client.requestBuffer = &req;
    client.requestLength = units;
    int status = ProcSendEvent(&client);
    // The request lives on this function's stack, so the client must not keep a pointer to it
    // after the return.
    client.requestBuffer = nullptr;
    return status;
}

} // namespace

TEST_F(EventsTest, SendEventPropagatesToTheFirstWindowThatSelectedIt)
{
    // Client 3 on the root is there to show that the walk ends at the first window with a taker:
    // child has none, parent has client 2, and the root is not reached.
    ASSERT_EQ(EventSelectForWindow(&root, &clientSet[3], KeyPressMask), Success);
    ASSERT_EQ(EventSelectForWindow(&parent, &clientSet[2], KeyPressMask), Success);
    xEvent key = event(KeyPress, child.drawable.id);
    ASSERT_EQ(sendEvent(clientSet[1], child.drawable.id, TRUE, KeyPressMask, key), Success);
    ASSERT_EQ(eventsOf(&clientSet[2]).size(), 1u);
    EXPECT_EQ(eventsOf(&clientSet[2])[0].u.u.type, KeyPress | 0x80);
    EXPECT_EQ(eventsOf(&clientSet[3]).size(), 0u);

    // Without propagation nobody on the child selected it.
    written.clear();
    ASSERT_EQ(sendEvent(clientSet[1], child.drawable.id, FALSE, KeyPressMask, key), Success);
    EXPECT_TRUE(written.empty());

    // A do-not-propagate mask that takes every bit stops the walk there.
    int changed = FALSE;
    ASSERT_EQ(EventSuppressForWindow(&child, &clientSet[1], KeyPressMask, &changed), Success);
    ASSERT_EQ(sendEvent(clientSet[1], child.drawable.id, TRUE, KeyPressMask, key), Success);
    EXPECT_TRUE(written.empty());
}

TEST_F(EventsTest, SendEventWithAnEmptyMaskGoesToTheOwner)
{
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], ExposureMask | KeyPressMask), Success);
    xEvent message = event(ClientMessage, child.drawable.id);
    message.u.u.detail = 32;
    // Client 2 both sends the message and has selections on child, but with a mask of 0 neither
    // matters: the event goes to client 1, the owner.
    ASSERT_EQ(sendEvent(clientSet[2], child.drawable.id, FALSE, 0, message), Success);
    EXPECT_EQ(eventsOf(&clientSet[1]).size(), 1u);
    EXPECT_EQ(eventsOf(&clientSet[2]).size(), 0u);
}

TEST_F(EventsTest, SendEventToTheFocusAndUnderThePointer)
{
    ASSERT_EQ(EventSelectForWindow(&parent, &clientSet[2], KeyPressMask), Success);
    xEvent key = event(KeyPress, 0);
    focusWindow = NoneWin;
    // With no focus window the event is dropped, and the request still succeeds.
    ASSERT_EQ(sendEvent(clientSet[1], InputFocus, TRUE, KeyPressMask, key), Success);
    EXPECT_TRUE(written.empty());

    // The focus is an ancestor of the window under the pointer: the walk
    // starts there and ends at the focus.
    focusWindow = &parent;
    ASSERT_EQ(sendEvent(clientSet[1], InputFocus, TRUE, KeyPressMask, key), Success);
    EXPECT_EQ(eventsOf(&clientSet[2]).size(), 1u);

    written.clear();
    // Starts at the sprite window, child, which has no selection, and climbs to parent just as the
    // focus case did.
    ASSERT_EQ(sendEvent(clientSet[1], PointerWindow, TRUE, KeyPressMask, key), Success);
    EXPECT_EQ(eventsOf(&clientSet[2]).size(), 1u);
}

TEST_F(EventsTest, SendEventRefusesBadRequests)
{
    struct Case {
        const char *what;
        XID destination;
        int propagate;
        uint32_t mask;
        int type;
        int detail;
        uint32_t units;
        int status;
        uint32_t errorValue;
    };
    const XID dest = child.drawable.id;
    // Each row spoils one thing in an otherwise acceptable request. The last two columns are the
    // expected status and errorValue; the short request is refused on its length alone and leaves
    // errorValue at 0.
    const Case cases[] = {
        {"short request", dest, FALSE, 0, KeyPress, 0, 10, BadLength, 0},
        {"type 1", dest, FALSE, 0, 1, 0, 11, BadValue, 1},
        {"type 35", dest, FALSE, 0, 35, 0, 11, BadValue, 35},
        {"unassigned extension type", dest, FALSE, 0, 64, 0, 11, BadValue, 64},
        {"client message format 7", dest, FALSE, 0, ClientMessage, 7, 11, BadValue, 7},
        {"mask above the last event mask", dest, FALSE, 1u << 25, KeyPress, 0, 11, BadValue, 1u << 25},
        {"unknown window", 0x00400099, FALSE, 0, KeyPress, 0, 11, BadWindow, 0x00400099},
        {"propagate 2", dest, 2, 0, KeyPress, 0, 11, BadValue, 2},
    };
    for (const Case &c : cases) {
        xEvent ev = event(c.type, dest);
        ev.u.u.detail = static_cast<BYTE>(c.detail);
        // Reset for each row so that a value left by the row before cannot pass for this one's.
        clientSet[1].errorValue = 0;
        EXPECT_EQ(sendEvent(clientSet[1], c.destination, c.propagate, c.mask, ev, c.units), c.status) << c.what;
        EXPECT_EQ(clientSet[1].errorValue, c.errorValue) << c.what;
    }
    EXPECT_TRUE(written.empty());
}

TEST_F(EventsTest, SentEventIsSwappedByItsBaseType)
{
    clientSet[2].swapped = TRUE;
    ASSERT_EQ(EventSelectForWindow(&child, &clientSet[2], ExposureMask), Success);
    xEvent expose = event(Expose, 0);
    expose.u.expose.window = child.drawable.id;
    expose.u.expose.width = 0x0010;
    ASSERT_EQ(sendEvent(clientSet[1], child.drawable.id, FALSE, ExposureMask, expose), Success);
    std::vector<xEvent> out = eventsOf(&clientSet[2]);
    ASSERT_EQ(out.size(), 1u);
    // The event is sent with 0x80 added to its type, and the swap must still use the Expose
    // layout: width 0x0010 becomes 0x1000. The type is a single byte and stays as it is.
    EXPECT_EQ(out[0].u.u.type, Expose | 0x80);
    EXPECT_EQ(out[0].u.expose.window, __builtin_bswap32(child.drawable.id));
    EXPECT_EQ(out[0].u.expose.width, 0x1000);
}

// The climb fills in the event for the window that selected it: event is parent, child is the
// window below it on the path, and the coordinates are relative to parent, 15 - 10 = 5 and 27 - 20
// = 7.
TEST_F(EventsTest, DeviceEventsClimbToTheSelectingWindowWithItsCoordinates)
{
    parent.drawable.x = 10;
    parent.drawable.y = 20;
    ASSERT_EQ(EventSelectForWindow(&parent, &clientSet[2], KeyReleaseMask), Success);
    xEvent key = event(KeyRelease, 0);
    key.u.keyButtonPointer.rootX = 15;
    key.u.keyButtonPointer.rootY = 27;
    EXPECT_EQ(DeliverDeviceEvents(&child, &key, nullptr, nullptr, 0, 1), 1);
    std::vector<xEvent> out = eventsOf(&clientSet[2]);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].u.keyButtonPointer.event, parent.drawable.id);
    EXPECT_EQ(out[0].u.keyButtonPointer.child, child.drawable.id);
    EXPECT_EQ(out[0].u.keyButtonPointer.root, root.drawable.id);
    EXPECT_EQ(out[0].u.keyButtonPointer.eventX, 5);
    EXPECT_EQ(out[0].u.keyButtonPointer.eventY, 7);

    // Stopped at the child, or by its do-not-propagate mask.
    written.clear();
    // The fourth argument is the last window to try. Ending at child means that parent, the only
    // window with a selection, is never asked.
    EXPECT_EQ(DeliverDeviceEvents(&child, &key, nullptr, &child, 0, 1), 0);
    int changed = FALSE;
    ASSERT_EQ(EventSuppressForWindow(&child, &clientSet[1], KeyReleaseMask, &changed), Success);
    EXPECT_EQ(DeliverDeviceEvents(&child, &key, nullptr, nullptr, 0, 1), 0);
    EXPECT_TRUE(written.empty());
}
