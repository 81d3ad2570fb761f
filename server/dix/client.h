// The client record: one per connection, the server's own being
// serverClient (index 0). The operating-system layer reads and sets the
// fields it names; the protocol core owns the rest of the record's life.
#pragma once

#include <stdint.h>

#include <X11/X.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MAXCLIENTS = 128, MAXSCREENS = 16 };

typedef struct _Client ClientRec;
typedef struct _Client *ClientPtr;

// Records of the protocol core that the client record points at.
struct _Drawable;
struct _GC;
struct _Window;
union _DevUnion;

typedef int (*ClientRequestProc)(ClientPtr client);

// Client states.
enum {
    ClientStateInitial = 0,
    ClientStateAuthenticating = 1,
    ClientStateRunning = 2,
    ClientStateRetained = 3,
    ClientStateGone = 4,
    ClientStateCheckingSecurity = 5,
    ClientStateCheckedSecurity = 6,
};

struct _Client {
    int index;                  // position in clients, 0 to 127
    XID idBase;                 // index << 22
    void *requestBuffer;        // the current request, set by readRequest
    void *osPrivate;            // the OsConnectionRecord; null for serverClient
    int swapped;                // byte order differs from the server's (little-endian)
    void (*replySwapProc)(ClientPtr client, int size, void *data);
    XID errorValue;             // value of the next error packet
    int sequence;               // requests read; low 16 bits go on the wire
    int closeDownMode;          // 0 destroy all, 1 retain permanent, 2 retain temporary
    int clientGone;             // connection closed: nothing more is sent
    int noClientException;      // 0, or -1 once marked for closing
    struct _Drawable *lastDrawable;
    XID lastDrawableID;
    struct _GC *lastGC;
    XID lastGCID;
    struct _Window **saveSet;
    int numSaved;
    void *screenPrivate[MAXSCREENS];
    ClientRequestProc *requestVector;   // 256 entries
    uint32_t requestLength;     // current request in 4-byte units
    int bigRequests;            // BIG-REQUESTS enabled
    int priority;
    int clientState;            // ClientState* values
    union _DevUnion *devPrivates;
    uint16_t xkbClientFlags;
    uint16_t xkbMapNotifyMask;
    uint16_t xkbPrivate[3];     // owned by the keyboard extension
    uint8_t xkbMinKeyCode;
    uint8_t xkbMaxKeyCode;
    int (*readRequest)(ClientPtr client);  // ReadRequestFromClient at creation
    uint32_t replyBytesRemaining;
    XID authId;                 // authorization the client connected with
    uint32_t trustLevel;        // 0 trusted, 1 untrusted
    void *(*checkAccess)(ClientPtr client, XID id, uint32_t type, uint32_t mode, void *value);
    void *(*fontResolutionProc)(ClientPtr client, int *count);
};

extern ClientPtr clients[MAXCLIENTS];
extern ClientPtr serverClient;
// One more than the highest index in use, at least 1.
extern int currentMaxClients;

// Creates the client of a new connection; null when no index is free below
// the client limit or memory fails (nothing is then left behind).
ClientPtr NextAvailableClient(void *ospriv);
// Closes the client according to its close-down mode.
void CloseDownClient(ClientPtr client);
// Marks the client for closing: noClientException = -1.
void MarkClientException(ClientPtr client);

#ifdef __cplusplus
}
#endif
