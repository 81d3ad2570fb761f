// Input channels on the simulated lines: open and close, timed reads,
// partial writes, line parameters, keyboard controls, and the
// identification of serial mice and plug-and-play devices.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ddx/ddx.h"
#include "platform/console.h"
#include "temp_dir.h"
#include "vantor/iqchan.h"
#include "vantor/os.h"

namespace {

// Drives the input channels through their operation tables against a simulated machine whose
// device tree lies in a temporary directory. A test writes a line script, makes a channel record
// for the path, and calls open, read, write, control or identify. These calls return 0 for success
// and 1 for failure, and read and write use the count both as input and as result. Tests that play
// the device send their bytes after the channel is open. The last test needs no device: it calls
// the SIGIO handler directly and looks at the signal state it leaves.
class Channels : public ::testing::Test {
protected:
    // The last argument replaces a value inherited from the environment, which would otherwise
    // send the channels to another tree.
    void SetUp() override { setenv("VANTOR_SIM_ROOT", dir.path().c_str(), 1); }

    // A simulated line at /dev/NAME with the given script.
    iqChanRec *line(const char *name, const std::string &script)
    {
        // The script is in place before the record exists, so whichever call touches the line
        // first finds it.
        dir.write(std::string("dev/") + name + ".line", script);
        return channel((std::string("/dev/") + name).c_str());
    }

    iqChanRec *channel(const char *path)
    {
        iqChanRec *chan = iqChanCreate();
        // EXPECT and not ASSERT: the fatal form returns without a value and so works only in void
        // functions.
        EXPECT_NE(chan, nullptr);
        // line() passes the characters of a temporary string that dies with its return statement,
        // so the record needs a copy of its own.
        chan->path = strdup(path);
        return chan;
    }

    // Writes bytes as the device behind a simulated line.
    void deviceSends(const char *name, const std::string &bytes)
    {
        // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of the test
        // process.
        int fd = open((dir / (std::string("dev/sim-input/") + name)).c_str(), O_WRONLY | O_NOCTTY);
        // A failed ASSERT leaves only this helper; the calling test goes on and fails at its next
        // read.
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }

    TempDir dir;

    // The variable must not outlive the directory it names: ChannelSignal runs in the same process
    // without this fixture.
    void TearDown() override
    {
        unsetenv("VANTOR_SIM_ROOT");
    }
};

// A plug-and-play answer in the seven-bit form with its checksum.
std::string pnpAnswer(const std::string &body, bool goodSum)
{
    std::string s = "(" + std::string("\x01\x24", 2) + body;
    unsigned sum = 0;
    // The sum covers both parentheses but not the two digits, which are put in before the closing
    // one afterwards. The cast keeps bytes above 127 from being added as negative numbers.
    for (char c : s + ")")
        sum += static_cast<unsigned char>(c);
    char digits[3];
    // The mask limits the sum to two digits, which with the zero byte fill the array. Adding 1
    // before masking gives wrong digits for any body: a sum ending in FF becomes 00.
    snprintf(digits, sizeof digits, "%.2X", (sum + (goodSum ? 0 : 1)) & 0xff);
    return s + digits + ")";
}

// The script text of a reply (bytes below 32 as \xNN).
std::string escaped(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char hex[5];
        // Backslashes are escaped too, since the script reader would take one as the start of an
        // escape. Byte 1 becomes \x01 and a backslash becomes \x5C, four characters and a zero
        // byte in hex.
        if (c < 32 || c == '\\') {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

TEST_F(Channels, OpenTwiceFailsAndCloseRestores)
{
    iqChanRec *chan = line("ttyS0", "");
    EXPECT_EQ(chan->fd, -1);
    EXPECT_EQ(chan->state, 0);
    ASSERT_EQ(iqChanCOMOps.open(chan), 0);
    int fd = chan->fd;
    // Open must refuse while a descriptor is held; replacing it would lose the first one.
    EXPECT_EQ(iqChanCOMOps.open(chan), 1);
    EXPECT_EQ(chan->fd, fd) << "a second open changes nothing";
    EXPECT_EQ(iqChanCOMOps.close(chan), 0);
    EXPECT_EQ(chan->fd, -1);
    // The first close set fd back to -1, so there is nothing left to close.
    EXPECT_EQ(iqChanCOMOps.close(chan), 1);
}

TEST_F(Channels, TimedReadReturnsWhatArrivedBeforeThePause)
{
    iqChanRec *chan = line("ttyS0", "");
    ASSERT_EQ(iqChanCOMOps.open(chan), 0);
    deviceSends("ttyS0", "\x40\x01\x02\x03");
    char buf[10];
    // Going in, the count is the room in the buffer; coming out, it is the number of bytes read,
    // here 4 of 10.
    int count = 10;
    EXPECT_EQ(iqChanCOMOps.readTimed(chan, 100000, &count, buf), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(memcmp(buf, "\x40\x01\x02\x03", 4), 0);
    // The previous read left 4 here, so the room has to be set again.
    count = 10;
    EXPECT_EQ(iqChanCOMOps.readTimed(chan, 20000, &count, buf), 1) << "nothing read";
    // The plain read does not wait: with no bytes pending it fails at once.
    EXPECT_EQ(iqChanCOMOps.read(chan, &count, buf), 1);
    deviceSends("ttyS0", "xy");
    // Gives the two bytes time to cross the simulated line, because the read that follows does not
    // wait for them.
    usleep(20000);
    count = 10;
    EXPECT_EQ(iqChanCOMOps.read(chan, &count, buf), 0);
    EXPECT_EQ(count, 2);
    iqChanCOMOps.close(chan);
}

// The count goes in as the bytes to write and comes out as the bytes still unwritten. With a limit
// of 6, writing 10 leaves 4, and the caller sends the tail "6789" itself, which fits and leaves 0.
TEST_F(Channels, PartialWriteLeavesTheRestCounted)
{
    iqChanRec *chan = line("ttyS1", "write-limit 6\n");
    ASSERT_EQ(iqChanCOMOps.open(chan), 0);
    int count = 10;
    EXPECT_EQ(iqChanCOMOps.write(chan, &count, "0123456789"), 0);
    EXPECT_EQ(count, 4);
    count = 4;
    EXPECT_EQ(iqChanCOMOps.write(chan, &count, "6789"), 0);
    EXPECT_EQ(count, 0);
    iqChanCOMOps.close(chan);
    count = 1;
    EXPECT_EQ(iqChanCOMOps.write(chan, &count, "x"), 1) << "closed";
}

// One parameter text and the termios settings it must produce.
struct LineCase {
    const char *text;
    tcflag_t size;
    tcflag_t parity; // PARENB and PARODD bits
    bool twoStop;
    speed_t speed;   // 0: the speed the line had before
};

TEST_F(Channels, LineParameters)
{
    // A text that cannot be read is not refused. 1234 is no termios speed, so only the speed falls
    // back; "x" has no usable part and gives five bits, no parity and one stop bit; null stands
    // for 7N1,1200.
    const LineCase cases[] = {
        {"8E2,9600", CS8, PARENB, true, B9600},
        {"7N1,1234", CS7, 0, false, 0},
        {"6O1,38400", CS6, PARENB | PARODD, false, B38400},
        {"x", CS5, 0, false, 0},
        {nullptr, CS7, 0, false, B1200},
    };
    iqChanRec *chan = line("ttyS0", "");
    ASSERT_EQ(iqChanCOMOps.open(chan), 0);
    // Taken right after open, this is the fallback speed for all rows, whatever speed an earlier
    // row has set.
    struct termios before;
    ASSERT_EQ(platformSerialGetAttr(chan->fd, &before), 0);
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        ASSERT_EQ(iqChanCOMOps.control(chan, IQCHAN_LINE, const_cast<char *>(c.text)), 0);
        struct termios t;
        ASSERT_EQ(platformSerialGetAttr(chan->fd, &t), 0);
        // The character size is a field of several bits, so it is masked out and compared as a
        // whole.
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(cfgetospeed(&t), c.speed ? c.speed : cfgetospeed(&before));
        // The whole word is compared: a flag such as ICRNL or IXON left on would change or swallow
        // bytes of a mouse packet.
        EXPECT_EQ(t.c_iflag, tcflag_t(IGNBRK | IGNPAR));
        // The record keeps the text as given, even "x"; only null is replaced by the default.
        EXPECT_STREQ(chan->params, c.text ? c.text : "7N1,1200");
    }
    EXPECT_EQ(iqChanCOMOps.control(chan, IQCHAN_FLUSH, nullptr), 0);
    EXPECT_EQ(iqChanCOMOps.control(chan, IQCHAN_LEDS, nullptr), 1) << "not a serial request";
    iqChanCOMOps.close(chan);
}

TEST_F(Channels, KeyboardLedsAndBell)
{
    iqChanRec *chan = channel("/dev/tty2");
    ASSERT_EQ(iqChanKBDOps.open(chan), 0);
    int mode = -1;
    ASSERT_EQ(platformKbdGetMode(chan->fd, &mode), 0);
    EXPECT_EQ(mode, 0) << "scan codes";
    // Request bits and the LED bits they must give: 1 and 4 trade places and 2 stays, so 7 and 0
    // map to themselves.
    const int ledCases[][2] = {{1, 4}, {2, 2}, {4, 1}, {7, 7}, {0, 0}};
    for (const auto &c : ledCases) {
        // The LED bits travel in the pointer argument itself; it points to nothing.
        ASSERT_EQ(iqChanKBDOps.control(chan, IQCHAN_LEDS, reinterpret_cast<void *>(uintptr_t(c[0]))), 0);
        int leds = -1;
        ASSERT_EQ(platformKbdGetLeds(chan->fd, &leds), 0);
        EXPECT_EQ(leds, c[1]) << "bits " << c[0];
    }
    iqChanBellRec silent = {0, 400, 100};
    EXPECT_EQ(iqChanKBDOps.control(chan, IQCHAN_BELL, &silent), 0);
    iqChanBellRec noPitch = {50, 0, 100};
    EXPECT_EQ(iqChanKBDOps.control(chan, IQCHAN_BELL, &noPitch), 0) << "no tone rather than a division by 0";
    iqChanBellRec bell = {50, 440, 100};
    EXPECT_EQ(iqChanKBDOps.control(chan, IQCHAN_BELL, &bell), 0);
    // Flush belongs to the serial lines; the keyboard refuses it as they refuse the LED request.
    EXPECT_EQ(iqChanKBDOps.control(chan, IQCHAN_FLUSH, nullptr), 1);
    char text[IQCHAN_ID_SIZE];
    EXPECT_EQ(iqChanKBDOps.identify(chan, text), 1);
    EXPECT_EQ(iqChanKBDOps.close(chan), 0);
}

TEST_F(Channels, NullAndPowerManagement)
{
    iqChanRec *chan = channel("/dev/null-device");
    // Preset so that an identify which succeeds without writing can be told from one that fills
    // the text.
    char text[IQCHAN_ID_SIZE] = "kept";
    int count = 1;
    // No such node was made under the root, so this open does not depend on one.
    EXPECT_EQ(iqChanNULLOps.open(chan), 0);
    EXPECT_EQ(iqChanNULLOps.identify(chan, text), 0);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(iqChanNULLOps.read(chan, &count, text), 1);
    EXPECT_EQ(iqChanNULLOps.control(chan, IQCHAN_ASYNC_ON, nullptr), 1);
    EXPECT_EQ(iqChanNULLOps.close(chan), 0);

    EXPECT_EQ(iqChanAPMOps.identify(chan, text), 1) << "no /proc/apm";
    dir.write("proc/apm", "1.16 1.2 0x03 0x01 0x00 0x01 100% -1 ?\n");
    EXPECT_EQ(iqChanAPMOps.identify(chan, text), 0);
    // The text holds identifier, compatible identifier and class in that order; the identifier is
    // empty here.
    EXPECT_STREQ(text, ",APMBIOS,APM");
    iqChanRec *apm = channel("/dev/apm_bios");
    dir.write("dev/apm_bios", "");
    ASSERT_EQ(iqChanAPMOps.open(apm), 0);
    EXPECT_EQ(iqChanAPMOps.control(apm, IQCHAN_SUSPEND, nullptr), 0);
    EXPECT_EQ(iqChanAPMOps.control(apm, IQCHAN_LEDS, nullptr), 1);
    EXPECT_EQ(iqChanAPMOps.read(apm, &count, text), 1);
    EXPECT_EQ(iqChanAPMOps.close(apm), 0);
}

TEST_F(Channels, StatusGivesTheNodeIdentity)
{
    iqChanRec *chan = channel("/dev/psaux");
    unsigned long inode = 0;
    // The node does not exist yet. The same record succeeds once it does, so the path is looked up
    // at each call.
    EXPECT_EQ(iqChanStatus(chan, &inode), 1);
    dir.write("dev/psaux", "");
    EXPECT_EQ(iqChanStatus(chan, &inode), 0);
    EXPECT_NE(inode, 0u);
}

// A reply in script notation, the result of identify, and the text it leaves.
struct MouseCase {
    const char *reply;
    int result;
    const char *text;
};

TEST_F(Channels, SerialMouseIdentification)
{
    // The byte after M selects the identifier, a zero byte before M is skipped, and a bare M gives
    // the general mouse. A reply without M fails and leaves the text empty.
    const MouseCase cases[] = {
        {"M3", 0, "PNP0F08,PNP0F01,MOUSE"},
        {"MZ", 0, "MSH0001,PNP0F01,MOUSE"},
        {"\\x00M", 0, "PNP0F01,PNP0F01,MOUSE"},
        {"Q", 1, ""},
    };
    for (const MouseCase &c : cases) {
        SCOPED_TRACE(c.reply);
        iqChanRec *chan = line("psaux", std::string("dsr 0\nreply ") + c.reply + "\n");
        ASSERT_EQ(iqChanPS2Ops.open(chan), 0);
        char text[IQCHAN_ID_SIZE] = "";
        EXPECT_EQ(iqChanPS2Ops.identify(chan, text), c.result);
        EXPECT_STREQ(text, c.text);
        // Holds for the failing reply as well: identify leaves the line set for a serial mouse.
        EXPECT_STREQ(chan->params, "7N1,1200");
        iqChanPS2Ops.close(chan);
    }
    iqChanRec *closed = line("psaux", "reply M3\n");
    char text[IQCHAN_ID_SIZE];
    EXPECT_EQ(iqChanPS2Ops.identify(closed, text), 1) << "closed channel";
}

TEST_F(Channels, PlugAndPlayEnumeration)
{
    // Unescaped this is MSH0001, an empty field, the class MOUSE and the compatible PNP0F01. The
    // result text puts the compatible identifier before the class.
    const std::string body = "MSH0001\\\\MOUSE\\PNP0F01";
    iqChanRec *chan = line("ttyS0", "reply " + escaped(pnpAnswer(body, true)) + "\n");
    char text[IQCHAN_ID_SIZE] = "";
    EXPECT_EQ(iqChanCOMOps.identify(chan, text), 0) << "works without the channel open";
    EXPECT_STREQ(text, "MSH0001,PNP0F01,MOUSE");

    iqChanRec *bad = line("ttyS1", "reply " + escaped(pnpAnswer(body, false)) + "\n");
    strcpy(text, "kept");
    EXPECT_EQ(iqChanCOMOps.identify(bad, text), 1) << "wrong checksum";

    // A class longer than the text's field is cut to 32 characters.
    const std::string longClass(33, 'C');
    // The compatible identifier is cut as well: PNP0F0123 has nine characters and eight are kept.
    const std::string wideReply = pnpAnswer("ABC1234\\\\" + longClass + "\\PNP0F0123", true);
    iqChanRec *wide = line("ttyS2", "reply " + escaped(wideReply) + "\n");
    EXPECT_EQ(iqChanCOMOps.identify(wide, text), 0);
    EXPECT_EQ(std::string(text), "ABC1234,PNP0F012," + longClass.substr(0, 32));

    iqChanRec *plain = line("ttyS3", "dsr 0\nreply M\n");
    strcpy(text, "kept");
    // Success alone does not mean the text was written, so a caller has to preset it.
    EXPECT_EQ(iqChanCOMOps.identify(plain, text), 0) << "not a plug-and-play device";
    EXPECT_STREQ(text, "kept");
}

TEST_F(Channels, PlugAndPlayThroughThePs2Identify)
{
    // The mouse port's identify takes the class and the first compatible
    // identifier of the extension fields and tests no checksum.
    iqChanRec *chan = line("psaux", "reply " + escaped(pnpAnswer("LGI8001\\\\*MOUSE\\*PNP0F0C,PNP0F01", false)) + "\n");
    ASSERT_EQ(iqChanPS2Ops.open(chan), 0);
    char text[IQCHAN_ID_SIZE] = "";
    EXPECT_EQ(iqChanPS2Ops.identify(chan, text), 0);
    // The asterisks before class and identifier are dropped, and of the two compatible identifiers
    // only the first stays.
    EXPECT_STREQ(text, "LGI8001,PNP0F0C,MOUSE");
    iqChanPS2Ops.close(chan);
}

int sigioSeen = 0;
// Changes errno on purpose, so that the test can see the signal handler put it back.
void recordSigio(int sig)
{
    sigioSeen = sig;
    errno = EBADF;
}

TEST(ChannelSignal, ForwardsToTheInputModuleAndReinstalls)
{
    InputModuleFuncs table = {};
    table.SigioInput = recordSigio;
    InputModuleFuncs *old = ddxInfo.inputModule;
    ddxInfo.inputModule = &table;
    errno = ENOENT;
    // Called as a plain function, with no signal raised, so the handler found installed below was
    // put there by this call.
    ddxChannelSigio(SIGIO);
    EXPECT_EQ(sigioSeen, SIGIO);
    EXPECT_EQ(errno, ENOENT) << "errno kept";
    struct sigaction sa;
    ASSERT_EQ(sigaction(SIGIO, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, ddxChannelSigio);
    EXPECT_EQ(sa.sa_flags & SA_RESTART, 0) << "no flags";
    // Ignored before the old module returns: a late SIGIO must neither reach the handler nor end
    // the process, which is its default action on Linux.
    signal(SIGIO, SIG_IGN);
    ddxInfo.inputModule = old;
}

} // namespace
