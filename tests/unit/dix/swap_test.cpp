// Byte swapping for clients of the other byte order: array swaps, request
// length checks and field swaps, replies, events, list writers and the
// connection set-up.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/swap.h"
#include "vantor/screen.h"

namespace {

// Collects the output of all writes since SetUp, so a writer that sends its data in several pieces
// is checked as one block.
std::string written;
int handlerCalls;

// setRequest puts this in ProcVector, where a swapped procedure goes on to once its swapping is
// done. A count of 0 therefore means that the request was refused before it reached the real
// handler.
int recordHandler(ClientPtr)
{
    ++handlerCalls;
    return Success;
}

// Swaps whatever the host's order is, so the result is always in the other order, as the client
// under test would have it. Applying it twice gives the value back.
uint16_t be16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t be32(uint32_t v) { return __builtin_bswap32(v); }

// Copies instead of casting the pointer, because the offsets used on byte blocks need not be
// aligned for T.
template <class T>
T at(const void *base, size_t offset)
{
    T v;
    memcpy(&v, static_cast<const char *>(base) + offset, sizeof(T));
    return v;
}

// The width written is that of T. Callers name it, as in put<uint16_t>, since a plain int argument
// would otherwise write four bytes and run over the next field.
template <class T>
void put(void *base, size_t offset, T v)
{
    memcpy(static_cast<char *>(base) + offset, &v, sizeof(T));
}

} // namespace

// WriteToClient is wrapped at link time so the writers' output can be read.
extern "C" int __wrap_WriteToClient(ClientPtr, int count, const void *bytes)
{
    written.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    // Reports the whole count as written, so the writers see no failure.
    return count;
}

class SwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&client, 0, sizeof(client));
        client.swapped = TRUE;
        // The request procedures find their request through this pointer and swap it in place, so
        // the tests read the results from buffer.
        client.requestBuffer = buffer;
        written.clear();
        handlerCalls = 0;
        InitProcVectors();
    }
    void TearDown() override
    {
        // ProcVector is global and outlives the fixture. Taking the recording handler out keeps it
        // from showing up in later tests, such as the one that looks for the fillers. The tests
        // install it for core opcodes only, all below 128.
        for (int op = 0; op < 128; ++op)
            if (ProcVector[op] == recordHandler)
                ProcVector[op] = ProcBadRequest;
    }

    // A request as a big-endian client sends it: opcode, length in units.
    void setRequest(int opcode, uint32_t units)
    {
        // The factor 7 is odd, so the 256 bytes all get different values. A swap or a stray write
        // in a field the test did not set therefore changes the buffer, and memcmp finds it.
        for (size_t i = 0; i < sizeof(buffer); ++i)
            reinterpret_cast<uint8_t *>(buffer)[i] = static_cast<uint8_t>(i * 7 + 1);
        put<uint8_t>(buffer, 0, static_cast<uint8_t>(opcode));
        put<uint16_t>(buffer, 2, be16(static_cast<uint16_t>(units)));
        // The length is given twice: in the buffer in the client's order, where the procedure has
        // to swap it, and here in host order, as the count of 4-byte units received.
        client.requestLength = units;
        ProcVector[opcode] = recordHandler;
    }

    ClientRecord client;
    // Declared as 32-bit words so that request structures laid over it are aligned.
    uint32_t buffer[64];
};

TEST_F(SwapTest, ArraySwapsReverseEveryElementAndStopAtTheCount)
{
    // The counts lie on and next to multiples of eight, where a loop that handles eight elements
    // at a time passes over to the remainder. Zero has to leave everything alone.
    for (unsigned long count : {0ul, 1ul, 7ul, 8ul, 9ul, 16ul, 17ul, 33ul}) {
        // One element more than the count serves as a guard behind the array.
        std::vector<uint32_t> longs(count + 1), shorts32(count + 1);
        std::vector<uint16_t> shorts(count + 1);
        for (unsigned long i = 0; i <= count; ++i) {
            // Each element has its own value, so one that is swapped into the wrong place is
            // noticed as well.
            longs[i] = 0x01020304u + static_cast<uint32_t>(i);
            shorts[i] = static_cast<uint16_t>(0x0102 + i);
        }
        SwapLongs(longs.data(), count);
        SwapShorts(shorts.data(), count);
        for (unsigned long i = 0; i < count; ++i) {
            EXPECT_EQ(longs[i], be32(0x01020304u + static_cast<uint32_t>(i))) << count;
            EXPECT_EQ(shorts[i], be16(static_cast<uint16_t>(0x0102 + i))) << count;
        }
        EXPECT_EQ(longs[count], 0x01020304u + count) << "element past the count is untouched";
        EXPECT_EQ(shorts[count], 0x0102 + count);
    }
}

struct LengthCase {
    int opcode;
    // Includes the unit that holds opcode and length, so the smallest request that can be tested
    // one unit short has 2 here.
    uint32_t units;
    // When true, a request one unit longer is refused too. When false, the extra unit counts as
    // part of the list.
    bool exact;
};

// Fixed sizes of the core requests in 4-byte units; exact for fixed-size
// requests, the fixed part for those that carry a list or a string.
const LengthCase kLengthCases[] = {
    {1, 8, false},   {2, 3, false},   {3, 2, false},   {7, 4, true},    {12, 3, false},  {16, 2, false},
    {18, 6, false},  {19, 3, true},   {20, 6, true},   {22, 4, true},   {24, 6, true},   {25, 11, true},
    {26, 6, true},   {28, 6, true},   {29, 3, true},   {30, 4, true},   {31, 4, true},   {33, 4, true},
    {34, 3, true},   {39, 4, true},   {40, 4, true},   {41, 6, true},   {42, 3, true},   {45, 3, false},
    {49, 2, false},  {50, 2, false},  {51, 2, false},  {53, 4, true},   {55, 4, false},  {56, 3, false},
    {57, 4, true},   {58, 3, false},  {59, 3, false},  {61, 4, true},   {62, 7, true},   {63, 8, true},
    {64, 3, false},  {68, 3, false},  {69, 4, false},  {71, 3, false},  {72, 6, false},  {73, 5, true},
    {74, 4, false},  {75, 4, false},  {76, 4, false},  {77, 4, false},  {78, 4, true},   {80, 3, true},
    {84, 4, true},   {85, 3, false},  {86, 3, true},   {87, 4, true},   {88, 3, false},  {89, 2, false},
    {90, 4, false},  {91, 2, false},  {92, 3, false},  {93, 8, true},   {94, 8, true},   {96, 5, true},
    {97, 3, true},   {98, 2, false},  {100, 2, false}, {102, 2, false}, {105, 3, true},  {107, 3, true},
    {109, 2, false}, {113, 2, false}, {114, 3, false},
};

TEST_F(SwapTest, RequestOneUnitTooShortIsRefusedWithOnlyItsLengthSwapped)
{
    for (const LengthCase &c : kLengthCases) {
        // For example, opcode 16 needs 2 units and gets 1, which is nothing but the header.
        setRequest(c.opcode, c.units - 1);
        uint8_t before[sizeof(buffer)];
        // Taken after setRequest has written the header, so any later difference comes from the
        // procedure itself.
        memcpy(before, buffer, sizeof(buffer));
        handlerCalls = 0;
        EXPECT_EQ(SwappedProcVector[c.opcode](&client), BadLength) << c.opcode;
        EXPECT_EQ(handlerCalls, 0) << c.opcode;
        // The length is already in host order although the request was refused.
        EXPECT_EQ(at<uint16_t>(buffer, 2), c.units - 1) << c.opcode;
        // The comparison starts at byte 4, behind the opcode, the data byte and the length. A
        // refused request must not have had its fields swapped, as they may lie beyond what the
        // client sent.
        EXPECT_EQ(memcmp(before + 4, reinterpret_cast<uint8_t *>(buffer) + 4, sizeof(buffer) - 4), 0)
            << c.opcode;
    }
}

TEST_F(SwapTest, RequestOfItsSizeRunsAndLongerRunsOnlyWithAList)
{
    for (const LengthCase &c : kLengthCases) {
        // Opcode 12 is not exact, so it runs with 3 units and with 4. Opcode 19 is exact: it runs
        // with 3, but 4 gives BadLength and the handler is not reached.
        for (uint32_t extra : {0u, 1u}) {
            setRequest(c.opcode, c.units + extra);
            // Without it the type would be the filler 12 * 7 + 1 = 85, which is no core event. For
            // the other opcodes this is just another filler byte.
            put<uint8_t>(buffer, 12, Expose);  // the event a SendEvent carries
            handlerCalls = 0;
            int status = SwappedProcVector[c.opcode](&client);
            bool runs = extra == 0 || !c.exact;
            EXPECT_EQ(status, runs ? Success : BadLength) << c.opcode << " +" << extra;
            EXPECT_EQ(handlerCalls, runs ? 1 : 0) << c.opcode << " +" << extra;
        }
    }
}

TEST_F(SwapTest, SimpleRequestsSwapTheLengthWithoutCheckingIt)
{
    for (int opcode : {36, 43, 99, 119, 127}) {
        setRequest(opcode, 5);
        EXPECT_EQ(SwappedProcVector[opcode](&client), Success) << opcode;
        EXPECT_EQ(at<uint16_t>(buffer, 2), 5) << opcode;
    }
    // The count is not reset in the loop, so it adds up to one call for each of the five opcodes.
    EXPECT_EQ(handlerCalls, 5);
}

TEST_F(SwapTest, CreateWindowSwapsFieldsAndTheWholeValueList)
{
    // The fixed part takes 8 units, which leaves 2 units for the two values that the mask
    // announces.
    setRequest(X_CreateWindow, 10);
    put<uint32_t>(buffer, 4, be32(0x00400001));   // wid
    put<uint16_t>(buffer, 12, be16(0xFFF6));      // x = -10
    put<uint16_t>(buffer, 22, be16(InputOutput)); // class
    put<uint32_t>(buffer, 28, be32(0x3));         // mask: two values
    put<uint32_t>(buffer, 32, be32(0x11223344));
    put<uint32_t>(buffer, 36, be32(0x55667788));
    // Called by name, but it still ends in the ProcVector entry that setRequest installed, which
    // is where Success comes from.
    ASSERT_EQ(SProcCreateWindow(&client), Success);
    EXPECT_EQ(at<uint32_t>(buffer, 4), 0x00400001u);
    EXPECT_EQ(at<int16_t>(buffer, 12), -10);
    EXPECT_EQ(at<uint16_t>(buffer, 22), InputOutput);
    EXPECT_EQ(at<uint32_t>(buffer, 28), 3u);
    EXPECT_EQ(at<uint32_t>(buffer, 32), 0x11223344u);
    EXPECT_EQ(at<uint32_t>(buffer, 36), 0x55667788u);
}

TEST_F(SwapTest, ChangePropertyOfFormat16SwapsTheOddValuesPadToo)
{
    setRequest(X_ChangeProperty, 8);  // 24 bytes + three values + pad
    put<uint8_t>(buffer, 16, 16);
    // The count is in values of the given format, not in bytes: 3 values of 16 bits make 6 bytes,
    // and the pad brings them to 8.
    put<uint32_t>(buffer, 20, be32(3));
    for (int i = 0; i < 4; ++i)
        put<uint16_t>(buffer, 24 + 2 * i, be16(static_cast<uint16_t>(0x0A01 + i)));
    ASSERT_EQ(SProcChangeProperty(&client), Success);
    EXPECT_EQ(at<uint32_t>(buffer, 20), 3u);
    // The fourth round looks at the pad at offset 30. Swapping runs to the end of the request and
    // not just to the third value.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(at<uint16_t>(buffer, 24 + 2 * i), 0x0A01 + i) << i;
}

TEST_F(SwapTest, ChangePropertyOfFormat8LeavesTheDataAlone)
{
    // 24 bytes of fixed part and one unit of data.
    setRequest(X_ChangeProperty, 7);
    put<uint8_t>(buffer, 16, 8);
    // Stored without be32, because bytes have no order to correct: what is put in must come out.
    put<uint32_t>(buffer, 24, 0x04030201u);
    ASSERT_EQ(SProcChangeProperty(&client), Success);
    EXPECT_EQ(at<uint32_t>(buffer, 24), 0x04030201u);
}

TEST_F(SwapTest, StoreColorsSwapsOnlyCompleteItems)
{
    // The request has 28 bytes. Behind the 8 fixed ones, 20 remain, which hold one item of 12
    // bytes and leave 8 over, from offset 20 on.
    setRequest(X_StoreColors, 2 + 3 + 2);  // one item and 8 stray bytes
    put<uint32_t>(buffer, 8, be32(0x00000042));
    put<uint16_t>(buffer, 12, be16(0xFF00));
    uint8_t tail[8];
    memcpy(tail, reinterpret_cast<uint8_t *>(buffer) + 20, 8);
    ASSERT_EQ(SProcStoreColors(&client), Success);
    EXPECT_EQ(at<uint32_t>(buffer, 8), 0x42u);
    EXPECT_EQ(at<uint16_t>(buffer, 12), 0xFF00);
    // Swapping by the rounded-up number of items would change these bytes and reach past the end
    // of the request.
    EXPECT_EQ(memcmp(tail, reinterpret_cast<uint8_t *>(buffer) + 20, 8), 0);
}

TEST_F(SwapTest, SendEventOfKeymapNotifyDeliversTheBytesUnchanged)
{
    setRequest(X_SendEvent, 11);
    // KeymapNotify has no sequence number; everything after its type is key bits, so there is
    // nothing to swap. The top bit marks an event that was sent by a client. It must be ignored
    // when the type is looked up, and kept in the bytes.
    put<uint8_t>(buffer, 12, KeymapNotify | 0x80);
    uint8_t event[32];
    memcpy(event, reinterpret_cast<uint8_t *>(buffer) + 12, 32);
    ASSERT_EQ(SProcSendEvent(&client), Success);
    EXPECT_EQ(memcmp(event, reinterpret_cast<uint8_t *>(buffer) + 12, 32), 0);
}

TEST_F(SwapTest, SendEventSwapsTheEnclosedEvent)
{
    // 12 bytes of request and a 32-byte event. The offsets below are those within the event plus
    // 12, so its window at 4 lands at 16 and its x at 8 lands at 20.
    setRequest(X_SendEvent, 11);
    put<uint32_t>(buffer, 4, be32(0x00600001));  // destination
    put<uint32_t>(buffer, 8, be32(ExposureMask));
    put<uint8_t>(buffer, 12, Expose);
    put<uint32_t>(buffer, 16, be32(0x00600002)); // expose.window
    put<uint16_t>(buffer, 20, be16(300));        // expose.x
    ASSERT_EQ(SProcSendEvent(&client), Success);
    EXPECT_EQ(at<uint32_t>(buffer, 4), 0x00600001u);
    EXPECT_EQ(at<uint32_t>(buffer, 8), static_cast<uint32_t>(ExposureMask));
    EXPECT_EQ(at<uint32_t>(buffer, 16), 0x00600002u);
    EXPECT_EQ(at<uint16_t>(buffer, 20), 300);
}

TEST_F(SwapTest, SendEventOfATypeWithoutWriterIsBadValue)
{
    // Core events run from 2 to 34, so 1 and 35 are the neighbours on both sides and 127 is the
    // highest type that fits beside the sent bit.
    for (int type : {1, 35, 127}) {
        setRequest(X_SendEvent, 11);
        put<uint8_t>(buffer, 12, static_cast<uint8_t>(type));
        EXPECT_EQ(SProcSendEvent(&client), BadValue) << type;
        EXPECT_EQ(client.errorValue, static_cast<XID>(type));
    }
    // The handler was installed by setRequest, yet the event was refused before the request was
    // passed on.
    EXPECT_EQ(handlerCalls, 0);
}

TEST_F(SwapTest, VectorsHoldTheFillersWhereNothingIsClaimed)
{
    // Opcodes 0, 120 and 126 are core numbers without a request. From 128 on the numbers belong to
    // extensions, of which none is set up here.
    for (int op : {0, 120, 126, 128, 255}) {
        EXPECT_EQ(ProcVector[op], ProcBadRequest) << op;
        EXPECT_EQ(SwappedProcVector[op], ProcBadRequest) << op;
    }
    // Requests 1, 4 and 127 have no reply at all.
    for (int op : {1, 4, 127, 200})
        EXPECT_EQ(ReplySwapVector[op], NotImplementedReply) << op;
    for (int op : {26, 31, 98, 116, 118})
        EXPECT_EQ(ReplySwapVector[op], SGenericReply) << op;
    for (int type : {1, 35, 64, 127})
        EXPECT_EQ(EventSwapVector[type], NotImplementedEvent) << type;
}

TEST_F(SwapTest, GetImageReplySwapsTheVisualButNeverTheImage)
{
    uint8_t reply[40];
    for (int i = 0; i < 40; ++i)
        reply[i] = static_cast<uint8_t>(i);
    put<uint16_t>(reply, 2, 0x1234);
    put<uint32_t>(reply, 4, 2);
    put<uint32_t>(reply, 8, 0x21);
    // The 8 bytes after the header stand for the image, 2 units as the length field says, but only
    // 32 bytes are handed over. The checks compare with literal values, so they hold whether or
    // not the reply is swapped in place.
    SGetImageReply(&client, 32, reply);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(at<uint16_t>(written.data(), 2), be16(0x1234));
    EXPECT_EQ(at<uint32_t>(written.data(), 4), be32(2));
    EXPECT_EQ(at<uint32_t>(written.data(), 8), be32(0x21));
    EXPECT_EQ(memcmp(written.data() + 12, reply + 12, 20), 0);
}

TEST_F(SwapTest, GenericReplySwapsTheSequenceNumberOnly)
{
    // Bytes 2 and 3 read as 0x1234 on a little-endian host and must leave as 0x12, 0x34.
    uint8_t reply[32] = {1, 7, 0x34, 0x12, 0, 0, 0, 0, 9, 8};
    SGenericReply(&client, 32, reply);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(at<uint16_t>(written.data(), 2), be16(0x1234));
    EXPECT_EQ(static_cast<uint8_t>(written[1]), 7);
    EXPECT_EQ(static_cast<uint8_t>(written[8]), 9);
}

TEST_F(SwapTest, EveryCoreEventSwapsItsSequenceAndRoundTrips)
{
    for (int type = 2; type <= 34; ++type) {
        xEvent from, to, back;
        for (int i = 0; i < 32; ++i)
            reinterpret_cast<uint8_t *>(&from)[i] = static_cast<uint8_t>(i * 13 + 5);
        from.u.u.type = static_cast<uint8_t>(type);
        // The detail of a ClientMessage is its format and decides how the data is swapped. The
        // filler would be 13 + 5 = 18, which is no format.
        if (type == ClientMessage)
            from.u.u.detail = 32;
        xEvent saved = from;
        EventSwapVector[type](&from, &to);
        EXPECT_EQ(memcmp(&from, &saved, 32), 0) << "source untouched, type " << type;
        EXPECT_EQ(to.u.u.type, type);
        // It has no sequence number, so the check that follows would look at key bits. It leaves
        // the loop after proving a plain copy.
        if (type == KeymapNotify) {
            EXPECT_EQ(memcmp(&to, &from, 32), 0);
            continue;
        }
        EXPECT_EQ(to.u.u.sequenceNumber, be16(from.u.u.sequenceNumber)) << type;
        EventSwapVector[type](&to, &back);
        // Fields swapped twice come back; pad bytes need not be carried.
        EXPECT_EQ(back.u.u.sequenceNumber, from.u.u.sequenceNumber) << type;
        // The targets are not initialised, so a byte the function does not carry over has no
        // defined value. Only bytes 4 to 11 are compared here, not the whole event.
        EXPECT_EQ(at<uint32_t>(&back, 4), at<uint32_t>(&from, 4)) << type;
        EXPECT_EQ(at<uint32_t>(&back, 8), at<uint32_t>(&from, 8)) << type;
    }
}

TEST_F(SwapTest, ErrorEventSwapsIdAndMinorOpcode)
{
    xError from{};
    from.type = X_Error;
    from.errorCode = BadWindow;
    from.sequenceNumber = 0x0102;
    from.resourceID = 0x00400005;
    from.minorCode = 0x0304;
    from.majorCode = 4;
    // Left uninitialised, so the single-byte codes come out right only if the function copies them
    // as well.
    xError to;
    SErrorEvent(&from, &to);
    EXPECT_EQ(to.errorCode, BadWindow);
    EXPECT_EQ(to.majorCode, 4);
    EXPECT_EQ(to.sequenceNumber, 0x0201);
    EXPECT_EQ(to.resourceID, be32(0x00400005));
    EXPECT_EQ(to.minorCode, 0x0403);
}

TEST_F(SwapTest, ClientMessageDataFollowsTheFormat)
{
    struct Case {
        uint8_t format;
        uint16_t firstShort;  // first data bytes read as 16 bits after swapping
    };
    // The data bytes 1, 2 read as 0x0201 on a little-endian host. Format 8 leaves them alone;
    // format 16 exchanges them, which reads as 0x0102.
    for (Case c : {Case{8, 0x0201}, Case{16, 0x0102}}) {
        xEvent from{}, to{};
        from.u.u.type = ClientMessage;
        from.u.u.detail = c.format;
        uint8_t *data = reinterpret_cast<uint8_t *>(&from) + 12;
        data[0] = 1;
        data[1] = 2;
        SClientMessageEvent(&from, &to);
        EXPECT_EQ(at<uint16_t>(&to, 12), c.firstShort) << int(c.format);
    }
    xEvent from{}, to{};
    from.u.u.type = ClientMessage;
    from.u.u.detail = 32;
    // With format 32 the data is five longs at bytes 12 to 31. Checking the last one shows that
    // the swap gets through to the end.
    put<uint32_t>(&from, 28, 0x01020304);
    SClientMessageEvent(&from, &to);
    EXPECT_EQ(at<uint32_t>(&to, 28), 0x04030201u);
}

TEST_F(SwapTest, CopySwap32WriteWritesLargeDataSwappedAndKeepsTheCallersCopy)
{
    // 20000 bytes, which may go out in several pieces; the order of the pieces and their seams are
    // covered by comparing every value.
    std::vector<uint32_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint32_t>(i * 0x01010101u);
    std::vector<uint32_t> saved = data;
    CopySwap32Write(&client, static_cast<int>(data.size() * 4), data.data());
    ASSERT_EQ(written.size(), data.size() * 4);
    EXPECT_EQ(data, saved);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(at<uint32_t>(written.data(), i * 4), be32(saved[i])) << i;
}

TEST_F(SwapTest, CopySwap16WriteWritesEveryValueSwapped)
{
    std::vector<uint16_t> data(1500);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint16_t>(i + 0x100);
    CopySwap16Write(&client, static_cast<int>(data.size() * 2), data.data());
    ASSERT_EQ(written.size(), data.size() * 2);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(at<uint16_t>(written.data(), i * 2), be16(data[i])) << i;
}

TEST_F(SwapTest, Swap32WriteCutsTheSizeToWholeValues)
{
    uint32_t data[2] = {0x01020304, 0x05060708};
    // Seven bytes hold one whole value. The three bytes of the second are dropped, not sent as a
    // fragment.
    Swap32Write(&client, 7, data);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(at<uint32_t>(written.data(), 0), 0x04030201u);
}

TEST_F(SwapTest, HostEntriesHaveOnlyTheirLengthsSwapped)
{
    // Each entry is a 4-byte header, with the family at 0 and the length at 2, and an address
    // padded to a multiple of 4. The first takes 4 + 4 bytes, so the second starts at 8 and takes
    // 4 + 8.
    uint8_t hosts[8 + 4 + 8] = {};
    hosts[0] = 0;                       // internet
    put<uint16_t>(hosts, 2, 4);
    memcpy(hosts + 4, "\x7f\x00\x00\x01", 4);
    hosts[8] = 0;
    put<uint16_t>(hosts, 10, 6);        // padded to 8
    memcpy(hosts + 12, "abcdef", 6);
    // To find the second entry, the walk needs the first length in host order. After the swap, 4
    // would read as 1024 and lead out of the block.
    SLHostsExtend(&client, sizeof(hosts), hosts);
    ASSERT_EQ(written.size(), sizeof(hosts));
    EXPECT_EQ(at<uint16_t>(written.data(), 2), be16(4));
    EXPECT_EQ(at<uint16_t>(written.data(), 10), be16(6));
    EXPECT_EQ(memcmp(written.data() + 4, "\x7f\x00\x00\x01", 4), 0);
    EXPECT_EQ(memcmp(written.data() + 12, "abcdef", 6), 0);
}

TEST_F(SwapTest, ClientPrefixSwapsVersionsAndLengthsButNotTheOrderByte)
{
    xConnClientPrefix prefix{};
    prefix.byteOrder = 'B';
    // This structure arrives from the client, so its fields start in the client's order and end in
    // the host's, the other way round from the replies above.
    prefix.majorVersion = be16(11);
    prefix.minorVersion = 0;
    prefix.nbytesAuthProto = be16(18);
    prefix.nbytesAuthString = be16(16);
    SwapConnClientPrefix(&prefix);
    EXPECT_EQ(prefix.byteOrder, 'B');
    EXPECT_EQ(prefix.majorVersion, 11);
    EXPECT_EQ(prefix.nbytesAuthProto, 18);
    EXPECT_EQ(prefix.nbytesAuthString, 16);
}

TEST_F(SwapTest, SetupPrefixIsWrittenSwapped)
{
    xConnSetupPrefix prefix{};
    prefix.success = 0;
    // A single byte, sent as it is. The 24 bytes of reason text make up the 6 units in length; the
    // text itself is not part of this write.
    prefix.lengthReason = 24;
    prefix.majorVersion = 11;
    prefix.minorVersion = 0;
    prefix.length = 6;
    WriteSConnSetupPrefix(&client, &prefix);
    ASSERT_EQ(written.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(written[1]), 24);
    EXPECT_EQ(at<uint16_t>(written.data(), 2), be16(11));
    EXPECT_EQ(at<uint16_t>(written.data(), 6), be16(6));
}

TEST_F(SwapTest, ConnectionBlockIsSwappedByTheScreenRecords)
{
    // One screen with one depth of two visuals.
    uint32_t vids[2] = {0x21, 0x22};
    DepthRecord depth{};
    depth.depth = 8;
    depth.numVids = 2;
    depth.vids = vids;
    ScreenRecord screen{};
    screen.numDepths = 1;
    screen.allowedDepths = &depth;
    // screenInfo is global and will point at a local screen. It is put back right after the call
    // and before the first ASSERT, since a failed ASSERT returns at once and would leave the
    // pointer behind.
    ScreenInfo saved = screenInfo;
    screenInfo.numScreens = 1;
    screenInfo.screens[0] = &screen;

    const char vendor[] = "Orvane, Inc.";  // 12 bytes, no pad
    // 12 is written out because sizeof(vendor) is 13 with its terminating zero. The parts follow
    // one another: setup, vendor, format, root, depth, visuals.
    size_t size = sizeof(xConnSetup) + 12 + sizeof(xPixmapFormat) + sizeof(xWindowRoot) + sizeof(xDepth) +
                  2 * sizeof(xVisualType);
    std::vector<char> block(size, 0);
    auto *setup = reinterpret_cast<xConnSetup *>(block.data());
    setup->release = 6000;
    setup->ridBase = 0x00400000;
    setup->ridMask = 0x003FFFFF;
    setup->nbytesVendor = 12;
    setup->maxRequestSize = 65535;
    setup->numRoots = 1;
    setup->numFormats = 1;
    memcpy(block.data() + sizeof(xConnSetup), vendor, 12);
    size_t rootAt = sizeof(xConnSetup) + 12 + sizeof(xPixmapFormat);
    auto *root = reinterpret_cast<xWindowRoot *>(block.data() + rootAt);
    root->windowId = 0x20;
    root->pixWidth = 1024;
    root->rootVisualID = 0x21;
    root->nDepths = 1;
    auto *d = reinterpret_cast<xDepth *>(root + 1);
    d->depth = 8;
    d->nVisuals = 2;
    auto *visual = reinterpret_cast<xVisualType *>(d + 1);
    // Only the second visual is filled in, so it comes out swapped only if the first was stepped
    // over by its exact size.
    visual[1].visualID = 0x22;
    visual[1].colormapEntries = 256;

    WriteSConnectionInfo(&client, size, block.data());
    screenInfo = saved;
    ASSERT_EQ(written.size(), size);
    const char *out = written.data();
    EXPECT_EQ(at<uint32_t>(out, 0), be32(6000));
    EXPECT_EQ(at<uint32_t>(out, 8), be32(0x003FFFFF));
    EXPECT_EQ(at<uint16_t>(out, 16), be16(12));
    EXPECT_EQ(at<uint16_t>(out, 18), be16(65535));
    EXPECT_EQ(memcmp(out + sizeof(xConnSetup), vendor, 12), 0);
    EXPECT_EQ(at<uint32_t>(out, rootAt), be32(0x20));
    EXPECT_EQ(at<uint16_t>(out, rootAt + 20), be16(1024));
    EXPECT_EQ(at<uint32_t>(out, rootAt + 32), be32(0x21));
    size_t depthAt = rootAt + sizeof(xWindowRoot);
    // The depth is a single byte and keeps its value, while the number of visuals behind it is
    // swapped.
    EXPECT_EQ(static_cast<uint8_t>(out[depthAt]), 8);
    EXPECT_EQ(at<uint16_t>(out, depthAt + 2), be16(2));
    size_t visualAt = depthAt + sizeof(xDepth) + sizeof(xVisualType);
    EXPECT_EQ(at<uint32_t>(out, visualAt), be32(0x22));
    EXPECT_EQ(at<uint16_t>(out, visualAt + 6), be16(256));
}

TEST_F(SwapTest, ConnectionBlockShorterThanTheScreenRecordsSaysIsNotWritten)
{
    DepthRecord depth{};
    // The screen announces 100 visuals, but the block ends after the depth. The counts in the
    // block are all zero, so the refusal rests on the screen records and the size passed in. The
    // visual pointer is null here.
    depth.numVids = 100;
    ScreenRecord screen{};
    screen.numDepths = 1;
    screen.allowedDepths = &depth;
    ScreenInfo saved = screenInfo;
    screenInfo.numScreens = 1;
    screenInfo.screens[0] = &screen;
    std::vector<char> block(sizeof(xConnSetup) + sizeof(xWindowRoot) + sizeof(xDepth), 0);
    std::vector<char> out(block.size());
    // EXPECT goes on after a failure, so the line that restores screenInfo is always reached.
    EXPECT_FALSE(SwapConnSetupInfo(block.data(), out.data(), static_cast<int>(block.size())));
    screenInfo = saved;
}
