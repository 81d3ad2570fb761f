// Property requests in process: the store modes and their notifications,
// GetProperty's offset arithmetic at the edges of 32 bits, rotation with
// any delta, listing order and deletion.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/property.h"
#include "dix_support.h"
#include "vantor/atom.h"

#include <X11/Xatom.h>

namespace {

// Reply bytes collected per client. call() empties the client's entry before each request, so an
// entry holds the output of the last request and nothing older.
std::map<ClientPtr, std::string> written;
struct Notify {
    Atom atom;
    int state;
};
std::vector<Notify> notified;
int optionalChecks;

} // namespace

extern "C" int __wrap_WriteToClient(ClientPtr client, int count, const void *bytes)
{
    // Appending joins a reply that arrives in several writes into one string, which get() then
    // splits after the fixed reply header.
    written[client].append(static_cast<const char *>(bytes), size_t(count));
    return count;
}

// Reads just the first event, and reads it as a property event. That fits these tests, where the
// property code is the source of the events.
extern "C" int __wrap_DeliverEvents(WindowRecord *, xEvent *events, int, WindowRecord *)
{
    notified.push_back({events->u.property.atom, events->u.property.state});
    return 1;
}

extern "C" void __wrap_UpdateCurrentTime(void) {}
// Grants each access, so any error status a test sees comes from the property code's own checks.
extern "C" int __wrap_SecurityCheckPropertyAccess(ClientPtr, WindowRecord *, Atom, uint32_t)
{
    return SecurityAllowOperation;
}
extern "C" int __wrap_MakeWindowOptional(WindowRecord *win)
{
    // Zeroed memory gives the window an optional record with no properties yet. It comes from
    // calloc because TearDown releases it with free().
    win->optional = static_cast<WindowOptionalRecord *>(calloc(1, sizeof(WindowOptionalRecord)));
    return TRUE;
}
// Counts the calls, so a test can tell that removing a window's last property asks whether the
// optional record is still needed.
extern "C" void __wrap_CheckWindowOptionalNeed(WindowRecord *)
{
    ++optionalChecks;
}

namespace {

constexpr XID kWindow = 0x40;

// Runs the request procedures directly on a hand-built window and client. change() and get() fill
// in a request and pass it to call(), which lays it out in the client's request buffer; value()
// wraps get() for tests that want just the bytes.
class PropertyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAtoms();
        written.clear();
        notified.clear();
        optionalChecks = 0;
        win.drawable.type = DRAWABLE_WINDOW;
        win.drawable.id = kWindow;
        // The requests name their window by ID, so it must be in the resource table before any of
        // them can find it.
        ASSERT_TRUE(AddResource(kWindow, RT_WINDOW, &win));
        client = &clientTable[1];
    }
    void TearDown() override
    {
        // TRUE removes the record without running the window type's delete procedure, which must
        // not run on win because it is a member of the fixture and not a window of its own
        // allocation.
        FreeResourceByType(kWindow, RT_WINDOW, TRUE);
        // Properties go before the optional record is freed, so this call never sees a dangling
        // win.optional.
        DeleteAllWindowProperties(&win);
        free(win.optional);
        FreeAllAtoms();
    }

    // Copies the fixed part and the tail into one buffer, as they would arrive from a client, and
    // returns the procedure's status.
    template <class R> int call(int (*proc)(ClientPtr), R req, const std::string &tail = "")
    {
        request.assign(reinterpret_cast<const char *>(&req), sizeof(R));
        request += tail;
        // Requests are whole 4-byte words. A 24-byte header with 3 data bytes makes 27, and (27 +
        // 3) & ~3 is 28, or 7 words; the pad bytes are zero.
        request.resize((request.size() + 3) & ~size_t(3));
        // Taken after the last resize, since growing the string may move its bytes. The string is
        // a fixture member, so the client's pointer stays good after this method returns.
        client->requestBuffer = request.data();
        client->requestLength = uint32_t(request.size() / 4);
        written[client].clear();
        return proc(client);
    }
    int change(Atom prop, int mode, int format, const std::string &data, Atom type = XA_STRING)
    {
        xChangePropertyReq req{};
        req.reqType = X_ChangeProperty;
        req.mode = uint8_t(mode);
        req.window = kWindow;
        req.property = prop;
        req.type = type;
        req.format = uint8_t(format);
        // Units, not bytes: 12 bytes at format 32 are 3 units. The format must be at least 8, or
        // format / 8 is zero and the division fails; the invalid format 12 still works here
        // because 12 / 8 is 1.
        req.nUnits = uint32_t(data.size() / (format / 8));
        return call(ProcChangeProperty, req, data);
    }
    // Status; the reply and value when Success.
    int get(Atom prop, uint32_t offset, uint32_t length, bool del, xGetPropertyReply *reply, std::string *value,
            Atom type = AnyPropertyType)
    {
        xGetPropertyReq req{};
        req.reqType = X_GetProperty;
        req.c_delete = del;
        req.window = kWindow;
        req.property = prop;
        req.type = type;
        req.longOffset = offset;
        req.longLength = length;
        int status = call(ProcGetProperty, req);
        // On an error status nothing is parsed, and the caller's reply and value keep what they
        // held before.
        if (status == Success) {
            const std::string &out = written[client];
            memcpy(reply, out.data(), sizeof(*reply));
            *value = out.substr(sizeof(*reply));
        }
        return status;
    }
    std::string value(Atom prop)
    {
        xGetPropertyReply reply;
        std::string v;
        // The length counts 4-byte words, so up to 4000 bytes are read, more than any value here.
        // A failed read marks the test as failed but still returns an empty string.
        EXPECT_EQ(get(prop, 0, 1000, false, &reply, &v), Success);
        return v;
    }
    Atom atom(const char *name) { return MakeAtom(name, unsigned(strlen(name)), TRUE); }

    dixtest::Clients clientTable;
    ClientPtr client = nullptr;
    WindowRecord win = {};
    std::string request;
};

TEST_F(PropertyTest, ReplaceAppendPrependEachNotify)
{
    const Atom p = atom("P");
    ASSERT_EQ(change(p, PropModeReplace, 8, "abc"), Success);
    ASSERT_EQ(change(p, PropModeAppend, 8, "de"), Success);
    ASSERT_EQ(change(p, PropModePrepend, 8, "xy"), Success);
    // Adding no bytes leaves the value as it is but still notifies, which is why four events are
    // expected for three visible changes.
    ASSERT_EQ(change(p, PropModeAppend, 8, ""), Success);
    EXPECT_EQ(value(p), "xyabcde");
    ASSERT_EQ(notified.size(), 4u);
    for (const Notify &n : notified) {
        EXPECT_EQ(n.atom, p);
        EXPECT_EQ(n.state, PropertyNewValue);
    }
    // Append needs the stored format and type. This call differs in format, the next one in type,
    // and the Replace after them may change both.
    EXPECT_EQ(change(p, PropModeAppend, 32, "abcd"), BadMatch);
    EXPECT_EQ(change(p, PropModeAppend, 8, "ab", XA_ATOM), BadMatch);
    EXPECT_EQ(change(p, PropModeReplace, 32, "abcd", XA_ATOM), Success);
    EXPECT_EQ(value(p), "abcd");
}

TEST_F(PropertyTest, ChangePropertyChecks)
{
    const Atom p = atom("P");
    // The modes run from 0 to 2, so 3 is the first invalid one. The rejected value is also left in
    // errorValue for the error report.
    EXPECT_EQ(change(p, 3, 8, "a"), BadValue);
    EXPECT_EQ(client->errorValue, 3u);
    EXPECT_EQ(change(p, PropModeReplace, 12, "abc"), BadValue);
    EXPECT_EQ(client->errorValue, 12u);
    EXPECT_EQ(change(999, PropModeReplace, 8, "a"), BadAtom);
    EXPECT_EQ(client->errorValue, 999u);
    // Format 16, three units: exactly 8 words.
    xChangePropertyReq req{};
    req.reqType = X_ChangeProperty;
    req.window = kWindow;
    req.property = p;
    req.type = XA_STRING;
    req.format = 16;
    req.nUnits = 3;
    EXPECT_EQ(call(ProcChangeProperty, req, std::string(6, 'x')), Success);
    // 24 + 10 bytes pad to 36, or 9 words, while three 16-bit units need 8. A request that is too
    // long is refused like one that is too short.
    EXPECT_EQ(call(ProcChangeProperty, req, std::string(10, 'x')), BadLength);
    // A unit count whose byte size wraps 32 bits is a length error.
    req.format = 32;
    // 0x40000001 units of 4 bytes are 0x100000004, which cut to 32 bits is 4, exactly the size of
    // the data sent. The length check passes it wrongly unless it is done in wider arithmetic.
    req.nUnits = 0x40000001;
    EXPECT_EQ(call(ProcChangeProperty, req, "abcd"), BadLength);
}

TEST_F(PropertyTest, GetPropertyOffsetsAndLengthsIn64Bits)
{
    const Atom p = atom("P");
    // The explicit 12 is needed because the literal holds zero bytes; without it the string would
    // end after the first byte.
    ASSERT_EQ(change(p, PropModeReplace, 32, std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12)), Success);
    xGetPropertyReply r;
    std::string v;
    // Offset and length are in 4-byte words as in the request, while bytes and after are in bytes.
    struct Case {
        uint32_t offset;
        uint32_t length;
        size_t bytes;
        uint32_t after;
    };
    // For offset 1 and length 1 the read starts at byte 4 of 12, returns 4 bytes and leaves 4.
    const Case cases[] = {
        {0, 1, 4, 8},           {1, 1, 4, 4},
        {3, 1, 0, 0},           // at the end: nothing, nothing after
        {0, 0x40000000, 12, 0}, // 4 x 2^30 does not fit 32 bits: the rest
        {1, 0xFFFFFFFF, 8, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(get(p, c.offset, c.length, false, &r, &v), Success) << c.offset;
        EXPECT_EQ(v.size(), c.bytes) << c.offset << " " << c.length;
        EXPECT_EQ(r.bytesAfter, c.after) << c.offset << " " << c.length;
        EXPECT_EQ(r.nItems, c.bytes / 4);
        EXPECT_EQ(r.format, 32);
    }
    // The value ends at word 3, so 4 is the first offset past it. 0x40000000 words are 2^32 bytes,
    // which would wrap to 0 and look like the start of the value.
    for (uint32_t offset : {4u, 0x40000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(get(p, offset, 1, false, &r, &v), BadValue);
        EXPECT_EQ(client->errorValue, offset);
    }
    // Another type: no value, the whole size after.
    ASSERT_EQ(get(p, 0, 1, false, &r, &v, XA_ATOM), Success);
    EXPECT_EQ(r.bytesAfter, 12u);
    EXPECT_EQ(r.propertyType, XA_STRING);
    EXPECT_TRUE(v.empty());
    // Deleting needs nothing left after the value read.
    notified.clear();
    // One word is read and 8 bytes remain, so the delete flag has no effect and no event is sent.
    ASSERT_EQ(get(p, 0, 1, true, &r, &v), Success);
    EXPECT_TRUE(notified.empty());
    // Offset 3 is the end of the 12 bytes. Nothing is read, but nothing is left either, and that
    // is enough to delete.
    ASSERT_EQ(get(p, 3, 0, true, &r, &v), Success);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].state, PropertyDelete);
    EXPECT_EQ(optionalChecks, 1);
    // Asking for a property that no longer exists is no error: the status is Success and the type
    // None.
    ASSERT_EQ(get(p, 0, 1, false, &r, &v), Success);
    EXPECT_EQ(r.propertyType, unsigned(None));
}

TEST_F(PropertyTest, RotateByAnyDelta)
{
    const Atom a = atom("A"), b = atom("B"), c = atom("C");
    ASSERT_EQ(change(a, PropModeReplace, 8, "a"), Success);
    ASSERT_EQ(change(b, PropModeReplace, 8, "b"), Success);
    ASSERT_EQ(change(c, PropModeReplace, 8, "c"), Success);
    struct Case {
        int16_t delta;
        const char *values; // of A, B, C afterwards, starting from a, b, c
        size_t events;
    };
    // Each row starts from the result of the row before, so their order matters. The value of atom
    // i moves to atom (i + delta) mod 3: -4 acts as 2 and turns abc into bca, 32767 acts as 1 and
    // gives abc, and -32768 also acts as 1 and gives cab. A delta of 3 moves nothing and sends no
    // events.
    const Case cases[] = {
        {1, "cab", 3}, {-1, "abc", 3}, {3, "abc", 0}, {-4, "bca", 3}, {32767, "abc", 3}, {-32768, "cab", 3},
    };
    for (const Case &k : cases) {
        notified.clear();
        xRotatePropertiesReq req{};
        req.reqType = X_RotateProperties;
        req.window = kWindow;
        req.nAtoms = 3;
        req.nPositions = k.delta;
        const Atom atoms[3] = {a, b, c};
        // Three atoms at 4 bytes each; the sizes 12 here and 8 below rely on that width.
        ASSERT_EQ(call(ProcRotateProperties, req, std::string(reinterpret_cast<const char *>(atoms), 12)), Success);
        EXPECT_EQ(value(a) + value(b) + value(c), k.values) << k.delta;
        ASSERT_EQ(notified.size(), k.events) << k.delta;
        if (k.events) {
            EXPECT_EQ(notified[0].atom, a);
        }
    }
    xRotatePropertiesReq req{};
    req.reqType = X_RotateProperties;
    req.window = kWindow;
    req.nAtoms = 2;
    req.nPositions = 1;
    // An atom listed twice is refused, as is one that the window has no property for, even though
    // the atom D itself exists.
    const Atom twice[2] = {a, a};
    EXPECT_EQ(call(ProcRotateProperties, req, std::string(reinterpret_cast<const char *>(twice), 8)), BadMatch);
    const Atom missing[2] = {a, atom("D")};
    EXPECT_EQ(call(ProcRotateProperties, req, std::string(reinterpret_cast<const char *>(missing), 8)), BadMatch);
}

TEST_F(PropertyTest, ListNewestFirstAndDelete)
{
    const Atom a = atom("A"), b = atom("B");
    ASSERT_EQ(change(a, PropModeReplace, 8, "a"), Success);
    ASSERT_EQ(change(b, PropModeReplace, 8, "b"), Success);
    xResourceReq req{};
    req.reqType = X_ListProperties;
    req.id = kWindow;
    ASSERT_EQ(call(ProcListProperties, req), Success);
    // Refers to the live capture buffer, so it must be read before the next call() clears it.
    const std::string &out = written[client];
    ASSERT_EQ(out.size(), 32u + 8u);
    Atom listed[2];
    // The atoms follow the 32-byte reply header, 4 bytes each.
    memcpy(listed, out.data() + 32, 8);
    EXPECT_EQ(listed[0], b);
    EXPECT_EQ(listed[1], a);
    notified.clear();
    xDeletePropertyReq del{};
    del.reqType = X_DeleteProperty;
    del.window = kWindow;
    del.property = a;
    ASSERT_EQ(call(ProcDeleteProperty, del), Success);
    // Deleting a property that is already gone succeeds but sends no second event.
    ASSERT_EQ(call(ProcDeleteProperty, del), Success);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].state, PropertyDelete);
}

} // namespace
