// The XDMCP client against a fake display manager on 127.0.0.1, with the
// wait loop's handlers driven by hand and a fake clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

// Has to be defined before the header, which declares XdmcpWrap and the other XDM authentication
// functions only then.
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>

#include "dix/client.h"
#include "dix/dix_os.h"
#include "dix/globals.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "os/xdmcp.h"
#include "vantor/os.h"

ClientRequestProc harnessInitialVector[256];
void harnessForgetClient(ClientPtr) {}

namespace {

uint32_t fakeNow = 1000000;
uint32_t fakeClock()
{
    return fakeNow;
}

using Bytes = std::vector<uint8_t>;

// XDMCP numbers are big-endian: 0x1234 is stored as 0x12, 0x34.
void put16(Bytes &b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// A 16-bit length and then the bytes, without a terminator: "ok" becomes 0, 2, 'o', 'k'.
void putArray8(Bytes &b, const std::string &s)
{
    put16(b, unsigned(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// A received packet without its header, read through the cursor at. Each reader moves the cursor
// past its field, so fields must be read in the order the packet holds them, even those a test
// does not care about.
struct Packet {
    int opcode = 0;
    Bytes body;
    size_t at = 0;
    unsigned card16()
    {
        unsigned v = (body.at(at) << 8) | body.at(at + 1);
        at += 2;
        return v;
    }
    uint32_t card32()
    {
        // Read in a statement of its own because the operands of | may be evaluated in either
        // order, and both calls move the cursor.
        uint32_t hi = card16();
        return (hi << 16) | card16();
    }
    std::string array8()
    {
        unsigned n = card16();
        std::string s(body.begin() + long(at), body.begin() + long(at + n));
        at += n;
        return s;
    }
    std::vector<std::string> arrayOfArray8()
    {
        // The number of elements takes one byte, unlike the 16-bit length of each element.
        unsigned n = body.at(at++);
        std::vector<std::string> v;
        for (unsigned i = 0; i < n; i++)
            v.push_back(array8());
        return v;
    }
};

// A UDP peer on 127.0.0.1 that plays the display manager.
struct Manager {
    int fd = -1;
    uint16_t port = 0;
    // Where replies go: the sender of the last packet received. It is empty until receive has
    // taken a packet, so a Manager that has heard nothing needs a copy from one that has.
    struct sockaddr_in display = {};

    Manager()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which getsockname then reports.
        bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Manager()
    {
        close(fd);
    }
    // The next packet within the wait, or opcode 0.
    Packet receive(int waitMs = 1000)
    {
        Packet p;
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, waitMs) != 1)
            return p;
        uint8_t buf[8192];
        socklen_t len = sizeof display;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&display), &len);
        // The header is six bytes: version, opcode and body length, 16 bits each. Anything shorter
        // is reported like silence.
        if (n < 6)
            return p;
        EXPECT_EQ((buf[0] << 8) | buf[1], 1);
        p.opcode = (buf[2] << 8) | buf[3];
        // The length field must count exactly the bytes that follow the header.
        EXPECT_EQ(size_t((buf[4] << 8) | buf[5]), size_t(n - 6));
        p.body.assign(buf + 6, buf + n);
        return p;
    }
    // Separate from send so that tests can damage a finished packet before it goes out.
    static Bytes packet(int opcode, const Bytes &body)
    {
        Bytes b;
        put16(b, 1);
        put16(b, unsigned(opcode));
        put16(b, unsigned(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
    // With from given, the packet leaves through that socket, so the display sees a different
    // source port.
    void send(int opcode, const Bytes &body, int from = -1)
    {
        Bytes b = packet(opcode, body);
        sendto(from < 0 ? fd : from, b.data(), b.size(), 0, reinterpret_cast<struct sockaddr *>(&display),
               sizeof display);
    }
};

// Delivers whatever has arrived at the display's socket.
void serverReceive()
{
    struct pollfd pfd = {xdmcpSocket, POLLIN, 0};
    // Waits until the datagram is really there, so the handler called below finds something to
    // read.
    ASSERT_EQ(poll(&pfd, 1, 1000), 1);
    FdSet set;
    FdSetClear(&set);
    FdSetAdd(&set, xdmcpSocket);
    XdmcpWakeup(nullptr, 1, &set);
}

// A time-out of the wait loop at the fake time t.
void timeoutAt(uint32_t t)
{
    // The handler sees no ready descriptor and a result of 0. Nothing runs between the old time
    // and t, so a test has to stop at each moment it wants to observe.
    fakeNow = t;
    FdSet set;
    FdSetClear(&set);
    XdmcpWakeup(nullptr, 0, &set);
}

// Device input wakes the loop.
void deviceInput()
{
    // Descriptor 100 is only a number listed both as a device and as ready; it is never opened
    // here. It is removed again so that later wakeups do not take it for a device.
    FdSetAdd(&EnabledDevices, 100);
    FdSet set;
    FdSetClear(&set);
    FdSetAdd(&set, 100);
    XdmcpWakeup(nullptr, 1, &set);
    FdSetRemove(&EnabledDevices, 100);
}

// The pointers refer to the strings in args, which must outlive the result and stay unchanged. The
// closing null is not counted in argc.
std::vector<char *> argvOf(std::vector<std::string> &args)
{
    std::vector<char *> v;
    for (std::string &a : args)
        v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// The array holds 16 characters and a NUL, so users pass the length 16 and not its size.
const char kCookie[] = "0123456789abcdef";

// Gives each test a fresh manager socket, fake clock and XDMCP state. start brings the display to
// its first Query, manage carries the exchange on to Manage, and runSession opens the session's
// client. Tests join in at the stage they need and then move time or send packets themselves.
class Xdmcp : public ::testing::Test {
protected:
    Manager manager;

    void SetUp() override
    {
        // The XDMCP state and the authorizations are global, so whatever an earlier test left is
        // dropped before this one starts.
        XdmcpShutdown();
        ResetAuthorization();
        osWaitSeam.now = fakeClock;
        fakeNow = 1000000;
        // The display number, which comes back as 7 in the Request, Manage and KeepAlive packets.
        display = const_cast<char *>("7");
        dispatchException = 0;
        // Makes the idle time zero at the start of each test.
        lastDeviceEventTime.milliseconds = fakeNow;
    }
    void TearDown() override
    {
        XdmcpShutdown();
        ResetAuthorization();
    }

    void start(std::vector<std::string> extra = {})
    {
        // -port comes before -query because the manager's address is resolved with the port known
        // at that moment.
        std::vector<std::string> args = {"Vantor", "-port", std::to_string(manager.port), "-query", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv = argvOf(args);
        int argc = int(args.size());
        for (int i = 1; i < argc;) {
            // Returns the index of the next unread argument, or the same index if the option was
            // not taken, which would otherwise loop forever here.
            int next = XdmcpProcessOption(argc, argv.data(), i);
            ASSERT_GT(next, i) << args[size_t(i)];
            i = next;
        }
        XdmcpStart();
    }

    // The body of a Willing: authentication name, host name and status, in that order.
    Bytes willing(const std::string &authentication = "")
    {
        Bytes b;
        putArray8(b, authentication);
        putArray8(b, "fakehost");
        putArray8(b, "ok");
        return b;
    }

    // Query, Willing, Request, Accept with an MIT cookie; Manage arrives.
    uint32_t manage(uint32_t session = 0x1234)
    {
        // EXPECT is used throughout because googletest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_EQ(manager.receive().opcode, QUERY);
        manager.send(WILLING, willing());
        serverReceive();
        Packet request = manager.receive();
        EXPECT_EQ(request.opcode, REQUEST);
        EXPECT_EQ(xdmcpState, XdmcpStateAwaitRequestResponse);
        // Session number, authentication name and data, then authorization name and data. The
        // empty first pair means that no authentication is in use.
        Bytes accept;
        put32(accept, session);
        putArray8(accept, "");
        putArray8(accept, "");
        putArray8(accept, "MIT-MAGIC-COOKIE-1");
        putArray8(accept, std::string(kCookie, 16));
        manager.send(ACCEPT, accept);
        serverReceive();
        Packet m = manager.receive();
        EXPECT_EQ(m.opcode, MANAGE);
        EXPECT_EQ(m.card32(), session);
        EXPECT_EQ(m.card16(), 7u);
        // The display class sent when no -class option was given.
        EXPECT_EQ(m.array8(), "MIT-unspecified");
        EXPECT_EQ(xdmcpState, XdmcpStateAwaitManageResponse);
        return session;
    }

    void runSession(int fd = 42)
    {
        manage();
        // The first client opened while the manager's answer is awaited turns the exchange into a
        // running session, and fd becomes the descriptor whose closing ends it.
        XdmcpClientOpened(fd);
        ASSERT_EQ(xdmcpState, XdmcpStateRunSession);
    }

    // The body of an Alive: one byte telling whether the session runs, then its number.
    Bytes alive(bool running, uint32_t session)
    {
        Bytes b;
        b.push_back(running ? 1 : 0);
        put32(b, session);
        return b;
    }
};

TEST_F(Xdmcp, ManagerAdmitsTheDisplayWithACookieAndTheSessionEndResetsTheServer)
{
    start();
    EXPECT_EQ(xdmcpState, XdmcpStateCollectQuery);
    Packet query = manager.receive();
    ASSERT_EQ(query.opcode, QUERY);
    EXPECT_TRUE(query.arrayOfArray8().empty());
    manager.send(WILLING, willing());
    serverReceive();
    Packet request = manager.receive();
    ASSERT_EQ(request.opcode, REQUEST);
    EXPECT_EQ(request.card16(), 7u);
    // A one-byte count of connection types with two bytes for each, and then the addresses. They
    // depend on the host's interfaces, so they are only skipped.
    unsigned types = request.body.at(request.at++);
    request.at += 2 * types;
    request.arrayOfArray8();
    // Authentication name and data are both empty, since no -cookie was given.
    EXPECT_EQ(request.array8(), "");
    EXPECT_EQ(request.array8(), "");
    std::vector<std::string> names = request.arrayOfArray8();
    // The authorization mechanisms on offer, checked in the order in which they are sent.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ(names[1], "XDM-AUTHORIZATION-1");
    EXPECT_EQ(names[2], "XC-QUERY-SECURITY-1");
    EXPECT_EQ(request.array8(), "");

    Bytes accept;
    put32(accept, 77);
    putArray8(accept, "");
    putArray8(accept, "");
    putArray8(accept, "MIT-MAGIC-COOKIE-1");
    putArray8(accept, std::string(kCookie, 16));
    manager.send(ACCEPT, accept);
    serverReceive();
    Packet m = manager.receive();
    ASSERT_EQ(m.opcode, MANAGE);
    EXPECT_EQ(m.card32(), 77u);
    // The cookie from the Accept must now be known to the server, or clients of the session could
    // not connect with it.
    EXPECT_NE(AuthorizationToID(18, "MIT-MAGIC-COOKIE-1", 16, kCookie), static_cast<XID>(-1));

    XdmcpClientOpened(9);
    EXPECT_EQ(xdmcpState, XdmcpStateRunSession);
    // Closing another client changes nothing; only descriptor 9, which opened the session, ends
    // it.
    XdmcpClientClosed(8);
    EXPECT_EQ(dispatchException, 0);
    XdmcpClientClosed(9);
    EXPECT_EQ(dispatchException, DE_RESET);
    // The state is already Query, but the new Query packet goes out only when the next server
    // generation starts.
    EXPECT_EQ(xdmcpState, XdmcpStateQuery);
    XdmcpRestartGeneration();
    EXPECT_EQ(manager.receive().opcode, QUERY);
}

TEST_F(Xdmcp, APortGivenAfterTheManagerDoesNotMoveTheQuery)
{
    std::string port = std::to_string(manager.port);
    std::string a[] = {"Vantor", "-query", "127.0.0.1", "-port", port};
    char *argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), nullptr};
    ASSERT_EQ(XdmcpProcessOption(5, argv, 1), 3);
    ASSERT_EQ(XdmcpProcessOption(5, argv, 3), 5);
    XdmcpStart();
    // The Query went to port 177, resolved before -port was read.
    EXPECT_EQ(manager.receive(100).opcode, 0);
    EXPECT_EQ(xdmcpState, XdmcpStateCollectQuery);
}

// The closing client that would otherwise reset the server must terminate it here.
TEST_F(Xdmcp, OnceEndsTheServerWithTheSession)
{
    start({"-once"});
    runSession();
    XdmcpClientClosed(42);
    EXPECT_EQ(dispatchException, DE_TERMINATE);
}

// After the first Query six more follow, at 2, 6, 14, 30, 62 and 94 seconds. Another 32 seconds of
// silence, 126 in all, make the display give up until there is device input.
TEST_F(Xdmcp, QueriesAreResentAfterTwoToThirtyTwoSecondsThenTheDisplayWaitsForInput)
{
    start();
    uint32_t t0 = fakeNow;
    ASSERT_EQ(manager.receive().opcode, QUERY);
    uint32_t t = t0;
    for (uint32_t wait : {2, 4, 8, 16, 32, 32}) {
        // One millisecond before each deadline nothing may be sent. The time-out of 0 makes
        // receive look without waiting.
        timeoutAt(t + wait * 1000 - 1);
        EXPECT_EQ(manager.receive(0).opcode, 0) << "early after " << wait;
        t += wait * 1000;
        timeoutAt(t);
        EXPECT_EQ(manager.receive().opcode, QUERY) << "after " << wait;
    }
    timeoutAt(t + 31999);
    EXPECT_EQ(xdmcpState, XdmcpStateCollectQuery);
    timeoutAt(t + 32000);
    EXPECT_EQ(xdmcpState, XdmcpStateAwaitUserInput);
    EXPECT_EQ(manager.receive(50).opcode, 0);
    // Time alone does not wake the display from this state.
    timeoutAt(t + 100000);
    EXPECT_EQ(manager.receive(50).opcode, 0);
    deviceInput();
    EXPECT_EQ(manager.receive().opcode, QUERY);
    EXPECT_EQ(xdmcpState, XdmcpStateCollectQuery);
}

TEST_F(Xdmcp, KeepAliveDormancyDoublesWhileIdleAndDeviceInputBringsItBack)
{
    start();
    uint32_t session = manage();
    XdmcpClientOpened(42);
    // Idle since long ago: every Alive doubles the dormancy.
    lastDeviceEventTime.milliseconds = 0;
    // From 180 seconds, nine doublings reach the limit: 46080 would become 92160 and is cut to
    // 86400. Eleven rounds therefore also cover two that start at the limit.
    uint32_t expected = 180;
    for (int round = 0; round < 11; round++) {
        timeoutAt(xdmcpRetransmitTime);
        Packet k = manager.receive();
        ASSERT_EQ(k.opcode, KEEPALIVE);
        EXPECT_EQ(k.card16(), 7u);
        EXPECT_EQ(k.card32(), session);
        ASSERT_EQ(xdmcpState, XdmcpStateAwaitAliveResponse);
        manager.send(ALIVE, alive(true, session));
        serverReceive();
        ASSERT_EQ(xdmcpState, XdmcpStateRunSession);
        // The dormancy grows only if the display has been idle for longer than the current value,
        // and the next KeepAlive is then due that many seconds later.
        if (fakeNow - lastDeviceEventTime.milliseconds > expected * 1000)
            expected = expected * 2 > 86400 ? 86400 : expected * 2;
        EXPECT_EQ(xdmcpKeepaliveDormancy, expected);
        EXPECT_EQ(xdmcpRetransmitTime, fakeNow + expected * 1000);
    }
    EXPECT_EQ(xdmcpKeepaliveDormancy, 86400u);
    deviceInput();
    EXPECT_EQ(xdmcpKeepaliveDormancy, 180u);
}

TEST_F(Xdmcp, ActivityOnAnyDescriptorPutsTheKeepAliveOff)
{
    start();
    runSession();
    // Marks 42 as a client's descriptor, so the wakeup counts as client traffic and not as device
    // input.
    FdSetAdd(&AllClients, 42);
    fakeNow += 100000;
    FdSet set;
    FdSetClear(&set);
    FdSetAdd(&set, 42);
    XdmcpWakeup(nullptr, 1, &set);
    // The deadline is counted again from the moment of the activity, 100 seconds into the old
    // period.
    EXPECT_EQ(xdmcpRetransmitTime, fakeNow + 180000);
    timeoutAt(fakeNow + 179999);
    EXPECT_EQ(manager.receive(50).opcode, 0);
    // fakeNow already stands at 179999 ms after the activity, so one more reaches 180000.
    timeoutAt(fakeNow + 1);
    EXPECT_EQ(manager.receive().opcode, KEEPALIVE);
    FdSetRemove(&AllClients, 42);
}

TEST_F(Xdmcp, OnlyTheFirstManagerToAnswerABroadcastGetsTheRequest)
{
    Manager second;
    std::string port = std::to_string(manager.port);
    std::string a[] = {"Vantor", "-port", port, "-broadcast"};
    char *argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), nullptr};
    ASSERT_EQ(XdmcpProcessOption(4, argv, 1), 3);
    ASSERT_EQ(XdmcpProcessOption(4, argv, 3), 4);
    struct sockaddr_in loopback = {};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Uses the loopback address as if it were a broadcast address, so that the query reaches the
    // test's manager. No port is set in it; the one from -port is used.
    XdmcpAddBroadcastAddress(reinterpret_cast<struct sockaddr *>(&loopback));
    XdmcpStart();
    ASSERT_EQ(manager.receive().opcode, BROADCAST_QUERY);
    EXPECT_EQ(xdmcpState, XdmcpStateCollectBroadcastQuery);
    // Only the first manager received the query, so the second has to be told where the display
    // is.
    second.display = manager.display;
    second.send(WILLING, willing());
    serverReceive();
    manager.send(WILLING, willing());
    serverReceive();
    // Both Willings are delivered, but the one read first decides, and the later one gets no
    // answer.
    EXPECT_EQ(second.receive().opcode, REQUEST);
    EXPECT_EQ(manager.receive(50).opcode, 0);
}

// One KeepAlive and three resends go unanswered, and the next time-out ends the session. Unlike
// after a closed client, the new Query is sent in that same wakeup.
TEST_F(Xdmcp, FourLostKeepalivesDeclareTheSessionDead)
{
    start();
    runSession();
    timeoutAt(xdmcpRetransmitTime);
    ASSERT_EQ(manager.receive().opcode, KEEPALIVE);
    for (int resend = 1; resend <= 3; resend++) {
        timeoutAt(xdmcpRetransmitTime);
        ASSERT_EQ(manager.receive().opcode, KEEPALIVE) << resend;
        EXPECT_EQ(dispatchException, 0);
    }
    timeoutAt(xdmcpRetransmitTime);
    EXPECT_EQ(dispatchException, DE_RESET);
    EXPECT_EQ(manager.receive().opcode, QUERY);
}

TEST_F(Xdmcp, AliveSayingTheSessionIsNotRunningDeclaresItDead)
{
    start();
    runSession();
    timeoutAt(xdmcpRetransmitTime);
    ASSERT_EQ(manager.receive().opcode, KEEPALIVE);
    // The session number is the one manage used, so the answer is believed and the session is
    // given up without further resends.
    manager.send(ALIVE, alive(false, 0x1234));
    serverReceive();
    EXPECT_EQ(dispatchException, DE_RESET);
}

TEST_F(Xdmcp, StrayPacketsAreIgnored)
{
    start();
    ASSERT_EQ(manager.receive().opcode, QUERY);
    timeoutAt(fakeNow + 2000);
    ASSERT_EQ(manager.receive().opcode, QUERY);
    // One resend has been made. The count serves as a witness below: it has to stay 1 while the
    // unwanted packets arrive.
    ASSERT_EQ(xdmcpRetransmitCount, 1u);

    // From another port of the manager's host: not the queried manager.
    int forger = socket(AF_INET, SOCK_DGRAM, 0);
    Bytes unwilling;
    putArray8(unwilling, "fakehost");
    putArray8(unwilling, "go away");
    // Same address as the manager but another source port, which a direct query must not accept.
    manager.send(UNWILLING, unwilling, forger);
    serverReceive();
    EXPECT_EQ(xdmcpState, XdmcpStateCollectQuery);
    manager.send(WILLING, willing(), forger);
    serverReceive();
    EXPECT_EQ(xdmcpState, XdmcpStateCollectQuery);
    EXPECT_EQ(xdmcpRetransmitCount, 1u);
    // Packets the state does not expect, a wrong version, a short body.
    manager.send(ALIVE, alive(false, 0));
    serverReceive();
    Bytes bad = Manager::packet(WILLING, willing());
    // Byte 1 is the low half of the version, so the packet now claims version 2.
    bad[1] = 2;
    sendto(manager.fd, bad.data(), bad.size(), 0, reinterpret_cast<struct sockaddr *>(&manager.display),
           sizeof manager.display);
    serverReceive();
    Bytes shortBody = Manager::packet(WILLING, willing());
    // The header still announces the full length, so the body is one byte shorter than stated.
    shortBody.resize(shortBody.size() - 1);
    sendto(manager.fd, shortBody.data(), shortBody.size(), 0, reinterpret_cast<struct sockaddr *>(&manager.display),
           sizeof manager.display);
    serverReceive();
    EXPECT_EQ(xdmcpState, XdmcpStateCollectQuery);
    EXPECT_EQ(dispatchException, 0);

    // The real manager's Willing is taken.
    manager.send(WILLING, willing());
    serverReceive();
    EXPECT_EQ(manager.receive().opcode, REQUEST);
    // Accept from the forger's port: ignored.
    Bytes accept;
    // A well-formed Accept for session 5 with all four strings empty. Only the port it comes from
    // is wrong.
    put32(accept, 5);
    for (int i = 0; i < 4; i++)
        putArray8(accept, "");
    manager.send(ACCEPT, accept, forger);
    serverReceive();
    EXPECT_EQ(xdmcpState, XdmcpStateAwaitRequestResponse);
    close(forger);
}

TEST_F(Xdmcp, AliveForAnotherSessionIsIgnored)
{
    start();
    runSession();
    timeoutAt(xdmcpRetransmitTime);
    ASSERT_EQ(manager.receive().opcode, KEEPALIVE);
    // Says "not running" about session 0x9999, while ours is 0x1234. Acting on it would end the
    // wrong session, so the display keeps waiting for its own answer.
    manager.send(ALIVE, alive(false, 0x9999));
    serverReceive();
    EXPECT_EQ(xdmcpState, XdmcpStateAwaitAliveResponse);
    EXPECT_EQ(dispatchException, 0);
    manager.send(ALIVE, alive(true, 0x1234));
    serverReceive();
    EXPECT_EQ(xdmcpState, XdmcpStateRunSession);
}

TEST_F(Xdmcp, RefuseSendsTheRequestAgain)
{
    start();
    manage(0x55);
    Bytes refuse;
    // A Refuse for session 0x56 must be ignored, since ours is 0x55.
    put32(refuse, 0x56);
    manager.send(REFUSE, refuse);
    serverReceive();
    EXPECT_EQ(xdmcpState, XdmcpStateAwaitManageResponse);
    // put32 appends, so the old number has to be removed first.
    refuse.clear();
    put32(refuse, 0x55);
    manager.send(REFUSE, refuse);
    serverReceive();
    EXPECT_EQ(manager.receive().opcode, REQUEST);
    EXPECT_EQ(xdmcpState, XdmcpStateAwaitRequestResponse);
}

// After an indirect query the Willing may come from an address that was never asked, and the
// Request goes to whoever sent it. After a direct query the same packet would be ignored.
TEST_F(Xdmcp, AnIndirectQueryMayBeAnsweredByAnotherManager)
{
    std::string port = std::to_string(manager.port);
    std::string a[] = {"Vantor", "-port", port, "-indirect", "127.0.0.1"};
    char *argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), nullptr};
    ASSERT_EQ(XdmcpProcessOption(5, argv, 1), 3);
    ASSERT_EQ(XdmcpProcessOption(5, argv, 3), 5);
    XdmcpStart();
    ASSERT_EQ(manager.receive().opcode, INDIRECT_QUERY);
    EXPECT_EQ(xdmcpState, XdmcpStateCollectIndirectQuery);
    // The host the chooser picked answers from its own address.
    Manager chosen;
    // This socket has received nothing yet, so it takes the display's address from the manager.
    chosen.display = manager.display;
    chosen.send(WILLING, willing());
    serverReceive();
    EXPECT_EQ(chosen.receive().opcode, REQUEST);
    EXPECT_EQ(xdmcpState, XdmcpStateAwaitRequestResponse);
}

TEST_F(Xdmcp, FailedForTheSessionEndsTheServer)
{
    // The whole conversation runs in the death test's child. The text printed between the two
    // packets proves that the Failed for session 0x78 was ignored and only the one for 0x77 ended
    // the process.
    EXPECT_EXIT(
        {
            start();
            manage(0x77);
            Bytes other;
            put32(other, 0x78);
            putArray8(other, "not ours");
            manager.send(FAILED, other);
            serverReceive();
            fprintf(stderr, "still running\n");
            Bytes failed;
            put32(failed, 0x77);
            putArray8(failed, "no session");
            manager.send(FAILED, failed);
            serverReceive();
        },
        ::testing::ExitedWithCode(1), "still running\nXDMCP fatal error: Session failed no session");
}

TEST_F(Xdmcp, UnwillingFromTheQueriedManagerEndsTheServer)
{
    // This Unwilling leaves through the manager's own socket, so unlike one from another port it
    // is taken and is fatal.
    EXPECT_EXIT(
        {
            start();
            manager.receive();
            Bytes unwilling;
            putArray8(unwilling, "fakehost");
            putArray8(unwilling, "busy");
            manager.send(UNWILLING, unwilling);
            serverReceive();
        },
        ::testing::ExitedWithCode(1), "XDMCP fatal error: Manager unwilling Host unwilling");
}

TEST_F(Xdmcp, DeclineFromTheManagerEndsTheServer)
{
    // The Decline is sent only after the Request has arrived, when the display is waiting for that
    // answer. Its body is the status and then an empty authentication name and data.
    EXPECT_EXIT(
        {
            start();
            manager.receive();
            manager.send(WILLING, willing());
            serverReceive();
            manager.receive();
            Bytes decline;
            putArray8(decline, "no room");
            putArray8(decline, "");
            putArray8(decline, "");
            manager.send(DECLINE, decline);
            serverReceive();
        },
        ::testing::ExitedWithCode(1), "XDMCP fatal error: Session declined no room");
}

// The manager's side of XDM-AUTHENTICATION-1 with the key of "-cookie".
class XdmAuthentication : public Xdmcp {
protected:
    // Must equal what the display makes of "-cookie secret": the letters start at byte 1, and a
    // zero fills the eighth.
    XdmAuthKeyRec key = {{0, 's', 'e', 'c', 'r', 'e', 't', 0}};

    // Query, Willing naming the mechanism, Request carrying the display's rho.
    XdmAuthKeyRec requestRho()
    {
        start({"-cookie", "secret"});
        Packet query = manager.receive();
        EXPECT_EQ(query.opcode, QUERY);
        std::vector<std::string> names = query.arrayOfArray8();
        // Giving a cookie makes the Query offer the mechanism, which the Willing then has to name.
        EXPECT_EQ(names, std::vector<std::string>{"XDM-AUTHENTICATION-1"});
        manager.send(WILLING, willing("XDM-AUTHENTICATION-1"));
        serverReceive();
        Packet request = manager.receive();
        EXPECT_EQ(request.opcode, REQUEST);
        request.card16();
        unsigned types = request.body.at(request.at++);
        request.at += 2 * types;
        request.arrayOfArray8();
        EXPECT_EQ(request.array8(), "XDM-AUTHENTICATION-1");
        std::string data = request.array8();
        XdmAuthKeyRec rho = {};
        // rho travels as one 8-byte block encrypted with the shared key. The decryption is skipped
        // for any other size, as it reads eight bytes.
        EXPECT_EQ(data.size(), 8u);
        if (data.size() == 8)
            XdmcpUnwrap(reinterpret_cast<unsigned char *>(data.data()), key.data, rho.data, 8);
        return rho;
    }

    void accept(XdmAuthKeyRec answer, const XdmAuthKeyRec &sessionKey)
    {
        // Returning rho plus one, encrypted, shows that the manager could decrypt the Request and
        // so knows the key.
        XdmcpIncrementKey(&answer);
        unsigned char wrapped[8];
        XdmcpWrap(answer.data, key.data, wrapped, 8);
        unsigned char authorization[16] = {};
        // The session key fills the first 8 of 16 bytes and the rest stay zero. It is encrypted
        // with the shared key, so it does not cross the network in the clear.
        memcpy(authorization, sessionKey.data, 8);
        unsigned char wrappedAuthorization[16];
        XdmcpWrap(authorization, key.data, wrappedAuthorization, 16);
        Bytes b;
        put32(b, 0x4242);
        putArray8(b, "XDM-AUTHENTICATION-1");
        putArray8(b, std::string(reinterpret_cast<char *>(wrapped), 8));
        putArray8(b, "XDM-AUTHORIZATION-1");
        putArray8(b, std::string(reinterpret_cast<char *>(wrappedAuthorization), 16));
        manager.send(ACCEPT, b);
        serverReceive();
    }
};

TEST_F(XdmAuthentication, AcceptWithTheIncrementedRhoGivesAnXdmAuthorization)
{
    XdmAuthKeyRec rho = requestRho();
    XdmAuthKeyRec sessionKey = {{0, 1, 2, 3, 4, 5, 6, 7}};
    accept(rho, sessionKey);
    Packet m = manager.receive();
    ASSERT_EQ(m.opcode, MANAGE);
    EXPECT_EQ(m.card32(), 0x4242u);

    // A client token made with the session key and the display's rho passes.
    unsigned char token[24] = {};
    // The token starts with rho in bytes 0 to 7. The client's address and port in bytes 8 to 13
    // stay zero, the time follows in bytes 14 to 17, and the rest is zero.
    memcpy(token, rho.data, 8);
    // Taken from the real clock and not from fakeNow, in seconds, and stored big-endian.
    uint32_t t = uint32_t(time(nullptr));
    token[14] = uint8_t(t >> 24), token[15] = uint8_t(t >> 16), token[16] = uint8_t(t >> 8), token[17] = uint8_t(t);
    unsigned char wrapped[24];
    // Encrypted with the session key from the Accept, not with the key of the -cookie option.
    XdmcpWrap(token, sessionKey.data, wrapped, 24);
    EXPECT_NE(AuthorizationToID(19, "XDM-AUTHORIZATION-1", 24, reinterpret_cast<char *>(wrapped)),
              static_cast<XID>(-1));
}

TEST_F(XdmAuthentication, AcceptWithAWrongAnswerIsAnAuthenticationFailure)
{
    // One flipped bit in rho makes the returned value differ from rho plus one, although it is
    // encrypted with the right key.
    EXPECT_EXIT(
        {
            XdmAuthKeyRec rho = requestRho();
            rho.data[7] ^= 0x40;
            accept(rho, XdmAuthKeyRec{{0, 1, 2, 3, 4, 5, 6, 7}});
        },
        ::testing::ExitedWithCode(1), "XDMCP fatal error: Authentication Failure XDM-AUTHENTICATION-1");
}

TEST(XdmcpOptions, OptionsConsumeTheirValues)
{
    XdmcpShutdown();
    std::string a[] = {"Vantor", "-query", "127.0.0.1", "-port", "1234", "-class", "Lab", "-displayID", "D1"};
    char *argv[10];
    for (int i = 0; i < 9; i++)
        argv[i] = a[i].data();
    argv[9] = nullptr;
    // Each of these options takes one value, so the returned index is two further on.
    EXPECT_EQ(XdmcpProcessOption(9, argv, 1), 3);
    EXPECT_EQ(XdmcpProcessOption(9, argv, 3), 5);
    EXPECT_EQ(XdmcpProcessOption(9, argv, 5), 7);
    EXPECT_EQ(XdmcpProcessOption(9, argv, 7), 9);
    EXPECT_EQ(xdmcpInitialState, XdmcpStateQuery);
    // An option that needs a value, given last, is not taken.
    EXPECT_EQ(XdmcpProcessOption(4, argv, 3), 3);
    // Index 0 is the program name, which is no option.
    EXPECT_EQ(XdmcpProcessOption(9, argv, 0), 0);
    // The options set global state, which must not reach the tests that follow.
    XdmcpShutdown();
}

TEST(XdmcpOptions, QueryWithoutAHostEndsTheProcess)
{
    std::string a[] = {"Vantor", "-query"};
    char *argv[] = {a[0].data(), a[1].data(), nullptr};
    // Unlike -port without a value, -query without a host is not just left untaken but ends the
    // process.
    EXPECT_EXIT(XdmcpProcessOption(2, argv, 1), ::testing::ExitedWithCode(1),
                "Xserver: missing host name in command line");
}

} // namespace
