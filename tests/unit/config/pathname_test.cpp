/*
 * Checks how path templates are expanded and searched, how the environment slots behind them are
 * read and set, and how named values are looked up. A template is a list of alternatives separated
 * by colons, in which letters after % are replaced by arguments or slots, and the first
 * alternative that names a readable file is the result. Slots are state shared by the whole
 * process, so each test that changes one puts the old value back.
 */
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "config/xcfg_reader.h"
#include "temp_dir.h"

namespace {

// Points the installation root and the simulated system root at temporary
// trees for one test.
class Templates : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedHome = XcfgQueryEnvironment(XCFG_ENV_HOME);
        // The slot keeps the pointer it is given, so the string has to live as long as the slot
        // refers to it. TearDown restores the old value while home still exists.
        XcfgSetEnvironment(XCFG_ENV_HOME, home.path().c_str());
        setenv("VANTOR_SIM_ROOT", sim.path().c_str(), 1);
    }
    void TearDown() override
    {
        XcfgSetEnvironment(XCFG_ENV_HOME, savedHome);
        unsetenv("VANTOR_SIM_ROOT");
    }
    static std::string resolve(const char *tmpl, const char *N = nullptr, const char *S = nullptr,
                               const char *T = nullptr)
    {
        // The library takes T, N and S before the template. The helper puts the template first so
        // that unused letters can be left out.
        const char *r = XcfgResolvePathname(T, N, S, tmpl);
        // Null becomes a text, which lets found and missing results be compared the same way.
        return r ? r : "(none)";
    }

    TempDir home, sim;
    const char *savedHome = nullptr;
};

TEST_F(Templates, MissingFileGivesNothing)
{
    EXPECT_EQ(resolve("%H/etc/%N", "Xmodules"), "(none)");
    std::string file = home.write("etc/Xmodules", "x\n");
    // The same call failed two lines earlier, so the file is looked for anew on each call.
    EXPECT_EQ(resolve("%H/etc/%N", "Xmodules"), file);
    EXPECT_EQ(resolve(""), "(none)");
    EXPECT_EQ(XcfgResolvePathname(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Templates, FirstReadableAlternativeWins)
{
    std::string inTmp = sim.write("tmp/Vantor.ini", "a\n");
    std::string inEtc = sim.write("etc/Vantor.ini", "b\n");
    EXPECT_EQ(resolve("/tmp/%N:/etc/%N", "Vantor.ini"), inTmp);
    // Removing the first file makes the second alternative win. Empty alternatives, as in the
    // template after that, are passed over.
    remove(inTmp.c_str());
    EXPECT_EQ(resolve("/tmp/%N:/etc/%N", "Vantor.ini"), inEtc);
    EXPECT_EQ(resolve("::/etc/%N", "Vantor.ini"), inEtc);
}

TEST_F(Templates, Letters)
{
    std::string file = home.write("x", "");
    std::string base = home.path();
    struct Case {
        std::string tmpl;
        std::string expected;
    } cases[] = {
        {"%Q" + base + "/x", file},          // unknown letters expand to nothing
        {"%H/x", file},                      // installation root
        {base + "/%Sx%T", file},             // S and T not given: nothing
        {"%N", file},                        // N holds the whole path
    };
    // N is the full path of the file in each case, though just the last template uses it.
    for (const Case &c : cases)
        EXPECT_EQ(resolve(c.tmpl.c_str(), file.c_str()), c.expected) << c.tmpl;

    std::string pct = home.write("abc%", "");
    EXPECT_EQ(resolve((base + "/abc%").c_str()), pct); // a trailing % stays
    std::string colon = home.write("a:b", "");
    EXPECT_EQ(resolve("%H/%N", "a:b"), colon);          // values are not split at ':'
    // The colon comes from the value of S, so a%S gives the single name a:b instead of two
    // alternatives.
    EXPECT_EQ(resolve((base + "/a%S").c_str(), nullptr, ":b"), colon);
    // %C, %A and %O take the CPU, machine and system slots. They expand to i386-AT386-LINUX, which
    // is found once that file exists below the root.
    EXPECT_EQ(resolve("%C-%A-%O", nullptr), "(none)");
    home.write("i386-AT386-LINUX", "");
    EXPECT_EQ(resolve("%H/%C-%A-%O"), base + "/i386-AT386-LINUX");
}

TEST_F(Templates, ResultBufferIsShared)
{
    std::string a = home.write("a", ""), b = home.write("b", "");
    const char *first = XcfgResolvePathname(nullptr, "a", nullptr, "%H/%N");
    ASSERT_NE(first, nullptr);
    // The text must be compared or copied before the next call overwrites the buffer.
    EXPECT_EQ(std::string(first), a);
    const char *second = XcfgResolvePathname(nullptr, "b", nullptr, "%H/%N");
    // Both results have the same address, so the first pointer now reads as the second path.
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(first), b);
}

TEST_F(Templates, OverlongAlternativeIsNotFound)
{
    std::string file = home.write("y", "");
    std::string longName(5000, 'n');
    // The 5000 characters of N make the first alternative too long. It is skipped and the search
    // goes on with the next one.
    EXPECT_EQ(resolve(("%N:" + file).c_str(), longName.c_str()), file);
    std::string longTemplate = std::string(4100, '/') + "y";
    EXPECT_EQ(resolve(longTemplate.c_str()), "(none)");
}

TEST_F(Templates, SystemPathsNeedTheSimulatedRoot)
{
    // The file exists just below the simulated root, and the system path leads there as long as
    // the variable is set.
    sim.write("etc/X0.hosts", "");
    EXPECT_EQ(resolve("/etc/X0.hosts"), sim / "etc/X0.hosts");
    unsetenv("VANTOR_SIM_ROOT");
    EXPECT_EQ(resolve("/etc/X0.hosts"), "(none)");
}

TEST(Environment, Slots)
{
    EXPECT_STREQ(XcfgQueryEnvironment(XCFG_ENV_HOME), "/usr/X11R6/lib/X11/Lumenor");
    EXPECT_STREQ(XcfgQueryEnvironment(XCFG_ENV_LIBDIR), "/usr/X11R6/lib/X11");
    EXPECT_STREQ(XcfgQueryEnvironment(XCFG_ENV_BINDIR), "/usr/X11R6/bin");
    EXPECT_STREQ(XcfgQueryEnvironment(XCFG_ENV_CPU), "i386");
    EXPECT_STREQ(XcfgQueryEnvironment(XCFG_ENV_MACHINE), "AT386");
    EXPECT_STREQ(XcfgQueryEnvironment(XCFG_ENV_OS), "LINUX");
    // An index outside the slots reads as null. Setting one returns the given value but stores
    // nothing.
    EXPECT_EQ(XcfgQueryEnvironment(6), nullptr);
    EXPECT_EQ(XcfgQueryEnvironment(-1), nullptr);
    const char *s = "other";
    EXPECT_EQ(XcfgSetEnvironment(6, s), s);
    EXPECT_EQ(XcfgQueryEnvironment(6), nullptr);
    // The old pointer is kept so that the last line can restore the slot for other tests.
    const char *old = XcfgQueryEnvironment(XCFG_ENV_OS);
    EXPECT_EQ(XcfgSetEnvironment(XCFG_ENV_OS, s), s);
    EXPECT_EQ(XcfgQueryEnvironment(XCFG_ENV_OS), s);
    XcfgSetEnvironment(XCFG_ENV_OS, old);
}

TEST(HashLookup, NameIgnoresCaseKindMustMatch)
{
    // Names and strings are non-const in XcfgValue, so they need writable arrays instead of
    // literals.
    char n1[] = "Depth", n2[] = "LABEL", s[] = "text", n3[] = "fast";
    XcfgValue depth{n1, XCFG_INTEGER, {.integer = 24}};
    XcfgValue label{n2, XCFG_STRING, {.string = s}};
    XcfgValue fast{n3, XCFG_BOOLEAN, {.integer = 1}};
    XcfgValue *values[] = {&depth, &label, &fast};
    // -1 is neither outcome, so the 0 below proves that a hit writes the flag as well.
    int32_t missing = -1;
    EXPECT_EQ(XcfgHashLookup("DEPTH", XCFG_INTEGER, values, 3, &missing), 24);
    EXPECT_EQ(missing, 0);
    // A string is returned as its pointer in an integer, not as a copy.
    EXPECT_EQ(XcfgHashLookup("label", XCFG_STRING, values, 3, &missing), reinterpret_cast<intptr_t>(s));
    EXPECT_EQ(XcfgHashLookup("FAST", XCFG_BOOLEAN, values, 3, nullptr), 1);
    // The name exists but as an integer, so asking for a string counts as missing and gives 0.
    EXPECT_EQ(XcfgHashLookup("DEPTH", XCFG_STRING, values, 3, &missing), 0);
    EXPECT_EQ(missing, 1);
    // The flag is reset before each lookup, or an earlier miss would hide one that isn't reported.
    missing = 0;
    EXPECT_EQ(XcfgHashLookup("DEPTH", 3, values, 3, &missing), 0);
    EXPECT_EQ(missing, 1);
    missing = 0;
    XcfgHashLookup("DEPTH", XCFG_INTEGER, values, 0, &missing);
    EXPECT_EQ(missing, 1);
    missing = 0;
    XcfgHashLookup(nullptr, XCFG_INTEGER, values, 3, &missing);
    EXPECT_EQ(missing, 1);
}

} // namespace
