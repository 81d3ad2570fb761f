// The atom table: a binary search tree ordered by a fingerprint of the name
// (then by the name), and an array from atom number to node.
#include "vantor/atom.h"

#include <stdint.h>
#include <string.h>

#include "vantor/os.h"

namespace {

// Maps names to atom numbers and back for one server generation. InitAtoms empties both structures
// and enters the predefined names through MakeAtom, which searches the tree and, on a miss, adds
// the new node to the tree and to nodeTable together. NameForAtom and ValidAtom then work from the
// number alone. The tree owns the nodes, and lastAtom bounds the part of nodeTable that may be
// read.
constexpr int InitialTableSize = 100;

AtomNode *atomRoot = nullptr;
Atom lastAtom = None;
AtomNode **nodeTable = nullptr;
uint32_t tableLength = 0;

// A name's position plus one is its atom number, so the order is fixed: "ATOM" at index 3 must
// become atom 4.
constexpr const char *predefinedAtoms[XA_LAST_PREDEFINED_ATOM] = {
    "PRIMARY", "SECONDARY", "ARC", "ATOM", "BITMAP", "CARDINAL", "COLORMAP", "CURSOR",
    "CUT_BUFFER0", "CUT_BUFFER1", "CUT_BUFFER2", "CUT_BUFFER3", "CUT_BUFFER4", "CUT_BUFFER5",
    "CUT_BUFFER6", "CUT_BUFFER7", "DRAWABLE", "FONT", "INTEGER", "PIXMAP", "POINT", "RECTANGLE",
    "RESOURCE_MANAGER", "RGB_COLOR_MAP", "RGB_BEST_MAP", "RGB_BLUE_MAP", "RGB_DEFAULT_MAP",
    "RGB_GRAY_MAP", "RGB_GREEN_MAP", "RGB_RED_MAP", "STRING", "VISUALID", "WINDOW", "WM_COMMAND",
    "WM_HINTS", "WM_CLIENT_MACHINE", "WM_ICON_NAME", "WM_ICON_SIZE", "WM_NAME", "WM_NORMAL_HINTS",
    "WM_SIZE_HINTS", "WM_ZOOM_HINTS", "MIN_SPACE", "NORM_SPACE", "MAX_SPACE", "END_SPACE",
    "SUPERSCRIPT_X", "SUPERSCRIPT_Y", "SUBSCRIPT_X", "SUBSCRIPT_Y", "UNDERLINE_POSITION",
    "UNDERLINE_THICKNESS", "STRIKEOUT_ASCENT", "STRIKEOUT_DESCENT", "ITALIC_ANGLE", "X_HEIGHT",
    "QUAD_WIDTH", "WEIGHT", "POINT_SIZE", "RESOLUTION", "COPYRIGHT", "NOTICE", "FONT_NAME",
    "FAMILY_NAME", "FULL_NAME", "CAP_HEIGHT", "WM_CLASS", "WM_TRANSIENT_FOR",
};

// Both ends of the name enter the hash, so names sharing a long prefix differ.
uint32_t FingerPrint(const char *string, unsigned int len)
{
    // An odd length takes the middle byte twice. For "ARC" the steps give 65, 65*27+67 = 1822,
    // 1822*27+82 = 49276 and 49276*27+82 = 1330534. The cast through signed char gives the same
    // result whether plain char is signed or not.
    uint32_t fp = 0;
    for (unsigned int i = 0; i < (len + 1) / 2; i++) {
        fp = fp * 27 + static_cast<uint32_t>(static_cast<signed char>(string[i]));
        fp = fp * 27 + static_cast<uint32_t>(static_cast<signed char>(string[len - 1 - i]));
    }
    return fp;
}

// <0, 0 or >0: the len bytes of string against a node's name. Equal bytes
// with a longer node name compare as less. A node name that ends within
// the len bytes compares as less than the requested text; it is never read
// past its end.
int CompareName(const char *string, unsigned int len, const char *name)
{
    for (unsigned int i = 0; i < len; i++) {
        const auto a = static_cast<unsigned char>(string[i]);
        const auto b = static_cast<unsigned char>(name[i]);
        if (b == 0)
            return 1;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return name[len] ? -1 : 0;
}

} // namespace

extern "C" {

// Frees a subtree, children before their parent, since the links go with the node. Names in the
// predefined range are string literals and must not be freed.
void FreeAtom(AtomNode *patom)
{
    if (!patom)
        return;
    FreeAtom(patom->left);
    FreeAtom(patom->right);
    if (patom->atom > XA_LAST_PREDEFINED_ATOM)
        Xfree(const_cast<char *>(patom->string));
    Xfree(patom);
}

// Returns the existing atom, None when it is absent and makeit is zero, or BAD_RESOURCE when
// memory fails. np holds the address of the link last followed, so after a miss it is the very
// place where the new node belongs.
Atom MakeAtom(const char *string, unsigned int len, int makeit)
{
    const uint32_t fp = FingerPrint(string, len);
    AtomNode **np = &atomRoot;
    while (AtomNode *node = *np) {
        int cmp;
        if (fp != node->fingerPrint)
            cmp = fp < node->fingerPrint ? -1 : 1;
        else
            cmp = CompareName(string, len, node->string);
        if (cmp == 0)
            return node->atom;
        np = cmp < 0 ? &node->left : &node->right;
    }
    if (!makeit)
        return None;

    auto *nd = static_cast<AtomNode *>(Xalloc(sizeof(AtomNode)));
    if (!nd)
        return BAD_RESOURCE;
    // While InitAtoms runs, the caller's literal is kept as it is. Later names are copied, because
    // the copy needs a closing zero byte and must outlive the caller's buffer.
    if (lastAtom < XA_LAST_PREDEFINED_ATOM) {
        nd->string = string;
    } else {
        if (static_cast<uint64_t>(len) + 1 > INT32_MAX) {
            Xfree(nd);
            return BAD_RESOURCE;
        }
        auto *copy = static_cast<char *>(Xalloc(static_cast<long>(len) + 1));
        if (!copy) {
            Xfree(nd);
            return BAD_RESOURCE;
        }
        memcpy(copy, string, len);
        copy[len] = '\0';
        nd->string = copy;
    }
    // Growth comes before the node is linked, so a failure leaves tree, table and lastAtom as they
    // were. With 100 slots, lastAtom 99 makes 100 >= 100 true and the table doubles to 200 before
    // slot 100 is written.
    if (lastAtom + 1 >= tableLength) {
        const uint64_t length = static_cast<uint64_t>(tableLength) * 2;
        const uint64_t bytes = length * sizeof(AtomNode *);
        auto **table = bytes <= INT32_MAX
            ? static_cast<AtomNode **>(Xrealloc(nodeTable, static_cast<long>(bytes)))
            : nullptr;
        if (!table) {
            if (nd->string != string)
                Xfree(const_cast<char *>(nd->string));
            Xfree(nd);
            return BAD_RESOURCE;
        }
        nodeTable = table;
        tableLength = static_cast<uint32_t>(length);
    }
    *np = nd;
    nd->left = nd->right = nullptr;
    nd->fingerPrint = fp;
    nd->atom = ++lastAtom;
    nodeTable[lastAtom] = nd;
    return nd->atom;
}

int ValidAtom(Atom atom)
{
    return atom != None && atom <= lastAtom;
}

const char *NameForAtom(Atom atom)
{
    if (atom == None || atom > lastAtom || !nodeTable[atom])
        return nullptr;
    return nodeTable[atom]->string;
}

void AtomError(void)
{
    FatalError("initializing atoms");
}

void FreeAllAtoms(void)
{
    if (!atomRoot)
        return;
    FreeAtom(atomRoot);
    atomRoot = nullptr;
    Xfree(nodeTable);
    nodeTable = nullptr;
    tableLength = 0;
    lastAtom = None;
}

void InitAtoms(void)
{
    FreeAllAtoms();
    // A table that survived an empty generation is replaced as well.
    Xfree(nodeTable);
    tableLength = InitialTableSize;
    nodeTable = static_cast<AtomNode **>(Xalloc(InitialTableSize * sizeof(AtomNode *)));
    if (!nodeTable)
        AtomError();
    nodeTable[None] = nullptr;
    MakePredeclaredAtoms();
    if (lastAtom != XA_LAST_PREDEFINED_ATOM)
        AtomError();
}

// Relies on MakeAtom numbering from 1 in list order. A name listed twice would return its earlier
// atom and a failed allocation BAD_RESOURCE; both differ from i + 1 and end in AtomError.
void MakePredeclaredAtoms(void)
{
    for (int i = 0; i < XA_LAST_PREDEFINED_ATOM; i++) {
        const char *name = predefinedAtoms[i];
        if (MakeAtom(name, static_cast<unsigned int>(strlen(name)), TRUE) != static_cast<Atom>(i + 1))
            AtomError();
    }
}

} // extern "C"
