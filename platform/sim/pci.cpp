// PCI configuration space through mechanism 1 (0xCF8/0xCFC) or
// mechanism 2 (0xCF8 enable, 0xCFA forward, data at 0xC000-0xCFFF).
#include "sim_internal.h"

namespace sim {

namespace {

// Assembles the bytes little-endian, as configuration space is laid out, whatever the alignment of
// c.
uint32_t get32(const uint8_t *c, int reg)
{
    return uint32_t(c[reg]) | uint32_t(c[reg + 1]) << 8 | uint32_t(c[reg + 2]) << 16 | uint32_t(c[reg + 3]) << 24;
}

// Covers the six base address registers at 0x10-0x27, so 0x24 gives 5. Any other register gives
// -1.
int barIndex(int reg)
{
    return reg >= 0x10 && reg < 0x28 ? (reg - 0x10) / 4 : -1;
}

// Reads `size` bytes at config register reg (any alignment within the
// dword) of bus/device/function; all ones when nothing answers.
uint32_t configRead(int bus, int device, int function, int reg, int size)
{
    PciFunction *f = pciFind(bus, device, function);
    if (!f)
        return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    uint32_t dword = pciRead32(*f, reg & 0xFC);
    // Moves the addressed byte to the bottom: two bytes at register 0x0E come from the dword at
    // 0x0C shifted right by 16. The callers ensure that reg & 3 plus size is at most 4.
    uint32_t v = dword >> (8 * (reg & 3));
    return size == 4 ? v : v & ((1u << (8 * size)) - 1);
}

void configWrite(int bus, int device, int function, int reg, int size, uint32_t value)
{
    PciFunction *f = pciFind(bus, device, function);
    if (f)
        pciWrite(*f, reg, size, value);
}

} // namespace

// The first match in list order wins. A mirrored function 0 also answers for the other function
// numbers of its device; null means that nothing answers.
PciFunction *pciFind(int bus, int device, int function)
{
    Machine &m = machine();
    for (PciFunction &f : m.pci)
        if (f.bus == bus && f.device == device && (f.function == function || (f.mirror && f.function == 0)))
            return &f;
    return nullptr;
}

uint32_t pciRead32(PciFunction &f, int reg)
{
    reg &= 0xFC;
    int bar = barIndex(reg);
    // Base addresses live in f.bars and not in f.config, and one without a size reads as zero.
    if (bar >= 0)
        return f.bars[bar].size ? f.bars[bar].value : 0;
    return get32(f.config, reg);
}

void pciWrite(PciFunction &f, int reg, int size, uint32_t value)
{
    // Works byte by byte, so that each register's write rule holds for narrow writes and for
    // writes that span several registers.
    for (int i = 0; i < size; i++) {
        int r = reg + i;
        uint8_t b = uint8_t(value >> (8 * i));
        if (r > 0xFF)
            return;
        int bar = barIndex(r & 0xFC);
        if (bar >= 0) {
            Bar &br = f.bars[bar];
            if (!br.size)
                continue;
            // Address bits below the size read back as zero; the low flag
            // bits are fixed.
            uint32_t flags = br.io ? 0x3u : 0xFu;
            // Relies on br.size being a power of two. A driver sizes a 16 MB memory bar by writing
            // 0xFFFFFFFF: writable is 0xFF000000, so it reads back 0xFF000000 plus the flag bits.
            uint32_t writable = ~(br.size - 1) & ~flags;
            int shift = 8 * (r & 3);
            uint32_t v = (br.value & ~(0xFFu << shift)) | uint32_t(b) << shift;
            br.value = (v & writable) | (br.value & flags);
            continue;
        }
        switch (r) {
        case 0x04: // command: I/O, memory, bus master, VGA snoop and the rest
            f.config[r] = b;
            break;
        case 0x05:
            // Only the low three bits of the upper command byte can be set; the others are stored
            // as zero.
            f.config[r] = b & 0x07;
            break;
        case 0x06:
        case 0x07: // status bits clear when written with one
            // A status byte of 0x22 written with 0x20 becomes 0x02, and writing zeros changes
            // nothing.
            f.config[r] &= uint8_t(~b);
            break;
        case 0x0C:
        case 0x0D:
        case 0x0F:
        case 0x3C:
            f.config[r] = b;
            break;
        default:
            if (f.config[0x0E] & 0x7F) { // bridges: bus numbers and windows
                if (r >= 0x18 && r < 0x30)
                    f.config[r] = b;
            }
            break;
        }
    }
}

// Returns true when the access belongs to the configuration ports, even if no device answers.
// False leaves the port to the other models.
bool pciPortIo(uint16_t port, int size, uint32_t *value, bool write)
{
    Machine &m = machine();
    if (m.mechanism == 1) {
        if (port == 0xCF8 && size == 4) {
            if (write)
                m.cf8 = *value & 0x80FFFFFC;
            else
                *value = m.cf8;
            return true;
        }
        // An access running past 0xCFF is not claimed whole. A word at 0xCFF goes back to
        // portAccess, which splits it into bytes at 0xCFF and 0xD00.
        if (port >= 0xCFC && port <= 0xCFF && (port & 3) + size <= 4) {
            // With the enable bit clear the data port still answers: reads give all ones and
            // writes are dropped.
            if (!(m.cf8 & 0x80000000)) {
                if (!write)
                    *value = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
                return true;
            }
            // With cf8 at 0x80001810, a word read at 0xCFE addresses bus 0, device 3, function 0,
            // register 0x12.
            int bus = int(m.cf8 >> 16) & 0xFF, dev = int(m.cf8 >> 11) & 0x1F, fn = int(m.cf8 >> 8) & 7;
            int reg = int(m.cf8 & 0xFC) + (port & 3);
            if (write)
                configWrite(bus, dev, fn, reg, size, *value);
            else
                *value = configRead(bus, dev, fn, reg, size);
            return true;
        }
        if (port >= 0xCF8 && port <= 0xCFB && size < 4) {
            // Narrow accesses do not reach the address register.
            if (!write)
                *value = (1u << (8 * size)) - 1;
            return true;
        }
        return false;
    }
    if (m.mechanism == 2) {
        if (port == 0xCF8 && size == 1) {
            if (write)
                m.cse = uint8_t(*value);
            else
                *value = m.cse;
            return true;
        }
        if (port == 0xCFA && size == 1) {
            if (write)
                m.forward = uint8_t(*value);
            else
                *value = m.forward;
            return true;
        }
        if ((port == 0xCF9 || port == 0xCFB) && size == 1) {
            if (!write)
                *value = 0xFF;
            return true;
        }
        // The window opens only while the upper four bits of cse are nonzero; otherwise these
        // ports fall through to the other models.
        if (port >= 0xC000 && port <= 0xCFFF && (m.cse & 0xF0) && (port & 3) + size <= 4) {
            // The port carries device and register, cse the function and forward the bus. Port
            // 0xC310 is device 3, register 0x10, so only devices 0-15 can be reached.
            int dev = (port >> 8) & 0x0F, reg = port & 0xFF, fn = (m.cse >> 1) & 7;
            if (write)
                configWrite(m.forward, dev, fn, reg, size, *value);
            else
                *value = configRead(m.forward, dev, fn, reg, size);
            return true;
        }
        return false;
    }
    return false;
}

} // namespace sim
