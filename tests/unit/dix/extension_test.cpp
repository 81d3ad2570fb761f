// The extension registry: opcodes and code ranges, reuse across resets,
// QueryExtension and ListExtensions for trusted and untrusted clients.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix/swap.h"
#include "vantor/extension.h"

namespace {

// One string is enough here because each test has a single client. Both query and list clear it
// before their request, so it holds exactly one reply.
std::string written;
int closeDowns;

int extMain(ClientPtr) { return Success; }
void extClose(ExtensionRecord *) { ++closeDowns; }
// Adds 0x100 to the minor opcode byte, so a result that came through this procedure (7 gives
// 0x107) differs from the plain byte that StandardMinorOpcode returns.
unsigned short extMinor(ClientPtr client) { return static_cast<const uint8_t *>(client->requestBuffer)[1] + 0x100; }

ExtensionRecord *add(const char *name, int events = 0, int errors = 0)
{
    return AddExtension(name, events, errors, extMain, extMain, extClose, extMinor);
}

} // namespace

extern "C" int __wrap_WriteToClient(ClientPtr, int count, const void *bytes)
{
    written.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

// The registry lives for the process, as in the server: the tests run in
// order over one list and start each from a closed-down generation.
class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProcVectors();
        // Closing down calls extClose for extensions still registered, which raises closeDowns;
        // the counter is therefore reset after this, at the end.
        CloseDownExtensions();
        memset(&client, 0, sizeof(client));
        client.requestBuffer = buffer;
        written.clear();
        closeDowns = 0;
    }

    // A QueryExtension request for name, answered; returns the reply.
    xQueryExtensionReply query(const char *name)
    {
        memset(buffer, 0, sizeof(buffer));
        auto *req = reinterpret_cast<xQueryExtensionReq *>(buffer);
        req->reqType = X_QueryExtension;
        req->nbytes = static_cast<CARD16>(strlen(name));
        memcpy(req + 1, name, strlen(name));
        // Two units of header plus the name rounded up to four bytes: ALPHA has 5 characters, so 2
        // + (5 + 3) / 4 = 4 units. Header and name have to fit in the 64-byte buffer.
        client.requestLength = 2 + (req->nbytes + 3u) / 4;
        written.clear();
        EXPECT_EQ(ProcQueryExtension(&client), Success);
        xQueryExtensionReply reply{};
        // A fatal assertion cannot be used in a function that returns a value, so a wrong size is
        // only recorded here.
        EXPECT_EQ(written.size(), sizeof(reply));
        memcpy(&reply, written.data(), sizeof(reply));
        return reply;
    }

    std::vector<std::string> list()
    {
        memset(buffer, 0, sizeof(buffer));
        buffer[0] = X_ListExtensions;
        client.requestLength = 1;
        written.clear();
        EXPECT_EQ(ProcListExtensions(&client), Success);
        std::vector<std::string> names;
        xListExtensionsReply reply;
        memcpy(&reply, written.data(), sizeof(reply));
        const char *p = written.data() + sizeof(reply);
        for (int i = 0; i < reply.nExtensions; ++i) {
            // Each name is one length byte followed by its characters, with no padding between
            // names. The cast keeps lengths above 127 from turning negative where char is signed.
            names.emplace_back(p + 1, static_cast<uint8_t>(*p));
            p += 1 + static_cast<uint8_t>(*p);
        }
        // The reply length counts the names in units of four bytes, rounded up: 11 bytes of names
        // make 3 units.
        EXPECT_EQ(reply.length, (written.size() - sizeof(reply) + 3) / 4);
        return names;
    }

    ClientRecord client;
    uint8_t buffer[64];
};

// eventLast is one past the range, so two events from 64 end at 66. Three errors take 128 to 130
// and the next extension starts at 131. An extension without events has an eventBase of 0.
TEST_F(ExtensionTest, OpcodesAndCodeRangesFollowRegistrationOrder)
{
    ExtensionRecord *a = add("ALPHA", 2, 3);
    ExtensionRecord *b = add("BETA", 0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->base, a->base + 1);
    EXPECT_EQ(a->eventBase, 64);
    EXPECT_EQ(a->eventLast, 66);
    EXPECT_EQ(a->errorBase, 128);
    EXPECT_EQ(b->eventBase, 0);
    EXPECT_EQ(b->errorBase, 131);
    EXPECT_EQ(ProcVector[a->base], extMain);
    EXPECT_EQ(SwappedProcVector[b->base], extMain);
}

// The opcode belongs to the name and is found again whatever the order, while event codes go out
// afresh in registration order: BETA takes 64 and ALPHA follows at 65. The old record pointers are
// read afterwards, so the records must outlive a close-down.
TEST_F(ExtensionTest, OpcodeSurvivesAResetAndCodesAreHandedOutAgain)
{
    ExtensionRecord *alpha = add("ALPHA", 2, 3);
    ExtensionRecord *beta = add("BETA", 0, 1);
    int alphaBase = alpha->base, betaBase = beta->base;
    closeDowns = 0;
    CloseDownExtensions();
    // A lower bound, since the list is shared by the whole process and may hold more than these
    // two.
    EXPECT_GE(closeDowns, 2);
    // The next generation registers in the other order.
    EXPECT_EQ(add("BETA", 1, 0)->base, betaBase);
    EXPECT_EQ(add("ALPHA", 2, 3)->base, alphaBase);
    EXPECT_EQ(beta->eventBase, 64) << "events restart at 64 after close-down";
    EXPECT_EQ(alpha->eventBase, 65);
}

TEST_F(ExtensionTest, RefusesMissingProceduresAndExhaustedCodes)
{
    EXPECT_EQ(AddExtension("GAMMA", 0, 0, nullptr, extMain, extClose, extMinor), nullptr);
    EXPECT_EQ(add("GAMMA", 65, 0), nullptr);
    EXPECT_EQ(add("GAMMA", 0, 128), nullptr);
    // Uses events 64 to 127 and errors 128 to 254. It can only succeed if the refused attempts
    // above took no codes.
    EXPECT_EQ(add("GAMMA", 64, 127)->eventLast, 128) << "the last codes can be used";
}

// Opcode 120 is in the core range and 255 has no extension here, so both give 0 without asking a
// minor opcode procedure.
TEST_F(ExtensionTest, MinorOpcodeComesFromTheExtensionOnly)
{
    ExtensionRecord *a = add("ALPHA", 2, 3);
    buffer[0] = static_cast<uint8_t>(a->base);
    buffer[1] = 7;
    EXPECT_EQ(MinorOpcodeOfRequest(&client), 0x107);
    EXPECT_EQ(StandardMinorOpcode(&client), 7);
    buffer[0] = 120;
    EXPECT_EQ(MinorOpcodeOfRequest(&client), 0);
    buffer[0] = 255;
    EXPECT_EQ(MinorOpcodeOfRequest(&client), 0);
}

TEST_F(ExtensionTest, QueryFindsNamesAndAliasesExactly)
{
    ExtensionRecord *a = add("ALPHA", 2, 3);
    ASSERT_TRUE(AddExtensionAlias("Alpha-Alias", a));
    xQueryExtensionReply r = query("ALPHA");
    EXPECT_TRUE(r.present);
    EXPECT_EQ(r.major_opcode, a->base);
    EXPECT_EQ(r.first_event, 64);
    EXPECT_EQ(r.first_error, 128);
    EXPECT_TRUE(query("Alpha-Alias").present);
    EXPECT_FALSE(query("ALPH").present);
    EXPECT_FALSE(query("").present);
}

TEST_F(ExtensionTest, QueryOfTheWrongLengthIsBadLength)
{
    auto *req = reinterpret_cast<xQueryExtensionReq *>(buffer);
    // Five characters need 4 units in all, but only 3 are announced. ListExtensions has no body
    // and accepts exactly one unit.
    req->nbytes = 5;
    client.requestLength = 3;
    EXPECT_EQ(ProcQueryExtension(&client), BadLength);
    client.requestLength = 1;
    EXPECT_EQ(ProcListExtensions(&client), Success);
    client.requestLength = 2;
    EXPECT_EQ(ProcListExtensions(&client), BadLength);
}

// SetUp zeroes the client, and at that trust level both names are listed. Once it is untrusted,
// only the extension marked secure is listed, and a query for the other answers as if it were
// absent.
TEST_F(ExtensionTest, UntrustedClientsSeeOnlySecureExtensions)
{
    add("ALPHA", 2, 3);
    ExtensionRecord *beta = add("BETA", 0, 1);
    beta->secure = TRUE;
    std::vector<std::string> all = list();
    EXPECT_NE(std::find(all.begin(), all.end(), "ALPHA"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "BETA"), all.end());
    client.trustLevel = XSecurityClientUntrusted;
    std::vector<std::string> shown = list();
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "ALPHA"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "BETA"), shown.end());
    EXPECT_FALSE(query("ALPHA").present);
    EXPECT_TRUE(query("BETA").present);
}

TEST_F(ExtensionTest, SwappedClientGetsTheQueryReplySwapped)
{
    add("ALPHA", 2, 3);
    client.swapped = TRUE;
    client.sequence = 0x0102;
    xQueryExtensionReply r = query("ALPHA");
    // 0x0102 arrives as 0x0201, while present is a single byte and reads the same in either order.
    EXPECT_EQ(r.sequenceNumber, 0x0201);
    EXPECT_TRUE(r.present);
}
