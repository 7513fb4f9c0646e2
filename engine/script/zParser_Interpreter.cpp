// The virtual machine of the script parser: byte-code checking, the
// interpreter loop, references on the data stack, the operand readers, engine
// calls into scripts, the operations of external functions, instance binding,
// the single-step debugger and the byte-code listing.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Compiler.h"

#include <climits>
#include <cstring>

// The few operations of the interpreter's inner loop are kept inside it.
#if defined(__GNUC__)
#define VELKOR_HOT_INLINE inline __attribute__((always_inline))
#else
#define VELKOR_HOT_INLINE inline
#endif

namespace {

int32_t resultWord = 0;
int32_t dummyInt = 0;
float dummyFloat = 0.0f;
int nestedRuns = 0;
zCScriptDebugHost* debugHost = nullptr;

zSTRING& DummyString() {
    static zSTRING s;
    return s;
}

// 32-bit two's-complement arithmetic without undefined behaviour.
inline int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t Add(int32_t a, int32_t b) { return Wrap(uint32_t(a) + uint32_t(b)); }
inline int32_t Sub(int32_t a, int32_t b) { return Wrap(uint32_t(a) - uint32_t(b)); }
inline int32_t Mul(int32_t a, int32_t b) { return Wrap(uint32_t(a) * uint32_t(b)); }
inline int32_t Div(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (b == -1) return Wrap(0u - uint32_t(a));
    return a / b;
}
inline int32_t Mod(int32_t a, int32_t b) {
    if (b == 0 || b == -1) return 0;
    return a % b;
}
inline int32_t Shl(int32_t a, int32_t b) { return Wrap(uint32_t(a) << (b & 31)); }
inline int32_t Shr(int32_t a, int32_t b) { return a >> (b & 31); }

// A float argument for an int parameter: truncated toward zero, clamped to
// the int range, NaN gives 0.
inline int32_t FloatToInt(float f) {
    if (f != f) return 0;
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

inline int32_t LoadWord(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreWord(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// Length of the instruction with this opcode; 0 for a byte that is none.
int InstructionLength(uint8_t op) {
    if (op <= 9 || (op >= 11 && op <= 22) || (op >= 30 && op <= 33) || op == 60 || (op >= 70 && op <= 74))
        return 1;
    switch (op) {
        case 61:
        case 62:
        case 64:
        case 65:
        case 67:
        case 75:
        case 76:
        case 80: return 5;
        case 245: return 6;
        default: return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Resolved references

int32_t zTScriptVarRef::GetInt() const { return word ? LoadWord(word) : 0; }

void zTScriptVarRef::SetInt(int32_t v) const {
    if (word) StoreWord(word, v);
}

float zTScriptVarRef::GetFloat() const {
    const int32_t bits = GetInt();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void zTScriptVarRef::SetFloat(float v) const {
    int32_t bits;
    std::memcpy(&bits, &v, 4);
    SetInt(bits);
}

// ---------------------------------------------------------------------------
// Code checking

zSTRING zCScriptParser::VerifyCodeBytes(const uint8_t* bytes, int size, const zCScriptSymbolTable& table,
                                        std::vector<uint64_t>& starts) const {
    starts.assign(static_cast<size_t>(size) / 64 + 1, 0);
    std::vector<int> targets;
    const int symbolCount = table.GetCount();
    // The language has no loops: its jumps only skip forward (IF and ELSE).
    // A jump backwards can only come from a damaged file, and would never end.
    int pos = 0;
    while (pos < size) {
        starts[static_cast<size_t>(pos) >> 6] |= uint64_t(1) << (pos & 63);
        const uint8_t op = bytes[pos];
        const int len = InstructionLength(op);
        if (len == 0) return "no instruction " + zSTRING(int(op)) + " at " + zSTRING(pos);
        if (len > size - pos) return "instruction cut off at " + zSTRING(pos);
        if (len > 1) {
            const int32_t operand = LoadWord(bytes + pos + 1);
            switch (op) {
                case 75:
                case 76:
                    if (operand <= pos) return "jump backwards at " + zSTRING(pos);
                    targets.push_back(operand);
                    break;
                case 61: targets.push_back(operand); break;
                case 62: {
                    const zCScriptSymbol* sym = table.GetSymbol(operand);
                    if (!sym || sym->GetType() != zPAR_TYPE_FUNC || !sym->HasFlag(zPAR_FLAG_EXTERNAL))
                        return "no external function " + zSTRING(operand) + " at " + zSTRING(pos);
                    break;
                }
                case 65:
                case 67:
                case 80:
                case 245:
                    if (operand < 0 || operand >= symbolCount)
                        return "symbol index " + zSTRING(operand) + " at " + zSTRING(pos);
                    break;
                default: break;
            }
        }
        pos += len;
    }
    for (int t : targets) {
        if (t < 0 || t >= size || !(starts[static_cast<size_t>(t) >> 6] & (uint64_t(1) << (t & 63))))
            return "code position " + zSTRING(t);
    }
    return zSTRING();
}

bool zCScriptParser::IsCodeStart(int pos) const {
    if (pos < 0 || pos >= code.GetSize() || static_cast<size_t>(pos >> 6) >= codeStarts.size()) return false;
    return codeStarts[static_cast<size_t>(pos) >> 6] & (uint64_t(1) << (pos & 63));
}

bool zCScriptParser::EnsureVerified() {
    if (code.IsDirty()) {
        program.clear();
        const zSTRING reason = VerifyCodeBytes(code.GetBuffer(), code.GetSize(), symtab, codeStarts);
        if (!reason.empty()) {
            codeStarts.clear();
            ReportError("Error DoStack. Invalid code : " + reason, -1);
            return false;
        }
        code.MarkVerified();
    }
    if (!ProgramCurrent()) BuildProgram();
    return true;
}

namespace {
// Bits set in a word, without a library call where the target has no
// population-count instruction.
inline int CountBits(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}
}  // namespace

int zCScriptParser::EntryAt(int pos) const {
    const size_t w = static_cast<size_t>(pos) >> 6;
    const uint64_t below = codeStarts[w] & ((uint64_t(1) << (pos & 63)) - 1);
    return static_cast<int>(startsBefore[w]) + CountBits(below);
}

namespace {

// Handlers of the interpreter beyond the opcodes, which handle themselves.
enum : uint8_t {
    H_PUSHREF = 100,      // 65 / 245 on a variable: its reference word in arg
    H_PUSHMEMBER = 101,   // 65 / 245 on a class member
    H_END = 102,          // the end of the code
    H_STORE = 103,        // a variable push and 9 or 72: store the operand
    H_STORE2 = 104,       // two of them in a row (a function taking its parameters)
    H_PUSHREF2 = 105,     // two variable pushes in a row
    H_VARBIN = 128,       // + binary opcode: a variable push and the operator
    H_INTBIN = 160,       // + binary opcode: a value push and the operator
    H_VV = 180,           // + binary opcode: two variable pushes and the operator
    H_IV = 200,           // + binary opcode: a value push, a variable push, the operator
    H_VI = 220,           // + binary opcode: a variable push, a value push, the operator
};

bool IsBinary(uint8_t op) { return op <= 8 || (op >= 11 && op <= 18); }

}  // namespace

void zCScriptParser::BuildProgram() {
    const uint8_t* bytes = code.GetBuffer();
    const int size = code.GetSize();
    startsBefore.assign(codeStarts.size(), 0);
    uint32_t before = 0;
    for (size_t w = 0; w < codeStarts.size(); ++w) {
        startsBefore[w] = before;
        before += static_cast<uint32_t>(CountBits(codeStarts[w]));
    }
    program.clear();
    program.reserve(before + 1);
    for (int pos = 0; pos < size;) {
        Insn in{};
        const uint8_t op = bytes[pos];
        in.op = in.plain = op;
        in.pos = pos;
        in.length = InstructionLength(op);
        in.word = nullptr;
        if (in.length > 1) in.arg = LoadWord(bytes + pos + 1);
        switch (op) {
            case 61:
            case 75:
            case 76: in.arg = EntryAt(in.arg); break;
            case 62:
            case 80: in.sym = symtab.GetSymbol(in.arg); break;
            case 65:
            case 245: {
                zCScriptSymbol* sym = symtab.GetSymbol(in.arg);
                in.k = op == 245 ? bytes[pos + 5] : 0;
                if (sym->HasFlag(zPAR_FLAG_CLASSVAR)) {
                    in.op = in.plain = H_PUSHMEMBER;
                    in.sym = sym;
                } else {
                    in.op = in.plain = H_PUSHREF;
                    in.arg = static_cast<int32_t>(zParRef::MakeSymbol(static_cast<uint32_t>(in.arg), in.k));
                    // Storage that an operand read or an assignment through
                    // this reference reaches.
                    if (sym->GetType() != zPAR_TYPE_STRING) in.word = sym->GetWordAddress(in.k);
                }
                break;
            }
            default: break;
        }
        program.push_back(in);
        pos += in.length;
    }
    Insn end{};
    end.op = end.plain = H_END;
    end.pos = size;
    end.word = nullptr;
    program.push_back(end);
    // Pairs that run as one step: a push whose operand the next instruction
    // takes at once.
    for (size_t i = 0; i + 1 < program.size(); ++i) {
        Insn& in = program[i];
        const uint8_t next = program[i + 1].plain;
        if (in.plain == H_PUSHREF && in.word) {
            if (next == 9 || next == 72) in.op = H_STORE;
            else if (IsBinary(next)) in.op = static_cast<uint8_t>(H_VARBIN + next);
        } else if (in.plain == 64 && IsBinary(next)) {
            in.op = static_cast<uint8_t>(H_INTBIN + next);
        }
    }
    for (size_t i = 0; i + 2 < program.size(); ++i) {
        if (program[i].op == H_STORE && program[i + 2].op == H_STORE) program[i].op = H_STORE2;
    }
    // Both operands pushed right before their operator.
    for (size_t i = 0; i + 2 < program.size(); ++i) {
        Insn& in = program[i];
        const uint8_t next = program[i + 1].op;
        const bool var = in.plain == H_PUSHREF && in.word;
        if (next >= H_VARBIN && next <= H_VARBIN + 18) {
            if (var) in.op = static_cast<uint8_t>(H_VV + (next - H_VARBIN));
            else if (in.plain == 64) in.op = static_cast<uint8_t>(H_IV + (next - H_VARBIN));
        } else if (next >= H_INTBIN && next <= H_INTBIN + 18 && var) {
            in.op = static_cast<uint8_t>(H_VI + (next - H_INTBIN));
        }
    }
    for (size_t i = 0; i + 1 < program.size(); ++i) {
        if (program[i].op == H_PUSHREF && program[i + 1].op == H_PUSHREF) program[i].op = H_PUSHREF2;
    }
    wordOf.assign(static_cast<size_t>(symtab.GetCount()), nullptr);
    for (int i = 0; i < symtab.GetCount(); ++i) {
        zCScriptSymbol* sym = symtab.GetSymbol(i);
        if (sym->GetType() != zPAR_TYPE_STRING) wordOf[static_cast<size_t>(i)] = sym->GetWordAddress(0);
    }
    wordOfData = wordOf.data();
    wordOfCount = static_cast<uint32_t>(wordOf.size());
    programTable = symtab.GetChangeCount();
    ++programBuilds;
    for (EntrySlot& slot : entryCache) slot.pos = -1;
}

// ---------------------------------------------------------------------------
// Pushes and references

VELKOR_HOT_INLINE void zCScriptParser::PushValue(int32_t v) { datastack.PushPair(static_cast<uint32_t>(v), zPAR_TAG_VALUE); }

VELKOR_HOT_INLINE void zCScriptParser::PushSymbolReference(int index, int k) {
    zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (sym && !sym->HasFlag(zPAR_FLAG_CLASSVAR)) {
        datastack.PushPair(zParRef::MakeSymbol(static_cast<uint32_t>(index), static_cast<uint32_t>(k)),
                           zPAR_TAG_REFERENCE);
    } else if (sym) {
        PushMemberReference(sym, k);
    } else {
        ReportBadReference();
    }
}

void zCScriptParser::PushMemberReference(zCScriptSymbol* sym, int k) {
    // A class member lives in the block of the current instance, taken now:
    // the instance may change before the reference is used.
    const int type = sym->GetType();
    const uint32_t handle = zCScriptSymbol::GetCurrentInstanceHandle();
    if (handle == 0) {
        uint32_t dummy = zParRef::DUMMY_INT;
        if (type == zPAR_TYPE_FLOAT) {
            dummyFloat = 0.0f;
            dummy = zParRef::DUMMY_FLOAT;
        } else if (type == zPAR_TYPE_STRING) {
            DummyString().Clear();
            dummy = zParRef::DUMMY_STRING;
        } else {
            dummyInt = 0;
        }
        datastack.PushPair(zParRef::MakeDummy(dummy), zPAR_TAG_REFERENCE);
        return;
    }
    if (!zCScriptBlock::FromHandle(handle)) {
        const zCScriptSymbol* inst = zCScriptSymbol::GetCurrentInstance();
        ReportError("Error DoStack. Instance " + (inst ? inst->name : zSTRING("?")) +
                        " is bound to an object that no longer exists.", 0);
        return;
    }
    const zCScriptSymbol* cls = sym->GetParent();
    const bool isString = type == zPAR_TYPE_STRING;
    const int64_t offset = (cls ? int64_t(sym->GetAddressWord()) - cls->GetValueWord() : -1) +
                           int64_t(k) * (isString ? zCScriptBlock::kStringSize : zCScriptBlock::kWordSize);
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS || offset < 0 || offset >= 0x7FFFFFFF) {
        ReportError("Error DoStack. Class member " + sym->name + " has no place in a script data block.", 0);
        return;
    }
    datastack.PushMember(handle, static_cast<uint32_t>(offset) | (isString ? zCPar_DataStack::kMemberString : 0));
}

void zCScriptParser::ReportBadReference() {
    ReportError("Error DoStack. Invalid reference on the data stack.", 0);
}

// Resolves a reference word popped from `slot` of the data stack.
bool zCScriptParser::Resolve(uint32_t w, int slot, zTScriptVarRef& out) {
    out = zTScriptVarRef();
    switch (zParRef::KindOf(w)) {
        case zParRef::SYMBOL: {
            zCScriptSymbol* sym = symtab.GetSymbol(static_cast<int>(zParRef::SymbolIndex(w)));
            if (!sym) break;
            const int k = static_cast<int>(zParRef::SymbolElement(w));
            if (sym->GetType() == zPAR_TYPE_STRING) out.text = sym->GetStringAddress(k);
            else out.word = sym->GetWordAddress(k);
            break;
        }
        case zParRef::MEMBER: {
            zCPar_DataStack::MemberRef m;
            if (!datastack.GetMember(w, slot, m)) break;
            zCScriptBlock* block = zCScriptBlock::FromHandle(m.blockHandle);
            if (!block) break;
            const uint32_t offset = m.offsetAndKind & ~zCPar_DataStack::kMemberString;
            if (m.offsetAndKind & zCPar_DataStack::kMemberString) out.text = block->StringAt(offset);
            else out.word = block->WordAt(offset);
            break;
        }
        case zParRef::DUMMY:
            switch (w & 3) {
                case zParRef::DUMMY_INT: out.word = reinterpret_cast<uint8_t*>(&dummyInt); break;
                case zParRef::DUMMY_FLOAT: out.word = reinterpret_cast<uint8_t*>(&dummyFloat); break;
                case zParRef::DUMMY_STRING: out.text = &DummyString(); break;
                default: break;
            }
            break;
        case zParRef::RESULT: {
            const uint32_t s = w & 0xFF;
            if (results && results->generation[s] == ((w >> 8) & 0x3FFFFF)) out.text = &results->text[s];
            break;
        }
    }
    if (out.IsValid()) return true;
    ReportBadReference();
    return false;
}

// ---------------------------------------------------------------------------
// Operand readers

// An operand: a value, or the int a reference names; anything else is 0.
VELKOR_HOT_INLINE int32_t zCScriptParser::PopOperand() {
    zCPar_DataStack& ds = datastack;
    if (ds.count >= 2) {
        const uint32_t tag = ds.slots[ds.count - 1];
        const uint32_t w = ds.slots[ds.count - 2];
        if (tag == zPAR_TAG_VALUE) {
            ds.count -= 2;
            return static_cast<int32_t>(w);
        }
        if (tag == zPAR_TAG_REFERENCE) {
            // Element 0 of a variable: storage resolved with the program.
            if (w < wordOfCount && wordOfData[w] && programTable == symtab.GetChangeCount()) {
                ds.count -= 2;
                return LoadWord(wordOfData[w]);
            }
            if (zParRef::KindOf(w) == zParRef::SYMBOL) {
                zCScriptSymbol* sym = symtab.GetSymbol(static_cast<int>(zParRef::SymbolIndex(w)));
                const uint8_t* p = sym ? sym->GetWordAddress(static_cast<int>(zParRef::SymbolElement(w))) : nullptr;
                if (p) {
                    ds.count -= 2;
                    return LoadWord(p);
                }
            }
        }
    }
    return PopOperandSlow(ds.Pop());
}

int32_t zCScriptParser::PopOperandSlow(uint32_t tag) {
    zCPar_DataStack& ds = datastack;
    if (tag == zPAR_TAG_VALUE) return static_cast<int32_t>(ds.Pop());
    if (tag != zPAR_TAG_REFERENCE) return 0;
    const uint32_t w = ds.Pop();
    zTScriptVarRef ref;
    if (!Resolve(w, ds.count, ref)) return 0;
    if (!ref.word) {
        ReportBadReference();
        return 0;
    }
    return LoadWord(ref.word);
}

int32_t zCScriptParser::PopDataValue() { return PopOperand(); }

float zCScriptParser::PopFloatValue() {
    const uint32_t tag = datastack.Pop();
    if (tag == zPAR_TAG_VALUE) return datastack.PopFloat();
    if (tag != zPAR_TAG_REFERENCE) return 0.0f;
    const uint32_t w = datastack.Pop();
    zTScriptVarRef ref;
    if (!Resolve(w, datastack.count, ref)) return 0.0f;
    if (!ref.word) {
        ReportBadReference();
        return 0.0f;
    }
    return ref.GetFloat();
}

bool zCScriptParser::PopVarAddress(zTScriptVarRef& out) {
    const uint32_t tag = datastack.Pop();
    const uint32_t w = datastack.Pop();
    if (tag == zPAR_TAG_REFERENCE) {
        if (w < wordOfCount && wordOfData[w] && programTable == symtab.GetChangeCount()) {
            out.text = nullptr;
            out.word = wordOfData[w];
            return true;
        }
        if (zParRef::KindOf(w) == zParRef::SYMBOL) {
            zCScriptSymbol* sym = symtab.GetSymbol(static_cast<int>(zParRef::SymbolIndex(w)));
            if (sym && sym->GetType() != zPAR_TYPE_STRING) {
                out.text = nullptr;
                out.word = sym->GetWordAddress(static_cast<int>(zParRef::SymbolElement(w)));
                if (out.word) return true;
            }
        }
        return Resolve(w, datastack.count, out);
    }
    out = zTScriptVarRef();
    ReportError("Error DoStack. Assignment without target.", 0);
    return false;
}

zSTRING* zCScriptParser::PopStringPointer() {
    if (datastack.IsEmpty()) return nullptr;
    datastack.Pop();  // the tag, whatever it is
    if (datastack.IsEmpty()) return nullptr;
    const uint32_t w = datastack.Pop();
    zTScriptVarRef ref;
    if (!Resolve(w, datastack.count, ref)) return nullptr;
    if (!ref.text) {
        ReportBadReference();
        return nullptr;
    }
    return ref.text;
}

// ---------------------------------------------------------------------------
// The interpreter

[[gnu::noinline, gnu::cold]] void zCScriptParser::ReportBadEntry(int position) {
    if (nestedRuns >= kMaxNestedRuns) ReportError("Error DoStack. Too many nested script calls.", 0);
    else ReportError("Error DoStack. Code position outside the code : " + zSTRING(position), 0);
}

VELKOR_HOT_INLINE void zCScriptParser::Enter(int position) {
    if (runDepth == 0) runFlags &= static_cast<uint8_t>(~kHaltBit);
    if (Halted()) return;
    if (nestedRuns >= kMaxNestedRuns) [[unlikely]] {
        ReportBadEntry(position);
        return;
    }
    if (!ProgramCurrent() && !EnsureVerified()) return;
    // Engine calls enter at few positions: the last entries found are kept.
    EntrySlot& slot = entryCache[static_cast<uint32_t>(position) % kEntryCacheSize];
    if (slot.pos != position) {
        if (!IsCodeStart(position)) [[unlikely]] {
            ReportBadEntry(position);
            return;
        }
        slot.pos = position;
        slot.entry = EntryAt(position);
    }
    ++runDepth;
    ++nestedRuns;
    Run(slot.entry);
    --nestedRuns;
    --runDepth;
}

void zCScriptParser::DoStack(int position) { Enter(position); }

// Every handler of the interpreter: (handler code, label name).
#define VM_HANDLERS(X) \
    X(0, OP_0) X(1, OP_1) X(2, OP_2) X(3, OP_3) X(4, OP_4) X(5, OP_5) X(6, OP_6) X(7, OP_7) X(8, OP_8) \
    X(9, OP_9) X(11, OP_11) X(12, OP_12) X(13, OP_13) X(14, OP_14) X(15, OP_15) X(16, OP_16) X(17, OP_17) \
    X(18, OP_18) X(19, OP_19) X(20, OP_20) X(21, OP_21) X(22, OP_22) X(30, OP_30) X(31, OP_31) X(32, OP_32) \
    X(33, OP_33) X(60, OP_60) X(61, OP_61) X(62, OP_62) X(64, OP_64) X(67, OP_67) X(70, OP_70) X(71, OP_71) \
    X(72, OP_72) X(73, OP_73) X(74, OP_74) X(75, OP_75) X(76, OP_76) X(80, OP_80) X(H_PUSHREF, H_PUSHREF) \
    X(H_PUSHMEMBER, H_PUSHMEMBER) X(H_END, H_END) X(H_STORE, H_STORE) X(H_STORE2, H_STORE2) X(H_PUSHREF2, H_PUSHREF2) X(H_VARBIN + 0, VARBIN_0) \
    X(H_VARBIN + 1, VARBIN_1) X(H_VARBIN + 2, VARBIN_2) X(H_VARBIN + 3, VARBIN_3) X(H_VARBIN + 4, VARBIN_4) \
    X(H_VARBIN + 5, VARBIN_5) X(H_VARBIN + 6, VARBIN_6) X(H_VARBIN + 7, VARBIN_7) X(H_VARBIN + 8, VARBIN_8) \
    X(H_VARBIN + 11, VARBIN_11) X(H_VARBIN + 12, VARBIN_12) X(H_VARBIN + 13, VARBIN_13) \
    X(H_VARBIN + 14, VARBIN_14) X(H_VARBIN + 15, VARBIN_15) X(H_VARBIN + 16, VARBIN_16) \
    X(H_VARBIN + 17, VARBIN_17) X(H_VARBIN + 18, VARBIN_18) X(H_INTBIN + 0, INTBIN_0) \
    X(H_INTBIN + 1, INTBIN_1) X(H_INTBIN + 2, INTBIN_2) X(H_INTBIN + 3, INTBIN_3) X(H_INTBIN + 4, INTBIN_4) \
    X(H_INTBIN + 5, INTBIN_5) X(H_INTBIN + 6, INTBIN_6) X(H_INTBIN + 7, INTBIN_7) X(H_INTBIN + 8, INTBIN_8) \
    X(H_INTBIN + 11, INTBIN_11) X(H_INTBIN + 12, INTBIN_12) X(H_INTBIN + 13, INTBIN_13) \
    X(H_INTBIN + 14, INTBIN_14) X(H_INTBIN + 15, INTBIN_15) X(H_INTBIN + 16, INTBIN_16) \
    X(H_INTBIN + 17, INTBIN_17) X(H_INTBIN + 18, INTBIN_18) X(H_VV + 0, VV_0) X(H_VV + 1, VV_1) \
    X(H_VV + 2, VV_2) X(H_VV + 3, VV_3) X(H_VV + 4, VV_4) X(H_VV + 5, VV_5) X(H_VV + 6, VV_6) \
    X(H_VV + 7, VV_7) X(H_VV + 8, VV_8) X(H_VV + 11, VV_11) X(H_VV + 12, VV_12) X(H_VV + 13, VV_13) \
    X(H_VV + 14, VV_14) X(H_VV + 15, VV_15) X(H_VV + 16, VV_16) X(H_VV + 17, VV_17) X(H_VV + 18, VV_18) \
    X(H_IV + 0, IV_0) X(H_IV + 1, IV_1) X(H_IV + 2, IV_2) X(H_IV + 3, IV_3) X(H_IV + 4, IV_4) \
    X(H_IV + 5, IV_5) X(H_IV + 6, IV_6) X(H_IV + 7, IV_7) X(H_IV + 8, IV_8) X(H_IV + 11, IV_11) \
    X(H_IV + 12, IV_12) X(H_IV + 13, IV_13) X(H_IV + 14, IV_14) X(H_IV + 15, IV_15) X(H_IV + 16, IV_16) \
    X(H_IV + 17, IV_17) X(H_IV + 18, IV_18) X(H_VI + 0, VI_0) X(H_VI + 1, VI_1) X(H_VI + 2, VI_2) \
    X(H_VI + 3, VI_3) X(H_VI + 4, VI_4) X(H_VI + 5, VI_5) X(H_VI + 6, VI_6) X(H_VI + 7, VI_7) \
    X(H_VI + 8, VI_8) X(H_VI + 11, VI_11) X(H_VI + 12, VI_12) X(H_VI + 13, VI_13) X(H_VI + 14, VI_14) \
    X(H_VI + 15, VI_15) X(H_VI + 16, VI_16) X(H_VI + 17, VI_17) X(H_VI + 18, VI_18)

// The dispatch: threaded code where the compiler has label addresses (one
// indirect jump at the end of every handler), else a switch that compilers
// turn into one jump table.
#if defined(__GNUC__)
#define VELKOR_VM_THREADED 1
#define VM_LABEL(name) VM_##name:
#define VM_DEFAULT VM_BAD:
#define VM_NEXT                                  \
    do {                                         \
        if (runFlags) goto vm_top;               \
        goto* dispatch[in->op];                  \
    } while (0)
#else
#define VELKOR_VM_THREADED 0
#define VM_LABEL(name) case VM_VALUE_##name:
#define VM_DEFAULT default:
#define VM_NEXT goto vm_top
#define VM_ENUM(value, name) VM_VALUE_##name = value,
enum : int { VM_HANDLERS(VM_ENUM) };
#undef VM_ENUM
#endif

void zCScriptParser::Run(int entry) {
    const Insn* prog = program.data();
    const Insn* in = prog + entry;
    uint8_t stepInto = 0;
    const size_t base = frames.size();
    zCPar_DataStack& ds = datastack;
    int exitPos;

#define BINARY(expr)                        \
    {                                       \
        const int32_t l = PopOperand();     \
        const int32_t r = PopOperand();     \
        PushValue(expr);                    \
        ++in;                               \
        VM_NEXT;                              \
    }
#define COMPOUND(expr)                      \
    {                                       \
        zTScriptVarRef t;                   \
        ++in;                               \
        if (!PopVarAddress(t)) VM_NEXT;     \
        const int32_t v = PopOperand();     \
        if (!t.word) {                      \
            ReportBadReference();           \
            VM_NEXT;                        \
        }                                   \
        const int32_t x = LoadWord(t.word); \
        StoreWord(t.word, (expr));          \
        VM_NEXT;                            \
    }
// A pushed operand taken at once by a binary operator: the operand is the
// left one, the right one comes from the stack. When the push would overflow
// the stack, the push runs alone and reports it.
#define FUSED(name, load, expr)                                  \
    VM_LABEL(name) {                                                \
        if (ds.count > zCPar_DataStack::kSlots - 2) {               \
            ds.PushPair(static_cast<uint32_t>(in->arg), in->plain == 64 ? zPAR_TAG_VALUE : zPAR_TAG_REFERENCE); \
            ++in;                                                   \
            VM_NEXT;                                                  \
        }                                                           \
        const int32_t l = load;                                     \
        const int32_t r = PopOperand();                             \
        PushValue(expr);                                            \
        in += 2;                                                    \
        VM_NEXT;                                                      \
    }
// Both operands pushed right before their operator: the right one first.
#define FUSED3(name, right, left, expr)                             \
    VM_LABEL(name) {                                                \
        if (ds.count > zCPar_DataStack::kSlots - 4) {               \
            ds.PushPair(static_cast<uint32_t>(in->arg), in->plain == 64 ? zPAR_TAG_VALUE : zPAR_TAG_REFERENCE); \
            ++in;                                                   \
            VM_NEXT;                                                \
        }                                                           \
        const int32_t r = right;                                    \
        const int32_t l = left;                                     \
        PushValue(expr);                                            \
        in += 3;                                                    \
        VM_NEXT;                                                    \
    }
#define FUSED_BOTH(op, expr)                                        \
    FUSED(VARBIN_##op, LoadWord(in->word), expr)                    \
    FUSED(INTBIN_##op, in->arg, expr)                               \
    FUSED3(VV_##op, LoadWord(in->word), LoadWord(in[1].word), expr) \
    FUSED3(IV_##op, in->arg, LoadWord(in[1].word), expr)            \
    FUSED3(VI_##op, LoadWord(in->word), in[1].arg, expr)

#if VELKOR_VM_THREADED
    // Threaded dispatch: every handler jumps to the next one through this
    // table, filled on the first run.
    static const void* dispatch[256] = {};
    if (!dispatch[0]) {
        for (auto& d : dispatch) d = &&VM_BAD;
#define VM_ENTRY(value, name) dispatch[value] = &&VM_##name;
        VM_HANDLERS(VM_ENTRY)
#undef VM_ENTRY
    }
#endif
    for (;;) {
    vm_top:
        uint8_t h = in->op;
        if (runFlags) [[unlikely]] {
            if (runFlags & kHaltBit) {
                exitPos = in->pos;
                goto done;
            }
            if (runFlags & kStepBit) {
                code.SetPosition(in->pos);
                SingleStep(in->pos, stepInto);
                if (runFlags & kHaltBit) {
                    exitPos = in->pos;
                    goto done;
                }
                h = in->plain;
            }
        }
#if VELKOR_VM_THREADED
        goto* dispatch[h];
        {
#else
        switch (h) {
#endif
            VM_LABEL(OP_0) BINARY(Add(l, r))
            VM_LABEL(OP_1) BINARY(Sub(l, r))
            VM_LABEL(OP_2) BINARY(Mul(l, r))
            VM_LABEL(OP_3) BINARY(Div(l, r))
            VM_LABEL(OP_4) BINARY(Mod(l, r))
            VM_LABEL(OP_5) BINARY(l | r)
            VM_LABEL(OP_6) BINARY(l & r)
            VM_LABEL(OP_7) BINARY(l < r)
            VM_LABEL(OP_8) BINARY(l > r)
            VM_LABEL(OP_11) BINARY(l != 0 || r != 0)
            VM_LABEL(OP_12) BINARY(l != 0 && r != 0)
            VM_LABEL(OP_13) BINARY(Shl(l, r))
            VM_LABEL(OP_14) BINARY(Shr(l, r))
            VM_LABEL(OP_15) BINARY(l <= r)
            VM_LABEL(OP_16) BINARY(l == r)
            VM_LABEL(OP_17) BINARY(l != r)
            VM_LABEL(OP_18) BINARY(l >= r)
            FUSED_BOTH(0, Add(l, r))
            FUSED_BOTH(1, Sub(l, r))
            FUSED_BOTH(2, Mul(l, r))
            FUSED_BOTH(3, Div(l, r))
            FUSED_BOTH(4, Mod(l, r))
            FUSED_BOTH(5, l | r)
            FUSED_BOTH(6, l & r)
            FUSED_BOTH(7, l < r)
            FUSED_BOTH(8, l > r)
            FUSED_BOTH(11, l != 0 || r != 0)
            FUSED_BOTH(12, l != 0 && r != 0)
            FUSED_BOTH(13, Shl(l, r))
            FUSED_BOTH(14, Shr(l, r))
            FUSED_BOTH(15, l <= r)
            FUSED_BOTH(16, l == r)
            FUSED_BOTH(17, l != r)
            FUSED_BOTH(18, l >= r)
            VM_LABEL(OP_9)
            VM_LABEL(OP_72) {
                zTScriptVarRef t;
                ++in;
                if (!PopVarAddress(t)) VM_NEXT;
                const int32_t v = PopOperand();
                if (!t.word) {
                    ReportBadReference();
                    VM_NEXT;
                }
                StoreWord(t.word, v);
                VM_NEXT;
            }
            VM_LABEL(H_STORE) {
                // A variable push and its assignment: the target is known.
                if (ds.count > zCPar_DataStack::kSlots - 2) {
                    ds.PushPair(static_cast<uint32_t>(in->arg), zPAR_TAG_REFERENCE);
                    ++in;
                    VM_NEXT;
                }
                StoreWord(in->word, PopOperand());
                in += 2;
                VM_NEXT;
            }
            VM_LABEL(H_STORE2) {
                if (ds.count > zCPar_DataStack::kSlots - 2) {
                    ds.PushPair(static_cast<uint32_t>(in->arg), zPAR_TAG_REFERENCE);
                    ++in;
                    VM_NEXT;
                }
                StoreWord(in->word, PopOperand());
                StoreWord(in[2].word, PopOperand());
                in += 4;
                VM_NEXT;
            }
            VM_LABEL(OP_19) COMPOUND(Add(x, v))
            VM_LABEL(OP_20) COMPOUND(Sub(x, v))
            VM_LABEL(OP_21) COMPOUND(Mul(x, v))
            VM_LABEL(OP_22) COMPOUND(Div(x, v))
            VM_LABEL(OP_30) PushValue(PopOperand()); ++in; VM_NEXT;
            VM_LABEL(OP_31) PushValue(Sub(0, PopOperand())); ++in; VM_NEXT;
            VM_LABEL(OP_32) PushValue(PopOperand() == 0); ++in; VM_NEXT;
            VM_LABEL(OP_33) PushValue(~PopOperand()); ++in; VM_NEXT;
            VM_LABEL(OP_60)
                if (frames.size() == base) {
                    exitPos = in->pos + 1;
                    goto done;
                }
                {
                    const Frame f = frames.back();
                    frames.pop_back();
                    in = prog + f.returnInsn;
                    SetStepping(f.savedStep);
                    stepInto = f.stepInto;
                }
                VM_NEXT;
            VM_LABEL(OP_61) {
                if (frames.size() >= static_cast<size_t>(kMaxCallDepth)) {
                    ++in;
                    ReportError("Error DoStack. Script calls nested too deeply.", 0);
                    VM_NEXT;
                }
                frames.push_back(Frame{static_cast<int>(in - prog) + 1, static_cast<uint8_t>(IsStepping()), stepInto});
                SetStepping(stepInto);
                stepInto = 0;
                in = prog + in->arg;
                VM_NEXT;
            }
            VM_LABEL(OP_62) {
                zCScriptSymbol* sym = in->sym;
                const int after = in->pos + in->length;
                ++in;
                const int32_t h = sym ? sym->GetValueWord() : 0;
                if (!sym || !sym->HasFlag(zPAR_FLAG_EXTERNAL) || h <= 0 ||
                    h > static_cast<int32_t>(externals.size()) || !externals[static_cast<size_t>(h - 1)]) {
                    ReportError("External function not registered : " + (sym ? sym->name : zSTRING(in[-1].arg)), 0);
                    VM_NEXT;
                }
                const bool savedStep = IsStepping();
                SetStepping(false);
                current = this;
                zCScriptSymbol* instance = zCScriptSymbol::GetCurrentInstance();
                const uint32_t clears = zCScriptSymbolTable::GetClearCount();
                const uint32_t builds = programBuilds;
                code.SetPosition(after);
                externals[static_cast<size_t>(h - 1)]();
                // A symbol table cleared during the call may have taken the
                // remembered instance with it.
                zCScriptSymbol::SetCurrentInstance(clears == zCScriptSymbolTable::GetClearCount() ? instance : nullptr);
                if (savedStep) SetStepping(true);
                if (builds != programBuilds || !ProgramCurrent()) {
                    // Code added during the call: continue in the new program.
                    if (!EnsureVerified()) VM_NEXT;
                    if (!IsCodeStart(after)) {
                        ReportError("Error DoStack. Code position outside the code : " + zSTRING(after), 0);
                        VM_NEXT;
                    }
                    prog = program.data();
                    in = prog + EntryAt(after);
                }
                VM_NEXT;
            }
            VM_LABEL(OP_64)
                PushValue(in->arg);
                ++in;
                VM_NEXT;
            VM_LABEL(H_PUSHREF)
                ds.PushPair(static_cast<uint32_t>(in->arg), zPAR_TAG_REFERENCE);
                ++in;
                VM_NEXT;
            VM_LABEL(H_PUSHREF2) {
                if (ds.count > zCPar_DataStack::kSlots - 4) {
                    ds.PushPair(static_cast<uint32_t>(in->arg), zPAR_TAG_REFERENCE);
                    ++in;
                    VM_NEXT;
                }
                uint32_t* top = ds.slots + ds.count;
                top[0] = static_cast<uint32_t>(in[0].arg);
                top[1] = zPAR_TAG_REFERENCE;
                top[2] = static_cast<uint32_t>(in[1].arg);
                top[3] = zPAR_TAG_REFERENCE;
                ds.count += 4;
                in += 2;
                VM_NEXT;
            }
            VM_LABEL(H_PUSHMEMBER) {
                zCScriptSymbol* sym = in->sym;
                const int k = in->k;
                ++in;
                PushMemberReference(sym, k);
                VM_NEXT;
            }
            VM_LABEL(OP_67)
                ds.Push(static_cast<uint32_t>(in->arg));
                ++in;
                VM_NEXT;
            VM_LABEL(OP_70) {
                zTScriptVarRef t;
                ++in;
                if (!PopVarAddress(t)) VM_NEXT;
                zSTRING* source = PopStringPointer();
                if (!source) {
                    if (!Halted()) ReportBadReference();
                    VM_NEXT;
                }
                if (!t.text) {
                    ReportBadReference();
                    VM_NEXT;
                }
                if (t.text != source) *t.text = *source;
                VM_NEXT;
            }
            VM_LABEL(OP_71) {
                zTScriptVarRef t;
                ++in;
                if (!PopVarAddress(t)) VM_NEXT;
                ds.Pop();
                const uint32_t w = ds.Pop();
                if (!t.word) {
                    ReportBadReference();
                    VM_NEXT;
                }
                StoreWord(t.word, static_cast<int32_t>(w));
                VM_NEXT;
            }
            VM_LABEL(OP_73) {
                zTScriptVarRef t;
                ++in;
                if (!PopVarAddress(t)) VM_NEXT;
                const float v = PopFloatValue();
                if (!t.word) {
                    ReportBadReference();
                    VM_NEXT;
                }
                t.SetFloat(v);
                VM_NEXT;
            }
            VM_LABEL(OP_74) {
                ++in;
                zCScriptSymbol* target = symtab.GetSymbol(static_cast<int>(ds.Pop() & ~zPAR_INSTANCE_RESULT));
                const uint32_t s = ds.Pop();
                auto isInstance = [](const zCScriptSymbol* sym) {
                    return sym && (sym->GetType() == zPAR_TYPE_INSTANCE || sym->GetType() == zPAR_TYPE_PROTOTYPE);
                };
                // A bare 0 is the script's NULL: the target gets no object. The
                // helper instance carries an external's result only when the
                // word says it is one.
                zCScriptSymbol* source = s == 0 ? nullptr : symtab.GetSymbol(static_cast<int>(s & ~zPAR_INSTANCE_RESULT));
                if (!isInstance(target) || (s != 0 && !isInstance(source))) {
                    ReportError("Error DoStack. Instance assignment without instances.", 0);
                    VM_NEXT;
                }
                target->SetAddressWord(source ? source->GetAddressWord() : 0);
                VM_NEXT;
            }
            VM_LABEL(OP_75) in = prog + in->arg; VM_NEXT;
            VM_LABEL(OP_76)
                if (PopOperand() == 0) in = prog + in->arg;
                else ++in;
                VM_NEXT;
            VM_LABEL(OP_80)
                zCScriptSymbol::SetCurrentInstance(in->sym);
                ++in;
                VM_NEXT;
            VM_LABEL(H_END)
                exitPos = in->pos;
                ReportError("Error DoStack. Code position outside the code : " + zSTRING(in->pos), 0);
                goto done;
            VM_DEFAULT
                exitPos = in->pos;
                ReportError("Error DoStack.", 0);
                goto done;
        }
    }
done:
#undef BINARY
#undef COMPOUND
#undef FUSED
#undef FUSED_BOTH
#undef FUSED3
#undef VM_LABEL
#undef VM_NEXT
#undef VM_DEFAULT
    if (frames.size() != base) frames.resize(base);
    code.SetPosition(exitPos);
}

// ---------------------------------------------------------------------------
// Engine calls into scripts

int32_t zCScriptParser::GetCallResult() { return resultWord; }

namespace {

// The error paths of engine calls, kept out of the call itself.
[[gnu::noinline, gnu::cold]] void WarnUndefinedFunction(int index) {
    zerr.DebugText("U:PAR: Warning : Engine calls an undefined function. (index : " + zSTRING(index) + " )");
}

[[gnu::noinline, gnu::cold]] void WarnArgumentCount(const zCScriptSymbol* fn, int count) {
    zerr.Report(zERR_TYPE_FAULT, 0,
                "U:PAR: " + fn->name + " called with " + zSTRING(count) + " arguments, it takes " +
                    zSTRING(fn->GetElementCount()),
                0, 0, __LINE__, "zParser", nullptr);
}

}  // namespace

[[gnu::noinline]] void zCScriptParser::PassStringArgument(int parIndex, const zTScriptArg* a) {
    zCScriptSymbol* par = symtab.GetSymbol(parIndex);
    if (zSTRING* text = par->GetStringAddress(0)) {
        if (a && a->kind == zTScriptArg::STRING) *text = *a->s;
        else *text = a && a->kind == zTScriptArg::CHARS ? a->c : "";
    }
    PushSymbolReference(parIndex, 0);
}

[[gnu::noinline, gnu::cold]] void zCScriptParser::ReportUnsupportedParameter(const zCScriptSymbol* fn) {
    ReportError("Function type not supported. (" + fn->name + ")", 0);
}

int* zCScriptParser::CallScriptFunctionArgs(int index, const zTScriptArg* args, int count) {
    resultWord = 0;
    // A function called before with int and float parameters only: what the
    // call needs was kept (valid while the program and the table stay).
    CallSlot& cs = callCache[static_cast<uint32_t>(index) % kCallCacheSize];
    if (cs.index == index && cs.builds == programBuilds && count == cs.params && runDepth == 0 &&
        nestedRuns < kMaxNestedRuns && ProgramCurrent() && cs.fn->GetValueWord() == cs.position &&
        cs.fn->GetDescriptorWord() == cs.descriptor && cs.fn->GetAddressWord() == cs.returnType) [[likely]] {
        runFlags &= static_cast<uint8_t>(~kHaltBit);
        datastack.Clear();
        // Stepping sees every instruction: the parameter stores run then.
        const bool skipStores = cs.bodyEntry >= 0 && runFlags == 0;
        for (int i = 0; i < count; ++i) {
            const zTScriptArg& a = args[i];
            int32_t v;
            if (cs.floatMask & (1u << i)) {
                const float f = a.IsText() ? 0.0f : a.kind == zTScriptArg::FLOAT ? a.f : static_cast<float>(a.i);
                std::memcpy(&v, &f, 4);
            } else {
                v = a.IsText() ? 0 : a.kind == zTScriptArg::FLOAT ? FloatToInt(a.f) : a.i;
            }
            StoreWord(cs.word[i], v);
            if (!skipStores) PushValue(v);
        }
        ++runDepth;
        ++nestedRuns;
        Run(skipStores ? cs.bodyEntry : cs.entry);
        --nestedRuns;
        --runDepth;
        if (Halted()) return &resultWord;
        if (cs.returnsWord) resultWord = PopOperand();
        if (Halted()) resultWord = 0;
        return &resultWord;
    }
    zCScriptSymbol* fn = symtab.GetSymbol(index);
    if (!fn || fn->GetType() != zPAR_TYPE_FUNC) [[unlikely]] {
        WarnUndefinedFunction(index);
        return &resultWord;
    }
    // An external function is called as the scripts call it: its arguments
    // on the data stack, its result taken from there.
    zTScriptExternal external = nullptr;
    if (fn->HasFlag(zPAR_FLAG_EXTERNAL)) [[unlikely]] {
        const int32_t h = fn->GetValueWord();
        if (h > 0 && h <= static_cast<int32_t>(externals.size())) external = externals[static_cast<size_t>(h - 1)];
        if (!external) {
            WarnUndefinedFunction(index);
            return &resultWord;
        }
    }
    if (runDepth == 0) runFlags &= static_cast<uint8_t>(~kHaltBit);
    // A call from an external function, while a script runs, keeps that
    // script's operands below its own and leaves no more than them.
    const int below = runDepth == 0 ? 0 : datastack.GetCount();
    datastack.count = below;
    const int params = fn->GetElementCount();
    if (count != params) [[unlikely]]
        WarnArgumentCount(fn, count);
    for (int i = 0; i < params; ++i) {
        zCScriptSymbol* par = symtab.GetSymbol(index + 1 + i);
        const zTScriptArg* a = i < count ? &args[i] : nullptr;
        const int type = par ? par->GetType() : zPAR_TYPE_VOID;
        if (type == zPAR_TYPE_INT) {
            const int32_t v = !a || a->IsText() ? 0 : a->kind == zTScriptArg::FLOAT ? FloatToInt(a->f) : a->i;
            par->SetIntValue(v, 0);
            PushValue(v);
        } else if (type == zPAR_TYPE_FLOAT) {
            const float f = !a || a->IsText() ? 0.0f : a->kind == zTScriptArg::FLOAT ? a->f : static_cast<float>(a->i);
            par->SetFloatValue(f, 0);
            int32_t bits;
            std::memcpy(&bits, &f, 4);
            PushValue(bits);
        } else if (type == zPAR_TYPE_STRING) {
            PassStringArgument(index + 1 + i, a);
        } else {
            ReportUnsupportedParameter(fn);
            return &resultWord;
        }
    }
    if (Halted()) return &resultWord;
    const int position = fn->GetValueWord();
    if (external) {
        zCScriptParser* const caller = current;
        current = this;
        ++runDepth;
        external();
        --runDepth;
        current = caller;
    } else {
        Enter(position);
    }
    if (Halted()) {
        resultWord = 0;
        return &resultWord;
    }
    const bool returnsWord = fn->HasFlag(zPAR_FLAG_RETURN) &&
                             (fn->GetAddressWord() == zPAR_TYPE_INT || fn->GetAddressWord() == zPAR_TYPE_FLOAT);
    if (returnsWord) resultWord = datastack.count > below ? PopOperand() : 0;
    if (runDepth != 0 && datastack.count > below) datastack.count = below;
    if (Halted()) resultWord = 0;
    else if (!external && count == params) RememberCall(index, fn, position, returnsWord);
    return &resultWord;
}

void zCScriptParser::RememberCall(int index, zCScriptSymbol* fn, int position, bool returnsWord) {
    const EntrySlot& slot = entryCache[static_cast<uint32_t>(position) % kEntryCacheSize];
    const int params = fn->GetElementCount();
    if (runDepth != 0 || !ProgramCurrent() || slot.pos != position || params > CallSlot::kMaxParams) return;
    CallSlot c;
    for (int i = 0; i < params; ++i) {
        zCScriptSymbol* par = symtab.GetSymbol(index + 1 + i);
        const int type = par ? par->GetType() : zPAR_TYPE_VOID;
        // The storage SetIntValue (v, 0) writes.
        if ((type != zPAR_TYPE_INT && type != zPAR_TYPE_FLOAT) || par->GetElementCount() > 1) return;
        c.word[i] = par->GetWordAddress(0);
        if (!c.word[i]) return;
        if (type == zPAR_TYPE_FLOAT) c.floatMask |= 1u << i;
    }
    // Compiled functions begin by storing their parameters, the last one
    // first, into their variables: the call has stored the same values
    // there already and may start after those stores.
    int at = slot.entry;
    bool plainStores = true;
    for (int i = params - 1; i >= 0 && plainStores; --i, at += 2) {
        if (static_cast<size_t>(at) + 1 >= program.size()) {
            plainStores = false;
            break;
        }
        const Insn& push = program[static_cast<size_t>(at)];
        const uint8_t assign = program[static_cast<size_t>(at) + 1].plain;
        plainStores = push.plain == H_PUSHREF && push.word && push.word == c.word[i] &&
                      assign == ((c.floatMask & (1u << i)) ? 72 : 9);
    }
    c.bodyEntry = plainStores ? at : -1;
    c.index = index;
    c.fn = fn;
    c.position = position;
    c.descriptor = fn->GetDescriptorWord();
    c.returnType = fn->GetAddressWord();
    c.builds = programBuilds;
    c.entry = slot.entry;
    c.params = params;
    c.returnsWord = returnsWord;
    callCache[static_cast<uint32_t>(index) % kCallCacheSize] = c;
}

int* zCScriptParser::CallScriptFunctionByName(const zSTRING& name) {
    return CallScriptFunctionArgs(symtab.FindIndex(name), nullptr, 0);
}

// ---------------------------------------------------------------------------
// Instances

int zCScriptParser::InitInstanceObjectAt(int index, zCScriptBlock* object) {
    zCScriptSymbol* sym = symtab.GetSymbol(index);
    // Only an instance declared with a body (the constant flag) has
    // initialiser code; an instance variable's value word is no code position.
    if (!sym || sym->GetType() != zPAR_TYPE_INSTANCE || !sym->HasFlag(zPAR_FLAG_CONST)) return 0;
    sym->SetBoundObject(object);
    zCScriptSymbol::SetCurrentInstance(sym);
    DoStack(sym->GetValueWord());
    return 1;
}

int zCScriptParser::InitInstanceObject(zSTRING& name, zCScriptBlock* object) {
    name.MakeUpperCase();
    return InitInstanceObjectAt(symtab.FindIndex(name), object);
}

int zCScriptParser::InitInstanceObject(const zSTRING& name, zCScriptBlock* object) {
    return InitInstanceObjectAt(symtab.FindIndex(name.Upper()), object);
}

int zCScriptParser::BindInstance(const zSTRING& name, zCScriptBlock* object) {
    return BindInstanceAt(FindSymbolIndex(name), object);
}

int zCScriptParser::BindInstanceAt(int index, zCScriptBlock* object) {
    zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (!sym || sym->GetType() != zPAR_TYPE_INSTANCE) return 0;
    sym->SetBoundObject(object);
    return 1;
}

void zCScriptParser::UnbindObject(const std::vector<int>& indices, const zCScriptBlock* object) {
    const uint32_t handle = object ? object->PeekHandle() : 0;
    if (!handle) return;
    for (int index : indices) {
        zCScriptSymbol* sym = symtab.GetSymbol(index);
        if (sym && sym->GetType() == zPAR_TYPE_INSTANCE && static_cast<uint32_t>(sym->GetAddressWord()) == handle)
            sym->SetAddressWord(0);
    }
}

int zCScriptParser::ClearInstanceBindings() {
    for (int i = 0; i < symtab.GetCount(); ++i) {
        zCScriptSymbol* sym = symtab.GetSymbol(i);
        if (sym->GetType() == zPAR_TYPE_INSTANCE) sym->SetAddressWord(0);
    }
    return 1;
}

int zCScriptParser::FindInstanceOfClass(int classIndex, int start) const {
    const zCScriptSymbol* cls = symtab.GetSymbol(classIndex);
    if (!cls) return -1;
    for (int i = start < 0 ? 0 : start; i < symtab.GetCount(); ++i) {
        const zCScriptSymbol* sym = symtab.GetSymbol(i);
        if (sym->GetType() != zPAR_TYPE_INSTANCE || !sym->HasFlag(zPAR_FLAG_CONST) ||
            sym->name.find('.') != std::string::npos)
            continue;
        const zCScriptSymbol* p = sym->GetParent();
        if (p && p->GetType() == zPAR_TYPE_PROTOTYPE) p = p->GetParent();
        if (p == cls) return i;
    }
    return -1;
}

int zCScriptParser::IsInstanceOfClass(int index, const zSTRING& className) const {
    const int cls = FindSymbolIndex(className);
    return cls >= 0 && GetClassIndex(index) == cls ? 1 : 0;
}

int zCScriptParser::CollectInstancesOfClass(const zSTRING& className, std::vector<int>& out) const {
    const int cls = FindSymbolIndex(className);
    if (cls < 0) return cls;
    for (int i = 0; i < symtab.GetCount(); ++i) {
        const zCScriptSymbol* sym = symtab.GetSymbol(i);
        if (sym->GetType() == zPAR_TYPE_INSTANCE && GetClassIndexOfSymbol(sym) == cls) out.push_back(i);
    }
    return symtab.GetCount();
}

int zCScriptParser::VerifyClassSize(int classIndex, int size) {
    const zCScriptSymbol* cls = symtab.GetSymbol(classIndex);
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS) return 0;
    if (cls->GetAddressWord() == size) return 1;
    // The log names the file that defines the class.
    const int reading = cc->fileIndex;
    cc->fileIndex = static_cast<int>(cls->GetFileIndex());
    ReportError("Class - size not compatible : " + cls->name + "\nCPP - size : " + zSTRING(size) +
                    "\nScript - size : " + zSTRING(cls->GetAddressWord()),
                -1);
    cc->fileIndex = reading;
    return 0;
}

int zCScriptParser::VerifyClassSizeByName(const zSTRING& className, int size) {
    return VerifyClassSize(FindSymbolIndex(className), size);
}

// ---------------------------------------------------------------------------
// Operations of external functions

void zCScriptParser::PopInt(int& out) { out = PopDataValue(); }

void zCScriptParser::PopFloat(float& out) { out = PopFloatValue(); }

void zCScriptParser::PopString(zSTRING& out) {
    const zSTRING* s = PopStringPointer();
    if (s) out = *s;
    else out.Clear();
}

zCScriptBlock* zCScriptParser::PopInstance() {
    const int index = static_cast<int>(datastack.Pop() & ~zPAR_INSTANCE_RESULT);
    if (index < 1) return nullptr;
    const zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (!sym || (sym->GetType() != zPAR_TYPE_INSTANCE && sym->GetType() != zPAR_TYPE_PROTOTYPE)) return nullptr;
    const uint32_t handle = static_cast<uint32_t>(sym->GetAddressWord());
    if (!handle) return nullptr;
    zCScriptBlock* block = zCScriptBlock::FromHandle(handle);
    if (!block)
        ReportError("Error DoStack. Instance " + sym->name + " is bound to an object that no longer exists.", 0);
    return block;
}

void zCScriptParser::ReturnInt(int value) { PushValue(value); }

void zCScriptParser::ReturnFloat(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    PushValue(bits);
}

void zCScriptParser::ReturnString(const zSTRING& text) {
    if (!results) results = std::make_unique<ResultRing>();
    const uint32_t s = results->next;
    results->next = (s + 1) % ResultRing::kSize;
    results->generation[s] = (results->generation[s] + 1) & 0x3FFFFF;
    results->text[s] = text;
    datastack.PushPair(zParRef::MakeResult(s, results->generation[s]), zPAR_TAG_STRING);
}

void zCScriptParser::ReturnInstance(zCScriptBlock* object) {
    zCScriptSymbol* help = symtab.GetSymbol(instanceHelpIndex);
    if (help) help->SetBoundObject(object);
    datastack.Push(help ? static_cast<uint32_t>(instanceHelpIndex) | zPAR_INSTANCE_RESULT : 0u);
}

// ---------------------------------------------------------------------------
// Single-step debugger

void zCScriptParser::SetDebugHost(zCScriptDebugHost* host) { debugHost = host; }

void zCScriptParser::StartDebugStepping(int symbolIndex) {
    if (!debugHost) {
        zerr.Report(zERR_TYPE_WARN, 0, "U:PAR: The script debugger has no screen", 0, 0, __LINE__, "zParser",
                    nullptr);
        return;
    }
    const zCScriptSymbol* sym = symtab.GetSymbol(symbolIndex);
    int start = 0;
    if (sym && (sym->GetType() == zPAR_TYPE_FUNC || sym->GetType() == zPAR_TYPE_INSTANCE)) start = sym->GetValueWord();
    if (!debugWindowOpen) {
        debugHost->OpenWindow();
        debugWindowOpen = true;
    }
    SetStepping(true);
    ShowCodeWindow(start);
}

void zCScriptParser::StopDebugStepping() {
    if (debugWindowOpen && debugHost) debugHost->CloseWindow();
    debugWindowOpen = false;
    SetStepping(false);
}

void zCScriptParser::ShowCodeWindow(int position) {
    if (!debugHost) return;
    debugHost->ClearLines();
    const int maxLines = debugHost->GetMaxLines();
    const int saved = code.GetPosition();
    code.SetPosition(position);
    debugHost->AppendText(":: " + compileState.functionName + " ::\n");
    zSTRING line;
    for (int n = 1; n < maxLines && code.GetPosition() >= 0 && code.GetPosition() < code.GetSize(); ++n) {
        ListByteCode(line);
        debugHost->AppendText(line + "\n");
    }
    code.SetPosition(saved);
}

void zCScriptParser::SingleStep(int pc, uint8_t& stepInto) {
    if (!debugHost) {
        SetStepping(false);
        return;
    }
    ShowCodeWindow(pc);
    debugHost->PresentFrame();
    if (debugHost->IsKeyDown(kKeyF5)) {
        SetStepping(false);
        if (debugWindowOpen) debugHost->CloseWindow();
        debugWindowOpen = false;
        return;
    }
    while (debugHost->IsKeyDown(kKeyF10) || debugHost->IsKeyDown(kKeyF11)) debugHost->PumpEvents();
    do {
        debugHost->PumpEvents();
        stepInto = debugHost->IsKeyDown(kKeyF11) ? 1 : 0;
    } while (!debugHost->IsKeyDown(kKeyF10) && !debugHost->IsKeyDown(kKeyF11));
}

// ---------------------------------------------------------------------------
// Byte-code listing

void zCScriptParser::ListByteCode(zSTRING& line) {
    const int pos = code.GetPosition();
    const uint8_t op = code.ReadByte();
    line = zSTRING(pos) + ".";
    auto symbolName = [this](int index) {
        const zCScriptSymbol* sym = symtab.GetSymbol(index);
        return sym ? sym->name : zSTRING();
    };
    if (op <= 33) {
        line += "Op ";
        GetOperatorText(op, line);
        return;
    }
    switch (op) {
        case 60: line += "Ret"; break;
        case 61: {
            const int target = code.ReadInt();
            line += "Call ";
            for (int i = 0; i < symtab.GetCount(); ++i) {
                const zCScriptSymbol* sym = symtab.GetSymbol(i);
                const int t = sym->GetType();
                // External functions hold no code position.
                if ((t == zPAR_TYPE_FUNC || t == zPAR_TYPE_PROTOTYPE) && !sym->HasFlag(zPAR_FLAG_EXTERNAL) &&
                    sym->GetValueWord() == target) {
                    line += sym->name;
                    break;
                }
            }
            break;
        }
        case 62: line += "Call External " + symbolName(code.ReadInt()); break;
        case 63: line += "Pop"; break;
        case 64: line += "Push " + zSTRING(code.ReadInt()); break;
        case 65: {
            const zCScriptSymbol* sym = symtab.GetSymbol(code.ReadInt());
            if (!sym) {
                line += "Push ";
                break;
            }
            line += "Push " + sym->name + zSTRING::Blanks(17);
            if (sym->GetType() == zPAR_TYPE_INT) {
                int v;
                sym->GetIntValue(v, 0);
                line += "(" + zSTRING(v) + ")";
            } else if (sym->GetType() == zPAR_TYPE_FLOAT) {
                float f;
                sym->GetFloatValue(f, 0);
                line += "(" + zSTRING(f, 9) + ")";
            } else if (sym->GetType() == zPAR_TYPE_STRING) {
                zSTRING text;
                if (sym->HasFlag(zPAR_FLAG_CLASSVAR)) text = sym->name;
                else sym->GetStringValue(text, 0);
                line += "(" + text + ")";
            }
            break;
        }
        case 67: line += "Push Inst: " + symbolName(code.ReadInt()); break;
        case 70:
        case 71: line += "String ="; break;
        case 72: line += "Func ="; break;
        case 73: line += "Float ="; break;
        case 74: line += "Instance ="; break;
        case 75: line += "Jump " + zSTRING(code.ReadInt()); break;
        case 76: line += "Jumpf " + zSTRING(code.ReadInt()); break;
        case 80: line += "Set In : " + symbolName(code.ReadInt()); break;
        case 245: {
            const zSTRING name = symbolName(code.ReadInt());
            line += "Push " + name + "[" + zSTRING(int(code.ReadByte())) + "]";
            break;
        }
        default: line += "??"; break;
    }
}
