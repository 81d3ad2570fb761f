// Board identification of probe mode: the console's graphics board gets an
// identifier (its PCI vendor and device for a PCI board, otherwise a Plug
// and Play display-adapter ID found by probing the registers of known chip
// families), and the device list Xdevices names the driver module for it.
// Every probe puts back each register it changes.
#include "ddx/boardid.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ddx/ddx.h"
#include "platform/hw.h"
#include "vantor/hwio.h"
#include "vantor/os.h"
#include "vantor/xcfg.h"
#include "vantor/xcfg_records.h"

extern "C" {
// Works out an identifier string for the display board, leaves it in ddxDetection with the bus,
// addresses and CRTC base found on the way, and uses it to pick a module name from Xdevices.
// ddxReadDevices starts it all by calling ddxIdentifyBoard, which looks for a PCI board, maps the
// video BIOS, finds the CRTC base and runs the port probes in table order until identifier is set.
// The base has to come first, since several probes give up without it. The BIOS scan and the last
// word-port probe run even after a match, and a later found() replaces the earlier result.
DDXDetectionRec ddxDetection;
}

namespace {

constexpr uint16_t kAttr = 0x3C0, kAttrRead = 0x3C1, kSeq = 0x3C4, kGfx = 0x3CE;
constexpr uint32_t kBiosBase = 0xC0000, kBiosSize = 0x8000;

// Points at a string literal or at the static PCI text, so it is not freed. Null means no match
// yet, which is what the probe loop tests.
const char *identifier = nullptr;
// Null outside the mapping's lifetime or when mapping failed; both text searches then report no
// match.
const unsigned char *videoBios = nullptr;

// Gives 0x3D4 or 0x3B4, with the data port one above. It is meaningful only once haveCrtc() holds,
// because a base of 0 would yield port 4.
uint16_t crtcIndex()
{
    return uint16_t(ddxDetection.crtcBase + 4);
}

// Leaves index selected in the index register; a caller that needs the former index must save it
// beforehand.
uint8_t rd(uint16_t port, uint8_t index)
{
    platformOutb(port, index);
    return platformInb(uint16_t(port + 1));
}

// The index stays selected afterwards, so probe7 can read the index port directly after a write.
void wr(uint16_t port, uint8_t index, uint8_t value)
{
    platformOutb(port, index);
    platformOutb(uint16_t(port + 1), value);
}

// The bits of mask at port take both 0 and 1.
bool portWritable(uint16_t port, uint8_t mask)
{
    // Two passes are needed: a bit stuck at 1 fails the first and a bit stuck at 0 the second.
    // With mask 0x1F, a port that always reads 0xFF gives a = 0x1F and is refused.
    uint8_t old = platformInb(port);
    platformOutb(port, uint8_t(old & ~mask));
    uint8_t a = platformInb(port) & mask;
    platformOutb(port, uint8_t(old | mask));
    uint8_t b = platformInb(port) & mask;
    platformOutb(port, old);
    return a == 0 && b == mask;
}

bool regWritable(uint16_t port, uint8_t index, uint8_t mask)
{
    uint8_t oldIndex = platformInb(port);
    uint8_t old = rd(port, index);
    wr(port, index, uint8_t(old & ~mask));
    uint8_t a = rd(port, index) & mask;
    wr(port, index, uint8_t(old | mask));
    uint8_t b = rd(port, index) & mask;
    // The data goes back while index is still selected; restoring oldIndex first would send it to
    // another register.
    wr(port, index, old);
    platformOutb(port, oldIndex);
    return a == 0 && b == mask;
}

// The index register reads back the index written.
bool indexReadsBack(uint16_t port, uint8_t index, uint8_t expect)
{
    // expect may differ from index: writing 0xFF and expecting 0x3F checks that the two top bits
    // are not held.
    uint8_t old = platformInb(port);
    platformOutb(port, index);
    bool ok = platformInb(port) == expect;
    platformOutb(port, old);
    return ok;
}

// With the lock register at locked, a change of mask bits of the test
// register is ignored; at unlocked it is taken.
bool lockTest(uint16_t lockPort, uint8_t lockIndex, uint8_t lockMask, uint8_t locked, uint8_t unlocked,
              uint16_t testPort, uint8_t testIndex, uint8_t testMask)
{
    // Both old values are taken before the lock is touched. Only lockMask bits of the lock change:
    // mask 0x10 with values 0x00 and 0x10 moves bit 4 alone.
    uint8_t lockOld = rd(lockPort, lockIndex);
    uint8_t testOld = rd(testPort, testIndex);
    wr(lockPort, lockIndex, uint8_t((lockOld & ~lockMask) | (locked & lockMask)));
    uint8_t t = rd(testPort, testIndex);
    wr(testPort, testIndex, uint8_t(t ^ testMask));
    // One changed bit of testMask is enough to fail here, whereas the unlocked pass needs all of
    // them to change.
    bool ignored = ((rd(testPort, testIndex) ^ t) & testMask) == 0;
    wr(testPort, testIndex, t);
    wr(lockPort, lockIndex, uint8_t((lockOld & ~lockMask) | (unlocked & lockMask)));
    // Read again, since the value seen with the lock open may differ from the one seen with it
    // closed.
    t = rd(testPort, testIndex);
    wr(testPort, testIndex, uint8_t(t ^ testMask));
    bool taken = ((rd(testPort, testIndex) ^ t) & testMask) == testMask;
    // The test register is restored while the lock is still open; with the order reversed, a chip
    // that was locked at entry would ignore the write.
    wr(testPort, testIndex, testOld);
    wr(lockPort, lockIndex, lockOld);
    return ignored && taken;
}

bool haveCrtc()
{
    return ddxDetection.crtcBase != 0;
}

void found(const char *id)
{
    identifier = id;
}

bool biosHolds(const char *text, uint32_t at)
{
    // The text has to fit wholly inside the mapped window, and its terminating NUL is not
    // compared.
    size_t n = strlen(text);
    return videoBios && at + n <= kBiosSize && memcmp(videoBios + at, text, n) == 0;
}

const unsigned char *biosFind(const char *text)
{
    if (!videoBios)
        return nullptr;
    // The search goes by length because a binary image can contain zero bytes, which would stop a
    // string search.
    return static_cast<const unsigned char *>(memmem(videoBios, kBiosSize, text, strlen(text)));
}

// The video BIOS image is mapped for the identification only.
void mapVideoBios()
{
    void *where = nullptr;
    videoBios = nullptr;
    // The service stores the mapped address through the pointer passed as an integer; where stays
    // null if it stores nothing.
    if (OSsvc(OSSVC_MAP, reinterpret_cast<unsigned long>(&where), kBiosBase, kBiosSize, 0) && where)
        videoBios = static_cast<const unsigned char *>(where);
}

void unmapVideoBios()
{
    if (videoBios)
        OSsvc(OSSVC_UNMAP, reinterpret_cast<unsigned long>(videoBios), kBiosSize, 0, 0);
    videoBios = nullptr;
}

// ---- Step 2: the CRTC base ----

void findCrtcBase()
{
    // 0x3D0 is tried first and the first success wins. If neither base answers, crtcBase keeps the
    // 0 that haveCrtc() takes as absent.
    for (uint16_t base : {uint16_t(0x3D0), uint16_t(0x3B0)}) {
        uint16_t index = uint16_t(base + 4);
        uint8_t oldIndex = platformInb(index);
        platformOutb(index, 0x0C);
        bool selects = platformInb(index) == 0x0C;
        bool ok = false;
        // The data port is written only after the index has read back, so a base with nothing
        // behind it gets no data writes.
        if (selects) {
            uint8_t old = platformInb(uint16_t(index + 1));
            platformOutb(uint16_t(index + 1), 0x00);
            bool zero = platformInb(uint16_t(index + 1)) == 0x00;
            platformOutb(uint16_t(index + 1), 0xFF);
            bool ones = platformInb(uint16_t(index + 1)) == 0xFF;
            platformOutb(uint16_t(index + 1), old);
            ok = zero && ones;
        }
        platformOutb(index, oldIndex);
        if (ok) {
            ddxDetection.crtcBase = base;
            break;
        }
    }
    if (!haveCrtc())
        return;
    // The attribute controller's register 0x14 is exercised like the
    // other registers; the result names no chip.
    uint16_t status = uint16_t(ddxDetection.crtcBase + 0x0A);
    // Reading the status port resets the attribute controller's flip-flop, so the next write to
    // 0x3C0 is taken as an index. Bit 0x20 in that index keeps the display enabled.
    platformInb(status);
    platformOutb(kAttr, 0x14 | 0x20);
    uint8_t old = platformInb(kAttrRead);
    platformOutb(kAttr, uint8_t(old ^ 0x0F));
    // Another reset makes the next write an index again, so that old reaches register 0x14.
    platformInb(status);
    platformOutb(kAttr, 0x14 | 0x20);
    platformOutb(kAttr, old);
    platformInb(status);
}

// ---- Step 3: the ISA probes, in order ----

void probe1()
{
    if (indexReadsBack(kSeq, 0x1F, 0x1F) && lockTest(kSeq, 0x1D, 0x01, 0x00, 0x01, kSeq, 0x1A, 0xFF))
        found("PNP09E0");
}

void probe2()
{
    // The BIOS text gates the port test, so boards without it do not have 0x42EC written.
    if (!biosHolds("761295520", 0x31))
        return;
    uint16_t old = platformInw(0x42EC);
    platformOutw(0x42EC, uint16_t(~old));
    // The cast matters because ~old is computed as int: for 0x1234 it is 0xFFFFEDCB, which could
    // not equal the 0xEDCB read from the port.
    bool writable = platformInw(0x42EC) == uint16_t(~old);
    platformOutw(0x42EC, old);
    found(writable ? "PNP0916" : "PNP090D");
}

void probe3()
{
    if (haveCrtc() && lockTest(crtcIndex(), 0x1A, 0x10, 0x00, 0x10, crtcIndex(), 0x19, 0x0C))
        found("PNP09E1");
}

void probe4and5()
{
    uint8_t setup = platformInb(0x46E8);
    platformOutb(0x46E8, 0x16);
    // The ID is read between the two writes to 0x46E8, and judged only after the second.
    uint8_t id = platformInb(0x104);
    platformOutb(0x46E8, 0x0E);
    (void)setup;
    if (id == 0xA5) {
        found("PNP0930");
        return;
    }
    // Here the lock is closed with bit 0 at 1 and open at 0, and the register it guards is in the
    // graphics pair rather than in the pair at 0x3D6.
    if (portWritable(0x3D6, 0x1F) && lockTest(0x3D6, 0x15, 0x01, 0x01, 0x00, kGfx, 0x08, 0xFF))
        found("PNP0931");
}

void probe6()
{
    uint8_t old = rd(kSeq, 6);
    wr(kSeq, 6, 0xED);
    // Ordinary storage would return 0xED and fail; the register has to answer 0x0F to one key and
    // 0x12 to the other.
    bool locked = rd(kSeq, 6) == 0x0F;
    wr(kSeq, 6, 0x12);
    bool unlocked = rd(kSeq, 6) == 0x12;
    // Register 7 is read while 0x12 is still in place, before old goes back.
    if (locked && unlocked)
        found((rd(kSeq, 7) & 0xF0) ? "PNP0914" : "PNP0905");
    wr(kSeq, 6, old);
}

void probe7()
{
    uint8_t oldIndex = platformInb(kGfx);
    uint8_t old = rd(kGfx, 0x0F);
    wr(kGfx, 0x0F, 5);
    // This reads the index port, not the data: after 5 is written it must show 0x7F, and after
    // 0x0A the plain index 0x0F.
    bool a = platformInb(kGfx) == 0x7F;
    wr(kGfx, 0x0F, 0x0A);
    bool b = platformInb(kGfx) == 0x0F && rd(kGfx, 0x0F) == 0x0F;
    if (a && b) {
        uint8_t r = rd(kGfx, 0x0C);
        // For example, r = 0x28 has bit 7 clear and gives kind 5, while 0x30 and 0x38 give 6 and
        // 7. Other values set no identifier, so the later probes still run.
        int kind = (r >> 3) & 7;
        if (!(r & 0x80) && kind == 5)
            found("PNP0915");
        else if (!(r & 0x80) && (kind == 6 || kind == 7))
            found("PNP0910");
    }
    wr(kGfx, 0x0F, old);
    platformOutb(kGfx, oldIndex);
}

void probe8()
{
    uint8_t oldIndex = platformInb(0x3DE);
    bool first = portWritable(0x3DE, 0x1F) && (platformInb(0x3DE) & 0xE0) && regWritable(0x3DE, 0x0D, 0x38);
    bool mirror = false;
    if (!first) {
        uint8_t old = rd(0x3DE, 0x25);
        mirror = true;
        // 0101 and 1010 together put each of the four bits at both values, and both must show up
        // in registers 0x23 and 0x24.
        for (uint8_t v : {uint8_t(0x05), uint8_t(0x0A)}) {
            wr(0x3DE, 0x25, uint8_t((old & 0xF0) | v));
            if ((rd(0x3DE, 0x23) & 0x0F) != v || (rd(0x3DE, 0x24) & 0x0F) != v)
                mirror = false;
        }
        wr(0x3DE, 0x25, old);
    }
    platformOutb(0x3DE, oldIndex);
    if (first || mirror)
        found("PNP090F");
}

void probe9()
{
    if (!portWritable(0x3DE, 0x0F))
        return;
    uint8_t oldIndex = platformInb(0x3DE);
    uint8_t r8 = rd(0x3DE, 8);
    wr(0x3DE, 8, uint8_t(~r8));
    bool readOnly = rd(0x3DE, 8) == r8;
    wr(0x3DE, 8, r8);
    // Register 8 must have ignored its complement and hold 7 in its low five bits before register
    // 9 is written at all.
    bool ok = readOnly && (r8 & 0x1F) == 7 && regWritable(0x3DE, 9, 0x0F);
    if (ok) {
        uint8_t r9 = rd(0x3DE, 9);
        wr(0x3DE, 9, uint8_t(r9 ^ 0xF0));
        // The low nibble has just proved writable; the high nibble must ignore the flip.
        ok = ((rd(0x3DE, 9) ^ r9) & 0xF0) == 0;
        wr(0x3DE, 9, r9);
    }
    platformOutb(0x3DE, oldIndex);
    if (ok)
        found("PNP0918");
}

void probe10()
{
    uint8_t old5 = rd(kSeq, 5);
    uint8_t oldA = rd(kSeq, 0x0A);
    wr(kSeq, 5, 0);
    uint8_t v = rd(kSeq, 0x0A);
    wr(kSeq, 0x0A, uint8_t(~v));
    // With register 5 at 0 some bit must still change, and with it at 1 the complement must be
    // stored exactly.
    bool changesLocked = rd(kSeq, 0x0A) != v;
    wr(kSeq, 5, 1);
    v = rd(kSeq, 0x0A);
    wr(kSeq, 0x0A, uint8_t(~v));
    bool exact = rd(kSeq, 0x0A) == uint8_t(~v);
    // Restored, and the version read, while register 5 still holds 1; old5 goes back last.
    wr(kSeq, 0x0A, oldA);
    uint8_t version = uint8_t(rd(kSeq, 8) >> 4);
    wr(kSeq, 5, old5);
    if (changesLocked && exact && version == 2)
        found("PNP0940");
    else if (changesLocked && exact && version == 3)
        found("PNP0941");
}

void probe11()
{
    if (lockTest(kGfx, 9, 0xFF, 0xD9, 0x26, kGfx, 0x0A, 0x0F))
        found("PNP09E2");
}

void probe12()
{
    if (!haveCrtc() || !indexReadsBack(crtcIndex(), 0xFF, 0x3F))
        return;
    if (!lockTest(crtcIndex(), 0x38, 0xFF, 0xB7, 0x48, crtcIndex(), 0x35, 0x30))
        return;
    // lockTest has put the lock back, so 0x48 is written again before register 0x30 is read.
    uint8_t old = rd(crtcIndex(), 0x38);
    wr(crtcIndex(), 0x38, 0x48);
    uint8_t chip = rd(crtcIndex(), 0x30);
    wr(crtcIndex(), 0x38, old);
    found((chip >> 4) == 8 ? "PNP0909" : "PNP0913");
}

void probe13()
{
    rd(kSeq, 0x0B);
    uint8_t v = rd(kSeq, 0x0E);
    wr(kSeq, 0x0E, v);
    uint8_t r = rd(kSeq, 0x0E);
    // Writing v must bring it back with bit 1 inverted, as 0x40 returning 0x42. Writing the
    // inverted value then makes such a register read v again; one that simply stores v is already
    // unchanged.
    if (r == uint8_t(v ^ 0x02)) {
        wr(kSeq, 0x0E, uint8_t(v ^ 0x02));
        found("PNP0903");
    }
}

uint8_t attrRead(uint8_t index)
{
    // Resets the flip-flop so that index is taken as an index. The port comes from crtcBase, so
    // callers must have checked haveCrtc().
    platformInb(uint16_t(ddxDetection.crtcBase + 0x0A));
    platformOutb(kAttr, index);
    return platformInb(kAttrRead);
}

void attrWrite(uint8_t index, uint8_t value)
{
    platformInb(uint16_t(ddxDetection.crtcBase + 0x0A));
    platformOutb(kAttr, index);
    platformOutb(kAttr, value);
}

void probe14()
{
    if (!haveCrtc())
        return;
    uint16_t mode = uint16_t(ddxDetection.crtcBase + 8);
    platformOutb(0x3BF, 3);
    platformOutb(mode, 0xA0);
    uint8_t old = attrRead(0x36);
    attrWrite(0x36, uint8_t(old ^ 0x1C));
    // Three bits are flipped but only 0x10 may change: a register that takes all of 0x1C fails,
    // and so does one that takes none.
    bool keyed = ((attrRead(0x36) ^ old) & 0x1C) == 0x10;
    attrWrite(0x36, old);
    if (keyed) {
        if (regWritable(crtcIndex(), 0x23, 0x07)) {
            found("PNP09E3");
        } else if (regWritable(crtcIndex(), 0x33, 0x0F)) {
            // Provisional: the tests below may replace it with a narrower identifier.
            found("PNP0906");
            if (portWritable(0x217A, 0xFF)) {
                uint8_t was = platformInb(0x217A);
                platformOutb(0x217A, 0xAA);
                bool aa = platformInb(0x217A) == 0xAA;
                platformOutb(0x217A, 0x55);
                bool five = platformInb(0x217A) == 0x55;
                platformOutb(0x217A, was);
                if (aa && five)
                    found("PNP0912");
            }
            // identifier cannot be null here, as found() has just run; the comparison skips this
            // step when the port test has already refined the result.
            if (strcmp(identifier, "PNP0906") == 0) {
                uint32_t address = (uint32_t(rd(crtcIndex(), 0x21)) << 8) | (uint32_t(rd(crtcIndex(), 0x22)) << 16) |
                                   (uint32_t(rd(crtcIndex(), 0x23)) << 24);
                // The low byte is always 0, so registers 0x21 to 0x23 holding 0x21, 0, 0 give port
                // 0x2100. Larger addresses are refused because the cast to 16 bits would read an
                // unrelated port.
                if (address <= 0xFFFE && platformInw(uint16_t(address)) == 0x100C)
                    found("PNP091A");
            }
        }
    }
    platformOutb(mode, 0x29);
    platformOutb(0x3BF, 1);
}

void probe15()
{
    if (!haveCrtc())
        return;
    uint8_t old6 = rd(kSeq, 6);
    uint8_t oldC = rd(crtcIndex(), 0x0C);
    wr(kSeq, 6, 0xEA);
    wr(crtcIndex(), 0x0C, 0x55);
    // The expected 0xBF equals 0x55 XOR 0xEA, the two bytes just written.
    bool ok = rd(crtcIndex(), 0x1F) == 0xBF;
    wr(crtcIndex(), 0x0C, oldC);
    wr(kSeq, 6, old6);
    if (ok)
        found("PNP0901");
}

void probe16()
{
    if (!lockTest(kGfx, 0x0F, 0xFF, 0x0A, 0x05, kGfx, 9, 0x7F))
        return;
    // Kept unless the CRTC test below succeeds; that test needs 0xA0 in register 0x34 while 0x32
    // is tried.
    found("PNP0907");
    if (haveCrtc() && indexReadsBack(crtcIndex(), 0xFF, 0x3F)) {
        uint8_t old = rd(crtcIndex(), 0x34);
        wr(crtcIndex(), 0x34, 0xA0);
        if (regWritable(crtcIndex(), 0x32, 0x04))
            found("PNP0908");
        wr(crtcIndex(), 0x34, old);
    }
}

void probe17()
{
    if (indexReadsBack(kSeq, 0x1F, 0x1F) && lockTest(kSeq, 0x11, 0x20, 0x20, 0x00, kSeq, 5, 0x80) &&
        ((rd(kSeq, 7) >> 5) & 7) == 2)
        found("PNP09E3");
}

// One adapter slot of the POS-style set-up ports: the ID and the second
// and fourth option registers.
bool adapterIn(int bus, int slot)
{
    // The caller must have selected the slot already, since these ports are the same for all
    // slots.
    uint16_t id = uint16_t(platformInb(0x100) | (platformInb(0x101) << 8));
    uint8_t option2 = platformInb(0x102);
    uint8_t option4 = platformInb(0x104);
    if (id < 0x8FD8 || id > 0x8FDB || !(option2 & 1))
        return false;
    // With option2 = 0x13 the instance is 1, giving extendedBase 0x2110 and romAddress 0xC1C00 +
    // 0x2000 + 0x80 = 0xC3C80.
    uint32_t instance = (option2 >> 1) & 7;
    ddxDetection.bus = uint32_t(bus);
    ddxDetection.location = uint32_t(slot);
    ddxDetection.adapterId = id;
    ddxDetection.extendedBase = uint16_t(0x2100 + instance * 16);
    ddxDetection.romAddress = 0xC1C00 + ((option2 >> 4) & 0xF) * 0x2000u + instance * 128;
    // With option4 = 0x81 and instance 1 this is 0x80400000. The cast comes before the shift
    // because the result can need bit 31.
    ddxDetection.memoryAddress = (uint32_t(option4 & 0xFE) << 24) | (instance << 22);
    found(id == 0x8FDB ? "PNP0911" : "PNP090C");
    return true;
}

void probe18()
{
    for (int slot = 0; slot < 8; slot++) {
        uint16_t select = uint16_t(0x108 + slot);
        platformOutb(select, uint8_t(slot + 8));
        bool hit = adapterIn(DDX_BUS_ISA, slot);
        // The slot is deselected before hit is tested, so a match does not return with it still
        // selected.
        platformOutb(select, uint8_t(slot));
        if (hit)
            return;
    }
    platformOutb(0x96, 0);
    platformOutb(0x94, 0xDF);
    bool hit = adapterIn(DDX_BUS_MCA, 0);
    platformOutb(0x94, 0xFF);
    if (hit)
        return;
    for (int slot = 0; slot < 8; slot++) {
        platformOutb(0x96, uint8_t(slot + 8));
        // Slots are recorded as 1 to 8, leaving location 0 for the adapter reached through port
        // 0x94.
        hit = adapterIn(DDX_BUS_MCA, slot + 1);
        platformOutb(0x96, uint8_t(slot));
        if (hit)
            return;
    }
}

typedef void (*Probe)();
// Order decides the result: the loop stops at the first probe that sets identifier, so a board
// that would satisfy two probes gets the earlier one's answer.
constexpr Probe kIsaProbes[] = {
    probe1, probe2, probe3, probe4and5, probe6, probe7, probe8, probe9, probe10,
    probe11, probe12, probe13, probe14, probe15, probe16, probe17, probe18,
};

// ---- Steps 4 and 5 ----

void vlbBiosScan()
{
    // Runs whatever the probes found and overrides them on a match. An image containing both texts
    // counts as the first.
    if (biosFind("VIPER VLB")) {
        found("PNP090E");
        ddxDetection.memoryAddress = 0xA0000000;
        ddxDetection.romAddress = 0xA0200000;
    } else if (biosFind("P9000 VLB")) {
        found("PNP090E");
        ddxDetection.memoryAddress = 0xC0000000;
        ddxDetection.romAddress = 0xC0200000;
    }
}

bool wordReadsBack(uint16_t port)
{
    uint16_t old = platformInw(port);
    // The two patterns are complements, so all 16 bits are tried at both values.
    platformOutw(port, 0x55AA);
    bool a = platformInw(port) == 0x55AA;
    platformOutw(port, 0xAA55);
    bool b = platformInw(port) == 0xAA55;
    platformOutw(port, old);
    return a && b;
}

void probe8514()
{
    platformOutw(0x42E8, 0x9000);
    platformOutw(0x42E8, 0x5000);
    platformInw(0x96E8);
    platformInw(0x96E8);
    // Returning here leaves any earlier identifier standing; past this point each path replaces
    // it, even a PCI one.
    if (!wordReadsBack(0x92E8))
        return;
    if (!wordReadsBack(0x52EE)) {
        found("PNP0902");
        return;
    }
    uint16_t old = platformInw(0x42EE);
    uint16_t complement = uint16_t(~old);
    platformOutw(0x42EE, complement);
    uint16_t back = platformInw(0x42EE);
    platformOutw(0x42EE, old);
    // Only the low five bits decide: old = 0x0003 gives the complement 0xFFFC, so they must read
    // back as 0x1C.
    found(((back ^ complement) & 0x1F) == 0 ? "PNP090A" : "PNP090B");
}

} // namespace

// buffer must have room for DDX_IDENTIFIER_SIZE bytes.
extern "C" void ddxIdentifyBoard(char *buffer)
{
    memset(&ddxDetection, 0, sizeof ddxDetection);
    identifier = nullptr;
    // Static because ddxDetection.identifier still points here after the return; the next call may
    // overwrite it.
    static char pciText[16];
    unsigned long handle = PCIFindDevice(PCI_START, 0xFFFF, nullptr);
    if (handle && handle != PCI_NONE) {
        uint32_t ids = uint32_t(PCIReadConfig(handle, 0));
        // The vendor is the low half of the first configuration word: 0x00B81013 becomes
        // PCI1013,00B8.
        snprintf(pciText, sizeof pciText, "PCI%04X,%04X", unsigned(ids & 0xFFFF), unsigned(ids >> 16));
        ddxDetection.bus = DDX_BUS_PCI;
        ddxDetection.location = uint32_t(handle);
        found(pciText);
    }
    mapVideoBios();
    // The index registers the probes select go back as they were.
    uint8_t seqIndex = platformInb(kSeq), gfxIndex = platformInb(kGfx);
    findCrtcBase();
    uint8_t crtc = haveCrtc() ? platformInb(crtcIndex()) : 0;
    for (Probe p : kIsaProbes) {
        // A PCI board has already set identifier, so none of the table's probes run for it.
        if (identifier)
            break;
        p();
    }
    platformOutb(kSeq, seqIndex);
    platformOutb(kGfx, gfxIndex);
    if (haveCrtc())
        platformOutb(crtcIndex(), crtc);
    // Must come before the unmapping, as it searches the mapped image.
    vlbBiosScan();
    unmapVideoBios();
    probe8514();
    if (!identifier)
        identifier = "PNP0900";
    ddxDetection.identifier = identifier;
    snprintf(buffer, DDX_IDENTIFIER_SIZE, "%s", identifier);
}

extern "C" void ddxReadDevices(void)
{
    char id[DDX_IDENTIFIER_SIZE];
    ddxIdentifyBoard(id);
    // Detection is complete by now, so a missing list leaves ddxDetection filled and the board's
    // module as it was.
    const char *path = XcfgResolvePathname(nullptr, "Xdevices", nullptr, "%H/etc/%N");
    FILE *f = path ? fopen(path, "r") : nullptr;
    if (!f)
        return;
    static char prefix[2048], module[2048];
    // The widths leave room for the NUL in the 2048-byte buffers.
    while (fscanf(f, "%2047s %2047s", prefix, module) == 2) {
        // The list entry need only be a prefix of the identifier: PCI1013 matches PCI1013,00B8.
        // The first match ends the search, so narrower entries must stand above wider ones.
        if (strncmp(id, prefix, strlen(prefix)) != 0)
            continue;
        XcfgXQARec *board = ddxInfo.numScreens > 0 && ddxInfo.screens[0] ? ddxInfo.screens[0]->board : nullptr;
        if (board) {
            char *copy = strdup(module);
            // The old name is freed only once the copy exists, so running out of memory keeps the
            // previous module.
            if (copy) {
                free(board->module);
                board->module = copy;
            }
        }
        break;
    }
    fclose(f);
}
