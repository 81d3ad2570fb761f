// modcheck: holds a built module to what the loader can place and bind.
//
//   modcheck [--layout] [--names FILE]... [--xmodules FILE] [--dir DIR] MODULE...
//
// A module fails when it has an allocated section other than the six the
// loader places, a relocation of a type other than R_386_32 or R_386_PC32
// (or any RELA section) for a placed section, a relocation or global symbol
// in an allocated section that is not placed, an absolute symbol, or
// (unless --layout) an undefined name that neither the tables (--names
// files, one name a line) nor the module that the module list (--xmodules,
// module files found in --dir) selects for it defines. Sections that are not
// allocated (debug information and its relocations) are ignored.
#include <elf.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Names are compared whole, so a section such as ".text.hot" does not count as ".text".
constexpr const char *kPlaced[] = { ".text", ".data", ".data1", ".rodata", ".rodata1", ".bss" };

bool isPlacedName(const std::string &name)
{
    for (const char *p : kPlaced)
        if (name == p)
            return true;
    return false;
}

// shndx is either an index into the object's sections or a reserved value such as SHN_UNDEF,
// SHN_ABS or SHN_COMMON, so it must be tested before it is used as an index.
struct Symbol {
    std::string name;
    unsigned type;
    unsigned bind;
    uint16_t shndx;
};

// One parsed file. sections and sectionNames run in parallel under the same index, and symbols
// keeps the order of the symbol table with its null entry, so a relocation's symbol number indexes
// it directly. error is set when reading fails.
struct Object {
    std::string path;
    std::vector<char> bytes;
    std::vector<Elf32_Shdr> sections;
    std::vector<std::string> sectionNames;
    std::vector<Symbol> symbols;
    std::string error;

    // An index past the section table, as the reserved ones usually are, gives false before the
    // name is looked up.
    bool placed(uint32_t index) const
    {
        return index < sections.size() && isPlacedName(sectionNames[index]);
    }
    bool allocated(uint32_t index) const
    {
        return index < sections.size() && (sections[index].sh_flags & SHF_ALLOC);
    }
};

// Subtracts instead of adding, so a huge size cannot wrap around: with off 8 and length 100, size
// may be at most 92.
bool within(uint64_t off, uint64_t size, uint64_t length)
{
    return off <= length && size <= length - off;
}

// Sets *ok to false on failure and never back to true, so a caller can read many strings and test
// once at the end.
std::string stringAt(const Object &o, const Elf32_Shdr &table, uint32_t off, bool *ok)
{
    if (!within(table.sh_offset, table.sh_size, o.bytes.size()) || off >= table.sh_size) {
        *ok = false;
        return "";
    }
    const char *base = o.bytes.data() + table.sh_offset;
    // The terminator must lie inside the table; otherwise building the string below would run on
    // past it.
    const void *end = memchr(base + off, 0, table.sh_size - off);
    if (!end) {
        *ok = false;
        return "";
    }
    return std::string(base + off);
}

// Fills o from the file, or returns false with o.error set. path is stored first so that
// Checker::fail can name the file. Headers and entries are copied out with memcpy because their
// offsets in the file need not be aligned.
bool readObject(const std::string &path, Object &o)
{
    o.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        o.error = "cannot be read";
        return false;
    }
    o.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Elf32_Ehdr eh;
    if (o.bytes.size() < sizeof eh) {
        o.error = "is not a relocatable i386 ELF object";
        return false;
    }
    memcpy(&eh, o.bytes.data(), sizeof eh);
    if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_REL || eh.e_machine != EM_386 || eh.e_phnum != 0) {
        o.error = "is not a relocatable i386 ELF object";
        return false;
    }
    // The entry size may exceed the structure, so the loop below steps by the file's own size.
    // String table index 0 means that there are no section names, and it is refused.
    if (eh.e_shnum == 0 || eh.e_shentsize < sizeof(Elf32_Shdr) ||
        !within(eh.e_shoff, static_cast<uint64_t>(eh.e_shentsize) * eh.e_shnum, o.bytes.size()) ||
        eh.e_shstrndx == 0 || eh.e_shstrndx >= eh.e_shnum) {
        o.error = "has damaged section headers";
        return false;
    }
    o.sections.resize(eh.e_shnum);
    for (uint32_t i = 0; i < eh.e_shnum; i++)
        memcpy(&o.sections[i], o.bytes.data() + eh.e_shoff + static_cast<uint64_t>(eh.e_shentsize) * i,
            sizeof(Elf32_Shdr));
    bool ok = true;
    // Every section gets an entry, even one whose name is bad, which keeps both vectors in step
    // until ok is tested.
    for (const Elf32_Shdr &s : o.sections)
        o.sectionNames.push_back(stringAt(o, o.sections[eh.e_shstrndx], s.sh_name, &ok));
    if (!ok) {
        o.error = "has damaged section names";
        return false;
    }
    for (uint32_t i = 0; i < o.sections.size(); i++) {
        const Elf32_Shdr &s = o.sections[i];
        if (s.sh_type != SHT_SYMTAB)
            continue;
        // The entry size test also keeps the division below from dividing by zero. sh_link is the
        // index of the string table that holds the symbol names.
        if (s.sh_entsize < sizeof(Elf32_Sym) || s.sh_link >= o.sections.size() ||
            !within(s.sh_offset, s.sh_size, o.bytes.size())) {
            o.error = "has a damaged symbol table";
            return false;
        }
        for (uint32_t k = 0; k < s.sh_size / s.sh_entsize; k++) {
            Elf32_Sym sym;
            memcpy(&sym, o.bytes.data() + s.sh_offset + static_cast<uint64_t>(s.sh_entsize) * k, sizeof sym);
            Symbol entry;
            entry.name = stringAt(o, o.sections[s.sh_link], sym.st_name, &ok);
            entry.type = ELF32_ST_TYPE(sym.st_info);
            entry.bind = ELF32_ST_BIND(sym.st_info);
            entry.shndx = sym.st_shndx;
            o.symbols.push_back(entry);
        }
        if (!ok) {
            o.error = "has damaged symbol names";
            return false;
        }
    }
    return true;
}

// Holds what the checks of all modules share: the known names, the definitions already read and
// the findings already reported. For each module main calls checkLayout and then, unless only the
// layout is wanted, checkUndefined; both report through fail and carry on, so one run shows as
// many findings as possible.
struct Checker {
    std::set<std::string> tableNames;
    std::string xmodules;
    std::string dir;
    bool layoutOnly = false;
    // Keyed by the file name as the module list spells it. Only files that were read successfully
    // get an entry.
    std::map<std::string, std::set<std::string>> definitionsByFile;
    int failures = 0;

    std::set<std::string> reported;

    // Reports each finding once, however many entries show it.
    void fail(const Object &o, const std::string &what)
    {
        // The path is part of the compared text, so the same problem in two modules counts twice,
        // but a symbol hit by fifty relocations counts once.
        std::string line = "modcheck: " + o.path + ": " + what;
        if (!reported.insert(line).second)
            return;
        fprintf(stderr, "%s\n", line.c_str());
        failures++;
    }

    bool loadNames(const std::string &file)
    {
        std::ifstream in(file);
        if (!in)
            return false;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            // Only the first word of a line is taken; blank lines and those whose first word
            // starts with # add nothing.
            if (words >> name && name[0] != '#')
                tableNames.insert(name);
        }
        return true;
    }

    // The module file of the first pattern of the module list that
    // matches name; empty when none does.
    std::string selectModule(const std::string &name)
    {
        if (xmodules.empty())
            return "";
        std::ifstream in(xmodules);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream words(line);
            std::string pattern, file, flag;
            // A line needs three words to count, though the third is not used further. The second
            // # test catches comments that are indented.
            if (!(words >> pattern >> file >> flag) || pattern[0] == '#')
                continue;
            regex_t re;
            // These are basic regular expressions and match anywhere in the name: "Init" also
            // selects "fooInitBar" unless ^ and $ anchor it. Since the first match wins, a narrow
            // pattern must stand before a wider one. A pattern that does not compile is skipped.
            if (regcomp(&re, pattern.c_str(), REG_NOSUB) != 0)
                continue;
            bool matched = regexec(&re, name.c_str(), 0, nullptr, 0) == 0;
            regfree(&re);
            if (matched)
                return file;
        }
        return "";
    }

    const std::set<std::string> *definitionsOf(const std::string &file)
    {
        auto it = definitionsByFile.find(file);
        if (it != definitionsByFile.end())
            return &it->second;
        // A name starting with / or . is used as it stands; with dir "out", "a.o" becomes
        // "out/a.o".
        std::string path = (file[0] == '/' || file[0] == '.') ? file : dir + "/" + file;
        Object o;
        if (!readObject(path, o))
            return nullptr;
        // The entry is created only after the read succeeded, since an empty set would mean a
        // module that defines nothing. Pointers returned earlier stay valid, because std::map does
        // not move its elements.
        std::set<std::string> &defs = definitionsByFile[file];
        for (const Symbol &s : o.symbols)
            if (s.bind == STB_GLOBAL && s.type <= STT_FUNC && s.shndx != SHN_UNDEF)
                defs.insert(s.name);
        return &defs;
    }

    void checkLayout(const Object &o)
    {
        // Section 0 is the reserved null entry.
        for (uint32_t i = 1; i < o.sections.size(); i++) {
            const Elf32_Shdr &s = o.sections[i];
            const std::string &name = o.sectionNames[i];
            if ((s.sh_flags & SHF_ALLOC) && !isPlacedName(name))
                fail(o, "section \"" + name + "\" holds code or data but the loader does not place it");
            // sh_info is the index of the section the relocations apply to. Those for debug
            // sections drop out here because their target is not allocated.
            if ((s.sh_type == SHT_REL || s.sh_type == SHT_RELA) && s.sh_info < o.sections.size() &&
                o.allocated(s.sh_info)) {
                if (s.sh_type == SHT_RELA) {
                    fail(o, "section \"" + name + "\" holds RELA relocations");
                    continue;
                }
                checkRelocations(o, s, name);
            }
        }
        for (const Symbol &s : o.symbols) {
            // Leaves only untyped, object and function symbols. File symbols are normally marked
            // SHN_ABS and would otherwise be reported as absolute.
            if (s.type > STT_FUNC)
                continue;
            if (s.shndx == SHN_ABS)
                fail(o, "symbol \"" + s.name + "\" is absolute");
            else if (s.bind == STB_GLOBAL && s.shndx != SHN_UNDEF && s.shndx != SHN_COMMON &&
                o.allocated(s.shndx) && !o.placed(s.shndx))
                fail(o, "global symbol \"" + s.name + "\" lies in section \"" + o.sectionNames[s.shndx] +
                        "\" that the loader does not place");
        }
    }

    void checkRelocations(const Object &o, const Elf32_Shdr &s, const std::string &name)
    {
        if (s.sh_entsize < sizeof(Elf32_Rel) || !within(s.sh_offset, s.sh_size, o.bytes.size())) {
            fail(o, "section \"" + name + "\" is damaged");
            return;
        }
        for (uint32_t k = 0; k < s.sh_size / s.sh_entsize; k++) {
            Elf32_Rel r;
            memcpy(&r, o.bytes.data() + s.sh_offset + static_cast<uint64_t>(s.sh_entsize) * k, sizeof r);
            unsigned type = ELF32_R_TYPE(r.r_info);
            uint32_t sym = ELF32_R_SYM(r.r_info);
            // Reports the type but does not stop, so the target of the same relocation is checked
            // too.
            if (type != R_386_32 && type != R_386_PC32)
                fail(o, "section \"" + name + "\" holds relocation type " + std::to_string(type));
            if (sym >= o.symbols.size()) {
                fail(o, "section \"" + name + "\" names a symbol that does not exist");
                continue;
            }
            const Symbol &target = o.symbols[sym];
            // Undefined targets are left to checkUndefined, and reserved indexes name no section.
            if (target.shndx != SHN_UNDEF && target.shndx < SHN_LORESERVE && !o.placed(target.shndx))
                fail(o, "section \"" + name + "\" refers to section \"" + o.sectionNames[target.shndx] +
                        "\" that the loader does not place");
        }
    }

    void checkUndefined(const Object &o)
    {
        std::set<std::string> seen;
        for (const Symbol &s : o.symbols) {
            // Weak undefined symbols are not checked, since only global binding passes.
            if (s.bind != STB_GLOBAL || s.type > STT_FUNC || s.shndx != SHN_UNDEF || s.name.empty())
                continue;
            // Tables are asked first, so the module list is searched only for names they lack, and
            // seen limits that to once per name.
            if (tableNames.count(s.name) || !seen.insert(s.name).second)
                continue;
            std::string file = selectModule(s.name);
            if (file.empty()) {
                fail(o, "undefined name \"" + s.name + "\" is in no table and matches no module list pattern");
                continue;
            }
            const std::set<std::string> *defs = definitionsOf(file);
            // A null result means the module file could not be read; an empty set means it was
            // read but defines nothing global.
            if (!defs)
                fail(o, "undefined name \"" + s.name + "\": its module \"" + file + "\" is not built");
            else if (!defs->count(s.name))
                fail(o, "undefined name \"" + s.name + "\": its module \"" + file + "\" does not define it");
        }
    }
};

int usage()
{
    fprintf(stderr, "usage: modcheck [--layout] [--names FILE]... [--xmodules FILE] [--dir DIR] MODULE...\n");
    return 2;
}

} // namespace

// Modules are gathered first and checked after the loop, so an option also applies to modules
// named before it. An option that lacks its value falls through to the "--" test and ends in
// usage.
int main(int argc, char **argv)
{
    Checker checker;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--layout") {
            checker.layoutOnly = true;
        } else if (arg == "--names" && hasValue) {
            if (!checker.loadNames(argv[++i])) {
                fprintf(stderr, "modcheck: cannot read names file %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--xmodules" && hasValue) {
            checker.xmodules = argv[++i];
        } else if (arg == "--dir" && hasValue) {
            checker.dir = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            modules.push_back(arg);
        }
    }
    if (modules.empty())
        return usage();
    for (const std::string &path : modules) {
        Object o;
        // An unreadable module counts as a finding, and the remaining ones are still checked.
        if (!readObject(path, o)) {
            checker.fail(o, o.error);
            continue;
        }
        checker.checkLayout(o);
        if (!checker.layoutOnly)
            checker.checkUndefined(o);
    }
    // The count is reduced to 0 or 1 because an exit status keeps only its low bits: 256 findings
    // would otherwise read as success. Usage errors and unreadable names files give 2.
    return checker.failures ? 1 : 0;
}
