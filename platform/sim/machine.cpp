// The machine file and the machine's shared state files.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/syspath.h"
#include "sim_internal.h"

namespace sim {

namespace {

// Owned here. It is null before the first load and whenever install fails after the old machine
// was freed; ensureMachine then builds another on the next use.
Machine *current = nullptr;
// Set by the first load of either kind, so the VANTOR_SIM_MACHINE variable is consulted at most
// once and never after an explicit simMachineLoad.
bool loadedOnce = false;

// Reads a number with C prefixes (0x for hex, a leading 0 for octal) and an optional K or M
// suffix. "64K" gives 65536 and "010" gives 8. *out is written only on success, so a caller's
// default survives a bad number.
bool parseNumber(std::string_view text, uint32_t *out)
{
    std::string s(text);
    if (s.empty())
        return false;
    uint64_t scale = 1;
    char last = s.back();
    if (last == 'K' || last == 'k')
        scale = 1024;
    else if (last == 'M' || last == 'm')
        scale = 1024 * 1024;
    if (scale != 1)
        s.pop_back();
    // A lone "K" leaves nothing once its suffix is dropped. strtoull would take the empty text as
    // 0, so it is refused here.
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    // errno catches a value too big for strtoull, and *end catches trailing characters, as in
    // "12x".
    if (errno || *end != '\0')
        return false;
    uint64_t r = uint64_t(v) * scale;
    // The limit applies after scaling: "4095M" fits in 32 bits, "4096M" is exactly 2^32 and is
    // refused.
    if (r > 0xFFFFFFFFull)
        return false;
    *out = uint32_t(r);
    return true;
}

// Splits on blanks, tabs and carriage returns, so files with CR LF line ends parse too. The words
// are views into the caller's line, which must outlive them; the bios-string code also relies on
// this to find a word's position in the line.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            i++;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Carries the position for messages and a sticky error flag: once ok is false nothing sets it
// back, and readMachine stops on it instead of on the parsers' return values.
struct Parser {
    const char *file;
    int line = 0;
    bool ok = true;

    // Returns false every time, so that a parser can report and leave in one statement. The word
    // is printed with an explicit length because a string_view need not end in a NUL.
    bool fail(const char *what, std::string_view word)
    {
        fprintf(stderr, "sim: %s:%d: %s \"%.*s\"\n", file, line, what, int(word.size()), word.data());
        ok = false;
        return false;
    }
};

// Splits at the first '=', so a value may itself contain '='. Without one, the whole word becomes
// the key and the result is false, which lets parsePci accept the bare word "mirror".
bool splitKey(std::string_view w, std::string_view *key, std::string_view *value)
{
    size_t eq = w.find('=');
    if (eq == std::string_view::npos) {
        *key = w;
        *value = {};
        return false;
    }
    *key = w.substr(0, eq);
    *value = w.substr(eq + 1);
    return true;
}

// Stores the low 16 bits in little-endian order, as PCI configuration space has them; put32 relies
// on the upper half being ignored here.
void put16(uint8_t *c, int reg, uint32_t v)
{
    c[reg] = uint8_t(v);
    c[reg + 1] = uint8_t(v >> 8);
}

// 0x12345678 at 0x2C becomes the bytes 78 56 34 12, so the low half of subsystem= is the subsystem
// vendor and the high half the subsystem ID.
void put32(uint8_t *c, int reg, uint32_t v)
{
    put16(c, reg, v);
    put16(c, reg + 2, v >> 16);
}

// "ADDRESS/SIZE[/io|/mem|/prefetch]"
bool parseBar(Parser &p, std::string_view text, Bar *bar)
{
    size_t s1 = text.find('/');
    if (s1 == std::string_view::npos)
        return p.fail("a BAR needs ADDRESS/SIZE", text);
    std::string_view rest = text.substr(s1 + 1);
    size_t s2 = rest.find('/');
    // With no second slash s2 is npos, and substr then takes the whole rest as the size.
    std::string_view sizeText = rest.substr(0, s2);
    std::string_view kind = s2 == std::string_view::npos ? std::string_view("mem") : rest.substr(s2 + 1);
    uint32_t address, size;
    if (!parseNumber(text.substr(0, s1), &address) || !parseNumber(sizeText, &size))
        return p.fail("bad BAR", text);
    // A power of two shares no bits with itself minus one. The lower bound also refuses 0, which
    // would pass that test.
    if (size < 4 || (size & (size - 1)))
        return p.fail("a BAR size must be a power of two", text);
    if (kind == "io")
        bar->io = true;
    else if (kind == "prefetch")
        bar->prefetch = true;
    else if (kind != "mem")
        return p.fail("unknown BAR kind", kind);
    if (!bar->io && size < 16)
        return p.fail("a memory BAR is at least 16 bytes", text);
    // Alignment leaves the address bits below the size clear, and the minimum sizes (4 for I/O, 16
    // for memory) make that cover the flag bits added next.
    if (address & (size - 1))
        return p.fail("a BAR address must be aligned to its size", text);
    bar->size = size;
    // Bit 0 marks an I/O BAR and bit 3 a prefetchable one, as PCI defines them.
    // "0xE0000000/4M/prefetch" gives 0xE0000008, and "0x6100/16/io" gives 0x6101.
    bar->value = address | (bar->io ? 1 : 0) | (bar->prefetch ? 8 : 0);
    return true;
}

bool parsePci(Parser &p, Machine &m, const std::vector<std::string_view> &w, std::vector<std::string> &boardNames)
{
    if (w.size() < 2)
        return p.fail("pci needs BUS:DEVICE.FUNCTION", "pci");
    PciFunction f;
    unsigned bus, dev, fn;
    char tail;
    std::string loc(w[1]);
    // The three fields are hexadecimal, so "0:10.0" is device 16. The trailing %c matches only if
    // something follows the function number, which makes the count 4 and the location bad.
    if (sscanf(loc.c_str(), "%x:%x.%x%c", &bus, &dev, &fn, &tail) != 3 || bus > 255 || dev > 31 || fn > 7)
        return p.fail("bad PCI location", w[1]);
    f.bus = int(bus);
    f.device = int(dev);
    f.function = int(fn);
    // f joins the list only at the end, so it is not compared with itself here.
    for (const PciFunction &o : m.pci)
        if (o.bus == f.bus && o.device == f.device && o.function == f.function)
            return p.fail("PCI location given twice", w[1]);
    bool haveVendor = false;
    uint32_t header = 0;
    for (size_t i = 2; i < w.size(); i++) {
        std::string_view key, value;
        bool hasValue = splitKey(w[i], &key, &value);
        uint32_t v = 0;
        if (key == "mirror" && !hasValue) {
            f.mirror = true;
            continue;
        }
        if (!hasValue)
            return p.fail("expected KEY=VALUE", w[i]);
        if (key == "board") {
            // boardNames runs parallel to m.pci, and this function will get index m.pci.size().
            // Functions before it that named no board get empty entries: if only the third names
            // one, the list is two empty strings and the name. The names are resolved in
            // readMachine, so a board line may come after the pci line that uses it.
            boardNames.resize(m.pci.size() + 1);
            boardNames[m.pci.size()] = std::string(value);
            continue;
        }
        if (key.size() == 4 && key.starts_with("bar") && key[3] >= '0' && key[3] <= '5') {
            if (!parseBar(p, value, &f.bars[key[3] - '0']))
                return false;
            continue;
        }
        if (!parseNumber(value, &v))
            return p.fail("bad number", w[i]);
        if (key == "vendor") {
            put16(f.config, 0x00, v);
            haveVendor = true;
        } else if (key == "device")
            put16(f.config, 0x02, v);
        else if (key == "command")
            put16(f.config, 0x04, v);
        else if (key == "status")
            put16(f.config, 0x06, v);
        else if (key == "revision")
            f.config[0x08] = uint8_t(v);
        else if (key == "class") {
            // The 24-bit class code goes in low byte first: class=0x060400 puts 00 at 0x09, 04 at
            // 0x0A and 06 at 0x0B.
            f.config[0x09] = uint8_t(v);
            f.config[0x0A] = uint8_t(v >> 8);
            f.config[0x0B] = uint8_t(v >> 16);
        } else if (key == "header")
            header = v;
        else if (key == "subsystem")
            put32(f.config, 0x2C, v);
        else if (key == "secondary")
            f.config[0x19] = uint8_t(v);
        else if (key == "subordinate")
            f.config[0x1A] = uint8_t(v);
        else if (key == "irq")
            f.config[0x3C] = uint8_t(v);
        else
            return p.fail("unknown PCI key", key);
    }
    if (!haveVendor)
        return p.fail("pci needs vendor=", w[1]);
    // Class 06, subclass 04 is a PCI-to-PCI bridge, which needs header type 1. It is filled in
    // when the file leaves the type 0, and bit 7, the multifunction flag, is kept: 0x80 becomes
    // 0x81. This waits until after the loop because class= and header= may come in either order.
    if (f.config[0x0B] == 0x06 && f.config[0x0A] == 0x04 && !(header & 0x7F))
        header |= 1;
    f.config[0x0E] = uint8_t(header);
    m.pci.push_back(f);
    return true;
}

bool parseBoard(Parser &p, Machine &m, const std::vector<std::string_view> &w)
{
    if (w.size() < 2)
        return p.fail("board needs a name", "board");
    TestBoard b;
    b.name = std::string(w[1]);
    for (const TestBoard &o : m.boards)
        if (o.name == b.name)
            return p.fail("board named twice", w[1]);
    for (char c : b.name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return p.fail("a board name holds letters, digits, '_' and '-'", w[1]);
    bool model = false;
    for (size_t i = 2; i < w.size(); i++) {
        std::string_view key, value;
        if (!splitKey(w[i], &key, &value))
            return p.fail("expected KEY=VALUE", w[i]);
        if (key == "model") {
            if (value != "testboard")
                return p.fail("unknown board model", value);
            model = true;
        } else if (key == "vram") {
            uint32_t v;
            // The size must also equal the size of BAR 0 on the board's pci line, which
            // readMachine checks once both lines are known.
            if (!parseNumber(value, &v) || v < 65536 || v > (256u << 20) || (v & (v - 1)))
                return p.fail("vram is a power of two from 64K to 256M", value);
            b.vramSize = v;
        } else
            return p.fail("unknown board key", key);
    }
    if (!model)
        return p.fail("board needs model=", w[1]);
    m.boards.push_back(b);
    return true;
}

// Handles one line. Comments are cut before anything else, so a '#' ends the line even inside the
// quotes of a bios-string. An empty line counts as success.
bool parseLine(Parser &p, Machine &m, std::string_view line, std::vector<std::string> &boardNames)
{
    size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string_view> w = words(line);
    if (w.empty())
        return true;
    std::string_view what = w[0];
    if (what == "pci")
        return parsePci(p, m, w, boardNames);
    if (what == "board")
        return parseBoard(p, m, w);
    if (what == "pci-mechanism") {
        if (w.size() != 2)
            return p.fail("pci-mechanism takes 1, 2 or none", what);
        if (w[1] == "1")
            m.mechanism = 1;
        else if (w[1] == "2")
            m.mechanism = 2;
        else if (w[1] == "none")
            m.mechanism = 0;
        else
            return p.fail("pci-mechanism takes 1, 2 or none", w[1]);
        // Tells a stated "none" from no statement at all; both leave mechanism at 0 while parsing,
        // but readMachine replaces just the second with a default.
        m.mechanismGiven = true;
        return true;
    }
    if (what == "vga") {
        if (w.size() != 2)
            return p.fail("vga takes colour, mono or none", what);
        // The two values differ in bit 0, which on a VGA places the CRTC ports at 3Dx for colour
        // or 3Bx for mono.
        if (w[1] == "colour" || w[1] == "color")
            m.vgaMisc = 0x67;
        else if (w[1] == "mono")
            m.vgaMisc = 0x66;
        else if (w[1] == "none")
            m.vga = false;
        else
            return p.fail("vga takes colour, mono or none", w[1]);
        return true;
    }
    if (what == "bios") {
        if (w.size() != 2 || (w[1] != "video" && w[1] != "none"))
            return p.fail("bios takes video or none", what);
        m.bios = w[1] == "video";
        return true;
    }
    if (what == "isa-port") {
        IsaPort port;
        uint32_t v;
        if (w.size() < 2 || !parseNumber(w[1], &v) || v > 0xFFFF)
            return p.fail("isa-port takes a port number", what);
        // Taken out of v now, because the loop below reuses v for each option.
        port.port = uint16_t(v);
        for (size_t i = 2; i < w.size(); i++) {
            std::string_view key, value;
            if (!splitKey(w[i], &key, &value) || !parseNumber(value, &v) || v > 0xFF)
                return p.fail("expected KEY=BYTE", w[i]);
            if (key == "value")
                port.value = uint8_t(v);
            else if (key == "writable")
                port.writable = uint8_t(v);
            else
                return p.fail("unknown isa-port key", key);
        }
        for (const IsaPort &o : m.isaPorts)
            if (o.port == port.port)
                return p.fail("isa-port named twice", w[1]);
        m.isaPorts.push_back(port);
        return true;
    }
    if (what == "bios-string") {
        uint32_t offset;
        if (w.size() < 3 || !parseNumber(w[1], &offset))
            return p.fail("bios-string takes an offset and text", what);
        // The text is the rest of the line, quotes around it dropped.
        std::string_view text = line.substr(size_t(w[2].data() - line.data()));
        // Trailing blanks go first, so that a closing quote is the last character when the quotes
        // are tested. Quotes are dropped only as a pair.
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
            text.remove_suffix(1);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        // The offset is tested before the subtraction, which would otherwise wrap for an offset
        // beyond 0x8000. At offset 0x7FF0 the text may have up to 16 characters.
        if (text.empty() || offset >= 0x8000 || text.size() > 0x8000 - offset)
            return p.fail("bios-string must lie in the 32 KB video BIOS", w[1]);
        m.biosStrings.push_back({offset, std::string(text)});
        return true;
    }
    if (what == "watchdog") {
        uint32_t v;
        if (w.size() != 2 || !parseNumber(w[1], &v) || v == 0)
            return p.fail("watchdog takes a number of reads", what);
        m.watchdog = v;
        return true;
    }
    if (what == "mtrr") {
        PlatformMtrrEntry e = {};
        bool haveBase = false, haveSize = false;
        for (size_t i = 1; i < w.size(); i++) {
            std::string_view key, value;
            uint32_t v;
            if (!splitKey(w[i], &key, &value) || !parseNumber(value, &v))
                return p.fail("expected KEY=NUMBER", w[i]);
            if (key == "base") {
                e.base = v;
                haveBase = true;
            } else if (key == "size") {
                e.size = v;
                haveSize = true;
            } else if (key == "type")
                e.type = v;
            else
                return p.fail("unknown mtrr key", key);
        }
        if (!haveBase || !haveSize || e.size == 0)
            return p.fail("mtrr needs base= and size=", what);
        // Matches the eight entries install pads the list to, so that padding never cuts off an
        // entry from the file.
        if (m.mtrr.size() >= 8)
            return p.fail("the machine has 8 mtrr registers", what);
        m.mtrr.push_back(e);
        return true;
    }
    if (what == "xsvc") {
        // A bare "xsvc" line is enough: it turns the service on with 64 KB, and memory= replaces
        // that size.
        m.xsvc.present = true;
        m.xsvc.memSize = 65536;
        for (size_t i = 1; i < w.size(); i++) {
            std::string_view key, value;
            uint32_t v;
            if (!splitKey(w[i], &key, &value) || !parseNumber(value, &v))
                return p.fail("expected KEY=NUMBER", w[i]);
            if (key == "id")
                m.xsvc.identity = v;
            else if (key == "memory") {
                if (v == 0 || v > (16u << 20) || (v & 4095))
                    return p.fail("memory is a multiple of 4096 up to 16M", value);
                m.xsvc.memSize = v;
            } else if (key == "offset") {
                if (v & 4095)
                    return p.fail("offset is a multiple of 4096", value);
                m.xsvc.memOffset = v;
            } else
                return p.fail("unknown xsvc key", key);
        }
        return true;
    }
    return p.fail("unknown line", what);
}

// Parses the file into m, then ties boards to PCI functions and checks them. On false m may be
// half filled, and the caller still owns it and must delete it.
bool readMachine(const char *path, Machine &m)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "sim: cannot open machine file %s: %s\n", path, strerror(errno));
        return false;
    }
    Parser p{path};
    std::vector<std::string> boardNames;
    std::string line;
    // An int, not a char, so that EOF stays distinct from the byte 0xFF.
    int c;
    bool eof = false;
    while (!eof && p.ok) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n') {
            if (line.size() >= 4096) {
                p.line++;
                p.fail("line too long", "");
                break;
            }
            line.push_back(char(c));
        }
        if (!p.ok)
            break;
        // The flag is tested after parsing, so a last line without a newline still counts.
        eof = c == EOF;
        p.line++;
        // The result is dropped because any failure is recorded in p.ok, which ends the loop.
        parseLine(p, m, line, boardNames);
    }
    fclose(f);
    if (!p.ok)
        return false;
    // Links both ways by index: the board gets its function's place in m.pci, the function its
    // board's place in m.boards. Nothing is added to or removed from either list afterwards in
    // this function, so the indices stay right.
    for (size_t i = 0; i < boardNames.size(); i++) {
        if (boardNames[i].empty())
            continue;
        bool found = false;
        for (size_t b = 0; b < m.boards.size(); b++)
            if (m.boards[b].name == boardNames[i]) {
                // A link already made means a second pci line named the same board.
                if (m.boards[b].pci >= 0) {
                    fprintf(stderr, "sim: %s: board %s is on the bus twice\n", path, boardNames[i].c_str());
                    return false;
                }
                m.boards[b].pci = int(i);
                m.pci[i].board = int(b);
                found = true;
            }
        if (!found) {
            fprintf(stderr, "sim: %s: pci names unknown board %s\n", path, boardNames[i].c_str());
            return false;
        }
    }
    // The reverse check: a board that no pci line named has no address to answer at, so the file
    // is refused.
    for (TestBoard &b : m.boards) {
        if (b.pci < 0) {
            fprintf(stderr, "sim: %s: board %s is on no pci line\n", path, b.name.c_str());
            return false;
        }
        PciFunction &f = m.pci[size_t(b.pci)];
        // The test board decodes its memory BAR 0, register BAR 1 and I/O BAR 2.
        if (f.bars[0].size != b.vramSize || f.bars[0].io || f.bars[1].size != TESTBOARD_REGS_SIZE || f.bars[1].io ||
            f.bars[2].size != TESTBOARD_IO_SIZE || !f.bars[2].io) {
            fprintf(stderr, "sim: %s: board %s needs bar0=ADDR/%u/prefetch, bar1=ADDR/4K, bar2=PORT/16/io\n", path,
                    b.name.c_str(), b.vramSize);
            return false;
        }
    }
    // Without a pci-mechanism line, a machine with PCI functions gets mechanism 1 and one without
    // gets none.
    if (!m.mechanismGiven)
        m.mechanism = m.pci.empty() ? 0 : 1;
    return true;
}

// Releases the mappings and boards while the machine and its shared files still exist, then unmaps
// the files and deletes the machine. It does not clear current; a caller that frees the current
// machine must do that.
void freeMachine(Machine *m)
{
    if (!m)
        return;
    dropMappings();
    boardsClose(*m);
    closeShared(m->lowmem);
    closeShared(m->legacy);
    closeShared(m->plane2);
    closeShared(m->xsvc.memory);
    delete m;
}

// Takes ownership of m and makes it current. On failure m is already deleted and current is
// unchanged, so the caller must not touch m again. Without a shared directory it still succeeds,
// but with the three memory files unopened.
int install(Machine *m)
{
    bool freshLow = false, freshLegacy = false, freshPlane = false;
    if (!sharedDir().empty()) {
        // The first two sizes add up to the PC's first megabyte: 0xA0000 (640 KB) and 0x60000 (384
        // KB) make 0x100000.
        if (!openShared(m->lowmem, "lowmem", 0xA0000, &freshLow) ||
            !openShared(m->legacy, "legacy", 0x60000, &freshLegacy) ||
            !openShared(m->plane2, "vgaplane2", 0x10000, &freshPlane)) {
            closeShared(m->lowmem);
            closeShared(m->legacy);
            closeShared(m->plane2);
            delete m;
            return -1;
        }
    }
    m->mtrr.resize(8);
    // Set before the calls below, so that any of them reaching machine() gets this machine instead
    // of starting to build another.
    current = m;
    if (m->lowmem.data && m->bios)
        biosInstall(*m);
    // Files left with the right size keep their contents from an earlier run or another process,
    // so the reset is told whether either VGA file was newly made.
    vgaReset(*m, freshLegacy || freshPlane);
    boardsOpen(*m);
    xsvcOpenFiles(*m);
    return 0;
}

} // namespace

// Gives the redirected directory, or an empty string when the path is not redirected; callers take
// that as "no shared memory". The result is a string of its own because root may point into the
// local buffer.
std::string sharedDir()
{
    char buf[4096];
    const char *root = platformSystemPath("/dev/shm/vantor-sim", buf, sizeof buf);
    if (!root || !platformIsSystemPath("/dev/shm/vantor-sim"))
        return "";
    if (root[0] != '/' || strcmp(root, "/dev/shm/vantor-sim") == 0)
        return ""; // never the real machine's shared memory
    return root;
}

// Creates the directories above path but not its last part: "/a/b/c" makes /a and /a/b. Results
// are ignored, since an existing directory is normal and a real failure shows up when the file is
// opened.
static void makeParents(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

// Opens or creates the named file and maps it shared, so processes with the same root see each
// other's writes. The descriptor, pointer and size are stored only after everything worked; each
// failure closes the descriptor itself.
bool openShared(SharedFile &file, const std::string &name, uint32_t size, bool *fresh)
{
    std::string dir = sharedDir();
    if (dir.empty()) {
        fprintf(stderr, "sim: VANTOR_SIM_ROOT is not set: no shared memory for %s\n", name.c_str());
        return false;
    }
    file.path = dir + "/" + name;
    makeParents(file.path);
    int fd = open(file.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "sim: cannot open %s: %s\n", file.path.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    *fresh = fstat(fd, &st) != 0 || uint64_t(st.st_size) != size;
    // A file of the wrong size is cut to 0 before it grows, so that it reads as zeros throughout;
    // resizing directly would keep old bytes at its start.
    if (*fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, size) != 0)) {
        fprintf(stderr, "sim: cannot size %s: %s\n", file.path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        fprintf(stderr, "sim: cannot map %s: %s\n", file.path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    file.fd = fd;
    file.data = static_cast<uint8_t *>(p);
    file.size = size;
    return true;
}

// Resets the fields after releasing them, so a second call does nothing.
void closeShared(SharedFile &file)
{
    if (file.data)
        munmap(file.data, file.size);
    if (file.fd >= 0)
        close(file.fd);
    file.data = nullptr;
    file.fd = -1;
    file.size = 0;
}

// Builds the machine on first use. The reference is good until the next simMachineLoad that gets
// past parsing, which deletes the object; fetch it again after a load.
Machine &machine()
{
    ensureMachine();
    return *current;
}

// Leaves current set whatever fails: first the file named by the environment, then a default
// machine, then one without shared files.
void ensureMachine()
{
    if (current)
        return;
    if (!loadedOnce) {
        loadedOnce = true;
        const char *path = getenv("VANTOR_SIM_MACHINE");
        // A file that cannot be loaded does not stop the program; its error is printed and the
        // default machine follows.
        if (path && *path && simMachineLoad(path) == 0)
            return;
    }
    if (!current) {
        Machine *m = new Machine;
        // install deletes its machine on failure, so the fallback needs a new one.
        if (install(m) != 0) {
            current = new Machine; // no shared files: ports only
            vgaReset(*current, false);
        }
    }
}

} // namespace sim

// Replaces the machine with the one in the file, or with the default one when path is null.
// Returns 0, or -1 on failure.
extern "C" int simMachineLoad(const char *path)
{
    using namespace sim;
    loadedOnce = true;
    Machine *m = new Machine;
    if (path) {
        m->file = path;
        // The new file is parsed in full before the old machine is touched, so a bad file leaves
        // the running machine in place.
        if (!readMachine(path, *m)) {
            delete m;
            return -1;
        }
    }
    // The old machine goes first because both use the same shared file names. Clearing current
    // keeps it from dangling if install then fails.
    if (current) {
        freeMachine(current);
        current = nullptr;
    }
    return install(m);
}
