// Authorization records and the host access list, without connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "dix/client.h"
#include "os/osapi.h"
#include "vantor/os.h"

// Exercises the authorization records and the host access list by calling the os layer directly,
// without a running server. The authorization tests add, look up and remove records by protocol
// name and data, where an XID of -1 means no record matched. The host tests share a fixture that
// gives each case a zeroed client and a freshly reset list. Records and list are process-wide, so
// tests that fill them reset before and after; otherwise one test's entries would answer another's
// lookups.
ClientRequestProc harnessInitialVector[256];
void harnessForgetClient(ClientPtr) {}

namespace {

// Passed with sizeof minus one, which leaves out the terminating zero: the calls take a counted
// name, 18 bytes for this one.
const char kMit[] = "MIT-MAGIC-COOKIE-1";
const char kXdm[] = "XDM-AUTHORIZATION-1";

// Makes a cookie without caller data and returns a copy. The copy goes by length because random
// bytes may include zeros.
std::string generate()
{
    unsigned length = 0;
    char *data = nullptr;
    XID id = GenerateAuthorization(sizeof kMit - 1, kMit, 0, nullptr, &length, &data);
    EXPECT_NE(id, static_cast<XID>(-1));
    EXPECT_EQ(length, 16u);
    return std::string(data, length);
}

TEST(MitCookie, GeneratedCookiesDifferAndAreKnownByTheirIds)
{
    ResetAuthorization();
    std::string first = generate();
    std::string second = generate();
    EXPECT_NE(first, second);
    XID firstId = AuthorizationToID(sizeof kMit - 1, kMit, 16, first.data());
    XID secondId = AuthorizationToID(sizeof kMit - 1, kMit, 16, second.data());
    EXPECT_NE(firstId, static_cast<XID>(-1));
    EXPECT_NE(firstId, secondId);
    unsigned short nameLength = 0, dataLength = 0;
    const char *name = nullptr, *data = nullptr;
    // Must be fatal on failure: the strings below are built from the pointers and lengths this
    // call fills in.
    ASSERT_TRUE(AuthorizationFromID(secondId, &nameLength, &name, &dataLength, &data));
    EXPECT_EQ(std::string(name, nameLength), kMit);
    EXPECT_EQ(std::string(data, dataLength), second);
    EXPECT_TRUE(RemoveAuthorization(sizeof kMit - 1, kMit, 16, first.data()));
    EXPECT_EQ(AuthorizationToID(sizeof kMit - 1, kMit, 16, first.data()), static_cast<XID>(-1));
    ResetAuthorization();
}

TEST(MitCookie, GeneratedCookiesDoNotRepeatWithTheCallerData)
{
    ResetAuthorization();
    // The same caller data every time: only the random source tells them apart.
    char seed[16] = {};
    unsigned length = 0;
    char *data = nullptr;
    std::string seen[8];
    for (auto &s : seen) {
        GenerateAuthorization(sizeof kMit - 1, kMit, sizeof seed, seed, &length, &data);
        s.assign(data, length);
    }
    // Compares all 28 pairs, so a repeat is caught even between cookies that were not made one
    // after the other.
    for (int i = 0; i < 8; i++)
        for (int j = i + 1; j < 8; j++)
            EXPECT_NE(seen[i], seen[j]);
    ResetAuthorization();
}

// Builds a 16-byte record whose byte 8 is set apart, as the first byte of the key. With tag 10,
// bytes 0 to 7 are 10 to 17, byte 8 is 0, and bytes 9 to 15 are 39 to 45, so different tags give
// different records.
std::string xdmRecord(unsigned char tag, unsigned char keyFirst = 0)
{
    std::string r(16, '\0');
    for (int i = 0; i < 8; i++)
        r[i] = static_cast<char>(tag + i);
    r[8] = static_cast<char>(keyFirst);
    for (int i = 9; i < 16; i++)
        r[i] = static_cast<char>(tag * 3 + i);
    return r;
}

TEST(XdmAuthorization, KeyWithNonZeroFirstByteIsRefused)
{
    ResetAuthorization();
    std::string bad = xdmRecord(1, 0x80);
    EXPECT_EQ(AddAuthorization(sizeof kXdm - 1, kXdm, 16, bad.data()), 0);
    std::string good = xdmRecord(1);
    EXPECT_EQ(AddAuthorization(sizeof kXdm - 1, kXdm, 16, good.data()), 1);
    // Four bytes short of a full record, so it is refused for its length.
    std::string odd(12, '\0');
    EXPECT_EQ(AddAuthorization(sizeof kXdm - 1, kXdm, 12, odd.data()), 0);
    ResetAuthorization();
}

TEST(XdmAuthorization, RemovingTheSecondOfThreeKeepsTheOthers)
{
    ResetAuthorization();
    std::string records[3] = {xdmRecord(10), xdmRecord(20), xdmRecord(30)};
    for (auto &r : records)
        ASSERT_EQ(AddAuthorization(sizeof kXdm - 1, kXdm, 16, r.data()), 1);
    // The middle record goes first, so both its neighbours must still be found afterwards. The
    // repeated removal fails because its record is already gone.
    ASSERT_TRUE(RemoveAuthorization(sizeof kXdm - 1, kXdm, 16, records[1].data()));
    EXPECT_FALSE(RemoveAuthorization(sizeof kXdm - 1, kXdm, 16, records[1].data()));
    EXPECT_TRUE(RemoveAuthorization(sizeof kXdm - 1, kXdm, 16, records[0].data()));
    EXPECT_TRUE(RemoveAuthorization(sizeof kXdm - 1, kXdm, 16, records[2].data()));
    ResetAuthorization();
}

TEST(Authorization, UnknownProtocolAddsNothing)
{
    char data[4] = {};
    EXPECT_EQ(AddAuthorization(5, "OTHER", 4, data), 0);
    EXPECT_EQ(AuthorizationToID(5, "OTHER", 4, data), static_cast<XID>(-1));
}

struct sockaddr_in inet(const char *dotted)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

// Starts each test with access control on and the list reset for display 77. TearDown repeats this
// because some tests switch access control off.
class HostAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        accessControlDisabled = 0;
        ResetHosts("77");
        client.index = 3;
    }
    void TearDown() override
    {
        accessControlDisabled = 0;
        ResetHosts("77");
    }
    ClientRec client = {};
};

// A refused family and length pair, with the one of the two that must be reported back in the
// client's errorValue.
struct BadHostCase {
    int family;
    unsigned length;
    XID errorValue;
};

class BadHost : public HostAccess, public ::testing::WithParamInterface<BadHostCase> {};

TEST_P(BadHost, IsRefusedWithTheValueThatIsWrong)
{
    // With access control on, this client would get BadAccess, as the next test shows. Turning it
    // off lets the call reach the check of family and length.
    accessControlDisabled = 1;
    const BadHostCase &c = GetParam();
    unsigned char address[8] = {};
    EXPECT_EQ(AddHost(&client, c.family, c.length, address), BadValue);
    EXPECT_EQ(client.errorValue, c.errorValue);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHost,
                         ::testing::Values(BadHostCase{FamilyInternetHost, 5, 5}, BadHostCase{7, 4, 7},
                                           BadHostCase{FamilyDECnetHost, 2, 2}, BadHostCase{FamilyChaosHost, 2, 2}));

TEST_F(HostAccess, ClientWithoutConnectionMayNotChangeTheList)
{
    unsigned char address[4] = {10, 0, 0, 1};
    EXPECT_EQ(AddHost(&client, FamilyInternetHost, 4, address), BadAccess);
    client.trustLevel = 1;
    EXPECT_EQ(ChangeAccessControl(&client, 0), BadAccess);
}

TEST_F(HostAccess, ListedHostIsLetInAndAccessControlOffLetsEveryoneIn)
{
    unsigned char address[4] = {10, 0, 0, 1};
    // A null client stands for a request from the server itself, which needs no permission.
    ASSERT_EQ(AddHost(nullptr, FamilyInternetHost, 4, address), Success);
    struct sockaddr_in listed = inet("10.0.0.1"), other = inet("10.0.0.2");
    // InvalidHost answers 0 for a host that is let in and 1 for one that is refused.
    EXPECT_EQ(InvalidHost(&listed, sizeof listed), 0);
    EXPECT_EQ(InvalidHost(&other, sizeof other), 1);
    ASSERT_EQ(ChangeAccessControl(nullptr, 0), Success);
    EXPECT_EQ(InvalidHost(&other, sizeof other), 0);

    void *data = nullptr;
    int count = 0, length = 0;
    // Starts at 1 so that the 0 expected below must have been written by GetHosts.
    uint8_t enabled = 1;
    ASSERT_EQ(GetHosts(&data, &count, &length, &enabled), Success);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(count, 1);
    // One entry is a 4-byte header plus the address: family in byte 0, address length in bytes 2
    // and 3, address from byte 4.
    ASSERT_EQ(length, 8);
    const auto *p = static_cast<const unsigned char *>(data);
    EXPECT_EQ(p[0], FamilyInternetHost);
    uint16_t len16;
    memcpy(&len16, p + 2, 2);
    EXPECT_EQ(len16, 4);
    EXPECT_EQ(memcmp(p + 4, address, 4), 0);
    Xfree(data);
}

TEST_F(HostAccess, LocalConnectionNeedsTheLocalSwitchOrAnOwnAddress)
{
    struct sockaddr_un local = {};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(InvalidHost(&local, sizeof local), 1);
    EXPECT_EQ(AddHost(nullptr, FamilyLocalHostEntry, 0, nullptr), Success);
    EXPECT_EQ(InvalidHost(&local, sizeof local), 0);
    // An address of length 0 is treated as local too, so the switch lets it in.
    EXPECT_EQ(InvalidHost(&local, 0), 0);
    RemoveHost(nullptr, FamilyLocalHostEntry, 0, nullptr);
    EXPECT_EQ(InvalidHost(&local, sizeof local), 1);
}

} // namespace
