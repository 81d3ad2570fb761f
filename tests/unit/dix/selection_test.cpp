// The server grab's waiters and the selection table in process: a
// GrabServer read during another client's grab is put back and counted
// once, UngrabServer wakes one waiter (highest word, lowest bit), and
// owners vanish with their window or client while the times stay.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/dispatch.h"
#include "dix/selection.h"
#include "dix_support.h"
#include "vantor/atom.h"

#include <X11/Xatom.h>

namespace {

// Logs the calls in order as text, so a test can compare the whole sequence in one step.
std::vector<std::string> osCalls;
std::vector<xEvent> sent;

} // namespace

extern "C" void __wrap_ResetCurrentRequest(ClientPtr client)
{
    osCalls.push_back("reset " + std::to_string(client->index));
}
extern "C" void __wrap_IgnoreClient(ClientPtr client)
{
    osCalls.push_back("ignore " + std::to_string(client->index));
}
extern "C" void __wrap_AttendClient(ClientPtr client)
{
    osCalls.push_back("attend " + std::to_string(client->index));
}
extern "C" void __wrap_OnlyListenToOneClient(ClientPtr client)
{
    osCalls.push_back("only " + std::to_string(client->index));
}
extern "C" void __wrap_ListenToAllClients(void)
{
    osCalls.push_back("all");
}
extern "C" void __wrap_UpdateCurrentTime(void) {}
// Keeps the first event and returns 1. The receiving client isn't recorded, so the tests check
// what was sent and not to whom.
extern "C" int __wrap_TryClientEvents(ClientPtr, xEvent *events, int, uint32_t, uint32_t, void *)
{
    sent.push_back(*events);
    return 1;
}

namespace {

constexpr XID kWindow = 0x40;

class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAtoms();
        InitSelections();
        osCalls.clear();
        sent.clear();
        // The grab state and the waiter bits are globals, so anything left by an earlier test has
        // to be cleared.
        grabState = GrabNone;
        grabClient = nullptr;
        memset(grabWaiters, 0, sizeof grabWaiters);
        // The server's time stands at 100000 ms, because UpdateCurrentTime does nothing here.
        // Request times up to that are in the past, later ones in the future.
        currentTime = {0, 100000};
        win.drawable.type = DRAWABLE_WINDOW;
        win.drawable.id = kWindow;
        ASSERT_TRUE(AddResource(kWindow, RT_WINDOW, &win));
    }
    void TearDown() override
    {
        FreeResourceByType(kWindow, RT_WINDOW, TRUE);
        // Drops the selections while the window and clients they may point to still exist.
        InitSelections();
        FreeAllAtoms();
        grabState = GrabNone;
        grabClient = nullptr;
    }
    // Sends a request that consists of the 4-byte header alone, so its length is one word.
    int bare(int (*proc)(ClientPtr), ClientPtr client, uint8_t opcode)
    {
        xReq req{};
        req.reqType = opcode;
        req.length = 1;
        memcpy(buffer, &req, sizeof req);
        client->requestBuffer = buffer;
        client->requestLength = 1;
        return proc(client);
    }
    int setOwner(ClientPtr client, XID window, Atom selection, uint32_t time)
    {
        xSetSelectionOwnerReq req{};
        req.reqType = X_SetSelectionOwner;
        req.window = window;
        req.selection = selection;
        req.time = time;
        memcpy(buffer, &req, sizeof req);
        client->requestBuffer = buffer;
        client->requestLength = sizeof req / 4;
        return ProcSetSelectionOwner(client);
    }

    dixtest::Clients clientTable;
    WindowRecord win = {};
    // The procedures read this buffer as a request with 32-bit fields, hence the alignment.
    alignas(4) char buffer[64];
};

TEST_F(SelectionTest, GrabWaitersAreCountedOnceAndWokenOneAtATime)
{
    ClientPtr a = &clientTable[1], b = &clientTable[2], c = &clientTable[3];
    ASSERT_EQ(bare(ProcGrabServer, a, X_GrabServer), Success);
    EXPECT_EQ(grabState, GrabKickout);
    EXPECT_EQ(grabClient, a);
    // Any nonzero start will do; it makes the step back by one visible.
    b->sequence = 7;
    c->sequence = 9;
    ASSERT_EQ(bare(ProcGrabServer, b, X_GrabServer), Success);
    ASSERT_EQ(bare(ProcGrabServer, c, X_GrabServer), Success);
    // The request will be read again after the wait, so its first count is taken back. Otherwise
    // it would be counted twice and the client's sequence numbers would run ahead.
    EXPECT_EQ(b->sequence, 6);
    EXPECT_EQ(c->sequence, 8);
    // Bit n stands for client n.
    EXPECT_EQ(grabWaiters[0], (1u << 2) | (1u << 3));
    // A new GrabServer of the holder is no wait.
    ASSERT_EQ(bare(ProcGrabServer, a, X_GrabServer), Success);
    EXPECT_EQ(osCalls, (std::vector<std::string>{"only 1", "reset 2", "ignore 2", "reset 3", "ignore 3", "only 1"}));
    osCalls.clear();
    ASSERT_EQ(bare(ProcUngrabServer, a, X_UngrabServer), Success);
    EXPECT_EQ(grabState, GrabNone);
    // Listening resumes for all clients first, then client 2, the lowest bit, is woken. Client 3
    // stays ignored with its bit set until a later ungrab.
    EXPECT_EQ(osCalls, (std::vector<std::string>{"all", "attend 2"}));
    EXPECT_EQ(grabWaiters[0], 1u << 3);
}

TEST_F(SelectionTest, OwnersGoWithTheirWindowOrClientButTheTimeStays)
{
    ClientPtr a = &clientTable[1], b = &clientTable[2];
    ASSERT_EQ(setOwner(a, kWindow, XA_PRIMARY, 5000), Success);
    ASSERT_EQ(NumCurrentSelections, 1);
    EXPECT_EQ(CurrentSelections[0].client, a);
    // Older than the last change: ignored, no event.
    ASSERT_EQ(setOwner(b, kWindow, XA_PRIMARY, 4000), Success);
    EXPECT_EQ(CurrentSelections[0].client, a);
    EXPECT_TRUE(sent.empty());
    // Clears the window and client but keeps the entry with its time of 5000.
    DeleteClientFromAnySelections(a);
    EXPECT_EQ(CurrentSelections[0].window, XID(None));
    EXPECT_EQ(CurrentSelections[0].client, nullptr);
    // The selection has no owner now, yet 4500 is still refused because it is older than the kept
    // 5000. 6000 is then accepted.
    ASSERT_EQ(setOwner(b, kWindow, XA_PRIMARY, 4500), Success);
    EXPECT_EQ(CurrentSelections[0].client, nullptr);
    ASSERT_EQ(setOwner(b, kWindow, XA_PRIMARY, 6000), Success);
    EXPECT_EQ(CurrentSelections[0].client, b);
    DeleteWindowFromAnySelections(&win);
    EXPECT_EQ(CurrentSelections[0].window, XID(None));
    // Losing the window doesn't count as a change of time either.
    EXPECT_EQ(CurrentSelections[0].lastTimeChanged.milliseconds, 6000u);
    // Giving up with window None still tells the owner, even the requester.
    ASSERT_EQ(setOwner(b, kWindow, XA_PRIMARY, 7000), Success);
    ASSERT_EQ(setOwner(b, None, XA_PRIMARY, 8000), Success);
    // The one event comes from giving up at 8000. Taking the selection at 7000 sent none, as there
    // was no owner to tell.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].u.u.type, SelectionClear);
    EXPECT_EQ(sent[0].u.selectionClear.time, 8000u);
    // A time after the server's: nothing.
    ASSERT_EQ(setOwner(a, kWindow, XA_PRIMARY, 200000), Success);
    EXPECT_EQ(CurrentSelections[0].client, nullptr);
    // Every request named the same selection, so its one entry was reused throughout.
    EXPECT_EQ(NumCurrentSelections, 1);
}

} // namespace
