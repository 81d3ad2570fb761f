/*
 * Runs the module loader on small test modules and checks its results, its messages and its
 * bookkeeping. A test starts the loader, opens a module by name or lets a symbol lookup load one
 * through a pattern, then calls into it through the pointers it gets. The module list, the handle
 * count and the captured messages are shared state, cleared or shut down around each test. The
 * last test swaps the allocator to make loading fail at successive points.
 */
#include <string.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "os/memory_seam.h"
#include "vantor/os.h"

namespace {

using ::testing::HasSubstr;

// The pattern fields are plain char pointers, so literals need the const removed.
char *text(const char *s)
{
    return const_cast<char *>(s);
}

// Each entry pairs an expression for symbol names with the module to load for them. The zero flag
// means not at startup, and the null entry ends the table.
ModulePattern pingPongPatterns[] = {
    { text("^ltPing"), text("ltping.ddx"), 0 },
    { text("^ltPong"), text("ltpong.ddx"), 0 },
    { nullptr, nullptr, 0 },
};

using RunFn = int (*)(long long, long long, char *);

TEST_F(LoaderTest, ModuleCallsServerAndLibraryThroughTheTables)
{
    start();
    // Opening with a null handle gives back the global handle, not one for the module.
    ASSERT_EQ(XdlOpen(nullptr, "ltbasic.ddx"), xdlGlobalHandle) << loaderMessages;
    auto run = reinterpret_cast<RunFn>(XdlSymbol(nullptr, "ltbasicRun"));
    ASSERT_NE(run, nullptr);
    char out[96] = {};
    // Emptying the log and its length makes sure the text found below was written by this call.
    ddxErrorLog[0] = '\0';
    ddxErrorLogLength = 0;
    EXPECT_EQ(run(1000000000000LL, 7, out), 1);
    EXPECT_STREQ(out, "1000000000000/7=142857142857 r1");
    EXPECT_THAT(std::string(ddxErrorLog), HasSubstr("ltbasic: 1000000000000/7=142857142857 r1\n"));
    // The operands don't fit in 32 bits. Division truncates towards zero, so the quotient is -2
    // and the remainder keeps the sign: -9000000000 + 8000000000.
    EXPECT_EQ(run(-9000000000LL, 4000000000LL, out), 2);
    EXPECT_STREQ(out, "-9000000000/4000000000=-2 r-1000000000");
    EXPECT_EQ(loaderMessages, "");
}

TEST_F(LoaderTest, ModuleDefinitionHidesServerExport)
{
    start();
    // Before the module is open the name resolves to the server's own function. Afterwards the
    // module's definition comes first, and its fixed 424242 proves which one was called.
    EXPECT_EQ(XdlSymbol(nullptr, "GetTimeInMillis"), reinterpret_cast<void *>(&GetTimeInMillis));
    ASSERT_NE(XdlOpen(nullptr, "ltbasic.ddx"), nullptr);
    auto millis = reinterpret_cast<unsigned long (*)(void)>(XdlSymbol(nullptr, "GetTimeInMillis"));
    ASSERT_NE(millis, nullptr);
    EXPECT_NE(reinterpret_cast<void *>(millis), reinterpret_cast<void *>(&GetTimeInMillis));
    EXPECT_EQ(millis(), 424242u);
}

TEST_F(LoaderTest, LocalSymbolIsFoundOnlyUnderItsCombinedName)
{
    start();
    ASSERT_NE(XdlOpen(nullptr, "ltbasic.ddx"), nullptr);
    EXPECT_EQ(XdlSymbol(nullptr, "ltbasicQuotient"), nullptr);
    EXPECT_EQ(loaderMessages, "Undefined Symbol \"ltbasicQuotient\"\n");
    // A local symbol is reachable only as module name, two colons and symbol name.
    auto *local = static_cast<char *>(XdlSymbol(nullptr, "ltbasic.ddx::ltbasicQuotient"));
    ASSERT_NE(local, nullptr);

    // The search gives the nearest symbol below an address, so three bytes in finds the symbol
    // itself.
    const LoaderSymbol *found = XdlSearch(local + 3);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "ltbasic.ddx::ltbasicQuotient");
    EXPECT_EQ(local + 3 - static_cast<char *>(found->value), 3);

    // The match is strictly below: the symbol's exact address yields the one before it. Address 1
    // has nothing beneath it and gives null.
    const LoaderSymbol *below = XdlSearch(local);
    ASSERT_NE(below, nullptr);
    EXPECT_STRNE(below->name, "ltbasic.ddx::ltbasicQuotient");
    EXPECT_LT(below->value, static_cast<void *>(local));
    EXPECT_EQ(XdlSearch(reinterpret_cast<void *>(1)), nullptr);
}

TEST_F(LoaderTest, SearchFindsServerExports)
{
    start();
    // One byte past the start is needed, since the exact address would find the preceding symbol.
    const LoaderSymbol *s = XdlSearch(reinterpret_cast<char *>(&ErrorF) + 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "ErrorF");
}

TEST_F(LoaderTest, ModulesThatNeedEachOtherLoadPingFirst)
{
    start(pingPongPatterns);
    // No module is opened by name here. The lookup matches "^ltPing" and loads ltping.ddx, whose
    // need for ltPong brings in the other module.
    auto ping = reinterpret_cast<int (*)(int)>(XdlSymbol(nullptr, "ltPing"));
    ASSERT_NE(ping, nullptr) << loaderMessages;
    // The sum is 2012, one more than the 2011 that pong(2) gives in the next test.
    EXPECT_EQ(ping(3), 2000 + 1 + 10 + 1);
    EXPECT_EQ(moduleCount(), 2);
    EXPECT_EQ(loaderMessages, "");
}

TEST_F(LoaderTest, ModulesThatNeedEachOtherLoadPongFirst)
{
    start(pingPongPatterns);
    ASSERT_NE(XdlOpen(nullptr, "ltpong.ddx"), nullptr) << loaderMessages;
    auto pong = reinterpret_cast<int (*)(int)>(XdlSymbol(nullptr, "ltPong"));
    ASSERT_NE(pong, nullptr);
    EXPECT_EQ(pong(2), 2000 + 10 + 1);
    EXPECT_EQ(moduleCount(), 2);
}

TEST_F(LoaderTest, NestedUndefinedNamesAreReportedByBothModules)
{
    // ltping.ddx is opened by name and has no pattern, so the ltpong.ddx it
    // pulls in cannot bind ltPing.
    ModulePattern patterns[] = {
        { text("^ltPong"), text("ltpong.ddx"), 0 },
        { nullptr, nullptr, 0 },
    };
    start(patterns);
    EXPECT_EQ(XdlOpen(nullptr, "ltping.ddx"), nullptr);
    // The inner module fails first, so its two messages precede those of the module that asked for
    // it.
    EXPECT_EQ(loaderMessages,
        "Undefined Symbol \"ltPing\"\n"
        "Undefined symbol\"ltPing\" in ELF file \"ltpong.ddx\"\n"
        "Undefined Symbol \"ltPong\"\n"
        "Undefined symbol\"ltPong\" in ELF file \"ltping.ddx\"\n");
    // Both modules are gone again, and the handle's count is back at the 1 it has after starting.
    EXPECT_EQ(moduleCount(), 0);
    EXPECT_EQ(xdlGlobalHandle->count, 1);
}

TEST_F(LoaderTest, OpeningTwiceReadsTheFileOnce)
{
    start();
    ASSERT_NE(XdlOpen(nullptr, "ltbasic.ddx"), nullptr);
    void *first = XdlSymbol(nullptr, "ltbasicRun");
    ASSERT_NE(XdlOpen(nullptr, "ltbasic.ddx"), nullptr);
    EXPECT_EQ(XdlSymbol(nullptr, "ltbasicRun"), first);
    EXPECT_EQ(moduleCount(), 1);
    // One from starting plus one for each of the two opens, while the module itself counts only
    // the opens.
    EXPECT_EQ(xdlGlobalHandle->count, 3);
    EXPECT_EQ(xdlModules->next->refCount, 2);
}

TEST_F(LoaderTest, FirstMatchingPatternAloneIsTried)
{
    // The malformed expression is passed over. "Run" matches next and loads ltcommon.ddx, which
    // lacks the symbol, and the lookup ends there although the third entry would have found it.
    ModulePattern patterns[] = {
        { text("[unclosed"), text("ltbasic.ddx"), 0 },
        { text("Run"), text("ltcommon.ddx"), 0 },
        { text("asicR"), text("ltbasic.ddx"), 0 },
        { nullptr, nullptr, 0 },
    };
    start(patterns);
    EXPECT_EQ(XdlSymbol(nullptr, "ltbasicRun"), nullptr);
    EXPECT_EQ(loaderMessages, "Undefined Symbol \"ltbasicRun\"\n");
    ASSERT_EQ(moduleCount(), 1);
    EXPECT_STREQ(xdlModules->next->name, "ltcommon.ddx");
}

TEST_F(LoaderTest, PatternMatchesAnywhereInTheName)
{
    // The expression has no anchor, so it matches in the middle of ltbasicRun.
    ModulePattern patterns[] = {
        { text("asicR"), text("ltbasic.ddx"), 0 },
        { nullptr, nullptr, 0 },
    };
    start(patterns);
    EXPECT_NE(XdlSymbol(nullptr, "ltbasicRun"), nullptr) << loaderMessages;
}

TEST_F(LoaderTest, StartupModulesLoadInFileOrder)
{
    ModulePattern patterns[] = {
        { text("^ltCommon"), text("ltcommon.ddx"), 1 },
        { text("^ltbasic"), text("ltbasic.ddx"), 0 },
        { text("^ltdebug"), text("ltdebug.ddx"), 1 },
        { nullptr, nullptr, 0 },
    };
    start(patterns);
    ASSERT_EQ(moduleCount(), 2);
    // New modules go to the front of the list, so the one loaded last, ltdebug.ddx, is found
    // first.
    EXPECT_STREQ(xdlModules->next->name, "ltdebug.ddx");
    EXPECT_STREQ(xdlModules->next->next->name, "ltcommon.ddx");
}

TEST_F(LoaderTest, CommonSymbolsTakeTheirSizeRoundedToFour)
{
    start();
    ASSERT_NE(XdlOpen(nullptr, "ltcommon.ddx"), nullptr) << loaderMessages;
    auto *a = static_cast<char *>(XdlSymbol(nullptr, "ltCommonA"));
    auto *b = static_cast<char *>(XdlSymbol(nullptr, "ltCommonB"));
    ASSERT_NE(a, nullptr);
    // The two symbols lie next to each other, so the gap is the space given to ltCommonA, a
    // multiple of four.
    EXPECT_EQ(b - a, 8);
    auto first = reinterpret_cast<char *(*)(void)>(XdlSymbol(nullptr, "ltCommonFirst"));
    ASSERT_NE(first, nullptr);
    // The module's own code must see the same address that the loader hands out.
    EXPECT_EQ(first(), a);
    // Common storage has to start out as zeros.
    EXPECT_EQ(a[0] | a[4] | b[0], 0);
}

TEST_F(LoaderTest, DebugBuildOfAModuleLoadsAndRuns)
{
    // The layout must match the table in the module: two function pointers in this order.
    struct Ops {
        int (*first)(int);
        int (*second)(int);
    };
    start();
    ASSERT_NE(XdlOpen(nullptr, "ltdebug.ddx"), nullptr) << loaderMessages;
    auto *ops = static_cast<const Ops *>(XdlSymbol(nullptr, "ltdebugOps"));
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->first(5), 15);
    // The same argument gives one more the second time, so the module's data must be writable and
    // persist between calls.
    EXPECT_EQ(ops->first(5), 16);
    EXPECT_EQ(ops->second(3), 41);
    EXPECT_EQ(ops->second(50), 100);
}

TEST_F(LoaderTest, MissingFileAndEmptyDirectoryList)
{
    start();
    EXPECT_EQ(XdlOpen(nullptr, "nothere.ddx"), nullptr);
    EXPECT_EQ(loaderMessages, "Cannot open ELF file \"nothere.ddx\"\n");
    // The loader is shut down before it is started again with an empty list. The same file name
    // that opens elsewhere then fails, so there is no fallback directory.
    XdlShutdown();
    loaderMessages.clear();
    start(nullptr, "");
    EXPECT_EQ(XdlOpen(nullptr, "ltbasic.ddx"), nullptr);
    EXPECT_EQ(loaderMessages, "Cannot open ELF file \"ltbasic.ddx\"\n");
}

TEST_F(LoaderTest, DirectoriesAreTriedInOrderAndAbsoluteNamesDirectly)
{
    // Directories are separated by colons. Neither a missing one nor an empty entry stops the
    // search from reaching the last.
    std::string dirs = std::string("/nonexistent-dir::") + LOADER_MODULES;
    start(nullptr, dirs.c_str());
    EXPECT_NE(XdlOpen(nullptr, "ltcommon.ddx"), nullptr) << loaderMessages;
    std::string path = std::string(LOADER_MODULES) + "/ltbasic.ddx";
    EXPECT_NE(XdlOpen(nullptr, path.c_str()), nullptr) << loaderMessages;
    // A module opened by path goes by that path, so the combined name has to begin with it.
    EXPECT_NE(XdlSymbol(nullptr, (path + "::ltbasicQuotient").c_str()), nullptr);
}

TEST_F(LoaderTest, CloseReleasesModules)
{
    start();
    ASSERT_NE(XdlOpen(nullptr, "ltbasic.ddx"), nullptr);
    EXPECT_EQ(XdlClose(xdlGlobalHandle), 1);
    EXPECT_EQ(moduleCount(), 0);
    // The list head keeps its own reference after the last module has left.
    EXPECT_EQ(xdlModules->refCount, 1);
}

TEST_F(LoaderTest, NoMessageProcPrintsNothing)
{
    // Calls XdlInit directly because start always passes the capturing procedures.
    XdlInit(nullptr, nullptr, loaderExportTable, nullptr, LOADER_MODULES);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(XdlSymbol(nullptr, "noSuchName"), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace

namespace {

// Allocations still allowed before the hooks fail. Zero fails each call, and a negative value
// means no limit.
int allocationsLeft = -1;
void *(*realAlloc)(size_t) = nullptr;
void *(*realResize)(void *, size_t) = nullptr;

// Shares its budget with failingResize. Once that reaches zero, calls keep failing until the test
// resets it.
void *failingAlloc(size_t n)
{
    if (allocationsLeft == 0)
        return nullptr;
    if (allocationsLeft > 0)
        allocationsLeft--;
    return realAlloc(n);
}

void *failingResize(void *p, size_t n)
{
    if (allocationsLeft == 0)
        return nullptr;
    if (allocationsLeft > 0)
        allocationsLeft--;
    return realResize(p, n);
}

TEST_F(LoaderTest, RunningOutOfMemoryAnywhereLeavesNothingHalfLoaded)
{
    start(pingPongPatterns);
    // The real functions are saved before the hooks replace them, since the hooks call them.
    // Starting first keeps the loader's own setup outside the budget.
    realAlloc = osAllocator.alloc;
    realResize = osAllocator.resize;
    osAllocator.alloc = failingAlloc;
    osAllocator.resize = failingResize;
    bool loaded = false;
    // Budget 0 fails the first allocation, budget 1 the second, and so on until a load gets all it
    // needs. The limit of 500 keeps a load that never succeeds from looping forever.
    for (int budget = 0; budget < 500 && !loaded; budget++) {
        allocationsLeft = budget;
        loaded = XdlSymbol(nullptr, "ltPing") != nullptr;
        allocationsLeft = -1;
        if (!loaded) {
            // Each failed attempt must leave no module and no extra count, or the next round would
            // not start from the same state.
            ASSERT_EQ(moduleCount(), 0) << "budget " << budget;
            ASSERT_EQ(xdlGlobalHandle->count, 1) << "budget " << budget;
        }
    }
    // The real functions go back before TearDown shuts the loader down.
    osAllocator.alloc = realAlloc;
    osAllocator.resize = realResize;
    EXPECT_TRUE(loaded);
    EXPECT_EQ(moduleCount(), 2);
}

} // namespace
