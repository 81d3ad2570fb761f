// Listening transports, accepting and admitting connections, closing them,
// and the descriptor sets the wait loop selects on (server grab, ignored
// and impervious clients).
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "dix/dix_os.h"
#include "dix/globals.h"
#include "os/ext_hooks.h"
#include "os/os_stubs.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"

extern "C" {

// Carries a connection from the listening socket through admission to its close, and keeps the
// descriptor sets that select reads from. EstablishNewConnections creates the client and its
// record, ClientAuthorized admits it by cookie or by host, and CloseDownConnection flushes and
// releases it. A server grab moves the other clients out of the live sets into the saved ones, and
// the end of the grab merges them back. Functions that change a client's state during a grab must
// therefore choose between the live and the saved sets.
FdSet WellKnownConnections;
FdSet AllClients;
// Holds the listeners, the input devices and the clients being listened to. A grab takes out
// clients only.
FdSet AllSockets;
FdSet EnabledDevices;
FdSet ClientsWithInput;
FdSet PushedInputClients;
FdSet ClientsWriteBlocked;
FdSet OutputPending;
FdSet LastSelectMask;
// Clients that go on being served while another client holds the server grab.
FdSet ImperviousClients;
// The saved sets have meaning only during a grab; OnlyListenToOneClient fills them anew each time.
FdSet SavedClients;
FdSet SavedSockets;
FdSet SavedWithInput;
// Remembers which ignored clients still had input waiting. That input may already sit in a buffer,
// where select would not report it, so AttendClient restores the mark.
FdSet IgnoredWithInput;
int NewOutputPending = 0;
int AnyClientsWriteBlocked = 0;

// Client index by descriptor. Zero means none, since index 0 is the server's own.
int ConnectionTranslation[MAXCLIENTS];
// The index of the grabbing client, or 0 without a grab.
int GrabInProgress = 0;
// Exclusive upper bound for client descriptors, at most MAXCLIENTS, so that they can index
// ConnectionTranslation.
int connectionFdLimit = 0;
// Milliseconds a connection may take to finish its set-up, one minute here.
uint32_t TimeOutValue = 60000;
int acceptPartialListen = 0;
int RunFromSmartParent = 0;
int smartParentPid = 0;
int auditLevel = 1;

} // extern "C"

namespace {

int listenerCount = 0;
XtransConnInfo *listeners = nullptr;
// Runs parallel to listeners: both use the same index and must be changed together.
int *listenerFds = nullptr;

constexpr char kMaxClientsReason[] = "Maximum number of clients reached";
constexpr int kMaxClientsReasonLength = sizeof kMaxClientsReason - 1;
static_assert(kMaxClientsReasonLength == 33);

constexpr char kXcQuerySecurity[] = "XC-QUERY-SECURITY-1";

void putCard16(unsigned char *p, unsigned v, bool bigEndian)
{
    if (bigEndian) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    } else {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
}

// Answers a connection that gets no client: after at most 200 ms for the
// byte-order byte, the set-up refusal with the reason.
void RefuseConnection(XtransConnInfo trans)
{
    int fd = _XSERVTransGetConnectionNumber(trans);
    // FD_SET on a descriptor outside this range would write beyond the set.
    if (fd >= 0 && fd < FD_SETSIZE) {
        fd_set readFds;
        FD_ZERO(&readFds);
        FD_SET(fd, &readFds);
        struct timeval tv = {0, 200000};
        osWaitSeam.select(fd + 1, &readFds, nullptr, nullptr, &tv);
    }
    char order = 0;
    // The transport was made non-blocking before, so a silent client does not hold up the server
    // past the wait above. Without a valid byte order no answer can be encoded.
    if (_XSERVTransRead(trans, &order, 1) != 1)
        return;
    if (order != 'l' && order != 'B')
        return;
    bool big = order == 'B';
    // The leading 0 means refusal, followed by the reason's length, protocol version 11.0 and the
    // length of the rest in 4-byte units: (33 + 3) / 4 = 9. With 3 bytes of padding the whole
    // answer is 8 + 36 = 44 bytes.
    unsigned char prefix[8] = {0, kMaxClientsReasonLength};
    putCard16(prefix + 2, 11, big);
    putCard16(prefix + 4, 0, big);
    putCard16(prefix + 6, (kMaxClientsReasonLength + 3) / 4, big);
    static char padding[3];
    struct iovec iov[3] = {
        {prefix, sizeof prefix},
        {const_cast<char *>(kMaxClientsReason), static_cast<size_t>(kMaxClientsReasonLength)},
        {padding, static_cast<size_t>(PaddingOf(kMaxClientsReasonLength))},
    };
    _XSERVTransWritev(trans, iov, 3);
}

// The origin text of the audit lines, at most 128 bytes.
void originText(char *out, size_t size, bool proxy, int addrLength, const struct sockaddr *addr)
{
    size_t used = 0;
    if (proxy)
        used = static_cast<size_t>(snprintf(out, size, "LBX proxy at "));
    // snprintf returns the length it wanted to write, which can exceed the buffer. The clamp keeps
    // at least one byte for the terminator.
    if (used >= size)
        used = size - 1;
    char *rest = out + used;
    size_t left = size - used;
    // The length is tested first, so addr is not read when there is no address.
    if (addrLength == 0 || addr->sa_family == AF_UNSPEC || addr->sa_family == AF_UNIX) {
        snprintf(rest, left, "local host");
    } else if (addr->sa_family == AF_INET && addrLength >= static_cast<int>(sizeof(struct sockaddr_in))) {
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(addr);
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted);
        snprintf(rest, left, "IP %s port %d", dotted, ntohs(in->sin_port));
    } else {
        snprintf(rest, left, "unknown address");
    }
}

void auditConnection(bool rejected, ClientPtr client, bool proxy, int addrLength, const struct sockaddr *addr,
                     unsigned int nameLength, const char *name, XID id)
{
    char origin[128];
    originText(origin, sizeof origin, proxy, addrLength, addr);
    AuditF(rejected ? "client %d rejected from %s\n" : "client %d connected from %s\n", client->index, origin);
    // The name comes from the client without a terminator, hence the explicit precision.
    if (nameLength)
        AuditF("  Auth name: %.*s ID: %d\n", static_cast<int>(nameLength), name, static_cast<int>(id));
}

bool grabInProgress()
{
    return GrabInProgress != 0;
}

} // namespace

extern "C" {

void CreateWellKnownSockets(void)
{
    FdSetClear(&AllSockets);
    FdSetClear(&AllClients);
    FdSetClear(&LastSelectMask);
    FdSetClear(&ClientsWithInput);
    FdSetClear(&PushedInputClients);
    for (int i = 0; i < MAXCLIENTS; i++)
        ConnectionTranslation[i] = 0;

    long openMax = sysconf(_SC_OPEN_MAX);
    constexpr long kMaxFd = MAXCLIENTS;
    // One below the system's limit, capped at MAXCLIENTS; if sysconf gives no limit, MAXCLIENTS
    // applies.
    long limit = openMax > 0 ? openMax - 1 : kMaxFd;
    connectionFdLimit = static_cast<int>(limit < kMaxFd ? limit : kMaxFd);
    FdSetClear(&WellKnownConnections);

    char port[20];
    // atoi keeps the leading digits of the display name, so "1.0" listens as "1".
    snprintf(port, sizeof port, "%d", atoi(display));
    int partial = 0;
    int count = 0;
    XtransConnInfo *made = nullptr;
    if (_XSERVTransMakeAllCOTSServerListeners(port, &partial, &count, &made) >= 0 && count > 0 && made) {
        if (partial && !acceptPartialListen)
            FatalError("Failed to establish all listening sockets");
        listenerCount = count;
        listeners = made;
        listenerFds = static_cast<int *>(XNFalloc(static_cast<long>(sizeof(int)) * count));
        for (int i = 0; i < count; i++) {
            int fd = _XSERVTransGetConnectionNumber(listeners[i]);
            listenerFds[i] = fd;
            FdSetAdd(&WellKnownConnections, fd);
            // Only network listeners are used to find the host's addresses.
            if (!_XSERVTransIsLocal(listeners[i]))
                DefineSelf(fd);
        }
    }
    if (FdSetEmpty(&WellKnownConnections))
        FatalError("Cannot establish any listening sockets - Make sure an X server isn't already running");

    // Writing to a connection the client has closed then returns an error instead of ending the
    // server.
    SetSignalHandler(SIGPIPE, SIG_IGN);
    SetSignalHandler(SIGHUP, AutoResetServer);
    SetSignalHandler(SIGINT, GiveUp);
    SetSignalHandler(SIGTERM, GiveUp);
    // Has to follow the listener loop, as it starts the select set from the finished listeners.
    AllSockets = WellKnownConnections;
    ResetHosts(display);

    // A parent that started the server with SIGUSR1 ignored is asking for that signal once
    // connections are accepted. The previous handler, returned here, reveals it, so this must be
    // the first change to SIGUSR1.
    if (SetSignalHandler(SIGUSR1, SIG_IGN) == SIG_IGN)
        RunFromSmartParent = 1;
    smartParentPid = getppid();
    // A pid of 0 would make kill signal the whole process group.
    if (RunFromSmartParent && smartParentPid > 0)
        kill(smartParentPid, SIGUSR1);
    XdmcpStart();
}

void ResetWellKnownSockets(void)
{
    ResetOsBuffers();
    for (int i = 0; i < listenerCount;) {
        int status = _XSERVTransResetListener(listeners[i]);
        if (status == TRANS_RESET_FAILURE) {
            // The last listener moves into the gap and i stays, so that the moved one is reset as
            // well. With three listeners and a failure at 0, listener 2 takes slot 0 and the count
            // becomes 2.
            FdSetRemove(&WellKnownConnections, listenerFds[i]);
            listenerCount--;
            listeners[i] = listeners[listenerCount];
            listenerFds[i] = listenerFds[listenerCount];
            continue;
        }
        if (status == TRANS_RESET_NEW_FD) {
            FdSetRemove(&WellKnownConnections, listenerFds[i]);
            listenerFds[i] = _XSERVTransGetConnectionNumber(listeners[i]);
            FdSetAdd(&WellKnownConnections, listenerFds[i]);
        }
        i++;
    }
    // Drops the old cookies and forces a reload, so the first connection of the new generation
    // reads the authority file again.
    ResetAuthorization();
    ResetHosts(display);
    if (RunFromSmartParent && smartParentPid > 0)
        kill(smartParentPid, SIGUSR1);
    XdmcpRestartGeneration();
}

int EstablishNewConnections(ClientPtr, void *closure)
{
    const FdSet *mask = static_cast<const FdSet *>(closure);
    uint32_t ready = mask->bits[0] & WellKnownConnections.bits[0];
    if (!ready)
        return 1;
    uint32_t now = osWaitSeam.now();

    // Starts at 1 to pass over the server's own slot. Stale clients go first, so that their slots
    // are free for the connections accepted below.
    for (int i = 1; i < currentMaxClients; i++) {
        ClientPtr client = clients[i];
        if (!client)
            continue;
        OsCommPtr oc = ClientConnection(client);
        // connectTime is nonzero only until ClientAuthorized admits the client. Started at 10000
        // and seen at 70000, a set-up has used its 60000 ms and is closed.
        bool timedOut = oc && oc->connectTime && now - oc->connectTime >= TimeOutValue;
        if (timedOut || (client->noClientException && !client->clientGone))
            CloseDownClient(client);
    }

    while (ready) {
        int fd = __builtin_ctz(ready);
        // Clears the lowest set bit, the one just taken: with bits 1 and 3 set, descriptor 1 comes
        // first, then 3.
        ready &= ready - 1;
        int which = -1;
        for (int i = 0; i < listenerCount; i++)
            if (listenerFds[i] == fd)
                which = i;
        if (which < 0)
            continue;
        int status = 0;
        XtransConnInfo trans = _XSERVTransAccept(listeners[which], &status);
        if (!trans)
            continue;
        int newfd = _XSERVTransGetConnectionNumber(trans);
        // Must precede RefuseConnection as well, whose read would otherwise block on a silent
        // client.
        _XSERVTransSetOption(trans, TRANS_NONBLOCKING, 1);

        OsCommPtr oc = nullptr;
        ClientPtr client = nullptr;
        if (newfd < connectionFdLimit) {
            oc = static_cast<OsCommPtr>(Xalloc(sizeof(OsConnectionRecord)));
            if (oc) {
                *oc = OsConnectionRecord{
                    .fd = newfd,
                    .input = nullptr,
                    .output = nullptr,
                    .authorizationId = 0,
                    .connectTime = now,
                    .transport = trans,
                    .proxy = nullptr,
                    .largeRequest = nullptr,
                    .close = CloseClientConnection,
                    .flush = FlushClientOutput,
                    .smtSegment = nullptr,
                };
                client = NextAvailableClient(oc);
                // No client took the record, so it is freed here. The transport is still open and
                // is used below for the refusal.
                if (!client) {
                    FreeOsBuffers(oc);
                    Xfree(oc);
                }
            }
        }
        // A descriptor over the limit, a failed allocation and a full client table all end in the
        // same refusal.
        if (!client) {
            RefuseConnection(trans);
            _XSERVTransClose(trans);
            continue;
        }
        ConnectionTranslation[newfd] = client->index;
        // During a grab the newcomer is parked in the saved sets and is first read from when
        // ListenToAllClients merges them.
        if (grabInProgress()) {
            FdSetAdd(&SavedClients, newfd);
            FdSetAdd(&SavedSockets, newfd);
        } else {
            FdSetAdd(&AllClients, newfd);
            FdSetAdd(&AllSockets, newfd);
        }
    }
    return 1;
}

// Returns null when the client is admitted, otherwise the text for the refusal. The cookie is
// tried first, then the host list; the client must already have its connection record.
const char *ClientAuthorized(ClientPtr client, unsigned int nameLength, const char *name, unsigned int dataLength,
                             const char *data)
{
    OsCommPtr oc = ClientConnection(client);
    LbxProxyRecord *proxy = oc->proxy;
    ClientPtr proxyOwn = nullptr;
    bool borrowed = false;
    // A client behind a proxy has no transport of its own. It borrows that of the proxy's first
    // client while the protocols check the data.
    if (proxy && !oc->transport) {
        LbxProxyClientEntry *entry = proxy->lbxClients[0];
        proxyOwn = entry ? entry->client : nullptr;
        OsCommPtr ownOc = proxyOwn ? ClientConnection(proxyOwn) : nullptr;
        if (ownOc) {
            oc->transport = ownOc->transport;
            borrowed = true;
        }
    }
    const char *reason = nullptr;
    XID id = CheckAuthorization(nameLength, name, dataLength, data, client, &reason);
    // The local copy outlives the loan and serves the address lookups below. The record must give
    // the transport back, as it belongs to the other client.
    XtransConnInfo trans = oc->transport;
    if (borrowed)
        oc->transport = nullptr;

    if (proxy) {
        OsCommPtr ownOc = proxyOwn ? ClientConnection(proxyOwn) : nullptr;
        // With access control off, a proxied client without a valid cookie takes over the
        // authorization of the proxy's own connection.
        if (id == static_cast<XID>(-1) && !AccessControlEnabled() && ownOc)
            id = ownOc->authorizationId;
        // Even a valid id is dropped when its trust level does not fit the proxy's.
        if (id != static_cast<XID>(-1) && !SecurityTrustMatches(client, id)) {
            id = static_cast<XID>(-1);
            reason = "Client trust level differs from that of LBX Proxy";
        }
    }

    if (id == static_cast<XID>(-1)) {
        // A security query is answered by the refusal text itself, so it must not be turned into
        // an admission by the host list.
        bool query = nameLength == sizeof kXcQuerySecurity - 1 && memcmp(name, kXcQuerySecurity, nameLength) == 0;
        if (!query && trans) {
            int family = 0;
            int addrLength = 0;
            Xtransaddr *addr = nullptr;
            if (_XSERVTransGetPeerAddr(trans, &family, &addrLength, &addr) >= 0) {
                const auto *sa = reinterpret_cast<const struct sockaddr *>(addr);
                // A proxy's address says nothing about the client behind it, so the host list
                // cannot admit a proxied client.
                if (proxy || InvalidHost(addr, addrLength)) {
                    auditConnection(true, client, proxy != nullptr, addrLength, sa, nameLength, name,
                                    static_cast<XID>(-1));
                } else {
                    // Zero marks a client admitted by its host, without a cookie.
                    id = 0;
                    if (auditLevel > 1)
                        auditConnection(false, client, false, addrLength, sa, nameLength, name, 0);
                }
                free(addr);
            }
        }
        // Also reached when there is no transport or the peer address cannot be had: without an
        // address nobody is admitted.
        if (id == static_cast<XID>(-1))
            return reason ? reason : "Client is not authorized to connect to Server";
    } else if (auditLevel > 1 && trans) {
        int family = 0;
        int addrLength = 0;
        Xtransaddr *addr = nullptr;
        if (_XSERVTransGetPeerAddr(trans, &family, &addrLength, &addr) >= 0) {
            auditConnection(false, client, proxy != nullptr, addrLength,
                            reinterpret_cast<const struct sockaddr *>(addr), nameLength, name, id);
            free(addr);
        }
    }
    oc->authorizationId = id;
    // Ends the set-up time-out checked in EstablishNewConnections.
    oc->connectTime = 0;
    XdmcpClientOpened(oc->fd);
    return nullptr;
}

void CloseDownConnection(ClientPtr client)
{
    OsCommPtr oc = ClientConnection(client);
    if (!oc)
        return;
    // Pending output goes out first, while the transport is still open.
    if (oc->output && oc->output->count)
        oc->flush(client, oc, nullptr, 0);
    XdmcpClientClosed(oc->fd);
    if (oc->smtSegment)
        SmtFreeClientSegment(client);
    // Runs the close procedure of the connection's kind, direct or proxied. It reads the record,
    // so the record is freed only afterwards.
    oc->close(client);
    FreeOsBuffers(oc);
    Xfree(oc);
    // Keeps the client from pointing at the freed record.
    client->osPrivate = nullptr;
    if (auditLevel > 1)
        AuditF("client %d disconnected\n", client->index);
}

void CloseClientConnection(ClientPtr client)
{
    OsCommPtr oc = ClientConnection(client);
    // The system gives this number to a later connection, so the bits removed below would
    // otherwise count for the wrong client.
    int fd = oc->fd;
    if (oc->transport) {
        _XSERVTransDisconnect(oc->transport);
        _XSERVTransClose(oc->transport);
        oc->transport = nullptr;
    }
    if (fd >= 0 && fd < MAXCLIENTS)
        ConnectionTranslation[fd] = 0;
    FdSetRemove(&AllSockets, fd);
    FdSetRemove(&AllClients, fd);
    FdSetRemove(&ClientsWithInput, fd);
    FdSetRemove(&PushedInputClients, fd);
    FdSetRemove(&ImperviousClients, fd);
    // ListenToAllClients merges the saved sets back, so a client closed during a grab has to leave
    // them too.
    if (grabInProgress()) {
        FdSetRemove(&SavedSockets, fd);
        FdSetRemove(&SavedClients, fd);
        FdSetRemove(&SavedWithInput, fd);
    }
    FdSetRemove(&ClientsWriteBlocked, fd);
    if (FdSetEmpty(&ClientsWriteBlocked))
        AnyClientsWriteBlocked = 0;
    FdSetRemove(&OutputPending, fd);
}

void CheckConnections(void)
{
    for (int w = 0; w < FD_SET_WORDS; w++) {
        // Works on a copy of the word, because CloseDownClient removes bits from AllClients during
        // the loop.
        uint32_t bits = AllClients.bits[w];
        while (bits) {
            int fd = w * 32 + __builtin_ctz(bits);
            bits &= bits - 1;
            fd_set probe;
            FD_ZERO(&probe);
            FD_SET(fd, &probe);
            struct timeval zero = {0, 0};
            // Probes one descriptor at a time without waiting. An error then points to exactly
            // that descriptor, where a select over all of them would not tell which one is bad.
            if (osWaitSeam.select(fd + 1, &probe, nullptr, nullptr, &zero) < 0) {
                int index = fd < MAXCLIENTS ? ConnectionTranslation[fd] : 0;
                if (index && clients[index])
                    CloseDownClient(clients[index]);
            }
        }
    }
}

// Say 5 grabs, 6 is ordinary and 7 impervious, all with input. ClientsWithInput becomes 5 and 7,
// SavedWithInput keeps 6, AllClients shrinks to 5 and 7, and SavedClients holds all three. A call
// during a grab changes nothing.
void OnlyListenToOneClient(ClientPtr client)
{
    if (grabInProgress())
        return;
    int fd = ClientConnection(client)->fd;
    SavedWithInput = ClientsWithInput;
    FdSetAnd(&ClientsWithInput, &ClientsWithInput, &ImperviousClients);
    if (FdSetHas(&SavedWithInput, fd)) {
        FdSetRemove(&SavedWithInput, fd);
        FdSetAdd(&ClientsWithInput, fd);
    }
    FdSetAndNot(&SavedWithInput, &SavedWithInput, &ImperviousClients);
    SavedSockets = AllSockets;
    SavedClients = AllClients;
    // Takes all clients out while AllClients is still complete, leaving listeners and devices. The
    // clients that may go on are added back after AllClients has been narrowed.
    FdSetAndNot(&AllSockets, &AllSockets, &AllClients);
    FdSetAnd(&AllClients, &AllClients, &ImperviousClients);
    FdSetAdd(&AllClients, fd);
    FdSetOr(&AllSockets, &AllSockets, &AllClients);
    GrabInProgress = client->index;
}

void ListenToAllClients(void)
{
    if (!grabInProgress())
        return;
    // Merges instead of assigning, so descriptors added to the live sets during the grab are kept.
    FdSetOr(&AllSockets, &AllSockets, &SavedSockets);
    FdSetOr(&AllClients, &AllClients, &SavedClients);
    FdSetOr(&ClientsWithInput, &ClientsWithInput, &SavedWithInput);
    GrabInProgress = 0;
}

// Stops reading from the client until AttendClient. Leaves the connection open, and its waiting
// input is noted in IgnoredWithInput.
void IgnoreClient(ClientPtr client)
{
    isItTimeToYield = 1;
    // A proxied client shares its descriptor with the proxy, so taking it out of the sets would
    // silence others too. A flag in its record is used instead.
    if (LbxClientRecord *lbx = LbxClientTable[client->index]) {
        lbx->ignored = 1;
        return;
    }
    int fd = ClientConnection(client)->fd;
    // A client in AllClients is live even during a grab. Otherwise the grab has parked it, and it
    // must leave the saved sets, or the end of the grab would bring it back.
    if (!grabInProgress() || FdSetHas(&AllClients, fd)) {
        if (FdSetHas(&ClientsWithInput, fd))
            FdSetAdd(&IgnoredWithInput, fd);
        else
            FdSetRemove(&IgnoredWithInput, fd);
        FdSetRemove(&ClientsWithInput, fd);
        FdSetRemove(&AllSockets, fd);
        FdSetRemove(&AllClients, fd);
        FdSetRemove(&LastSelectMask, fd);
    } else {
        if (FdSetHas(&SavedWithInput, fd))
            FdSetAdd(&IgnoredWithInput, fd);
        else
            FdSetRemove(&IgnoredWithInput, fd);
        FdSetRemove(&SavedWithInput, fd);
        FdSetRemove(&SavedSockets, fd);
        FdSetRemove(&SavedClients, fd);
    }
}

void AttendClient(ClientPtr client)
{
    if (LbxClientRecord *lbx = LbxClientTable[client->index]) {
        lbx->ignored = 0;
        return;
    }
    int fd = ClientConnection(client)->fd;
    // During another client's grab only an impervious client may return to the live sets; the rest
    // wait in the saved ones for the grab to end.
    if (!grabInProgress() || GrabInProgress == client->index || FdSetHas(&ImperviousClients, fd)) {
        FdSetAdd(&AllClients, fd);
        FdSetAdd(&AllSockets, fd);
        FdSetAdd(&LastSelectMask, fd);
        if (FdSetHas(&IgnoredWithInput, fd))
            FdSetAdd(&ClientsWithInput, fd);
    } else {
        FdSetAdd(&SavedClients, fd);
        FdSetAdd(&SavedSockets, fd);
        if (FdSetHas(&IgnoredWithInput, fd))
            FdSetAdd(&SavedWithInput, fd);
    }
}

void MakeClientGrabImpervious(ClientPtr client)
{
    // The mark is read when a grab begins and by AttendClient; the live sets are not changed here.
    FdSetAdd(&ImperviousClients, ClientConnection(client)->fd);
    if (ServerGrabCallback) {
        ServerGrabInfoRec info = {client, CLIENT_IMPERVIOUS};
        CallCallbacks(&ServerGrabCallback, &info);
    }
}

void MakeClientGrabPervious(ClientPtr client)
{
    int fd = ClientConnection(client)->fd;
    FdSetRemove(&ImperviousClients, fd);
    // Under another client's grab the client loses its exemption at once. Its waiting input moves
    // to SavedWithInput, and SavedClients, copied in full when the grab began, brings it back
    // later.
    if (grabInProgress() && GrabInProgress != client->index) {
        if (FdSetHas(&ClientsWithInput, fd)) {
            FdSetAdd(&SavedWithInput, fd);
            FdSetRemove(&ClientsWithInput, fd);
        }
        FdSetRemove(&AllSockets, fd);
        FdSetRemove(&AllClients, fd);
        isItTimeToYield = 1;
    }
    if (ServerGrabCallback) {
        ServerGrabInfoRec info = {client, CLIENT_PERVIOUS};
        CallCallbacks(&ServerGrabCallback, &info);
    }
}

void AddEnabledDevice(int fd)
{
    FdSetAdd(&EnabledDevices, fd);
    // Not entered in AllClients, so a server grab does not cut off the devices.
    FdSetAdd(&AllSockets, fd);
}

void RemoveEnabledDevice(int fd)
{
    FdSetRemove(&EnabledDevices, fd);
    FdSetRemove(&AllSockets, fd);
}

uint32_t ClientAuthorizationId(ClientPtr client)
{
    OsCommPtr oc = ClientConnection(client);
    return oc ? oc->authorizationId : 0;
}

int ClientFileDescriptor(ClientPtr client)
{
    return ClientConnection(client)->fd;
}

// Makes a client whose data travels over the proxy's connection. It borrows the proxy's descriptor
// number and is entered neither in ConnectionTranslation nor in the descriptor sets. Returns null
// when memory or client slots run out.
ClientPtr AllocProxyClientConnection(ClientPtr proxyClient, struct _LbxProxy *proxy)
{
    OsCommPtr oc = static_cast<OsCommPtr>(Xalloc(sizeof(OsConnectionRecord)));
    if (!oc)
        return nullptr;
    *oc = OsConnectionRecord{
        .fd = ClientConnection(proxyClient)->fd,
        .input = nullptr,
        .output = nullptr,
        .authorizationId = 0,
        .connectTime = osWaitSeam.now(),
        .transport = nullptr,
        .proxy = proxy,
        .largeRequest = nullptr,
        .close = LbxCloseProxyClient,
        .flush = LbxFlushProxyOutput,
        .smtSegment = nullptr,
    };
    ClientPtr client = NextAvailableClient(oc);
    if (!client) {
        FreeOsBuffers(oc);
        Xfree(oc);
    }
    return client;
}

void SwitchClientProxy(ClientPtr client, struct _LbxProxy *proxy)
{
    OsCommPtr oc = ClientConnection(client);
    // Output buffered so far must leave by the old flush procedure, before the proxy's replaces
    // it.
    oc->flush(client, oc, nullptr, 0);
    oc->proxy = proxy;
    oc->flush = LbxFlushProxyOutput;
    oc->close = LbxCloseProxyClient;
    // Comes last, when the record already names the proxy and its procedures.
    LbxHandInputToProxy(client, proxy);
}

} // extern "C"
