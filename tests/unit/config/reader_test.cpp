/*
 * Checks the reader for configuration texts from single tokens up to sections, typed values and
 * lists. A file is opened as a handle, and XcfgSection and XcfgNextSection derive further handles
 * from it, on which the getters look up keys or read lists. Problems are reported through one
 * pending message that is cleared when fetched, so tests fetch it right after the call that should
 * cause it. Handles are collected in the fixture and destroyed after each test, except those that
 * a search reuses and releases itself.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/xcfg_reader.h"
#include "temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::StartsWith;

std::string upper(std::string s)
{
    // The cast is needed because toupper is undefined for negative char values.
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

class Reader : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A file handle is stored before the sections found in it, so it's destroyed first.
        // Sections must therefore be destroyable without their file handle.
        for (XcfgFile *h : handles)
            XcfgDestroy(h);
    }

    // Writes text to a file and opens it; the handle is released after the test.
    XcfgFile *open(const std::string &text, const std::string &name = "test.ini")
    {
        // Messages begin with the path, so it's kept for the expected texts.
        lastPath = dir.write(name, text);
        XcfgGetErrorMessage(); // start with no message
        XcfgFile *h = XcfgOpen(lastPath.c_str());
        if (h)
            handles.push_back(h);
        return h;
    }

    // Takes over a handle returned by a section search. Null passes through, so the search can be
    // wrapped directly and its result tested afterwards.
    XcfgFile *keep(XcfgFile *h)
    {
        if (h)
            handles.push_back(h);
        return h;
    }

    std::vector<std::string> tokens(const std::string &text)
    {
        XcfgFile *h = open(text);
        std::vector<std::string> out;
        // An empty text can't be opened and gives no tokens here, the same as a text whose first
        // token is refused.
        if (!h)
            return out;
        while (const char *t = XcfgNextToken(h))
            out.push_back(t);
        return out;
    }

    std::string message()
    {
        const char *m = XcfgGetErrorMessage();
        // No pending message becomes an empty string, so that silence can be tested with a plain
        // comparison.
        return m ? m : "";
    }

    TempDir dir;
    std::string lastPath;
    std::vector<XcfgFile *> handles;
};

TEST_F(Reader, EmptyOrMissingFileCannotBeOpened)
{
    // An empty file is refused on opening rather than giving a handle without tokens.
    EXPECT_EQ(open(""), nullptr);
    EXPECT_EQ(XcfgOpen((dir / "missing").c_str()), nullptr);
    EXPECT_EQ(XcfgOpen(nullptr), nullptr);
}

TEST_F(Reader, Tokens)
{
    // Plain words are turned to upper case, while quoted ones keep their case and lose the quotes.
    // A backslash before a quote keeps the token open and stays in it. Commas, parentheses, braces
    // and control characters such as \x1a separate tokens without being returned, but = and ; are
    // tokens of their own. Two slashes start a comment even right after a word, whereas one slash
    // belongs to the word.
    struct Case {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"[Screen] key = value;", {"[SCREEN]", "KEY", "=", "VALUE", ";"}},
        {"Mode = \"Mixed Case\";", {"MODE", "=", "Mixed Case", ";"}},
        {"640x480 /dev/ttyS0", {"640X480", "/DEV/TTYS0"}},
        {"a//b\nc", {"A", "C"}},
        {"// whole line\nx", {"X"}},
        {"(a,b){c}\td\r\n\x1a" "e", {"A", "B", "C", "D", "E"}},
        {"\"\" \"\"", {"", ""}},
        {"\"a\\\"b\" c", {"a\\\"b", "C"}},
        {"\"unterminated", {"unterminated"}},
        {"x=1;y", {"X", "=", "1", ";", "Y"}},
        {"-1.5 @a_b [x]", {"-1.5", "@A_B", "[X]"}},
        {"a/b /", {"A/B", "/"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
    // The length is given because the text contains a zero byte, which acts as a separator and
    // doesn't end the file.
    EXPECT_EQ(tokens(std::string("a\0b", 3)), (std::vector<std::string>{"A", "B"}));
}

TEST_F(Reader, IllegalCharacterStopsTheFile)
{
    // The code is the unsigned value of the byte, so \xc8 is reported as 200 and not as a negative
    // number.
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
        int code;
    } cases[] = {
        {"a # b", {"A"}, 35},
        {"a !b", {"A"}, 33},
        {"a \x7f", {"A"}, 127},
        {"a \xc8 b", {"A"}, 200},
        {"a\x01", {"A"}, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
        EXPECT_EQ(message(), "[" + lastPath + ":1] illegal character " + std::to_string(c.code) + "\n");
    }
    // Every later scan stops at the same place.
    XcfgFile *h = open("a # b = 1;");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(XcfgNextToken(h), "A");
    EXPECT_EQ(XcfgNextToken(h), nullptr);
    EXPECT_EQ(XcfgNextToken(h), nullptr);
    // The getters read through the same scanner, so a key behind the illegal character can't be
    // found.
    EXPECT_EQ(XcfgGetString(h, "B", nullptr), nullptr);
}

TEST_F(Reader, QuotedHashDoesNotStopTheFile)
{
    // Inside quotes both characters are ordinary text, though either would stop the file outside
    // them.
    EXPECT_EQ(tokens("a \"#!\" b"), (std::vector<std::string>{"A", "#!", "B"}));
}

TEST_F(Reader, TokenLimit)
{
    // 8191 characters are the longest token that is accepted.
    std::string longest(8191, 'a');
    EXPECT_EQ(tokens(longest + " b"), (std::vector<std::string>{std::string(8191, 'A'), "B"}));
    EXPECT_EQ(message(), "");

    std::string tooLong(8192, 'a');
    // One character more ends the reading: neither a shortened token nor the b after it is
    // returned. Quoted text has the same limit.
    EXPECT_EQ(tokens(tooLong + " b"), (std::vector<std::string>{}));
    EXPECT_EQ(message(), "[" + lastPath + ":1] token longer than 8191 characters\n");

    EXPECT_EQ(tokens("\"" + std::string(9000, 'q') + "\""), (std::vector<std::string>{}));
    EXPECT_THAT(message(), EndsWith("token longer than 8191 characters\n"));
}

TEST_F(Reader, MessagesNameTheLineAfterComments)
{
    XcfgFile *h = open("// one\n// two\n\n[S]\n x = 09;\n");
    ASSERT_NE(h, nullptr);
    XcfgFile *s = keep(XcfgSection(h, nullptr, "[S]"));
    ASSERT_NE(s, nullptr);
    // 09 counts as octal because of its leading 0, and 9 is no octal digit. A malformed value
    // gives 0, not the default of 5, which is meant for absent keys.
    EXPECT_EQ(XcfgGetInt(s, "X", "5"), 0);
    EXPECT_EQ(message(), "[" + lastPath + ":4] integer number expected (X 09)\n");
    EXPECT_EQ(message(), ""); // reported once
}

TEST_F(Reader, SectionNamesIgnoreCaseInTheFileOnly)
{
    XcfgFile *h = open("[Screen]\nName = one;\n");
    ASSERT_NE(h, nullptr);
    // The file's own words are turned to upper case on reading, but the name passed in is compared
    // as it stands. Callers have to write it in capitals, which is why the last lookup fails.
    XcfgFile *s = keep(XcfgSection(h, nullptr, "[SCREEN]"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(XcfgGetString(s, "NAME", nullptr), "ONE");
    EXPECT_STREQ(XcfgSectionName(s), "[SCREEN]");
    EXPECT_EQ(XcfgSection(h, nullptr, "[Screen]"), nullptr);
}

TEST_F(Reader, KeyedLookup)
{
    XcfgFile *h = open("[A]\n"
                       "First = 1;\n"
                       "Dup = first;\n"
                       "Dup = second;\n"
                       "Quoted = \"KeepCase\";\n"
                       "Plain = lowered;\n"
                       "[NESTED]\n"
                       "Late = 3;\n");
    XcfgFile *a = keep(XcfgSection(h, nullptr, "[A]"));
    ASSERT_NE(a, nullptr);
    // If a key appears twice, the first statement wins.
    EXPECT_STREQ(XcfgGetString(a, "DUP", nullptr), "FIRST");
    EXPECT_STREQ(XcfgGetString(a, "QUOTED", nullptr), "KeepCase");
    EXPECT_STREQ(XcfgGetString(a, "PLAIN", nullptr), "LOWERED");
    // Getters restore the position, so the order of calls does not matter.
    EXPECT_EQ(XcfgGetInt(a, "FIRST", "0"), 1);
    // The next header ends the section for key lookups, even if it was meant as a nested one. LATE
    // belongs to [NESTED] and counts as absent here.
    EXPECT_EQ(XcfgGetString(a, "LATE", nullptr), nullptr);
    EXPECT_STREQ(XcfgGetString(a, "LATE", "dflt"), "dflt");
    // Keys are compared as passed in, so one in mixed case doesn't match the upper case text.
    EXPECT_EQ(XcfgGetString(a, "First", nullptr), nullptr);
}

TEST_F(Reader, StatementWithTwoValuesShiftsTheStep)
{
    // The lookup moves on in steps of key, =, value and ;. The extra 2 takes the place of the
    // semicolon, so AFTER no longer falls on the position of a key and the default is returned.
    XcfgFile *h = open("[A]\nList = 1 2;\nAfter = 5;\nLast = 6;\n");
    XcfgFile *a = keep(XcfgSection(h, nullptr, "[A]"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(XcfgGetInt(a, "AFTER", "-7"), -7);
}

TEST_F(Reader, KeyWithoutValueIsASyntaxError)
{
    struct Case {
        // The key is followed by no =, by a header in place of the value, or by the end of the
        // text.
        const char *text;
    } cases[] = {{"[A]\nK 5;\n"}, {"[A]\nK =\n[B]\n"}, {"[A]\nK"}};
    for (const Case &c : cases) {
        XcfgFile *h = open(c.text);
        XcfgFile *a = keep(XcfgSection(h, nullptr, "[A]"));
        ASSERT_NE(a, nullptr);
        // The default is returned along with the message, unlike for a malformed number, which
        // gives 0.
        EXPECT_EQ(XcfgGetInt(a, "K", "9"), 9) << c.text;
        EXPECT_THAT(message(), EndsWith("] synatx error\n")) << c.text;
    }
}

TEST_F(Reader, Integers)
{
    // The prefix sets the base: 0x is hexadecimal and a leading 0 octal, so 010 is 8. Reading
    // stops at the first character that doesn't fit, which makes 12ABC a valid 12. 4294967295 has
    // all 32 bits set and so becomes -1.
    struct Case {
        const char *value;
        int32_t expected;
        bool valid;
    } cases[] = {
        {"0x1F", 31, true}, {"0X10", 16, true}, {"010", 8, true},   {"09", 0, false},
        {"0", 0, true},     {"00", 0, true},    {"-1", -1, true},   {"12ABC", 12, true},
        {"ABC", 0, false},  {"0x", 0, false},   {"-", 0, false},    {"4294967295", -1, true},
        {"99999999999", -1, true},
    };
    for (const Case &c : cases) {
        XcfgFile *h = open(std::string("K = ") + c.value + ";\n");
        ASSERT_NE(h, nullptr);
        // The default of 77 must not show up in any case, since the key is present each time.
        EXPECT_EQ(XcfgGetInt(h, "K", "77"), c.expected) << c.value;
        std::string m = message();
        if (c.valid) {
            EXPECT_EQ(m, "") << c.value;
        } else {
            // The message quotes the value as the scanner returns it, in upper case.
            EXPECT_THAT(m, EndsWith("integer number expected (K " + upper(c.value) + ")\n"));
        }
    }
    XcfgFile *h = open("K = x;\n");
    EXPECT_EQ(XcfgGetSignedInt(h, "K", "1"), 0);
    EXPECT_THAT(message(), EndsWith("] signed integer number expected (K X)\n"));
    // The default is a text and is converted like a value from the file, so 0x20 gives 32. Without
    // a default an absent key gives 0.
    EXPECT_EQ(XcfgGetInt(h, "ABSENT", "0x20"), 32);
    EXPECT_EQ(XcfgGetInt(h, "ABSENT", nullptr), 0);
}

TEST_F(Reader, ScaledNumbers)
{
    // Results are thousandths: 25.175 becomes 25175. Digits after the third are cut off, not
    // rounded, so 28.3221 gives 28322. Nine decimals are accepted, while with ten the fraction is
    // ignored and 1.1234567891 gives 1000. The whole part may be hexadecimal, so 0x10 gives 16000.
    struct Case {
        const char *value;
        int32_t expected;
    } cases[] = {
        {"25.175", 25175}, {"25", 25000},     {"1.05", 1050},      {"0.5", 500},
        {"28.3221", 28322}, {"25.", 25000},   {"1.123456789", 1123}, {"1.1234567891", 1000},
        {"-1.5", -1500},   {"-2", -2000},     {"ABC", -1},         {"0x10", 16000},
    };
    for (const Case &c : cases) {
        XcfgFile *h = open(std::string("K = ") + c.value + ";\n");
        EXPECT_EQ(XcfgGetScaled(h, "K", nullptr), c.expected) << c.value;
        // -1 marks an invalid value and comes with a message. An absent key without a default
        // gives 0 instead.
        if (c.expected == -1) {
            EXPECT_THAT(message(), EndsWith("] Invalid value\n"));
        }
    }
    XcfgFile *h = open("X = 1;\n");
    EXPECT_EQ(XcfgGetScaled(h, "K", nullptr), 0);
    EXPECT_EQ(XcfgGetScaled(h, "K", "3.5"), 3500);
}

TEST_F(Reader, BooleansAndKeywords)
{
    // An unknown word counts as 1 and is reported. The default NO doesn't apply, because the key
    // is present.
    struct Case {
        const char *value;
        int32_t expected;
        bool valid;
    } cases[] = {{"YES", 1, true}, {"no", 0, true}, {"True", 1, true}, {"FALSE", 0, true}, {"MAYBE", 1, false}};
    for (const Case &c : cases) {
        XcfgFile *h = open(std::string("B = ") + c.value + ";\n");
        EXPECT_EQ(XcfgGetBool(h, "B", "NO"), c.expected) << c.value;
        EXPECT_EQ(message().empty(), c.valid) << c.value;
    }
    XcfgFile *h = open("E = MEDIUM;\nF = odd;\n");
    // After the default come pairs of word and number, closed by a null pointer. Without that null
    // the call would read past its arguments.
    EXPECT_EQ(XcfgGetEnum(h, "E", "LOW", "LOW", 1, "MEDIUM", 2, "HIGH", 3, nullptr), 2);
    // G is absent, so the default word is looked up in the same pairs and gives 3.
    EXPECT_EQ(XcfgGetEnum(h, "G", "HIGH", "LOW", 1, "MEDIUM", 2, "HIGH", 3, nullptr), 3);
    // A word that isn't among the pairs gives the number of the last pair, along with a message.
    EXPECT_EQ(XcfgGetEnum(h, "F", nullptr, "LOW", 1, "MEDIUM", 2, nullptr), 2);
    EXPECT_THAT(message(), EndsWith("] Invalid value\n"));
    // With no pairs there is no last one to take, so the result is 0.
    EXPECT_EQ(XcfgGetEnum(h, "F", nullptr, nullptr), 0);
    EXPECT_EQ(XcfgGetEnum(h, "G", nullptr, "LOW", 1, nullptr), 0);
}

TEST_F(Reader, VisitingSectionsOfOneName)
{
    XcfgFile *h = open("[INPUT] n = 1;\n[SCREEN] n = 2;\n[INPUT] n = 3;\n[INPUT] n = 4;\n");
    std::vector<int> seen;
    // This handle isn't kept for TearDown, because the loop hands it back to the search that
    // reuses it.
    XcfgFile *s = XcfgSection(h, nullptr, "[INPUT]");
    while (s) {
        seen.push_back(XcfgGetInt(s, "N", "0"));
        // A null name repeats the search for the current name, starting after this section.
        // Passing &s lets the call reuse the handle. When nothing is found, the handle is released
        // and s becomes null, which ends the loop.
        s = XcfgSection(s, &s, nullptr);
    }
    EXPECT_THAT(seen, ElementsAre(1, 3, 4));
}

TEST_F(Reader, SubsectionSearchIsNotBoundedByItsSection)
{
    // [RESOLUTIONS] stands behind the second [SCREEN], yet a search from the first one reaches it.
    // Callers can't take a subsection that was found as belonging to the section they started
    // from.
    XcfgFile *h = open("[SCREEN] n = 1;\n"
                       "[SCREEN] n = 2;\n[RESOLUTIONS] 640x480;\n");
    XcfgFile *first = keep(XcfgSection(h, nullptr, "[SCREEN]"));
    ASSERT_NE(first, nullptr);
    XcfgFile *res = keep(XcfgSection(first, nullptr, "[RESOLUTIONS]"));
    ASSERT_NE(res, nullptr);
    char **list = nullptr;
    ASSERT_EQ(XcfgGetStringArray(res, &list), 1);
    EXPECT_STREQ(list[0], "640X480");
    // The strings and the array that holds them are separate allocations.
    free(list[0]);
    free(list);
    // A header that repeats an outer name of the path is not a subsection.
    EXPECT_EQ(XcfgSection(first, nullptr, "[SCREEN]"), nullptr);
}

TEST_F(Reader, NextSectionAndReusedHandles)
{
    XcfgFile *h = open("[INPUT] a = 1;\n[BUTTON] b = 2;\n[VALUATOR] c = 3;\n");
    XcfgFile *in = keep(XcfgSection(h, nullptr, "[INPUT]"));
    // The next section is taken whatever its name.
    XcfgFile *next = keep(XcfgNextSection(in));
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(XcfgSectionName(next), "[BUTTON]");
    EXPECT_EQ(XcfgGetInt(next, "B", "0"), 2);
    // Not stored yet, because the variable is reused below and its handle must be registered just
    // once.
    XcfgFile *third = XcfgNextSection(next);
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(XcfgSectionName(third), "[VALUATOR]");
    EXPECT_EQ(XcfgNextSection(third), nullptr);
    // Reuse a handle variable for a search from another handle.
    XcfgFile *again = XcfgSection(h, &third, "[BUTTON]");
    // The same handle now points to another section, so the search made no second one that would
    // need releasing.
    EXPECT_EQ(again, third);
    keep(again);
    EXPECT_EQ(XcfgGetInt(again, "B", "0"), 2);
    XcfgFile *gone = XcfgSection(h, &again, "[MISSING]");
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(again, nullptr);
    // The failed search has already destroyed the handle, and without this line TearDown would
    // destroy it again.
    handles.pop_back(); // released by the failed search
}

TEST_F(Reader, SectionPathLimit)
{
    std::string text;
    // Twenty headers make sure that [S16] exists, so that it can be refused only because of the
    // depth.
    for (int i = 0; i < 20; i++)
        text += "[S" + std::to_string(i) + "]\n";
    XcfgFile *h = open(text);
    XcfgFile *s = h;
    std::vector<XcfgFile *> chain;
    for (int i = 0; i < 16; i++) {
        // Each search starts from the section found before, which adds one name to the path until
        // it holds 16.
        s = XcfgSection(s, nullptr, ("[S" + std::to_string(i) + "]").c_str());
        ASSERT_NE(s, nullptr) << i;
        chain.push_back(keep(s));
    }
    EXPECT_EQ(XcfgSection(s, nullptr, "[S16]"), nullptr);
    EXPECT_THAT(message(), EndsWith("] section path deeper than 16 names at \"[S16]\"\n"));
    // Moving on to the next section would also need a 17th name.
    EXPECT_EQ(XcfgNextSection(s), nullptr);
}

TEST_F(Reader, FreeTextAndComments)
{
    XcfgFile *h = open("[FONTPATH] \"/a\";\n"
                       "[RGBPATH] \"/usr/lib/X11/rgb\";\n"
                       "[COMMENT]\r\n  A board\nfor testing\r\n\n[NEXT]\n");
    // The result is a copy without quotes, owned by the caller.
    char *rgb = XcfgGetText(h, "[RGBPATH]");
    ASSERT_NE(rgb, nullptr);
    EXPECT_STREQ(rgb, "/usr/lib/X11/rgb");
    free(rgb);
    // [FONTPATH] stands before the section that was just read and is still found.
    char *joined = XcfgGetText(h, "[FONTPATH]");
    EXPECT_STREQ(joined, "/a");
    free(joined);
    EXPECT_EQ(XcfgGetText(h, "[NOPE]"), nullptr);
    // A comment isn't split into tokens: case, indentation and inner line breaks stay. It runs
    // from the line after the header to the next opening bracket, and the line ends around it are
    // removed.
    char *comment = XcfgGetComment(h);
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(comment, "  A board\nfor testing");
    free(comment);

    // The header must be followed by a line end, and the text by a later bracket. If either is
    // lacking, there is no comment.
    XcfgFile *none = open("[COMMENT] no line end");
    EXPECT_EQ(XcfgGetComment(none), nullptr);
    XcfgFile *open_ended = open("[COMMENT]\ntext without a later bracket\n");
    EXPECT_EQ(XcfgGetComment(open_ended), nullptr);
}

TEST_F(Reader, FreeTextLimit)
{
    // Each part is well below the token limit, so it is the joined length of 9000 that is refused.
    std::string parts;
    for (int i = 0; i < 3; i++)
        parts += "\"" + std::string(3000, 'a' + i) + "\" ";
    XcfgFile *h = open("[T] " + parts + ";\n");
    EXPECT_EQ(XcfgGetText(h, "[T]"), nullptr);
    EXPECT_THAT(message(), EndsWith("] text of [T] longer than 8191 characters\n"));
    // 4000 and 4191 characters make exactly 8191, which also shows that the parts are joined
    // without a separator.
    XcfgFile *fits = open("[T] \"" + std::string(4000, 'x') + "\" \"" + std::string(4191, 'y') + "\";");
    char *text = XcfgGetText(fits, "[T]");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 8191u);
    free(text);
}

TEST_F(Reader, Versions)
{
    // Both parts are read as integers with a prefix, so 0x2.010 is version 2.8. The dot and the
    // closing semicolon are required, and if either is missing both numbers become -1.
    struct Case {
        const char *text;
        int32_t major, minor;
    } cases[] = {
        {"[VERSION] 2.1;", 2, 1},     {"[VERSION] 0x2.010;", 2, 8}, {"[VERSION] 0.5;", 0, 5},
        {"[VERSION] 2;", -1, -1},     {"[VERSION] 2.1", -1, -1},    {"[VERSION] A.1;", -1, -1},
        {"[OTHER] 2.1;", -1, -1},
    };
    for (const Case &c : cases) {
        XcfgFile *h = open(c.text);
        // Starting at 0 shows that a failure writes the -1 itself.
        int32_t major = 0, minor = 0;
        XcfgGetVersion(h, &major, &minor);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
}

TEST_F(Reader, Lists)
{
    // The first list ends with a semicolon, the second with the next header.
    XcfgFile *h = open("[CLOCKS] 25.175 28.322 0x10;\n[INTS] 1 0x10 010 -3\n[NEXT] 7;");
    XcfgFile *c = keep(XcfgSection(h, nullptr, "[CLOCKS]"));
    int32_t *values = nullptr;
    ASSERT_EQ(XcfgGetScaledArray(c, &values), 3);
    EXPECT_THAT(std::vector<int32_t>(values, values + 3), ElementsAre(25175, 28322, 16000));
    free(values);
    XcfgFile *i = keep(XcfgSection(h, nullptr, "[INTS]"));
    ASSERT_EQ(XcfgGetIntArray(i, &values), 4);
    EXPECT_THAT(std::vector<int32_t>(values, values + 4), ElementsAre(1, 16, 8, -3));
    free(values);
    // The header that ended the list was consumed.
    EXPECT_STREQ(XcfgNextToken(i), "7");

    XcfgFile *empty = open("[E] ;");
    XcfgFile *e = keep(XcfgSection(empty, nullptr, "[E]"));
    ASSERT_EQ(XcfgGetIntArray(e, &values), 0);
    // An empty list is still an allocated array, so the caller frees it like a filled one.
    EXPECT_NE(values, nullptr);
    free(values);

    XcfgFile *bad = open("[B] 1 two 3;");
    XcfgFile *b = keep(XcfgSection(bad, nullptr, "[B]"));
    values = reinterpret_cast<int32_t *>(1);
    // An invalid entry gives -1 and a null pointer, so none of the values before it are returned
    // and there is nothing to free.
    EXPECT_EQ(XcfgGetIntArray(b, &values), -1);
    EXPECT_EQ(values, nullptr);
    EXPECT_THAT(message(), EndsWith("] Invalid value\n"));
}

TEST_F(Reader, LongListsGrow)
{
    std::string body;
    std::vector<int32_t> expected;
    // The reader can't know the length in advance. Comparing all 100 values shows that none is
    // lost or moved as the array grows.
    for (int i = 0; i < 100; i++) {
        body += std::to_string(i * 3) + " ";
        expected.push_back(i * 3);
    }
    XcfgFile *h = open("[L] " + body + ";");
    XcfgFile *l = keep(XcfgSection(h, nullptr, "[L]"));
    int32_t *values = nullptr;
    ASSERT_EQ(XcfgGetIntArray(l, &values), 100);
    EXPECT_THAT(std::vector<int32_t>(values, values + 100), ElementsAreArray(expected));
    free(values);
}

TEST_F(Reader, IntegerRanges)
{
    // The result is a list of pairs of lower and upper bound, so five pairs are ten numbers. A
    // single number fills both places: 31 becomes 31, 31. A minus sign standing alone joins two
    // numbers, while -5 is a negative number. Both CLOCKS statements of the section are collected,
    // OTHER is skipped, and the one after [NEXT] isn't reached.
    XcfgFile *h = open("[R]\nCLOCKS 25 - 28 31;\nOTHER 1 2;\nCLOCKS 40 -5 0x10 - 0x12;\n[NEXT]\nCLOCKS 99;\n");
    XcfgFile *r = keep(XcfgSection(h, nullptr, "[R]"));
    int32_t *pairs = nullptr;
    ASSERT_EQ(XcfgGetIntRange(r, "CLOCKS", &pairs), 5);
    EXPECT_THAT(std::vector<int32_t>(pairs, pairs + 10), ElementsAre(25, 28, 31, 31, 40, 40, -5, -5, 16, 18));
    free(pairs);

    // The upper bound isn't a number, which makes the whole list invalid, not just this pair.
    XcfgFile *bad = open("[R] CLOCKS 1 - x;");
    XcfgFile *b = keep(XcfgSection(bad, nullptr, "[R]"));
    EXPECT_EQ(XcfgGetIntRange(b, "CLOCKS", &pairs), -1);
    EXPECT_EQ(pairs, nullptr);
    EXPECT_THAT(message(), EndsWith("] Invalid value\n"));
}

TEST_F(Reader, TypedValues)
{
    // An entry is a name, a kind and a value with nothing between them, so the reads below depend
    // on their order.
    XcfgFile *h = open("depth INTEGER 0x10 name STRING \"Mixed\" fast boolean yes slow BOOLEAN no "
                       "odd FLOAT 1 bad INTEGER zz");
    XcfgValue *v = XcfgReadValue(h);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->name, "DEPTH");
    EXPECT_EQ(v->kind, XCFG_INTEGER);
    EXPECT_EQ(v->value.integer, 16);
    XcfgFreeValue(v);
    v = XcfgReadValue(h);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, XCFG_STRING);
    EXPECT_STREQ(v->value.string, "Mixed");
    XcfgValue *copy = XcfgCopyValue(v);
    // The original is released before the copy is read, so the copy must own its name and its
    // string.
    XcfgFreeValue(v);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "NAME");
    EXPECT_STREQ(copy->value.string, "Mixed");
    XcfgFreeValue(copy);
    v = XcfgReadValue(h);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, XCFG_BOOLEAN);
    EXPECT_EQ(v->value.integer, 1);
    XcfgFreeValue(v);
    v = XcfgReadValue(h);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value.integer, 0);
    XcfgFreeValue(v);
    EXPECT_EQ(XcfgReadValue(h), nullptr); // FLOAT is no kind
    XcfgNextToken(h);                      // the value of the refused entry
    EXPECT_EQ(XcfgReadValue(h), nullptr);  // zz is no integer
    EXPECT_EQ(XcfgReadValue(h), nullptr);  // end of text
}

} // namespace
