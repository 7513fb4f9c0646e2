/*
 * Keeps a script's named entities and finds them by name. A symbol packs type, element count and
 * flags into one word, holds its elements in its own words or in arrays beside them, and reads or
 * writes itself as a header followed by contents that depend on its type. The table owns its
 * symbols: Append records the name for lookup, then lets the symbol make its storage and links it
 * into the chain. Lookups try remembered results, then neighbours of the last hit, then a bit
 * filter and hash slots. The current instance and the clear count are shared by the whole program.
 */
#include "engine/script/zParser_Symbol.h"

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser_Bytes.h"
#include "engine/script/zParser_Stack.h"
#include "engine/script/zScriptBlock.h"

#include <algorithm>
#include <cstring>

namespace {

zCScriptSymbol* currentInstance = nullptr;
uint32_t clearCount = 0;
// A copy of the handle taken when the instance was made current. Binding the symbol to another
// block later does not change it.
uint32_t currentInstanceHandle = 0;

// A broken consistency check of the symbol positions goes to the assertion
// report, which ends the program; should it return, the caller stores the low
// bits as the file format does.
void ReportFailedCheck(const char* expression) {
    // The line number is that of this call for each failed check, so only the expression text
    // tells the checks apart.
    ReportAssertion(expression, "zParser_Symbol", static_cast<unsigned>(__LINE__), zSTRING());
}

}  // namespace

// ---------------------------------------------------------------------------
// Symbol

zCScriptSymbol::zCScriptSymbol() = default;

// Makes no storage. That waits for AllocSpace, which the table calls on insertion, so type, count
// and flags must be right by then. The setters mask their input: a count keeps 12 bits, so 4096
// would be stored as 0.
zCScriptSymbol::zCScriptSymbol(const zSTRING& n, int type, int count, int flags) : name(n) {
    SetType(type);
    SetElementCount(count);
    SetFlag(flags);
}

zCScriptSymbol::~zCScriptSymbol() {
    // The current instance is a plain pointer, so it is dropped here before it can dangle.
    if (currentInstance == this) {
        currentInstance = nullptr;
        currentInstanceHandle = 0;
    }
}

zCScriptBlock* zCScriptSymbol::GetBoundObject() const {
    const int t = GetType();
    // For the other types the address word is not a handle: for a class it is the size and for a
    // class member the offset, so it must not be looked up as one.
    if (t != zPAR_TYPE_INSTANCE && t != zPAR_TYPE_PROTOTYPE) return nullptr;
    return zCScriptBlock::FromHandle(static_cast<uint32_t>(addressWord));
}

void zCScriptSymbol::SetBoundObject(zCScriptBlock* block) {
    addressWord = block ? static_cast<int32_t>(block->GetHandle()) : 0;
}

namespace {

// Positions take their whole word (31 bits): a source file of any size below
// 2 GB keeps exact positions. Positions below 2^19 lines and 2^24
// characters have the form that older files hold (nothing above those bits).
inline int ReadPositionWord(uint32_t word) { return static_cast<int>(word & 0x7FFFFFFFu); }

}  // namespace

void zCScriptSymbol::GetPosition(int& line, int& lineCount, int& charPos, int& charCount) const {
    line = ReadPositionWord(lineWord);
    lineCount = ReadPositionWord(lineCountWord);
    charPos = ReadPositionWord(charPosWord);
    charCount = ReadPositionWord(charCountWord);
}

void zCScriptSymbol::SetPosition(int l1, int l2, int lpos1, int lpos2) {
    if (l1 < 0) ReportFailedCheck("0<= l1");
    if (l2 < 0) ReportFailedCheck("0<= l2");
    if (lpos1 < 0) ReportFailedCheck("0<= lpos1");
    if (lpos2 < 0) ReportFailedCheck("0<= lpos2");
    // Bit 31 is cleared here, while SetPositionWords stores words from a file whole and
    // GetPosition masks that bit when reading.
    lineWord = static_cast<uint32_t>(l1) & 0x7FFFFFFFu;
    lineCountWord = static_cast<uint32_t>(l2) & 0x7FFFFFFFu;
    charPosWord = static_cast<uint32_t>(lpos1) & 0x7FFFFFFFu;
    charCountWord = static_cast<uint32_t>(lpos2) & 0x7FFFFFFFu;
}

void zCScriptSymbol::SetFileIndex(int nr) {
    // The file index has 19 bits, so it runs from 0 to 524287. The bits above it in the word are
    // kept; if the report returns, -1 is stored as 524287.
    if (!(nr >= 0 && nr < (1 << 19))) ReportFailedCheck("nr < (1<<19)");
    fileWord = (fileWord & ~0x7FFFFu) | (static_cast<uint32_t>(nr) & 0x7FFFF);
}

// Takes the words unmasked, so that WriteHeader gives back the same bits that ReadHeader found,
// including those above each field.
void zCScriptSymbol::SetPositionWords(uint32_t file, uint32_t line, uint32_t lineCount, uint32_t charPos,
                                      uint32_t charCount) {
    fileWord = file;
    lineWord = line;
    lineCountWord = lineCount;
    charPosWord = charPos;
    charCountWord = charCount;
}

// Floats share the storage of ints as raw bit patterns. Copying the bytes keeps the pattern exact,
// where a cast would convert the number. Element rules are those of GetIntValue, so an index
// outside an array gives 0.0.
void zCScriptSymbol::GetFloatValue(float& out, int k) const {
    int bits;
    GetIntValue(bits, k);
    std::memcpy(&out, &bits, 4);
}

void zCScriptSymbol::SetFloatValue(float value, int k) {
    int bits;
    std::memcpy(&bits, &value, 4);
    SetIntValue(bits, k);
}

void zCScriptSymbol::GetStringValue(zSTRING& out, int k) const {
    if (strings && k >= 0 && k < storageCount) out = strings[static_cast<size_t>(k)];
    else out.Clear();
}

void zCScriptSymbol::SetStringValue(const zSTRING& value, int k) {
    if (strings && k >= 0 && k < storageCount) strings[static_cast<size_t>(k)] = value;
}

// Runs once per symbol. A class member must have its parent set before this call: without one it
// takes no offset, and the flag set at the end stops a later call from giving it one.
void zCScriptSymbol::AllocSpace() {
    // Without this check a second call would give a class member a new offset and grow its class
    // again.
    if (HasStorage()) return;
    const int count = GetElementCount();
    const int type = GetType();
    if (HasFlag(zPAR_FLAG_CLASSVAR)) {
        if (count == 0) {
            zerr.Report(zERR_TYPE_FAULT, 0, "U: SYM: Allocspace with no elements !", 0, 0, __LINE__,
                        "zParser_Symbol", nullptr);
        }
        int32_t size = 0;
        switch (type) {
            // A string takes 20 bytes of the class layout and the other kinds 4 per element. With
            // the parent's size at 8, a member of two strings gets offset 8 and the class grows to
            // 48; the next member then starts at 48.
            case zPAR_TYPE_STRING: size = count * 20; break;
            case zPAR_TYPE_FLOAT:
            case zPAR_TYPE_INT:
            case zPAR_TYPE_FUNC: size = count * 4; break;
            default: break;
        }
        if (parent) {
            // While a class is being built, its address word is the running size, which is the
            // offset of the next member. Members must therefore come in declaration order.
            addressWord = parent->addressWord;
            parent->addressWord += size;
        }
    } else {
        switch (type) {
            case zPAR_TYPE_FLOAT:
            case zPAR_TYPE_INT:
                // The same limit as in GetIntValue and SetIntValue: one element lives in the value
                // word, two or more in a zeroed array. The three places must agree, or elements
                // would be read from the wrong place.
                if (count > 1) {
                    words.reset(new int32_t[static_cast<size_t>(count)]());
                    storageCount = count;
                } else {
                    valueWord = 0;
                }
                break;
            case zPAR_TYPE_STRING:
                // Even a single string gets an array, since a string cannot live in the value
                // word.
                if (count > 0) {
                    strings.reset(new zSTRING[static_cast<size_t>(count)]);
                    storageCount = count;
                }
                break;
            // The size starts at 0 for the members that follow. For this reason ReadDat leaves out
            // the call for classes, whose size has just come from the file.
            case zPAR_TYPE_CLASS: addressWord = 0; break;
            case zPAR_TYPE_FUNC:
            case zPAR_TYPE_PROTOTYPE:
            case zPAR_TYPE_INSTANCE: valueWord = 0; break;
            default: break;
        }
    }
    // Set for each type, also where nothing was allocated: the flag says that this step has run,
    // not that an array exists.
    descriptor |= kStorageBit;
}

// Leaves the value and address words as they are. Pointers got from GetWordAddress into the array
// or from GetStringAddress are invalid afterwards.
void zCScriptSymbol::FreeSpace() {
    words.reset();
    strings.reset();
    storageCount = 0;
    descriptor &= ~kStorageBit;
}

zSTRING* zCScriptSymbol::GetStringAddress(int k) {
    if (GetType() != zPAR_TYPE_STRING || !strings || k < 0 || k >= storageCount) return nullptr;
    return &strings[static_cast<size_t>(k)];
}

// ---- file records

bool zCScriptSymbol::ReadHeader(zCChunkReader& in, zSTRING& reason) {
    int32_t hasName;
    if (!in.Get(hasName)) return reason = "truncated symbol", false;
    if (hasName != 0 && hasName != 1) return reason = "bad name flag", false;
    name.Clear();
    if (hasName && !zScriptReadLine(in, name)) return reason = "truncated name", false;
    int32_t address;
    uint32_t desc, file, line, lineCount, charPos, charCount;
    if (!in.Get(address) || !in.Get(desc) || !in.Get(file) || !in.Get(line) || !in.Get(lineCount) || !in.Get(charPos) ||
        !in.Get(charCount)) {
        return reason = "truncated symbol " + name, false;
    }
    // The old arrays go before the new descriptor is taken, as they fit the old type and count.
    FreeSpace();
    // A storage bit from the file would make AllocSpace return at once, and the elements would
    // then have no place to go.
    descriptor = desc & ~kStorageBit;
    addressWord = address;
    SetPositionWords(file, line, lineCount, charPos, charCount);
    next = nullptr;
    // Bindings are run-time state.
    if (GetType() == zPAR_TYPE_PROTOTYPE || GetType() == zPAR_TYPE_INSTANCE) addressWord = 0;
    return true;
}

// Needs the header read and, for strings and arrays, the storage made, as the setters drop
// elements that have no storage. An int or float with a count of 0 takes nothing from the file.
bool zCScriptSymbol::ReadContents(zCChunkReader& in, zSTRING& reason) {
    const int type = GetType();
    const int count = GetElementCount();
    int32_t v;
    switch (type) {
        case zPAR_TYPE_FLOAT:
        case zPAR_TYPE_INT:
            if (count > 1) {
                for (int k = 0; k < count; ++k) {
                    if (!in.Get(v)) return reason = "truncated contents of " + name, false;
                    SetIntValue(v, k);
                }
            } else if (count == 1) {
                if (!in.Get(v)) return reason = "truncated contents of " + name, false;
                valueWord = v;
            }
            break;
        case zPAR_TYPE_STRING: {
            zSTRING text;
            for (int k = 0; k < count; ++k) {
                if (!zScriptReadLine(in, text)) return reason = "truncated text of " + name, false;
                SetStringValue(text, k);
            }
            break;
        }
        case zPAR_TYPE_CLASS:
        case zPAR_TYPE_FUNC:
        case zPAR_TYPE_PROTOTYPE:
        case zPAR_TYPE_INSTANCE:
            if (!in.Get(v)) return reason = "truncated contents of " + name, false;
            // A function word of an external means nothing outside the
            // program that wrote the file.
            valueWord = type == zPAR_TYPE_FUNC && HasFlag(zPAR_FLAG_EXTERNAL) ? 0 : v;
            break;
        default: break;
    }
    return true;
}

void zCScriptSymbol::WriteHeader(std::vector<uint8_t>& out) const {
    zCChunkWriter w(out);
    const bool hasName = !name.empty();
    w.I32(hasName ? 1 : 0);
    if (hasName) w.Line(name);
    const int type = GetType();
    // A handle is valid only within the running program, so a binding is written as unbound.
    w.I32(type == zPAR_TYPE_PROTOTYPE || type == zPAR_TYPE_INSTANCE ? 0 : addressWord);
    w.I32(static_cast<int32_t>(descriptor & ~kStorageBit));
    for (uint32_t word : {fileWord, lineWord, lineCountWord, charPosWord, charCountWord}) w.U32(word);
}

// Must mirror ReadContents type by type, since the record carries no lengths. On false the header
// and earlier strings are already in the output, so the caller must not use those bytes as a
// record.
bool zCScriptSymbol::WriteContents(std::vector<uint8_t>& out) const {
    zCChunkWriter w(out);
    const int count = GetElementCount();
    switch (GetType()) {
        case zPAR_TYPE_FLOAT:
        case zPAR_TYPE_INT:
            if (count > 1) {
                for (int k = 0; k < count; ++k) {
                    int v;
                    GetIntValue(v, k);
                    w.I32(v);
                }
            } else if (count == 1) {
                w.I32(valueWord);
            }
            break;
        case zPAR_TYPE_STRING: {
            zSTRING text;
            for (int k = 0; k < count; ++k) {
                GetStringValue(text, k);
                // A line feed ends a text line, so a string with one inside would be read back as
                // two elements and shift all that follows.
                if (text.find('\n') != std::string::npos) return false;
                w.Line(text);
            }
            break;
        }
        case zPAR_TYPE_CLASS:
        case zPAR_TYPE_PROTOTYPE:
        case zPAR_TYPE_INSTANCE: w.I32(valueWord); break;
        case zPAR_TYPE_FUNC: w.I32(HasFlag(zPAR_FLAG_EXTERNAL) ? 0 : valueWord); break;
        default: break;
    }
    return true;
}

// The fewest bytes the contents can take: storage is made only for contents
// that the rest of the file can hold, so a short file cannot ask for much.
static size_t MinimumContentBytes(const zCScriptSymbol& sym) {
    // The count has 12 bits, so an array needs at most 4095 * 4 = 16380 bytes here.
    const size_t count = static_cast<size_t>(sym.GetElementCount());
    switch (sym.GetType()) {
        case zPAR_TYPE_FLOAT:
        case zPAR_TYPE_INT: return count * 4;
        case zPAR_TYPE_STRING: return count;  // a line feed per element
        default: return 0;
    }
}

bool zCScriptSymbol::ReadDat(zCChunkReader& in, zSTRING& reason) {
    if (!ReadHeader(in, reason)) return false;
    // Class members are left out of the check because their record ends with the header.
    if (!HasFlag(zPAR_FLAG_CLASSVAR) && MinimumContentBytes(*this) > in.Left())
        return reason = "truncated contents of " + name, false;
    // The parent is not known yet: a member keeps the offset from the file
    // and a class its size.
    if (GetType() != zPAR_TYPE_CLASS) AllocSpace();
    return HasFlag(zPAR_FLAG_CLASSVAR) || ReadContents(in, reason);
}

bool zCScriptSymbol::WriteDat(std::vector<uint8_t>& out) const {
    if (name.find('\n') != std::string::npos) return false;
    WriteHeader(out);
    return HasFlag(zPAR_FLAG_CLASSVAR) || WriteContents(out);
}

static bool HasTreContents(const zCScriptSymbol& sym) {
    const int t = sym.GetType();
    // Both directions of the parse cache ask this one test, so reader and writer agree on which
    // records have contents.
    return sym.HasFlag(zPAR_FLAG_CONST) &&
           (t == zPAR_TYPE_FLOAT || t == zPAR_TYPE_INT || t == zPAR_TYPE_STRING || t == zPAR_TYPE_CLASS);
}

bool zCScriptSymbol::ReadTre(zCChunkReader& in, zSTRING& reason) {
    if (!ReadHeader(in, reason)) return false;
    if (!HasTreContents(*this)) return true;
    if (MinimumContentBytes(*this) > in.Left()) return reason = "truncated contents of " + name, false;
    AllocSpace();
    return ReadContents(in, reason);
}

bool zCScriptSymbol::WriteTre(std::vector<uint8_t>& out) const {
    if (name.find('\n') != std::string::npos) return false;
    WriteHeader(out);
    return !HasTreContents(*this) || WriteContents(out);
}

void zCScriptSymbol::SetCurrentInstance(zCScriptSymbol* sym) {
    // Cleared first, so null, a symbol of the wrong type or an unbound one leaves no current
    // instance rather than the former one.
    currentInstance = nullptr;
    currentInstanceHandle = 0;
    if (!sym) return;
    const int t = sym->GetType();
    if (t != zPAR_TYPE_INSTANCE && t != zPAR_TYPE_PROTOTYPE) {
        zerr.DebugText(zSTRING("U:PAR:Object is not an instance :") + sym->name);
        return;
    }
    if (sym->addressWord == 0) return;
    currentInstance = sym;
    currentInstanceHandle = static_cast<uint32_t>(sym->addressWord);
}

zCScriptSymbol* zCScriptSymbol::GetCurrentInstance() { return currentInstance; }

uint32_t zCScriptSymbol::GetCurrentInstanceHandle() { return currentInstanceHandle; }

// ---------------------------------------------------------------------------
// Symbol table

zCScriptSymbolTable::zCScriptSymbolTable(int reserve) {
    ForgetRecent();
    if (reserve > 0) Reserve(reserve);
}

zCScriptSymbolTable::~zCScriptSymbolTable() { Clear(); }

// Compares the common part first and lets the length decide only when that is equal: "AB" comes
// before "ABC", and "B" after both. The sorted index and its binary search depend on this one
// order.
int zCScriptSymbolTable::CompareNames(const zSTRING& a, const zSTRING& b) {
    const size_t n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c) return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

uint32_t zCScriptSymbolTable::HashName(const zSTRING& name) {
    uint32_t h = 2166136261u;
    // After k characters the running value is the hash of the first k characters, which
    // NoteInnerNames uses with its own copy of this step, so the two must change together. The
    // cast makes the result the same whether char is signed or not.
    for (const char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

void zCScriptSymbolTable::SortIndex() const {
    sorted.resize(symbols.size());
    for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = static_cast<int>(i);
    std::sort(sorted.begin(), sorted.end(), [this](int a, int b) {
        const int c = CompareNames(symbols[static_cast<size_t>(a)]->name, symbols[static_cast<size_t>(b)]->name);
        // Equal names are ordered by falling index, which makes the first match of LowerBound the
        // newest symbol. It also gives the sort a strict order without ties.
        return c != 0 ? c < 0 : a > b;
    });
    sortedValid = true;
}

int zCScriptSymbolTable::LowerBound(const zSTRING& name, int lo, int hi, bool& found) const {
    found = false;
    int end = hi + 1;
    while (lo < end) {
        const int mid = lo + (end - lo) / 2;
        const int c = CompareNames(symbols[static_cast<size_t>(sorted[static_cast<size_t>(mid)])]->name, name);
        if (c < 0) {
            lo = mid + 1;
        } else {
            // A match does not end the search, as an equal name may stand further left. For A, C,
            // C, E and the key C, position 2 matches, then position 1, then A is less, and the
            // result is 1. Once a match is seen, the final position holds a match too.
            if (c == 0) found = true;
            end = mid;
        }
    }
    return lo;
}

// no caller here: the search over part of the sorted index; every lookup of this program asks the whole table
int zCScriptSymbolTable::FindIndexInRange(const zSTRING& name, int firstPos, int lastPos) const {
    if (!sortedValid) SortIndex();
    const int n = static_cast<int>(sorted.size());
    if (firstPos < 0) firstPos = 0;
    if (lastPos >= n) lastPos = n - 1;
    if (firstPos > lastPos) return -1;
    bool found;
    const int pos = LowerBound(name, firstPos, lastPos, found);
    return found ? sorted[static_cast<size_t>(pos)] : -1;
}

// Although const, a hit moves the cursor and fills the remembered entries, so two threads must not
// look up in the same table at once. Names that are not found are not remembered; the filter
// answers those.
int zCScriptSymbolTable::FindIndex(const zSTRING& name) const {
    if (slots.empty()) return -1;
    const uint32_t h = HashName(name);
    Recent& r = recent[h & (kRecent - 1)];
    if (r.hash == h && r.index >= 0 && NameIs(r.index, name, h)) return r.index;
    // With duplicates, a neighbour could be an older symbol of the name, while the slots lead to
    // the newest. With the cursor at 10, indices 8 to 15 are tried.
    if (!duplicates) {
        const int32_t count = static_cast<int32_t>(symbols.size());
        const int32_t end = std::min(count, cursor + kNearAfter);
        for (int32_t i = std::max(0, cursor - kNearBefore); i < end; ++i) {
            if (NameIs(i, name, h)) {
                cursor = i;
                r = Recent{h, i};
                return i;
            }
        }
    }
    const int index = ProbeTable(name, h);
    if (index >= 0) {
        cursor = index;
        r = Recent{h, index};
    }
    return index;
}

zCScriptSymbol* zCScriptSymbolTable::Find(const zSTRING& name) const { return GetSymbol(FindIndex(name)); }

void zCScriptSymbolTable::Prefetch(const zSTRING& name) const {
    if (slots.empty()) return;
    // The filter's word only, without waiting for it: most names a
    // statement holds are no symbols by themselves (locals, members, texts)
    // and are told absent by the filter, whose words are far fewer than the
    // table's lines.
    __builtin_prefetch(&filter[FilterBit(HashName(name)) >> 6]);
}

// Owners can share a word and names a bit, so true is only a maybe. False is certain, as each name
// with a point in it set its bit when it was added.
bool zCScriptSymbolTable::MayHoldInside(const zSTRING& owner, const zSTRING& name) const {
    if (innerFilter.empty()) return false;
    return innerFilter[InnerWord(HashName(owner))] & InnerBit(HashName(name));
}

bool zCScriptSymbolTable::MayHoldInside(const zCScriptSymbol* owner, const zSTRING& name) const {
    if (innerFilter.empty() || !owner) return false;
    // The words per owner can miss names when an owner came after them or was added twice. The
    // shared filter goes by hashes alone and does not have that gap.
    if (!innerExact || duplicates) return MayHoldInside(owner->name, name);
    // The owner is mostly one of the symbols added last (its code is being
    // parsed) or near the one found last (its code is being written).
    const int32_t count = static_cast<int32_t>(symbols.size());
    int32_t index = -1;
    for (int32_t i = count - 1; i >= std::max(0, count - kOwnerScan) && index < 0; --i) {
        if (symbols[static_cast<size_t>(i)] == owner) index = i;
    }
    for (int32_t i = std::max(0, cursor - kOwnerScan); i < std::min(count, cursor + kOwnerScan) && index < 0; ++i) {
        if (symbols[static_cast<size_t>(i)] == owner) index = i;
    }
    for (const InnerOwner& o : innerOwners) {
        // A remembered index counts only if the table still holds this owner there, so the stored
        // pointer is compared but not followed.
        if (index < 0 && o.owner == owner && o.index < count && symbols[static_cast<size_t>(o.index)] == owner)
            index = o.index;
    }
    if (index < 0) {
        index = ProbeTable(owner->name, HashName(owner->name));
        // A symbol of another table, or a name that another symbol took.
        if (index < 0 || symbols[static_cast<size_t>(index)] != owner) return MayHoldInside(owner->name, name);
        // The two entries are overwritten in turn, so work that switches between two owners keeps
        // both.
        innerOwners[innerOwnerNext++ & 1] = InnerOwner{owner, index};
    }
    return innerOf[static_cast<size_t>(index)] & InnerBit(HashName(name));
}

int zCScriptSymbolTable::FindNewest(const zSTRING& name, uint32_t h) const {
    // A name inside an owner mostly follows the owner closely.
    const int32_t count = static_cast<int32_t>(symbols.size());
    // Goes from the newest backwards, so that the latest of equal names is met first.
    for (int32_t i = count - 1; i >= std::max(0, count - kOwnerScan); --i) {
        if (NameIs(i, name, h)) return i;
    }
    return ProbeTable(name, h);
}

zCScriptSymbolTable::NameKey zCScriptSymbolTable::MakeKey(const zSTRING& name, uint32_t hash) {
    NameKey key{hash, static_cast<uint16_t>(std::min<size_t>(name.size(), 0xFFFF)), {}};
    std::memcpy(key.head, name.data(), std::min(name.size(), sizeof key.head));
    return key;
}

bool zCScriptSymbolTable::NameIs(int index, const zSTRING& name, uint32_t hash) const {
    const NameKey& key = keys[static_cast<size_t>(index)];
    // Lengths from 65535 up share one value, which is enough because names longer than the head
    // are compared in full below.
    if (key.hash != hash || key.length != std::min<size_t>(name.size(), 0xFFFF)) return false;
    if (std::memcmp(key.head, name.data(), std::min(name.size(), sizeof key.head)) != 0) return false;
    // Up to ten characters, equal length and equal head prove the name. Longer ones need the whole
    // string.
    return name.size() <= sizeof key.head || symbols[static_cast<size_t>(index)]->name == name;
}

// The filter first: it is small and tells most names that are not there
// without a look into the large table (whose lines are not fetched for them,
// as they are mostly far from the caches).
int zCScriptSymbolTable::ProbeTable(const zSTRING& name, uint32_t h) const {
    if (slots.empty() || !MayHold(h)) return -1;
    // A waiting symbol is known to the filter but has no slot yet, so the slots alone would call
    // it absent.
    for (int k = 0; k < pendingCount; ++k) {
        if (NameIs(pending[k], name, h)) return pending[k];
    }
    const size_t mask = slots.size() - 1;
    const uint32_t tag = SlotTag(h);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots[i];
        // An empty slot ends the chain, since insertion takes the first free place after the hash.
        // The table is at most half full, so the loop always meets one.
        if (slot == 0) return -1;
        const int index = SlotIndex(slot);
        if (SlotTag(slot) == tag && NameIs(index, name, h)) return index;
    }
}

void zCScriptSymbolTable::NoteInnerNames(const zSTRING& name) {
    // The same running hash as HashName: at a point it is the hash of the
    // part before it.
    uint32_t h = 2166136261u;
    // Each point splits the name anew: "A.B.C" is noted as "B.C" inside "A" and as "C" inside
    // "A.B".
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '.') {
            uint32_t rest = 2166136261u;
            for (size_t k = i + 1; k < name.size(); ++k) rest = (rest ^ static_cast<uint8_t>(name[k])) * 16777619u;
            innerNames.push_back(Inner{h, rest});
            if (innerExact) {
                const int owner = FindNewest(zSTRING(name.substr(0, i)), h);
                if (owner >= 0) innerOf[static_cast<size_t>(owner)] |= InnerBit(rest);
                else innerExact = false;
            }
            // The first name makes 16 words, and the 65th doubles them to 32. The word chosen
            // depends on the size, so old bits cannot be carried over.
            if (innerNames.size() > innerFilter.size() * 4) {
                // About four names a word at most: the filter doubles and is
                // made again from the kept hashes.
                innerFilter.assign(std::max<size_t>(16, innerFilter.size() * 2), 0);
                for (const Inner& e : innerNames) SetInnerBit(e);
            } else {
                SetInnerBit(innerNames.back());
            }
        }
        h = (h ^ static_cast<uint8_t>(name[i])) * 16777619u;
    }
}

// Does not look for an equal name, so it is only for symbols whose name is known to be in no slot.
void zCScriptSymbolTable::PlaceSlot(int index, uint32_t h) {
    const size_t mask = slots.size() - 1;
    size_t i = h & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = MakeSlot(h, index);
}

void zCScriptSymbolTable::PlacePending() {
    for (int k = 0; k < pendingCount; ++k) {
        const uint32_t h = keys[static_cast<size_t>(pending[k])].hash;
        const size_t bit = FilterBit(h);
        // Append has set this bit already, but Grow starts with an empty filter and relies on it
        // being set again here.
        filter[bit >> 6] |= uint64_t{1} << (bit & 63);
        PlaceSlot(pending[k], h);
    }
    pendingCount = 0;
}

void zCScriptSymbolTable::HashInsert(int index, uint32_t h) {
    // The new name may equal a waiting one. With that one in its slot, the loop below finds it and
    // replaces it instead of making a second entry.
    PlacePending();
    const size_t bit = FilterBit(h);
    filter[bit >> 6] |= uint64_t{1} << (bit & 63);
    // The remembered index would still point to the older symbol of this name.
    if (recent[h & (kRecent - 1)].hash == h) recent[h & (kRecent - 1)].index = -1;
    const zCScriptSymbol* const sym = symbols[static_cast<size_t>(index)];
    const size_t mask = slots.size() - 1;
    const uint32_t tag = SlotTag(h);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        uint32_t& slot = slots[i];
        if (slot == 0 || (SlotTag(slot) == tag && NameIs(SlotIndex(slot), sym->name, h))) {
            // Of equal names the one inserted last is found.
            if (slot != 0) duplicates = true;
            slot = MakeSlot(h, index);
            return;
        }
    }
}

// The count must be a power of two, as the mask stands in for a remainder, and must leave free
// slots, as probing stops only at an empty one.
void zCScriptSymbolTable::Grow(size_t slotCount) {
    // The entries move over from the old slots in slot order: each lands at
    // its hash in the larger table, which is where it was or one old table
    // size further, so both tables are walked front to back (a table of
    // many symbols is far larger than the caches). Names in the old table
    // are distinct and keep their indices; their whole hashes are kept per
    // symbol.
    std::vector<uint32_t> old(slotCount, 0);
    old.swap(slots);
    // Gives four filter bits per slot: 64 slots make 4 words, or 256 bits. The place of a bit
    // depends on the filter's size, so the bits are set anew from the hashes.
    filter.assign(slotCount / 16, 0);  // slot counts are powers of two from 64
    const size_t mask = slotCount - 1;
    for (const uint32_t entry : old) {
        if (entry == 0) continue;
        const uint32_t h = keys[static_cast<size_t>(SlotIndex(entry))].hash;
        const size_t bit = FilterBit(h);
        filter[bit >> 6] |= uint64_t{1} << (bit & 63);
        size_t i = h & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        // The word holds the top nine hash bits and the index, neither of which depends on the
        // table size, so it moves unchanged.
        slots[i] = entry;
    }
    PlacePending();
}

void zCScriptSymbolTable::Append(zCScriptSymbol* sym) {
    const int index = static_cast<int>(symbols.size());
    ++changes;
    symbols.push_back(sym);
    const uint32_t h = HashName(sym->name);
    // The key and the owner word must exist before NoteInnerNames, which searches the keys and
    // writes into the owner words by symbol index.
    keys.push_back(MakeKey(sym->name, h));
    innerOf.push_back(0);
    NoteInnerNames(sym->name);
    // Keeps the table at most half full: 32 symbols fit 64 slots, and the 33rd makes it 128. The
    // new symbol is not in a slot or waiting yet, so it is placed once, below.
    if (symbols.size() * 2 > slots.size()) Grow(std::max<size_t>(64, slots.size() * 2));
    // If the filter may know the hash, an equal name may exist and the full insertion must check
    // for it. That path also empties a full waiting list.
    if (MayHold(h) || pendingCount == kPendingSlots) {
        HashInsert(index, h);
    } else {
        // A new name: its slot is written later (see pending).
        const size_t bit = FilterBit(h);
        filter[bit >> 6] |= uint64_t{1} << (bit & 63);
        if (recent[h & (kRecent - 1)].hash == h) recent[h & (kRecent - 1)].index = -1;
        __builtin_prefetch(&slots[h & (slots.size() - 1)], 1);
        pending[pendingCount++] = index;
    }
    if (sortedValid) {
        // Names that come in order keep the index sorted as it grows.
        if (sorted.empty() || CompareNames(symbols[static_cast<size_t>(sorted.back())]->name, sym->name) < 0)
            sorted.push_back(index);
        else
            sortedValid = false;
    }
    // A class member gets its offset here, so the order of insertion sets the layout of the class.
    sym->AllocSpace();
    sym->next = nullptr;
    if (!first) first = sym;
    if (last) last->next = sym;
    last = sym;
}

// References on the data stack name symbols with 22 bits.
static_assert(zParRef::kMaxSymbols <= (1u << 23) - 1, "a slot holds every symbol index + 1");
static bool TableIsFull(int count) {
    if (static_cast<uint32_t>(count) < zParRef::kMaxSymbols) return false;
    zerr.Report(zERR_TYPE_FATAL, 0, "U: SYM: Too many symbols", -1, 0, __LINE__, "zParser_Symbol", nullptr);
    return true;
}

int zCScriptSymbolTable::Insert(zCScriptSymbol* sym) {
    // Zero leaves the symbol with the caller. The name is checked before the limit, so a known
    // name gives no report even when the table is full.
    if (!sym || FindIndex(sym->name) >= 0 || TableIsFull(GetCount())) return 0;
    Append(sym);
    return 1;
}

void zCScriptSymbolTable::InsertUnchecked(zCScriptSymbol* sym) {
    if (sym && !TableIsFull(GetCount())) Append(sym);
}

// Makes room for n symbols beyond those present. The hash slots are not affected and still grow in
// Append.
void zCScriptSymbolTable::Reserve(int n) {
    if (n <= 0) return;
    symbols.reserve(symbols.size() + static_cast<size_t>(n));
    keys.reserve(keys.size() + static_cast<size_t>(n));
    innerOf.reserve(innerOf.size() + static_cast<size_t>(n));
    sorted.reserve(sorted.size() + static_cast<size_t>(n));
}

uint32_t zCScriptSymbolTable::GetClearCount() { return clearCount; }

void zCScriptSymbolTable::Swap(zCScriptSymbolTable& other) {
    std::swap(block, other.block);
    std::swap(blockCount, other.blockCount);
    std::swap(symbols, other.symbols);
    std::swap(slots, other.slots);
    std::swap(keys, other.keys);
    std::swap(innerNames, other.innerNames);
    std::swap(innerFilter, other.innerFilter);
    std::swap(innerOf, other.innerOf);
    std::swap(innerExact, other.innerExact);
    // The remembered owners and lookups are emptied rather than exchanged, as they only save time
    // and fill again with use.
    ForgetInnerOwners();
    other.ForgetInnerOwners();
    std::swap(cursor, other.cursor);
    std::swap(duplicates, other.duplicates);
    std::swap(filter, other.filter);
    std::swap(pending, other.pending);
    std::swap(pendingCount, other.pendingCount);
    ForgetRecent();
    other.ForgetRecent();
    std::swap(sorted, other.sorted);
    std::swap(sortedValid, other.sortedValid);
    std::swap(first, other.first);
    std::swap(last, other.last);
    ++changes;
    ++other.changes;
    // The symbols live on but now belong to the other table, so kept pointers must be checked
    // again just as after a clearing.
    ++clearCount;
}

void zCScriptSymbolTable::Clear() {
    ++clearCount;
    ++changes;
    // Adopted symbols lie in the block and go with it, so only those added later are deleted
    // singly: with 500 adopted and 3 inserted, these are indices 500 to 502.
    for (size_t i = static_cast<size_t>(blockCount); i < symbols.size(); ++i) delete symbols[i];
    block.reset();
    blockCount = 0;
    symbols.clear();
    slots.clear();
    keys.clear();
    innerNames.clear();
    innerFilter.clear();
    innerOf.clear();
    innerExact = true;
    ForgetInnerOwners();
    cursor = 0;
    duplicates = false;
    filter.clear();
    pendingCount = 0;
    ForgetRecent();
    sorted.clear();
    sortedValid = true;
    first = last = nullptr;
}

// The sorted index is taken as given and must list each symbol once in the order of CompareNames,
// newest first among equal names. AllocSpace is not called, so the symbols must arrive with their
// storage made.
void zCScriptSymbolTable::Adopt(std::unique_ptr<zCScriptSymbol[]> symBlock, int count,
                                std::vector<int> sortedIndex) {
    Clear();
    block = std::move(symBlock);
    blockCount = count;
    symbols.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) symbols.push_back(&block[static_cast<size_t>(i)]);
    size_t slotCount = 64;
    while (slotCount < symbols.size() * 2) slotCount *= 2;
    Grow(slotCount);
    keys.resize(symbols.size());
    innerOf.assign(symbols.size(), 0);
    for (int i = 0; i < count; ++i) {
        const zSTRING& name = symbols[static_cast<size_t>(i)]->name;
        keys[static_cast<size_t>(i)] = MakeKey(name, HashName(name));
        // The key must be in place first, because later insertions compare names through it. Names
        // are noted in index order, so a member that stands before its owner in the block switches
        // the words per owner off.
        HashInsert(i, keys[static_cast<size_t>(i)].hash);
        NoteInnerNames(symbols[static_cast<size_t>(i)]->name);
    }
    sorted = std::move(sortedIndex);
    sortedValid = true;
}
