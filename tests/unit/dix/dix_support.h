// Client records for protocol-core tests: the server client and ordinary
// clients registered in clients[], with resource tables, and the
// allocator seam to make memory fail on demand.
#pragma once

#include <string.h>

#include <gtest/gtest.h>

#include "dix/client.h"
#include "os/memory_seam.h"
#include "vantor/resource.h"

namespace dixtest {

class Clients {
public:
    Clients()
    {
        for (int i = 0; i < kCount; i++) {
            memset(&records[i], 0, sizeof(ClientRecord));
            records[i].index = i;
            records[i].idBase = static_cast<XID>(i) << CLIENTOFFSET;
            records[i].closeDownMode = i == 0 ? 1 : 0;
            clients[i] = &records[i];
        }
        serverClient = &records[0];
        currentMaxClients = kCount;
        for (int i = 0; i < kCount; i++)
            EXPECT_TRUE(InitClientResources(&records[i]));
    }
    ~Clients()
    {
        FreeAllResources();
        for (int i = 0; i < kCount; i++)
            clients[i] = nullptr;
        serverClient = nullptr;
        currentMaxClients = 1;
    }
    ClientRecord &operator[](int i) { return records[i]; }

    static constexpr int kCount = 4;

private:
    ClientRecord records[kCount];
};

// Makes the allocator refuse every request while it lives.
class FailingAllocator {
public:
    FailingAllocator() : saved(osAllocator)
    {
        osAllocator.alloc = [](size_t) -> void * { return nullptr; };
        osAllocator.resize = [](void *, size_t) -> void * { return nullptr; };
    }
    ~FailingAllocator() { osAllocator = saved; }

private:
    OsAllocatorFuncs saved;
};

} // namespace dixtest
