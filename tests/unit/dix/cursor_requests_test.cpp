// The host access and client control requests in process, for what a
// connection cannot reach: untrusted clients (the SECURITY extension marks
// them) are refused ListHosts and changes to the access list.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "dix/cursor_requests.h"
#include "dix_support.h"

extern "C" int __wrap_WriteToClient(ClientPtr, int count, const void *)
{
    return count;
}

namespace {

class HostRequests : public ::testing::Test {
protected:
    int run(int (*proc)(ClientPtr), uint8_t opcode, uint8_t data, std::vector<uint32_t> body = {})
    {
        request.assign(1 + body.size(), 0);
        xReq head = {opcode, data, uint16_t(request.size())};
        memcpy(&request[0], &head, 4);
        for (size_t i = 0; i < body.size(); i++)
            request[1 + i] = body[i];
        ClientRecord *client = &clientTable[1];
        client->requestBuffer = request.data();
        client->requestLength = uint32_t(request.size());
        return proc(client);
    }

    dixtest::Clients clientTable;
    std::vector<uint32_t> request;
};

TEST_F(HostRequests, UntrustedClientsMayNotListOrChangeHosts)
{
    clientTable[1].trustLevel = 1;
    EXPECT_EQ(run(ProcListHosts, X_ListHosts, 0), BadAccess);
    // Insert family 0, four address bytes.
    EXPECT_EQ(run(ProcChangeHosts, X_ChangeHosts, HostInsert, {0x00040000u, 0x0302010au}), BadAccess);
    EXPECT_EQ(run(ProcChangeAccessControl, X_SetAccessControl, DisableAccess), BadAccess);
    // The mode is checked before the client's rights.
    EXPECT_EQ(run(ProcChangeHosts, X_ChangeHosts, 2, {0x00040000u, 0x0302010au}), BadValue);
    clientTable[1].trustLevel = 0;
    EXPECT_EQ(run(ProcListHosts, X_ListHosts, 0), Success);
}

TEST_F(HostRequests, CloseDownModeIsTheClients)
{
    for (int mode : {DestroyAll, RetainPermanent, RetainTemporary}) {
        EXPECT_EQ(run(ProcChangeCloseDownMode, X_SetCloseDownMode, uint8_t(mode)), Success);
        EXPECT_EQ(clientTable[1].closeDownMode, mode);
    }
    EXPECT_EQ(run(ProcChangeCloseDownMode, X_SetCloseDownMode, 3), BadValue);
    EXPECT_EQ(clientTable[1].errorValue, 3u);
    EXPECT_EQ(clientTable[1].closeDownMode, RetainTemporary);
}

} // namespace
