// Damaged objects: each is refused with its message, touches nothing
// outside the file or the data area and leaves the loader as it was.
#include <elf.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "temp_dir.h"

namespace {

// Field access on an object file image, by section and symbol name.
class ElfImage {
public:
    // Takes the bytes by value and moves them in, so the image owns its copy and edits reach only
    // memory, not the module file they were read from.
    explicit ElfImage(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

    std::vector<char> &bytes() { return bytes_; }
    // Reads at offset 0 with no range check, so a damage that shortens the image below 52 bytes
    // must fetch what it needs from the header first.
    Elf32_Ehdr header() const { return get<Elf32_Ehdr>(0); }
    void setHeader(const Elf32_Ehdr &h) { put(0, h); }

    // Linear search in which the first section of that name wins. Index 0 is skipped because ELF
    // reserves it for the null section. An unknown name records a test failure and returns 0, so
    // the caller goes on with the null header instead of stopping.
    int sectionIndex(const char *name) const
    {
        Elf32_Ehdr h = header();
        for (int i = 1; i < h.e_shnum; i++)
            if (strcmp(sectionName(i), name) == 0)
                return i;
        ADD_FAILURE() << "no section " << name;
        return 0;
    }
    // Position and stride both come from the image's own header, so after an edit of e_shoff or
    // e_shentsize this reads from the new place.
    Elf32_Shdr section(int i) const { return get<Elf32_Shdr>(header().e_shoff + i * header().e_shentsize); }
    void setSection(int i, const Elf32_Shdr &s) { put(header().e_shoff + i * header().e_shentsize, s); }
    // Works on a copy and writes it back by index. The index is found before the edit runs, so the
    // edit may change sh_name and still land in the right header.
    void editSection(const char *name, const std::function<void(Elf32_Shdr &)> &edit)
    {
        int i = sectionIndex(name);
        Elf32_Shdr s = section(i);
        edit(s);
        setSection(i, s);
    }

    int symbolIndex(const char *name) const
    {
        Elf32_Shdr symtab = section(sectionIndex(".symtab"));
        // The count comes from the size of Elf32_Sym and not from sh_entsize: a table of 160 bytes
        // holds 10 symbols of 16 bytes.
        for (uint32_t k = 0; k < symtab.sh_size / sizeof(Elf32_Sym); k++)
            if (strcmp(symbolName(symbol(k)), name) == 0)
                return static_cast<int>(k);
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
    Elf32_Sym symbol(uint32_t k) const
    {
        return get<Elf32_Sym>(section(sectionIndex(".symtab")).sh_offset + k * sizeof(Elf32_Sym));
    }
    // The symbol is looked up once, before the edit, and written back to the same index, so
    // changing st_name is allowed here too.
    void editSymbol(const char *name, const std::function<void(Elf32_Sym &)> &edit)
    {
        uint32_t k = static_cast<uint32_t>(symbolIndex(name));
        Elf32_Sym s = symbol(k);
        edit(s);
        put(section(sectionIndex(".symtab")).sh_offset + k * sizeof(Elf32_Sym), s);
    }
    void editRelocation(const char *section, uint32_t k, const std::function<void(Elf32_Rel &)> &edit)
    {
        // Entry k of a table of 8-byte Elf32_Rel records, so entry 3 starts 24 bytes into the
        // section. this-> is needed because the parameter hides the method of the same name.
        uint32_t at = this->section(sectionIndex(section)).sh_offset + k * sizeof(Elf32_Rel);
        Elf32_Rel r = get<Elf32_Rel>(at);
        edit(r);
        put(at, r);
    }
    Elf32_Rel relocation(const char *section, uint32_t k) const
    {
        return get<Elf32_Rel>(this->section(sectionIndex(section)).sh_offset + k * sizeof(Elf32_Rel));
    }
    // Replaces a symbol name in the string table by one of the same length.
    void renameSymbol(const char *from, const char *to)
    {
        // The new name is written over the old one in place, so a different length would run into
        // the next string or leave a tail behind. The assertion returns from this method only; the
        // caller continues with the name unchanged.
        ASSERT_EQ(strlen(from), strlen(to));
        int k = symbolIndex(from);
        uint32_t at = section(sectionIndex(".strtab")).sh_offset + symbol(static_cast<uint32_t>(k)).st_name;
        memcpy(bytes_.data() + at, to, strlen(to));
    }

private:
    // Copies with memcpy because the offset need not be aligned for T. Nothing checks that the
    // offset lies inside the image; that is up to the caller.
    template <class T> T get(size_t at) const
    {
        T v;
        memcpy(&v, bytes_.data() + at, sizeof v);
        return v;
    }
    template <class T> void put(size_t at, const T &v) { memcpy(bytes_.data() + at, &v, sizeof v); }
    // Section names are reached through e_shstrndx, so lookups by name work only while the header
    // and the name table's own section header are intact.
    const char *sectionName(int i) const
    {
        return bytes_.data() + section(header().e_shstrndx).sh_offset + section(i).sh_name;
    }
    const char *symbolName(const Elf32_Sym &s) const
    {
        return bytes_.data() + section(sectionIndex(".strtab")).sh_offset + s.st_name;
    }
    std::vector<char> bytes_;
};

// One row of the table below. The edit runs on an image of the base module in memory, and the
// result is saved as bad.ddx for the loader to open.
struct Damage {
    const char *name;
    const char *base; // module file the damage starts from
    std::function<void(ElfImage &)> apply;
    // Compared as it stands with everything the loader reported, so the file name bad.ddx is
    // written out in each row.
    std::string message; // "%s" stands for the file name
};

// Must stay above kDamages: objects of one source file are initialised in order of definition, and
// the rows copy this string.
const std::string kInvalid = "Invalid ELF file \"bad.ddx\"\n";

// Wraps an edit of the ELF header as a damage. The closure captures the edit by copy, since the
// argument is a temporary that is gone long before the test runs the damage.
auto header(const std::function<void(Elf32_Ehdr &)> &edit)
{
    return [edit](ElfImage &e) {
        Elf32_Ehdr h = e.header();
        edit(h);
        e.setHeader(h);
    };
}

// The first field becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores. Rows change as little as possible, so that the message can be put down
// to one cause.
const Damage kDamages[] = {
    { "Empty", "ltbasic.ddx", [](ElfImage &e) { e.bytes().clear(); }, "Cannot map ELF file \"bad.ddx\"\n" },
    { "ShorterThanHeader", "ltbasic.ddx", [](ElfImage &e) { e.bytes().resize(40); }, kInvalid },
    { "TruncatedBeforeSectionHeaders", "ltbasic.ddx",
        [](ElfImage &e) { e.bytes().resize(e.header().e_shoff + 20); }, kInvalid },
    { "TruncatedInsideSections", "ltbasic.ddx",
        [](ElfImage &e) {
            // Cut in the middle of .text, with the section headers moved
            // behind the cut.
            Elf32_Shdr text = e.section(e.sectionIndex(".text"));
            std::vector<char> &b = e.bytes();
            Elf32_Ehdr h = e.header();
            // Saved before the cut, because resize drops everything behind the new end.
            std::vector<char> headers(b.begin() + h.e_shoff, b.begin() + h.e_shoff + h.e_shnum * h.e_shentsize);
            // With .text at offset 64 and 100 bytes long, the file is cut at 64 + 50 = 114.
            b.resize(text.sh_offset + text.sh_size / 2);
            // The header table now starts at the cut and can be read in full, while each section
            // header still holds the offset and size it had in the longer file.
            h.e_shoff = static_cast<Elf32_Off>(b.size());
            b.insert(b.end(), headers.begin(), headers.end());
            e.setHeader(h);
        },
        kInvalid },
    { "BadMagic", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_ident[1] = 'X'; }), kInvalid },
    { "BadClass", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_ident[EI_CLASS] = ELFCLASS64; }), kInvalid },
    { "BadEncoding", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_ident[EI_DATA] = ELFDATA2MSB; }), kInvalid },
    { "BadVersion", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_ident[EI_VERSION] = 2; }), kInvalid },
    { "NotRelocatable", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_type = ET_EXEC; }),
        "Not relocatable ELF file \"bad.ddx\"\n" },
    { "BadMachine", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_machine = EM_X86_64; }),
        "Non i386 type ELF file \"bad.ddx\"\n" },
    { "ProgramHeaderOffset", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_phoff = 52; }),
        "Program header in ELF file \"bad.ddx\"\n" },
    { "ProgramHeaderCount", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_phnum = 1; }),
        "Program header in ELF file \"bad.ddx\"\n" },
    { "NoSectionNameTable", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_shstrndx = 0; }),
        "Missing .shstrtab section in ELF file \"bad.ddx\"\n" },
    { "SectionNameTableOutOfRange", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_shstrndx = h.e_shnum; }),
        kInvalid },
    { "SectionHeaderSizeZero", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_shentsize = 0; }), kInvalid },
    { "SectionHeaderSizeShort", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_shentsize = 20; }), kInvalid },
    { "SectionHeadersPastEnd", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_shoff = 0xFFFFFFF0u; }), kInvalid },
    { "SectionCountPastEnd", "ltbasic.ddx", header([](Elf32_Ehdr &h) { h.e_shnum = 0xFFFF; }), kInvalid },
    { "SectionNameTablePastEnd", "ltbasic.ddx",
        [](ElfImage &e) {
            int i = e.header().e_shstrndx;
            Elf32_Shdr s = e.section(i);
            // Far larger than the file, yet still positive as a signed 32-bit number, so a check
            // that only looks for negative sizes would miss it.
            s.sh_size = 0x7FFFFFFF;
            e.setSection(i, s);
        },
        kInvalid },
    { "SectionNameOutOfRange", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".text", [](Elf32_Shdr &s) { s.sh_name = 0x10000000; }); }, kInvalid },
    { "TextPastEnd", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".text", [](Elf32_Shdr &s) { s.sh_offset = 0x7FFFFFF0; }); }, kInvalid },
    { "TextSizeWraps", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".text", [](Elf32_Shdr &s) { s.sh_size = 0xFFFFFFF0u; }); }, kInvalid },
    { "AlignmentWraps", "ltbasic.ddx",
        [](ElfImage &e) {
            // Two sections that each ask for a 2 GiB boundary: the multiple after 0x80000000 is
            // 0x100000000, which does not fit in 32 bits.
            e.editSection(".text", [](Elf32_Shdr &s) { s.sh_addralign = 0x80000000u; });
            e.editSection(".rodata", [](Elf32_Shdr &s) { s.sh_addralign = 0x80000000u; });
        },
        kInvalid },
    { "CommonSizesWrap", "ltcommon.ddx",
        [](ElfImage &e) { e.editSymbol("ltCommonA", [](Elf32_Sym &s) { s.st_size = 0xFFFFFFFEu; }); }, kInvalid },
    { "SymbolTableEntrySizeZero", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".symtab", [](Elf32_Shdr &s) { s.sh_entsize = 0; }); }, kInvalid },
    { "SymbolTablePastEnd", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".symtab", [](Elf32_Shdr &s) { s.sh_size = 0x7FFFFF00; }); }, kInvalid },
    { "StringTablePastEnd", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".strtab", [](Elf32_Shdr &s) { s.sh_offset = 0xFFFFFF00u; }); }, kInvalid },
    { "SymbolNameOutOfRange", "ltbasic.ddx",
        [](ElfImage &e) { e.editSymbol("ltbasicRun", [](Elf32_Sym &s) { s.st_name = 0xFFFFFFF0u; }); }, kInvalid },
    { "SymbolSectionOutOfRange", "ltbasic.ddx",
        [](ElfImage &e) { e.editSymbol("ltbasicRun", [](Elf32_Sym &s) { s.st_shndx = 0x7FFF; }); }, kInvalid },
    { "SecondSymbolTable", "ltbasic.ddx",
        [](ElfImage &e) {
            // Giving .strtab the name offset of .symtab leaves two sections called .symtab. Only
            // the name changes, the section type stays what it was.
            Elf32_Word symtabName = e.section(e.sectionIndex(".symtab")).sh_name;
            e.editSection(".strtab", [symtabName](Elf32_Shdr &s) { s.sh_name = symtabName; });
        },
        "Cannot handle files with more than one symbol table\n" },
    { "NoSymbolTable", "ltbasic.ddx",
        [](ElfImage &e) {
            // The reverse of the row above: .symtab takes the name of .strtab, so no section
            // called .symtab remains although the symbols are still in the file.
            Elf32_Word strtabName = e.section(e.sectionIndex(".strtab")).sh_name;
            e.editSection(".symtab", [strtabName](Elf32_Shdr &s) { s.sh_name = strtabName; });
        },
        "Missing .symtab section in ELF file \"bad.ddx\"\n" },
    { "AbsoluteSymbol", "ltbasic.ddx",
        [](ElfImage &e) { e.editSymbol("ltbasicRun", [](Elf32_Sym &s) { s.st_shndx = SHN_ABS; }); },
        "Absolute symbol \"ltbasicRun\" in ELF file \"bad.ddx\"\n" },
    { "UndefinedSymbol", "ltbasic.ddx", [](ElfImage &e) { e.renameSymbol("sprintf", "sprintq"); },
        "Undefined Symbol \"sprintq\"\nUndefined symbol\"sprintq\" in ELF file \"bad.ddx\"\n" },
    { "RelaSection", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".rel.text", [](Elf32_Shdr &s) { s.sh_type = SHT_RELA; }); },
        "Unsupported .rela section in ELF file \"bad.ddx\"\n" },
    { "UnknownRelocationType", "ltbasic.ddx",
        [](ElfImage &e) {
            // r_info holds the symbol index in its upper 24 bits and the type in the low 8. The
            // symbol is kept and only the type replaced, for example 0x501 becomes 0x50a; the
            // message prints that 10 as 0xa.
            e.editRelocation(".rel.text", 0, [](Elf32_Rel &r) { r.r_info = ELF32_R_INFO(ELF32_R_SYM(r.r_info), 10); });
        },
        "Unsupported relocation 0xa in ELF file \"bad.ddx\"\n" },
    { "RelocationSymbolOutOfRange", "ltbasic.ddx",
        [](ElfImage &e) { e.editRelocation(".rel.text", 0, [](Elf32_Rel &r) { r.r_info = ELF32_R_INFO(0xFFFFFF, 1); }); },
        kInvalid },
    { "RelocationOffsetPastSection", "ltbasic.ddx",
        [](ElfImage &e) {
            // A 32-bit field at size - 2 starts inside the section and ends two bytes behind it:
            // in a section of 100 bytes it would cover 98 to 101. A check of the start alone would
            // let it pass.
            Elf32_Word size = e.section(e.sectionIndex(".text")).sh_size;
            e.editRelocation(".rel.text", 0, [size](Elf32_Rel &r) { r.r_offset = size - 2; });
        },
        kInvalid },
    { "RelocationOffsetWraps", "ltbasic.ddx",
        [](ElfImage &e) { e.editRelocation(".rel.text", 0, [](Elf32_Rel &r) { r.r_offset = 0xFFFFFFFEu; }); },
        kInvalid },
    { "RelocationTargetOutOfRange", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".rel.text", [](Elf32_Shdr &s) { s.sh_info = 0xFFFF; }); }, kInvalid },
    { "RelocationEntrySizeZero", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".rel.text", [](Elf32_Shdr &s) { s.sh_entsize = 0; }); }, kInvalid },
    { "RelocationsPastEnd", "ltbasic.ddx",
        [](ElfImage &e) { e.editSection(".rel.text", [](Elf32_Shdr &s) { s.sh_size = 0x7FFFFFF8; }); }, kInvalid },
    { "RelocationAgainstUnplacedSection", "ltbasic.ddx",
        [](ElfImage &e) {
            // The symbol is taken from the first relocation, so the damage is sure to hit one that
            // a relocation uses. It is edited by index in the raw bytes because editSymbol finds
            // symbols by name, and a section symbol may have none.
            uint32_t sym = ELF32_R_SYM(e.relocation(".rel.text", 0).r_info);
            Elf32_Half strtab = static_cast<Elf32_Half>(e.sectionIndex(".strtab"));
            std::vector<char> &b = e.bytes();
            Elf32_Shdr symtab = e.section(e.sectionIndex(".symtab"));
            Elf32_Sym s;
            memcpy(&s, b.data() + symtab.sh_offset + sym * sizeof s, sizeof s);
            // The symbol now claims to live in .strtab, a section that exists but has no place in
            // memory, so the index is in range and the refusal has to come from the relocation.
            s.st_shndx = strtab;
            memcpy(b.data() + symtab.sh_offset + sym * sizeof s, &s, sizeof s);
        },
        "Relocation against unplaced section \".strtab\" in ELF file \"bad.ddx\"\n" },
};

// WithParamInterface adds the parameter only; TestWithParam would bring in a second
// ::testing::Test base beside the one from LoaderTest.
class Malformed : public LoaderTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(Malformed, IsRefusedAndLeavesTheLoaderAsItWas)
{
    const Damage &d = GetParam();
    TempDir dir;
    ElfImage image(readFileBytes(std::string(LOADER_MODULES) + "/" + d.base));
    // 52 is the size of Elf32_Ehdr. A base module that could not be read must stop the test here,
    // before the damage reads a header from it.
    ASSERT_GT(image.bytes().size(), 52u);
    d.apply(image);
    dir.write("bad.ddx", std::string(image.bytes().begin(), image.bytes().end()));
    // The temporary directory holds bad.ddx and the module directory supplies the intact
    // ltcommon.ddx that is opened at the end.
    std::string dirs = dir.path() + ":" + LOADER_MODULES;
    start(nullptr, dirs.c_str());

    EXPECT_EQ(XdlOpen(nullptr, "bad.ddx"), nullptr);
    // The whole text is compared, so an additional message fails the test as well as a missing
    // one.
    EXPECT_EQ(loaderMessages, d.message);
    EXPECT_EQ(moduleCount(), 0);
    EXPECT_EQ(xdlGlobalHandle->count, 1);

    // The loader goes on working.
    loaderMessages.clear();
    // Opened in the same loader right after the refusal, so anything the failed load left behind
    // would show here. The messages were cleared, so a failure prints only those of this open.
    ASSERT_NE(XdlOpen(nullptr, "ltcommon.ddx"), nullptr) << loaderMessages;
    EXPECT_NE(XdlSymbol(nullptr, "ltCommonFirst"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Loader, Malformed, ::testing::ValuesIn(kDamages),
    [](const ::testing::TestParamInfo<Damage> &info) { return std::string(info.param.name); });

TEST_F(LoaderTest, FailedLoadUnloadsTheModulesItPulledIn)
{
    // ltping.ddx pulls in ltpong.ddx, which binds back to it, and then
    // fails on a relocation of its own.
    TempDir dir;
    ElfImage ping(readFileBytes(std::string(LOADER_MODULES) + "/ltping.ddx"));
    // Only the relocation type is changed, so ltping.ddx passes the earlier checks of its headers
    // and fails while it is being relocated.
    ping.editRelocation(".rel.text", 0, [](Elf32_Rel &r) { r.r_info = ELF32_R_INFO(ELF32_R_SYM(r.r_info), 10); });
    dir.write("ltping.ddx", std::string(ping.bytes().begin(), ping.bytes().end()));
    std::vector<char> pong = readFileBytes(std::string(LOADER_MODULES) + "/ltpong.ddx");
    dir.write("ltpong.ddx", std::string(pong.begin(), pong.end()));
    // The entry with the null pattern ends the list. The patterns let a lookup of an unknown name
    // load the module that should define it.
    ModulePattern patterns[] = {
        { const_cast<char *>("^ltPing"), const_cast<char *>("ltping.ddx"), 0 },
        { const_cast<char *>("^ltPong"), const_cast<char *>("ltpong.ddx"), 0 },
        { nullptr, nullptr, 0 },
    };
    // Only the temporary directory is searched, so the intact ltping.ddx among the built modules
    // cannot be picked up instead.
    start(patterns, dir.path().c_str());

    EXPECT_EQ(XdlSymbol(nullptr, "ltPing"), nullptr);
    // The order matters: the load fails first, and then the lookup that started it reports its
    // name as undefined.
    EXPECT_EQ(loaderMessages,
        "Unsupported relocation 0xa in ELF file \"ltping.ddx\"\n"
        "Undefined Symbol \"ltPing\"\n");
    EXPECT_EQ(moduleCount(), 0);
    EXPECT_EQ(xdlGlobalHandle->count, 1);
    // ltpong.ddx itself is undamaged, but it needs ltPing, whose module still cannot be loaded, so
    // this lookup fails too.
    EXPECT_EQ(XdlSymbol(nullptr, "ltPong"), nullptr);
}

} // namespace
