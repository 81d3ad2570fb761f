// Resources: (ID, type, value) triples kept in the owning client's hash
// table. Every object a client names by ID is one; the resource layer frees
// objects through the delete procedure of their type when they are freed,
// when their client goes away and when a server generation ends.
#pragma once

#include "vantor/xdefs.h"

#include <stdint.h>

#include <X11/X.h>

extern "C" {

struct ClientRecord;

// Low bits: a type number; top bits: classes.
typedef uint32_t RESTYPE;

// Gets the value and the ID; returns Success.
typedef int (*DeleteType)(void *value, XID id);

// IDs: bits 0-21 the resource number, bits 22-28 the client index, bit 29
// set in IDs the server allocates itself.
constexpr uint32_t CLIENTOFFSET = 22;
constexpr uint32_t RESOURCE_ID_MASK = 0x3FFFFF;
constexpr uint32_t CLIENT_BITS_MASK = 0xFFC00000;
constexpr uint32_t SERVER_BIT = 0x20000000;
// The server client's IDs start here, above the protocol's special values.
constexpr uint32_t SERVER_MINID = 32;
inline int CLIENT_ID(XID id)
{
    return static_cast<int>((id >> CLIENTOFFSET) & 0x7F);
}

// Classes.
constexpr RESTYPE RC_VANILLA = 0;
constexpr RESTYPE RC_CACHED = 0x80000000;      // the ID may sit in a client's lookup cache
constexpr RESTYPE RC_DRAWABLE = 0x40000000;    // windows and pixmaps
constexpr RESTYPE RC_NEVERRETAIN = 0x20000000; // freed at close even when resources are retained
constexpr RESTYPE RC_LASTPREDEF = RC_NEVERRETAIN;
constexpr RESTYPE RC_ANY = 0xFFFFFFFF;         // matches every type in class lookups

// The predefined types.
constexpr RESTYPE RT_NONE = 0;
constexpr RESTYPE RT_WINDOW = 1 | RC_CACHED | RC_DRAWABLE;
constexpr RESTYPE RT_PIXMAP = 2 | RC_CACHED | RC_DRAWABLE;
constexpr RESTYPE RT_GC = 3 | RC_CACHED;
constexpr RESTYPE RT_FONT = 4;
constexpr RESTYPE RT_CURSOR = 5;
constexpr RESTYPE RT_COLORMAP = 6;
constexpr RESTYPE RT_CMAPENTRY = 7;
constexpr RESTYPE RT_OTHERCLIENT = 8 | RC_NEVERRETAIN;
constexpr RESTYPE RT_PASSIVEGRAB = 9 | RC_NEVERRETAIN;
constexpr RESTYPE RT_LASTPREDEF = 9;

// Creates the client's table with 64 chains; for serverClient it also
// resets the types and classes to the predefined ones. FALSE when memory fails.
int InitClientResources(ClientRecord *client);
// Adds the triple. When memory fails, the value is freed through its type's
// delete procedure and FALSE returned. A client without a table is fatal.
int AddResource(XID id, RESTYPE type, void *value);
// Frees every resource with this ID, calling each one's delete procedure
// unless its type is skipDeleteFuncType. An ID without resources is fatal.
void FreeResource(XID id, RESTYPE skipDeleteFuncType);
// Frees the first resource with this ID and type; its delete procedure runs
// unless skipFree is set.
void FreeResourceByType(XID id, RESTYPE type, int skipFree);
// FALSE when no resource has this ID and type.
int ChangeResourceValue(XID id, RESTYPE type, void *value);
void FreeClientResources(ClientRecord *client);
void FreeClientNeverRetainResources(ClientRecord *client);
// FreeClientResources for every client from the highest index down to 0.
void FreeAllResources(void);

void *LookupIDByType(XID id, RESTYPE type);
// The first resource with this ID whose type shares a bit with classes.
void *LookupIDByClass(XID id, RESTYPE classes);
// The same, then the client's checkAccess hook (when the client is given and
// has one) decides: its result is returned. accessMode: Security*Access bits.
void *SecurityLookupIDByType(ClientRecord *client, XID id, RESTYPE type, uint32_t accessMode);
void *SecurityLookupIDByClass(ClientRecord *client, XID id, RESTYPE classes, uint32_t accessMode);

// The next type number, or 0 when it would reach the class bits or memory fails.
RESTYPE CreateNewResourceType(DeleteType deleteFunc);
// The next lower class bit, or 0 when it would reach the type numbers.
RESTYPE CreateNewResourceClass(void);

// A new ID in the server's range of client i (bit 29 set; the server
// client's start at 32).
XID FakeClientID(int client);
// The largest free range of the client's IDs (the server's range when
// server is set); both 0 when none is left.
void GetXIDRange(int client, int server, XID *minp, XID *maxp);
// Up to count free IDs, ascending from the client's idBase; their number.
unsigned int GetXIDList(ClientRecord *client, unsigned int count, XID *ids);
// TRUE when the ID lies in the client's range and no resource has it.
int LegalNewID(XID id, ClientRecord *client);
// Calls func(value, id, data) for each resource of the client (null: the
// server client) of this type (0: every type).
void WalkClientResources(ClientRecord *client, RESTYPE type, void (*func)(void *value, XID id, void *data),
                         void *data);

// The RT_PIXMAP delete procedure: the pixmap's screen's DestroyPixmap.
int dixDestroyPixmap(void *value, XID id);

} // extern "C"
