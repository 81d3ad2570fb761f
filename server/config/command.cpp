// Register-level command programs of board descriptions.
//
// A program is a sequence of 32-bit words, a kind in the top byte and a
// payload in the low 24 bits, ended by a 0 word. The system compiles such
// programs but never runs them.
#include <stdlib.h>
#include <string.h>

#include "config/xcfg_reader.h"

namespace {

// One statement keyword: opcode becomes the top byte of the word that closes the statement, and
// operands counts the pointer of a buffer command too.
struct CommandDef {
    const char *name;
    uint32_t opcode;
    int operands;
    bool destination; // takes a destination register first
    bool buffer;      // takes a pointer variable as operand 0
};

constexpr CommandDef kCommands[] = {
    {"NOT", 17, 0, true, false},
    {"AND", 18, 1, true, false},
    {"OR", 19, 1, true, false},
    {"XOR", 20, 1, true, false},
    {"SHR", 22, 1, true, false},
    {"SHL", 21, 1, true, false},
    {"MUL", 25, 1, true, false},
    {"DIV", 26, 1, true, false},
    {"REM", 27, 1, true, false},
    {"OUTB", 28, 2, false, false},
    {"OUTW", 29, 2, false, false},
    {"OUTDW", 30, 2, false, false},
    {"INB", 31, 1, true, false},
    {"INW", 32, 1, true, false},
    {"INDW", 33, 1, true, false},
    {"READB", 34, 1, true, false},
    {"READW", 35, 1, true, false},
    {"READDW", 36, 1, true, false},
    {"WRITEB", 37, 2, false, false},
    {"WRITEW", 38, 2, false, false},
    {"WRITEDW", 39, 2, false, false},
    {"BOUTB", 40, 3, false, false},
    {"BUFOUTB", 41, 3, false, true},
    {"BUFINB", 42, 3, false, true},
    {"BUFINDEXOUTB", 43, 4, false, true},
    {"BUFINDEXINB", 44, 4, false, true},
    {"READCFGB", 45, 1, true, false},
    {"READCFGW", 46, 1, true, false},
    {"READCFGDW", 47, 1, true, false},
    {"WRITECFGB", 48, 2, false, false},
    {"WRITECFGW", 49, 2, false, false},
    {"WRITECFGDW", 50, 2, false, false},
    {"USLEEP", 51, 1, false, false},
    {"INT10", 52, 1, false, false},
};

constexpr uint32_t kRegisterMax = 0x3f;      // 6 bits
constexpr uint32_t kPointerMax = 0xffffff;   // 24 bits
constexpr uint32_t kImmediateMax = 0xffffff; // larger values take a word of their own

// The payload must fit 24 bits or it would spill into the kind. word(15, 3) is 0x0F000003.
constexpr uint32_t word(uint32_t kind, uint32_t payload)
{
    return kind << 24 | payload;
}

// "R" or "P" followed by a decimal number no larger than max.
bool parseVariable(const char *t, char letter, uint32_t max, uint32_t *number)
{
    if (t[0] != letter || t[1] == '\0')
        return false;
    uint64_t v = 0;
    for (const char *p = t + 1; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Testing after each digit keeps v small however long the number is; for registers R63
        // passes and R64 fails.
        if (v > max)
            return false;
    }
    *number = static_cast<uint32_t>(v);
    return true;
}

// Compiles in one pass: run takes statements from the token stream, and emit appends words in
// postfix order, operands ahead of the operation that uses them. The object owns words_ until run
// succeeds; on failure the destructor frees the partial program.
class Compiler {
public:
    Compiler(XcfgFile *h, bool pointers) : h_(h), pointers_(pointers) {}
    ~Compiler() { free(words_); }

    // Returns a malloc'ed program of fixed capacity for the caller to free, or null on an error.
    uint32_t *run()
    {
        words_ = static_cast<uint32_t *>(malloc(kXcfgMaxCommandWords * sizeof(uint32_t)));
        if (!words_)
            return nullptr;
        const char *t;
        // A token that starts with '[' ends the program, as the end of the tokens does.
        while ((t = XcfgNextToken(h_)) != nullptr && t[0] != '[') {
            if (!statement(t))
                return nullptr;
            t = XcfgNextToken(h_);
            if (!t || strcmp(t, ";") != 0)
                return nullptr;
        }
        if (!emit(0))
            return nullptr;
        uint32_t *program = words_;
        // Ownership passes to the caller; clearing the member stops the destructor from freeing
        // the program.
        words_ = nullptr;
        return program;
    }

private:
    bool emit(uint32_t w)
    {
        // words_ has room for just this many words, so the test has to come before the store. The
        // closing 0 counts too.
        if (count_ >= kXcfgMaxCommandWords) {
            XcfgError(h_, "command program longer than %d words\n", kXcfgMaxCommandWords);
            return false;
        }
        words_[count_++] = w;
        return true;
    }

    // Operand in position k (0 to 3), read from the next token.
    bool operand(int k, bool pointers)
    {
        const char *t = XcfgNextToken(h_);
        if (!t) {
            XcfgError(h_, "syntax error\n");
            return false;
        }
        // The position is part of the kind: small immediates use 1 to 4, large ones 5 to 8 and
        // registers 9 to 12. R5 as operand 1 becomes 0x0A000005.
        uint32_t n;
        if (parseVariable(t, 'R', kRegisterMax, &n))
            return emit(word(static_cast<uint32_t>(k) + 9, n));
        if (pointers && parseVariable(t, 'P', kPointerMax, &n))
            return emit(word(static_cast<uint32_t>(k) + 13, n));
        if (t[0] != 'R' && t[0] != 'P' && XcfgParseInt(t, &n)) {
            if (n <= kImmediateMax)
                return emit(word(static_cast<uint32_t>(k) + 1, n));
            // 0x1000000 as operand 0 becomes 0x05000000 followed by the raw value. That value is
            // above 0xffffff, so it cannot be taken for the 0 that ends a program.
            return emit(word(static_cast<uint32_t>(k) + 5, 0)) && emit(n);
        }
        XcfgError(h_, "syntax error\n");
        return false;
    }

    bool assignment(uint32_t kind, uint32_t number)
    {
        const char *t = XcfgNextToken(h_);
        if (!t || strcmp(t, "=") != 0) {
            XcfgError(h_, "syntax error\n");
            return false;
        }
        // The value goes ahead of its target: "R3 = 5" gives 0x01000005, then 0x0F000003.
        return operand(0, pointers_) && emit(word(kind, number));
    }

    // Tokens come as destination, pointer, operands; the opcode word goes last and carries the
    // destination register. "AND R2 7" gives 0x01000007, then 0x12000002.
    bool command(const CommandDef &c)
    {
        uint32_t reg = 0;
        int first = 0;
        if (c.destination) {
            const char *t = XcfgNextToken(h_);
            if (!t || !parseVariable(t, 'R', kRegisterMax, &reg)) {
                XcfgError(h_, "bad register identifier \"%s\"\n", t ? t : "");
                return false;
            }
        }
        if (c.buffer) {
            if (!pointers_) {
                XcfgError(h_, "no pointer variables allowed\n");
                return false;
            }
            const char *t = XcfgNextToken(h_);
            uint32_t ptr;
            if (!t || !parseVariable(t, 'P', kPointerMax, &ptr)) {
                XcfgError(h_, "bad pointer identifier \"%s\"\n", t ? t : "");
                return false;
            }
            if (!emit(word(14, ptr)))
                return false;
            first = 1;
        }
        for (int k = first; k < c.operands; k++)
            if (!operand(k, pointers_))
                return false;
        return emit(word(c.opcode, c.destination ? reg : 0));
    }

    bool statement(const char *t)
    {
        // Keywords are compared whole, so REM or READB is found here before the register test sees
        // its R.
        for (const CommandDef &c : kCommands)
            if (strcmp(t, c.name) == 0)
                return command(c);
        uint32_t n;
        if (parseVariable(t, 'R', kRegisterMax, &n))
            return assignment(15, n);
        // Without pointers a name such as P1 falls through to the illegal command error.
        if (pointers_ && parseVariable(t, 'P', kPointerMax, &n))
            return assignment(16, n);
        XcfgError(h_, "illegal command \"%s\"\n", t);
        return false;
    }

    XcfgFile *h_;
    bool pointers_;
    uint32_t *words_ = nullptr;
    int count_ = 0;
};

} // namespace

// A nonzero pointersAllowed admits P variables and the buffer commands. The caller frees the
// result.
uint32_t *XcfgGetCommand(XcfgFile *h, int32_t pointersAllowed)
{
    Compiler compiler(h, pointersAllowed != 0);
    return compiler.run();
}

void XcfgExecuteCommand(void)
{
}
