// Input channels: open, configure, identify, read and write an input
// device's file through one of five operation tables, and the SIGIO
// handler that hands the signal to the input module.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "ddx/ddx.h"
#include "platform/console.h"
#include "platform/syspath.h"
#include "vantor/ddx_info.h"
#include "vantor/hwio.h"
#include "vantor/iqchan.h"
#include "vantor/os.h"

namespace {

// What an open of a keyboard or serial channel saves.
struct SavedSettings {
    // Read at open; comLine builds new settings on it and restoringClose puts it back.
    struct termios tio;
    // Nonzero only after a successful read, so tio must not be used while this is 0.
    int haveTio;
    int kbdMode; // -1 when not read
};

// Divided by a pitch in hertz it gives the tone's period in clock ticks: 400 gives 2982.
constexpr long kClockHz = 1193190;
constexpr unsigned kMs = 1000;
// The longest answer kept from a device; its identification is at most
// 1 + 2 + 7 + 4 fields of at most 41 characters, checksum and end byte.
constexpr int kAnswerMax = 256;

// Blocks the caller for the whole time. The sleep service counts in microseconds, hence the
// factor.
void waitMs(unsigned ms)
{
    OSsvc(OSSVC_SLEEP, ms * kMs, 0, 0, 0);
}

SavedSettings *saved(iqChanRec *chan)
{
    return static_cast<SavedSettings *>(chan->savedTermios);
}

// Waits at most usec for the descriptor to become readable.
bool readable(int fd, long usec)
{
    // FD_SET on a number outside the set's range would write past it, so such a descriptor counts
    // as not readable.
    if (fd < 0 || fd >= FD_SETSIZE)
        return false;
    if (usec < 0)
        usec = 0;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Splits the wait into seconds and the rest: 2200000 becomes 2 s and 200000 microseconds.
    struct timeval tv = {usec / 1000000, usec % 1000000};
    int n;
    // A signal such as SIGIO can break the wait. On Linux select leaves the remaining time in tv,
    // so the retry does not start the full wait again.
    do {
        n = select(fd + 1, &set, nullptr, nullptr, &tv);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

// Deadlines use the monotonic clock, so setting the time of day neither shortens nor stretches
// them.
long long nowUsec()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Reads up to max bytes into buf, waiting at most usec for each piece and
// stopping after total microseconds; the number read.
int readPieces(int fd, char *buf, int max, long usec, long totalUsec)
{
    int got = 0;
    long long until = nowUsec() + totalUsec;
    // The total is tested only between pieces, so the call can overrun it by one gap: with 250 ms
    // and 2200 ms it may last about 2450 ms.
    while (got < max && nowUsec() <= until) {
        if (!readable(fd, usec))
            break;
        ssize_t n = read(fd, buf + got, size_t(max - got));
        if (n <= 0)
            break;
        got += int(n);
    }
    return got;
}

// Changes only the named modem lines and keeps the others. A line named in both masks ends up
// cleared.
void setLines(int fd, int set, int clear)
{
    int lines = 0;
    platformSerialGetModemLines(fd, &lines);
    lines = (lines | set) & ~clear;
    platformSerialSetModemLines(fd, lines);
}

int openPath(iqChanRec *chan, int extraFlags)
{
    // An fd of -1 marks a closed channel; opening an open one is refused, since overwriting fd
    // would lose the descriptor.
    if (!chan || chan->fd != -1 || !chan->path)
        return -1;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
    // becoming the server's controlling terminal.
    chan->fd = platformSerialOpen(chan->path, O_RDWR | O_NONBLOCK | O_NOCTTY | extraFlags);
    return chan->fd;
}

// ---- common operations ----

int plainOpen(iqChanRec *chan)
{
    // Turns the descriptor into the result used by the operation tables: 0 for success, 1 for
    // failure.
    return openPath(chan, 0) < 0 ? 1 : 0;
}

int plainClose(iqChanRec *chan)
{
    if (!chan || chan->fd == -1)
        return 1;
    platformSerialClose(chan->fd);
    chan->fd = -1;
    return 0;
}

// Puts back the settings saved by the open, after pending output.
int restoringClose(iqChanRec *chan)
{
    if (!chan || chan->fd == -1)
        return 1;
    // Both settings need the open descriptor, so they go back before the close. A serial channel
    // has kbdMode -1 and skips the keyboard step.
    SavedSettings *s = saved(chan);
    if (s && s->haveTio)
        platformSerialSetAttr(chan->fd, TCSADRAIN, &s->tio);
    if (s && s->kbdMode >= 0)
        platformKbdSetMode(chan->fd, s->kbdMode);
    platformSerialClose(chan->fd);
    chan->fd = -1;
    return 0;
}

// The time limit applies to each piece, not to the whole read. On entry count holds the bytes
// wanted, on success the bytes received; if 5 are wanted and 3 come before a silence, the result
// is 0 with a count of 3.
int readTimed(iqChanRec *chan, long usec, int *count, void *buf)
{
    if (!chan || chan->fd == -1 || !count || *count <= 0 || !buf)
        return 1;
    int want = *count;
    int got = 0;
    while (got < want) {
        if (!readable(chan->fd, usec))
            break;
        ssize_t n = read(chan->fd, static_cast<char *>(buf) + got, size_t(want - got));
        if (n <= 0)
            break;
        got += int(n);
    }
    // Only a read without a single byte fails, and it leaves count as it was.
    if (got == 0)
        return 1;
    *count = got;
    return 0;
}

// Takes what one read delivers, without waiting first. On a non-blocking descriptor with nothing
// pending the read fails and count is unchanged.
int readOnce(iqChanRec *chan, int *count, void *buf)
{
    if (!chan || chan->fd == -1 || !count || *count <= 0 || !buf)
        return 1;
    ssize_t n = read(chan->fd, buf, size_t(*count));
    if (n <= 0)
        return 1;
    *count = int(n);
    return 0;
}

// Here count ends as the bytes still to be written, unlike in the reads: 10 asked and 6 accepted
// leaves 4. The caller must advance its data pointer itself before writing the rest.
int writeOnce(iqChanRec *chan, int *count, const void *data)
{
    if (!chan || chan->fd == -1 || !count || *count <= 0 || !data)
        return 1;
    long n = platformSerialWrite(chan->fd, data, static_cast<unsigned long>(*count));
    if (n <= 0)
        return 1;
    *count -= int(n);
    return 0;
}

int setAsync(iqChanRec *chan, bool on)
{
    if (!chan || chan->fd == -1)
        return 1;
    int flags = fcntl(chan->fd, F_GETFL);
    if (flags < 0)
        return 1;
    // The owner is set before O_ASYNC, so that the first SIGIO already has a process to go to.
    // Switching off leaves the owner in place.
    if (on && fcntl(chan->fd, F_SETOWN, getpid()) < 0)
        return 1;
    flags = on ? flags | O_ASYNC : flags & ~O_ASYNC;
    return fcntl(chan->fd, F_SETFL, flags) < 0 ? 1 : 0;
}

// Keeps a copy of the line text in the channel.
int storeLine(iqChanRec *chan, const char *text)
{
    size_t n = strlen(text) + 1;
    // The copy is made before the old text is freed: a failed allocation keeps the old text, and
    // text may even be the channel's own params.
    auto *copy = static_cast<char *>(Xalloc(long(n)));
    if (!copy)
        return 1;
    memcpy(copy, text, n);
    Xfree(chan->params);
    chan->params = copy;
    return 0;
}

// ---- null channel ----

int nullOpen(iqChanRec *)
{
    return 0;
}

int nullClose(iqChanRec *chan)
{
    if (chan)
        chan->fd = -1;
    return 0;
}

int nullControl(iqChanRec *, int, void *)
{
    return 1;
}

int nullIdentify(iqChanRec *, char *)
{
    // Succeeds without touching the text, whereas noIdentify reports failure.
    return 0;
}

int nullReadTimed(iqChanRec *, long, int *, void *)
{
    return 1;
}

int nullRead(iqChanRec *, int *, void *)
{
    return 1;
}

int nullWrite(iqChanRec *, int *, const void *)
{
    return 1;
}

int noIdentify(iqChanRec *, char *)
{
    return 1;
}

// ---- keyboard channel ----

int kbdOpen(iqChanRec *chan)
{
    // The channel must come from iqChanCreate, because the saved settings are written below
    // without a null test.
    if (!chan || chan->fd != -1 || !chan->path)
        return 1;
    chan->fd = platformKeyboardOpen(chan->path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (chan->fd < 0) {
        chan->fd = -1;
        return 1;
    }
    SavedSettings *s = saved(chan);
    s->haveTio = platformSerialGetAttr(chan->fd, &s->tio) == 0;
    // With -1 the close leaves the keyboard mode alone.
    if (platformKbdGetMode(chan->fd, &s->kbdMode) != 0)
        s->kbdMode = -1;
    if (s->haveTio) {
        struct termios t = s->tio;
        // Raw input: no echo, line editing or character translation, which would garble key codes.
        // Of the old control flags only the speed bits survive.
        t.c_iflag = BRKINT;
        t.c_oflag = 0;
        t.c_cflag = (t.c_cflag & CBAUD) | CS8 | CREAD | HUPCL;
        t.c_lflag = 0;
        // A blocking read would return as soon as one byte is there, with no timer.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        platformSerialSetAttr(chan->fd, TCSANOW, &t);
    }
    // Scan codes; the descriptor stays open when the switch fails.
    return platformKbdSetMode(chan->fd, 0) == 0 ? 0 : 1;
}

int kbdControl(iqChanRec *chan, int request, void *arg)
{
    if (!chan || chan->fd == -1)
        return 1;
    switch (request) {
    case IQCHAN_ASYNC_ON:
    case IQCHAN_ASYNC_OFF:
        return setAsync(chan, request == IQCHAN_ASYNC_ON);
    case IQCHAN_LEDS: {
        // The argument carries the lamp bits in the pointer value itself and is not dereferenced.
        int bits = int(reinterpret_cast<uintptr_t>(arg));
        // Bits 1 and 4 change places and bit 2 stays: 1 becomes 4, 3 becomes 6, and 5 remains 5.
        int leds = (bits & 1 ? 4 : 0) | (bits & 2 ? 2 : 0) | (bits & 4 ? 1 : 0);
        return platformKbdSetLeds(chan->fd, leds) == 0 ? 0 : 1;
    }
    case IQCHAN_BELL: {
        auto *bell = static_cast<const iqChanBellRec *>(arg);
        if (!bell)
            return 1;
        // No volume or no pitch: no tone (a pitch of 0 has no period).
        if (bell->volume <= 0 || bell->pitch <= 0)
            return 0;
        // The period has to fit the low 16 bits of the tone request.
        unsigned long period = static_cast<unsigned long>(kClockHz / bell->pitch) & 0xffff;
        // Volume scales the length of the tone: at 50 a duration of 100 stays 100, at 100 it
        // becomes 200. The product is formed in long long so that large values do not overflow,
        // and a negative duration counts as 0.
        long long length = static_cast<long long>(bell->volume) * (bell->duration > 0 ? bell->duration : 0) / 50;
        if (length > 0xffff)
            length = 0xffff;
        // One word carries both values, the length in the upper 16 bits and the period in the
        // lower.
        return platformKbdTone(chan->fd, period | (static_cast<unsigned long>(length) << 16)) == 0 ? 0 : 1;
    }
    default:
        return 1;
    }
}

// ---- serial channel ----

int comOpen(iqChanRec *chan)
{
    if (openPath(chan, 0) < 0)
        return 1;
    SavedSettings *s = saved(chan);
    // Tells restoringClose that there is no keyboard mode to put back.
    s->kbdMode = -1;
    s->haveTio = platformSerialGetAttr(chan->fd, &s->tio) == 0;
    // Without the original settings comLine has no base and the close nothing to restore, so the
    // open is undone.
    if (!s->haveTio) {
        platformSerialClose(chan->fd);
        chan->fd = -1;
        return 1;
    }
    // The channel starts without SIGIO; IQCHAN_ASYNC_ON turns it on later.
    setAsync(chan, false);
    return 0;
}

struct BaudRow {
    long rate;
    speed_t speed;
};

// A rate missing from this table is not an error: comLine then keeps the speed found at open.
constexpr BaudRow kBauds[] = {
    {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
};

// The text is data bits, parity letter and stop bits, then a comma and the rate: "8E2,9600" gives
// 8 bits, even parity, 2 stop bits at 9600.
int comLine(iqChanRec *chan, const char *text)
{
    if (!text)
        text = "7N1,1200";
    // Stored before it is applied, so the channel keeps the new text even when setting the line
    // fails below.
    if (storeLine(chan, text) != 0)
        return 1;
    SavedSettings *s = saved(chan);
    if (!s || !s->haveTio)
        return 1;
    // Starts from the settings saved at open rather than the current ones, so one request leaves
    // nothing behind for the next.
    struct termios t = s->tio;
    t.c_iflag = IGNBRK | IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    size_t len = strlen(text);
    // The length tests allow short text. An empty one gives 5 bits, no parity and one stop bit.
    char bits = len > 0 ? text[0] : 0;
    char parity = len > 1 ? text[1] : 0;
    char stop = len > 2 ? text[2] : 0;
    // Only the speed bits are kept; size, parity and stop bits are built anew.
    tcflag_t c = t.c_cflag & CBAUD;
    c |= bits == '6' ? CS6 : bits == '7' ? CS7 : bits == '8' ? CS8 : CS5;
    if (parity == 'E')
        c |= PARENB;
    else if (parity == 'O')
        c |= PARENB | PARODD;
    if (stop == '2')
        c |= CSTOPB;
    // CLOCAL lets the line work without a carrier signal, and HUPCL drops the modem lines at the
    // last close.
    c |= CREAD | HUPCL | CLOCAL;
    t.c_cflag = c;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (const char *comma = strchr(text, ',')) {
        long rate = strtol(comma + 1, nullptr, 10);
        for (const BaudRow &row : kBauds)
            if (row.rate == rate) {
                cfsetispeed(&t, row.speed);
                cfsetospeed(&t, row.speed);
            }
    }
    // Output already queued leaves with the old settings first.
    return platformSerialSetAttr(chan->fd, TCSADRAIN, &t) == 0 ? 0 : 1;
}

int comControl(iqChanRec *chan, int request, void *arg)
{
    if (!chan || chan->fd == -1)
        return 1;
    switch (request) {
    case IQCHAN_LINE:
        return comLine(chan, static_cast<const char *>(arg));
    case IQCHAN_ASYNC_ON:
    case IQCHAN_ASYNC_OFF:
        return setAsync(chan, request == IQCHAN_ASYNC_ON);
    case IQCHAN_FLUSH:
        // Drops only input received but not yet read; pending output stays.
        return tcflush(chan->fd, TCIFLUSH) == 0 ? 0 : 1;
    default:
        return 1;
    }
}

// ---- plug-and-play answers ----

struct PnpAnswer {
    char id[8];      // manufacturer code and product number
    char compat[9];  // compatible-device field, at most 8 characters
    char klass[33];  // class field, at most 32 characters
};

// Copies at most max characters of [from, to) into out.
void copyField(char *out, int max, const char *from, const char *to)
{
    // The buffer needs max + 1 bytes for the terminator. An empty or reversed range gives an empty
    // string.
    int n = 0;
    while (from + n < to && n < max) {
        out[n] = from[n];
        n++;
    }
    out[n] = 0;
}

// Parses an answer of the serial enumeration; false when it is malformed
// or its checksum does not match.
bool parsePnp(const char *raw, int len, PnpAnswer *out)
{
    int b = -1;
    // The begin byte may follow up to 17 bytes of noise. A begin byte of 8 marks the six-bit form,
    // whose characters are sent 32 lower: 8 + 32 is '(' and 9 + 32 is ')'.
    for (int i = 0; i < len && i <= 17; i++)
        if (raw[i] == '(' || raw[i] == 8) {
            b = i;
            break;
        }
    if (b < 0)
        return false;
    bool sixBit = raw[b] == 8;
    char endByte = sixBit ? 9 : ')';
    int e = -1;
    for (int i = b + 1; i < len; i++)
        if (raw[i] == endByte) {
            e = i;
            break;
        }
    // Begin, revision, identifier, checksum and end at least.
    if (e < 0 || e - b < 12)
        return false;
    // Large enough only while len is at most kAnswerMax, which comIdentify's own buffer ensures.
    char w[kAnswerMax];
    for (int i = b; i <= e; i++) {
        w[i - b] = raw[i];
        // The two revision bytes are not shifted; all other bytes of the six-bit form are.
        if (sixBit && i != b + 1 && i != b + 2)
            w[i - b] = char(w[i - b] + 32);
    }
    int n = e - b + 1;
    if (sixBit)
        w[n - 1] = ')';
    // The sum runs over the bytes as received, before the shift, and takes in the begin and end
    // bytes but not the two checksum digits.
    unsigned sum = 0;
    for (int i = b; i <= e; i++)
        if (i != e - 2 && i != e - 1)
            sum += static_cast<unsigned char>(raw[i]);
    char digits[3];
    // Compared as two upper-case hex digits: a sum of 0x2A7 gives "A7". An answer with lower-case
    // digits is refused.
    snprintf(digits, sizeof digits, "%.2X", sum & 0xff);
    if (digits[0] != w[n - 3] || digits[1] != w[n - 2])
        return false;
    copyField(out->id, 7, w + 3, w + 10);
    out->compat[0] = 0;
    out->klass[0] = 0;
    // Optional fields end at the checksum.
    const char *p = w + 10;
    const char *stop = w + n - 3;
    // Limits of the serial number, class, compatible-device and description fields in that order.
    // The last is only skipped over.
    constexpr int kLimits[] = {8, 33, 41, 41};
    for (int f = 0; f < 4 && p < stop && *p == '\\'; f++) {
        const char *start = ++p;
        while (p < stop && *p != '\\' && *p != '<' && *p != ')')
            p++;
        int flen = int(p - start);
        // The serial number must be empty or exactly 8 characters. A field breaking its limit ends
        // the parsing, but the answer still counts, with the fields copied so far.
        if (flen > kLimits[f] || (f == 0 && flen != 0 && flen != 8))
            break;
        if (f == 1)
            copyField(out->klass, 32, start, p);
        else if (f == 2)
            copyField(out->compat, 8, start, p);
    }
    return true;
}

// The serial plug-and-play enumeration on a descriptor of its own.
int comIdentify(iqChanRec *chan, char *text)
{
    if (!chan || !chan->path || !text)
        return 1;
    int fd = platformSerialOpen(chan->path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return 1;
    // Non-blocking mode was needed only to get past the open; the reads below use blocking mode
    // with the VMIN and VTIME set for them.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct termios old;
    if (platformSerialGetAttr(fd, &old) != 0) {
        platformSerialClose(fd);
        return 1;
    }
    int result = 0;
    // With DTR up and RTS down, a plug-and-play device is expected to answer by raising DSR.
    setLines(fd, TIOCM_DTR, TIOCM_RTS);
    waitMs(200);
    int lines = 0;
    platformSerialGetModemLines(fd, &lines);
    if (!(lines & TIOCM_DSR)) {
        // Not a plug-and-play device: the caller's text stays.
        setLines(fd, TIOCM_DTR | TIOCM_RTS, 0);
    } else {
        struct termios t = old;
        t.c_iflag = IGNBRK | IGNPAR;
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cflag = CS7 | CSTOPB | CREAD | CLOCAL;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 5;
        // The speed follows the assignment of c_cflag, which clears the speed bits where the
        // system keeps them in that field.
        cfsetispeed(&t, B1200);
        cfsetospeed(&t, B1200);
        platformSerialSetAttr(fd, TCSANOW, &t);
        // Both lines go down, then DTR and after it RTS come up, each step held for 200 ms. A
        // serial mouse draws its power from these lines, so this restarts it and makes it send its
        // identification.
        setLines(fd, 0, TIOCM_DTR | TIOCM_RTS);
        waitMs(200);
        setLines(fd, TIOCM_DTR, 0);
        waitMs(200);
        setLines(fd, TIOCM_DTR | TIOCM_RTS, 0);
        waitMs(200);
        // One byte at a time, bounded in bytes as well as in time.
        char answer[kAnswerMax];
        int got = 0;
        long long until = nowUsec() + 5000 * long(kMs);
        bool begun = false;
        char endByte = ')';
        // Three limits end the loop: a full buffer, 5 seconds in all, and a 250 ms gap with no
        // byte.
        while (got < kAnswerMax && nowUsec() < until) {
            if (!readable(fd, 250 * long(kMs)))
                break;
            char c;
            if (read(fd, &c, 1) != 1)
                break;
            // An end byte counts only after a begin byte, so a stray ')' in leading noise does not
            // cut the answer short.
            if (!begun && (c == '(' || c == 8)) {
                begun = true;
                endByte = c == 8 ? 9 : ')';
            }
            answer[got++] = c;
            if (begun && c == endByte)
                break;
        }
        PnpAnswer a;
        // With no bytes at all parsePnp finds no begin byte and fails, so an empty answer needs no
        // test of its own.
        if (parsePnp(answer, got, &a))
            snprintf(text, IQCHAN_ID_SIZE, "%s,%s,%s", a.id, a.compat, a.klass);
        else
            result = 1;
    }
    // Reached with or without an answer, so the port gets back the settings it had before the
    // probe.
    platformSerialSetAttr(fd, TCSANOW, &old);
    platformSerialClose(fd);
    return result;
}

// ---- power-management channel ----

int apmControl(iqChanRec *chan, int request, void *)
{
    if (!chan || chan->fd == -1)
        return 1;
    if (request != IQCHAN_STANDBY && request != IQCHAN_SUSPEND)
        return 1;
    // The device's answer does not matter.
    platformApmRequest(chan->fd, request == IQCHAN_STANDBY ? 1 : 2);
    return 0;
}

int apmIdentify(iqChanRec *, char *text)
{
    // Uses a descriptor of its own, so the channel need not be open. A read of 0 bytes still
    // proves access; only an error fails.
    int fd = platformApmOpen();
    char c;
    bool ok = fd >= 0 && read(fd, &c, 1) >= 0;
    if (fd >= 0)
        close(fd);
    if (!ok) {
        ErrorF("ACCESS FAILED\n");
        return 1;
    }
    // The first field stays empty, as there is no device identifier.
    if (text)
        snprintf(text, IQCHAN_ID_SIZE, ",APMBIOS,APM");
    return 0;
}

int apmRead(iqChanRec *, int *, void *)
{
    return 1;
}

// ---- PS/2 channel ----

int ps2Open(iqChanRec *chan)
{
    return plainOpen(chan);
}

int ps2Control(iqChanRec *chan, int request, void *arg)
{
    if (!chan || chan->fd == -1)
        return 1;
    switch (request) {
    case IQCHAN_LINE:
        // Only records the text. Unlike comLine it changes no terminal setting, and the open of
        // this channel saved none.
        return storeLine(chan, arg ? static_cast<const char *>(arg) : "8N1,1200");
    case IQCHAN_ASYNC_ON:
    case IQCHAN_ASYNC_OFF:
        return setAsync(chan, request == IQCHAN_ASYNC_ON);
    default:
        return 1;
    }
}

// Writes the identification of a plug-and-play answer (begin byte at
// data[0], end byte last) without a checksum test.
void ps2PnpText(const char *data, int len, char *text)
{
    char w[kAnswerMax + 1];
    bool sixBit = data[0] == 8;
    // Every byte is shifted, revision included, since the revision is not used here. The array has
    // one byte more than the longest answer, for the terminator.
    for (int i = 0; i < len; i++)
        w[i] = sixBit ? char(data[i] + 32) : data[i];
    w[len] = 0;
    const char *end = w + len - 1;
    char id[8];
    copyField(id, 7, w + 3, w + 10 < end ? w + 10 : end);
    char compat[9];
    char klass[33];
    // The identifier stands in until a compatible-device field replaces it: an answer holding only
    // PNP0F01 gives "PNP0F01,PNP0F01,".
    copyField(compat, 7, id, id + 7);
    klass[0] = 0;
    const char *p = w + 10;
    if (p < end && *p == '\\') {
        // Expects p on a backslash; sets start just behind it and moves p to the next backslash or
        // the end byte.
        auto field = [&](const char **start) {
            *start = ++p;
            while (p < end && *p != '\\')
                p++;
        };
        const char *f;
        field(&f); // serial number
        if (p < end && *p == '\\') {
            field(&f);
            if (*f == '*')
                f++;
            copyField(klass, 32, f, p);
            if (p < end && *p == '\\') {
                field(&f);
                if (*f == '*')
                    f++;
                copyField(compat, 7, f, p);
            }
        }
    }
    snprintf(text, IQCHAN_ID_SIZE, "%s,%s,%s", id, compat, klass);
}

// Finds a plug-and-play answer whose end is the last byte.
int pnpStart(const char *data, int len)
{
    // The begin byte must be of the same form as the end byte, so a '(' is not paired with a 9.
    if (len <= 7 || (data[len - 1] != ')' && data[len - 1] != 9))
        return -1;
    char begin = data[len - 1] == ')' ? '(' : 8;
    for (int i = 0; i < len - 1; i++)
        if (data[i] == begin)
            return i;
    return -1;
}

// Serial-mouse identification over the modem lines of the open channel.
int ps2Identify(iqChanRec *chan, char *text)
{
    if (!chan || chan->fd == -1 || !text || ps2Control(chan, IQCHAN_LINE, const_cast<char *>("7N1,1200")) != 0)
        return 1;
    int fd = chan->fd;
    setLines(fd, TIOCM_DTR, TIOCM_RTS);
    waitMs(200);
    int lines = 0;
    platformSerialGetModemLines(fd, &lines);
    char data[kAnswerMax];
    int got = 0;
    // DSR up means a plug-and-play device may be there. Otherwise, or if it gives no complete
    // answer, the plain mouse test below follows.
    if (lines & TIOCM_DSR) {
        setLines(fd, 0, TIOCM_DTR | TIOCM_RTS);
        waitMs(200);
        setLines(fd, TIOCM_DTR, 0);
        waitMs(200);
        // DTR stays up, because setLines keeps lines it is not told to clear.
        setLines(fd, TIOCM_RTS, 0);
        bool ready = readable(fd, 200 * long(kMs));
        // The second try raises both lines together instead of one after the other.
        if (!ready) {
            setLines(fd, 0, TIOCM_DTR | TIOCM_RTS);
            waitMs(200);
            setLines(fd, TIOCM_DTR | TIOCM_RTS, 0);
            ready = readable(fd, 200 * long(kMs));
        }
        if (ready) {
            // Gives the answer time to gather, so that the first read takes in much of it.
            waitMs(200);
            char first[2048];
            ssize_t n = read(fd, first, sizeof first);
            int b = -1;
            for (int i = 0; i < n; i++)
                if (first[i] == '(' || first[i] == 8) {
                    b = i;
                    break;
                }
            if (b >= 0) {
                char endByte = first[b] == 8 ? 9 : ')';
                // Copies from the begin byte on, because ps2PnpText expects it at data[0].
                for (int i = b; i < n && got < kAnswerMax; i++)
                    data[got++] = first[i];
                // Gives the answer's length up to and including the end byte, or 0 while that is
                // missing.
                auto ended = [&] {
                    for (int i = 1; i < got; i++)
                        if (data[i] == endByte)
                            return i + 1;
                    return 0;
                };
                int end = ended();
                // The rest may still be under way; more is collected for about 2.2 s, ending at a
                // 250 ms gap.
                if (!end) {
                    got += readPieces(fd, data + got, kAnswerMax - got, 250 * long(kMs), 2200 * long(kMs));
                    end = ended();
                }
                if (end) {
                    ps2PnpText(data, end, text);
                    setLines(fd, TIOCM_DTR, TIOCM_RTS);
                    return 0;
                }
            }
            // A partial answer is dropped, so the test below starts with an empty buffer.
            got = 0;
        }
    }
    waitMs(200);
    // Dropping and raising RTS resets a serial mouse, which then announces itself with the letter
    // 'M'.
    setLines(fd, 0, TIOCM_RTS);
    waitMs(200);
    setLines(fd, TIOCM_RTS, 0);
    if (!readable(fd, 250 * long(kMs)))
        return 1;
    got = readPieces(fd, data, kAnswerMax, 100 * long(kMs), 500 * long(kMs));
    const char *d = data;
    // Switching the line can produce one false byte ahead of the answer; it is skipped.
    if (got > 0 && (d[0] == 127 || d[0] == 0)) {
        d++;
        got--;
    }
    // The reset may also bring a full plug-and-play answer, which takes precedence over the single
    // letter.
    int b = pnpStart(d, got);
    if (b >= 0) {
        ps2PnpText(d + b, got - b, text);
        setLines(fd, TIOCM_DTR, TIOCM_RTS);
        return 0;
    }
    if (got < 1 || d[0] != 'M')
        return 1;
    // A second letter names the variant: "M3" and "MZ" have identifiers of their own, and anything
    // else after 'M' is the plain mouse.
    const char *id = got > 1 && d[1] == '3' ? "PNP0F08,PNP0F01,MOUSE"
                     : got > 1 && d[1] == 'Z' ? "MSH0001,PNP0F01,MOUSE"
                                              : "PNP0F01,PNP0F01,MOUSE";
    snprintf(text, IQCHAN_ID_SIZE, "%s", id);
    return 0;
}

} // namespace

extern "C" {

iqChanRec *iqChanCreate(void)
{
    auto *chan = static_cast<iqChanRec *>(Xcalloc(sizeof(iqChanRec)));
    if (!chan)
        return nullptr;
    auto *s = static_cast<SavedSettings *>(Xcalloc(sizeof(SavedSettings)));
    // The caller gets a complete channel or none; the half-built one is freed here.
    if (!s) {
        Xfree(chan);
        return nullptr;
    }
    s->kbdMode = -1;
    chan->savedTermios = s;
    chan->state = 0;
    // 0 is a valid descriptor, so a zeroed fd would look open and each open would refuse it. The
    // caller still has to set path first.
    chan->fd = -1;
    return chan;
}

int iqChanStatus(iqChanRec *chan, unsigned long *inode)
{
    if (!chan || !chan->path || !inode)
        return 1;
    char buf[4096];
    const char *where = platformSystemPath(chan->path, buf, sizeof buf);
    // stat follows symbolic links, so two names linked to one device give the same inode. The
    // channel need not be open.
    struct stat st;
    if (!where || stat(where, &st) != 0)
        return 1;
    *inode = static_cast<unsigned long>(st.st_ino);
    return 0;
}

// For a channel without a device: open, close and identify succeed, while every transfer and
// request fails.
iqChanOpsRec iqChanNULLOps = {
    .open = nullOpen,
    .close = nullClose,
    .control = nullControl,
    .identify = nullIdentify,
    .readTimed = nullReadTimed,
    .read = nullRead,
    .write = nullWrite,
};

iqChanOpsRec iqChanKBDOps = {
    .open = kbdOpen,
    .close = restoringClose,
    .control = kbdControl,
    .identify = noIdentify,
    .readTimed = readTimed,
    .read = readOnce,
    .write = writeOnce,
};

iqChanOpsRec iqChanCOMOps = {
    .open = comOpen,
    .close = restoringClose,
    .control = comControl,
    .identify = comIdentify,
    .readTimed = readTimed,
    .read = readOnce,
    .write = writeOnce,
};

// The untimed read is refused, but the timed one works on the open descriptor.
iqChanOpsRec iqChanAPMOps = {
    .open = plainOpen,
    .close = plainClose,
    .control = apmControl,
    .identify = apmIdentify,
    .readTimed = readTimed,
    .read = apmRead,
    .write = writeOnce,
};

// Closes without restoring settings, as its open saves none.
iqChanOpsRec iqChanPS2Ops = {
    .open = ps2Open,
    .close = plainClose,
    .control = ps2Control,
    .identify = ps2Identify,
    .readTimed = readTimed,
    .read = readOnce,
    .write = writeOnce,
};

void ddxChannelSigio(int sig)
{
    // The signal may arrive between a failed call and its test of errno, so the handler must leave
    // errno as it found it.
    int saved = errno;
    InputModuleFuncs *m = ddxInfo.inputModule;
    // Without a module or its hook the signal is simply absorbed.
    if (m && m->SigioInput)
        m->SigioInput(sig);
    struct sigaction sa;
    // The flags stay 0, so a blocking call broken by SIGIO returns EINTR instead of restarting;
    // the loop in readable relies on retrying it.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = ddxChannelSigio;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, nullptr);
    errno = saved;
}

} // extern "C"
