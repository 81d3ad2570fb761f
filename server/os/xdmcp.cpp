// The display side of XDMCP version 1: query a manager (directly, by
// broadcast or through an indirect manager), send Request with the
// display's addresses and authorization names, take the authorization of
// Accept, announce the display with Manage, keep the session alive and
// reset (or end) the server when the session ends. Packet encoding is
// libXdmcp's; the loop runs from the wait loop's block and wakeup handlers.
//
// Every packet is answered only when it comes from the peer the state
// expects: a stray datagram can neither end nor reset the server.
#include "os/xdmcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xdmcp.h>

#include "ddx/ddx.h"
#include "dix/dix_os.h"
#include "dix/globals.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/screen.h"

extern "C" {

// The usual path is Query, CollectQuery, StartConnection, AwaitRequestResponse, Manage,
// AwaitManageResponse, RunSession, then Keepalive and AwaitAliveResponse and back to RunSession.
// sendPacket acts on the sending states and moves them on to the matching waiting state;
// retransmit moves a waiting state back.
int32_t xdmcpState = XdmcpStateOff;
// Set by the command line, and the state to which a finished or dead session returns. Off disables
// the whole protocol.
int32_t xdmcpInitialState = XdmcpStateOff;
int xdmcpSocket = -1;
// Given by the manager in Accept, repeated in Manage and KeepAlive, and compared with the ID in
// Refuse, Failed and Alive.
uint32_t xdmcpSessionId = 0;
// Deadline in milliseconds on the clock of now(); zero means that no timer is running.
uint32_t xdmcpRetransmitTime = 0;
uint32_t xdmcpRetransmitCount = 0;
// Seconds of quiet before a KeepAlive. receiveAlive doubles it while the user is idle, and device
// input sets it back to the default.
uint32_t xdmcpKeepaliveDormancy = XDM_DEF_DORMANCY;

// The chosen authentication mechanism; empty until Willing names one.
ARRAY8Ptr AuthenticationName = nullptr;
// receiveWilling sets the name, the data and the functions together, for the same entry of the
// registered lists. They point into those lists and own nothing.
ARRAY8Ptr AuthenticationData = nullptr;
struct XdmcpAuthFuncs;
struct XdmcpAuthFuncs *AuthenticationFuncs = nullptr;

// The class sent in Manage ("-class") and its copy of this generation, the
// identity sent in Request ("-displayID") and the detail of "Manager
// unwilling".
const char *defaultDisplayClass = "MIT-unspecified";
ARRAY8 DisplayClass = {0, nullptr};
ARRAY8 ManufacturerDisplayID = {0, nullptr};
static char unwillingText[] = "Host unwilling";
ARRAY8 UnwillingMessage = {static_cast<CARD16>(sizeof unwillingText - 1), reinterpret_cast<CARD8Ptr>(unwillingText)};

} // extern "C"

// Callbacks of one authentication mechanism. Each may be null and is tested before it is called.
struct XdmcpAuthFuncs {
    XdmcpAuthValidatorProc validator;
    XdmcpAuthGeneratorProc generator;
    XdmcpAuthAddProc addAuth;
};

namespace {

constexpr int kMaxBroadcasts = 10;
constexpr int kMaxAuthentications = 16;
constexpr uint32_t kDefaultDormancy = XDM_DEF_DORMANCY;
constexpr uint32_t kMaxDormancy = XDM_MAX_DORMANCY;
constexpr int kMaxTransmitShift = 4; // 2 << 4 = 32 s, the longest wait

// Settings.
uint16_t xdmcpPort = XDM_UDP_PORT;
// Makes the end of a session in XdmcpClientClosed terminate the server instead of resetting it.
bool oneSession = false;
const char *xdmcpCookieText = nullptr;
struct sockaddr_in managerAddress;

// Protocol state.
struct sockaddr_in requestAddress;
// False until a Willing has been taken; until then fromManager refuses every sender.
bool requestAddressKnown = false;
// The connection whose closing ends the session, or -1 when there is none.
int sessionSocket = -1;
uint16_t displayNumber = 0;
bool handlersRegistered = false;

// Registered data.
struct sockaddr_in broadcastAddresses[kMaxBroadcasts];
int numBroadcastAddresses = 0;
ARRAY16 ConnectionTypes = {0, nullptr};
ARRAYofARRAY8 ConnectionAddresses = {0, nullptr};
// The serverGeneration in which the connection lists were filled; a new generation starts them
// afresh.
int connectionGeneration = -1;
ARRAYofARRAY8 AuthorizationNames = {0, nullptr};
ARRAYofARRAY8 AuthenticationNames = {0, nullptr};
ARRAYofARRAY8 AuthenticationDatas = {0, nullptr};
// Entry i belongs to entry i of AuthenticationNames and AuthenticationDatas.
XdmcpAuthFuncs AuthenticationFuncsList[kMaxAuthentications];

ARRAY8 noAuthenticationName = {0, nullptr};
ARRAY8 noAuthenticationData = {0, nullptr};


// One buffer for sending, one for receiving; both at the largest message
// size, so libXdmcp never reallocates them.
BYTE sendData[XDM_MAX_MSGLEN];
BYTE receiveData[XDM_MAX_MSGLEN];
XdmcpBuffer sendBuffer = {sendData, XDM_MAX_MSGLEN, 0, 0};
XdmcpBuffer receiveBuffer = {receiveData, XDM_MAX_MSGLEN, 0, 0};

uint32_t now()
{
    return osWaitSeam.now();
}

// Gives an empty name instead of null, so packet sizes and comparisons need no special case before
// a mechanism is chosen.
ARRAY8Ptr chosenName()
{
    return AuthenticationName ? AuthenticationName : &noAuthenticationName;
}

// The port counts too: another process on the manager's host is a different peer.
bool sameAddress(const struct sockaddr_in &a, const struct sockaddr_in &b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

[[noreturn]] void fatalXdmcp(const char *text, const ARRAY8 *detail)
{
    int length = detail ? detail->length : 0;
    // The detail comes from a packet and has no terminating zero, so its length is passed as the
    // precision.
    ErrorF("XDMCP fatal error: %s %*.*s\n", text, length, length,
           detail && detail->data ? reinterpret_cast<const char *>(detail->data) : "");
    ddxCleanup();
    exit(1);
}

void warn(const char *text)
{
    ErrorF("XDMCP warning: %s\n", text);
}

// Resolves the manager named by argv[i + 1]; ends the process when it cannot.
void resolveManager(int argc, char **argv, int i)
{
    if (i + 1 >= argc) {
        ErrorF("Xserver: missing host name in command line\n");
        exit(1);
    }
    const char *name = argv[i + 1];
    struct hostent *host = gethostbyname(name);
    if (!host) {
        ErrorF("Xserver: unknown host: %s\n", name);
        exit(1);
    }
    // The copy below takes exactly four bytes.
    if (host->h_length != 4 || host->h_addrtype != AF_INET) {
        ErrorF("Xserver: host on strange network %s\n", name);
        exit(1);
    }
    memset(&managerAddress, 0, sizeof managerAddress);
    managerAddress.sin_family = AF_INET;
    // The port is fixed here, while the options are being read, so -port affects only the manager
    // options that follow it.
    managerAddress.sin_port = htons(xdmcpPort);
    memcpy(&managerAddress.sin_addr, host->h_addr_list[0], 4);
}

// A failed send is not reported; the retransmission timer makes up for it. XdmcpFlush leaves the
// buffer as it was, so one packet can go to several addresses.
void sendTo(const struct sockaddr_in &to)
{
    if (xdmcpSocket < 0)
        return;
    XdmcpFlush(xdmcpSocket, &sendBuffer, reinterpret_cast<XdmcpNetaddr>(const_cast<struct sockaddr_in *>(&to)),
               sizeof to);
}

// Starts a packet; false when it would not fit the buffer.
bool beginPacket(int opcode, int length)
{
    // The header takes 6 bytes: version, opcode and length, two each.
    if (length < 0 || 6 + length > XDM_MAX_MSGLEN) {
        warn("packet too long");
        return false;
    }
    XdmcpHeader header;
    header.version = XDM_PROTOCOL_VERSION;
    header.opcode = static_cast<CARD16>(opcode);
    header.length = static_cast<CARD16>(length);
    sendBuffer.pointer = 0;
    return XdmcpWriteHeader(&sendBuffer, &header);
}

// A two-byte length precedes the bytes, so the 15 characters of "MIT-unspecified" take 17.
int sizeOfArray8(const ARRAY8 &a)
{
    return 2 + a.length;
}

// One byte of count, then each element: names of 18 and 19 bytes take 1 + 20 + 21 = 42.
int sizeOfArrayOfArray8(const ARRAYofARRAY8 &a)
{
    int size = 1;
    for (int i = 0; i < a.length; i++)
        size += sizeOfArray8(a.data[i]);
    return size;
}

// Offers the registered authentication names, from which the manager picks one in Willing. A
// broadcast goes to each recorded address, the other two kinds to the named manager.
void sendQuery()
{
    int opcode = xdmcpState == XdmcpStateBroadcast ? BROADCAST_QUERY
                 : xdmcpState == XdmcpStateIndirect ? INDIRECT_QUERY
                                                    : QUERY;
    if (!beginPacket(opcode, sizeOfArrayOfArray8(AuthenticationNames)))
        return;
    XdmcpWriteARRAYofARRAY8(&sendBuffer, &AuthenticationNames);
    if (xdmcpState == XdmcpStateBroadcast) {
        for (int i = 0; i < numBroadcastAddresses; i++)
            sendTo(broadcastAddresses[i]);
    } else {
        sendTo(managerAddress);
    }
    // The three query states and their collecting states are the same distance apart, so one
    // addition moves any of them on and retransmit's subtraction moves it back. Renumbering the
    // states must keep this.
    xdmcpState += XdmcpStateCollectQuery - XdmcpStateQuery;
}

void sendRequest()
{
    ARRAY8 data = {0, nullptr};
    if (AuthenticationFuncs && AuthenticationFuncs->generator)
        AuthenticationFuncs->generator(AuthenticationData, &data, REQUEST);
    // Display number 2, count of types 1, two per type, then the arrays. The sum must match the
    // writes below byte for byte, because the header announces it.
    int length = 2 + 1 + 2 * ConnectionTypes.length + sizeOfArrayOfArray8(ConnectionAddresses) +
                 sizeOfArray8(*chosenName()) + sizeOfArray8(data) + sizeOfArrayOfArray8(AuthorizationNames) +
                 sizeOfArray8(ManufacturerDisplayID);
    if (beginPacket(REQUEST, length)) {
        XdmcpWriteCARD16(&sendBuffer, displayNumber);
        XdmcpWriteARRAY16(&sendBuffer, &ConnectionTypes);
        XdmcpWriteARRAYofARRAY8(&sendBuffer, &ConnectionAddresses);
        XdmcpWriteARRAY8(&sendBuffer, chosenName());
        XdmcpWriteARRAY8(&sendBuffer, &data);
        XdmcpWriteARRAYofARRAY8(&sendBuffer, &AuthorizationNames);
        XdmcpWriteARRAY8(&sendBuffer, &ManufacturerDisplayID);
        // If the send fails, the state stays at StartConnection and the next timeout builds the
        // Request again.
        if (xdmcpSocket >= 0 &&
            XdmcpFlush(xdmcpSocket, &sendBuffer, reinterpret_cast<XdmcpNetaddr>(&requestAddress),
                       sizeof requestAddress))
            xdmcpState = XdmcpStateAwaitRequestResponse;
    }
    // The generator allocated this data; it is released even if nothing was sent.
    XdmcpDisposeARRAY8(&data);
}

void sendManage()
{
    // Session ID 4, display number 2, then the class: 4 + 2 + 17 = 23 for the default class.
    if (beginPacket(MANAGE, 4 + 2 + sizeOfArray8(DisplayClass))) {
        XdmcpWriteCARD32(&sendBuffer, xdmcpSessionId);
        XdmcpWriteCARD16(&sendBuffer, displayNumber);
        XdmcpWriteARRAY8(&sendBuffer, &DisplayClass);
        sendTo(requestAddress);
    }
    // Reached even if the packet could not be built; the timeout then leads back to Manage.
    xdmcpState = XdmcpStateAwaitManageResponse;
}

void sendKeepAlive()
{
    if (beginPacket(KEEPALIVE, 6)) {
        XdmcpWriteCARD16(&sendBuffer, displayNumber);
        XdmcpWriteCARD32(&sendBuffer, xdmcpSessionId);
        sendTo(requestAddress);
    }
    xdmcpState = XdmcpStateAwaitAliveResponse;
}

// Sends what the current state calls for and sets the next deadline. Callers must set the state
// and the retransmit count first, since the one picks the packet and the other the wait.
void sendPacket()
{
    switch (xdmcpState) {
    case XdmcpStateQuery:
    case XdmcpStateBroadcast:
    case XdmcpStateIndirect:
        sendQuery();
        break;
    case XdmcpStateStartConnection:
        sendRequest();
        break;
    case XdmcpStateManage:
        sendManage();
        break;
    case XdmcpStateKeepalive:
        sendKeepAlive();
        break;
    default:
        break;
    }
    // The waits are 2, 4, 8 and 16 seconds for counts 0 to 3, then 32 seconds for each further
    // try.
    uint32_t shift = xdmcpRetransmitCount < kMaxTransmitShift ? xdmcpRetransmitCount : kMaxTransmitShift;
    xdmcpRetransmitTime = now() + (2u << shift) * 1000u;
}

// Begins again from the initial query once a user touches a device after the retries had run out.
void restartProtocol()
{
    xdmcpState = xdmcpInitialState;
    xdmcpRetransmitCount = 0;
    sendPacket();
}

// Asks for a server reset and at once starts looking for a manager again.
void sessionDead(const char *reason)
{
    ErrorF("XDM: %s, declaring session dead\n", reason);
    xdmcpState = xdmcpInitialState;
    isItTimeToYield = 1;
    dispatchException = dispatchException | DE_RESET;
    xdmcpRetransmitTime = 0;
    // Cleared before sendPacket, so the new query begins with the shortest wait.
    xdmcpRetransmitCount = 0;
    sendPacket();
}

// Called when an answer is overdue: counts the attempt, gives up at a limit, or returns to the
// sending state and sends again.
void retransmit()
{
    xdmcpRetransmitCount++;
    // Tested before the general limit because the outcome differs: silence here means a lost
    // session and a reset, while silence during setup just stops the attempts.
    if (xdmcpState == XdmcpStateAwaitAliveResponse && xdmcpRetransmitCount >= XDM_KA_RTX_LIMIT) {
        sessionDead("too many keepalive retransmissions");
        return;
    }
    if (xdmcpRetransmitCount >= XDM_RTX_LIMIT) {
        ErrorF("XDM: too many retransmissions\n");
        xdmcpState = XdmcpStateAwaitUserInput;
        // With no deadline the server sleeps until device input makes XdmcpWakeup call
        // restartProtocol.
        xdmcpRetransmitTime = 0;
        xdmcpRetransmitCount = 0;
        return;
    }
    switch (xdmcpState) {
    case XdmcpStateCollectQuery:
    case XdmcpStateCollectBroadcastQuery:
    case XdmcpStateCollectIndirectQuery:
        // Each collecting state goes back to its own kind of query, so a broadcast stays a
        // broadcast.
        xdmcpState -= XdmcpStateCollectQuery - XdmcpStateQuery;
        break;
    case XdmcpStateAwaitRequestResponse:
        xdmcpState = XdmcpStateStartConnection;
        break;
    case XdmcpStateAwaitManageResponse:
        xdmcpState = XdmcpStateManage;
        break;
    case XdmcpStateAwaitAliveResponse:
        xdmcpState = XdmcpStateKeepalive;
        break;
    default:
        break;
    }
    sendPacket();
}

// A packet that the state takes: the manager is alive.
void honoured()
{
    // The next sendPacket waits 2 seconds again, and the limits in retransmit are counted from
    // here.
    xdmcpRetransmitCount = 0;
}

// The fields a packet's header announces, read in order; the sizes must add
// up to the header length exactly.
struct Fields {
    ARRAY8 a[4] = {};
    // How many entries of a have been read and must be released by the destructor.
    int count = 0;
    ~Fields()
    {
        for (int i = 0; i < count; i++)
            XdmcpDisposeARRAY8(&a[i]);
    }
    // Reads n arrays from the receive buffer. The argument fixed is the number of body bytes that
    // the caller has already read. Failed with a 4-byte session ID and a 10-byte status must
    // announce 4 + 12 = 16.
    bool read(int n, int fixed, int length)
    {
        int size = fixed;
        for (int i = 0; i < n; i++) {
            if (!XdmcpReadARRAY8(&receiveBuffer, &a[i]))
                return false;
            // Updated after each array, so those read before a failure are still released.
            count = i + 1;
            size += sizeOfArray8(a[i]);
        }
        return size == length;
    }
};

bool fromManager(const struct sockaddr_in &from)
{
    return requestAddressKnown && sameAddress(from, requestAddress);
}

bool collecting()
{
    return xdmcpState == XdmcpStateCollectQuery || xdmcpState == XdmcpStateCollectBroadcastQuery ||
           xdmcpState == XdmcpStateCollectIndirectQuery;
}

// Under -query only the queried manager may answer the query; broadcast and
// indirect queries may be answered by any manager.
bool acceptableAnswerer(const struct sockaddr_in &from)
{
    // This looks at the sender alone; callers test collecting() as well.
    return xdmcpState != XdmcpStateCollectQuery || sameAddress(from, managerAddress);
}

// The first acceptable Willing decides the manager. The state then leaves the collecting group, so
// a later Willing from another host is ignored.
void receiveWilling(const XdmcpHeader &header, const struct sockaddr_in &from)
{
    Fields f;
    if (!f.read(3, 0, header.length) || !collecting() || !acceptableAnswerer(from))
        return;
    honoured();
    xdmcpState = XdmcpStateStartConnection;
    // From here on packets go to this address, and answers count only from it. After a broadcast
    // or an indirect query it may differ from managerAddress.
    requestAddress = from;
    requestAddressKnown = true;
    // A name that matches none of the registered ones leaves the exchange without authentication.
    AuthenticationName = &noAuthenticationName;
    AuthenticationData = &noAuthenticationData;
    AuthenticationFuncs = nullptr;
    for (int i = 0; i < AuthenticationNames.length; i++) {
        if (XdmcpARRAY8Equal(&f.a[0], &AuthenticationNames.data[i])) {
            AuthenticationName = &AuthenticationNames.data[i];
            AuthenticationData = &AuthenticationDatas.data[i];
            AuthenticationFuncs = &AuthenticationFuncsList[i];
            break;
        }
    }
    sendPacket();
}

// Ends the process. The fields are read only to check the packet, so the message shows the fixed
// text and not the manager's status.
void receiveUnwilling(const XdmcpHeader &header, const struct sockaddr_in &from)
{
    Fields f;
    if (!f.read(2, 0, header.length) || !collecting() || !acceptableAnswerer(from))
        return;
    fatalXdmcp("Manager unwilling", &UnwillingMessage);
}

// The state and sender are checked before anything is read. After that a wrong length drops the
// packet, but a failed authentication ends the process.
void receiveAccept(const XdmcpHeader &header, const struct sockaddr_in &from)
{
    if (xdmcpState != XdmcpStateAwaitRequestResponse || !fromManager(from))
        return;
    CARD32 id = 0;
    if (!XdmcpReadCARD32(&receiveBuffer, &id))
        return;
    Fields f;
    // The 4 stands for the session ID read above.
    if (!f.read(4, 4, header.length))
        return;
    honoured();
    ARRAY8 &authenticationName = f.a[0];
    ARRAY8 &authenticationData = f.a[1];
    ARRAY8 &authorizationName = f.a[2];
    ARRAY8 &authorizationData = f.a[3];
    // The manager must repeat the chosen name, even an empty one. The validator runs only for a
    // named mechanism that has one, and it may change the data in place.
    if (!XdmcpARRAY8Equal(&authenticationName, chosenName()) ||
        (chosenName()->length && AuthenticationFuncs && AuthenticationFuncs->validator &&
         !AuthenticationFuncs->validator(AuthenticationData, &authenticationData, ACCEPT)))
        fatalXdmcp("Authentication Failure", &authenticationName);
    AugmentSelf(&requestAddress, sizeof requestAddress);
    const char *name = reinterpret_cast<const char *>(authorizationName.data);
    char *data = reinterpret_cast<char *>(authorizationData.data);
    int added;
    // The mechanism's own function comes first because the data may be encrypted, as with
    // XdmAuthAddAuth; AddAuthorization takes it as received.
    if (AuthenticationFuncs && AuthenticationFuncs->addAuth)
        added = AuthenticationFuncs->addAuth(authorizationName.length, name, authorizationData.length, data);
    else
        added = AddAuthorization(authorizationName.length, name, authorizationData.length, data);
    // With no authorization stored, access falls back to host addresses.
    if (!added)
        AddLocalHosts();
    // Must be set before sendPacket, which writes it into Manage.
    xdmcpSessionId = id;
    xdmcpState = XdmcpStateManage;
    sendPacket();
}

// Fatal only when it comes from the manager, names the chosen mechanism and passes its validator,
// if there is one. Otherwise it is dropped without a message, where Accept would end the process.
void receiveDecline(const XdmcpHeader &header, const struct sockaddr_in &from)
{
    Fields f;
    if (!f.read(3, 0, header.length) || !fromManager(from))
        return;
    if (!XdmcpARRAY8Equal(&f.a[1], chosenName()))
        return;
    if (chosenName()->length && AuthenticationFuncs && AuthenticationFuncs->validator &&
        !AuthenticationFuncs->validator(AuthenticationData, &f.a[2], DECLINE))
        return;
    fatalXdmcp("Session declined", &f.a[0]);
}

// The manager does not accept our session ID, so the exchange goes back to Request to get a new
// one. The address and the mechanism chosen at Willing are kept.
void receiveRefuse(const XdmcpHeader &header, const struct sockaddr_in &from)
{
    CARD32 id = 0;
    if (xdmcpState != XdmcpStateAwaitManageResponse || header.length != 4 || !fromManager(from) ||
        !XdmcpReadCARD32(&receiveBuffer, &id) || id != xdmcpSessionId)
        return;
    honoured();
    xdmcpState = XdmcpStateStartConnection;
    sendPacket();
}

// Ends the process with the manager's status, provided that Manage is still unanswered and the ID
// is ours.
void receiveFailed(const XdmcpHeader &header, const struct sockaddr_in &from)
{
    CARD32 id = 0;
    if (xdmcpState != XdmcpStateAwaitManageResponse || !fromManager(from) || !XdmcpReadCARD32(&receiveBuffer, &id))
        return;
    Fields f;
    if (!f.read(1, 4, header.length) || id != xdmcpSessionId)
        return;
    fatalXdmcp("Session failed", &f.a[0]);
}

void receiveAlive(const XdmcpHeader &header, const struct sockaddr_in &from)
{
    CARD8 running = 0;
    CARD32 id = 0;
    // One byte for the running flag and four for the session ID make 5.
    if (xdmcpState != XdmcpStateAwaitAliveResponse || header.length != 5 || !fromManager(from) ||
        !XdmcpReadCARD8(&receiveBuffer, &running) || !XdmcpReadCARD32(&receiveBuffer, &id))
        return;
    // An answer about another session says nothing about ours.
    if (id != xdmcpSessionId)
        return;
    honoured();
    if (!running) {
        sessionDead("Alive respose indicates session dead");
        return;
    }
    xdmcpState = XdmcpStateRunSession;
    uint32_t t = now();
    // Input within the last period keeps the interval; a longer silence doubles it up to the
    // maximum. With 180 seconds and the last input 200 seconds ago, the next KeepAlive is due in
    // 360 seconds.
    if (t - lastDeviceEventTime.milliseconds > xdmcpKeepaliveDormancy * 1000u) {
        xdmcpKeepaliveDormancy <<= 1;
        if (xdmcpKeepaliveDormancy > kMaxDormancy)
            xdmcpKeepaliveDormancy = kMaxDormancy;
    }
    xdmcpRetransmitTime = t + xdmcpKeepaliveDormancy * 1000u;
}

// Reads one datagram and passes it on by opcode. Anything malformed is dropped here; the handlers
// check state and sender.
void receivePacket()
{
    struct sockaddr_in from;
    memset(&from, 0, sizeof from);
    int fromLength = sizeof from;
    // Restored before every read, since XdmcpFill replaces a buffer that is smaller than the
    // largest message.
    receiveBuffer.data = receiveData;
    receiveBuffer.size = XDM_MAX_MSGLEN;
    if (!XdmcpFill(xdmcpSocket, &receiveBuffer, reinterpret_cast<XdmcpNetaddr>(&from), &fromLength))
        return;
    if (fromLength != static_cast<int>(sizeof from) || from.sin_family != AF_INET)
        return;
    XdmcpHeader header;
    if (!XdmcpReadHeader(&receiveBuffer, &header) || header.version != XDM_PROTOCOL_VERSION)
        return;
    // The handlers can then rely on the announced body having arrived; surplus bytes at the end
    // are tolerated.
    if (XdmcpReadRemaining(&receiveBuffer) < header.length)
        return;
    switch (header.opcode) {
    case WILLING:
        receiveWilling(header, from);
        break;
    case UNWILLING:
        receiveUnwilling(header, from);
        break;
    case ACCEPT:
        receiveAccept(header, from);
        break;
    case DECLINE:
        receiveDecline(header, from);
        break;
    case REFUSE:
        receiveRefuse(header, from);
        break;
    case FAILED:
        receiveFailed(header, from);
        break;
    case ALIVE:
        receiveAlive(header, from);
        break;
    default:
        break;
    }
}

// On failure xdmcpSocket stays -1, which the sending functions check.
void openSocket()
{
    xdmcpSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (xdmcpSocket < 0) {
        warn("UDP socket creation failed");
        return;
    }
    // The wakeup handler reads only after select said so; a socket that
    // never blocks keeps a stray wakeup from stopping the server.
    fcntl(xdmcpSocket, F_SETFL, fcntl(xdmcpSocket, F_GETFL) | O_NONBLOCK);
    // Programs started by the server do not inherit the socket.
    fcntl(xdmcpSocket, F_SETFD, FD_CLOEXEC);
    int on = 1;
    if (setsockopt(xdmcpSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        warn("UDP set broadcast socket-option failed");
}

// The flag prevents a second registration. It stays false if registering fails, so a later call
// tries again.
void registerHandlers()
{
    if (!handlersRegistered)
        handlersRegistered = RegisterBlockAndWakeupHandlers(XdmcpBlock, XdmcpWakeup, nullptr);
}

bool appendArray8(ARRAYofARRAY8 &list, const void *bytes, int length)
{
    // The limits come from the wire format: a 16-bit length for each element and an 8-bit count,
    // which would wrap to 0 after 255.
    if (length < 0 || length > 0xFFFF || list.length == 255)
        return false;
    ARRAY8 copy = {0, nullptr};
    if (!XdmcpAllocARRAY8(&copy, length))
        return false;
    if (length)
        memcpy(copy.data, bytes, static_cast<size_t>(length));
    // Grows the list and its length by one; if that fails, the list is unchanged and the copy must
    // be released.
    if (!XdmcpReallocARRAYofARRAY8(&list, list.length + 1)) {
        XdmcpDisposeARRAY8(&copy);
        return false;
    }
    // The list owns the bytes from here on.
    list.data[list.length - 1] = copy;
    return true;
}

} // namespace

extern "C" {

// Returns the index after the arguments it used, or i itself when the option is not one of these.
int XdmcpProcessOption(int argc, char **argv, int i)
{
    const char *arg = argv[i];
    if (!strcmp(arg, "-query")) {
        resolveManager(argc, argv, i);
        xdmcpInitialState = XdmcpStateQuery;
        UseXdmcpAccessRules();
        return i + 2;
    }
    // Each of -query, -broadcast and -indirect overwrites the initial state, so the last one given
    // wins.
    if (!strcmp(arg, "-broadcast")) {
        xdmcpInitialState = XdmcpStateBroadcast;
        UseXdmcpAccessRules();
        return i + 1;
    }
    if (!strcmp(arg, "-indirect")) {
        resolveManager(argc, argv, i);
        xdmcpInitialState = XdmcpStateIndirect;
        UseXdmcpAccessRules();
        return i + 2;
    }
    if (!strcmp(arg, "-once")) {
        oneSession = true;
        return i + 1;
    }
    // The options with a value are not taken as the last argument, so the
    // command line reports them as unknown.
    if (i + 1 >= argc)
        return i;
    if (!strcmp(arg, "-port")) {
        xdmcpPort = static_cast<uint16_t>(atoi(argv[i + 1]));
        return i + 2;
    }
    if (!strcmp(arg, "-class")) {
        defaultDisplayClass = argv[i + 1];
        return i + 2;
    }
    if (!strcmp(arg, "-cookie")) {
        // Kept as a pointer and turned into a key in XdmcpStart.
        xdmcpCookieText = argv[i + 1];
        return i + 2;
    }
    if (!strcmp(arg, "-displayID")) {
        XdmcpDisposeARRAY8(&ManufacturerDisplayID);
        // The length field has 16 bits, so a longer ID is cut.
        int length = static_cast<int>(strnlen(argv[i + 1], 0xFFFF));
        if (XdmcpAllocARRAY8(&ManufacturerDisplayID, length))
            memcpy(ManufacturerDisplayID.data, argv[i + 1], static_cast<size_t>(length));
        return i + 2;
    }
    return i;
}

void XdmcpUsage(void)
{
    ErrorF("-query host-name       contact named host for XDMCP\n");
    ErrorF("-broadcast             broadcast for XDMCP\n");
    ErrorF("-indirect host-name    contact named host for indirect XDMCP\n");
    ErrorF("-port port-num         UDP port number to send messages to\n");
    ErrorF("-once                  Terminate server after one session\n");
    ErrorF("-class display-class   specify display class to send in manage\n");
    ErrorF("-cookie xdm-auth-bits  specify the magic cookie for XDMCP\n");
    ErrorF("-displayID display-id  manufacturer display ID for request\n");
}

// Prepares everything a query needs and sends the first one. A repeated start reuses an open
// socket and registered handlers.
void XdmcpStart(void)
{
    xdmcpState = xdmcpInitialState;
    // Sets the key and registers the mechanism before the first query, which carries the list of
    // mechanisms.
    if (xdmcpCookieText)
        XdmAuthenticationSetKey(xdmcpCookieText, static_cast<int>(strlen(xdmcpCookieText)));
    if (xdmcpState == XdmcpStateOff)
        return;
    // Emptied first, because XdmcpAddAuthorizationName just appends.
    XdmcpDisposeARRAYofARRAY8(&AuthorizationNames);
    RegisterAuthorizations();
    XdmcpDisposeARRAY8(&DisplayClass);
    int classLength = static_cast<int>(strnlen(defaultDisplayClass, 0xFFFF));
    if (XdmcpAllocARRAY8(&DisplayClass, classLength))
        memcpy(DisplayClass.data, defaultDisplayClass, static_cast<size_t>(classLength));
    UseXdmcpAccessRules();
    registerHandlers();
    xdmcpRetransmitCount = 0;
    displayNumber = static_cast<uint16_t>(atoi(display));
    if (xdmcpSocket < 0)
        openSocket();
    // Comes last: it needs the socket and the lists prepared above.
    sendPacket();
}

// Starts a new search after a reset. The socket, the authentication lists and the class stay as
// XdmcpStart left them.
void XdmcpRestartGeneration(void)
{
    xdmcpState = xdmcpInitialState;
    if (xdmcpState == XdmcpStateOff)
        return;
    // The handler list is emptied at the start of every generation.
    handlersRegistered = false;
    registerHandlers();
    xdmcpRetransmitCount = 0;
    sendPacket();
}

// Before the server sleeps, adds the socket to the descriptors waited for and shortens the wait to
// the next deadline.
void XdmcpBlock(void *, void *timeout, void *set)
{
    if (xdmcpState == XdmcpStateOff)
        return;
    FdSetAdd(static_cast<FdSet *>(set), xdmcpSocket);
    if (xdmcpRetransmitTime) {
        // The signed difference stays right when the 32-bit clock wraps: a deadline of 100 seen
        // from 4294967196 is 200 ms away. A deadline already past gives a wait of 0.
        int32_t left = static_cast<int32_t>(xdmcpRetransmitTime - now());
        AdjustWaitForDelay(static_cast<struct timeval **>(timeout), left > 0 ? static_cast<unsigned long>(left) : 0);
    }
}

// With descriptors ready it handles the socket and device input and returns; the deadline is
// examined only on a wakeup without any.
void XdmcpWakeup(void *, int result, void *set)
{
    if (xdmcpState == XdmcpStateOff)
        return;
    auto *readable = static_cast<FdSet *>(set);
    if (result > 0) {
        if (FdSetHas(readable, xdmcpSocket)) {
            receivePacket();
            // Taken out so that later users of the set do not see the XDMCP socket as ready.
            FdSetRemove(readable, xdmcpSocket);
        }
        FdSet devices;
        FdSetAnd(&devices, readable, &EnabledDevices);
        if (!FdSetEmpty(&devices)) {
            // Input restarts a search that had given up; in a running session it brings the
            // keepalive interval back to the default.
            if (xdmcpState == XdmcpStateAwaitUserInput)
                restartProtocol();
            else if (xdmcpState == XdmcpStateRunSession)
                xdmcpKeepaliveDormancy = kDefaultDormancy;
        }
        // Activity during a session pushes the next KeepAlive back by the full interval, so one is
        // sent only after a quiet period.
        if (!FdSetEmpty(&AllClients) && xdmcpState == XdmcpStateRunSession)
            xdmcpRetransmitTime = now() + xdmcpKeepaliveDormancy * 1000u;
        return;
    }
    // Compared as a signed difference, like the wait in XdmcpBlock, so that a clock wrap does no
    // harm.
    if (xdmcpRetransmitTime && static_cast<int32_t>(now() - xdmcpRetransmitTime) >= 0) {
        // In a running session the deadline marks the end of the quiet period, not a missing
        // answer, so a first KeepAlive goes out without counting as a retry.
        if (xdmcpState == XdmcpStateRunSession) {
            xdmcpState = XdmcpStateKeepalive;
            sendPacket();
        } else {
            retransmit();
        }
    }
}

// Manage has no positive reply: a client connection during the wait is taken as the manager's
// answer. Later connections find the state at RunSession and leave sessionSocket alone.
void XdmcpClientOpened(int fd)
{
    if (xdmcpState == XdmcpStateAwaitManageResponse) {
        xdmcpState = XdmcpStateRunSession;
        sessionSocket = fd;
    }
}

// Only the connection remembered by XdmcpClientOpened matters; other clients may come and go. No
// query is sent here: after a reset, XdmcpRestartGeneration does that.
void XdmcpClientClosed(int fd)
{
    if ((xdmcpState == XdmcpStateRunSession || xdmcpState == XdmcpStateAwaitAliveResponse) && fd == sessionSocket) {
        xdmcpState = xdmcpInitialState;
        dispatchException = dispatchException | (oneSession ? DE_TERMINATE : DE_RESET);
        isItTimeToYield = 1;
        sessionSocket = -1;
    }
}

// Records an address of this display for Request. Types and addresses are parallel lists, and the
// first call of a new generation drops the old entries.
void XdmcpAddConnection(int type, const void *address, int length)
{
    if (connectionGeneration != serverGeneration) {
        XdmcpDisposeARRAY16(&ConnectionTypes);
        XdmcpDisposeARRAYofARRAY8(&ConnectionAddresses);
        connectionGeneration = serverGeneration;
    }
    if (ConnectionTypes.length == 255 || !appendArray8(ConnectionAddresses, address, length))
        return;
    if (!XdmcpReallocARRAY16(&ConnectionTypes, ConnectionTypes.length + 1)) {
        // Takes the address just appended back out, so that both lists keep the same length.
        ConnectionAddresses.length--;
        XdmcpDisposeARRAY8(&ConnectionAddresses.data[ConnectionAddresses.length]);
        return;
    }
    ConnectionTypes.data[ConnectionTypes.length - 1] = static_cast<CARD16>(type);
}

// Records where a broadcast query goes. Other address families and entries beyond kMaxBroadcasts
// are ignored. The port is the one in force at the time of the call.
void XdmcpAddBroadcastAddress(const struct sockaddr *address)
{
    if (numBroadcastAddresses >= kMaxBroadcasts || address->sa_family != AF_INET)
        return;
    struct sockaddr_in entry;
    memset(&entry, 0, sizeof entry);
    entry.sin_family = AF_INET;
    entry.sin_port = htons(xdmcpPort);
    entry.sin_addr = reinterpret_cast<const struct sockaddr_in *>(address)->sin_addr;
    broadcastAddresses[numBroadcastAddresses++] = entry;
}

void XdmcpAddAuthorizationName(const char *name, int length)
{
    appendArray8(AuthorizationNames, name, length);
}

// Registers a mechanism that queries will offer. Name and data are copied, so the caller keeps its
// buffers. Nothing is registered when the table is full or memory runs out.
void XdmcpAddAuthentication(const char *name, int nameLength, const char *data, int dataLength,
                            XdmcpAuthValidatorProc validator, XdmcpAuthGeneratorProc generator,
                            XdmcpAuthAddProc addAuth)
{
    int n = AuthenticationNames.length;
    if (n >= kMaxAuthentications)
        return;
    // The chosen mechanism points into these lists; they grow only before a
    // manager has answered.
    if (AuthenticationFuncs)
        return;
    if (!appendArray8(AuthenticationNames, name, nameLength))
        return;
    if (!appendArray8(AuthenticationDatas, data, dataLength)) {
        // Removes the name again; otherwise later mechanisms would have their data and functions
        // under different indexes.
        AuthenticationNames.length--;
        XdmcpDisposeARRAY8(&AuthenticationNames.data[n]);
        return;
    }
    AuthenticationFuncsList[n] = {validator, generator, addAuth};
}

// Undoes both the command line settings and the protocol state, so a later start begins as in a
// new process. The handlers go before the socket that they use is closed.
void XdmcpShutdown(void)
{
    if (handlersRegistered)
        RemoveBlockAndWakeupHandlers(XdmcpBlock, XdmcpWakeup, nullptr);
    handlersRegistered = false;
    if (xdmcpSocket >= 0)
        close(xdmcpSocket);
    xdmcpSocket = -1;
    xdmcpState = xdmcpInitialState = XdmcpStateOff;
    xdmcpSessionId = 0;
    xdmcpRetransmitTime = 0;
    xdmcpRetransmitCount = 0;
    xdmcpKeepaliveDormancy = kDefaultDormancy;
    xdmcpPort = XDM_UDP_PORT;
    oneSession = false;
    xdmcpCookieText = nullptr;
    memset(&managerAddress, 0, sizeof managerAddress);
    defaultDisplayClass = "MIT-unspecified";
    XdmcpDisposeARRAY8(&ManufacturerDisplayID);
    memset(&requestAddress, 0, sizeof requestAddress);
    requestAddressKnown = false;
    sessionSocket = -1;
    XdmcpDisposeARRAY8(&DisplayClass);
    numBroadcastAddresses = 0;
    XdmcpDisposeARRAY16(&ConnectionTypes);
    XdmcpDisposeARRAYofARRAY8(&ConnectionAddresses);
    connectionGeneration = -1;
    XdmcpDisposeARRAYofARRAY8(&AuthorizationNames);
    XdmcpDisposeARRAYofARRAY8(&AuthenticationNames);
    XdmcpDisposeARRAYofARRAY8(&AuthenticationDatas);
    // These pointed into the lists released above. A null AuthenticationFuncs also lets
    // XdmcpAddAuthentication accept mechanisms again.
    AuthenticationName = nullptr;
    AuthenticationData = nullptr;
    AuthenticationFuncs = nullptr;
}

} // extern "C"
