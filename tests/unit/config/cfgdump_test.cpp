// vantor-cfgdump end to end: the shipped installation tree and a damaged file.
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Output {
    std::string out;
    int status;
};

// Runs the program through the shell with its error output merged into out. Both variables are set
// on the command line, so values from the tester's own environment do not reach it. args is
// inserted unquoted, so paths in it must hold no spaces or shell characters.
Output cfgdump(const std::string &args)
{
    // Lives until the function returns, after pclose, so the directory exists for as long as the
    // program runs.
    TempDir sim;
    std::string command = "VANTOR_SIM_ROOT=" + sim.path() + " VANTORHOME= " + VANTOR_CFGDUMP + " " + args + " 2>&1";
    // -1 lies outside the range of exit codes. It is also the result when the pipe cannot be
    // opened or a signal ends the command.
    Output r{"", -1};
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Reading to the end before pclose keeps the program from blocking on a full pipe or losing
    // its reader.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string kHome = std::string(VANTOR_SOURCE_DIR) + "/home";
const std::string kFixtures = std::string(VANTOR_FIXTURES) + "/config";

TEST(Cfgdump, ShippedTreeResolves)
{
    Output r = cfgdump("-home " + kHome);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("settings: " + kHome + "/etc/Vantor.ini\n"));
    // Reading can succeed with complaints, so exit status 0 alone would not show that the shipped
    // files are free of them.
    EXPECT_THAT(r.out, Not(HasSubstr("message:")));
    EXPECT_THAT(r.out, HasSubstr("input 0: keyboard.xic\n"));
    EXPECT_THAT(r.out, HasSubstr("keyboard: keymap \"en_US.xkm\""));
    EXPECT_THAT(r.out, HasSubstr("input 1: ps2mouse.xic\n"));
    EXPECT_THAT(r.out, HasSubstr("channel ps2, device /dev/psaux"));
    EXPECT_THAT(r.out, HasSubstr("screens: 1\n"));
    // Matching both lines as one string ties the description to the board name printed just above
    // it.
    EXPECT_THAT(r.out, HasSubstr("  board ibm/vga.xqa\n    IBM VGA, 256kB\n"));
    EXPECT_THAT(r.out, HasSubstr("  monitor ibm/vga.vda\n    IBM VGA\n"));
    EXPECT_THAT(r.out, HasSubstr("  visual StaticColor, depth 4"));
    EXPECT_THAT(r.out, HasSubstr("  resolutions: 640x480@60\n"));
    EXPECT_THAT(r.out, HasSubstr("  desktop 0x0"));
    EXPECT_THAT(r.out, HasSubstr("  modes offered: 640x480@60\n"));
}

TEST(Cfgdump, ShippedDescriptions)
{
    Output t = cfgdump("-home " + kHome + " -timings");
    ASSERT_EQ(t.status, 0) << t.out;
    // The figures fit together: 78750 kHz over 60023 Hz is 1312 clocks a line, and 60023 Hz over
    // 75.029 Hz is 800 lines a frame. The vertical rate is in thousandths of a hertz.
    EXPECT_THAT(t.out, HasSubstr("1024X768@75: 1024x768, clock 78750 kHz, h 60023 Hz, v 75029 mHz, sync ++\n"));
    EXPECT_THAT(t.out, HasSubstr("640X480@60: 640x480, clock 25175 kHz, h 31469 Hz, v 59940 mHz, sync --\n"));
    for (const char *xic : {"null.xic", "keyboard.xic", "ps2mouse.xic", "serialmouse.xic"}) {
        Output r = cfgdump("-home " + kHome + " -xic " + xic);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("message:"))) << r.out;
    }
    const std::string vdas[] = {"ibm/vga.vda", "vesa/svga48.vda", "vesa/multisync70.vda", "vesa/lcd1024.vda",
                                kHome + "/etc/generic.vda"};
    for (const std::string &vda : vdas) {
        Output r = cfgdump("-home " + kHome + " -vda " + vda);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("message:"))) << r.out;
        // The leading space keeps counts such as 10 or 20 timings from matching.
        EXPECT_THAT(r.out, Not(HasSubstr(" 0 timings"))) << r.out;
    }
    Output b = cfgdump("-home " + kHome + " -xqa " + kHome + "/etc/generic.xqa");
    EXPECT_EQ(b.status, 0) << b.out;
    EXPECT_THAT(b.out, HasSubstr("module vga.ddx"));
}

TEST(Cfgdump, DamagedFileShowsTheMessageAndTheDefaultsKept)
{
    std::string file = kFixtures + "/damaged/Vantor.ini";
    // The file argument is used in place of the settings in the home tree. A damaged file still
    // ends with status 0, because the defaults stand in for what was not read.
    Output r = cfgdump("-home " + kFixtures + "/home " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("settings: " + file + "\nmessage: [" + file + ":5] illegal character 35\n"));
    EXPECT_THAT(r.out, HasSubstr("shared memory no"));
    EXPECT_THAT(r.out, HasSubstr("backing store no"));
    EXPECT_THAT(r.out, HasSubstr("screen grid 4x2, wrap none\n"));
    EXPECT_THAT(r.out, HasSubstr("screens: 0\n"));
}

TEST(Cfgdump, DamagedDescriptionShowsItsMessage)
{
    TempDir dir;
    std::string board = dir.write("bad.xqa", "[ADAPTER_INFO]\n  Module = \"x.ddx\";\n  VideoMemory = 1536;\n"
                                             "[VISUAL] BitsPerPixel = 8; ColorModel = RAINBOW;\n");
    Output r = cfgdump("-xqa " + board);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("message: [" + board + ":4] Invalid value\n"));
    EXPECT_THAT(r.out, HasSubstr(", 1.5MB\n"));
    EXPECT_THAT(r.out, HasSubstr("visual 0: 8 bpp direct"));

    // Named by a settings file, the description's message follows its name.
    std::string ini = dir.write("Vantor.ini", "[SCREEN] Board = \"" + board + "\"; Monitor = \"ibm/vga.vda\";\n");
    Output s = cfgdump("-home " + kHome + " " + ini);
    ASSERT_EQ(s.status, 0) << s.out;
    EXPECT_THAT(s.out, HasSubstr("  board " + board + "\nmessage: [" + board + ":4] Invalid value\n"));
    // The bad board description does not stop the monitor after it from being read.
    EXPECT_THAT(s.out, HasSubstr("  monitor ibm/vga.vda\n    IBM VGA\n"));

    std::string monitor = dir.write("bad.vda", "[OPERATIONAL_LIMITS]\n");
    Output m = cfgdump("-vda " + monitor);
    // Unlike a single bad value, a description that cannot be read at all gives status 1.
    EXPECT_EQ(m.status, 1);
    EXPECT_THAT(m.out, HasSubstr("not read\n"));
}

TEST(Cfgdump, NoSettingsFileShowsTheDefaultConfiguration)
{
    TempDir empty;
    Output r = cfgdump("-home " + empty.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Failed to open Vantor.ini.\nusing the default configuration\n"));
    EXPECT_THAT(r.out, HasSubstr("screens: 1\n"));
    // The default configuration names a board, but the empty tree has no such file. That is
    // reported on the board's line and does not change the exit status.
    EXPECT_THAT(r.out, HasSubstr("  board ibm/vga.xqa (not read)\n"));
}

} // namespace
