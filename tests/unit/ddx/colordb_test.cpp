// The colour database: file format, lower-casing, the ".txt" fallback and
// the bound on client names.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ddx/ddx.h"

namespace {

// Loads small colour files through OsLoadColors and queries them with OsLookupColor. Each test
// gets its own directory, and rgbPath is pointed at a file name in it. The loaded table is
// process-wide and read only once, so it is discarded before and after every test. load() returns
// the loader's messages, which name the file and line at fault, and lookups follow it.
class ColorDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into its argument, so this must be an array and not a
        // string literal.
        char tmpl[] = "/tmp/vantor-colordb-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/Xrgb";
        ddxDiscardColors();
        // Borrows the characters of the member string, so path must not change while the pointer
        // is set.
        rgbPath = const_cast<char *>(path.c_str());
    }
    void TearDown() override
    {
        ddxDiscardColors();
        // Cleared while the fixture still lives; the string it points into goes away with it.
        rgbPath = nullptr;
        // Most tests write just one of the two files, so a failing unlink is expected. rmdir needs
        // both gone.
        unlink(path.c_str());
        unlink((path + ".txt").c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string &file, const std::string &text)
    {
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    // Loads and returns what the loader printed.
    std::string load(bool expectOk = true)
    {
        // Every capture must be ended by its matching Get call before the next one starts.
        testing::internal::CaptureStderr();
        int ok = OsLoadColors();
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, expectOk ? 1 : 0);
        return out;
    }
    bool lookup(const std::string &name, uint16_t rgb[3])
    {
        // Passes a pointer and a length, so the lookup gets no promise of a closing zero byte.
        return OsLookupColor(0, name.data(), unsigned(name.size()), &rgb[0], &rgb[1], &rgb[2]);
    }

    std::string dir, path;
};

TEST_F(ColorDb, NamesMatchInAnyCaseAndKeepTheirBlanks)
{
    // Comments and empty lines are skipped silently. Blanks between the numbers and the name are
    // dropped, but those at the end of "padded" belong to the name.
    write(path, "! comment\n"
                "# comment\n"
                "\n"
                "255 0 0\t\tred\n"
                "173 216 230\t\tlight blue\n"
                "1 2 3 padded  \n"
                "255 255 255 White\n"
                "10 20 30 \xC4pfel\n");
    EXPECT_EQ(load(), "");
    uint16_t rgb[3];
    for (const char *name : {"Red", "RED", "red"}) {
        ASSERT_TRUE(lookup(name, rgb)) << name;
        EXPECT_EQ(rgb[0], 65535);
        EXPECT_EQ(rgb[1], 0);
    }
    EXPECT_TRUE(lookup("light blue", rgb));
    EXPECT_FALSE(lookup("lightblue", rgb));
    EXPECT_FALSE(lookup("padded", rgb));
    EXPECT_TRUE(lookup("padded  ", rgb));
    // Eight-bit values are widened by 257, so 255 gives the full 65535 and 3 gives 771.
    EXPECT_EQ(rgb[2], 3 * 257);
    ASSERT_TRUE(lookup("white", rgb));
    EXPECT_EQ(rgb[0], 65535);
    EXPECT_EQ(rgb[1], 65535);
    EXPECT_EQ(rgb[2], 65535);
    // Latin-1 capitals lower as well.
    EXPECT_TRUE(lookup("\xE4PFEL", rgb));
    // The name need not end with a zero byte: only len bytes count.
    EXPECT_TRUE(OsLookupColor(0, "redXYZ", 3, &rgb[0], &rgb[1], &rgb[2]));
}

TEST_F(ColorDb, BadLinesAreReportedAndSkipped)
{
    // 256 and -1 lie just outside 0 to 255, and the second line has only two numbers.
    write(path, "256 0 0 toored\n"
                "1 2 broken\n"
                "-1 0 0 negative\n"
                "0 0 0 black\n"
                "9 9 9 Black\n");
    // Bad lines do not make the load fail: load() expects success here.
    std::string out = load();
    EXPECT_NE(out.find("Value for \"toored\" out of range: " + path + ":1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Syntax Error: " + path + ":2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Value for \"negative\" out of range: " + path + ":3\n"), std::string::npos) << out;
    uint16_t rgb[3];
    EXPECT_FALSE(lookup("toored", rgb));
    // A later line for the same name, in any case, overwrites.
    ASSERT_TRUE(lookup("black", rgb));
    EXPECT_EQ(rgb[0], 9 * 257);
}

TEST_F(ColorDb, OverlongLineIsSkippedWhole)
{
    // Its tail would otherwise read as a line "1 2 3 tail" of its own.
    std::string line = "0 0 0 " + std::string(9000, 'x') + " 1 2 3 tail\n";
    write(path, line + "4 5 6 after\n");
    std::string out = load();
    EXPECT_NE(out.find("Syntax Error: " + path + ":1\n"), std::string::npos) << out;
    uint16_t rgb[3];
    EXPECT_FALSE(lookup("tail", rgb));
    EXPECT_TRUE(lookup("after", rgb));
}

TEST_F(ColorDb, FallsBackToTxtAndLoadsOnce)
{
    // Only the ".txt" file exists, and its bad second line makes the loader print which name it
    // really opened.
    write(path + ".txt", "1 1 1 fallback\n2 2 x bad\n");
    std::string out = load();
    EXPECT_NE(out.find("Syntax Error: " + path + ".txt:2\n"), std::string::npos) << out;
    uint16_t rgb[3];
    EXPECT_TRUE(lookup("fallback", rgb));
    // Loaded once: a new file is not read again.
    write(path, "3 3 3 later\n");
    // Success without output, although the preferred file now exists: the table already in memory
    // is kept.
    EXPECT_EQ(load(), "");
    EXPECT_FALSE(lookup("later", rgb));
}

TEST_F(ColorDb, MissingDatabaseFindsNothing)
{
    // The message names the configured path, without the ".txt" that was tried as well.
    EXPECT_EQ(load(false), "Couldn't open RGB_DB '" + path + "'\n");
    uint16_t rgb[3];
    EXPECT_FALSE(lookup("red", rgb));
}

TEST_F(ColorDb, ClientNamesOfAnyLengthAreSafe)
{
    write(path, "0 0 255 blue\n");
    load();
    uint16_t rgb[3];
    // The largest length a 16-bit field can carry, as in the X protocol's name requests.
    std::string huge(65535, 'B');
    EXPECT_FALSE(lookup(huge, rgb));
    // A known colour at the front is not enough; the name has to match over its full length.
    huge.replace(0, 4, "blue");
    EXPECT_FALSE(lookup(huge, rgb));
    EXPECT_TRUE(lookup("BLUE", rgb));
}

} // namespace
