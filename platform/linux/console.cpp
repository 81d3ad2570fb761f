// The console of the real machine: the kernel's virtual-terminal,
// keyboard and modem-control ioctls.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/syspath.h"

// A null from platformSystemPath ends in -1 without calling open. O_CLOEXEC is added to the
// caller's flags so that programs started by this process do not inherit the descriptor.
static int openSystem(const char *path, int flags)
{
    char buf[4096];
    const char *real = platformSystemPath(path, buf, sizeof buf);
    return real ? open(real, flags | O_CLOEXEC) : -1;
}

extern "C" {

int platformConsoleOpen(const char *path, int flags)
{
    return openSystem(path, flags);
}

int platformConsoleClose(int fd)
{
    return close(fd);
}

int platformVtGetState(int fd, unsigned short *active, unsigned short *inUse)
{
    struct vt_stat st;
    if (ioctl(fd, VT_GETSTATE, &st) != 0)
        return -1;
    *active = st.v_active;
    *inUse = st.v_state;
    return 0;
}

int platformVtOpenQuery(int fd, int *free)
{
    // When every terminal is taken the kernel stores -1 in *free and the call itself still returns
    // 0, so callers must check both.
    return ioctl(fd, VT_OPENQRY, free);
}

int platformVtActivate(int fd, int vt)
{
    // This only asks for the switch, which may finish later; platformVtWaitActive blocks until the
    // terminal is really in front.
    return ioctl(fd, VT_ACTIVATE, vt);
}

int platformVtWaitActive(int fd, int vt)
{
    return ioctl(fd, VT_WAITACTIVE, vt);
}

int platformVtGetMode(int fd, PlatformVtMode *mode)
{
    struct vt_mode m;
    if (ioctl(fd, VT_GETMODE, &m) != 0)
        return -1;
    mode->mode = m.mode;
    mode->releaseSignal = m.relsig;
    mode->acquireSignal = m.acqsig;
    return 0;
}

int platformVtSetMode(int fd, const PlatformVtMode *mode)
{
    // Zeroing also clears the kernel fields that PlatformVtMode does not carry.
    struct vt_mode m = {};
    m.mode = static_cast<char>(mode->mode);
    m.relsig = static_cast<short>(mode->releaseSignal);
    m.acqsig = static_cast<short>(mode->acquireSignal);
    return ioctl(fd, VT_SETMODE, &m);
}

int platformVtReleaseDisplay(int fd, int how)
{
    return ioctl(fd, VT_RELDISP, how == 2 ? VT_ACKACQ : how);
}

int platformKdSetMode(int fd, int mode)
{
    return ioctl(fd, KDSETMODE, mode ? KD_GRAPHICS : KD_TEXT);
}

int platformKdGetMode(int fd, int *mode)
{
    // The kernel writes an int through this pointer. Starting from zero keeps the upper half of a
    // 64-bit long clear, so the comparison below holds.
    long m = 0;
    if (ioctl(fd, KDGETMODE, &m) != 0)
        return -1;
    *mode = m == KD_GRAPHICS ? 1 : 0;
    return 0;
}

int platformKbdSetMode(int fd, int mode)
{
    // Indexed by the interface's mode number, so the order must agree with the reverse mapping in
    // platformKbdGetMode.
    static const int kModes[] = {K_RAW, K_XLATE, K_MEDIUMRAW, K_UNICODE};
    if (mode < 0 || mode > 3)
        return -1;
    return ioctl(fd, KDSKBMODE, kModes[mode]);
}

int platformKbdGetMode(int fd, int *mode)
{
    long m = 0;
    if (ioctl(fd, KDGKBMODE, &m) != 0)
        return -1;
    *mode = m == K_RAW ? 0 : m == K_XLATE ? 1 : m == K_MEDIUMRAW ? 2 : 3;
    return 0;
}

int platformKbdSetLeds(int fd, int leds)
{
    // A higher bit would tell the kernel to go back to showing the keyboard's own lock state, so
    // 15 is sent as 7.
    return ioctl(fd, KDSETLED, leds & 7);
}

int platformKbdGetLeds(int fd, int *leds)
{
    // KDGETLED stores a single byte, hence the char.
    char l = 0;
    if (ioctl(fd, KDGETLED, &l) != 0)
        return -1;
    *leds = l & 7;
    return 0;
}

int platformSerialOpen(const char *path, int flags)
{
    return openSystem(path, flags);
}

int platformSerialClose(int fd)
{
    return close(fd);
}

int platformSerialGetModemLines(int fd, int *lines)
{
    return ioctl(fd, TIOCMGET, lines);
}

int platformSerialSetModemLines(int fd, int lines)
{
    // TIOCMSET replaces the whole set: passing only TIOCM_DTR also drops RTS. To change one line,
    // read the set with platformSerialGetModemLines first.
    return ioctl(fd, TIOCMSET, &lines);
}

int platformApmOpen(void)
{
    return openSystem("/proc/apm", O_RDONLY);
}

int platformKeyboardOpen(const char *path, int flags)
{
    return openSystem(path, flags);
}

int platformKbdTone(int fd, unsigned long tone)
{
    return ioctl(fd, KDMKTONE, tone);
}

long platformSerialWrite(int fd, const void *data, unsigned long count)
{
    // The count may be short, in which case the caller has to send the rest.
    return write(fd, data, count);
}

int platformSerialGetAttr(int fd, struct termios *t)
{
    return tcgetattr(fd, t);
}

int platformSerialSetAttr(int fd, int when, const struct termios *t)
{
    // tcsetattr reports success if it could make any of the changes; read the attributes back to
    // be sure of all of them.
    return tcsetattr(fd, when, t);
}

int platformApmRequest(int fd, int request)
{
    // APM_IOC_STANDBY and APM_IOC_SUSPEND of linux/apm_bios.h.
    return ioctl(fd, request == 1 ? _IO('A', 1) : _IO('A', 2));
}

} // extern "C"
