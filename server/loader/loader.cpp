// The module list, symbol tables, handles and lookups of the loader.
#include <regex.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "loader/loader_private.h"
#include "vantor/os.h"

extern "C" {
// A ring whose head is the built-in module, created first and kept in place until shutdown. New
// modules go in right behind the head, so next is the newest and prev the oldest of the loaded
// ones.
LoaderModule *xdlModules = nullptr;
// A ring too, null when no handle is open.
LoaderHandle *xdlHandles = nullptr;
// Stands in when XdlOpen or XdlSymbol gets a null handle. Its first entry is the built-in module.
LoaderHandle *xdlGlobalHandle = nullptr;
}

namespace {

constexpr char kBuiltinName[] = "*gobals*";

// Kept as given; every message goes through messageProc.
LoaderMessageProc errorProc = nullptr;
// Null before XdlInit and after XdlShutdown, which makes XdlMessage silent.
LoaderMessageProc messageProc = nullptr;
// The caller's array, not a copy, so it must stay valid until shutdown. An entry with a null
// pattern ends it.
ModulePattern *patternList = nullptr;
char *directories = nullptr;

// A node of a module read from a file, with its symbol and name behind it.
struct OwnedSymbol {
    // Must stay the first member: freeModule frees the node's address, which has to be the address
    // of the whole allocation.
    LoaderSymbolNode node;
    LoaderSymbol symbol;
    char name[1];
};

// The symbol must be set already, since its name picks the bucket. Adding at the tail means that
// of two symbols with one name, the earlier is found.
void appendNode(LoaderModule *module, LoaderSymbolNode *node)
{
    LoaderSymbolNode **link = &module->buckets[XdlHash(node->symbol->name)];
    while (*link)
        link = &(*link)->next;
    node->next = nullptr;
    *link = node;
}

// Holds because the head of the ring never moves while modules are loaded.
bool isBuiltin(const LoaderModule *module)
{
    return module == xdlModules;
}

// Goes from the last entry to the first, so a module opened later hides symbols of the same name
// in earlier ones, the built-in module included.
void *lookupHandle(const LoaderHandle *handle, const char *name)
{
    for (int32_t i = handle->count - 1; i >= 0; i--) {
        const LoaderSymbol *sym = XdlLookupModule(handle->entries[i], name);
        if (sym)
            return sym->value;
    }
    return nullptr;
}

// Takes every entry of module out of every handle, dropping the
// references those entries held.
void removeFromHandles(LoaderModule *module)
{
    LoaderHandle *h = xdlHandles;
    if (!h)
        return;
    do {
        // Closes the gaps in place and keeps the order, which decides lookups. Entries A, M, B, M
        // become A, B, and M loses two references.
        int32_t kept = 0;
        for (int32_t i = 0; i < h->count; i++) {
            if (h->entries[i] == module)
                module->refCount--;
            else
                h->entries[kept++] = h->entries[i];
        }
        h->count = kept;
        h = h->next;
    } while (h != xdlHandles);
}

// Only releases memory: the caller must already have taken the module off the ring, or be tearing
// the whole ring down. For the built-in module just the nodes go, as its symbols belong to the
// tables they came from.
void freeModule(LoaderModule *module)
{
    for (LoaderSymbolNode *&head : module->buckets) {
        LoaderSymbolNode *node = head;
        while (node) {
            // Read before the node is freed.
            LoaderSymbolNode *next = node->next;
            Xfree(node);
            node = next;
        }
        head = nullptr;
    }
    if (module->dataMapped)
        munmap(module->data, module->dataMapped);
    // The name goes with it, being part of the same allocation.
    Xfree(module);
}

// Not for the head of the ring, because xdlModules is not moved on. The module ends up linked to
// itself.
void unlinkModule(LoaderModule *module)
{
    module->prev->next = module->next;
    module->next->prev = module->prev;
    module->next = module->prev = module;
}

// The handle starts with one entry and takes a reference on it. Nothing is linked or counted until
// both allocations have succeeded.
LoaderHandle *createHandle(LoaderModule *first)
{
    auto *h = static_cast<LoaderHandle *>(Xalloc(sizeof(LoaderHandle)));
    auto **entries = static_cast<LoaderModule **>(Xalloc(sizeof(LoaderModule *)));
    if (!h || !entries) {
        Xfree(h);
        Xfree(entries);
        return nullptr;
    }
    entries[0] = first;
    h->entries = entries;
    h->count = 1;
    first->refCount++;
    if (xdlHandles) {
        h->next = xdlHandles->next;
        h->prev = xdlHandles;
        xdlHandles->next->prev = h;
        xdlHandles->next = h;
    } else {
        h->next = h->prev = h;
        xdlHandles = h;
    }
    return h;
}

// Each entry holds one reference, and the same module may be entered several times. On failure the
// handle and the count stay as they were.
bool appendEntry(LoaderHandle *handle, LoaderModule *module)
{
    auto **grown = static_cast<LoaderModule **>(
        Xrealloc(handle->entries, static_cast<long>(sizeof(LoaderModule *)) * (handle->count + 1)));
    if (!grown)
        return false;
    handle->entries = grown;
    handle->entries[handle->count++] = module;
    module->refCount++;
    return true;
}

// The module file of the first pattern that matches name, or null.
const char *selectModule(const char *name)
{
    if (!patternList)
        return nullptr;
    // Patterns are basic regular expressions that match anywhere in the name unless anchored. One
    // that does not compile is skipped, and the order of the array decides between several
    // matches.
    for (const ModulePattern *p = patternList; p->pattern; p++) {
        regex_t re;
        if (regcomp(&re, p->pattern, REG_NOSUB) != 0)
            continue;
        // The result is kept so that the expression can be freed before returning.
        int matched = regexec(&re, name, 0, nullptr, 0) == 0;
        regfree(&re);
        if (matched)
            return p->file;
    }
    return nullptr;
}

} // namespace

extern "C" {

void XdlMessage(const char *format, ...)
{
    if (!messageProc)
        return;
    // Longer messages are cut to fit.
    char text[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Passed as an argument, not as the format, so a percent sign in a symbol or file name is
    // printed as it is.
    messageProc("%s", text);
}

const char *XdlDirectories(void)
{
    return directories ? directories : "";
}

// Bytes are taken as signed on every platform, so one above 0x7F lowers the sum. "ab" gives 97 *
// 16 + 98 = 1650 before the remainder. When the top four bits are set, the top byte's bits are
// cleared from the low byte; the next multiplication pushes those four bits out.
uint32_t XdlHash(const char *name)
{
    uint32_t h = 0;
    for (const char *p = name; *p; p++) {
        h = h * 16 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        if (h & 0xF0000000u)
            h &= ~(h >> 24);
    }
    return h % XDL_BUCKETS;
}

// Copies the name, so the caller's string may go afterwards. Names already present are not looked
// for, and 0 means out of memory.
int XdlAddSymbol(LoaderModule *module, void *value, const char *name)
{
    size_t len = strlen(name);
    // name[1] already counts the final zero, so adding the bare length is enough.
    auto *owned = static_cast<OwnedSymbol *>(Xalloc(static_cast<long>(sizeof(OwnedSymbol) + len)));
    if (!owned)
        return 0;
    memcpy(owned->name, name, len + 1);
    owned->symbol.value = value;
    owned->symbol.name = owned->name;
    owned->node.symbol = &owned->symbol;
    appendNode(module, &owned->node);
    return 1;
}

LoaderSymbol *XdlLookupModule(const LoaderModule *module, const char *name)
{
    for (LoaderSymbolNode *n = module->buckets[XdlHash(name)]; n; n = n->next)
        if (strcmp(n->symbol->name, name) == 0)
            return n->symbol;
    return nullptr;
}

// The module comes back on the ring with no references; a handle takes the first one. Whatever is
// created while the ring is empty becomes its head, which is why XdlInit creates the built-in
// module before anything else.
LoaderModule *XdlCreateModule(const char *name, uint32_t dataSize)
{
    size_t nameLen = strlen(name);
    auto *module = static_cast<LoaderModule *>(Xcalloc(static_cast<long>(sizeof(LoaderModule) + nameLen + 1)));
    if (!module)
        return nullptr;
    // The name lies right behind the struct, in the same zeroed block.
    module->name = reinterpret_cast<char *>(module + 1);
    memcpy(module->name, name, nameLen + 1);
    module->dataSize = dataSize;
    if (dataSize) {
        // The data area has pages of its own: it is made executable once
        // relocated, and the heap around it must not be.
        uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: with pages of 4096, 5000 bytes become 8192.
        uint64_t mapped = (static_cast<uint64_t>(dataSize) + page - 1) / page * page;
        void *area = mapped <= 0x7FFFFFFFu
            ? mmap(nullptr, static_cast<size_t>(mapped), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
            : MAP_FAILED;
        if (area == MAP_FAILED) {
            Xfree(module);
            return nullptr;
        }
        module->data = static_cast<unsigned char *>(area);
        // Non-zero only when there is an area; munmap and mprotect later use this rounded size.
        module->dataMapped = static_cast<uint32_t>(mapped);
    }
    if (xdlModules) {
        module->next = xdlModules->next;
        module->prev = xdlModules;
        xdlModules->next->prev = module;
        xdlModules->next = module;
    } else {
        module->next = module->prev = module;
        xdlModules = module;
    }
    return module;
}

// To be called once the data has been relocated. The area stays writable, and a module without one
// succeeds at once.
int XdlSealModule(LoaderModule *module)
{
    if (!module->dataMapped)
        return 1;
    return mprotect(module->data, module->dataMapped, PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
}

void XdlDestroyModule(LoaderModule *module)
{
    if (isBuiltin(module))
        return;
    // Handles first: an entry left behind would point at freed memory.
    removeFromHandles(module);
    unlinkModule(module);
    freeModule(module);
}

// Everything between the head and this module was created after it, so with C, B, A behind the
// head, discarding A destroys C, B and then A. The module must be on the ring and not be the
// built-in one, since the loop ends only when it comes next.
void XdlDiscardModule(LoaderModule *module)
{
    while (xdlModules->next != module)
        XdlDestroyModule(xdlModules->next);
    XdlDestroyModule(module);
}

void XdlUnload(LoaderHandle *handle)
{
    // The last handle: the ring becomes empty.
    if (handle->next == handle) {
        xdlHandles = nullptr;
    } else {
        handle->prev->next = handle->next;
        handle->next->prev = handle->prev;
        if (xdlHandles == handle)
            xdlHandles = handle->next;
    }
    if (handle == xdlGlobalHandle)
        xdlGlobalHandle = nullptr;
    for (int32_t i = 0; i < handle->count; i++) {
        LoaderModule *m = handle->entries[i];
        // A module entered twice is counted twice, so it is freed only at its last entry.
        if (--m->refCount <= 0 && !isBuiltin(m)) {
            unlinkModule(m);
            freeModule(m);
        }
    }
    Xfree(handle->entries);
    Xfree(handle);
}

void XdlInit(LoaderMessageProc errProc, LoaderMessageProc msgProc, const LoaderSymbol *exports,
    ModulePattern *patterns, const char *dirs)
{
    // Only the first call counts, until XdlShutdown empties the ring again.
    if (xdlModules)
        return;
    // Set before anything can fail, so the failures below are reported.
    errorProc = errProc;
    messageProc = msgProc;
    XdlBindLibraryTable();
    LoaderModule *builtin = XdlCreateModule(kBuiltinName, 0);
    if (!builtin) {
        XdlMessage("Failed to create module \"%s\"\n", kBuiltinName);
        return;
    }
    // A table ends at the first entry with a null value. The server's exports go in first and
    // library names already known are skipped, so an export wins over a library function of the
    // same name.
    auto enter = [builtin](const LoaderSymbol *table, bool skipKnown) {
        for (const LoaderSymbol *s = table; s && s->value; s++) {
            if (skipKnown && XdlLookupModule(builtin, s->name))
                continue;
            auto *node = static_cast<LoaderSymbolNode *>(Xalloc(sizeof(LoaderSymbolNode)));
            if (!node)
                return false;
            // The symbol is not copied, so the tables must outlive the built-in module.
            node->symbol = const_cast<LoaderSymbol *>(s);
            appendNode(builtin, node);
        }
        return true;
    };
    if (!enter(exports, false) || !enter(loaderLibraryTable, true))
        XdlMessage("Failed to create module \"%s\"\n", kBuiltinName);
    patternList = patterns;
    size_t len = dirs ? strlen(dirs) : 0;
    directories = static_cast<char *>(Xalloc(static_cast<long>(len + 1)));
    if (directories)
        memcpy(directories, dirs ? dirs : "", len + 1);
    xdlGlobalHandle = createHandle(builtin);
    // One reference more than the handle holds: the server's module stays.
    builtin->refCount++;
    if (!xdlGlobalHandle || !patternList)
        return;
    // Loads the modules marked for loading at start; one that fails does not stop the rest.
    for (const ModulePattern *p = patternList; p->pattern; p++)
        if (p->load)
            XdlOpen(xdlGlobalHandle, p->file);
}

// Returns the handle it was given, or the global one for null, and null on failure. A file already
// loaded is not read again but gains an entry and a reference.
LoaderHandle *XdlOpen(LoaderHandle *handle, const char *file)
{
    if (!handle)
        handle = xdlGlobalHandle;
    if (!handle || !file)
        return nullptr;
    LoaderModule *found = nullptr;
    // Starts behind the head, so the built-in module cannot be opened by name.
    for (LoaderModule *m = xdlModules->next; m != xdlModules; m = m->next) {
        if (strcmp(m->name, file) == 0) {
            found = m;
            break;
        }
    }
    bool readNow = !found;
    if (readNow) {
        // The global handle is passed here even when the caller named another; that one gets its
        // entry below.
        found = XdlReadELF(xdlGlobalHandle, file);
        if (!found)
            return nullptr;
    }
    if (!appendEntry(handle, found)) {
        XdlMessage("Failed to create module \"%s\"\n", file);
        // A module found by name may still be being read by an outer load;
        // one read here goes again, with what it pulled in.
        if (readNow)
            XdlDiscardModule(found);
        return nullptr;
    }
    return handle;
}

// Looks in the handle, then opens the file whose pattern fits the name into the same handle and
// looks once more. The message comes only when both lookups fail.
void *XdlSymbol(LoaderHandle *handle, const char *name)
{
    if (!handle)
        handle = xdlGlobalHandle;
    if (!handle || !name)
        return nullptr;
    void *value = lookupHandle(handle, name);
    if (value)
        return value;
    const char *file = selectModule(name);
    if (file && XdlOpen(handle, file)) {
        value = lookupHandle(handle, name);
        if (value)
            return value;
    }
    XdlMessage("Undefined Symbol \"%s\"\n", name);
    return nullptr;
}

// Null is ignored here and does not stand for the global handle.
int XdlClose(LoaderHandle *handle)
{
    if (handle)
        XdlUnload(handle);
    return 1;
}

// Finds the nearest symbol strictly below the address: with symbols at 0x1000 and 0x1400, 0x1450
// gives the second. No symbol size is checked, so the result may lie far below the address.
const LoaderSymbol *XdlSearch(void *address)
{
    const LoaderModule *builtin = xdlModules;
    if (!builtin)
        return nullptr;
    uintptr_t addr = reinterpret_cast<uintptr_t>(address);
    const LoaderSymbol *best = nullptr;
    uintptr_t bestDistance = 0;
    // The built-in module first, then the others from the oldest.
    const LoaderModule *m = builtin;
    do {
        for (const LoaderSymbolNode *head : m->buckets) {
            for (const LoaderSymbolNode *n = head; n; n = n->next) {
                uintptr_t value = reinterpret_cast<uintptr_t>(n->symbol->value);
                if (value >= addr)
                    continue;
                uintptr_t distance = addr - value;
                // On equal distance the symbol met first stays.
                if (!best || distance < bestDistance) {
                    best = n->symbol;
                    bestDistance = distance;
                }
            }
        }
        m = m->prev;
    } while (m != builtin);
    return best;
}

void XdlShutdown(void)
{
    // Handles go first, since unloading them reads the modules they refer to. Modules still on the
    // ring afterwards are freed below whatever their count, the built-in one last.
    while (xdlHandles)
        XdlUnload(xdlHandles);
    if (xdlModules) {
        while (xdlModules->next != xdlModules) {
            LoaderModule *m = xdlModules->next;
            unlinkModule(m);
            freeModule(m);
        }
        freeModule(xdlModules);
        // This also lets XdlInit run again.
        xdlModules = nullptr;
    }
    Xfree(directories);
    directories = nullptr;
    patternList = nullptr;
    messageProc = errorProc = nullptr;
}

} // extern "C"

