// The simulated console: 12 virtual terminals (terminal 1 in use and
// active at start), their modes, the keyboard mode and LEDs, and serial
// lines whose modem-control lines are kept per descriptor. The devices
// are files under $VANTOR_SIM_ROOT/dev, created when missing.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/console.h"
#include "platform/syspath.h"

namespace {

constexpr int kTerminals = 12;

struct Terminal {
    PlatformVtMode mode = {0, 0, 0};
    int kdMode = 0;
    int kbdMode = 1;
    int leds = 0;
    unsigned long tone = 0; // the last console tone asked for
};

// A simulated line: a pty whose master the server holds. The device side
// (tests, and the scripted replies) writes into the slave; the slave path
// is published as $VANTOR_SIM_ROOT/dev/sim-input/NAME.
struct SimLine {
    int master = -1;
    int slave = -1;
    int lines = 0;         // DTR and RTS as the computer set them
    int dsr = 1;           // the device raises DSR (a plug-and-play device)
    std::string reply;     // sent when RTS rises while DTR is up
    long writeLimit = 0;   // bytes one write accepts; 0 for no limit
    std::string published; // the symlink naming the slave, empty when none
    struct termios attr;   // the attributes as last set
};

struct Console {
    int active = 1;
    unsigned short inUse = 0x0003; // bit 0 is always set; terminal 1 in use
    Terminal vt[kTerminals + 1];
    std::map<int, int> terminalOf; // descriptor -> terminal (0: the console itself)
    std::map<int, int> modemLines;
    std::map<int, SimLine> simLines; // master descriptor -> line
    std::map<std::string, int> publishedBy; // symlink -> master descriptor
} console;

int terminalNumber(const char *path)
{
    int n = 0;
    char tail;
    if (sscanf(path, "/dev/tty%d%c", &n, &tail) == 1 && n >= 0 && n <= kTerminals)
        return n;
    return 0;
}

int openDevice(const char *path, int flags)
{
    char buf[4096];
    const char *where = platformSystemPath(path, buf, sizeof buf);
    if (!where || strcmp(where, path) == 0) {
        errno = EACCES; // never the real device
        return -1;
    }
    std::string full(where);
    for (size_t i = 1; i < full.size(); i++)
        if (full[i] == '/')
            mkdir(full.substr(0, i).c_str(), 0755);
    return open(where, (flags & ~O_ACCMODE) | O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

Terminal *terminalFor(int fd)
{
    auto it = console.terminalOf.find(fd);
    if (it == console.terminalOf.end()) {
        errno = ENOTTY;
        return nullptr;
    }
    // The console and tty0 act on the active terminal.
    return &console.vt[it->second ? it->second : console.active];
}

bool known(int fd)
{
    if (console.terminalOf.count(fd))
        return true;
    errno = ENOTTY;
    return false;
}

// The bytes of a script text: \xNN and \\ escapes, the rest as it stands.
std::string unescape(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        if (p[0] == '\\' && p[1] == 'x' && isxdigit((unsigned char)p[2]) && isxdigit((unsigned char)p[3])) {
            char hex[3] = {p[2], p[3], 0};
            out += char(strtol(hex, nullptr, 16));
            p += 3;
        } else if (p[0] == '\\' && p[1] == '\\') {
            out += '\\';
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// Reads the line's script ("dsr 0|1", "reply TEXT", "write-limit N", one a
// line, '#' comments); 0 when there is none.
bool readScript(const char *where, SimLine *line)
{
    std::string name = std::string(where) + ".line";
    FILE *f = fopen(name.c_str(), "re");
    if (!f)
        return false;
    char text[4096];
    int n = 0;
    while (fgets(text, sizeof text, f)) {
        n++;
        text[strcspn(text, "\r\n")] = 0;
        char *key = text + strspn(text, " \t");
        if (!*key || *key == '#')
            continue;
        char *value = key + strcspn(key, " \t");
        if (*value)
            *value++ = 0;
        value += strspn(value, " \t");
        if (strcmp(key, "dsr") == 0)
            line->dsr = atoi(value) != 0;
        else if (strcmp(key, "reply") == 0)
            line->reply = unescape(value);
        else if (strcmp(key, "write-limit") == 0)
            line->writeLimit = atol(value);
        else
            fprintf(stderr, "sim: %s:%d: unknown line statement \"%s\"\n", name.c_str(), n, key);
    }
    fclose(f);
    return true;
}

// Opens a new pty for a simulated device and publishes its slave under
// sim-input/NAME unless an open line already does.
int openSimLine(const char *name, int flags, SimLine line)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return -1;
    const char *slaveName = (grantpt(master) == 0 && unlockpt(master) == 0) ? ptsname(master) : nullptr;
    int slave = slaveName ? open(slaveName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (slave < 0) {
        close(master);
        return -1;
    }
    // The device's bytes pass unchanged.
    struct termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    if (flags & O_NONBLOCK)
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    line.master = master;
    line.slave = slave;
    tcgetattr(master, &line.attr);
    char buf[4096];
    std::string link = std::string("/dev/sim-input/") + name;
    const char *where = platformSystemPath(link.c_str(), buf, sizeof buf);
    if (where && strcmp(where, link.c_str()) != 0 && !console.publishedBy.count(where)) {
        std::string full(where);
        for (size_t i = 1; i < full.size(); i++)
            if (full[i] == '/')
                mkdir(full.substr(0, i).c_str(), 0755);
        unlink(where);
        if (symlink(slaveName, where) == 0) {
            line.published = where;
            console.publishedBy[where] = master;
        }
    }
    console.simLines[master] = line;
    return master;
}

// Forgets a simulated line when its descriptor closes.
void closeSimLine(int fd)
{
    auto it = console.simLines.find(fd);
    if (it == console.simLines.end())
        return;
    if (!it->second.published.empty()) {
        unlink(it->second.published.c_str());
        console.publishedBy.erase(it->second.published);
    }
    close(it->second.slave);
    console.simLines.erase(it);
}

SimLine *simLineOf(int fd)
{
    auto it = console.simLines.find(fd);
    return it == console.simLines.end() ? nullptr : &it->second;
}

} // namespace

extern "C" {

int platformConsoleOpen(const char *path, int flags)
{
    int fd = openDevice(path, flags);
    if (fd < 0)
        return -1;
    int n = strcmp(path, "/dev/console") == 0 ? 0 : terminalNumber(path);
    console.terminalOf[fd] = n;
    if (n > 0)
        console.inUse |= uint16_t(1u << n);
    return fd;
}

int platformConsoleClose(int fd)
{
    console.terminalOf.erase(fd);
    console.modemLines.erase(fd);
    closeSimLine(fd);
    return close(fd);
}

int platformVtGetState(int fd, unsigned short *active, unsigned short *inUse)
{
    if (!known(fd))
        return -1;
    *active = static_cast<unsigned short>(console.active);
    *inUse = console.inUse;
    return 0;
}

int platformVtOpenQuery(int fd, int *free)
{
    if (!known(fd))
        return -1;
    *free = -1;
    for (int n = 1; n <= kTerminals; n++)
        if (!(console.inUse & (1u << n))) {
            *free = n;
            break;
        }
    return 0;
}

int platformVtActivate(int fd, int vt)
{
    if (!known(fd))
        return -1;
    if (vt < 1 || vt > kTerminals) {
        errno = ENXIO;
        return -1;
    }
    console.active = vt;
    return 0;
}

int platformVtWaitActive(int fd, int vt)
{
    if (!known(fd))
        return -1;
    if (vt != console.active) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

int platformVtGetMode(int fd, PlatformVtMode *mode)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    *mode = t->mode;
    return 0;
}

int platformVtSetMode(int fd, const PlatformVtMode *mode)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    if (mode->mode != 0 && mode->mode != 1) {
        errno = EINVAL;
        return -1;
    }
    t->mode = *mode;
    return 0;
}

int platformVtReleaseDisplay(int fd, int how)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    if (how < 0 || how > 2) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int platformKdSetMode(int fd, int mode)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    t->kdMode = mode ? 1 : 0;
    return 0;
}

int platformKdGetMode(int fd, int *mode)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    *mode = t->kdMode;
    return 0;
}

int platformKbdSetMode(int fd, int mode)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    if (mode < 0 || mode > 3) {
        errno = EINVAL;
        return -1;
    }
    t->kbdMode = mode;
    return 0;
}

int platformKbdGetMode(int fd, int *mode)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    *mode = t->kbdMode;
    return 0;
}

int platformKbdSetLeds(int fd, int leds)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    t->leds = leds & 7;
    return 0;
}

int platformKbdGetLeds(int fd, int *leds)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    *leds = t->leds;
    return 0;
}

int platformSerialOpen(const char *path, int flags)
{
    char buf[4096];
    const char *where = platformSystemPath(path, buf, sizeof buf);
    if (!where || strcmp(where, path) == 0) {
        errno = EACCES;
        return -1;
    }
    // A line with a script ("PATH.line") is a simulated device on a pty;
    // otherwise the line is whatever the test placed there: a pty, a FIFO
    // or a file.
    SimLine line;
    if (readScript(where, &line)) {
        const char *base = strrchr(path, '/');
        return openSimLine(base ? base + 1 : path, flags, line);
    }
    int fd = open(where, flags | O_CLOEXEC);
    if (fd >= 0)
        console.modemLines[fd] = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
    return fd;
}

int platformSerialClose(int fd)
{
    console.modemLines.erase(fd);
    closeSimLine(fd);
    return close(fd);
}

int platformSerialGetModemLines(int fd, int *lines)
{
    if (SimLine *line = simLineOf(fd)) {
        *lines = line->lines | TIOCM_CTS | TIOCM_CAR | (line->dsr ? TIOCM_DSR : 0);
        return 0;
    }
    auto it = console.modemLines.find(fd);
    if (it == console.modemLines.end()) {
        errno = ENOTTY;
        return -1;
    }
    *lines = it->second;
    return 0;
}

int platformSerialSetModemLines(int fd, int lines)
{
    if (SimLine *line = simLineOf(fd)) {
        int old = line->lines;
        line->lines = lines & (TIOCM_DTR | TIOCM_RTS);
        // A serial mouse answers the rising RTS while it has power (DTR).
        if (!(old & TIOCM_RTS) && (lines & TIOCM_RTS) && (lines & TIOCM_DTR) && !line->reply.empty())
            if (write(line->slave, line->reply.data(), line->reply.size()) < 0)
                return -1;
        return 0;
    }
    auto it = console.modemLines.find(fd);
    if (it == console.modemLines.end()) {
        errno = ENOTTY;
        return -1;
    }
    // DTR and RTS are the computer's; the others are the device's.
    constexpr int kOutputs = TIOCM_DTR | TIOCM_RTS;
    it->second = (it->second & ~kOutputs) | (lines & kOutputs);
    return 0;
}

int platformApmOpen(void)
{
    char buf[4096];
    const char *where = platformSystemPath("/proc/apm", buf, sizeof buf);
    if (!where || strcmp(where, "/proc/apm") == 0) {
        errno = EACCES;
        return -1;
    }
    return open(where, O_RDONLY | O_CLOEXEC);
}

int platformKeyboardOpen(const char *path, int flags)
{
    char buf[4096];
    const char *where = platformSystemPath(path, buf, sizeof buf);
    if (!where || strcmp(where, path) == 0) {
        errno = EACCES;
        return -1;
    }
    int fd = openSimLine("keyboard", flags, SimLine{});
    if (fd >= 0)
        console.terminalOf[fd] = strcmp(path, "/dev/console") == 0 ? 0 : terminalNumber(path);
    return fd;
}

int platformKbdTone(int fd, unsigned long tone)
{
    Terminal *t = terminalFor(fd);
    if (!t)
        return -1;
    t->tone = tone;
    return 0;
}

long platformSerialWrite(int fd, const void *data, unsigned long count)
{
    SimLine *line = simLineOf(fd);
    if (line && line->writeLimit > 0 && count > static_cast<unsigned long>(line->writeLimit))
        count = static_cast<unsigned long>(line->writeLimit);
    long n = write(fd, data, count);
    if (line) {
        // The device takes what the server sends.
        char sink[512];
        while (read(line->slave, sink, sizeof sink) > 0) {
        }
    }
    return n;
}

int platformSerialGetAttr(int fd, struct termios *t)
{
    if (SimLine *line = simLineOf(fd)) {
        *t = line->attr;
        return 0;
    }
    return tcgetattr(fd, t);
}

int platformSerialSetAttr(int fd, int when, const struct termios *t)
{
    SimLine *line = simLineOf(fd);
    if (!line)
        return tcsetattr(fd, when, t);
    // The pty takes what it can (it keeps 8 data bits and no parity).
    struct termios pty = *t;
    pty.c_oflag &= ~OPOST;
    if (tcsetattr(fd, when, &pty) != 0)
        return -1;
    line->attr = *t;
    return 0;
}

int platformApmRequest(int fd, int request)
{
    if (fd < 0 || (request != 1 && request != 2)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

} // extern "C"
