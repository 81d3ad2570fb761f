// The simulated console: 12 virtual terminals (terminal 1 in use and
// active at start), their modes, the keyboard mode and LEDs, and serial
// lines whose modem-control lines are kept per descriptor. The devices
// are files under $VANTOR_SIM_ROOT/dev, created when missing.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
};

struct Console {
    int active = 1;
    unsigned short inUse = 0x0003; // bit 0 is always set; terminal 1 in use
    Terminal vt[kTerminals + 1];
    std::map<int, int> terminalOf; // descriptor -> terminal (0: the console itself)
    std::map<int, int> modemLines;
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
    // The line is whatever the test placed there: a pty, a FIFO or a file.
    int fd = open(where, flags | O_CLOEXEC);
    if (fd >= 0)
        console.modemLines[fd] = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
    return fd;
}

int platformSerialClose(int fd)
{
    console.modemLines.erase(fd);
    return close(fd);
}

int platformSerialGetModemLines(int fd, int *lines)
{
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

} // extern "C"
