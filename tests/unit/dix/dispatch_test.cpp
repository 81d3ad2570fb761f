// The dispatcher with fake clients: turn order, yielding, errors in both
// byte orders, over-long requests and clients killed during a pass.
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/dispatch.h"
#include "dix/globals.h"
#include "dix/swap.h"

namespace {

// Runs the real Dispatch() against four in-memory clients and checks which requests ran and what
// each client was sent. A test queues whole requests in fakes[], pushes ready lists onto
// readyScript and calls Dispatch(), which fetches requests through fakeRead. The __wrap_ functions
// stand in for waiting, writing and closing, and an exhausted readyScript raises DE_TERMINATE so
// that Dispatch() returns. Handlers note their client in served, while packets and closings are
// kept in the FakeClient. These globals are shared by the tests, so SetUp resets them and installs
// the test handlers.
struct FakeClient {
    ClientRecord rec;
    std::deque<std::vector<uint32_t>> pending;  // whole requests
    std::vector<uint32_t> current;
    std::string out;
    int readsThisTurn = 0;
    bool closed = false;
};

FakeClient fakes[4];
std::deque<std::vector<int>> readyScript;
std::vector<int> served;    // client index per executed request
ClientPtr victim;           // killed by the handler of opcode 201

FakeClient &fakeOf(ClientPtr client) { return fakes[client->index]; }

// Delivers one request; after ten in a turn the client yields, as the
// request reader does.
int fakeRead(ClientPtr client)
{
    FakeClient &f = fakeOf(client);
    if (f.pending.empty())
        return 0;
    // requestBuffer will point into this copy, so it must stay untouched until the handler is
    // done; the next read for the same client replaces it.
    f.current = f.pending.front();
    f.pending.pop_front();
    client->requestBuffer = f.current.data();
    uint16_t units;
    memcpy(&units, reinterpret_cast<char *>(f.current.data()) + 2, 2);
    // The length field travels in the client's byte order, but requestLength is kept in native
    // order.
    client->requestLength = client->swapped ? __builtin_bswap16(units) : units;
    // Zero reads the same in both byte orders, so the raw value can be tested here.
    if (units == 0)  // stands for a large request: length in the next word
        client->requestLength = f.current[1];
    // The tenth read still delivers its request and merely raises the yield flag, so ten requests
    // run before the turn ends.
    if (++f.readsThisTurn >= 10) {
        f.readsThisTurn = 0;
        isItTimeToYield = 1;
    }
    return static_cast<int>(f.current.size() * 4);
}

int recordHandler(ClientPtr client)
{
    served.push_back(client->index);
    return Success;
}

int killHandler(ClientPtr client)
{
    served.push_back(client->index);
    // Emptying the slot makes the victim look closed to the rest of the pass. A test must set
    // victim before this handler runs.
    clients[victim->index] = nullptr;
    return Success;
}

int markHandler(ClientPtr client)
{
    // Marks the client and fails in the same call, so the dispatcher meets an error for a client
    // that is already due to be closed.
    client->noClientException = -1;
    return BadValue;
}

std::vector<uint32_t> request(uint8_t opcode, uint32_t units, bool swapped = false)
{
    // A length of 0 still allocates two words, because fakeRead then takes the real length from
    // word 1.
    std::vector<uint32_t> r(units == 0 ? 2 : units, 0);
    uint16_t len = static_cast<uint16_t>(units);
    if (swapped)
        len = __builtin_bswap16(len);
    reinterpret_cast<uint8_t *>(r.data())[0] = opcode;
    memcpy(reinterpret_cast<char *>(r.data()) + 2, &len, 2);
    return r;
}

} // namespace

extern "C" {

int __wrap_WaitForSomething(int *ready)
{
    if (readyScript.empty()) {
        // Ends the run once the script is used up; without it Dispatch() would keep waiting. An
        // empty list in the script is different: it returns 0 and leaves the exception bits alone.
        dispatchException = dispatchException | DE_TERMINATE;
        return 0;
    }
    std::vector<int> list = readyScript.front();
    readyScript.pop_front();
    for (size_t i = 0; i < list.size(); ++i)
        ready[i] = list[i];
    // A new wait begins a new turn for everyone, so the count towards ten starts again.
    for (FakeClient &f : fakes)
        f.readsThisTurn = 0;
    return static_cast<int>(list.size());
}

int __wrap_WriteToClient(ClientPtr client, int count, const void *bytes)
{
    fakeOf(client).out.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

void __wrap_FlushAllOutput(void) {}
void __wrap_FlushIfCriticalOutputPending(void) {}
void __wrap_InitSelections(void) {}

void __wrap_CloseDownClient(ClientPtr client)
{
    fakeOf(client).closed = true;
    // Clears the slot but frees nothing, since the record belongs to fakes[] and is still
    // inspected after Dispatch() returns.
    clients[client->index] = nullptr;
}

} // extern "C"

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProcVectors();
        for (int i = 0; i < 4; ++i) {
            fakes[i] = FakeClient{};
            memset(&fakes[i].rec, 0, sizeof(ClientRecord));
            fakes[i].rec.index = i;
            fakes[i].rec.readRequest = fakeRead;
            fakes[i].rec.requestVector = ProcVector;
            clients[i] = &fakes[i].rec;
        }
        currentMaxClients = 4;
        readyScript.clear();
        served.clear();
        dispatchException = 0;
        // Installed after InitProcVectors() so that the test handlers are what the tables hold.
        ProcVector[200] = recordHandler;
        SwappedProcVector[200] = recordHandler;
        ProcVector[201] = killHandler;
        ProcVector[202] = markHandler;
    }
    void TearDown() override
    {
        for (int op : {200, 201, 202})
            ProcVector[op] = ProcBadRequest;
        SwappedProcVector[200] = ProcBadRequest;
        for (int i = 0; i < MAXCLIENTS; ++i)
            clients[i] = nullptr;
        currentMaxClients = 1;
        dispatchException = 0;
    }

    // The error packets a client received, as (code, major, minor, sequence).
    static xError errorAt(const FakeClient &f, size_t n)
    {
        xError e;
        // Error packets are 32 bytes each and lie back to back in out, so packet n starts at 32 *
        // n.
        memcpy(&e, f.out.data() + 32 * n, 32);
        return e;
    }
};

TEST_F(DispatchTest, LaterClientInTheReadyListIsServedFirst)
{
    fakes[1].pending.push_back(request(200, 1));
    fakes[2].pending.push_back(request(200, 1));
    readyScript.push_back({1, 2});
    Dispatch();
    EXPECT_EQ(served, (std::vector<int>{2, 1}));
}

TEST_F(DispatchTest, ElevenPipelinedRequestsRunAsTenThenOne)
{
    for (int i = 0; i < 11; ++i)
        fakes[1].pending.push_back(request(200, 1));
    readyScript.push_back({1});
    readyScript.push_back({1});
    fakes[2].pending.push_back(request(200, 1));
    // The list becomes {2, 1} and is served from its end: client 1 runs ten requests, client 2
    // runs one, and the second list {1} brings the eleventh.
    readyScript.front().insert(readyScript.front().begin(), 2);  // served after client 1
    Dispatch();
    ASSERT_EQ(served.size(), 12u);
    EXPECT_EQ(std::vector<int>(served.begin(), served.begin() + 10), std::vector<int>(10, 1));
    EXPECT_EQ(served[10], 2) << "client 1's turn ends after ten requests";
    EXPECT_EQ(served[11], 1);
    EXPECT_EQ(fakes[1].rec.sequence, 11);
}

TEST_F(DispatchTest, UnknownOpcodeGetsBadRequestInBothByteOrders)
{
    fakes[1].pending.push_back(request(120, 1));
    fakes[2].rec.swapped = TRUE;
    fakes[2].rec.requestVector = SwappedProcVector;
    // This request succeeds through the swapped table, so the error that follows carries sequence
    // number 2, sent as 0x0200.
    fakes[2].pending.push_back(request(200, 1, true));
    fakes[2].pending.push_back(request(120, 1, true));
    readyScript.push_back({1, 2});
    Dispatch();
    ASSERT_EQ(fakes[1].out.size(), 32u);
    xError e = errorAt(fakes[1], 0);
    EXPECT_EQ(e.type, X_Error);
    EXPECT_EQ(e.errorCode, BadRequest);
    EXPECT_EQ(e.majorCode, 120);
    EXPECT_EQ(e.minorCode, 0);
    EXPECT_EQ(e.sequenceNumber, 1);
    ASSERT_EQ(fakes[2].out.size(), 32u);
    e = errorAt(fakes[2], 0);
    EXPECT_EQ(e.errorCode, BadRequest);
    EXPECT_EQ(e.majorCode, 120);
    EXPECT_EQ(e.sequenceNumber, __builtin_bswap16(2)) << "sequence travels swapped";
}

TEST_F(DispatchTest, OverLongRequestIsBadLengthWithoutRunningAndIsCounted)
{
    auto big = request(200, 0);
    // The vector holds two words whatever length it claims, which is enough because the handler
    // never reads a body.
    big[1] = MaxRequestUnits + 1;
    fakes[1].pending.push_back(big);
    auto limit = request(200, 0);
    limit[1] = MaxRequestUnits;
    fakes[1].pending.push_back(limit);
    readyScript.push_back({1});
    // A second pass lets the request at the limit run even if the error ends the client's first
    // turn.
    readyScript.push_back({1});
    Dispatch();
    ASSERT_GE(fakes[1].out.size(), 32u);
    xError e = errorAt(fakes[1], 0);
    EXPECT_EQ(e.errorCode, BadLength);
    EXPECT_EQ(e.majorCode, 200);
    EXPECT_EQ(e.sequenceNumber, 1);
    EXPECT_EQ(served, std::vector<int>{1}) << "the request at the limit runs";
    EXPECT_EQ(fakes[1].rec.sequence, 2);
}

TEST_F(DispatchTest, ClientKilledEarlierInThePassIsSkipped)
{
    victim = &fakes[1].rec;
    fakes[1].pending.push_back(request(200, 1));
    // Client 2 is last in the list and runs first, so slot 1 is already empty when the pass
    // reaches client 1.
    fakes[2].pending.push_back(request(201, 1));
    readyScript.push_back({1, 2});
    Dispatch();
    EXPECT_EQ(served, std::vector<int>{2});
    EXPECT_TRUE(fakes[1].out.empty());
}

TEST_F(DispatchTest, ErrorOnAClientMarkedForClosingClosesItSilently)
{
    fakes[1].pending.push_back(request(202, 1));
    // Would show up in served if the client were still read after the failed request.
    fakes[1].pending.push_back(request(200, 1));
    readyScript.push_back({1});
    Dispatch();
    EXPECT_TRUE(fakes[1].closed);
    EXPECT_TRUE(fakes[1].out.empty());
    EXPECT_TRUE(served.empty());
}

TEST_F(DispatchTest, FailedConnectionClosesTheClient)
{
    fakes[1].rec.readRequest = [](ClientPtr) { return -1; };
    readyScript.push_back({1});
    Dispatch();
    EXPECT_TRUE(fakes[1].closed);
}

TEST_F(DispatchTest, GrabKickoutAbandonsTheRestOfThePass)
{
    ProcVector[203] = [](ClientPtr client) {
        served.push_back(client->index);
        grabState = GrabKickout;
        return Success;
    };
    fakes[1].pending.push_back(request(200, 1));
    fakes[2].pending.push_back(request(203, 1));
    readyScript.push_back({1, 2});
    Dispatch();
    // TearDown restores opcodes 200 to 202, so 203 has to be put back here, and grabState below as
    // well.
    ProcVector[203] = ProcBadRequest;
    EXPECT_EQ(served, std::vector<int>{2});
    EXPECT_EQ(grabState, GrabActive);
    grabState = GrabNone;
}

TEST_F(DispatchTest, EndOfGenerationClosesClientsAndKeepsOnlyTheTerminateBit)
{
    // The first wait reports no clients and the second finds the script empty, which sets
    // DE_TERMINATE.
    readyScript.push_back({});
    dispatchException = 0;
    Dispatch();
    EXPECT_TRUE(fakes[1].closed);
    EXPECT_TRUE(fakes[3].closed);
    EXPECT_FALSE(fakes[0].closed) << "the server's own client stays";
    EXPECT_EQ(dispatchException, DE_TERMINATE);
}
