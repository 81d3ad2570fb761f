// Server hooks: callback lists and handler lists changed while they are
// walked, the work queue, sleeping clients, time stamps across the month
// wrap, save sets and the window and drawable lookups.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/dix_internal.h"
#include "dix/dix_os.h"
#include "dix/globals.h"
#include "dix_support.h"
#include "os/osdep.h"
#include "vantor/hooks.h"
#include "vantor/pixmap.h"
#include "vantor/screen.h"
#include "vantor/window.h"

using dixtest::Clients;

namespace {

// The log the handlers below write to. They are plain functions with no access to a fixture, so it
// is global, and a test that compares it clears it first.
std::vector<std::string> calls;

// ---- Callback lists ----

class Callbacks : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    // The manager deletes the lists it knows and sets their pointers to null. That has to happen
    // before the fixture goes, because list is one of its members.
    void TearDown() override { InitCallbackManager(); }
    // Starts as null; the first AddCallback creates the list behind it.
    CallbackListPtr list = nullptr;
};

// Logs "data:callData", so an entry tells which registration ran and in which call. Both arguments
// must be C strings when it runs.
void NamedCallback(CallbackListPtr *, void *data, void *callData)
{
    calls.push_back(std::string(static_cast<const char *>(data)) + ":" + static_cast<const char *>(callData));
}

TEST_F(Callbacks, LaterAddedAreCalledFirst)
{
    ASSERT_TRUE(AddCallback(&list, NamedCallback, const_cast<char *>("a")));
    ASSERT_TRUE(AddCallback(&list, NamedCallback, const_cast<char *>("b")));
    RunCallbackList(&list, const_cast<char *>("x"));
    CallCallbacks(&list, const_cast<char *>("y"));
    // Both ways of running the list give the same order: b, added last, is called before a.
    EXPECT_EQ(calls, (std::vector<std::string>{"b:x", "a:x", "b:y", "a:y"}));
}

// Deletes another entry of the list that is being walked. That entry is only marked until the walk
// is over, so the walk can still step through it.
void DeletesA(CallbackListPtr *pcbl, void *, void *)
{
    calls.push_back("deleter");
    EXPECT_TRUE(DeleteCallback(pcbl, NamedCallback, const_cast<char *>("a")));
    // The entry is marked already: a second delete finds nothing.
    EXPECT_FALSE(DeleteCallback(pcbl, NamedCallback, const_cast<char *>("a")));
}

TEST_F(Callbacks, DeletedDuringAWalkStillRunsInThatCallAndGoesAfter)
{
    ASSERT_TRUE(AddCallback(&list, NamedCallback, const_cast<char *>("a")));
    // Added last so that it runs first, while the entry for "a" still lies ahead of the walk.
    ASSERT_TRUE(AddCallback(&list, DeletesA, nullptr));
    RunCallbackList(&list, const_cast<char *>("1"));
    EXPECT_EQ(calls, (std::vector<std::string>{"deleter", "a:1"}));
    // No marked entry is left once the call has returned: the clean-up took place and brought the
    // count back to zero, and the single entry left is DeletesA.
    EXPECT_EQ(list->numDeleted, 0);
    ASSERT_NE(list->list, nullptr);
    EXPECT_EQ(list->list->next, nullptr);
    calls.clear();
    // No walk is running now, so the entry goes at once and the next call logs nothing.
    EXPECT_TRUE(DeleteCallback(&list, DeletesA, nullptr));
    RunCallbackList(&list, const_cast<char *>("2"));
    EXPECT_TRUE(calls.empty());
}

// Deletes the list from inside its own call. The caller's pointer must stay set until the walk has
// finished.
void DeletesItsList(CallbackListPtr *pcbl, void *, void *)
{
    calls.push_back("list deleter");
    DeleteCallbackList(pcbl);
    EXPECT_NE(*pcbl, nullptr); // only marked while the call runs
}

TEST_F(Callbacks, ListDeletedDuringItsCallGoesWhenTheCallReturns)
{
    ASSERT_TRUE(AddCallback(&list, NamedCallback, const_cast<char *>("a")));
    ASSERT_TRUE(AddCallback(&list, DeletesItsList, nullptr));
    RunCallbackList(&list, const_cast<char *>("1"));
    EXPECT_EQ(calls, (std::vector<std::string>{"list deleter", "a:1"}));
    // The delayed delete has reached the fixture's own pointer, which is null now; running the
    // null list below does nothing, so the log stays at two entries.
    EXPECT_EQ(list, nullptr);
    RunCallbackList(&list, const_cast<char *>("2"));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(Callbacks, ManagerDeletesEveryListAtAReset)
{
    CallbackListPtr other = nullptr;
    ASSERT_TRUE(AddCallback(&list, NamedCallback, const_cast<char *>("a")));
    ASSERT_TRUE(AddCallback(&other, NamedCallback, const_cast<char *>("b")));
    // A list can be created without a callback in it. This one is a server global, which the reset
    // must clear like the two local lists.
    ASSERT_TRUE(CreateCallbackList(&ServerGrabCallback, nullptr));
    InitCallbackManager();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(ServerGrabCallback, nullptr);
    // A delete on a list that no longer exists answers FALSE.
    EXPECT_FALSE(DeleteCallback(&list, NamedCallback, const_cast<char *>("a")));
    // A list deleted by hand frees its manager slot for the next list.
    ASSERT_TRUE(AddCallback(&list, NamedCallback, const_cast<char *>("a")));
    DeleteCallbackList(&list);
    ASSERT_TRUE(AddCallback(&other, NamedCallback, const_cast<char *>("b")));
    InitCallbackManager();
    // The second list was registered after the first was deleted by hand, and the reset must still
    // find it.
    EXPECT_EQ(other, nullptr);
}

TEST_F(Callbacks, FailedCreationLeavesNoList)
{
    bool added;
    {
        dixtest::FailingAllocator fail;
        // The result is kept and checked outside the block, when allocation works again.
        added = AddCallback(&list, NamedCallback, nullptr);
    }
    EXPECT_FALSE(added);
    // The pointer must stay null after the failure, so that a later add starts from nothing and
    // not from a half-built list.
    EXPECT_EQ(list, nullptr);
}

// ---- Block and wakeup handlers ----

struct HandlerData {
    const char *name;
    bool removeSelf;
};

// Declared ahead because TestBlock has to name the pair of functions it was registered with to
// remove itself.
void TestWakeup(void *data, int, void *);

// Logs first and removes itself after, so its call shows even in the walk that drops it.
void TestBlock(void *data, void *, void *)
{
    auto *d = static_cast<HandlerData *>(data);
    calls.push_back(std::string("block ") + d->name);
    if (d->removeSelf)
        RemoveBlockAndWakeupHandlers(TestBlock, TestWakeup, data);
}

// Does the same from the wakeup side, where the walk runs from the last handler to the first.
void TestWakeup(void *data, int, void *)
{
    auto *d = static_cast<HandlerData *>(data);
    calls.push_back(std::string("wakeup ") + d->name);
    if (d->removeSelf)
        RemoveBlockAndWakeupHandlers(TestBlock, TestWakeup, data);
}

// Stands in for a screen's own handler, which is called through the screen record and not through
// the handler table.
void ScreenBlock(int index, void *, void *, void *)
{
    calls.push_back("screen block " + std::to_string(index));
}

void ScreenWakeup(int index, void *, unsigned long, void *)
{
    calls.push_back("screen wakeup " + std::to_string(index));
}

class Handlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        // Starts from an empty table, whatever earlier tests registered.
        InitBlockAndWakeupHandlers();
    }
    void TearDown() override
    {
        // The table holds pointers to records on the test's stack, and so does the screen array,
        // so both are emptied before the next test.
        InitBlockAndWakeupHandlers();
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
    }
};

TEST_F(Handlers, HandlerRemovedDuringBlockIsCompactedAfterIt)
{
    // The middle one removes itself, which would make the walk skip c if the table were closed up
    // at once.
    HandlerData a{"a", false}, b{"b", true}, c{"c", false};
    ASSERT_TRUE(RegisterBlockAndWakeupHandlers(TestBlock, TestWakeup, &a));
    ASSERT_TRUE(RegisterBlockAndWakeupHandlers(TestBlock, TestWakeup, &b));
    ASSERT_TRUE(RegisterBlockAndWakeupHandlers(TestBlock, TestWakeup, &c));
    BlockHandler(nullptr, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"block a", "block b", "block c"}));
    EXPECT_EQ(dixBlockHandlerCount(), 2);
    calls.clear();
    BlockHandler(nullptr, nullptr);
    WakeupHandler(0, nullptr);
    // Block handlers run in the order of registration, wakeup handlers in reverse, so the pairs
    // nest.
    EXPECT_EQ(calls, (std::vector<std::string>{"block a", "block c", "wakeup c", "wakeup a"}));
}

TEST_F(Handlers, HandlerRemovedDuringWakeupIsCompactedAfterIt)
{
    // The first and the last remove themselves, so the walk has to cope with removal at both ends;
    // the count drops from 3 to 1 only after it.
    HandlerData a{"a", true}, b{"b", false}, c{"c", true};
    ASSERT_TRUE(RegisterBlockAndWakeupHandlers(TestBlock, TestWakeup, &a));
    ASSERT_TRUE(RegisterBlockAndWakeupHandlers(TestBlock, TestWakeup, &b));
    ASSERT_TRUE(RegisterBlockAndWakeupHandlers(TestBlock, TestWakeup, &c));
    WakeupHandler(1, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"wakeup c", "wakeup b", "wakeup a"}));
    EXPECT_EQ(dixBlockHandlerCount(), 1);
    calls.clear();
    BlockHandler(nullptr, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"block b"}));
}

TEST_F(Handlers, RemovalOutsideAWalkIsAtOnceAndScreensComeFirstOnBlock)
{
    ScreenRecord screen = {};
    screen.BlockHandler = ScreenBlock;
    screen.WakeupHandler = ScreenWakeup;
    screenInfo.screens[0] = &screen;
    screenInfo.numScreens = 1;
    HandlerData a{"a", false}, b{"b", false};
    ASSERT_TRUE(RegisterBlockAndWakeupHandlers(TestBlock, TestWakeup, &a));
    ASSERT_TRUE(RegisterBlockAndWakeupHandlers(TestBlock, TestWakeup, &b));
    RemoveBlockAndWakeupHandlers(TestBlock, TestWakeup, &a);
    // No handler is running, so the entry leaves the table during the remove call itself.
    EXPECT_EQ(dixBlockHandlerCount(), 1);
    BlockHandler(nullptr, nullptr);
    WakeupHandler(0, nullptr);
    // The screen is outermost: its block handler runs before the general ones and its wakeup
    // handler after them.
    EXPECT_EQ(calls, (std::vector<std::string>{"screen block 0", "block b", "wakeup b", "screen wakeup 0"}));
}

// ---- Work queue ----

int runs;
// Answers FALSE on the first run and TRUE from the second on. The counter is shared by the items
// that use this function, so a test must reset it, and with two items the second one is already
// done on its first run.
int DoneOnSecondRun(ClientRecord *, void *closure)
{
    calls.push_back(static_cast<const char *>(closure));
    return ++runs >= 2;
}

// Adds an item while the queue is being walked. The lambda captures nothing, so it converts to the
// plain function pointer the queue takes.
int QueuesAnother(ClientRecord *, void *)
{
    calls.push_back("queuer");
    EXPECT_TRUE(QueueWorkProc(
        [](ClientRecord *, void *) {
            calls.push_back("queued");
            return TRUE;
        },
        nullptr, nullptr));
    return TRUE;
}

TEST(WorkQueue, FalseKeepsTheItemAndNewItemsRunInTheSameWalk)
{
    calls.clear();
    runs = 0;
    ASSERT_TRUE(QueueWorkProc(DoneOnSecondRun, nullptr, const_cast<char *>("again")));
    ASSERT_TRUE(QueueWorkProc(QueuesAnother, nullptr, nullptr));
    ProcessWorkQueue();
    // The item queued by the queuer lands at the end and is reached by the same walk. "again"
    // returned FALSE and is the only one left for the next.
    EXPECT_EQ(calls, (std::vector<std::string>{"again", "queuer", "queued"}));
    ASSERT_NE(workQueue, nullptr);
    calls.clear();
    ProcessWorkQueue();
    EXPECT_EQ(calls, (std::vector<std::string>{"again"}));
    EXPECT_EQ(workQueue, nullptr);
    // The tail is right again after the queue emptied.
    ASSERT_TRUE(QueueWorkProc(QueuesAnother, nullptr, nullptr));
    ProcessWorkQueue();
    EXPECT_EQ(workQueue, nullptr);
}

TEST(WorkQueue, ZombiesGetOneLastCall)
{
    calls.clear();
    runs = 0;
    // Only the clientGone flag matters for these two, so empty records will do.
    ClientRecord gone = {}, alive = {};
    gone.clientGone = TRUE;
    ASSERT_TRUE(QueueWorkProc(DoneOnSecondRun, &gone, const_cast<char *>("gone")));
    ASSERT_TRUE(QueueWorkProc(DoneOnSecondRun, &alive, const_cast<char *>("alive")));
    ProcessWorkQueueZombies();
    // The gone client's item counts as the first run and answers FALSE. The living client's item
    // is not touched by this call; in the walk below it makes the second run or later, answers
    // TRUE and leaves.
    EXPECT_EQ(calls, (std::vector<std::string>{"gone"}));
    ProcessWorkQueue();
    EXPECT_EQ(workQueue, nullptr);
}

// ---- Sleeping clients ----

int SleeperRuns(ClientRecord *client, void *)
{
    calls.push_back("sleeper");
    ClientWakeup(client);
    return TRUE;
}

TEST(Sleep, SignalledSleeperRunsAndTheClientIsReadAgain)
{
    calls.clear();
    Clients c;
    OsConnectionRecord oc = {};
    // Only a bit number in the descriptor sets; no such file is opened.
    oc.fd = 200;
    c[1].osPrivate = &oc;
    // The client starts out in both sets: the one that is waited on for requests, which sleeping
    // must change, and the one of open sockets.
    FdSetAdd(&AllClients, oc.fd);
    FdSetAdd(&AllSockets, oc.fd);

    // A client that is not asleep has nothing to signal, so the answer is FALSE.
    EXPECT_FALSE(ClientSignal(&c[1]));
    ASSERT_TRUE(ClientSleep(&c[1], SleeperRuns, nullptr));
    EXPECT_TRUE(ClientIsAsleep(&c[1]));
    // While it sleeps, the client leaves the set that is read, so no further request of its is
    // taken up.
    EXPECT_FALSE(FdSetHas(&AllClients, oc.fd));
    EXPECT_FALSE(ClientIsAsleep(&c[2]));

    ASSERT_TRUE(ClientSignal(&c[1]));
    // The sleeper's function runs from the work queue, so the signal needs this walk to take
    // effect.
    ProcessWorkQueue();
    EXPECT_EQ(calls, (std::vector<std::string>{"sleeper"}));
    EXPECT_FALSE(ClientIsAsleep(&c[1]));
    EXPECT_TRUE(FdSetHas(&AllClients, oc.fd));
    // The sets and the yield flag are globals, and the connection record is local, so they are put
    // back for the tests that follow.
    FdSetRemove(&AllClients, oc.fd);
    FdSetRemove(&AllSockets, oc.fd);
    isItTimeToYield = 0;
}

// ---- Time ----

TimeStamp T(uint32_t months, uint32_t ms)
{
    return {months, ms};
}

TEST(Time, CompareMonthsFirst)
{
    // The milliseconds differ by the full range in the other direction, so the result depends on
    // the months being compared first.
    EXPECT_EQ(CompareTimeStamps(T(1, 0), T(0, 0xFFFFFFFF)), LATER);
    EXPECT_EQ(CompareTimeStamps(T(0, 0xFFFFFFFF), T(1, 0)), EARLIER);
    EXPECT_EQ(CompareTimeStamps(T(3, 5), T(3, 5)), SAMETIME);
    EXPECT_EQ(CompareTimeStamps(T(3, 4), T(3, 5)), EARLIER);
}

TEST(Time, ClientTimesAcrossTheMonthWrap)
{
    // Client times have no month. The server picks the one that puts the time within half a range,
    // 2^31 milliseconds, of its own clock: 100 seen at 3500000000 is 3499999900 behind, more than
    // half, so it belongs to month 6, while 3400000000 is only 100000000 behind and stays in month
    // 5.
    struct Case {
        TimeStamp now;
        uint32_t client;
        TimeStamp want;
    } cases[] = {
        {T(5, 1000), 0, T(5, 1000)},                       // CurrentTime
        {T(5, 1000), 3000001000u, T(4, 3000001000u)},      // 3e9 ahead: the previous month
        {T(5, 1000), 1000u + (1u << 31), T(5, 1000u + (1u << 31))}, // exactly half a month: same
        {T(5, 3500000000u), 100, T(6, 100)},               // far behind: the next month
        {T(5, 3500000000u), 3400000000u, T(5, 3400000000u)},
    };
    for (const Case &c : cases) {
        currentTime = c.now;
        TimeStamp got = ClientTimeToServerTime(c.client);
        EXPECT_EQ(got.months, c.want.months) << c.client;
        EXPECT_EQ(got.milliseconds, c.want.milliseconds) << c.client;
    }
    // The clock is a global, so it is reset once the table is done.
    currentTime = T(0, 0);
}

TEST(Time, ClockBelowTheCurrentMillisecondsStartsANewMonth)
{
    // The milliseconds are set close to the top of the range, so the real clock reads lower, which
    // is taken as a wrap. The test therefore needs a clock that is not itself in the last 16
    // milliseconds.
    currentTime = T(7, 0xFFFFFFF0u);
    UpdateCurrentTime();
    EXPECT_EQ(currentTime.months, 8u);
    EXPECT_LT(currentTime.milliseconds, 0xFFFFFFF0u);

    // With input pending, UpdateCurrentTimeIf leaves the time alone.
    volatile int words[2] = {0, 1};
    checkForInput[0] = &words[0];
    checkForInput[1] = &words[1];
    currentTime = T(2, 5);
    UpdateCurrentTimeIf();
    EXPECT_EQ(currentTime.months, 2u);
    EXPECT_EQ(currentTime.milliseconds, 5u);
    words[1] = 0;
    UpdateCurrentTimeIf();
    EXPECT_GT(currentTime.milliseconds, 5u);
    // The words are locals, so the global pointers to them must go before the test returns.
    checkForInput[0] = checkForInput[1] = nullptr;
    currentTime = T(0, 0);
}

// ---- Save sets ----

TEST(SaveSet, InsertOnceRemoveKeepingOrder)
{
    Clients c;
    WindowRecord w[3] = {};
    for (WindowRecord &win : w)
        EXPECT_EQ(AlterSaveSetForClient(&c[1], &win, SetModeInsert), Success);
    // Inserting a window twice succeeds but does not store it twice, so the count stays at 3.
    EXPECT_EQ(AlterSaveSetForClient(&c[1], &w[1], SetModeInsert), Success);
    ASSERT_EQ(c[1].numSaved, 3);
    // The same window is put in a second client's set, so the removal below has to look beyond the
    // first client.
    EXPECT_EQ(AlterSaveSetForClient(&c[2], &w[1], SetModeInsert), Success);
    DeleteWindowFromAnySaveSet(&w[1]);
    ASSERT_EQ(c[1].numSaved, 2);
    EXPECT_EQ(c[1].saveSet[0], &w[0]);
    // The third window moves down into the gap, so the order of insertion is kept.
    EXPECT_EQ(c[1].saveSet[1], &w[2]);
    EXPECT_EQ(c[2].numSaved, 0);
    // A set that becomes empty is freed and its pointer cleared, not kept with a count of zero.
    EXPECT_EQ(c[2].saveSet, nullptr);
    EXPECT_EQ(AlterSaveSetForClient(&c[1], &w[0], SetModeDelete), Success);
    EXPECT_EQ(AlterSaveSetForClient(&c[1], &w[2], SetModeDelete), Success);
    EXPECT_EQ(c[1].saveSet, nullptr);
    int status;
    {
        dixtest::FailingAllocator fail;
        // The set is empty at this point, so the insert has to allocate and cannot fit the window
        // into memory it already holds.
        status = AlterSaveSetForClient(&c[1], &w[0], SetModeInsert);
    }
    EXPECT_EQ(status, BadAlloc);
    EXPECT_EQ(c[1].numSaved, 0);
}

// ---- Window and drawable lookups ----

std::vector<uint32_t> accessModes;
// Grants each access by handing back the value it was given, and notes only the mode that was
// asked for.
void *RecordAccess(ClientRecord *, XID, uint32_t, uint32_t mode, void *value)
{
    accessModes.push_back(mode);
    return value;
}

// Registers a window, an input-only window and a pixmap as resources, so the lookups find them by
// ID. The records are members of the fixture, not heap memory.
class Lookups : public ::testing::Test {
protected:
    void SetUp() override
    {
        accessModes.clear();
        window.drawable.type = DRAWABLE_WINDOW;
        window.drawable.id = 0x400001;
        inputOnly.drawable.type = UNDRAWABLE_WINDOW;
        inputOnly.drawable.id = 0x400002;
        pixmap.drawable.type = DRAWABLE_PIXMAP;
        pixmap.drawable.id = 0x400003;
        ASSERT_TRUE(AddResource(window.drawable.id, RT_WINDOW, &window));
        ASSERT_TRUE(AddResource(inputOnly.drawable.id, RT_WINDOW, &inputOnly));
        ASSERT_TRUE(AddResource(pixmap.drawable.id, RT_PIXMAP, &pixmap));
    }
    void TearDown() override
    {
        // TRUE skips the resource type's delete function, which would otherwise try to destroy a
        // record the fixture owns.
        FreeResourceByType(window.drawable.id, RT_WINDOW, TRUE);
        FreeResourceByType(inputOnly.drawable.id, RT_WINDOW, TRUE);
        FreeResourceByType(pixmap.drawable.id, RT_PIXMAP, TRUE);
    }

    Clients c;
    WindowRecord window = {}, inputOnly = {};
    PixmapRecord pixmap = {};
};

TEST_F(Lookups, WindowLookupFillsTheCacheForTrustedClients)
{
    ClientRecord &cl = c[2];
    // Any value other than None will do: filling the drawable cache must reset it, as a graphics
    // context checked against the old drawable may not fit the new one.
    cl.lastGCID = 77;
    EXPECT_EQ(LookupWindow(window.drawable.id, &cl), &window);
    // The ID is stored even when the lookup succeeds, so it is in place if a later check in the
    // request fails.
    EXPECT_EQ(cl.errorValue, window.drawable.id);
    EXPECT_EQ(cl.lastDrawable, &window.drawable);
    EXPECT_EQ(cl.lastDrawableID, window.drawable.id);
    EXPECT_EQ(cl.lastGCID, static_cast<XID>(None));
    EXPECT_EQ(LookupWindow(pixmap.drawable.id, &cl), nullptr);
    EXPECT_EQ(cl.errorValue, pixmap.drawable.id);
    EXPECT_EQ(LookupWindow(None, &cl), nullptr);
    // A cached pixmap is no window.
    cl.lastDrawable = &pixmap.drawable;
    cl.lastDrawableID = pixmap.drawable.id;
    EXPECT_EQ(LookupWindow(pixmap.drawable.id, &cl), nullptr);
    EXPECT_EQ(LookupDrawable(pixmap.drawable.id, &cl), &pixmap.drawable);
}

TEST_F(Lookups, DrawableLookupRefusesInputOnlyWindows)
{
    ClientRecord &cl = c[2];
    EXPECT_EQ(LookupDrawable(window.drawable.id, &cl), &window.drawable);
    EXPECT_EQ(LookupDrawable(pixmap.drawable.id, &cl), &pixmap.drawable);
    EXPECT_EQ(LookupDrawable(inputOnly.drawable.id, &cl), nullptr);
    // Also when the window sits in the cache, and for untrusted clients.
    EXPECT_EQ(LookupWindow(inputOnly.drawable.id, &cl), &inputOnly);
    EXPECT_EQ(LookupDrawable(inputOnly.drawable.id, &cl), nullptr);
    cl.trustLevel = XSecurityClientUntrusted;
    EXPECT_EQ(LookupDrawable(inputOnly.drawable.id, &cl), nullptr);
}

TEST_F(Lookups, UntrustedClientsBypassTheCacheAndMeetTheHook)
{
    ClientRecord &cl = c[3];
    cl.trustLevel = XSecurityClientUntrusted;
    cl.checkAccess = RecordAccess;
    // The cached pointer and ID belong to different objects. A lookup that used the cache would
    // return the window for the pixmap's ID.
    cl.lastDrawable = &window.drawable;
    cl.lastDrawableID = pixmap.drawable.id; // a stale cache the lookups must not trust
    EXPECT_EQ(SecurityLookupWindow(window.drawable.id, &cl, SecurityWriteAccess), &window);
    EXPECT_EQ(SecurityLookupDrawable(pixmap.drawable.id, &cl, SecurityReadAccess), &pixmap.drawable);
    // One hook call for each lookup, with the mode the caller passed on.
    EXPECT_EQ(accessModes, (std::vector<uint32_t>{SecurityWriteAccess, SecurityReadAccess}));
    // The cache still holds what the test put there, so these lookups do not write it either.
    EXPECT_EQ(cl.lastDrawableID, pixmap.drawable.id);
}

// ---- Small helpers ----

TEST(Latin1, LowersCapitalsOnly)
{
    // The capitals 0xC0 to 0xDE lie 0x20 below their small letters, except 0xD7, the
    // multiplication sign. 0xDF, 0xF7 and the digit must also come through unchanged.
    const unsigned char in[] = {'A', 'z', 'Q', '0', 0xC0, 0xD6, 0xD7, 0xD8, 0xDE, 0xDF, 0xF7, 0xC9};
    const unsigned char want[] = {'a', 'z', 'q', '0', 0xE0, 0xF6, 0xD7, 0xF8, 0xFE, 0xDF, 0xF7, 0xE9, 0};
    unsigned char out[sizeof want];
    // The buffer is one byte longer than the input and filled with a value other than zero, so the
    // final zero in want can only come from the copy.
    memset(out, 0xAA, sizeof out);
    CopyISOLatin1Lowered(out, in, sizeof in);
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
}

TEST(Noop, FillersAnswerAsNamed)
{
    NoopDDA();
    EXPECT_EQ(NoopDDA_FALSE(), FALSE);
    EXPECT_EQ(NoopDDA_TRUE(), TRUE);
}

TEST(SerialNumbers, RestartAtOneAboveTheLimit)
{
    // One below the limit: the next number is the limit itself, 0x10000000, and the one after
    // restarts at 1, so 0 is not handed out by the wrap.
    globalSerialNumber = 0x0FFFFFFF;
    EXPECT_EQ(NextSerialNumber(), 0x10000000u);
    EXPECT_EQ(NextSerialNumber(), 1u);
    globalSerialNumber = 0;
}

} // namespace
