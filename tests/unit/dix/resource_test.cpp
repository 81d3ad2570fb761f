// Resource tables: growth, lookups by type and class, freeing with delete
// procedures that reach back into the table, server-made IDs and the
// access hook.
#include <vector>

#include <gtest/gtest.h>

#include "dix/dix_internal.h"
#include "dix_support.h"
#include "vantor/pixmap.h"
#include "vantor/screen.h"
#include "vantor/window.h"

using dixtest::Clients;
using dixtest::FailingAllocator;

namespace {

// One call of a delete procedure. The vector keeps the calls in order, so tests can check the
// sequence as well as the set.
struct Deleted {
    void *value;
    XID id;
};
std::vector<Deleted> deleted;

// Records the call and frees nothing, because the values in these tests are addresses of local or
// static variables.
int RecordDelete(void *value, XID id)
{
    deleted.push_back({value, id});
    return Success;
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        deleted.clear();
        plain = CreateNewResourceType(RecordDelete);
        // Zero is the answer when no type number is left, so it can't be used as a type.
        ASSERT_NE(plain, 0u);
    }
    void TearDown() override { deleted.clear(); }

    Clients c;
    RESTYPE plain = 0;
};

// Puts the client number above the client's own ID bits: IdOf(1, 77) is 0x40004D. The parts are
// joined with OR, so n must stay below the client bits.
XID IdOf(int client, uint32_t n)
{
    return (static_cast<XID>(client) << CLIENTOFFSET) | n;
}

// The table starts at 64 chains and doubles when a record is added to one that already averages
// four per chain. 256 records still fit 64 chains and the 257th makes it 128. From 2048 chains on
// it stops growing, so the chains get longer instead. The steps are cumulative: each adds to the
// records of the one before.
TEST_F(Resources, TableDoublesAtFourPerChainUpTo2048Chains)
{
    struct Step {
        int resources;
        int buckets;
    } steps[] = {{256, 64}, {257, 128}, {512, 128}, {513, 256}, {1025, 512}, {2049, 1024},
                 {4097, 2048}, {8192, 2048}, {8193, 2048}, {9000, 2048}};
    int added = 0;
    static int values[9000];
    for (const Step &s : steps) {
        for (; added < s.resources; added++)
            ASSERT_TRUE(AddResource(IdOf(1, added + 1), plain, &values[added]));
        EXPECT_EQ(dixResourceBuckets(1), s.buckets) << s.resources << " resources";
    }
    // Looks up every record after all the doublings, since each doubling has to move the records
    // to new chains. The distinct addresses show whether a lookup found the right one.
    for (int i = 0; i < added; i++)
        ASSERT_EQ(LookupIDByType(IdOf(1, i + 1), plain), &values[i]) << i;
    EXPECT_EQ(dixResourceCount(1), added);
}

TEST_F(Resources, FailedDoublingKeepsTheTableAndStillAdds)
{
    static int values[257];
    for (int i = 0; i < 256; i++)
        ASSERT_TRUE(AddResource(IdOf(1, i + 1), plain, &values[i]));
    // The doubling fails; the record itself still fits in the small table.
    OsAllocatorFuncs saved = osAllocator;
    // Static, because a lambda that converts to a plain function pointer can't capture a local
    // variable. It is set to zero separately so that a repeated run starts afresh.
    static int allocs;
    allocs = 0;
    // Refuses the first allocation, which is the larger table, and serves later ones, such as the
    // record itself.
    osAllocator.alloc = [](size_t n) -> void * { return allocs++ == 0 ? nullptr : malloc(n); };
    bool added = AddResource(IdOf(1, 300), plain, &values[256]);
    // Put back straight after the call, so the teardown and later tests have a working allocator.
    osAllocator = saved;
    EXPECT_TRUE(added);
    // 257 records now share 64 chains. Failing to grow costs speed but loses nothing.
    EXPECT_EQ(dixResourceBuckets(1), 64);
    EXPECT_EQ(LookupIDByType(IdOf(1, 300), plain), &values[256]);
    EXPECT_EQ(LookupIDByType(IdOf(1, 1), plain), &values[0]);
}

TEST_F(Resources, AddFailureFreesTheValueThroughItsType)
{
    int value;
    bool added;
    {
        // The inner scope limits the failing allocator to this one call.
        FailingAllocator fail;
        added = AddResource(IdOf(1, 5), plain, &value);
    }
    EXPECT_FALSE(added);
    // AddResource takes over the value even when it fails, so a caller must not free it again
    // after a FALSE result.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].value, &value);
    EXPECT_EQ(deleted[0].id, IdOf(1, 5));
    EXPECT_EQ(LookupIDByType(IdOf(1, 5), plain), nullptr);
}

TEST_F(Resources, DrawableClassFindsWindowsAndPixmapsButNotGCs)
{
    // Class bits are ORed into the type number. A lookup by class matches any record whose type
    // has one of the bits, while a lookup by type compares the whole type; that is why the window
    // isn't found as a pixmap below, although both are drawables.
    RESTYPE window = CreateNewResourceType(RecordDelete) | RC_CACHED | RC_DRAWABLE;
    RESTYPE pixmap = CreateNewResourceType(RecordDelete) | RC_CACHED | RC_DRAWABLE;
    RESTYPE gc = CreateNewResourceType(RecordDelete) | RC_CACHED;
    int w, p, g;
    ASSERT_TRUE(AddResource(IdOf(1, 1), window, &w));
    ASSERT_TRUE(AddResource(IdOf(1, 2), pixmap, &p));
    ASSERT_TRUE(AddResource(IdOf(1, 3), gc, &g));
    EXPECT_EQ(LookupIDByClass(IdOf(1, 1), RC_DRAWABLE), &w);
    EXPECT_EQ(LookupIDByClass(IdOf(1, 2), RC_DRAWABLE), &p);
    EXPECT_EQ(LookupIDByClass(IdOf(1, 3), RC_DRAWABLE), nullptr);
    EXPECT_EQ(LookupIDByClass(IdOf(1, 3), RC_ANY), &g);
    EXPECT_EQ(LookupIDByType(IdOf(1, 1), pixmap), nullptr);
    // The predefined types carry the same classes.
    EXPECT_TRUE(RT_WINDOW & RC_DRAWABLE);
    EXPECT_TRUE(RT_PIXMAP & RC_DRAWABLE);
    EXPECT_FALSE(RT_GC & RC_DRAWABLE);
}

TEST_F(Resources, ServerFakeIdsStartAt32AndClientFakeIdsCarryBit29)
{
    EXPECT_EQ(FakeClientID(0), 32u);
    EXPECT_EQ(FakeClientID(0), 33u);
    for (int i = 0; i < 100; i++) {
        XID id = FakeClientID(2);
        EXPECT_TRUE(id & SERVER_BIT);
        EXPECT_EQ(CLIENT_ID(id), 2);
    }
    // Each client has its own counter: the hundred IDs made for client 2 don't move client 1 from
    // its first.
    EXPECT_EQ(FakeClientID(1), IdOf(1, 0) | SERVER_BIT);
}

// The delete procedure of the first record frees further resources: one of
// the same ID and one of another ID.
XID otherId;
// Both this and otherId must be set by a test before it frees a record of the type that uses
// FreeOthers.
RESTYPE siblingType;
int FreeOthers(void *value, XID id)
{
    deleted.push_back({value, id});
    // FALSE lets the sibling's delete procedure run, so that it appears in the list too.
    FreeResourceByType(id, siblingType, FALSE);
    // The record must still be in the table, since FreeResource on an ID without records is fatal.
    FreeResource(otherId, RT_NONE);
    return Success;
}

TEST_F(Resources, DeleteProcedureFreeingOtherResourcesKeepsTheWalk)
{
    RESTYPE first = CreateNewResourceType(FreeOthers);
    siblingType = CreateNewResourceType(RecordDelete);
    RESTYPE third = CreateNewResourceType(RecordDelete);
    XID id = IdOf(1, 7);
    otherId = IdOf(1, 8);
    int a, b, d, o, keep;
    ASSERT_TRUE(AddResource(IdOf(1, 9), plain, &keep));
    ASSERT_TRUE(AddResource(otherId, plain, &o));
    ASSERT_TRUE(AddResource(id, third, &d));
    ASSERT_TRUE(AddResource(id, siblingType, &b));
    // New records go to the head of their chain, so this one is met first. Its procedure frees b
    // and o while the walk is under way, and the walk must then go on to d without touching the
    // records that have gone.
    ASSERT_TRUE(AddResource(id, first, &a)); // head of the chain: freed first

    FreeResource(id, RT_NONE);

    std::vector<void *> values;
    for (const Deleted &x : deleted)
        values.push_back(x.value);
    EXPECT_EQ(values, (std::vector<void *>{&a, &b, &o, &d}));
    EXPECT_EQ(LookupIDByClass(id, RC_ANY), nullptr);
    EXPECT_EQ(LookupIDByClass(otherId, RC_ANY), nullptr);
    EXPECT_EQ(LookupIDByType(IdOf(1, 9), plain), &keep);
    // Just the unrelated record is left, so the count also followed the nested frees.
    EXPECT_EQ(dixResourceCount(1), 1);
}

TEST_F(Resources, ClientCloseWithDeleteProceduresFreeingSiblings)
{
    RESTYPE first = CreateNewResourceType(FreeOthers);
    siblingType = CreateNewResourceType(RecordDelete);
    otherId = IdOf(2, 2);
    int a, b, o;
    ASSERT_TRUE(AddResource(IdOf(2, 1), siblingType, &b));
    ASSERT_TRUE(AddResource(IdOf(2, 1), first, &a));
    ASSERT_TRUE(AddResource(otherId, plain, &o));
    FreeClientResources(&c[2]);
    // Three calls for three records: none is freed twice, although two of them go from inside
    // another's delete procedure.
    EXPECT_EQ(deleted.size(), 3u);
    // No chains means that the table itself is gone, not just emptied.
    EXPECT_EQ(dixResourceBuckets(2), 0);
    EXPECT_EQ(dixResourceCount(2), 0);
}

TEST_F(Resources, SkipTypeFreesWithoutItsDeleteProcedure)
{
    int a, b;
    RESTYPE other = CreateNewResourceType(RecordDelete);
    ASSERT_TRUE(AddResource(IdOf(1, 3), plain, &a));
    ASSERT_TRUE(AddResource(IdOf(1, 3), other, &b));
    // The second argument names a type whose delete procedure is skipped. The record of that type
    // still leaves the table, so its value is then up to the caller.
    FreeResource(IdOf(1, 3), plain);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].value, &b);
    EXPECT_EQ(LookupIDByClass(IdOf(1, 3), RC_ANY), nullptr);
}

TEST_F(Resources, FreeByTypeAndChangeValue)
{
    int a, b;
    ASSERT_TRUE(AddResource(IdOf(1, 4), plain, &a));
    // Replaces the pointer in place. The old value gets no delete call, so whoever changes it
    // keeps the duty to free it.
    EXPECT_TRUE(ChangeResourceValue(IdOf(1, 4), plain, &b));
    EXPECT_FALSE(ChangeResourceValue(IdOf(1, 5), plain, &b));
    EXPECT_EQ(LookupIDByType(IdOf(1, 4), plain), &b);
    FreeResourceByType(IdOf(1, 4), plain, TRUE);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(LookupIDByType(IdOf(1, 4), plain), nullptr);
}

TEST_F(Resources, FreeingTheCachedDrawableLeavesTheRootInTheCache)
{
    WindowRecord root = {};
    root.drawable.id = IdOf(0, 0x123);
    WindowRecord *table[MAXSCREENS] = {&root};
    WindowTable = table;
    int w;
    ASSERT_TRUE(AddResource(IdOf(1, 6), plain, &w));
    // Makes the record the client's cached drawable. Unless freeing the ID also replaces the
    // cache, a later lookup could return the freed drawable.
    c[1].lastDrawableID = IdOf(1, 6);
    c[1].lastDrawable = reinterpret_cast<DrawableHeader *>(&w);
    FreeResource(IdOf(1, 6), RT_NONE);
    EXPECT_EQ(c[1].lastDrawable, &root.drawable);
    EXPECT_EQ(c[1].lastDrawableID, root.drawable.id);
    // The table is a local array, so the global pointer must not outlive this test.
    WindowTable = nullptr;
}

struct AccessCall {
    XID id;
    RESTYPE type;
    uint32_t mode;
};
std::vector<AccessCall> accessCalls;

// Logs each question and then answers: the value lets the lookup succeed, null makes it fail as if
// nothing had been found.
void *DenyWrites(ClientRecord *, XID id, uint32_t type, uint32_t mode, void *value)
{
    accessCalls.push_back({id, type, mode});
    return mode & SecurityWriteAccess ? nullptr : value;
}

TEST_F(Resources, AccessModesReachTheCheckAccessHook)
{
    accessCalls.clear();
    int v;
    RESTYPE drawable = CreateNewResourceType(RecordDelete) | RC_DRAWABLE;
    ASSERT_TRUE(AddResource(IdOf(1, 10), drawable, &v));
    c[2].checkAccess = DenyWrites;
    EXPECT_EQ(SecurityLookupIDByType(&c[2], IdOf(1, 10), drawable, SecurityReadAccess), &v);
    EXPECT_EQ(SecurityLookupIDByType(&c[2], IdOf(1, 10), drawable, SecurityWriteAccess), nullptr);
    EXPECT_EQ(SecurityLookupIDByClass(&c[2], IdOf(1, 10), RC_DRAWABLE, SecurityDestroyAccess), &v);
    ASSERT_EQ(accessCalls.size(), 3u);
    EXPECT_EQ(accessCalls[0].mode, SecurityReadAccess);
    EXPECT_EQ(accessCalls[1].mode, SecurityWriteAccess);
    EXPECT_EQ(accessCalls[2].mode, SecurityDestroyAccess);
    // The hook gets the record's full type, even though the lookup asked for a class.
    EXPECT_EQ(accessCalls[2].type, drawable);
    EXPECT_EQ(accessCalls[2].id, IdOf(1, 10));
    // Without a client, and for lookups that find nothing, the hook is not asked.
    EXPECT_EQ(SecurityLookupIDByType(nullptr, IdOf(1, 10), drawable, SecurityWriteAccess), &v);
    EXPECT_EQ(SecurityLookupIDByType(&c[2], IdOf(1, 11), drawable, SecurityReadAccess), nullptr);
    EXPECT_EQ(LookupIDByType(IdOf(1, 10), drawable), &v);
    EXPECT_EQ(accessCalls.size(), 3u);
    c[2].checkAccess = nullptr;
}

TEST_F(Resources, LegalNewIdRules)
{
    int v;
    ASSERT_TRUE(AddResource(IdOf(1, 20), plain, &v));
    EXPECT_FALSE(LegalNewID(IdOf(2, 21), &c[1]));  // another client's range
    EXPECT_FALSE(LegalNewID(IdOf(1, 20), &c[1]));  // in use
    EXPECT_TRUE(LegalNewID(IdOf(1, 21), &c[1]));   // above the highest used
    EXPECT_TRUE(LegalNewID(IdOf(1, 3), &c[1]));    // below, but free
    // IDs with the server bit are reserved for those the server makes on a client's behalf, so a
    // client may not choose one.
    EXPECT_FALSE(LegalNewID(IdOf(1, 3) | SERVER_BIT, &c[1]));
}

TEST_F(Resources, NewTypesAndClassesAndTheirReset)
{
    RESTYPE t = CreateNewResourceType(RecordDelete);
    EXPECT_GT(t, RT_LASTPREDEF);
    // Classes are handed out from the top bit downwards, one bit each.
    EXPECT_EQ(CreateNewResourceClass(), 0x10000000u);
    EXPECT_EQ(CreateNewResourceClass(), 0x08000000u);
    // A new generation numbers types and classes afresh.
    FreeClientResources(&c[0]);
    ASSERT_TRUE(InitClientResources(&c[0]));
    EXPECT_EQ(CreateNewResourceType(RecordDelete), 10u);
    EXPECT_EQ(CreateNewResourceClass(), 0x10000000u);
}

TEST_F(Resources, TypesAndClassesNeverMeet)
{
    // Classes down to bit 4 leave type numbers up to 15.
    for (RESTYPE bit = 0x10000000; bit >= 0x10; bit >>= 1)
        ASSERT_EQ(CreateNewResourceClass(), bit);
    // The next bit down would overlap the type numbers, so the answer is zero.
    EXPECT_EQ(CreateNewResourceClass(), 0u);
    RESTYPE last = 0;
    // Zero ends the loop once the numbers run out. With bit 4 taken as a class, the highest type
    // is 0x10 - 1 = 15.
    while (RESTYPE t = CreateNewResourceType(RecordDelete))
        last = t;
    EXPECT_EQ(last, 15u);
}

TEST_F(Resources, NeverRetainResourcesGoFirst)
{
    RESTYPE sticky = CreateNewResourceType(RecordDelete) | RC_NEVERRETAIN;
    int a, b;
    ASSERT_TRUE(AddResource(IdOf(3, 1), plain, &a));
    ASSERT_TRUE(AddResource(IdOf(3, 2), sticky, &b));
    // Frees the records whose type has the never-retain bit and leaves the client's others in
    // place.
    FreeClientNeverRetainResources(&c[3]);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].value, &b);
    EXPECT_EQ(LookupIDByType(IdOf(3, 1), plain), &a);
}

TEST_F(Resources, XidRangeAvoidsUsedIds)
{
    int v;
    XID lo, hi;
    GetXIDRange(3, FALSE, &lo, &hi);
    // With no records the whole range of the client is offered.
    EXPECT_EQ(lo, IdOf(3, 0));
    EXPECT_EQ(hi, IdOf(3, RESOURCE_ID_MASK));
    ASSERT_TRUE(AddResource(IdOf(3, 0x300000), plain, &v)); // upper half: keep the lower part
    ASSERT_TRUE(AddResource(IdOf(3, 5), plain, &v));        // lower half: keep the upper part
    GetXIDRange(3, FALSE, &lo, &hi);
    // The used ID 5 raises the low end to 6, and 0x300000 lowers the high end to 0x2FFFFF. The
    // range is free throughout but doesn't cover every free ID: 0 to 4 are left out.
    EXPECT_EQ(lo, IdOf(3, 6));
    EXPECT_EQ(hi, IdOf(3, 0x2FFFFF));
    // The server's own range starts at 32, the same place as its fake IDs.
    GetXIDRange(0, TRUE, &lo, &hi);
    EXPECT_EQ(lo, 32u);

    XID ids[4];
    ASSERT_TRUE(AddResource(IdOf(3, 1), plain, &v));
    // Unlike the range, the list picks single free IDs from the bottom up: with 1 and 5 used it
    // gives 0, 2, 3 and 4.
    EXPECT_EQ(GetXIDList(&c[3], 4, ids), 4u);
    EXPECT_EQ(ids[0], IdOf(3, 0));
    EXPECT_EQ(ids[1], IdOf(3, 2));
    EXPECT_EQ(ids[3], IdOf(3, 4));
}

void CountWalk(void *, XID, void *data)
{
    ++*static_cast<int *>(data);
}

TEST_F(Resources, WalkSelectsByType)
{
    RESTYPE other = CreateNewResourceType(RecordDelete);
    int v, n = 0;
    ASSERT_TRUE(AddResource(IdOf(2, 1), plain, &v));
    ASSERT_TRUE(AddResource(IdOf(2, 2), plain, &v));
    ASSERT_TRUE(AddResource(IdOf(2, 3), other, &v));
    WalkClientResources(&c[2], plain, CountWalk, &n);
    EXPECT_EQ(n, 2);
    n = 0;
    // Type 0 selects records of every type.
    WalkClientResources(&c[2], 0, CountWalk, &n);
    EXPECT_EQ(n, 3);
}

// Kept outside the test because the screen's destroy function has no argument for passing a
// counter.
int destroyedPixmaps;
int CountDestroy(PixmapRecord *)
{
    destroyedPixmaps++;
    return TRUE;
}

TEST_F(Resources, PixmapTypeDestroysThroughItsScreen)
{
    ScreenRecord screen = {};
    screen.DestroyPixmap = CountDestroy;
    PixmapRecord pixmap = {};
    // The pixmap type's delete procedure reaches the destroy function through this pointer, so a
    // pixmap must have its screen set before it is freed.
    pixmap.drawable.pScreen = &screen;
    destroyedPixmaps = 0;
    ASSERT_TRUE(AddResource(IdOf(1, 40), RT_PIXMAP, &pixmap));
    FreeResource(IdOf(1, 40), RT_NONE);
    EXPECT_EQ(destroyedPixmaps, 1);
}

using ResourcesDeathTest = Resources;

TEST_F(ResourcesDeathTest, FreeingAnAbsentIdIsFatal)
{
    // The statement runs in a child process, so the abort doesn't end the test program. 77 is
    // 0x4D, and client 1 adds 0x400000.
    EXPECT_DEATH(FreeResource(IdOf(1, 77), RT_NONE), "Freeing resource id=40004D which isn't there");
}

TEST_F(ResourcesDeathTest, AddingForAClientWithoutTableIsFatal)
{
    int v;
    EXPECT_DEATH(AddResource(IdOf(9, 1), plain, &v), "client not in use");
}

} // namespace
