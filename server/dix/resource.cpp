// Resource tables: one hash table of (ID, type, value) records per client,
// the type and class registry with the delete procedures, and the IDs the
// server hands out on a client's behalf.
#include "dix/font.h"
#include "dix/window.h"
#include "vantor/resource.h"

#include <string.h>

#include "dix/client.h"
#include "dix/dix_internal.h"
#include "dix/events.h"
#include "dix/clients.h"
#include "dix/stubs.h"
#include "vantor/colormap.h"
#include "vantor/client.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/window.h"

namespace {

struct ResourceRec {
    ResourceRec *next;
    XID id;
    RESTYPE type;
    void *value;
};

struct ClientResourceRec {
    ResourceRec **resources; // chain heads
    int elements;
    int buckets;             // 0 when the client has no table
    int hashsize;            // log2 of buckets
    XID fakeID;              // the next ID FakeClientID hands out
    XID endFakeID;           // end (exclusive) of the current fake range
    XID expectID;            // one more than the highest client-made ID added
};

constexpr int INITHASHSIZE = 6;
constexpr int MAXHASHSIZE = 11;

ClientResourceRec clientTable[MAXCLIENTS];

RESTYPE lastResourceType;
RESTYPE lastResourceClass;
RESTYPE TypeMask;
DeleteType *DeleteFuncs;

int Hash(XID id, int hashsize)
{
    const uint32_t n = id & RESOURCE_ID_MASK;
    switch (hashsize) {
    case 6: return static_cast<int>((n ^ (n >> 6) ^ (n >> 12)) & 0x3F);
    case 7: return static_cast<int>((n ^ (n >> 7) ^ (n >> 13)) & 0x7F);
    case 8: return static_cast<int>((n ^ (n >> 8) ^ (n >> 16)) & 0xFF);
    case 9: return static_cast<int>((n ^ (n >> 9)) & 0x1FF);
    case 10: return static_cast<int>((n ^ (n >> 10)) & 0x3FF);
    default: return static_cast<int>((n ^ (n >> 11)) & 0x7FF);
    }
}

ResourceRec **ChainOf(XID id)
{
    ClientResourceRec &t = clientTable[CLIENT_ID(id)];
    return &t.resources[Hash(id, t.hashsize)];
}

int NoopDelete(void *, XID)
{
    return Success;
}

void CallDelete(const ResourceRec &res)
{
    DeleteFuncs[res.type & TypeMask](res.value, res.id);
}

// Doubles the table; keeps the order of the records that land in one chain.
// When memory fails the table stays as it is.
void RebuildTable(int client)
{
    ClientResourceRec &t = clientTable[client];
    const int buckets = t.buckets * 2;
    auto **resources = static_cast<ResourceRec **>(Xalloc(buckets * static_cast<long>(sizeof(ResourceRec *))));
    auto ***tails = static_cast<ResourceRec ***>(Xalloc(buckets * static_cast<long>(sizeof(ResourceRec **))));
    if (!resources || !tails) {
        Xfree(resources);
        Xfree(tails);
        return;
    }
    for (int j = 0; j < buckets; j++) {
        resources[j] = nullptr;
        tails[j] = &resources[j];
    }
    for (int j = 0; j < t.buckets; j++) {
        ResourceRec *next;
        for (ResourceRec *res = t.resources[j]; res; res = next) {
            next = res->next;
            const int k = Hash(res->id, t.hashsize + 1);
            res->next = nullptr;
            *tails[k] = res;
            tails[k] = &res->next;
        }
    }
    Xfree(tails);
    Xfree(t.resources);
    t.resources = resources;
    t.buckets = buckets;
    t.hashsize++;
}

ResourceRec *FindResource(XID id, RESTYPE type, RESTYPE classes)
{
    const ClientResourceRec &t = clientTable[CLIENT_ID(id)];
    if (!t.buckets)
        return nullptr;
    for (ResourceRec *res = t.resources[Hash(id, t.hashsize)]; res; res = res->next) {
        if (res->id != id)
            continue;
        if (classes ? (res->type & classes) != 0 : res->type == type)
            return res;
    }
    return nullptr;
}

void *CheckedValue(ClientRecord *client, ResourceRec *res, uint32_t accessMode)
{
    if (!res)
        return nullptr;
    if (client && client->checkAccess)
        return client->checkAccess(client, res->id, res->type, accessMode, res->value);
    return res->value;
}

void ResetCachedDrawable(ClientRecord *client)
{
    WindowRecord *root = WindowTable ? WindowTable[0] : nullptr;
    client->lastDrawable = root ? &root->drawable : nullptr;
    client->lastDrawableID = root ? root->drawable.id : 0;
}

// Frees the client's resources that the filter selects, restarting a
// chain whenever a delete procedure changed the table.
template <class Filter> void FreeClientMatching(int cid, Filter filter)
{
    ClientResourceRec &t = clientTable[cid];
    for (int j = 0; j < t.buckets; j++) {
        ResourceRec **prev = &t.resources[j];
        while (ResourceRec *res = *prev) {
            if (!filter(*res)) {
                prev = &res->next;
                continue;
            }
            *prev = res->next;
            t.elements--;
            if (res->type & RC_CACHED)
                FlushClientCaches(res->id);
            const int buckets = t.buckets;
            CallDelete(*res);
            Xfree(res);
            // The delete procedure may have changed the table: start the
            // chain again, or the whole walk when the table was rebuilt.
            if (!t.buckets)
                return;
            if (t.buckets != buckets)
                j = 0;
            prev = &t.resources[j];
        }
    }
}

} // namespace

extern "C" {

int dixResourceBuckets(int client)
{
    return clientTable[client].buckets;
}

int dixResourceCount(int client)
{
    return clientTable[client].elements;
}

int InitClientResources(ClientRecord *client)
{
    if (client == serverClient) {
        auto *funcs = static_cast<DeleteType *>(Xalloc((RT_LASTPREDEF + 1) * sizeof(DeleteType)));
        if (!funcs)
            return FALSE;
        Xfree(DeleteFuncs);
        DeleteFuncs = funcs;
        lastResourceType = RT_LASTPREDEF;
        lastResourceClass = RC_LASTPREDEF;
        TypeMask = RC_LASTPREDEF - 1;
        DeleteFuncs[RT_NONE & TypeMask] = NoopDelete;
        DeleteFuncs[RT_WINDOW & TypeMask] = DeleteWindow;
        DeleteFuncs[RT_PIXMAP & TypeMask] = dixDestroyPixmap;
        DeleteFuncs[RT_GC & TypeMask] = FreeGC;
        DeleteFuncs[RT_FONT & TypeMask] = CloseFont;
        DeleteFuncs[RT_CURSOR & TypeMask] = FreeCursor;
        DeleteFuncs[RT_COLORMAP & TypeMask] = FreeColormap;
        DeleteFuncs[RT_CMAPENTRY & TypeMask] = FreeClientPixels;
        DeleteFuncs[RT_OTHERCLIENT & TypeMask] = OtherClientGone;
        DeleteFuncs[RT_PASSIVEGRAB & TypeMask] = DeletePassiveGrab;
    }
    ClientResourceRec &t = clientTable[client->index];
    auto **resources = static_cast<ResourceRec **>(Xalloc((1 << INITHASHSIZE) * sizeof(ResourceRec *)));
    if (!resources)
        return FALSE;
    for (int j = 0; j < (1 << INITHASHSIZE); j++)
        resources[j] = nullptr;
    t.resources = resources;
    t.buckets = 1 << INITHASHSIZE;
    t.elements = 0;
    t.hashsize = INITHASHSIZE;
    t.fakeID = client->idBase | (client->index ? SERVER_BIT : SERVER_MINID);
    t.endFakeID = (t.fakeID | RESOURCE_ID_MASK) + 1;
    t.expectID = client->idBase;
    return TRUE;
}

int AddResource(XID id, RESTYPE type, void *value)
{
    const int cid = CLIENT_ID(id);
    ClientResourceRec &t = clientTable[cid];
    if (!t.buckets) {
        ErrorF("AddResource(%lx, %x, %lx), client=%d \n", static_cast<unsigned long>(id), type,
               reinterpret_cast<unsigned long>(value), cid);
        FatalError("client not in use\n");
    }
    if (t.elements >= 4 * t.buckets && t.hashsize < MAXHASHSIZE)
        RebuildTable(cid);
    auto *res = static_cast<ResourceRec *>(Xalloc(sizeof(ResourceRec)));
    if (!res) {
        DeleteFuncs[type & TypeMask](value, id);
        return FALSE;
    }
    ResourceRec **head = ChainOf(id);
    res->next = *head;
    res->id = id;
    res->type = type;
    res->value = value;
    *head = res;
    t.elements++;
    if (!(id & SERVER_BIT) && id >= t.expectID)
        t.expectID = id + 1;
    return TRUE;
}

void FreeResource(XID id, RESTYPE skipDeleteFuncType)
{
    const int cid = CLIENT_ID(id);
    ClientResourceRec &t = clientTable[cid];
    bool gotOne = false;
    if (t.buckets) {
        ResourceRec **prev = ChainOf(id);
        while (ResourceRec *res = *prev) {
            if (res->id != id) {
                prev = &res->next;
                continue;
            }
            const RESTYPE rtype = res->type;
            *prev = res->next;
            t.elements--;
            if (rtype & RC_CACHED)
                FlushClientCaches(res->id);
            if (rtype != skipDeleteFuncType)
                CallDelete(*res);
            Xfree(res);
            gotOne = true;
            // A delete procedure may have freed or added resources, even
            // rebuilt or dropped the table: start the chain again.
            if (!t.buckets)
                break;
            prev = ChainOf(id);
        }
        if (clients[cid] && clients[cid]->lastDrawableID == id)
            ResetCachedDrawable(clients[cid]);
    }
    if (!gotOne)
        FatalError("Freeing resource id=%lX which isn't there", static_cast<unsigned long>(id));
}

void FreeResourceByType(XID id, RESTYPE type, int skipFree)
{
    ClientResourceRec &t = clientTable[CLIENT_ID(id)];
    if (!t.buckets)
        return;
    for (ResourceRec **prev = ChainOf(id); ResourceRec *res = *prev; prev = &res->next) {
        if (res->id != id || res->type != type)
            continue;
        *prev = res->next;
        t.elements--;
        if (type & RC_CACHED)
            FlushClientCaches(res->id);
        if (!skipFree)
            CallDelete(*res);
        Xfree(res);
        return;
    }
}

int ChangeResourceValue(XID id, RESTYPE type, void *value)
{
    ResourceRec *res = FindResource(id, type, 0);
    if (!res)
        return FALSE;
    if (type & RC_CACHED)
        FlushClientCaches(id);
    res->value = value;
    return TRUE;
}

void FreeClientResources(ClientRecord *client)
{
    if (!client)
        return;
    HandleSaveSet(client);
    ClientResourceRec &t = clientTable[client->index];
    if (!t.buckets)
        return;
    // A delete procedure that adds a resource of this client may rebuild the
    // table under the walk; the walk repeats until the table is empty.
    while (t.elements > 0) {
        for (int j = 0; j < t.buckets; j++) {
            // The head moves on before each call, so that a delete procedure
            // that looks at this client's table sees it consistent.
            while (ResourceRec *res = t.resources[j]) {
                t.resources[j] = res->next;
                t.elements--;
                if (res->type & RC_CACHED)
                    FlushClientCaches(res->id);
                CallDelete(*res);
                Xfree(res);
            }
        }
    }
    Xfree(t.resources);
    t.resources = nullptr;
    t.buckets = 0;
    t.elements = 0;
}

void FreeClientNeverRetainResources(ClientRecord *client)
{
    if (!client)
        return;
    FreeClientMatching(client->index, [](const ResourceRec &res) { return (res.type & RC_NEVERRETAIN) != 0; });
}

void FreeAllResources(void)
{
    for (int i = currentMaxClients - 1; i >= 0; i--) {
        if (clientTable[i].buckets && clients[i])
            FreeClientResources(clients[i]);
    }
}

void *LookupIDByType(XID id, RESTYPE type)
{
    ResourceRec *res = FindResource(id, type, 0);
    return res ? res->value : nullptr;
}

void *LookupIDByClass(XID id, RESTYPE classes)
{
    if (!classes)
        return nullptr;
    ResourceRec *res = FindResource(id, 0, classes);
    return res ? res->value : nullptr;
}

void *SecurityLookupIDByType(ClientRecord *client, XID id, RESTYPE type, uint32_t accessMode)
{
    return CheckedValue(client, FindResource(id, type, 0), accessMode);
}

void *SecurityLookupIDByClass(ClientRecord *client, XID id, RESTYPE classes, uint32_t accessMode)
{
    if (!classes)
        return nullptr;
    return CheckedValue(client, FindResource(id, 0, classes), accessMode);
}

RESTYPE CreateNewResourceType(DeleteType deleteFunc)
{
    const RESTYPE next = lastResourceType + 1;
    if (next & lastResourceClass)
        return 0;
    auto *funcs = static_cast<DeleteType *>(Xrealloc(DeleteFuncs, (next + 1) * static_cast<long>(sizeof(DeleteType))));
    if (!funcs)
        return 0;
    DeleteFuncs = funcs;
    DeleteFuncs[next] = deleteFunc;
    lastResourceType = next;
    return next;
}

RESTYPE CreateNewResourceClass(void)
{
    const RESTYPE next = lastResourceClass >> 1;
    if (next & lastResourceType)
        return 0;
    lastResourceClass = next;
    TypeMask = next - 1;
    return next;
}

void GetXIDRange(int client, int server, XID *minp, XID *maxp)
{
    XID first = static_cast<XID>(client) << CLIENTOFFSET;
    if (server)
        first |= client ? SERVER_BIT : SERVER_MINID;
    XID last = first | RESOURCE_ID_MASK;
    const ClientResourceRec &t = clientTable[client];
    for (int j = 0; j < t.buckets; j++) {
        for (const ResourceRec *res = t.resources[j]; res; res = res->next) {
            const XID r = res->id;
            if (r < first || r > last)
                continue;
            if (r - first >= last - r) {
                if (r > first)
                    last = r - 1;
                else
                    first = r + 1;
            } else {
                if (r < last)
                    first = r + 1;
                else
                    last = r - 1;
            }
        }
    }
    if (first > last)
        first = last = 0;
    *minp = first;
    *maxp = last;
}

XID FakeClientID(int client)
{
    ClientResourceRec &t = clientTable[client];
    XID id = t.fakeID++;
    if (id != t.endFakeID)
        return id;
    XID maxid;
    GetXIDRange(client, TRUE, &id, &maxid);
    if (!id) {
        if (!client)
            FatalError("FakeClientID: server internal ids exhausted\n");
        // The client is closed; until then it draws from a range with bit
        // 30 set too, which no range handed out before can reach.
        MarkClientException(clients[client]);
        id = (static_cast<XID>(client) << CLIENTOFFSET) | (SERVER_BIT << 1) | SERVER_BIT;
        maxid = id | RESOURCE_ID_MASK;
    }
    t.fakeID = id + 1;
    t.endFakeID = maxid + 1;
    return id;
}

unsigned int GetXIDList(ClientRecord *client, unsigned int count, XID *ids)
{
    unsigned int found = 0;
    const XID maxid = client->idBase | RESOURCE_ID_MASK;
    for (XID id = client->idBase; id <= maxid && found < count; id++) {
        if (!LookupIDByClass(id, RC_ANY))
            ids[found++] = id;
    }
    return found;
}

int LegalNewID(XID id, ClientRecord *client)
{
    if ((id & CLIENT_BITS_MASK) != client->idBase)
        return FALSE;
    return id >= clientTable[client->index].expectID || !LookupIDByClass(id, RC_ANY);
}

void WalkClientResources(ClientRecord *client, RESTYPE type, void (*func)(void *value, XID id, void *data),
                         void *data)
{
    if (!client)
        client = serverClient;
    const ClientResourceRec &t = clientTable[client->index];
    for (int j = 0; j < t.buckets; j++) {
        ResourceRec *next;
        for (ResourceRec *res = t.resources[j]; res; res = next) {
            next = res->next;
            if (!type || res->type == type)
                func(res->value, res->id, data);
        }
    }
}

} // extern "C"
