// The console under the device layer: virtual terminals, the keyboard's
// mode and LEDs, serial lines with their modem-control lines and the power
// management status file.
//
// Every call takes a descriptor from platformConsoleOpen (or
// platformSerialOpen, platformApmOpen) and returns 0 on success, -1 with
// errno set on failure. The linux backend issues the kernel's ioctls; the
// sim backend keeps a simulated console with 12 terminals.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens a console device by its system path ("/dev/console", "/dev/tty0",
// "/dev/tty%d"); flags as for open.
int platformConsoleOpen(const char *path, int flags);
int platformConsoleClose(int fd);

// VT_GETSTATE: the active terminal (1-based) and the mask of terminals in
// use (bit n: terminal n).
int platformVtGetState(int fd, unsigned short *active, unsigned short *inUse);
// VT_OPENQRY: the first free terminal, -1 when none.
int platformVtOpenQuery(int fd, int *free);
int platformVtActivate(int fd, int vt);
int platformVtWaitActive(int fd, int vt);

// VT_GETMODE / VT_SETMODE: mode 0 automatic, 1 process-controlled with
// the release and acquire signals.
typedef struct PlatformVtMode {
    int mode;
    int releaseSignal;
    int acquireSignal;
} PlatformVtMode;
int platformVtGetMode(int fd, PlatformVtMode *mode);
int platformVtSetMode(int fd, const PlatformVtMode *mode);
// VT_RELDISP: 1 allows a release, 0 refuses it, 2 acknowledges an acquire.
int platformVtReleaseDisplay(int fd, int how);

// KDSETMODE / KDGETMODE: 0 text, 1 graphics.
int platformKdSetMode(int fd, int mode);
int platformKdGetMode(int fd, int *mode);
// KDSKBMODE / KDGKBMODE: 0 raw, 1 translated, 2 medium raw, 3 unicode.
int platformKbdSetMode(int fd, int mode);
int platformKbdGetMode(int fd, int *mode);
// KDSETLED / KDGETLED: bit 0 scroll lock, bit 1 num lock, bit 2 caps lock.
int platformKbdSetLeds(int fd, int leds);
int platformKbdGetLeds(int fd, int *leds);

// Serial lines: open by system path ("/dev/ttyS0"); termios calls work on
// the descriptor. The modem-control lines as TIOCM_ bits.
int platformSerialOpen(const char *path, int flags);
int platformSerialClose(int fd);
int platformSerialGetModemLines(int fd, int *lines);
int platformSerialSetModemLines(int fd, int lines);

// "/proc/apm", opened for reading.
int platformApmOpen(void);

// The keyboard of a console terminal ("/dev/tty%d"), for reading scan
// codes; the keyboard mode and LED calls work on the descriptor.
int platformKeyboardOpen(const char *path, int flags);
// KDMKTONE: the console tone, period in timer counts (low 16 bits) and
// length in milliseconds (high 16 bits); 0 stops it.
int platformKbdTone(int fd, unsigned long tone);
// One write to a serial line or keyboard descriptor: the bytes written,
// -1 with errno set.
long platformSerialWrite(int fd, const void *data, unsigned long count);
// Terminal attributes of a serial line or keyboard descriptor (tcgetattr,
// tcsetattr with TCSANOW, TCSADRAIN or TCSAFLUSH). The sim's lines keep
// what was set, data bits and parity included, which a pty does not.
struct termios;
int platformSerialGetAttr(int fd, struct termios *t);
int platformSerialSetAttr(int fd, int when, const struct termios *t);
// APM_IOC_STANDBY (1) and APM_IOC_SUSPEND (2) on the power-management
// device.
int platformApmRequest(int fd, int request);

#ifdef __cplusplus
}
#endif
