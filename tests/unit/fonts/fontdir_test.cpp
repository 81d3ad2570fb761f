// Local font directories: fonts.dir and fonts.alias reading, the
// "unscaled" attribute, scaled instances, wildcard matching and change
// detection.
#include <utime.h>

#include "font_fixture.h"
#include "fonts/fontdir.h"

using namespace fonttest;

namespace {

// The fixture owns the directory in dir. A test that frees it early must set it to null or read a
// new one, or TearDown would free it again.
class FontDirTest : public ::testing::Test {
protected:
    // Atoms and renderers are global to the process, so they are set up once for the suite and not
    // for each test.
    static void SetUpTestSuite()
    {
        InitAtoms();
        registerRenderers();
    }
    void TearDown() override { FontDirFree(dir); }

    // The element is a path, optionally followed by attributes after a semicolon. On success the
    // new directory replaces the pointer in dir without freeing the old one, so free that first.
    int read(const std::string &element) { return FontDirRead(element.c_str(), &dir); }

    // The record borrows the name for the length of the call. Length and dash count must agree
    // with the string, so both are computed here.
    FontEntryPtr find(FontTablePtr table, const char *name)
    {
        FontNameRec rec{const_cast<char *>(name), static_cast<short>(strlen(name)),
                        static_cast<short>(FontFileCountDashes(name, static_cast<int>(strlen(name))))};
        return FontFileFindNameInDir(table, &rec);
    }
    // The resolved name of an alias, or "" when there is no such alias.
    std::string alias(const char *name)
    {
        // Aliases are kept in the same table as the bitmap fonts, so the entry type has to be
        // checked before the alias part of the union is read.
        FontEntryPtr e = find(&dir->nonScalable, name);
        return e && e->type == FONT_ENTRY_ALIAS ? e->u.alias.resolved : "";
    }

    TempDir tmp;
    FontDirectoryPtr dir = nullptr;
};

struct AliasCase {
    const char *text;
    int status;
    std::vector<std::pair<const char *, const char *>> aliases;
};

TEST_F(FontDirTest, AliasFileSyntax)
{
    // Names and targets are folded to lower case, an exclamation mark starts a comment at the
    // start of a line but is kept inside a word, and a name without a target fails the whole read.
    // FILE_NAMES_ALIASES makes an alias from each file name without its suffix, so one.fake
    // becomes "one".
    const AliasCase cases[] = {
        {"plain target\n", Successful, {{"plain", "target"}}},
        {"\"two words\" target\n", Successful, {{"two words", "target"}}},
        {"two\\ words target\n", Successful, {{"two words", "target"}}},
        {"! a comment line\nx y\n", Successful, {{"x", "y"}}},
        {"x! y!\n", Successful, {{"x!", "y!"}}},
        {"Upper \"MiXeD Name\"\n", Successful, {{"upper", "mixed name"}}},
        {"a b c d\n", Successful, {{"a", "b"}, {"c", "d"}}},
        {"\n\n  \t\nlast one", Successful, {{"last", "one"}}},
        {"lonely\n", BadFontPath, {}},
        {"lonely", BadFontPath, {}},
        {"FILE_NAMES_ALIASES\n", Successful, {{"one", "-x-one-medium-r-normal--10-100-75-75-c-60-iso8859-1"}}},
    };
    for (const AliasCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The font file itself is not created; reading the directory needs only its name and a
        // renderer for the suffix.
        tmp.write("fonts.dir", "1\none.fake -x-one-medium-r-normal--10-100-75-75-c-60-iso8859-1\n");
        tmp.write("fonts.alias", c.text);
        EXPECT_EQ(read(tmp.path), c.status);
        if (c.status != Successful) {
            // A failed read hands back no directory, so there is nothing to free before the next
            // case.
            EXPECT_EQ(dir, nullptr);
            continue;
        }
        for (auto &[name, resolved] : c.aliases)
            EXPECT_EQ(alias(name), resolved) << name;
        FontDirFree(dir);
        dir = nullptr;
    }
}

TEST_F(FontDirTest, OverlongAliasTokenRejectsItsLine)
{
    tmp.write("fonts.dir", "0\n");
    // The long token takes its own line with it, target included, and parsing resumes on the next
    // line. With no fonts listed, the count of 1 below is the surviving alias.
    tmp.write("fonts.alias", std::string(1024, 'a') + " target\nok fine\n");
    ASSERT_EQ(read(tmp.path), Successful);
    EXPECT_EQ(alias("ok"), "fine");
    EXPECT_EQ(dir->nonScalable.used, 1);
}

struct DirCase {
    const char *name;
    std::string dirText; // empty: no fonts.dir
    const char *aliasText; // null: no fonts.alias
    int status;
};

TEST_F(FontDirTest, DirectoryFiles)
{
    // The length limits are tested on both sides: 1018 letters plus ".fake" make 1023 bytes and
    // pass, while 1019 make 1024 and fail. The huge count is paired with a single font line and
    // must still succeed.
    const DirCase cases[] = {
        {"one font", "1\nf.fake font\n", nullptr, Successful},
        {"blank lines skipped", "1\n\nf.fake font\n\n", nullptr, Successful},
        {"suffix without renderer", "2\nf.fake font\ng.xyz other\n", nullptr, BadFontPath},
        {"count not a number", "x\nf.fake font\n", nullptr, BadFontPath},
        {"negative count", "-1\n", nullptr, BadFontPath},
        {"count and junk", "1 2\nf.fake font\n", nullptr, BadFontPath},
        {"one field", "1\nf.fake\n", nullptr, BadFontPath},
        {"huge count is bounded", "2000000000\nf.fake font\n", nullptr, Successful},
        {"file name of 1023 bytes", "1\n" + std::string(1018, 'f') + ".fake font\n", nullptr, Successful},
        {"file name of 1024 bytes", "1\n" + std::string(1019, 'f') + ".fake font\n", nullptr, BadFontPath},
        {"font name of 1024 bytes", "1\nf.fake " + std::string(1024, 'n') + "\n", nullptr, BadFontPath},
        {"aliases only", "", "a b\n", Successful},
        {"neither file", "", nullptr, BadFontPath},
    };
    for (const DirCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the previous case must go first, or "aliases only" would still find a
        // fonts.dir. In the first round there is nothing to remove and the error is ignored.
        unlink(tmp.file("fonts.dir").c_str());
        unlink(tmp.file("fonts.alias").c_str());
        if (!c.dirText.empty())
            tmp.write("fonts.dir", c.dirText);
        if (c.aliasText)
            tmp.write("fonts.alias", c.aliasText);
        EXPECT_EQ(read(tmp.path), c.status);
        FontDirFree(dir);
        dir = nullptr;
    }
}

TEST_F(FontDirTest, FifoDirectoryFilesAreRefused)
{
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // refuse it could hang the test here.
    ASSERT_EQ(mkfifo(tmp.file("fonts.dir").c_str(), 0600), 0);
    EXPECT_EQ(read(tmp.path), BadFontPath);
    unlink(tmp.file("fonts.dir").c_str());
    ASSERT_EQ(mkfifo(tmp.file("fonts.alias").c_str(), 0600), 0);
    EXPECT_EQ(read(tmp.path), BadFontPath);
}

TEST_F(FontDirTest, UnscaledAttribute)
{
    // Zero pixel size, point size and average width mark a scalable name, and the .scal renderer
    // can scale, so the attribute alone decides which table gets the entry.
    const char *line = "1\ns.scal -foo-bar-medium-r-normal--0-0-0-0-p-0-iso8859-1\n";
    struct {
        // The attribute is matched by its beginning, so "unscaledmore" counts as well, and it is
        // found after a later semicolon too.
        const char *suffix;
        bool scalable;
    } cases[] = {{"", true}, {";unscaled", false}, {";unscaledmore", false}, {";other", true},
                 {";a;unscaled", false}, {";a;b", true}};
    tmp.write("fonts.dir", line);
    for (auto &c : cases) {
        SCOPED_TRACE(c.suffix);
        ASSERT_EQ(read(tmp.path + c.suffix), Successful);
        EXPECT_EQ(dir->scalable.used, c.scalable ? 1 : 0);
        EXPECT_EQ(dir->nonScalable.used, c.scalable ? 0 : 1);
        // The attributes are stored without the leading semicolon, and as null when the element
        // has none.
        EXPECT_STREQ(dir->attributes ? dir->attributes : "", c.suffix[0] ? c.suffix + 1 : "");
        EXPECT_EQ(dir->directory, tmp.path + "/");
        FontDirFree(dir);
        dir = nullptr;
    }
}

TEST_F(FontDirTest, SizedScalableLineBecomesScaledInstance)
{
    // Both lines describe the same font, one with zero sizes and one at 12 pixels. They become one
    // scalable entry, and the sized line is attached to it as a ready-made instance.
    tmp.write("fonts.dir", "2\n"
                           "s.scal -foo-bar-medium-r-normal--0-0-75-75-p-0-iso8859-1\n"
                           "s12.scal -foo-bar-medium-r-normal--12-120-75-75-p-70-iso8859-1\n");
    ASSERT_EQ(read(tmp.path), Successful);
    ASSERT_EQ(dir->scalable.used, 1);
    FontEntryPtr s = &dir->scalable.entries[0];
    EXPECT_STREQ(s->name.name, "-foo-bar-medium-r-normal--0-0-75-75-p-0-iso8859-1");
    // The line at the default point size gives the defaults and the file.
    EXPECT_STREQ(s->u.scalable.fileName, "s12.scal");
    ASSERT_EQ(s->u.scalable.extra->numScaled, 1);
    FontScaledRec &scaled = s->u.scalable.extra->scaled[0];
    ASSERT_NE(scaled.bitmap, nullptr);
    EXPECT_STREQ(scaled.bitmap->name.name, "-foo-bar-medium-r-normal--12-120-75-75-p-70-iso8859-1");
    // The matrix holds floating-point values, so the height is rounded before it is compared.
    EXPECT_EQ(static_cast<int>(scaled.vals.pixel_matrix[3] + 0.5), 12);
    // Compares pointers: the scaled instance refers to the entry in the bitmap table and not to a
    // copy.
    EXPECT_EQ(find(&dir->nonScalable, "-foo-bar-medium-r-normal--12-120-75-75-p-70-iso8859-1"), scaled.bitmap);
}

struct MatchCase {
    const char *name;
    const char *pattern;
    bool match;
};

TEST(FontNameMatch, Patterns)
{
    // This name has 14 dashes. The pattern below made of 15 dash-star pairs needs one more than
    // that, so it must fail although its stars match anything.
    const char *xlfd = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
    const MatchCase cases[] = {
        {"fixed", "fixed", true},
        {"fixed", "fix*", true},
        {"fixed", "*", true},
        {"fixed", "f?xed", true},
        {"fixed", "f?x", false},
        {"fixed", "fixed?", false},
        {"fixed", "*d", true},
        {"fixed", "*x*", true},
        {xlfd, "-misc-fixed-*", true},
        {xlfd, "-*-fixed-medium-r-*-*-13-*-*-*-*-*-*-*", true},
        {xlfd, "*-13-*", true},
        {xlfd, "-*-*-*-*-*-*-14-*-*-*-*-*-*-*", false},
        {xlfd, "-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*", false},
        {xlfd, "*fixed*", true},
        {xlfd, "-misc-fixed", false},
        {xlfd, "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-?", true},
    };
    for (const MatchCase &c : cases) {
        int len = static_cast<int>(strlen(c.pattern));
        FontNameRec pat{const_cast<char *>(c.pattern), static_cast<short>(len),
                        static_cast<short>(FontFileCountDashes(c.pattern, len))};
        EXPECT_EQ(FontDirMatchName(c.name, static_cast<int>(strlen(c.name)), &pat) != 0, c.match)
            << c.name << " ~ " << c.pattern;
    }
}

TEST(FontNameMatch, ManyStarsOnALongNameEndQuickly)
{
    // The name has no "b", so the first pattern cannot match. A matcher that retried each star at
    // each position would go through a vast number of combinations before giving up. No time limit
    // is checked; a slow matcher shows as a test that does not finish.
    std::string name(1000, 'a');
    std::string pattern;
    for (int i = 0; i < 60; ++i)
        pattern += "*a";
    pattern += "*b";
    FontNameRec pat{&pattern[0], static_cast<short>(pattern.size()), 0};
    EXPECT_FALSE(FontDirMatchName(name.c_str(), static_cast<int>(name.size()), &pat));
    // Changes the character in place, so the pointer and length held by the pattern record stay
    // valid.
    pattern.back() = 'a';
    EXPECT_TRUE(FontDirMatchName(name.c_str(), static_cast<int>(name.size()), &pat));
}

TEST_F(FontDirTest, ListingFollowsSortedPrefix)
{
    // The lines are deliberately out of order, while the expected lists are sorted by font name; a
    // limit of 2 therefore returns the first two in that order.
    tmp.write("fonts.dir", "4\nc.fake cc\na.fake aa\nb1.fake ba\nb2.fake bb\n");
    ASSERT_EQ(read(tmp.path), Successful);
    struct {
        const char *pattern;
        int max;
        std::vector<std::string> names;
    } cases[] = {{"*", 10, {"aa", "ba", "bb", "cc"}}, {"*", 2, {"aa", "ba"}}, {"b*", 10, {"ba", "bb"}},
                 {"bb", 10, {"bb"}}, {"zz", 10, {}}, {"?a", 10, {"aa", "ba"}}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        FontNamesPtr names = MakeFontNamesRecord(4);
        int len = static_cast<int>(strlen(c.pattern));
        FontNameRec pat{const_cast<char *>(c.pattern), static_cast<short>(len), 0};
        EXPECT_EQ(FontDirFindNames(&dir->nonScalable, &pat, c.max, names), Successful);
        std::vector<std::string> got;
        // Each name is taken with its stored length, so the check does not rely on a terminating
        // zero.
        for (int i = 0; i < names->nnames; ++i)
            got.emplace_back(names->names[i], names->length[i]);
        EXPECT_EQ(got, c.names);
        FreeFontNames(names);
    }
}

TEST_F(FontDirTest, ChangeDetection)
{
    tmp.write("fonts.dir", "1\nf.fake font\n");
    ASSERT_EQ(read(tmp.path), Successful);
    EXPECT_FALSE(FontDirChanged(dir));
    // A fonts.alias that appears is a change.
    tmp.write("fonts.alias", "a b\n");
    EXPECT_TRUE(FontDirChanged(dir));
    // Reading again records the new state of the files, so the alias file that was a change before
    // no longer counts as one.
    FontDirFree(dir);
    ASSERT_EQ(read(tmp.path), Successful);
    EXPECT_FALSE(FontDirChanged(dir));
    // So is a touched fonts.dir.
    struct utimbuf times = {1000, 1000};
    // Sets the time back to 1970 without touching the contents, so a file that merely looks older
    // must also count as changed.
    utime(tmp.file("fonts.dir").c_str(), &times);
    EXPECT_TRUE(FontDirChanged(dir));
}

} // namespace
