// A protocol-core input world for tests: one 800 x 600 screen with a root
// window, windows built by hand, a core keyboard and pointer started the
// way the input module starts them, event injection through the devices'
// process-input procedures, and the events each client was sent.
//
// Tests link with --wrap=WriteToClient --wrap=SecurityLookupWindow.
#pragma once

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "dix/swap.h"
#include "dix/events.h"
#include "dix/input.h"
#include "dix_support.h"
#include "vantor/os.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

namespace inputtest {

// Raw output by client, filled by __wrap_WriteToClient. Replies and events share one byte stream
// here, so a test clears it after a request before it reads events.
inline std::map<ClientPtr, std::string> written;
inline std::map<XID, WindowRecord *> windowsById;
// SetCursorPosition calls of the test screen: x, y, generate.
inline std::vector<std::tuple<int, int, int>> cursorMoves;

// Cuts the client's stream into units of sizeof(xEvent) without looking at them: a reply still in
// the stream would come back as an event, and an incomplete unit at the end is dropped by the
// division.
inline std::vector<xEvent> eventsOf(ClientPtr client)
{
    const std::string &bytes = written[client];
    std::vector<xEvent> out(bytes.size() / sizeof(xEvent));
    if (!out.empty())
        memcpy(out.data(), bytes.data(), out.size() * sizeof(xEvent));
    return out;
}

// An event as the tables of the tests write it.
struct Seen {
    int type;
    XID window;
    int detail;
    int mode;
    bool operator==(const Seen &o) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Seen &s)
{
    return os << "{type " << s.type << ", window 0x" << std::hex << s.window << std::dec << ", detail " << s.detail
              << ", mode " << s.mode << "}";
}

// Crossing and focus events of a client, in order.
inline std::vector<Seen> crossingOf(ClientPtr client)
{
    std::vector<Seen> out;
    for (const xEvent &e : eventsOf(client)) {
        // The top bit of the type marks an event sent with SendEvent; masking it leaves the plain
        // type.
        int type = e.u.u.type & 0x7f;
        if (type == EnterNotify || type == LeaveNotify)
            out.push_back({type, e.u.enterLeave.event, e.u.u.detail, e.u.enterLeave.mode});
        else if (type == FocusIn || type == FocusOut)
            out.push_back({type, e.u.focus.window, e.u.u.detail, e.u.focus.mode});
    }
    return out;
}

inline std::vector<int> typesOf(ClientPtr client)
{
    std::vector<int> out;
    for (const xEvent &e : eventsOf(client))
        out.push_back(e.u.u.type & 0x7f);
    return out;
}

// The screen's cursor procedures: a move that asks for events comes back
// as pointer motion, as the pointer sprite layer sends it.
inline int testSetCursorPosition(ScreenRecord *, int x, int y, int generate)
{
    cursorMoves.emplace_back(x, y, generate);
    // During start-up the pointer may not be registered yet, and then the move is just recorded.
    if (generate && inputInfo.pointer) {
        xEvent event;
        memset(&event, 0, sizeof event);
        event.u.u.type = MotionNotify;
        event.u.keyButtonPointer.rootX = static_cast<INT16>(x);
        event.u.keyButtonPointer.rootY = static_cast<INT16>(y);
        event.u.keyButtonPointer.time = currentTime.milliseconds;
        inputInfo.pointer->processInputProc(&event, inputInfo.pointer, 1);
    }
    return TRUE;
}
inline void testCursorLimits(ScreenRecord *, CursorRecord *, BoxRecord *hot, BoxRecord *phys)
{
    *phys = *hot;
}

// Codes other than DEVICE_ON, DEVICE_INIT included, leave the device off. Tests also pass this
// directly as the procedure of a device without classes.
inline int deviceOn(DeviceRecord *dev, int what)
{
    dev->on = what == DEVICE_ON;
    return Success;
}

// Key codes 8 to 255 with two keysyms a key: the row of key code k starts at (k - 8) * 2, so key
// 50 starts at index 84. It starts out zeroed, which reads as NoSymbol.
inline KeySym testKeymap[(255 - 8 + 1) * 2];

// Key 50 is Shift, 37 Control, 64 Mod1; the others carry no modifier.
inline int keyboardProc(DeviceRecord *dev, int what)
{
    if (what != DEVICE_INIT)
        return deviceOn(dev, what);
    KeySymsRec syms = {testKeymap, 8, 255, 2};
    static uint8_t modmap[256];
    modmap[50] = ShiftMask;
    modmap[37] = ControlMask;
    modmap[64] = Mod1Mask;
    return InitKeyboardDeviceStruct(dev, &syms, modmap, nullptr, nullptr) ? Success : BadAlloc;
}

inline int pointerProc(DeviceRecord *dev, int what)
{
    if (what != DEVICE_INIT)
        return deviceOn(dev, what);
    uint8_t map[6] = {0, 1, 2, 3, 4, 5};
    return InitPointerDeviceStruct(dev, map, 5, nullptr, nullptr, 0) ? Success : BadAlloc;
}

class InputWorld : public ::testing::Test {
protected:
    // The order matters: InitEvents comes before the devices are added, and the root window and
    // the started devices exist before DefineInitialRootWindow puts the pointer on the screen. A
    // derived fixture must call this first, as its windows need root and screen.
    void SetUp() override
    {
        written.clear();
        windowsById.clear();
        cursorMoves.clear();
        InitProcVectors();
        memset(&screen, 0, sizeof screen);
        screen.myNum = 0;
        screen.width = 800;
        screen.height = 600;
        screen.SetCursorPosition = testSetCursorPosition;
        screen.CursorLimits = testCursorLimits;
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        table[0] = nullptr;
        WindowTable = table;
        InitEvents();
        // A clock well above zero lets tests subtract several minutes from it without wrapping,
        // and keeps zero free to mean the current time in inject.
        currentTime = {0, 1000000};
        root = window(0, nullptr, 0, 0, 800, 600);
        root->optional = static_cast<WindowOptionalRecord *>(Xcalloc(sizeof(WindowOptionalRecord)));
        root->optional->backingBitPlanes = ~0u;
        root->borderClip.extents = {0, 0, 800, 600};
        table[0] = root;
        // Device IDs follow the order of addition: the keyboard gets 0 and the pointer 1, which
        // tests rely on.
        keyboard = AddInputDevice(keyboardProc, TRUE);
        pointer = AddInputDevice(pointerProc, TRUE);
        RegisterKeyboardDevice(keyboard);
        RegisterPointerDevice(pointer);
        ASSERT_EQ(InitAndStartDevices(), Success);
        DefineInitialRootWindow(root);
        for (int i = 1; i < dixtest::Clients::kCount; i++)
            clientSet[i].clientState = ClientStateRunning;
    }

    // Grabs go first, while their devices and windows still exist; the devices close after the
    // windows are dealt with. The window records themselves live on until the fixture is
    // destroyed.
    void TearDown() override
    {
        for (int i = 1; i < dixtest::Clients::kCount; i++)
            ReleaseActiveGrabs(&clientSet[i]);
        // Newest first, so children are handled before their parents, which must exist before
        // them.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            DeleteWindowFromAnyEvents(it->get(), TRUE);
        for (auto &w : windows)
            if (w.get() != root && w->optional)
                Xfree(w->optional);
        Xfree(root->optional);
        CloseDownDevices();
        WindowTable = nullptr;
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
    }

    // A mapped, realized window of client owner: x, y relative to the parent.
    WindowRecord *window(int owner, WindowRecord *parent, int x, int y, int w, int h, int bw = 0)
    {
        windows.push_back(std::make_unique<WindowRecord>());
        WindowRecord *win = windows.back().get();
        memset(win, 0, sizeof *win);
        win->drawable.type = 0;
        // The record is already in the vector, so the root gets number 0x101 and the next window
        // 0x102; the owner's idBase supplies the client bits.
        win->drawable.id = clientSet[owner].idBase | static_cast<XID>(0x100 + windows.size());
        win->drawable.pScreen = &screen;
        // Drawable positions are absolute: a child at 20 in a parent at 100 lies at 120.
        win->drawable.x = static_cast<int16_t>((parent ? parent->drawable.x : 0) + x);
        win->drawable.y = static_cast<int16_t>((parent ? parent->drawable.y : 0) + y);
        win->drawable.width = static_cast<uint16_t>(w);
        win->drawable.height = static_cast<uint16_t>(h);
        win->borderWidth = static_cast<uint16_t>(bw);
        win->borderSize.extents = {static_cast<int16_t>(win->drawable.x - bw),
                                   static_cast<int16_t>(win->drawable.y - bw),
                                   static_cast<int16_t>(win->drawable.x + w + bw),
                                   static_cast<int16_t>(win->drawable.y + h + bw)};
        // The clip is the full border box; neither the parent's bounds nor windows stacked above
        // are subtracted. Nothing here tells the input module of the new window, so a test moves
        // the pointer afterwards to have it found.
        win->borderClip.extents = win->borderSize.extents;
        win->mapped = win->realized = win->viewable = 1;
        win->parent = parent;
        if (parent) {
            // New windows go on top.
            win->nextSib = parent->firstChild;
            if (parent->firstChild)
                parent->firstChild->prevSib = win;
            else
                parent->lastChild = win;
            parent->firstChild = win;
        }
        windowsById[win->drawable.id] = win;
        return win;
    }

    void select(WindowRecord *win, int client, uint32_t mask)
    {
        ASSERT_EQ(EventSelectForWindow(win, &clientSet[client], mask), Success);
    }

    void inject(DeviceRecord *dev, int type, int detail, int x = 0, int y = 0, uint32_t time = 0)
    {
        xEvent event;
        memset(&event, 0, sizeof event);
        event.u.u.type = static_cast<BYTE>(type);
        event.u.u.detail = static_cast<BYTE>(detail);
        event.u.keyButtonPointer.rootX = static_cast<INT16>(x);
        event.u.keyButtonPointer.rootY = static_cast<INT16>(y);
        // Zero stands for the current clock, so an event without a time is not taken as an old
        // one.
        event.u.keyButtonPointer.time = time ? time : currentTime.milliseconds;
        dev->processInputProc(&event, dev, 1);
    }

    void moveTo(int x, int y) { inject(pointer, MotionNotify, 0, x, y); }

    // Runs a request handler on a request built from the layout.
    template <typename Req> int request(int client, int opcode, Req req)
    {
        req.reqType = static_cast<CARD8>(opcode);
        // Lengths count units of four bytes: an 8-byte request has length 2. The layout must fit
        // the 256 bytes of buffer, which the next call overwrites.
        req.length = sizeof(Req) / 4;
        memcpy(buffer, &req, sizeof req);
        ClientRecord &c = clientSet[client];
        c.requestBuffer = buffer;
        c.requestLength = sizeof(Req) / 4;
        c.sequence++;
        return ProcVector[opcode](&c);
    }

    // The last reply written to the client, as its layout.
    template <typename Reply> Reply lastReply(int client)
    {
        // Takes the tail of the stream, so the result is the reply only while nothing was written
        // to the client after it.
        Reply reply;
        const std::string &bytes = written[&clientSet[client]];
        EXPECT_GE(bytes.size(), sizeof(Reply));
        memcpy(&reply, bytes.data() + bytes.size() - sizeof(Reply), sizeof(Reply));
        return reply;
    }

    void clearOutput() { written.clear(); }

    dixtest::Clients clientSet;
    ScreenRecord screen;
    WindowRecord *table[MAXSCREENS];
    WindowRecord *root = nullptr;
    // Owned by the input module: a test that closes the devices must store new ones here before it
    // uses them again.
    DeviceRecord *keyboard = nullptr;
    DeviceRecord *pointer = nullptr;
    // Owns the records. Holding them by pointer keeps their addresses fixed as the vector grows,
    // since the window tree and windowsById keep raw pointers.
    std::vector<std::unique_ptr<WindowRecord>> windows;
    alignas(4) unsigned char buffer[256];
};

} // namespace inputtest

// Linker-wrapped seams: output and window lookup.
extern "C" int __wrap_WriteToClient(ClientPtr client, int count, const void *bytes)
{
    inputtest::written[client].append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

extern "C" WindowRecord *__wrap_SecurityLookupWindow(XID id, ClientPtr client, uint32_t)
{
    // No access check is made and the last argument is ignored. An unknown ID is left in
    // errorValue, where a handler's error report takes the bad value from.
    auto found = inputtest::windowsById.find(id);
    if (found == inputtest::windowsById.end()) {
        client->errorValue = id;
        return nullptr;
    }
    return found->second;
}
