// The client record: one per connection, the server's own being
// serverClient (index 0). The operating-system layer reads and sets the
// fields it names; the protocol core owns the rest of the record's life.
// Field order is an interface: extensions read the record by these fields.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>

#include "vantor/devprivate.h"
#include "vantor/screen.h"

extern "C" {

enum { MAXCLIENTS = 128 };

struct ClientRecord;
typedef ClientRecord ClientRec;
typedef ClientRecord *ClientPtr;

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

// Access modes named by every lookup made on a client's behalf.
enum : uint32_t {
    SecurityReadAccess = 1,
    SecurityWriteAccess = 2,
    SecurityDestroyAccess = 4,
};
// Trust levels.
enum : uint32_t { XSecurityClientTrusted = 0, XSecurityClientUntrusted = 1 };

struct ClientRecord {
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
    DrawableHeader *lastDrawable;
    XID lastDrawableID;
    GCRecord *lastGC;
    XID lastGCID;
    WindowRecord **saveSet;
    int numSaved;
    void *screenPrivate[MAXSCREENS];
    ClientRequestProc *requestVector;   // 256 entries
    uint32_t requestLength;     // current request in 4-byte units
    int bigRequests;            // BIG-REQUESTS enabled
    int priority;
    int clientState;            // ClientState* values
    DevUnion *devPrivates;
    uint16_t xkbClientFlags;
    uint16_t xkbMapNotifyMask;
    uint16_t xkbPrivate[3];     // owned by the keyboard extension
    uint8_t xkbMinKeyCode;
    uint8_t xkbMaxKeyCode;
    int (*readRequest)(ClientPtr client);  // ReadRequestFromClient at creation
    uint32_t replyBytesRemaining;
    XID authId;                 // authorization the client connected with
    uint32_t trustLevel;        // XSecurityClient*; untrusted clients bypass the lookup caches
    // Null, or asked for every resource a secured lookup reaches: returns
    // the value to hand out (value itself to allow, null to refuse).
    void *(*checkAccess)(ClientPtr client, XID id, uint32_t type, uint32_t mode, void *value);
    void *(*fontResolutionProc)(ClientPtr client, int *count);
};

static_assert(offsetof(ClientRecord, index) == 0);
static_assert(offsetof(ClientRecord, idBase) == 4);
static_assert(offsetof(ClientRecord, requestBuffer) == 8);
static_assert(offsetof(ClientRecord, osPrivate) == 12);
static_assert(offsetof(ClientRecord, swapped) == 16);
static_assert(offsetof(ClientRecord, errorValue) == 24);
static_assert(offsetof(ClientRecord, sequence) == 28);
static_assert(offsetof(ClientRecord, noClientException) == 40);
static_assert(offsetof(ClientRecord, screenPrivate) == 68);
static_assert(offsetof(ClientRecord, requestVector) == 132);
static_assert(offsetof(ClientRecord, requestLength) == 136);
static_assert(offsetof(ClientRecord, clientState) == 148);
static_assert(offsetof(ClientRecord, devPrivates) == 152);
static_assert(offsetof(ClientRecord, xkbClientFlags) == 156);
static_assert(offsetof(ClientRecord, xkbMinKeyCode) == 166);
static_assert(offsetof(ClientRecord, readRequest) == 168);
static_assert(offsetof(ClientRecord, authId) == 176);
static_assert(offsetof(ClientRecord, trustLevel) == 180);
static_assert(offsetof(ClientRecord, checkAccess) == 184);
static_assert(offsetof(ClientRecord, fontResolutionProc) == 188);
static_assert(sizeof(ClientRecord) == 192);

extern ClientPtr clients[MAXCLIENTS];
extern ClientPtr serverClient;
// One more than the highest index in use, at least 1.
extern int currentMaxClients;

} // extern "C"
