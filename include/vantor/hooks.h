// Server hooks: block and wakeup handlers around the wait, deferred work,
// sleeping clients, callback lists, server time stamps, save sets, the
// window and drawable lookups of request handlers, and the no-op fillers
// of procedure-table slots.
//
// A handler or callback may remove itself or others while its list is
// being walked: the entry is then only marked, still runs in the walk in
// progress where the list says so, and is removed when the walk ends.
#pragma once

#include "vantor/xdefs.h"

#include <stdint.h>

#include <X11/X.h>

extern "C" {

struct ClientRecord;
struct WindowRecord;
struct DrawableHeader;

// Block and wakeup handlers. timeout is a struct timeval ** that a block
// handler may shorten; readmask the descriptor set about to be selected.
typedef void (*BlockHandlerProcPtr)(void *data, void *timeout, void *readmask);
typedef void (*WakeupHandlerProcPtr)(void *data, int result, void *readmask);

// Empties the handler list; start of each generation.
void InitBlockAndWakeupHandlers(void);
// Appends a handler entry; FALSE when the list cannot grow.
int RegisterBlockAndWakeupHandlers(BlockHandlerProcPtr blockHandler, WakeupHandlerProcPtr wakeupHandler, void *data);
// Removes the first entry with all three equal.
void RemoveBlockAndWakeupHandlers(BlockHandlerProcPtr blockHandler, WakeupHandlerProcPtr wakeupHandler, void *data);
// Every screen's BlockHandler in screen order, then the registered block
// procedures in registration order.
void BlockHandler(void *pTimeout, void *pReadmask);
// The registered wakeup procedures last registered first, then every
// screen's WakeupHandler in screen order.
void WakeupHandler(int result, void *pReadmask);

// Deferred work: function(client, closure) runs at each ProcessWorkQueue
// until it returns TRUE.
struct _WorkQueue;
// Head of the queued work; null while the queue is empty.
extern struct _WorkQueue *workQueue;
// Appends a work item; FALSE when memory fails.
int QueueWorkProc(int (*function)(ClientRecord *client, void *closure), ClientRecord *client, void *closure);
// Walks the queue once; items queued meanwhile are reached in the same walk.
void ProcessWorkQueue(void);
// Gives each item of a gone client one last call and removes it.
void ProcessWorkQueueZombies(void);

// Sleeping clients: their requests are not read until they are woken.
typedef int (*ClientSleepProcPtr)(ClientRecord *client, void *closure);
int ClientSleep(ClientRecord *client, ClientSleepProcPtr function, void *closure);
// Queues the sleeper's procedure as a work item; FALSE when the client is
// not asleep or memory fails.
int ClientSignal(ClientRecord *client);
// Ends the sleep: a gone client is closed, any other is read again.
void ClientWakeup(ClientRecord *client);
int ClientIsAsleep(ClientRecord *client);

// Callback lists. A list is named by the address of a pointer variable
// that is null while the list does not exist.
struct _CallbackList;
typedef struct _CallbackList *CallbackListPtr;
// Procedures are called as (list pointer's address, entry data, call data).
typedef void (*CallbackProcPtr)(CallbackListPtr *pcbl, void *data, void *callData);

struct CallbackRec {
    CallbackProcPtr proc;
    void *data;
    int deleted;
    CallbackRec *next;
};

// The four procedures of a list; lists get the default ones unless their
// creator passes a table.
struct CallbackFuncsRec {
    int (*AddCallback)(CallbackListPtr *pcbl, CallbackProcPtr callback, void *data);
    int (*DeleteCallback)(CallbackListPtr *pcbl, CallbackProcPtr callback, void *data);
    void (*CallCallbacks)(CallbackListPtr *pcbl, void *callData);
    void (*DeleteCallbackList)(CallbackListPtr *pcbl);
};

struct _CallbackList {
    CallbackFuncsRec funcs;
    int inCallback;   // nesting depth of calls in progress
    int deleted;      // the whole list goes when the outermost call returns
    int numDeleted;   // entries marked deleted
    CallbackRec *list;
};

// Makes an empty list with the table (null: the defaults); FALSE when memory fails.
int CreateCallbackList(CallbackListPtr *pcbl, const CallbackFuncsRec *cbfuncs);
// Creates the list on first use; entries added later are called first.
int AddCallback(CallbackListPtr *pcbl, CallbackProcPtr callback, void *data);
// FALSE when no entry has this procedure and data.
int DeleteCallback(CallbackListPtr *pcbl, CallbackProcPtr callback, void *data);
// Calls every entry; nothing when the list does not exist.
void RunCallbackList(CallbackListPtr *pcbl, void *callData);
// The same name as the operating-system layer knows it.
void CallCallbacks(CallbackListPtr *pcbl, void *callData);
void DeleteCallbackList(CallbackListPtr *pcbl);
// Deletes every list; start of each generation.
void InitCallbackManager(void);

extern CallbackListPtr ClientStateCallback;
extern CallbackListPtr ServerGrabCallback;
extern CallbackListPtr EventCallback;
extern CallbackListPtr DeviceEventCallback;
extern CallbackListPtr ReplyCallback;
extern CallbackListPtr FlushCallback;
extern CallbackListPtr SkippedRequestsCallback;

// Call data of ServerGrabCallback.
typedef struct {
    ClientRecord *client;
    int grabstate;
} ServerGrabInfoRec;
enum { SERVER_GRABBED = 0, SERVER_UNGRABBED = 1, CLIENT_PERVIOUS = 2, CLIENT_IMPERVIOUS = 3 };

// Call data of ReplyCallback.
typedef struct {
    ClientRecord *client;
    const void *replyData;
    unsigned long dataLenBytes;
    unsigned long bytesRemaining;
    int startOfReply;
} ReplyInfoRec;

// Call data of ClientStateCallback.
typedef struct {
    ClientRecord *client;
    void *prefix;
    void *setup;
} NewClientInfoRec;

// Server time: months count the wraps of the millisecond clock.
typedef struct {
    uint32_t months;
    uint32_t milliseconds;
} TimeStamp;
enum { EARLIER = -1, SAMETIME = 0, LATER = 1 };

extern TimeStamp currentTime;
// -1, 0 or 1: a earlier, the same or later than b.
int CompareTimeStamps(TimeStamp a, TimeStamp b);
// A client's 32-bit time (0: CurrentTime) placed within half a month of currentTime.
TimeStamp ClientTimeToServerTime(uint32_t c);
// Advances currentTime from the millisecond clock, processing pending input first.
void UpdateCurrentTime(void);
// The same, without input processing, only while no input is pending.
void UpdateCurrentTimeIf(void);

// Save sets. mode SetModeInsert 0 or SetModeDelete 1; BadAlloc or Success.
int AlterSaveSetForClient(ClientRecord *client, WindowRecord *pWin, unsigned int mode);
void DeleteWindowFromAnySaveSet(WindowRecord *pWin);

// Window and drawable lookups of request handlers; null when not found.
// They set the client's errorValue to the ID.
WindowRecord *SecurityLookupWindow(XID rid, ClientRecord *client, uint32_t accessMode);
WindowRecord *LookupWindow(XID rid, ClientRecord *client);
DrawableHeader *SecurityLookupDrawable(XID rid, ClientRecord *client, uint32_t accessMode);
DrawableHeader *LookupDrawable(XID rid, ClientRecord *client);

// Copies length bytes lowering Latin-1 capitals, then a zero byte.
void CopyISOLatin1Lowered(unsigned char *dest, const unsigned char *source, int length);

// Fillers of procedure-table slots; called through casts with any arguments.
void NoopDDA(void);
int NoopDDA_FALSE(void);
int NoopDDA_TRUE(void);

} // extern "C"
