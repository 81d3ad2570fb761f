// Client creation for new connections and the first set-up pseudo-request.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddx/ddx.h"
#include "dix/clients.h"
#include "dix/dispatch.h"
#include "dix/globals.h"
#include "dix/stubs.h"
#include "dix_support.h"
#include "dix/swap.h"
#include "os/osapi.h"
#include "vantor/screen.h"
#include "vantor/privates.h"

namespace {

// Bytes of the latest fake request. A new one replaces them, unlike written, which collects output
// until a test or SetUp clears it.
std::string inserted;
bool insertFails;
int resets;
std::string written;
const char *authReason;
int authCalls;

} // namespace

// With the linker's --wrap option, calls to InsertFakeRequest arrive at this name, and C linkage
// keeps the name unmangled so that the linker can match it. The other __wrap_ functions work the
// same way. On failure it returns before it touches inserted.
extern "C" int __wrap_InsertFakeRequest(ClientPtr, const char *data, int count)
{
    if (insertFails)
        return FALSE;
    inserted.assign(data, static_cast<size_t>(count));
    return TRUE;
}

// Both lists hold indexes rather than pointers, since a closed client's record may be freed before
// the test looks at them.
std::vector<int> closedConnections;
std::vector<int> attended;

extern "C" void __wrap_CloseDownConnection(ClientPtr client)
{
    closedConnections.push_back(client->index);
}

extern "C" void __wrap_ListenToAllClients(void) {}

extern "C" void __wrap_AttendClient(ClientPtr client)
{
    attended.push_back(client->index);
}

extern "C" void __wrap_ResetCurrentRequest(ClientPtr)
{
    ++resets;
}

// Appends, because a reply may be sent in several pieces, such as a prefix and then its block.
// Returning count reports a complete write.
extern "C" int __wrap_WriteToClient(ClientPtr, int count, const void *bytes)
{
    written.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

extern "C" const char *__wrap_ClientAuthorized(ClientPtr, unsigned int, const char *, unsigned int, const char *)
{
    ++authCalls;
    return authReason;
}

// Puts the client table and its counters into the state of a server without clients before each
// test, and frees what the test left behind.
class ClientsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inserted.clear();
        insertFails = false;
        resets = 0;
        written.clear();
        authReason = nullptr;
        authCalls = 0;
        nClients = 0;
        // Index 1 is the first one handed out. currentMaxClients is one past the highest index in
        // use, so with no clients it is 1 as well.
        nextFreeClientID = 1;
        currentMaxClients = 1;
        clientLimit = MAXCLIENTS;
    }
    void TearDown() override
    {
        // Starts at 1, so slot 0 is left alone. The whole table is walked rather than just the
        // part below currentMaxClients, which a failed test may have left wrong.
        for (int i = 1; i < MAXCLIENTS; ++i) {
            if (clients[i]) {
                // This has to come before Xfree because it still needs the client record.
                FreeClientResources(clients[i]);
                Xfree(clients[i]);
                clients[i] = nullptr;
            }
        }
        currentMaxClients = 1;
        nextFreeClientID = 1;
        clientLimit = MAXCLIENTS;
        // Forgets private indexes that a test allocated. Otherwise they would enlarge the client
        // records of the tests that follow.
        ResetClientPrivates();
    }
};

TEST_F(ClientsTest, NewClientsGetTheNextIndexAndTheirIdBase)
{
    int os1 = 0, os2 = 0;
    ClientPtr a = NextAvailableClient(&os1);
    ClientPtr b = NextAvailableClient(&os2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->index, 1);
    EXPECT_EQ(b->index, 2);
    // The ID base is the index shifted left by 22 bits, so each client has 4194304 resource IDs of
    // its own and two clients' ranges can't overlap.
    EXPECT_EQ(a->idBase, 1u << 22);
    EXPECT_EQ(b->idBase, 2u << 22);
    EXPECT_EQ(a->osPrivate, &os1);
    EXPECT_EQ(clients[2], b);
    EXPECT_EQ(currentMaxClients, 3);
    EXPECT_EQ(nextFreeClientID, 3);
    EXPECT_EQ(a->requestVector, InitialVector);
    EXPECT_EQ(a->readRequest, ReadRequestFromClient);
    EXPECT_EQ(a->closeDownMode, DestroyAll);
    EXPECT_EQ(a->clientState, ClientStateInitial);
    // The pseudo-request: major opcode 1, four units.
    ASSERT_EQ(inserted.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(inserted[0]), 1);
    uint16_t units;
    // Just the four header bytes are inserted, but the length counts 16 bytes: the other 12 are
    // the connection prefix that the client sends itself. memcpy avoids reading a 16-bit value
    // through a char pointer.
    memcpy(&units, inserted.data() + 2, 2);
    EXPECT_EQ(units, 4);
}

TEST_F(ClientsTest, NoClientBeyondTheLimit)
{
    // The limit counts slot 0 too, so 2 leaves room for index 1 alone.
    clientLimit = 2;
    ASSERT_NE(NextAvailableClient(nullptr), nullptr);
    EXPECT_EQ(NextAvailableClient(nullptr), nullptr);
    EXPECT_EQ(clients[2], nullptr);
    EXPECT_EQ(currentMaxClients, 2);
}

TEST_F(ClientsTest, FailuresLeaveNoTraceOfTheClient)
{
    {
        // First failure: there is no memory for the record. The second, below, comes when the
        // pseudo-request can't be inserted. In both cases the slot and the two counters must look
        // as if no client had arrived.
        dixtest::FailingAllocator failing;
        EXPECT_EQ(NextAvailableClient(nullptr), nullptr);
    }
    EXPECT_EQ(clients[1], nullptr);
    insertFails = true;
    EXPECT_EQ(NextAvailableClient(nullptr), nullptr);
    EXPECT_EQ(clients[1], nullptr);
    EXPECT_EQ(currentMaxClients, 1);
    EXPECT_EQ(nextFreeClientID, 1);
}

TEST_F(ClientsTest, ClientPrivatesLieInTheRecordsAllocation)
{
    int index = AllocateClientPrivateIndex();
    // The size has to be registered before the client is created, because the private zones are
    // part of the record's single allocation, whose size is totalClientSize.
    ASSERT_TRUE(AllocateClientPrivate(index, 24));
    ClientPtr c = NextAvailableClient(nullptr);
    ASSERT_NE(c, nullptr);
    char *begin = reinterpret_cast<char *>(c);
    char *zone = static_cast<char *>(c->devPrivates[index].ptr);
    ASSERT_NE(zone, nullptr);
    EXPECT_GE(zone, begin + sizeof(ClientRecord));
    EXPECT_LE(zone + 24, begin + totalClientSize);
    // Writes to the full zone, so a memory checker would report one that reached past the
    // allocation.
    memset(zone, 0xAB, 24);
}

// The lengths are given in server order and the test swaps them for a 'B' client. wireUnits is
// different: it is compared with the raw bytes, so it is already in the client's order.
struct PrefixCase {
    char byteOrder;
    uint16_t nameLength;
    uint16_t dataLength;
    int status;
    int swapped;
    uint16_t wireUnits;  // the rewritten length as the client's order stores it
};

class InitialConnectionTest : public ClientsTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(InitialConnectionTest, RewritesItselfAsTheSecondPseudoRequest)
{
    const PrefixCase c = GetParam();
    ClientPtr client = NextAvailableClient(nullptr);
    ASSERT_NE(client, nullptr);
    // The header has opcode 1 and a length of 4 units, followed by 12 bytes for the prefix. The
    // authorization strings themselves are absent, as the handler is expected to work from their
    // lengths alone.
    uint8_t req[16] = {1, 0, 4, 0};
    auto *prefix = reinterpret_cast<xConnClientPrefix *>(req + 4);
    prefix->byteOrder = static_cast<CARD8>(c.byteOrder);
    bool big = c.byteOrder == 'B';
    // Builds the fields as a big-endian client would send them. The values for 'l' are stored
    // unswapped, so the test assumes a little-endian host.
    prefix->majorVersion = big ? __builtin_bswap16(11) : 11;
    prefix->nbytesAuthProto = big ? __builtin_bswap16(c.nameLength) : c.nameLength;
    prefix->nbytesAuthString = big ? __builtin_bswap16(c.dataLength) : c.dataLength;
    client->requestBuffer = req;
    client->requestLength = 4;
    EXPECT_EQ(ProcInitialConnection(client), c.status);
    EXPECT_EQ(client->swapped, c.swapped);
    // An unknown byte order ends the client. The request must not be offered again, so no reset
    // may be counted.
    if (c.status != Success) {
        EXPECT_EQ(client->noClientException, -1);
        EXPECT_EQ(resets, 0);
        return;
    }
    EXPECT_EQ(req[0], 2);
    uint16_t wire;
    // The length keeps the client's order while the prefix fields are now in server order. The
    // header is read again as a new request and is then swapped like other requests from that
    // client, so the two parts must not be treated alike.
    memcpy(&wire, req + 2, 2);
    EXPECT_EQ(wire, c.wireUnits);
    EXPECT_EQ(prefix->majorVersion, 11) << "the prefix is now in server order";
    EXPECT_EQ(prefix->nbytesAuthProto, c.nameLength);
    EXPECT_EQ(resets, 1);
}

// The length is four fixed units plus the two strings, each padded to four bytes on its own.
// Lengths 18 and 16 give 4 + 5 + 4 = 13. Lengths 1 and 3 give 4 + 1 + 1 = 6, where padding the sum
// would give 5. The last two rows show that unknown letters are refused, the lower-case b
// included.
INSTANTIATE_TEST_SUITE_P(
    ByteOrders, InitialConnectionTest,
    ::testing::Values(PrefixCase{'l', 0, 0, Success, FALSE, 4},
                      PrefixCase{'l', 18, 16, Success, FALSE, 4 + 5 + 4},
                      PrefixCase{'B', 18, 16, Success, TRUE, __builtin_bswap16(13)},
                      PrefixCase{'B', 1, 3, Success, TRUE, __builtin_bswap16(6)},
                      PrefixCase{'x', 0, 0, -1, FALSE, 0}, PrefixCase{'b', 0, 0, -1, FALSE, 0}));

// The second pseudo-request as ProcInitialConnection leaves it: header,
// prefix in server order, no authorization.
class EstablishTest : public ClientsTest {
protected:
    void SetUp() override
    {
        ClientsTest::SetUp();
        // Fills the request tables, which the acceptance tests compare with the vector that the
        // client ends up with.
        InitProcVectors();
        client = NextAvailableClient(nullptr);
        ASSERT_NE(client, nullptr);
        memset(req, 0, sizeof(req));
        req[0] = 2;
        prefix()->majorVersion = 11;
        client->requestBuffer = req;
        client->requestLength = 4;
        // A block without screens: the set-up, the vendor and one format.
        memset(block, 0, sizeof(block));
        auto *setup = reinterpret_cast<xConnSetup *>(block);
        setup->release = 6000;
        setup->nbytesVendor = 4;
        setup->maxRequestSize = 65535;
        setup->numFormats = 1;
        memcpy(block + sizeof(xConnSetup), "Orvn", 4);
        // The global points into this fixture, so TearDown has to clear it before the object goes
        // away.
        ConnectionInfo = block;
        // The screens would start at the end of the block. Together with numScreens set to 0 this
        // means there is no screen data to fill in or swap.
        connBlockScreenStart = sizeof(block);
        connSetupPrefix = xConnSetupPrefix{};
        connSetupPrefix.success = xTrue;
        connSetupPrefix.majorVersion = 11;
        // Counted in units of four bytes, without the prefix itself: 32 + 4 + 8 = 44 bytes make 11
        // units.
        connSetupPrefix.length = sizeof(block) / 4;
        savedScreens = screenInfo.numScreens;
        screenInfo.numScreens = 0;
    }
    void TearDown() override
    {
        ConnectionInfo = nullptr;
        screenInfo.numScreens = savedScreens;
        ClientsTest::TearDown();
    }
    xConnClientPrefix *prefix() { return reinterpret_cast<xConnClientPrefix *>(req + 4); }
    // Gives the value as it must lie in the output for a client of that byte order.
    static uint16_t order16(uint16_t v, bool big) { return big ? __builtin_bswap16(v) : v; }

    ClientPtr client = nullptr;
    uint8_t req[16];
    char block[sizeof(xConnSetup) + 4 + sizeof(xPixmapFormat)];
    int savedScreens = 0;
};

TEST_F(EstablishTest, RefusalCarriesTheReasonInBothByteOrders)
{
    for (bool big : {false, true}) {
        written.clear();
        // Cleared for each round. Otherwise the second round would pass on the -1 left by the
        // first.
        client->noClientException = 0;
        client->swapped = big;
        authReason = "No protocol specified";  // 21 bytes
        EXPECT_EQ(ProcEstablishConnection(client), -1);
        // The reason is written with its own 21 bytes, while the length field below counts it
        // padded: 24 bytes are 6 units. The padding isn't part of the count passed to
        // WriteToClient.
        ASSERT_EQ(written.size(), 8u + 21u) << big;
        EXPECT_EQ(written[0], 0) << "success";
        EXPECT_EQ(written[1], 21);
        uint16_t major, minor, length;
        memcpy(&major, written.data() + 2, 2);
        memcpy(&minor, written.data() + 4, 2);
        memcpy(&length, written.data() + 6, 2);
        EXPECT_EQ(major, order16(11, big));
        EXPECT_EQ(minor, 0);
        EXPECT_EQ(length, order16(6, big));
        EXPECT_EQ(written.substr(8), "No protocol specified");
        EXPECT_EQ(client->noClientException, -1);
    }
    EXPECT_EQ(nClients, 0) << "a refused client never counts as running";
}

TEST_F(EstablishTest, OtherProtocolVersionIsAMismatchWithoutAuthorization)
{
    prefix()->majorVersion = 10;
    EXPECT_EQ(ProcEstablishConnection(client), -1);
    EXPECT_EQ(authCalls, 0);
    ASSERT_GT(written.size(), 8u);
    EXPECT_EQ(written.substr(8), "Protocol version mismatch");
}

TEST_F(EstablishTest, AcceptanceSendsTheBlockWithTheClientsIdRange)
{
    EXPECT_EQ(ProcEstablishConnection(client), Success);
    EXPECT_EQ(authCalls, 1);
    ASSERT_EQ(written.size(), 8u + sizeof(block));
    EXPECT_EQ(written[0], xTrue);
    const auto *setup = reinterpret_cast<const xConnSetup *>(written.data() + 8);
    EXPECT_EQ(setup->ridBase, 1u << 22);
    // The mask covers the low 22 bits, the part of an ID that the client chooses itself. It shares
    // no bit with the base.
    EXPECT_EQ(setup->ridMask, 0x3FFFFFu);
    EXPECT_EQ(setup->release, 6000u);
    EXPECT_EQ(setup->maxRequestSize, 65535);
    // Acceptance replaces InitialVector, so from here on the client's requests go to the normal
    // handlers.
    EXPECT_EQ(client->requestVector, ProcVector);
    EXPECT_EQ(client->clientState, ClientStateRunning);
    EXPECT_EQ(nClients, 1);
}

TEST_F(EstablishTest, SwappedClientGetsTheBlockSwapped)
{
    client->swapped = TRUE;
    // A second client gets index 2, so its base differs from the one in the unswapped test and
    // shows that the block is filled in for the client being served.
    ClientPtr second = NextAvailableClient(nullptr);
    ASSERT_NE(second, nullptr);
    second->swapped = TRUE;
    second->requestBuffer = req;
    EXPECT_EQ(ProcEstablishConnection(second), Success);
    ASSERT_EQ(written.size(), 8u + sizeof(block));
    uint32_t ridBase, release;
    // release and ridBase are the first two fields after the 8-byte prefix. They are read as raw
    // bytes because the test wants them in the client's order.
    memcpy(&release, written.data() + 8, 4);
    memcpy(&ridBase, written.data() + 12, 4);
    EXPECT_EQ(release, __builtin_bswap32(6000));
    EXPECT_EQ(ridBase, __builtin_bswap32(2u << 22));
    EXPECT_EQ(second->requestVector, SwappedProcVector);
}

// Success here means that the connection stays open, not that it was accepted: nothing is written
// and the client isn't counted. A finished security check moves the state on by one step, so a
// later call can continue from there.
TEST_F(EstablishTest, PendingChecksWaitWithoutAReply)
{
    client->clientState = ClientStateCheckingSecurity;
    EXPECT_EQ(ProcEstablishConnection(client), Success);
    EXPECT_EQ(client->clientState, ClientStateCheckedSecurity);
    client->clientState = ClientStateAuthenticating;
    EXPECT_EQ(ProcEstablishConnection(client), Success);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(nClients, 0);
}

// Adds the state that closing a client reads or changes: the dispatch flags, the grab and the two
// lists of recorded indexes. TearDown clears the grab before the base class frees the clients that
// it may name.
class CloseDownTest : public ClientsTest {
protected:
    void SetUp() override
    {
        ClientsTest::SetUp();
        closedConnections.clear();
        attended.clear();
        dispatchException = 0;
        terminateAtReset = 0;
    }
    void TearDown() override
    {
        dispatchException = 0;
        terminateAtReset = 0;
        grabState = GrabNone;
        grabClient = nullptr;
        memset(grabWaiters, 0, sizeof(grabWaiters));
        ClientsTest::TearDown();
    }
    // A client that completed its set-up.
    static ClientPtr running()
    {
        // Takes the short way past the set-up requests. The state and the count have to change
        // together, because CloseDownClient lowers nClients for a running client.
        ClientPtr c = NextAvailableClient(nullptr);
        c->clientState = ClientStateRunning;
        IncrementClientCount();
        return c;
    }
};

TEST_F(CloseDownTest, LastRunningClientResetsOrEndsTheServer)
{
    // The client is the only one, so closing it ends the session, and terminateAtReset picks
    // between the two outcomes. The second round also shows that index 1 can be used again.
    for (int terminate : {0, 1}) {
        dispatchException = 0;
        terminateAtReset = terminate;
        ClientPtr c = running();
        CloseDownClient(c);
        EXPECT_EQ(nClients, 0);
        EXPECT_EQ(dispatchException, terminate ? DE_TERMINATE : DE_RESET);
        EXPECT_EQ(clients[1], nullptr);
        EXPECT_EQ(currentMaxClients, 1);
        EXPECT_EQ(nextFreeClientID, 1);
    }
}

TEST_F(CloseDownTest, RefusedSecurityCheckDoesNotLowerTheClientCount)
{
    ClientPtr keeper = running();
    ClientPtr refused = NextAvailableClient(nullptr);
    // This client was never added to nClients. If closing it lowered the count, keeper would no
    // longer be counted and the server would reset with a client still connected.
    refused->clientState = ClientStateCheckedSecurity;
    CloseDownClient(refused);
    EXPECT_EQ(nClients, 1);
    EXPECT_EQ(dispatchException, 0);
    CloseDownClient(keeper);
    EXPECT_EQ(dispatchException, DE_RESET) << "the last running client still resets";
}

TEST_F(CloseDownTest, RetainedClientKeepsItsRecordUntilReleased)
{
    ClientPtr c = running();
    c->closeDownMode = RetainPermanent;
    CloseDownClient(c);
    // The first close ends the connection but keeps the record, and with it the client's resources
    // and index. The second close finds clientGone set, frees the record and must not close the
    // connection again.
    EXPECT_EQ(clients[1], c);
    EXPECT_TRUE(c->clientGone);
    EXPECT_EQ(c->clientState, ClientStateRetained);
    EXPECT_EQ(closedConnections, std::vector<int>{1});
    EXPECT_EQ(nClients, 0);
    CloseDownClient(c);
    EXPECT_EQ(clients[1], nullptr);
    EXPECT_EQ(closedConnections.size(), 1u) << "the connection closes once";
}

TEST_F(CloseDownTest, ClosingTheGrabbingClientWakesExactlyOneWaiter)
{
    ClientPtr holder = running();
    std::vector<ClientPtr> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(running());
    grabState = GrabActive;
    grabClient = holder;
    // Bit n stands for client n. The holder has index 1 and the waiters have 2, 3 and 4. The
    // lowest one is woken and loses its bit, while the others go on waiting.
    grabWaiters[0] = (1u << 2) | (1u << 3) | (1u << 4);
    CloseDownClient(holder);
    EXPECT_EQ(grabState, GrabNone);
    EXPECT_EQ(attended, std::vector<int>{2});
    EXPECT_EQ(grabWaiters[0], (1u << 3) | (1u << 4));
}

TEST_F(CloseDownTest, FreedIndexIsHandedOutAgain)
{
    ClientPtr a = running();
    running();
    CloseDownClient(a);
    // The freed index lies below one still in use, so nextFreeClientID drops to 1 while
    // currentMaxClients stays at 3 for client 2. Once 1 is taken again, the search has to pass
    // over 2 and stop at 3.
    EXPECT_EQ(nextFreeClientID, 1);
    EXPECT_EQ(currentMaxClients, 3);
    ClientPtr again = NextAvailableClient(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->index, 1);
    EXPECT_EQ(nextFreeClientID, 3);
}
