/*
 * Keeps the script-visible bytes and texts of a block and maps 32-bit handles back to living
 * blocks through one process-wide table. GetHandle claims a table slot on first use and the
 * destructor gives it back, so FromHandle can tell a dead block from a living one. The typed
 * accessors work out an element's position in 64 bits, check it against the size and report a
 * fault when it does not fit. Floats pass through the word accessors; texts are created on write
 * by StringAt but only looked up on read by FindString.
 */
#include "engine/script/zScriptBlock.h"

#include "engine/foundation/zError.h"

#include <cstring>
#include <vector>

namespace {

// Handle = (generation << 20) | (slot index + 1). A slot's generation moves on
// when its block dies, so an old handle no longer matches.
constexpr uint32_t kIndexBits = 20;
// The low 20 bits hold the slot index plus 1, so even slot 0 in generation 0 gives the nonzero
// handle 1. After one release the same slot gives (1 << 20) | 1 = 1048577.
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;

struct HandleSlot {
    zCScriptBlock* block = nullptr;
    uint32_t generation = 0;
};

struct HandleTable {
    std::vector<HandleSlot> slots;
    std::vector<uint32_t> freeSlots;
};

// Never destroyed: blocks inside static objects may die after any other
// static, and still release their handles.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

uint32_t AcquireHandle(zCScriptBlock* block) {
    HandleTable& t = Table();
    uint32_t index;
    if (!t.freeSlots.empty()) {
        index = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        // The index plus 1 must still fit in 20 bits, so the table stops at 1048575 slots.
        if (t.slots.size() >= kIndexMask) {
            LogFatalText("U: SCRIPT: too many script data blocks");
            return 0;
        }
        index = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    t.slots[index].block = block;
    return (t.slots[index].generation << kIndexBits) | (index + 1);
}

// A handle of 0 wraps to a huge index and is ignored. The generation moves on before the index can
// be reused, so the next block in this slot gets a different handle.
void ReleaseHandle(uint32_t handle) {
    HandleTable& t = Table();
    const uint32_t index = (handle & kIndexMask) - 1;
    if (index >= t.slots.size()) return;
    t.slots[index].block = nullptr;
    t.slots[index].generation = (t.slots[index].generation + 1) & kGenerationMask;
    t.freeSlots.push_back(index);
}

void ReportOutOfRange(const char* what, uint32_t offset, uint32_t size) {
    zSTRING text("U: SCRIPT: script data block: ");
    text += what;
    text += " at byte ";
    text += zSTRING(offset);
    text += " outside the block of ";
    text += zSTRING(size);
    text += " bytes";
    zerr.Report(zERR_TYPE_FAULT, 0, text, 0, 0, __LINE__, "zScriptBlock", nullptr);
}

}  // namespace

// The bytes start at 0, which a string slot reads as having no text yet.
zCScriptBlock::zCScriptBlock(uint32_t blockSize, void* ownerObject, const void* kind)
    : bytes(blockSize ? new uint8_t[blockSize]() : nullptr), size(blockSize), owner(ownerObject),
      ownerKind(kind) {}

zCScriptBlock::~zCScriptBlock() {
    if (handle) ReleaseHandle(handle);
}

// The string table is copied in the same order, so the 1-based indices inside the copied bytes
// name the same texts in the new block.
zCScriptBlock::zCScriptBlock(const zCScriptBlock& other)
    : bytes(other.size ? new uint8_t[other.size] : nullptr), size(other.size), strings(other.strings) {
    if (size) std::memcpy(bytes.get(), other.bytes.get(), size);
}

zCScriptBlock& zCScriptBlock::operator=(const zCScriptBlock& other) {
    if (this == &other) return *this;
    if (size != other.size) {
        bytes.reset(other.size ? new uint8_t[other.size] : nullptr);
        size = other.size;
    }
    if (size) std::memcpy(bytes.get(), other.bytes.get(), size);
    strings = other.strings;
    return *this;
}

// A changed size moves the bytes to a new buffer, so pointers from WordAt or GetBytes do not
// survive it.
void zCScriptBlock::Resize(uint32_t newSize) {
    if (newSize == size) return;
    std::unique_ptr<uint8_t[]> fresh(newSize ? new uint8_t[newSize]() : nullptr);
    if (newSize && size) std::memcpy(fresh.get(), bytes.get(), newSize < size ? newSize : size);
    bytes = std::move(fresh);
    size = newSize;
}

// Bytes and texts must go together: a slot left nonzero would name a text that is gone.
void zCScriptBlock::Clear() {
    if (size) std::memset(bytes.get(), 0, size);
    strings.clear();
}

uint32_t zCScriptBlock::GetHandle() const {
    if (!handle) handle = AcquireHandle(const_cast<zCScriptBlock*>(this));
    return handle;
}

zCScriptBlock* zCScriptBlock::FromHandle(uint32_t h) {
    const HandleTable& t = Table();
    const uint32_t index = (h & kIndexMask) - 1;  // 0 wraps to a huge index
    if (index >= t.slots.size()) return nullptr;
    const HandleSlot& slot = t.slots[index];
    if (slot.generation != (h >> kIndexBits)) return nullptr;
    return slot.block;
}

uint8_t* zCScriptBlock::WordAt(uint32_t byteOffset) {
    return InRange(byteOffset, kWordSize, size) ? bytes.get() + byteOffset : nullptr;
}

zSTRING* zCScriptBlock::StringAt(uint32_t byteOffset) {
    if (!InRange(byteOffset, kStringSize, size)) return nullptr;
    uint8_t* slot = bytes.get() + byteOffset;
    uint32_t index;
    std::memcpy(&index, slot, 4);
    // The new text goes to the end of the table, and the table's size is then its 1-based index:
    // the first text of a block gets 1.
    if (index == 0) {
        strings.emplace_back();
        index = static_cast<uint32_t>(strings.size());
        std::memcpy(slot, &index, 4);
        std::memset(slot + 4, 0, kStringSize - 4);
    }
    if (index > strings.size()) return nullptr;
    return &strings[index - 1];
}

// Does no range check of its own; the caller must have made sure that the slot lies inside the
// block.
const zSTRING* zCScriptBlock::FindString(uint32_t byteOffset) const {
    uint32_t index;
    std::memcpy(&index, bytes.get() + byteOffset, 4);
    if (index == 0 || index > strings.size()) return nullptr;
    return &strings[index - 1];
}

int32_t zCScriptBlock::GetInt(uint32_t offset, uint32_t k) const {
    // In 32 bits, k = 0x40000000 times 4 would wrap to 0 and pass the check as element 0.
    const uint64_t at = uint64_t(offset) + uint64_t(k) * kWordSize;
    if (at > size || !InRange(static_cast<uint32_t>(at), kWordSize, size)) {
        ReportOutOfRange("read of a word", offset, size);
        return 0;
    }
    int32_t v;
    std::memcpy(&v, bytes.get() + at, 4);
    return v;
}

void zCScriptBlock::SetInt(uint32_t offset, int32_t value, uint32_t k) {
    const uint64_t at = uint64_t(offset) + uint64_t(k) * kWordSize;
    if (at > size || !InRange(static_cast<uint32_t>(at), kWordSize, size)) {
        ReportOutOfRange("write of a word", offset, size);
        return;
    }
    std::memcpy(bytes.get() + at, &value, 4);
}

// Copies the bit pattern without converting the number; a failed read gives 0 bits, which is 0.0.
float zCScriptBlock::GetFloat(uint32_t offset, uint32_t k) const {
    const int32_t bits = GetInt(offset, k);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void zCScriptBlock::SetFloat(uint32_t offset, float value, uint32_t k) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    SetInt(offset, bits, k);
}

zSTRING zCScriptBlock::GetString(uint32_t offset, uint32_t k) const {
    const uint64_t at = uint64_t(offset) + uint64_t(k) * kStringSize;
    if (at > size || !InRange(static_cast<uint32_t>(at), kStringSize, size)) {
        ReportOutOfRange("read of a text", offset, size);
        return zSTRING();
    }
    const zSTRING* s = FindString(static_cast<uint32_t>(at));
    return s ? *s : zSTRING();
}

void zCScriptBlock::SetString(uint32_t offset, const zSTRING& text, uint32_t k) {
    const uint64_t at = uint64_t(offset) + uint64_t(k) * kStringSize;
    zSTRING* s = at <= size ? StringAt(static_cast<uint32_t>(at)) : nullptr;
    if (!s) {
        ReportOutOfRange("write of a text", offset, size);
        return;
    }
    *s = text;
}
