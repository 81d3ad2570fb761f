// Protocol-core services that the operating-system layer calls: the work
// queue, block and wakeup handlers, callback lists, fake IDs, the screen
// saver, the input check and the swapped set-up prefix.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix/client.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _WorkQueue;
// Head of the queued work procedures; null while the queue is empty.
extern struct _WorkQueue *workQueue;
// Queues function(client, closure); it runs at the next ProcessWorkQueue
// and stays queued until it returns TRUE. FALSE when memory fails.
int QueueWorkProc(int (*function)(ClientPtr client, void *closure), ClientPtr client, void *closure);
void ProcessWorkQueue(void);

// Run every registered block handler; pTimeout is a struct timeval ** that
// a handler may shorten, pReadmask the descriptor set about to be selected.
void BlockHandler(void *pTimeout, void *pReadmask);
void WakeupHandler(int result, void *pReadmask);

typedef struct _CallbackList *CallbackListPtr;
extern CallbackListPtr ServerGrabCallback;
extern CallbackListPtr ReplyCallback;
extern CallbackListPtr FlushCallback;
void CallCallbacks(CallbackListPtr *list, void *callData);

// Call data of ServerGrabCallback; grabstate 0 grabbed, 1 ungrabbed,
// 2 the client became pervious, 3 impervious.
typedef struct {
    ClientPtr client;
    int grabstate;
} ServerGrabInfoRec;
enum { SERVER_GRABBED = 0, SERVER_UNGRABBED = 1, CLIENT_PERVIOUS = 2, CLIENT_IMPERVIOUS = 3 };

// Call data of ReplyCallback.
typedef struct {
    ClientPtr client;
    const void *replyData;
    unsigned long dataLenBytes;
    unsigned long bytesRemaining;
    int startOfReply;
} ReplyInfoRec;

// A new server-made ID in the range of client index i.
XID FakeClientID(int i);

// Screen saver: the settings (milliseconds) and the action.
extern uint32_t ScreenSaverTime;
extern uint32_t ScreenSaverInterval;
// on: SCREEN_SAVER_* below; mode: ScreenSaverReset or ScreenSaverActive (X11/X.h).
enum { SCREEN_SAVER_ON = 0, SCREEN_SAVER_OFF = 1, SCREEN_SAVER_FORCER = 2, SCREEN_SAVER_CYCLE = 3 };
void SaveScreens(int on, int mode);

typedef struct {
    uint32_t months;
    uint32_t milliseconds;
} TimeStamp;
extern TimeStamp lastDeviceEventTime;

// Two pointers to words; device input is pending while the words differ.
extern volatile int *checkForInput[2];

// Writes the 8-byte connection set-up prefix byte-swapped.
void WriteSConnSetupPrefix(ClientPtr client, xConnSetupPrefix *prefix);

#ifdef __cplusplus
}
#endif
