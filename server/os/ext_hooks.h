// What the operating-system layer calls of the protocol extensions
// (SECURITY, LBX, ORV-SMT, XKEYBOARD arguments, MIT-SHM registration).
// ext_hooks.cpp holds the answers the server gives while an extension is
// not built; each extension replaces its entries there.
#pragma once

#include <stdint.h>

#include "dix/client.h"
#include "vantor/os.h"

#ifdef __cplusplus
extern "C" {
#endif

// SECURITY.
void SecurityAudit(const char *format, ...) VANTOR_PRINTF(1, 2);
// The site policy strings; *count receives their number.
char **SecurityGetSitePolicies(int *count);
int SecurityTrustMatches(ClientPtr client, XID authId);
int SecurityProcessArgument(int argc, char **argv, int i);

// XKEYBOARD command line.
int XkbProcessArguments(int argc, char **argv, int i);
void XkbUseMsg(void);

// LBX. A client that comes through a proxy has an entry in LbxClientTable.
typedef struct _LbxClient {
    int id;         // the client's LBX id
    int ignored;    // set by IgnoreClient, cleared by AttendClient
} LbxClientRecord;
extern LbxClientRecord *LbxClientTable[MAXCLIENTS];

typedef struct _LbxProxyClientEntry {
    int id;
    ClientPtr client;
} LbxProxyClientEntry;

typedef struct _LbxProxy {
    LbxProxyClientEntry *lbxClients[MAXCLIENTS];    // entry 0: the proxy's own client
    int fd;
    int maxIndex;
    void *compHandle;       // null while the stream is not compressed
    void *outputQueueFirst;
    void *outputQueueLast;
    int currentSendId;
    int (*streamStuffInput)(int fd, unsigned char *bytes, int count);
    int (*streamFlush)(int fd);
    int (*streamRead)(int fd, unsigned char *bytes, int count);
    int (*streamWritev)(int fd, struct iovec *pieces, int count);
    void (*streamCompressOn)(int fd);
    void (*streamCompressOff)(int fd);
} LbxProxyRecord;

void LbxRequeueRequest(LbxClientRecord *lbxClient);
// Re-encodes a new proxy buffer against the last queued one; may lower both
// counts (the new one to 0 when it was absorbed).
void LbxDeltaEncodeOutput(ClientPtr client, unsigned char *lastBytes, int *lastCount, unsigned char *bytes,
                          int *count);
// The first event number of LBX: byte 0 of the proxy's switch event.
extern int LbxEventBase;
void LbxCloseProxyClient(ClientPtr client);

// LBX colormap grabs, asked by the colormap layer: a proxy may hold a
// colormap, and then hears of the pixels freed in it.
struct ColormapRecord;
// TRUE when a proxy holds the colormap; the request is then put back.
int LbxCheckColormapRequest(ClientPtr client, struct ColormapRecord *pmap, void *request);
int LbxIsColormapGrabbed(struct ColormapRecord *pmap);
void LbxClearColormapGrabFlag(struct ColormapRecord *pmap);
void LbxStartFreedPixels(void);
// Sorts the pixels ascending in place.
void LbxSortPixels(uint32_t *pixels, int count);
void LbxAddFreedPixel(struct ColormapRecord *pmap, uint32_t pixel);
void LbxFlushFreedPixels(struct ColormapRecord *pmap);

// ORV-SMT.
void SmtBatchDone(ClientPtr client, uint32_t tag);
void SmtFreeClientSegment(ClientPtr client);

// MIT-SHM: the screen's shared-memory pixmap and image procedures.
struct _Screen;
void ShmRegisterFuncs(struct _Screen *screen, void *funcs);

#ifdef __cplusplus
}
#endif
