// Script symbols and the symbol table of a script parser.
//
// A symbol is one named script entity: a constant, variable, function, class,
// class member, prototype or instance. The table owns its symbols; a symbol's
// index (its position in insertion order) never changes while it lives, and a
// sorted index gives binary-search lookup by name.
//
// The 32-bit words of a symbol keep the meanings the compiled script file
// stores, with one rule for this 64-bit program: a word never holds a machine
// address. Where the stored form held one, the word holds a checked handle or
// nothing:
//   - element storage of arrays and strings lives beside the words (the value
//     word of such a symbol is 0);
//   - the address word of a prototype or instance holds the handle of the bound
//     script data block (zCScriptBlock::GetHandle), 0 when unbound;
//   - the value word of an external function holds the 1-based index of the
//     function in its parser's table of registered externals, 0 when the
//     program registered none under that name.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <memory>
#include <vector>

class zCScriptBlock;
class zCChunkReader;

enum zTScriptType : int {
    zPAR_TYPE_VOID = 0,
    zPAR_TYPE_FLOAT = 1,
    zPAR_TYPE_INT = 2,
    zPAR_TYPE_STRING = 3,
    zPAR_TYPE_CLASS = 4,
    zPAR_TYPE_FUNC = 5,
    zPAR_TYPE_PROTOTYPE = 6,
    zPAR_TYPE_INSTANCE = 7,
};

enum zTScriptFlag : int {
    zPAR_FLAG_CONST = 1,
    zPAR_FLAG_RETURN = 2,
    zPAR_FLAG_CLASSVAR = 4,
    zPAR_FLAG_EXTERNAL = 8,
    zPAR_FLAG_MERGED = 16,
};

class zCScriptSymbol {
public:
    zCScriptSymbol();
    explicit zCScriptSymbol(const zSTRING& name, int type = zPAR_TYPE_VOID, int count = 0, int flags = 0);
    ~zCScriptSymbol();
    zCScriptSymbol(const zCScriptSymbol&) = delete;
    zCScriptSymbol& operator=(const zCScriptSymbol&) = delete;

    // ---- descriptor word: bits 0-11 element count, 12-15 type, 16-21 flags,
    // 22 storage allocated, 23-31 reserved
    int GetElementCount() const { return static_cast<int>(descriptor & 0xFFF); }
    void SetElementCount(int n) { descriptor = (descriptor & ~0xFFFu) | (static_cast<uint32_t>(n) & 0xFFF); }
    int GetType() const { return static_cast<int>((descriptor >> 12) & 0xF); }
    void SetType(int t) { descriptor = (descriptor & ~0xF000u) | ((static_cast<uint32_t>(t) & 0xF) << 12); }
    int GetFlags() const { return static_cast<int>((descriptor >> 16) & 0x3F); }
    void SetFlag(int bits) { descriptor |= (static_cast<uint32_t>(bits) & 0x3F) << 16; }
    void ClearFlag(int bits) { descriptor &= ~((static_cast<uint32_t>(bits) & 0x3F) << 16); }
    bool HasFlag(int bits) const { return (descriptor >> 16) & static_cast<uint32_t>(bits) & 0x3F; }
    bool HasStorage() const { return descriptor & kStorageBit; }
    uint32_t GetDescriptorWord() const { return descriptor; }
    void SetDescriptorWord(uint32_t w) { descriptor = w; }

    // ---- value word and address word (meanings by kind: see the header)
    int32_t GetValueWord() const { return valueWord; }
    void SetValueWord(int32_t v) { valueWord = v; }
    void StoreFieldOffset(int32_t offset) { valueWord = offset; }
    int32_t GetAddressWord() const { return addressWord; }
    void SetAddressWord(int32_t a) { addressWord = a; }
    // The script data block bound to a prototype or instance; null when
    // unbound or when the bound block no longer exists.
    zCScriptBlock* GetBoundObject() const;
    void SetBoundObject(zCScriptBlock* block);

    zCScriptSymbol* GetParent() const { return parent; }
    void SetParent(zCScriptSymbol* p) { parent = p; }

    // ---- source position (the bits above each field are kept untouched)
    void GetPosition(int& line, int& lineCount, int& charPos, int& charCount) const;
    void SetPosition(int line, int lineCount, int charPos, int charCount);
    int GetFileIndex() const { return static_cast<int>(fileWord & 0x7FFFF); }
    void SetFileIndex(int nr);
    uint32_t GetFileWord() const { return fileWord; }
    uint32_t GetLineWord() const { return lineWord; }
    uint32_t GetLineCountWord() const { return lineCountWord; }
    uint32_t GetCharPosWord() const { return charPosWord; }
    uint32_t GetCharCountWord() const { return charCountWord; }
    void SetPositionWords(uint32_t file, uint32_t line, uint32_t lineCount, uint32_t charPos, uint32_t charCount);

    // ---- elements (k = element index). Ints and floats with more than one
    // element use the element array, otherwise the value word itself for any k.
    // An element outside the storage reads as 0 / empty and is not written.
    void GetIntValue(int& out, int k = 0) const {
        if (GetElementCount() > 1) out = (words && k >= 0 && k < storageCount) ? words[static_cast<size_t>(k)] : 0;
        else out = valueWord;
    }
    void SetIntValue(int value, int k = 0) {
        if (GetElementCount() > 1) {
            if (words && k >= 0 && k < storageCount) words[static_cast<size_t>(k)] = value;
        } else {
            valueWord = value;
        }
    }
    void GetFloatValue(float& out, int k = 0) const;
    void SetFloatValue(float value, int k = 0);
    void GetStringValue(zSTRING& out, int k = 0) const;
    void SetStringValue(const zSTRING& value, int k = 0);

    // Makes the symbol's storage by its type (see the .cpp); a class member
    // instead takes its offset inside its class and grows the class's size.
    // Does nothing once the storage flag is set.
    void AllocSpace();
    // Drops the storage and clears the storage flag (used before a re-read).
    void FreeSpace();

    // The 4 bytes of element k of an int, float or function symbol that is no
    // class member (the value word or the array element); null when k lies
    // outside the array.
    uint8_t* GetWordAddress(int k) {
        if (words) return k >= 0 && k < storageCount ? reinterpret_cast<uint8_t*>(&words[static_cast<size_t>(k)]) : nullptr;
        return (kWordTypes >> GetType()) & 1 ? reinterpret_cast<uint8_t*>(&valueWord) : nullptr;
    }
    // Element k of a string symbol's storage; null outside it.
    zSTRING* GetStringAddress(int k);
    // Number of elements held in the storage (0 for single-word symbols).
    int GetStorageCount() const { return storageCount; }

    // File records. The compiled script file's record (without the parent):
    // contents by type, none for class members. The parse cache's record:
    // contents only for constants of type float, int, string and class. Reads
    // give false (and a reason) when the data ends inside the record or a
    // field is impossible. Writes give false for a text with a line feed,
    // which one text line cannot hold.
    bool ReadDat(zCChunkReader& in, zSTRING& reason);
    bool WriteDat(std::vector<uint8_t>& out) const;
    bool ReadTre(zCChunkReader& in, zSTRING& reason);
    bool WriteTre(std::vector<uint8_t>& out) const;

    // The program-wide current instance: the symbol and the block handle it
    // held when it was made current.
    static void SetCurrentInstance(zCScriptSymbol* sym);
    static zCScriptSymbol* GetCurrentInstance();
    static uint32_t GetCurrentInstanceHandle();

    zSTRING name;
    zCScriptSymbol* next = nullptr;

private:
    bool ReadHeader(zCChunkReader& in, zSTRING& reason);
    bool ReadContents(zCChunkReader& in, zSTRING& reason);
    void WriteHeader(std::vector<uint8_t>& out) const;
    bool WriteContents(std::vector<uint8_t>& out) const;

    friend class zCScriptSymbolTable;
    friend class zCScriptParser;
    static constexpr uint32_t kStorageBit = 1u << 22;
    // Types whose single element is the value word itself.
    static constexpr uint32_t kWordTypes = (1u << zPAR_TYPE_FLOAT) | (1u << zPAR_TYPE_INT) | (1u << zPAR_TYPE_FUNC) |
                                           (1u << zPAR_TYPE_PROTOTYPE) | (1u << zPAR_TYPE_INSTANCE);

    int32_t valueWord = 0;
    int32_t addressWord = 0;
    uint32_t descriptor = 0;
    uint32_t fileWord = 0;
    uint32_t lineWord = 0;
    uint32_t lineCountWord = 0;
    uint32_t charPosWord = 0;
    uint32_t charCountWord = 0;
    zCScriptSymbol* parent = nullptr;

    std::unique_ptr<int32_t[]> words;     // ints and floats of more than one element
    std::unique_ptr<zSTRING[]> strings;   // string elements
    int storageCount = 0;
};

class zCScriptSymbolTable {
public:
    explicit zCScriptSymbolTable(int reserve = 0);
    ~zCScriptSymbolTable();
    zCScriptSymbolTable(const zCScriptSymbolTable&) = delete;
    zCScriptSymbolTable& operator=(const zCScriptSymbolTable&) = delete;

    // 1 when added (the table takes ownership), 0 when the name exists or the
    // table is full (the caller keeps the rejected symbol).
    int Insert(zCScriptSymbol* sym);
    // Adds without the name check.
    void InsertUnchecked(zCScriptSymbol* sym);

    int FindIndex(const zSTRING& name) const;
    zCScriptSymbol* Find(const zSTRING& name) const;
    // False when the table holds no name made of the owner, a point and the
    // name (a function's parameter or local, a class's member): the whole
    // name then need not be looked up. True may also mean "not known".
    bool MayHoldInside(const zSTRING& owner, const zSTRING& name) const;
    // The same for an owner that is a symbol (of this table or not): while
    // every owner was in the table before the names inside it and no name
    // was added twice, told by a word kept with the owner itself.
    bool MayHoldInside(const zCScriptSymbol* owner, const zSTRING& name) const;
    // A hint that the name is looked up soon: the memory its lookup reads
    // is fetched meanwhile. Changes nothing.
    void Prefetch(const zSTRING& name) const;
    // The binary search over the positions first..last of the sorted index
    // (clamped to the index); -1 when the name is not among them.
    int FindIndexInRange(const zSTRING& name, int first, int last) const;

    zCScriptSymbol* GetSymbol(int index) const {
        return index >= 0 && index < static_cast<int>(symbols.size()) ? symbols[static_cast<size_t>(index)] : nullptr;
    }
    int GetCount() const { return static_cast<int>(symbols.size()); }
    zCScriptSymbol* GetHeadSymbol() const { return first; }
    zCScriptSymbol* GetLastSymbol() const { return last; }
    void Reserve(int n);
    void Clear();

    // The sorted index: symbol indices in name order (of equal names, the
    // one inserted last first). Made when asked for after insertions out of
    // name order.
    const std::vector<int>& GetSortedIndex() const {
        if (!sortedValid) SortIndex();
        return sorted;
    }

    // Byte-wise order of names (unsigned, a prefix first).
    static int CompareNames(const zSTRING& a, const zSTRING& b);

    void Swap(zCScriptSymbolTable& other);
    // Counts clearings of any table: code that keeps a symbol pointer across a
    // call into the program can tell whether its symbol may be gone.
    static uint32_t GetClearCount();
    // Counts every change of this table's set of symbols (insertion,
    // clearing, swapping): what was resolved against the table is current
    // while the count is the same.
    uint32_t GetChangeCount() const { return changes; }

    // Takes over symbols made in one block together with their sorted index
    // (a compiled file). The table must be empty. No declaration chain.
    void Adopt(std::unique_ptr<zCScriptSymbol[]> block, int count, std::vector<int> sortedIndex);

    static uint32_t HashName(const zSTRING& name);

private:
    void Append(zCScriptSymbol* sym);
    void SortIndex() const;
    // First position in [lo, hi] of the sorted index whose name is not less
    // than the key; found tells whether it is the key.
    int LowerBound(const zSTRING& name, int lo, int hi, bool& found) const;
    void HashInsert(int index, uint32_t hash);
    void Grow(size_t slotCount);

    std::unique_ptr<zCScriptSymbol[]> block;
    int blockCount = 0;
    std::vector<zCScriptSymbol*> symbols;
    // Name lookup: an open-addressing table (a power of two in size, at most
    // half full) of one word per slot, sixteen to a cache line: the symbol
    // index + 1 in the low bits (0: empty) and the name hash's top bits
    // above it, so that a probe compares a name only when those agree. The
    // table of a large script set is far larger than the caches, and each
    // lookup or insertion that reaches it reads one of its lines.
    static constexpr int kSlotIndexBits = 23;
    static constexpr uint32_t kSlotIndexMask = (1u << kSlotIndexBits) - 1;
    static uint32_t SlotTag(uint32_t hash) { return hash >> kSlotIndexBits; }
    static uint32_t MakeSlot(uint32_t hash, int index) {
        return (SlotTag(hash) << kSlotIndexBits) | (static_cast<uint32_t>(index) + 1);
    }
    static int SlotIndex(uint32_t slot) { return static_cast<int>(slot & kSlotIndexMask) - 1; }
    std::vector<uint32_t> slots;
    // Symbols added but not yet in a slot. A name the filter does not know is
    // in no slot, so its slot can wait: its line is asked for when the symbol
    // is added and written a few symbols later, when it has arrived. Placed
    // all at once when eight wait, before a name the filter may know is
    // added (it may meet one of them) and when the table grows. Lookups look
    // at them before the slots; their names are unique.
    static constexpr int kPendingSlots = 8;
    int32_t pending[kPendingSlots] = {};
    int pendingCount = 0;
    void PlaceSlot(int index, uint32_t hash);
    void PlacePending();
    // One bit per name hash (four per slot), set for every stored name: most
    // names that are not there are told by this small array alone. The
    // compiler asks for many (a name tried as a local first).
    std::vector<uint64_t> filter;
    bool MayHold(uint32_t hash) const {
        const size_t bit = FilterBit(hash);
        return (filter[bit >> 6] >> (bit & 63)) & 1;
    }
    size_t FilterBit(uint32_t hash) const {
        return static_cast<size_t>((uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> 37) & (filter.size() * 64 - 1);
    }
    // The names found last, by hash: a compile asks for the same few names
    // (a function's locals, the function before) again and again. An entry
    // holds while no symbol of that hash is added; every entry is checked
    // against the symbol's name.
    struct Recent {
        uint32_t hash;
        int32_t index;  // -1: none
    };
    static constexpr size_t kRecent = 256;
    mutable Recent recent[kRecent];
    void ForgetRecent() {
        for (Recent& r : recent) r = Recent{0, -1};
    }
    // Each symbol's name key: the whole name hash, the length and the first
    // characters, sixteen bytes side by side in insertion order. A probe
    // that meets a slot of its tag confirms the name here, without reaching
    // the symbol's record (far apart in a large table); only the rest of a
    // name longer than the head is read from the record. Names don't change
    // once their symbol is in the table.
    struct NameKey {
        uint32_t hash;
        uint16_t length;  // 0xFFFF: that long or longer
        char head[10];
    };
    static_assert(sizeof(NameKey) == 16);
    std::vector<NameKey> keys;
    static NameKey MakeKey(const zSTRING& name, uint32_t hash);
    bool NameIs(int index, const zSTRING& name, uint32_t hash) const;
    // The index found last: the code of a declaration asks for the symbols
    // that the declaration added, which lie together in the table, so the
    // few symbols around that index are tried before the table. That holds
    // only while every name is unique (no name was added twice).
    // For every point in a name, the hashes of the parts before and after
    // it ("F.X": "F" and "X"), and a small filter over them: one word per
    // group of owners, one bit in it per name inside. The compiler first
    // tries a name inside the function or class whose code it reads; this
    // answers most of the names that are not there from the one word of
    // that owner, which stays in the caches while its code is read.
    struct Inner {
        uint32_t owner;
        uint32_t name;
    };
    std::vector<Inner> innerNames;
    std::vector<uint64_t> innerFilter;
    void NoteInnerNames(const zSTRING& name);
    void SetInnerBit(const Inner& e) { innerFilter[InnerWord(e.owner)] |= InnerBit(e.name); }
    size_t InnerWord(uint32_t ownerHash) const {
        return static_cast<size_t>((uint64_t{ownerHash} * 0x9E3779B97F4A7C15ull) >> 32) & (innerFilter.size() - 1);
    }
    static uint64_t InnerBit(uint32_t nameHash) { return uint64_t{1} << ((nameHash * 0x9E3779B1u) >> 26); }
    // The same bits per owner symbol, beside the symbols: the owner whose
    // code is read was added or looked up just before, so its word is in the
    // caches. Kept while innerExact holds (every owner was in the table
    // before the names inside it). The owners asked for last and their
    // indices are remembered.
    std::vector<uint64_t> innerOf;
    bool innerExact = true;
    struct InnerOwner {
        const zCScriptSymbol* owner;
        int32_t index;
    };
    mutable InnerOwner innerOwners[2] = {{nullptr, -1}, {nullptr, -1}};
    mutable uint32_t innerOwnerNext = 0;
    void ForgetInnerOwners() {
        for (InnerOwner& o : innerOwners) o = InnerOwner{nullptr, -1};
    }
    // The newest symbol of a name (the table's own answer, without the
    // remembered lookups); FindNewest looks at the symbols added last first.
    int ProbeTable(const zSTRING& name, uint32_t hash) const;
    int FindNewest(const zSTRING& name, uint32_t hash) const;
    static constexpr int32_t kOwnerScan = 8;
    mutable int32_t cursor = 0;
    bool duplicates = false;
    static constexpr int32_t kNearBefore = 2;
    static constexpr int32_t kNearAfter = 6;
    mutable std::vector<int> sorted;
    mutable bool sortedValid = true;
    zCScriptSymbol* last = nullptr;
    zCScriptSymbol* first = nullptr;
    uint32_t changes = 0;
};

// Other names of these classes in engine code.
using zCPar_Symbol = zCScriptSymbol;
using zCPar_SymbolTable = zCScriptSymbolTable;
