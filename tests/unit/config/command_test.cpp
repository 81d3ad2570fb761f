/*
 * Checks the translation of command text into a program of 32-bit words by XcfgGetCommand. The
 * compile helper puts the text into a section of a temporary file, runs the library on it and
 * copies out the words and any message. Tables of cases then cover accepted statements and errors,
 * and a last test the size limit.
 */
#include <stdlib.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/xcfg_reader.h"
#include "temp_dir.h"

namespace {

using ::testing::EndsWith;

// The kind goes in the top byte and the payload in the low 24 bits: w(1, 0x3c4) is 0x010003c4. A
// larger payload would spill into the kind.
constexpr uint32_t w(uint32_t kind, uint32_t payload)
{
    return kind << 24 | payload;
}

struct Compiled {
    bool ok;
    std::vector<uint32_t> words;
    std::string message;
};

Compiled compile(const std::string &text, bool pointers)
{
    TempDir dir;
    // The section after the text gives it an end, which the case without a closing semicolon runs
    // into.
    std::string path = dir.write("board.xqa", "[INIT]\n" + text + "\n[NEXT]\n");
    XcfgGetErrorMessage();
    XcfgFile *h = XcfgOpen(path.c_str());
    XcfgFile *s = XcfgSection(h, nullptr, "[INIT]");
    uint32_t *program = XcfgGetCommand(s, pointers);
    Compiled c{program != nullptr, {}, ""};
    // A zero word ends the program and is not copied. An empty program is thus ok with no words,
    // while a failure is a null pointer.
    for (uint32_t *p = program; p && *p; p++)
        c.words.push_back(*p);
    if (const char *m = XcfgGetErrorMessage())
        c.message = m;
    free(program);
    XcfgDestroy(s);
    XcfgDestroy(h);
    return c;
}

TEST(CommandProgram, Statements)
{
    // For constants and R operands the kind depends on the position: 1, 2, 3 for constants, 9 and
    // 10 for registers. 0xFFFFFF still fits the payload; 0x1000000 needs a word of its own,
    // announced by a kind 4 higher. INB names its target first, but the target comes last in the
    // words.
    struct Case {
        const char *text;
        bool pointers;
        std::vector<uint32_t> words;
    } cases[] = {
        {"OUTB 0x3C4 0x11;", false, {w(1, 0x3c4), w(2, 0x11), w(28, 0)}},
        {"NOT R5;", false, {w(17, 5)}},
        {"AND R1 0x12345678;", false, {w(5, 0), 0x12345678, w(18, 1)}},
        {"INB R2 R3;", false, {w(9, 3), w(31, 2)}},
        {"R2 = R3; R4 = 0xFFFFFF;", false, {w(9, 3), w(15, 2), w(1, 0xffffff), w(15, 4)}},
        {"P1 = 5;", true, {w(1, 5), w(16, 1)}},
        {"R1 = P7;", true, {w(13, 7), w(15, 1)}},
        {"BUFOUTB P2 R1 7;", true, {w(14, 2), w(10, 1), w(3, 7), w(41, 0)}},
        {"BUFINDEXINB P3 1 2 0x1000000;", true, {w(14, 3), w(2, 1), w(3, 2), w(8, 0), 0x1000000, w(44, 0)}},
        {"WRITEB P4 9;", true, {w(13, 4), w(2, 9), w(37, 0)}},
        {"USLEEP 010;", false, {w(1, 8), w(51, 0)}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        Compiled got = compile(c.text, c.pointers);
        EXPECT_TRUE(got.ok) << c.text << ": " << got.message;
        EXPECT_EQ(got.words, c.words) << c.text;
    }
}

TEST(CommandProgram, Errors)
{
    struct Case {
        const char *text;
        bool pointers;
        const char *message; // "" when the failure has no message
    } cases[] = {
        {"AND X1 5;", false, "bad register identifier \"X1\"\n"},
        {"AND R64 5;", false, "bad register identifier \"R64\"\n"},
        {"BUFOUTB P1 1 2;", false, "no pointer variables allowed\n"},
        {"BUFOUTB R1 1 2;", true, "bad pointer identifier \"R1\"\n"},
        {"OUTB 1 Q;", false, "syntax error\n"},
        {"OUTB 1 P2;", false, "syntax error\n"},
        {"R1 5;", false, "syntax error\n"},
        {"FOO 1;", false, "illegal command \"FOO\"\n"},
        {"P1 = 5;", false, "illegal command \"P1\"\n"},
        {"OUTB 1 2 3;", false, ""},
        {"OUTB 1 2", false, ""},
    };
    for (const Case &c : cases) {
        Compiled got = compile(c.text, c.pointers);
        EXPECT_FALSE(got.ok) << c.text;
        if (*c.message) {
            // The message begins with the file's path, which differs on each run, so just its end
            // is compared.
            EXPECT_THAT(got.message, EndsWith(std::string("] ") + c.message)) << c.text;
        } else {
            EXPECT_EQ(got.message, "") << c.text;
        }
    }
}

TEST(CommandProgram, WordLimit)
{
    std::string text;
    for (int i = 0; i < 4095; i++) // two words each, then the end word: 8191
        text += "USLEEP 1;";
    Compiled fits = compile(text, false);
    EXPECT_TRUE(fits.ok);
    // One less than the 8191 words of the program, as the end word is not copied. One more
    // statement would make 8193.
    EXPECT_EQ(fits.words.size(), 8190u);
    Compiled over = compile(text + "USLEEP 1;", false);
    EXPECT_FALSE(over.ok);
    EXPECT_THAT(over.message, EndsWith("] command program longer than 8192 words\n"));
}

} // namespace
