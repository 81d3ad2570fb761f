// Records and state of the operating-system layer: connection records,
// input and output buffers, the descriptor sets of the wait loop.
#pragma once

#include <stdint.h>
#include <sys/select.h>

#include "dix/client.h"
#include "os/os_trans.h"

#ifdef __cplusplus
extern "C" {
#endif

// Descriptors 0 to 255 as eight 32-bit words, lowest descriptor in bit 0 of
// word 0.
enum { FD_SET_WORDS = 8, FD_SET_BITS = 256 };
typedef struct {
    uint32_t bits[FD_SET_WORDS];
} FdSet;

// Descriptors handed to select; no connection descriptor reaches it.
enum { SELECT_FD_COUNT = 128 };

// The request size limit in bytes, the big-request header included.
enum { MAX_REQUEST_BYTES = 4194304 };

typedef struct _InputBuffer {
    struct _InputBuffer *next;  // record below in the stack, or next free record
    char *buffer;               // start of the storage
    char *current;              // start of the unread bytes
    int filled;                 // bytes stored from buffer on
    int lastRequestLength;      // bytes of the request handed out last; 0 when none
    int size;                   // capacity of the storage
    int pushed;                 // storage owned by the PushClientInputBuffer caller
    uint32_t pushedTag;         // handed back to SmtBatchDone
} InputBufferRecord, *InputBufferPtr;

typedef struct _OutputBuffer {
    struct _OutputBuffer *next; // next free record
    int size;                   // capacity
    unsigned char *buf;         // the storage
    int count;                  // bytes buffered, padding included
    int noCompress;             // LBX proxy output only
} OutputBufferRecord, *OutputBufferPtr;

struct _LbxProxy;
typedef struct _OsConnection OsConnectionRecord, *OsCommPtr;

struct _OsConnection {
    int fd;                     // the connection's descriptor (the proxy's for LBX clients)
    InputBufferPtr input;       // top of the input stack, null when none
    OutputBufferPtr output;     // buffered output, null when none
    uint32_t authorizationId;   // 0 when admitted by host or not yet admitted
    uint32_t connectTime;       // milliseconds at accept; 0 once admitted
    XtransConnInfo transport;   // null for proxy clients and after a write failure
    struct _LbxProxy *proxy;    // null for a direct connection
    InputBufferPtr largeRequest;
    void (*close)(ClientPtr client);
    // Writes the buffered output, then extra (extraCount bytes, padded).
    // Returns extraCount, or -1 when the client is lost.
    int (*flush)(ClientPtr client, OsCommPtr oc, const char *extra, int extraCount);
    void *smtSegment;
};

// Descriptor sets; see connection.cpp.
extern FdSet WellKnownConnections;
extern FdSet AllClients;
extern FdSet AllSockets;
extern FdSet EnabledDevices;
extern FdSet ClientsWithInput;
extern FdSet PushedInputClients;
extern FdSet ClientsWriteBlocked;
extern FdSet OutputPending;
extern FdSet LastSelectMask;
extern FdSet ImperviousClients;
extern FdSet SavedClients;
extern FdSet SavedSockets;
extern FdSet SavedWithInput;
extern FdSet IgnoredWithInput;
extern int NewOutputPending;
extern int AnyClientsWriteBlocked;

extern int ConnectionTranslation[MAXCLIENTS];
extern int GrabInProgress;
extern int connectionFdLimit;
extern uint32_t TimeOutValue;
extern int acceptPartialListen;
extern int RunFromSmartParent;
extern int smartParentPid;
extern int auditLevel;

extern int connBufSize;
extern int connBufWaterMark;
extern int criticalOutput;

// Set operations over descriptors 0 to 255; descriptors outside are ignored.
static inline int FdSetHas(const FdSet *s, int fd)
{
    return fd >= 0 && fd < FD_SET_BITS && ((s->bits[fd >> 5] >> (fd & 31)) & 1u);
}
static inline void FdSetAdd(FdSet *s, int fd)
{
    if (fd >= 0 && fd < FD_SET_BITS)
        s->bits[fd >> 5] |= 1u << (fd & 31);
}
static inline void FdSetRemove(FdSet *s, int fd)
{
    if (fd >= 0 && fd < FD_SET_BITS)
        s->bits[fd >> 5] &= ~(1u << (fd & 31));
}
static inline void FdSetClear(FdSet *s)
{
    for (int i = 0; i < FD_SET_WORDS; i++)
        s->bits[i] = 0;
}
static inline int FdSetEmpty(const FdSet *s)
{
    for (int i = 0; i < FD_SET_WORDS; i++)
        if (s->bits[i])
            return 0;
    return 1;
}
static inline void FdSetOr(FdSet *dst, const FdSet *a, const FdSet *b)
{
    for (int i = 0; i < FD_SET_WORDS; i++)
        dst->bits[i] = a->bits[i] | b->bits[i];
}
static inline void FdSetAnd(FdSet *dst, const FdSet *a, const FdSet *b)
{
    for (int i = 0; i < FD_SET_WORDS; i++)
        dst->bits[i] = a->bits[i] & b->bits[i];
}
static inline void FdSetAndNot(FdSet *dst, const FdSet *a, const FdSet *b)
{
    for (int i = 0; i < FD_SET_WORDS; i++)
        dst->bits[i] = a->bits[i] & ~b->bits[i];
}

static inline OsCommPtr ClientConnection(ClientPtr client)
{
    return (OsCommPtr)client->osPrivate;
}

// Padding bytes behind a piece of n bytes.
static inline int PaddingOf(long long n)
{
    return (int)((4 - (n & 3)) & 3);
}

// Internal to the layer.
// The free buffer lists, the connection whose idle input buffer the next
// read gives back, and the requests read in the current turn (io.cpp).
extern InputBufferPtr freeInputBuffers;
extern OutputBufferPtr freeOutputBuffers;
extern OsCommPtr idleInputOwner;
extern int requestsThisTurn;
void FreeOsBuffers(OsCommPtr oc);
void ResetOsBuffers(void);
InputBufferPtr NewInputBuffer(void);
OutputBufferPtr NewOutputBuffer(void);
int FlushClientOutput(ClientPtr client, OsCommPtr oc, const char *extra, int extraCount);
void CloseClientConnection(ClientPtr client);
int EstablishNewConnections(ClientPtr client, void *closure);
void CheckConnections(void);

// Device layer (display power): sets the level of every screen, returns it.
int DPMSSet(int level);

#ifdef __cplusplus
}
#endif
