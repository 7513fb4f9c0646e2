// The virtual machine of the script parser: byte-code checking, the
// interpreter loop, references on the data stack, the operand readers, engine
// calls into scripts, the operations of external functions, instance binding,
// the single-step debugger and the byte-code listing.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"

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

const char* const kOperatorText[34] = {
    " +", " -", " *", " /", " %", " |", " &", " <", " >", " =", "??", "||", "&&", "<<", ">>", "<=", "==",
    "!=", ">=", "+=", "-=", "*=", "/=", "??", "??", "??", "??", "??", "??", "??", " +", " -", " !", " ~",
};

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
    if (!code.IsDirty()) return true;
    const zSTRING reason = VerifyCodeBytes(code.GetBuffer(), code.GetSize(), symtab, codeStarts);
    if (!reason.empty()) {
        codeStarts.clear();
        ReportError("Error DoStack. Invalid code : " + reason, -1);
        return false;
    }
    code.MarkVerified();
    return true;
}

int zCScriptParser::VerifyCode() { return EnsureVerified() ? 1 : 0; }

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
        if (tag == zPAR_TAG_REFERENCE && zParRef::KindOf(w) == zParRef::SYMBOL) {
            // The common case, without the general resolver.
            zCScriptSymbol* sym = symtab.GetSymbol(static_cast<int>(zParRef::SymbolIndex(w)));
            const uint8_t* p = sym ? sym->GetWordAddress(static_cast<int>(zParRef::SymbolElement(w))) : nullptr;
            if (p) {
                ds.count -= 2;
                return LoadWord(p);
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

zTScriptVarRef zCScriptParser::PopVarAddress() {
    zTScriptVarRef ref;
    const uint32_t tag = datastack.Pop();
    const uint32_t w = datastack.Pop();
    if (tag == zPAR_TAG_REFERENCE) Resolve(w, datastack.count, ref);
    return ref;
}

VELKOR_HOT_INLINE bool zCScriptParser::PopTarget(zTScriptVarRef& out) {
    const uint32_t tag = datastack.Pop();
    const uint32_t w = datastack.Pop();
    if (tag == zPAR_TAG_REFERENCE) {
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

void zCScriptParser::DoStack(int position) {
    if (runDepth == 0) runFlags &= static_cast<uint8_t>(~kHaltBit);
    if (Halted()) return;
    if (nestedRuns >= kMaxNestedRuns) {
        ReportError("Error DoStack. Too many nested script calls.", 0);
        return;
    }
    if (code.IsDirty() && !EnsureVerified()) return;
    if (!IsCodeStart(position)) {
        ReportError("Error DoStack. Code position outside the code : " + zSTRING(position), 0);
        return;
    }
    ++runDepth;
    ++nestedRuns;
    Run(position);
    --nestedRuns;
    --runDepth;
}

void zCScriptParser::Run(int position) {
    const uint8_t* bytes = code.GetBuffer();
    int pc = position;
    uint8_t stepInto = 0;
    const size_t base = frames.size();
    zCPar_DataStack& ds = datastack;
    code.SetPosition(pc);

#define BINARY(expr)                        \
    {                                       \
        const int32_t l = PopOperand();     \
        const int32_t r = PopOperand();     \
        PushValue(expr);                    \
        break;                              \
    }
#define COMPOUND(expr)                      \
    {                                       \
        zTScriptVarRef t;                   \
        if (!PopTarget(t)) break;           \
        const int32_t v = PopOperand();     \
        if (!t.word) {                      \
            ReportBadReference();           \
            break;                          \
        }                                   \
        const int32_t x = LoadWord(t.word); \
        StoreWord(t.word, (expr));          \
        break;                              \
    }

    for (;;) {
        if (runFlags) {
            if (runFlags & kHaltBit) break;
            code.SetPosition(pc);
            SingleStep(pc, stepInto);
            if (runFlags & kHaltBit) break;
        }
        const uint8_t op = bytes[pc++];
        switch (op) {
            case 0: BINARY(Add(l, r))
            case 1: BINARY(Sub(l, r))
            case 2: BINARY(Mul(l, r))
            case 3: BINARY(Div(l, r))
            case 4: BINARY(Mod(l, r))
            case 5: BINARY(l | r)
            case 6: BINARY(l & r)
            case 7: BINARY(l < r)
            case 8: BINARY(l > r)
            case 11: BINARY(l != 0 || r != 0)
            case 12: BINARY(l != 0 && r != 0)
            case 13: BINARY(Shl(l, r))
            case 14: BINARY(Shr(l, r))
            case 15: BINARY(l <= r)
            case 16: BINARY(l == r)
            case 17: BINARY(l != r)
            case 18: BINARY(l >= r)
            case 9:
            case 72: {
                zTScriptVarRef t;
                if (!PopTarget(t)) break;
                const int32_t v = PopOperand();
                if (!t.word) {
                    ReportBadReference();
                    break;
                }
                StoreWord(t.word, v);
                break;
            }
            case 19: COMPOUND(Add(x, v))
            case 20: COMPOUND(Sub(x, v))
            case 21: COMPOUND(Mul(x, v))
            case 22: COMPOUND(Div(x, v))
            case 30: PushValue(PopOperand()); break;
            case 31: PushValue(Sub(0, PopOperand())); break;
            case 32: PushValue(PopOperand() == 0); break;
            case 33: PushValue(~PopOperand()); break;
            case 60:
                if (frames.size() == base) goto done;
                {
                    const Frame f = frames.back();
                    frames.pop_back();
                    pc = f.returnPos;
                    SetStepping(f.savedStep);
                    stepInto = f.stepInto;
                }
                break;
            case 61: {
                const int target = LoadWord(bytes + pc);
                pc += 4;
                if (frames.size() >= static_cast<size_t>(kMaxCallDepth)) {
                    ReportError("Error DoStack. Script calls nested too deeply.", 0);
                    break;
                }
                frames.push_back(Frame{pc, static_cast<uint8_t>(IsStepping()), stepInto});
                SetStepping(stepInto);
                stepInto = 0;
                pc = target;
                break;
            }
            case 62: {
                const int index = LoadWord(bytes + pc);
                pc += 4;
                zCScriptSymbol* sym = symtab.GetSymbol(index);
                const int32_t h = sym ? sym->GetValueWord() : 0;
                if (!sym || !sym->HasFlag(zPAR_FLAG_EXTERNAL) || h <= 0 ||
                    h > static_cast<int32_t>(externals.size()) || !externals[static_cast<size_t>(h - 1)]) {
                    ReportError("External function not registered : " + (sym ? sym->name : zSTRING(index)), 0);
                    break;
                }
                const bool savedStep = IsStepping();
                SetStepping(false);
                current = this;
                zCScriptSymbol* instance = zCScriptSymbol::GetCurrentInstance();
                const uint32_t clears = zCScriptSymbolTable::GetClearCount();
                code.SetPosition(pc);
                externals[static_cast<size_t>(h - 1)]();
                // A symbol table cleared during the call may have taken the
                // remembered instance with it.
                zCScriptSymbol::SetCurrentInstance(clears == zCScriptSymbolTable::GetClearCount() ? instance : nullptr);
                if (savedStep) SetStepping(true);
                if (code.IsDirty()) {
                    if (!EnsureVerified()) break;
                    if (!IsCodeStart(pc)) {
                        ReportError("Error DoStack. Code position outside the code : " + zSTRING(pc), 0);
                        break;
                    }
                }
                bytes = code.GetBuffer();
                break;
            }
            case 64:
                PushValue(LoadWord(bytes + pc));
                pc += 4;
                break;
            case 65:
                PushSymbolReference(LoadWord(bytes + pc), 0);
                pc += 4;
                break;
            case 245:
                PushSymbolReference(LoadWord(bytes + pc), bytes[pc + 4]);
                pc += 5;
                break;
            case 67:
                ds.Push(static_cast<uint32_t>(LoadWord(bytes + pc)));
                pc += 4;
                break;
            case 70: {
                zTScriptVarRef t;
                if (!PopTarget(t)) break;
                zSTRING* source = PopStringPointer();
                if (!source) {
                    if (!Halted()) ReportBadReference();
                    break;
                }
                if (!t.text) {
                    ReportBadReference();
                    break;
                }
                if (t.text != source) *t.text = *source;
                break;
            }
            case 71: {
                zTScriptVarRef t;
                if (!PopTarget(t)) break;
                ds.Pop();
                const uint32_t w = ds.Pop();
                if (!t.word) {
                    ReportBadReference();
                    break;
                }
                StoreWord(t.word, static_cast<int32_t>(w));
                break;
            }
            case 73: {
                zTScriptVarRef t;
                if (!PopTarget(t)) break;
                const float v = PopFloatValue();
                if (!t.word) {
                    ReportBadReference();
                    break;
                }
                t.SetFloat(v);
                break;
            }
            case 74: {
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
                    break;
                }
                target->SetAddressWord(source ? source->GetAddressWord() : 0);
                break;
            }
            case 75: pc = LoadWord(bytes + pc); break;
            case 76: {
                const int target = LoadWord(bytes + pc);
                pc += 4;
                if (PopOperand() == 0) pc = target;
                break;
            }
            case 80:
                zCScriptSymbol::SetCurrentInstance(symtab.GetSymbol(LoadWord(bytes + pc)));
                pc += 4;
                break;
            default:
                if (pc - 1 >= code.GetSize())
                    ReportError("Error DoStack. Code position outside the code : " + zSTRING(pc - 1), 0);
                else
                    ReportError("Error DoStack.", 0);
                break;
        }
    }
done:
#undef BINARY
#undef COMPOUND
    frames.resize(base);
    code.SetPosition(pc);
}

// ---------------------------------------------------------------------------
// Engine calls into scripts

int32_t zCScriptParser::GetCallResult() { return resultWord; }

float zCScriptParser::GetCallResultFloat() {
    float f;
    std::memcpy(&f, &resultWord, 4);
    return f;
}

int* zCScriptParser::CallScriptFunctionArgs(int index, const zTScriptArg* args, int count) {
    resultWord = 0;
    zCScriptSymbol* fn = symtab.GetSymbol(index);
    if (!fn || fn->GetType() != zPAR_TYPE_FUNC || fn->HasFlag(zPAR_FLAG_EXTERNAL)) {
        zerr.DebugText("U:PAR: Warning : Engine calls an undefined function. (index : " + zSTRING(index) + " )");
        return &resultWord;
    }
    if (runDepth == 0) runFlags &= static_cast<uint8_t>(~kHaltBit);
    datastack.Clear();
    const int params = fn->GetElementCount();
    if (count != params) {
        zerr.Report(zERR_TYPE_FAULT, 0,
                    "U:PAR: " + fn->name + " called with " + zSTRING(count) + " arguments, it takes " +
                        zSTRING(params),
                    0, 0, __LINE__, "zParser", nullptr);
    }
    for (int i = 0; i < params; ++i) {
        zCScriptSymbol* par = symtab.GetSymbol(index + 1 + i);
        const zTScriptArg* a = i < count ? &args[i] : nullptr;
        const int type = par ? par->GetType() : zPAR_TYPE_VOID;
        if (type == zPAR_TYPE_FLOAT) {
            const float f = !a || a->IsText() ? 0.0f : a->kind == zTScriptArg::FLOAT ? a->f : static_cast<float>(a->i);
            par->SetFloatValue(f, 0);
            int32_t bits;
            std::memcpy(&bits, &f, 4);
            PushValue(bits);
        } else if (type == zPAR_TYPE_INT) {
            const int32_t v = !a || a->IsText() ? 0 : a->kind == zTScriptArg::FLOAT ? FloatToInt(a->f) : a->i;
            par->SetIntValue(v, 0);
            PushValue(v);
        } else if (type == zPAR_TYPE_STRING) {
            if (zSTRING* text = par->GetStringAddress(0)) {
                if (a && a->kind == zTScriptArg::STRING) *text = *a->s;
                else *text = a && a->kind == zTScriptArg::CHARS ? a->c : "";
            }
            PushSymbolReference(index + 1 + i, 0);
        } else {
            ReportError("Function type not supported. (" + fn->name + ")", 0);
            return &resultWord;
        }
    }
    if (Halted()) return &resultWord;
    DoStack(fn->GetValueWord());
    if (Halted()) {
        resultWord = 0;
        return &resultWord;
    }
    if (fn->HasFlag(zPAR_FLAG_RETURN) && (fn->GetAddressWord() == zPAR_TYPE_INT || fn->GetAddressWord() == zPAR_TYPE_FLOAT))
        resultWord = PopDataValue();
    if (Halted()) resultWord = 0;
    return &resultWord;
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
    ReportError("Class - size not compatible : " + cls->name + "\nCPP - size : " + zSTRING(size) +
                    "\nScript - size : " + zSTRING(cls->GetAddressWord()),
                -1);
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
        line += (op <= 22 || op >= 30) ? kOperatorText[op] : "??";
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
