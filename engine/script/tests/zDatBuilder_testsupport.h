// Builds compiled script files (".DAT") byte by byte for the tests, on its
// own: it shares no code with the parser's reader and writer, so a mistake in
// the format cannot hide on both sides.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace dat {

// The number is written to the file: Descriptor keeps four bits of it, from bit 12. VOID must stay
// 0, because Func and External test the return type as a condition to decide on the RETURN flag.
enum Type : int {
    VOID = 0,
    FLOAT = 1,
    INT = 2,
    STRING = 3,
    CLASS = 4,
    FUNC = 5,
    PROTOTYPE = 6,
    INSTANCE = 7
};
// Single bits, combined with |. Descriptor places them from bit 16 on, and CLASSVAR also makes
// Build leave out the symbol's contents.
enum Flag : int {
    CONST = 1,
    RETURN = 2,
    CLASSVAR = 4,
    EXTERNAL = 8
};

// One byte each in the code. Nothing here tells whether an operand follows; whoever emits the byte
// chooses that through the overload of Builder::Op.
enum Op : uint8_t {
    ADD = 0,
    SUB = 1,
    MUL = 2,
    DIV = 3,
    MOD = 4,
    OR = 5,
    AND = 6,
    LT = 7,
    GT = 8,
    ASSIGN = 9,
    LOR = 11,
    LAND = 12,
    SHL = 13,
    SHR = 14,
    LE = 15,
    EQ = 16,
    NE = 17,
    GE = 18,
    ADDEQ = 19,
    SUBEQ = 20,
    MULEQ = 21,
    DIVEQ = 22,
    PLUS = 30,
    MINUS = 31,
    NOT = 32,
    NEG = 33,
    RET = 60,
    CALL = 61,
    CALLEXT = 62,
    PUSHINT = 64,
    PUSHVAR = 65,
    PUSHINST = 67,
    ASSIGNSTR = 70,
    ASSIGNSTRP = 71,
    ASSIGNFUNC = 72,
    ASSIGNFLOAT = 73,
    ASSIGNINST = 74,
    JUMP = 75,
    JUMPF = 76,
    SETINST = 80,
    PUSHARR = 245,
};

// Lowest byte first, whatever the host's byte order: 258 becomes 02 01 00 00. The shift works on
// the unsigned value, so -2 gives FE FF FF FF.
inline void PutInt(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Copies the bits instead of converting the value, so 1.0f becomes 0x3F800000 and not 1.
inline int32_t FloatBits(float f) {
    int32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Build writes as many contents as the vectors hold and does not compare them with count, so
// whoever fills a symbol by hand must keep the two in step.
struct Symbol {
    std::string name;
    // Its meaning depends on the symbol: the return type of a function, the byte size of a class,
    // the offset of a class member.
    int32_t address = 0;
    int type = VOID;
    // Elements of a variable, parameters of a function or members of a class. Descriptor keeps the
    // low 12 bits, so 4096 would be written as 0.
    int count = 0;
    int flags = 0;
    // Written as five words just as they stand; the methods of Builder leave them zero.
    uint32_t position[5] = {0, 0, 0, 0, 0};
    std::vector<int32_t> words;  // int / float / class / func / prototype / instance contents
    std::vector<std::string> texts;  // string contents
    // Index into Builder::syms, or -1 for none.
    int parent = -1;

    // Packs count into bits 0-11, type into bits 12-15 and flags into bits 16-21. A constant INT
    // array of three gives 3 | 0x2000 | 0x10000 = 0x12003.
    uint32_t Descriptor() const {
        return static_cast<uint32_t>(count & 0xFFF) | (static_cast<uint32_t>(type & 0xF) << 12) |
               (static_cast<uint32_t>(flags & 0x3F) << 16);
    }
};

class Builder {
public:
    // Every script set starts with the hidden INSTANCE_HELP symbol.
    Builder() {
        // Takes index 0, so the first symbol a test adds gets index 1.
        Symbol help;
        help.name =
            "\xFF"
            "INSTANCE_HELP";
        help.type = INSTANCE;
        help.count = 1;
        help.words = {0};
        Add(help);
    }

    // Stores a copy and returns its index, which later additions do not shift.
    int Add(const Symbol& s) {
        syms.push_back(s);
        return static_cast<int>(syms.size()) - 1;
    }
    // The reference is lost when a later Add makes the vector grow; keep the index instead.
    Symbol& operator[](int i) { return syms[static_cast<size_t>(i)]; }

    int IntConst(const std::string& name, std::vector<int32_t> values) {
        Symbol s;
        s.name = name;
        s.type = INT;
        // Read the size before the values are moved away below.
        s.count = static_cast<int>(values.size());
        s.flags = CONST;
        s.words = std::move(values);
        return Add(s);
    }
    int FloatConst(const std::string& name, std::vector<float> values) {
        Symbol s;
        s.name = name;
        s.type = FLOAT;
        s.count = static_cast<int>(values.size());
        s.flags = CONST;
        for (float f : values) s.words.push_back(FloatBits(f));
        return Add(s);
    }
    int StringConst(const std::string& name, std::vector<std::string> texts) {
        Symbol s;
        s.name = name;
        s.type = STRING;
        s.count = static_cast<int>(texts.size());
        s.flags = CONST;
        s.texts = std::move(texts);
        return Add(s);
    }
    // Fills in zero contents to suit the type: a word or an empty text per element for numbers and
    // strings, but a single word for FUNC, INSTANCE and PROTOTYPE whatever the count.
    int Var(const std::string& name, int type, int count = 1, int parent = -1) {
        Symbol s;
        s.name = name;
        s.type = type;
        s.count = count;
        s.parent = parent;
        if (type == STRING) s.texts.assign(static_cast<size_t>(count), "");
        else if (type == INT || type == FLOAT) s.words.assign(static_cast<size_t>(count), 0);
        else if (type == FUNC || type == INSTANCE || type == PROTOTYPE) s.words = {0};
        return Add(s);
    }
    // A script function; its parameters follow as NAME.P (given names).
    int Func(const std::string& name, int returnType, std::vector<std::pair<std::string, int>> params = {}) {
        Symbol s;
        s.name = name;
        s.type = FUNC;
        s.count = static_cast<int>(params.size());
        s.flags = CONST | (returnType ? RETURN : 0);
        s.address = returnType;
        // Stands in for the code position until Here is called for this function.
        s.words = {0};
        // The parameters have to follow without a gap: TakeParams finds parameter i at index + i.
        const int index = Add(s);
        for (auto& [pname, ptype] : params) Var(name + "." + pname, ptype);
        return index;
    }
    // Unlike a script function's parameters, which have count 1, these are made with count 0. The
    // stored word is the caller's choice, as an external has no code position.
    int External(const std::string& name, int returnType, std::vector<int> params, int32_t storedWord = 0) {
        Symbol s;
        s.name = name;
        s.type = FUNC;
        s.count = static_cast<int>(params.size());
        s.flags = CONST | EXTERNAL | (returnType ? RETURN : 0);
        s.address = returnType;
        s.words = {storedWord};
        const int index = Add(s);
        for (size_t i = 0; i < params.size(); ++i) {
            Symbol p;
            p.name = name + ".PAR" + std::to_string(i);
            p.type = params[i];
            // Count 0: no elements, but instances and functions always store
            // their value word.
            if (p.type == FUNC || p.type == INSTANCE || p.type == PROTOTYPE) p.words = {0};
            Add(p);
        }
        return index;
    }
    // A class with members (name, type, count) at consecutive offsets from
    // the class offset; returns the class index (members follow it).
    int Class(const std::string& name, int32_t offset, std::vector<std::tuple<std::string, int, int>> members) {
        Symbol c;
        c.name = name;
        c.type = CLASS;
        c.count = static_cast<int>(members.size());
        c.words = {offset};
        const int index = Add(c);
        // Offsets are absolute, starting at the class offset. With offset 0 and the members INT,
        // STRING and INT[3], they are 0, 4 and 24.
        int32_t at = offset;
        for (auto& [mname, mtype, mcount] : members) {
            Symbol m;
            m.name = name + "." + mname;
            m.type = mtype;
            m.count = mcount;
            m.flags = CLASSVAR;
            m.address = at;
            m.parent = index;
            // A string takes 20 bytes per element, everything else 4.
            at += (mtype == STRING ? 20 : 4) * mcount;
            Add(m);
        }
        // The size is known after the last member and excludes the class offset; the example above
        // gives 36. It goes through syms because Add stored a copy of c.
        syms[static_cast<size_t>(index)].address = at - offset;
        return index;
    }
    int Prototype(const std::string& name, int parent) {
        Symbol s;
        s.name = name;
        s.type = PROTOTYPE;
        s.flags = CONST;
        s.parent = parent;
        s.words = {0};
        return Add(s);
    }
    // Flags can be passed because not every instance is constant; the compiler itself makes some
    // without CONST.
    int Instance(const std::string& name, int parent, int flags = CONST) {
        Symbol s;
        s.name = name;
        s.type = INSTANCE;
        s.flags = flags;
        s.parent = parent;
        s.words = {0};
        return Add(s);
    }
    // Makes the symbol's code position the current end of the code.
    void Here(int symbol) { syms[static_cast<size_t>(symbol)].words = {static_cast<int32_t>(code.size())}; }
    // Taken just before a jump is emitted, this is the place of its opcode. The operand to hand to
    // Patch later starts one byte after it.
    int Pos() const { return static_cast<int>(code.size()); }

    Builder& Op(uint8_t op) {
        code.push_back(op);
        return *this;
    }
    Builder& Op(uint8_t op, int32_t operand) {
        code.push_back(op);
        PutInt(code, operand);
        return *this;
    }
    Builder& Push(int32_t v) { return Op(PUSHINT, v); }
    Builder& PushVar(int symbol) { return Op(PUSHVAR, symbol); }
    // Six bytes in all: opcode, four-byte symbol index, then the element in one byte, so k ends at
    // 255.
    Builder& PushArr(int symbol, uint8_t k) {
        Op(PUSHARR, symbol);
        code.push_back(k);
        return *this;
    }
    Builder& Ret() { return Op(RET); }
    // Pops the function's parameters into their symbols, last first.
    Builder& TakeParams(int func) {
        // The reference holds through the loop because emitting grows code and leaves syms alone.
        const Symbol& f = syms[static_cast<size_t>(func)];
        // Arguments are pushed first to last, so the last one lies on top of the stack and must be
        // taken first.
        for (int i = f.count; i >= 1; --i) {
            const Symbol& p = syms[static_cast<size_t>(func + i)];
            PushVar(func + i);
            Op(p.type == STRING ? ASSIGNSTR : p.type == FLOAT ? ASSIGNFLOAT : ASSIGN);
        }
        return *this;
    }
    // Here at is the offset of the operand, not of the opcode, and its four bytes must already be
    // in the code.
    void Patch(int at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            code[static_cast<size_t>(at + i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    }

    // Lays out the file as version byte, symbol count, name-sorted index table, symbols in index
    // order, code size and code.
    std::vector<uint8_t> Build(char version = '2') const {
        std::vector<uint8_t> out;
        out.push_back(static_cast<uint8_t>(version));
        PutInt(out, static_cast<int32_t>(syms.size()));
        std::vector<int> order(syms.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        // std::string orders bytes as unsigned characters, a prefix first.
        std::sort(order.begin(), order.end(), [this](int a, int b) {
            return syms[static_cast<size_t>(a)].name < syms[static_cast<size_t>(b)].name;
        });
        // The table is what gets sorted; the symbols keep their places, since parents and code
        // operands refer to them by index.
        for (int i : order) PutInt(out, i);
        for (const Symbol& s : syms) {
            // A word of 1 announces a name ended by a newline; an unnamed symbol has the word 0
            // and no text at all.
            PutInt(out, s.name.empty() ? 0 : 1);
            if (!s.name.empty()) {
                out.insert(out.end(), s.name.begin(), s.name.end());
                out.push_back('\n');
            }
            PutInt(out, s.address);
            PutInt(out, static_cast<int32_t>(s.Descriptor()));
            for (uint32_t w : s.position) PutInt(out, static_cast<int32_t>(w));
            // A class member has no value of its own, so its parent word follows the position
            // directly.
            if (!(s.flags & CLASSVAR)) {
                if (s.type == STRING) {
                    for (const auto& t : s.texts) {
                        out.insert(out.end(), t.begin(), t.end());
                        out.push_back('\n');
                    }
                } else {
                    for (int32_t w : s.words) PutInt(out, w);
                }
            }
            PutInt(out, s.parent);
        }
        PutInt(out, static_cast<int32_t>(code.size()));
        out.insert(out.end(), code.begin(), code.end());
        return out;
    }

    std::vector<Symbol> syms;
    std::vector<uint8_t> code;
};

}  // namespace dat
