// Input channels: the handle on the file an input device's bytes arrive
// through (console keyboard, serial port, PS/2 port, power management),
// and the five operation tables the input module picks from by the
// channel type of the device's description. Every operation returns 0 for
// success and 1 for failure or for a request the table does not carry out.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct iqChanRec {
    void *user;          // the caller's
    int32_t state;       // 0 after creation; the caller's
    int32_t fd;          // -1 while closed
    char *path;          // the device file, set by the caller
    char *params;        // the line text last set (control 0), or null
    void *savedTermios;  // the terminal settings saved by the last open
    void *user2;         // the caller's
};

static_assert(offsetof(iqChanRec, fd) == 8);
static_assert(offsetof(iqChanRec, path) == 12);
static_assert(offsetof(iqChanRec, savedTermios) == 20);
static_assert(sizeof(iqChanRec) == 28);

// The bell record of control request 5.
struct iqChanBellRec {
    int32_t volume;      // 0 to 100; 0 sounds nothing
    int32_t pitch;       // hertz; 0 sounds nothing
    int32_t duration;    // milliseconds
};

// Control requests (slot 2).
enum {
    IQCHAN_LINE = 0,       // text or null: serial line parameters
    IQCHAN_ASYNC_ON = 1,
    IQCHAN_ASYNC_OFF = 2,
    IQCHAN_LEDS = 4,       // bit 0 Caps Lock, bit 1 Num Lock, bit 2 Scroll Lock
    IQCHAN_BELL = 5,       // iqChanBellRec *
    IQCHAN_FLUSH = 6,      // discard pending input
    IQCHAN_STANDBY = 7,
    IQCHAN_SUSPEND = 8,
};

// The identification text's longest form is 49 characters.
enum { IQCHAN_ID_SIZE = 50 };

struct iqChanOpsRec {
    int (*open)(iqChanRec *chan);
    int (*close)(iqChanRec *chan);
    int (*control)(iqChanRec *chan, int request, void *arg);
    int (*identify)(iqChanRec *chan, char *text);
    int (*readTimed)(iqChanRec *chan, long usec, int *count, void *buf);
    int (*read)(iqChanRec *chan, int *count, void *buf);
    int (*write)(iqChanRec *chan, int *count, const void *buf);
};

static_assert(sizeof(iqChanOpsRec) == 28);

iqChanRec *iqChanCreate(void);
int iqChanStatus(iqChanRec *chan, unsigned long *inode);

extern iqChanOpsRec iqChanNULLOps;
extern iqChanOpsRec iqChanKBDOps;
extern iqChanOpsRec iqChanCOMOps;
extern iqChanOpsRec iqChanAPMOps;
extern iqChanOpsRec iqChanPS2Ops;

} // extern "C"
