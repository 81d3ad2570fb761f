// Reading one relocatable i386 ELF object into a module: placing its
// sections, binding its symbols and applying its relocations.
//
// Every offset, size and index in the file is checked against the file or
// the data area before it is used; a file that fails a check is reported
// as "Invalid ELF file" and nothing outside the buffers is touched.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "loader/loader_private.h"
#include "platform/syspath.h"
#include "vantor/os.h"

namespace {

// Room for a path or a "file::symbol" name, including its NUL. openCandidate passes over a longer
// candidate and firstSymbolPass leaves a longer local name out of the symbol table; neither fails
// the load by itself.
constexpr size_t kPathSize = 8192;

constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSymbolSize = 16;
constexpr uint32_t kRelSize = 8;

// Tested as a bit in copySections, not compared: type 1 (PROGBITS) passes, type 8 (NOBITS, the
// usual type of .bss) does not.
constexpr uint32_t SHT_PROGBITS_BIT = 1;
constexpr uint32_t SHT_RELA_TYPE = 4;
constexpr uint32_t SHT_REL_TYPE = 9;

constexpr uint16_t SHN_UNDEF_INDEX = 0;
constexpr uint16_t SHN_ABS_INDEX = 0xFFF1;
constexpr uint16_t SHN_COMMON_INDEX = 0xFFF2;

constexpr unsigned STB_GLOBAL_BIND = 1;
constexpr unsigned STT_SECTION_TYPE = 3;

// Sizes of the data area above this are refused before any sum can wrap.
constexpr uint64_t kMaxDataSize = 0x7FFFFFFFu;

// The six sections the loader places.
constexpr const char *kPlacedNames[] = { ".text", ".data", ".data1", ".rodata", ".rodata1", ".bss" };

// A section header in host byte order plus its placement. offset and size are raw file values, so
// code that reads a section's bytes has to pass them through within first.
struct Section {
    uint32_t name;
    uint32_t type;
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
    uint32_t link;
    uint32_t info;
    uint32_t align;
    uint32_t entsize;
    bool placed;
    uint32_t place;      // offset in the data area
    const char *label;   // its name, inside the section-name table
};

// value changes meaning during a load: it starts as the number from the file, for a defined symbol
// an offset into its section, and the two symbol passes turn it into a run-time address.
// relocateSection relies on that having happened.
struct Symbol {
    uint32_t name;
    uint32_t value;
    uint32_t size;
    unsigned char info;
    uint16_t shndx;
    bool unplaced;       // lies in a section the loader does not place
};

uint16_t get16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit. Reading byte by byte also frees p from any alignment.
uint32_t get32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
        (static_cast<uint32_t>(p[3]) << 24);
}

// to must not be zero, but need not be a power of two. Rounding 0x35 up to 16 gives (53 + 15) / 16
// = 4, times 16 = 0x40. The 64-bit type keeps sums of 32-bit file values from wrapping.
uint64_t roundUp(uint64_t v, uint64_t to)
{
    return (v + to - 1) / to * to;
}

// True when [offset, offset + size) lies inside a buffer of length bytes.
bool within(uint64_t offset, uint64_t size, uint64_t length)
{
    // The first test keeps the subtraction from going below zero. With length 12, offset 10 and
    // size 4 fail because 4 > 2, while an empty range at offset 12 passes.
    return offset <= length && size <= length - offset;
}

// The NUL-terminated string at offset of a table of size bytes at base, or
// null when it runs past the table.
const char *stringAt(const unsigned char *base, uint32_t size, uint32_t offset)
{
    if (offset >= size)
        return nullptr;
    const void *end = memchr(base + offset, '\0', size - offset);
    return end ? reinterpret_cast<const char *>(base + offset) : nullptr;
}

// Returns a descriptor the caller must close, or -1. An absolute path is tried once, without a
// search; anything else is looked up in the module directories in their order.
int openCandidate(const char *file)
{
    char mapped[kPathSize];
    if (file[0] == '/') {
        const char *p = platformSystemPath(file, mapped, sizeof mapped);
        return p ? open(p, O_RDONLY) : -1;
    }
    const char *dirs = XdlDirectories();
    if (!*dirs)
        return -1;
    size_t fileLen = strlen(file);
    for (const char *elem = dirs;;) {
        const char *colon = strchr(elem, ':');
        size_t elemLen = colon ? static_cast<size_t>(colon - elem) : strlen(elem);
        // A candidate that does not fit the buffer is skipped.
        if (elemLen + 1 + fileLen < kPathSize) {
            char candidate[kPathSize];
            memcpy(candidate, elem, elemLen);
            candidate[elemLen] = '/';
            // Copies the NUL too: "/m" and "a.o" need 2 + 1 + 3 characters and a seventh byte,
            // hence the strict comparison above.
            memcpy(candidate + elemLen + 1, file, fileLen + 1);
            const char *p = platformSystemPath(candidate, mapped, sizeof mapped);
            int fd = p ? open(p, O_RDONLY) : -1;
            // The first candidate that opens wins; one that exists but cannot be opened does not
            // stop the search.
            if (fd >= 0)
                return fd;
        }
        if (!colon)
            return -1;
        elem = colon + 1;
    }
}

// The file image, the temporary arrays and the module under construction;
// whatever is still held when a load ends is released here.
class ElfReader {
public:
    // Both pointers are borrowed, so file has to stay valid until read returns.
    ElfReader(LoaderHandle *resolve, const char *file) : resolve_(resolve), file_(file) {}
    // module_ is not released here: after a success it stays in the module list for the caller,
    // and after a failure read has already discarded it.
    ~ElfReader()
    {
        Xfree(image_);
        Xfree(sections_);
        Xfree(symbols_);
    }
    LoaderModule *read();

private:
    bool load();
    bool checkHeader();
    bool collectSections();
    bool layOut();
    bool createModule();
    bool copySections();
    bool firstSymbolPass();
    bool secondSymbolPass();
    bool relocate();
    bool relocateSection(const Section &rel);
    bool invalid();
    const char *symbolName(const Symbol &s);
    void discardModule();

    LoaderHandle *resolve_;
    const char *file_;
    unsigned char *image_ = nullptr;
    uint32_t size_ = 0;
    Section *sections_ = nullptr;
    uint32_t sectionCount_ = 0;
    Symbol *symbols_ = nullptr;
    uint32_t symbolCount_ = 0;
    // Points into sections_. It may stay null, and symbolName then accepts nameless symbols alone.
    const Section *strtab_ = nullptr;
    // The running end of the placed sections. Once layOut is done, the common symbols start at
    // this value rounded up to 16.
    uint64_t placedSize_ = 0;
    uint64_t commonSize_ = 0;
    LoaderModule *module_ = nullptr;
};

// Returns false so that a failed check can report and leave in one statement.
bool ElfReader::invalid()
{
    XdlMessage("Invalid ELF file \"%s\"\n", file_);
    return false;
}

bool ElfReader::load()
{
    int fd = openCandidate(file_);
    if (fd < 0) {
        XdlMessage("Cannot open ELF file \"%s\"\n", file_);
        return false;
    }
    struct stat st;
    // The upper limit lets the size fit both uint32_t and a 32-bit signed long, the types it is
    // cast to below.
    bool ok = fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxDataSize;
    if (ok) {
        size_ = static_cast<uint32_t>(st.st_size);
        image_ = static_cast<unsigned char *>(Xalloc(static_cast<long>(size_)));
        // One read must deliver the whole file; a short count is treated as a failure, not
        // continued.
        ok = image_ && ::read(fd, image_, size_) == static_cast<ssize_t>(size_);
    }
    close(fd);
    if (!ok) {
        XdlMessage("Cannot map ELF file \"%s\"\n", file_);
        return false;
    }
    return true;
}

bool ElfReader::checkHeader()
{
    const unsigned char *h = image_;
    // The size test comes first so that the bytes after it exist. It also covers the header fields
    // that the rest of this method and collectSections read, the last of which ends at byte 52.
    if (size_ < kElfHeaderSize || h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[4] != 1 ||
        h[5] != 1 || h[6] != 1)
        return invalid();
    if (get16(h + 16) != 1) {
        XdlMessage("Not relocatable ELF file \"%s\"\n", file_);
        return false;
    }
    if (get16(h + 18) != 3) {
        XdlMessage("Non i386 type ELF file \"%s\"\n", file_);
        return false;
    }
    if (get32(h + 28) != 0 || get16(h + 44) != 0) {
        XdlMessage("Program header in ELF file \"%s\"\n", file_);
        return false;
    }
    return true;
}

bool ElfReader::collectSections()
{
    const unsigned char *h = image_;
    uint32_t offset = get32(h + 32);
    uint32_t entsize = get16(h + 46);
    uint32_t count = get16(h + 48);
    uint32_t names = get16(h + 50);
    // A header entry larger than 40 bytes is accepted: entsize serves as the stride, and the
    // fields are taken from the start of each entry.
    if (count > 0 &&
        (entsize < kSectionHeaderSize || !within(offset, static_cast<uint64_t>(entsize) * count, size_)))
        return invalid();
    if (names == 0) {
        XdlMessage("Missing .shstrtab section in ELF file \"%s\"\n", file_);
        return false;
    }
    // names is not zero here, so passing this test means at least two sections, and sections_[0]
    // exists.
    if (names >= count)
        return invalid();
    sections_ = static_cast<Section *>(Xcalloc(static_cast<long>(sizeof(Section) * count)));
    if (!sections_) {
        XdlMessage("Cannot map ELF file \"%s\"\n", file_);
        return false;
    }
    sectionCount_ = count;
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *s = image_ + offset + static_cast<uint64_t>(entsize) * i;
        Section &sec = sections_[i];
        sec.name = get32(s);
        sec.type = get32(s + 4);
        sec.flags = get32(s + 8);
        sec.offset = get32(s + 16);
        sec.size = get32(s + 20);
        sec.link = get32(s + 24);
        sec.info = get32(s + 28);
        sec.align = get32(s + 32);
        sec.entsize = get32(s + 36);
    }
    const Section &table = sections_[names];
    if (!within(table.offset, table.size, size_))
        return invalid();
    // Labels point into image_ and are not copied, so the image has to be kept as long as
    // sections_ is used. Section 0 gets an empty label instead of a lookup.
    for (uint32_t i = 1; i < count; i++) {
        sections_[i].label = stringAt(image_ + table.offset, table.size, sections_[i].name);
        if (!sections_[i].label)
            return invalid();
    }
    sections_[0].label = "";
    return true;
}

// Works out the size of the data area before a module exists, so a bad file fails here with
// nothing to discard. Sections are packed in file order: a .text of 0x35 bytes goes to 0, and a
// .data aligned to 16 follows at 0x40.
bool ElfReader::layOut()
{
    const Section *symtab = nullptr;
    for (uint32_t i = 1; i < sectionCount_; i++) {
        Section &sec = sections_[i];
        bool placed = false;
        for (const char *name : kPlacedNames)
            placed = placed || strcmp(sec.label, name) == 0;
        if (placed) {
            // An alignment of zero means no constraint, and roundUp would divide by it.
            uint64_t align = sec.align ? sec.align : 1;
            if (align > kMaxDataSize)
                return invalid();
            placedSize_ = roundUp(placedSize_, align);
            sec.placed = true;
            sec.place = static_cast<uint32_t>(placedSize_);
            placedSize_ += sec.size;
            if (placedSize_ > kMaxDataSize)
                return invalid();
        } else if (strcmp(sec.label, ".strtab") == 0) {
            // The range is checked after the loop, which is early enough because no symbol name is
            // looked up before firstSymbolPass.
            strtab_ = &sec;
        } else if (strcmp(sec.label, ".symtab") == 0) {
            if (symtab) {
                XdlMessage("Cannot handle files with more than one symbol table\n");
                return false;
            }
            symtab = &sec;
            if (sec.entsize < kSymbolSize || !within(sec.offset, sec.size, size_))
                return invalid();
            symbolCount_ = sec.size / sec.entsize;
            // An empty table still gets one element, so a null symbols_ below means that memory
            // ran out and not that there were no symbols.
            uint64_t bytes = static_cast<uint64_t>(sizeof(Symbol)) * (symbolCount_ ? symbolCount_ : 1);
            if (bytes <= kMaxDataSize)
                symbols_ = static_cast<Symbol *>(Xcalloc(static_cast<long>(bytes)));
            if (!symbols_) {
                XdlMessage("Cannot map ELF file \"%s\"\n", file_);
                return false;
            }
            for (uint32_t k = 0; k < symbolCount_; k++) {
                const unsigned char *p = image_ + sec.offset + static_cast<uint64_t>(sec.entsize) * k;
                Symbol &sym = symbols_[k];
                sym.name = get32(p);
                sym.value = get32(p + 4);
                sym.size = get32(p + 8);
                sym.info = p[12];
                sym.shndx = get16(p + 14);
                // Common symbols have a size but no place in the file. The sum covers each of them
                // whatever its type, while firstSymbolPass hands out space for types 0 to 2, so
                // the reservation cannot fall short.
                if (sym.shndx == SHN_COMMON_INDEX) {
                    commonSize_ += roundUp(sym.size, 4);
                    if (commonSize_ > kMaxDataSize)
                        return invalid();
                }
            }
        }
    }
    if (!symtab) {
        XdlMessage("Missing .symtab section in ELF file \"%s\"\n", file_);
        return false;
    }
    if (strtab_ && !within(strtab_->offset, strtab_->size, size_))
        return invalid();
    if (roundUp(placedSize_, 16) + roundUp(commonSize_, 16) > kMaxDataSize)
        return invalid();
    return true;
}

// Null means that the name lies outside the string table; an empty string is a valid result for a
// symbol without a name.
const char *ElfReader::symbolName(const Symbol &s)
{
    if (!strtab_)
        return s.name == 0 ? "" : nullptr;
    return stringAt(image_ + strtab_->offset, strtab_->size, s.name);
}

bool ElfReader::createModule()
{
    // layOut has limited this sum to kMaxDataSize, so the cast loses nothing. It must use the same
    // rounding as firstSymbolPass, which starts the common symbols at the first term.
    uint32_t size = static_cast<uint32_t>(roundUp(placedSize_, 16) + roundUp(commonSize_, 16));
    module_ = XdlCreateModule(file_, size);
    if (!module_) {
        XdlMessage("Failed to create module \"%s\"\n", file_);
        return false;
    }
    return true;
}

bool ElfReader::copySections()
{
    for (uint32_t i = 1; i < sectionCount_; i++) {
        const Section &sec = sections_[i];
        // Skipped sections keep the zeroes XdlCreateModule put in the data area, which is what
        // .bss needs.
        if (!sec.placed || !(sec.type & SHT_PROGBITS_BIT) || sec.size == 0)
            continue;
        if (!within(sec.offset, sec.size, size_))
            return invalid();
        memcpy(module_->data + sec.place, image_ + sec.offset, sec.size);
    }
    return true;
}

// Turns the values of symbols defined in this file into addresses and enters them in the module's
// table. It must finish before secondSymbolPass, which searches that table, and it rejects bad
// names for the whole symbol array, so the later pass need not test them.
bool ElfReader::firstSymbolPass()
{
    uint32_t common = static_cast<uint32_t>(roundUp(placedSize_, 16));
    uintptr_t base = reinterpret_cast<uintptr_t>(module_->data);
    for (uint32_t k = 0; k < symbolCount_; k++) {
        Symbol &sym = symbols_[k];
        unsigned type = sym.info & 0xF;
        unsigned bind = sym.info >> 4;
        const char *name = symbolName(sym);
        if (!name)
            return invalid();
        // Section symbols stand for the start of their section, so the value from the file is
        // replaced, not added to. They are not entered in the table; relocations reach them by
        // index.
        if (type == STT_SECTION_TYPE) {
            if (sym.shndx >= sectionCount_)
                return invalid();
            const Section &sec = sections_[sym.shndx];
            sym.unplaced = !sec.placed;
            sym.value = sec.placed ? static_cast<uint32_t>(base + sec.place) : 0;
            continue;
        }
        // Has to precede the test for absolute symbols: file-name symbols are of type 4 and
        // normally carry that index, and would otherwise fail the load.
        if (type > 2)
            continue;
        if (sym.shndx == SHN_UNDEF_INDEX)
            continue;
        if (sym.shndx == SHN_ABS_INDEX) {
            XdlMessage("Absolute symbol \"%s\" in ELF file \"%s\"\n", name, file_);
            return false;
        }
        if (sym.shndx == SHN_COMMON_INDEX) {
            // Commons are laid end to end in steps of 4: sizes 6 and 4 take offsets 0 and 8 from
            // the start of the common area.
            sym.value = static_cast<uint32_t>(base + common);
            common += static_cast<uint32_t>(roundUp(sym.size, 4));
            if (bind == STB_GLOBAL_BIND && !XdlAddSymbol(module_, reinterpret_cast<void *>(sym.value), name)) {
                XdlMessage("Failed to create module \"%s\"\n", file_);
                return false;
            }
            continue;
        }
        if (sym.shndx >= sectionCount_)
            return invalid();
        const Section &sec = sections_[sym.shndx];
        if (!sec.placed) {
            // Never entered: its address would be meaningless. A relocation
            // that uses it fails the load.
            sym.unplaced = true;
            continue;
        }
        // With the data area at 0x1000, a section placed at 0x40 and a file value of 8, the symbol
        // ends up at 0x1048.
        sym.value += static_cast<uint32_t>(base + sec.place);
        bool added;
        if (bind == STB_GLOBAL_BIND) {
            added = XdlAddSymbol(module_, reinterpret_cast<void *>(sym.value), name);
        } else {
            // A symbol that is not global is entered under a name qualified by its file, such as
            // "m.o::init", so equal local names in two modules do not clash. When the name is too
            // long, the value set above still serves relocations.
            char combined[kPathSize];
            size_t fileLen = strlen(file_);
            size_t nameLen = strlen(name);
            // A combined name that does not fit the buffer is not entered.
            if (fileLen + 2 + nameLen >= sizeof combined)
                continue;
            memcpy(combined, file_, fileLen);
            memcpy(combined + fileLen, "::", 2);
            memcpy(combined + fileLen + 2, name, nameLen + 1);
            added = XdlAddSymbol(module_, reinterpret_cast<void *>(sym.value), combined);
        }
        if (!added) {
            XdlMessage("Failed to create module \"%s\"\n", file_);
            return false;
        }
    }
    return true;
}

// Binds the undefined global symbols. Undefined symbols with another binding are passed over and
// keep the value from the file.
bool ElfReader::secondSymbolPass()
{
    for (uint32_t k = 0; k < symbolCount_; k++) {
        Symbol &sym = symbols_[k];
        unsigned type = sym.info & 0xF;
        if (type > 2 || sym.shndx != SHN_UNDEF_INDEX || (sym.info >> 4) != STB_GLOBAL_BIND)
            continue;
        const char *name = symbolName(sym);
        const LoaderSymbol *own = XdlLookupModule(module_, name);
        // The module's own definition takes precedence; the handle is searched when there is none.
        void *value = own ? own->value : XdlSymbol(resolve_, name);
        if (!value) {
            XdlMessage("Undefined symbol\"%s\" in ELF file \"%s\"\n", name, file_);
            return false;
        }
        sym.value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    }
    return true;
}

// Applies one table of relocations to the section named by its info field. The value already
// stored at each spot is the addend, so copySections must have run, and a second run over the same
// table would add everything twice.
bool ElfReader::relocateSection(const Section &rel)
{
    if (rel.info >= sectionCount_)
        return invalid();
    const Section &target = sections_[rel.info];
    // Relocations for sections that were not placed, such as debugging data, have no target in
    // memory and are ignored.
    if (!target.placed)
        return true;
    if (rel.entsize < kRelSize || !within(rel.offset, rel.size, size_))
        return invalid();
    uint32_t count = rel.size / rel.entsize;
    unsigned char *where = module_->data + target.place;
    uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(where));
    for (uint32_t k = 0; k < count; k++) {
        const unsigned char *entry = image_ + rel.offset + static_cast<uint64_t>(rel.entsize) * k;
        uint32_t offset = get32(entry);
        uint32_t info = get32(entry + 4);
        uint32_t index = info >> 8;
        uint32_t type = info & 0xFF;
        // Type 0 asks for no change, so its other fields are not even checked.
        if (type == 0)
            continue;
        if (index >= symbolCount_ || !within(offset, 4, target.size))
            return invalid();
        if (type != 1 && type != 2) {
            XdlMessage("Unsupported relocation 0x%x in ELF file \"%s\"\n", type, file_);
            return false;
        }
        const Symbol &sym = symbols_[index];
        if (sym.unplaced) {
            const char *secName = sym.shndx < sectionCount_ ? sections_[sym.shndx].label : "";
            XdlMessage("Relocation against unplaced section \"%s\" in ELF file \"%s\"\n", secName, file_);
            return false;
        }
        // Goes through memcpy because a relocated word may sit at an odd address.
        uint32_t word;
        memcpy(&word, where + offset, 4);
        // Type 1 stores an absolute address, type 2 a distance from the word itself. For a symbol
        // at 0x2000, a word at 0x1010 and a stored -4, type 2 gives 0x2000 - 4 - 0x1010 = 0xFEC,
        // which leads from the next instruction at 0x1014 to 0x2000. Unsigned wrap-around makes
        // backward distances work too.
        if (type == 1)
            word += sym.value;
        else
            word += sym.value - (address + offset);
        memcpy(where + offset, &word, 4);
    }
    return true;
}

bool ElfReader::relocate()
{
    for (uint32_t i = 1; i < sectionCount_; i++) {
        const Section &sec = sections_[i];
        // Refused even when its target is not placed, because this test comes before the target is
        // looked at.
        if (sec.type == SHT_RELA_TYPE) {
            XdlMessage("Unsupported .rela section in ELF file \"%s\"\n", file_);
            return false;
        }
        if (sec.type == SHT_REL_TYPE && !relocateSection(sec))
            return false;
    }
    return true;
}

void ElfReader::discardModule()
{
    XdlDiscardModule(module_);
    module_ = nullptr;
}

// Runs the steps in the order their data requires. Up to createModule a failure leaves nothing but
// the reader's own buffers; after it the module is already in the loader's list and must be
// discarded.
LoaderModule *ElfReader::read()
{
    if (!load() || !checkHeader() || !collectSections() || !layOut() || !createModule())
        return nullptr;
    if (!copySections() || !firstSymbolPass() || !secondSymbolPass() || !relocate()) {
        discardModule();
        return nullptr;
    }
    // Comes last because relocate still writes to the data area that this call makes executable.
    if (!XdlSealModule(module_)) {
        XdlMessage("Failed to create module \"%s\"\n", file_);
        discardModule();
        return nullptr;
    }
    return module_;
}

} // namespace

extern "C" LoaderModule *XdlReadELF(LoaderHandle *resolveHandle, const char *file)
{
    ElfReader reader(resolveHandle, file);
    return reader.read();
}
