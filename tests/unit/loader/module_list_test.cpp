// The module list file.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "loader/loader_private.h"
#include "temp_dir.h"
#include "vantor/os.h"
#include "vantor/xcfg.h"

namespace {

// Points the home directory at a temporary tree with two placeholder modules and starts each test
// with an empty error log. Standard error is captured from SetUp to TearDown to keep the expected
// complaints out of the test output.
class ModuleList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be read before it is overwritten; TearDown puts it back for the tests that follow.
        savedHome = XcfgQueryEnvironment(XCFG_ENV_HOME);
        XcfgSetEnvironment(XCFG_ENV_HOME, home.path().c_str());
        home.write("modules/a.ddx", "x");
        home.write("modules/b.lim", "x");
        // The log is global and keeps its text between tests, so both the text and its length are
        // reset.
        ddxErrorLog[0] = '\0';
        ddxErrorLogLength = 0;
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        ::testing::internal::GetCapturedStderr();
        XcfgSetEnvironment(XCFG_ENV_HOME, savedHome);
        XdlFreeModuleList(list);
    }
    std::string log() const { return std::string(ddxErrorLog, ddxErrorLogLength); }
    // Counts up to the entry with a null pattern. A null list also gives 0, so a test that cares
    // about the difference checks the pointer itself.
    int count() const
    {
        int n = 0;
        while (list && list[n].pattern)
            n++;
        return n;
    }

    TempDir home;
    const char *savedHome = nullptr;
    ModulePattern *list = nullptr;
};

TEST_F(ModuleList, KeepsReadableEntriesInFileOrderAndReportsBadLines)
{
    std::string absolute = home / "modules/b.lim";
    std::string text = "# comment line\n"
                       "^a a.ddx YES\n"
                       "\n"
                       "^b b.lim\n"
                       "  # x.ddx no\n"
                       "^missing missing.ddx yes\n"
                       "b$ " + absolute + " no extra words\n"
                       "\t^c   a.ddx   yEs\n"
                       "last a.ddx maybe";
    list = XdlReadModuleFile(home.write("etc/Xmodules", text).c_str());
    ASSERT_EQ(count(), 4);
    EXPECT_STREQ(list[0].pattern, "^a");
    EXPECT_STREQ(list[0].file, "a.ddx");
    // The third field is compared without regard to case: YES and yEs give 1, while no and even
    // maybe give 0.
    EXPECT_EQ(list[0].load, 1);
    EXPECT_STREQ(list[1].pattern, "b$");
    EXPECT_EQ(list[1].file, absolute);
    EXPECT_EQ(list[1].load, 0);
    EXPECT_STREQ(list[2].pattern, "^c");
    EXPECT_EQ(list[2].load, 1);
    // The last line has no newline at its end and must still be read.
    EXPECT_STREQ(list[3].pattern, "last");
    EXPECT_EQ(list[3].load, 0);
    EXPECT_EQ(list[4].file, nullptr);
    EXPECT_EQ(log(), "Syntax Error: Xmodules:3\nSyntax Error: Xmodules:4\nSyntax Error: Xmodules:5\n");
}

TEST_F(ModuleList, LineOfTheLongestLengthIsRead)
{
    // The tail is 9 characters, so the pattern has 8182 and the line comes to exactly 8191 without
    // its newline.
    std::string pattern(8191 - strlen(" a.ddx no"), 'p');
    std::string text = pattern + " a.ddx no\n" + std::string(9000, 'q') + " a.ddx no\nz a.ddx no\n";
    list = XdlReadModuleFile(home.write("etc/Xmodules", text).c_str());
    ASSERT_EQ(count(), 2);
    EXPECT_EQ(list[0].pattern, pattern);
    EXPECT_STREQ(list[1].pattern, "z");
    EXPECT_EQ(log(), "Syntax Error: Xmodules:2\n");
}

TEST_F(ModuleList, IsFoundUnderTheInstallationRoot)
{
    home.write("etc/Xmodules", "^a a.ddx no\n");
    list = XdlReadModuleList();
    ASSERT_EQ(count(), 1);
    EXPECT_STREQ(list[0].file, "a.ddx");
}

TEST_F(ModuleList, MissingFileGivesNoListAtAll)
{
    list = XdlReadModuleList();
    EXPECT_EQ(list, nullptr);
    // Found by default, the file is reported by its short name; opened by path, as below, it is
    // reported by the full path.
    EXPECT_EQ(log(), "Failed to open \"Xmodules\"\n");
    ddxErrorLog[0] = '\0';
    ddxErrorLogLength = 0;
    std::string path = home / "etc/none";
    EXPECT_EQ(XdlReadModuleFile(path.c_str()), nullptr);
    EXPECT_EQ(log(), "Failed to open \"" + path + "\"\n");
}

TEST_F(ModuleList, EmptyFileGivesAnEmptyList)
{
    list = XdlReadModuleFile(home.write("etc/Xmodules", "").c_str());
    // An empty file still gives a list, holding just its end entry, unlike a missing file.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count(), 0);
}

TEST(ShippedModuleList, HasNoSyntaxErrors)
{
    // This test does not use the fixture, so it has to clear the log itself.
    ddxErrorLog[0] = '\0';
    ddxErrorLogLength = 0;
    ::testing::internal::CaptureStderr();
    ModulePattern *shipped = XdlReadModuleFile(VANTOR_SOURCE_DIR "/home/etc/Xmodules");
    ::testing::internal::GetCapturedStderr();
    // Expectations that do not stop the test, so the list is freed in any case.
    EXPECT_NE(shipped, nullptr);
    EXPECT_EQ(std::string(ddxErrorLog, ddxErrorLogLength), "");
    XdlFreeModuleList(shipped);
}

} // namespace
