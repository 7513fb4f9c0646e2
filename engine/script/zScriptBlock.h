// zCScriptBlock: the part of an engine object that a script class maps.
//
// A script class (C_NPC, C_ITEM, CCAMSYS, C_PARTICLEFX, the menu and sound
// classes ...) describes its members in declaration order: 4 bytes for each
// int, float or function-reference element, 20 bytes for each string element.
// Every engine object that scripts can see holds one block with exactly that
// byte layout. Script code and engine code meet only here:
//
//   - The class offset an owner declares to its parser (SetClassOffset) is
//     where the block starts: a member whose script offset is 288 + 12 lives at
//     byte 12 of the block. The interpreter takes the class offset off a
//     member's script offset, so the block layout does not depend on it.
//   - An int, float or function element is a little-endian 32-bit word.
//   - A string element is a 20-byte slot. Its first 4 bytes hold a handle
//     (1-based index) to a zSTRING owned by the block itself, 0 while the slot
//     has never held a text; the other 16 bytes are always 0. The script-visible
//     size therefore stays 20 bytes and no machine address is kept inside.
//   - Engine code reads and writes the members through the typed accessors
//     below (offset = the member's block offset, k = the element). Reads out of
//     range give 0 or an empty text, writes out of range change nothing; both
//     log a Fault, since they mean the engine's layout and the script class
//     differ.
//   - Never copy the raw bytes of a block into another block: string slots are
//     handles into the block's own string table. Copy the block (copy
//     construction or assignment), which copies bytes and strings together.
//
// Script instance symbols never hold a pointer to a block: a bound instance
// keeps the block's 32-bit handle (GetHandle). A handle stays valid while the
// block lives; once the block is destroyed its handle resolves to nothing, so a
// script that still names a deleted object gets an error instead of touching
// freed memory. Owners should still unbind their objects before deleting them.
//
// The owner pointer lets external functions get from a bound block back to the
// engine object (zCScriptParser::PopInstance returns the block). Owners pass a
// kind tag (the address of any static object of their class family) so that a
// script that binds an item where an NPC is expected yields null, not a wrongly
// typed object: GetOwnerAs<oCNpc>(&oCNpc::scriptKind).
//
// Blocks are used on the main thread only, like the script machine.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <deque>
#include <memory>

class zCScriptBlock {
public:
    // Bytes of one element of a script member.
    static constexpr uint32_t kWordSize = 4;
    static constexpr uint32_t kStringSize = 20;

    explicit zCScriptBlock(uint32_t size = 0, void* owner = nullptr, const void* ownerKind = nullptr);
    ~zCScriptBlock();

    // Copies the bytes and texts. A copy-constructed block has no owner and no
    // handle yet (its new owner sets itself); assignment keeps the target's
    // owner and handle, so instances bound to the target stay bound to it.
    zCScriptBlock(const zCScriptBlock& other);
    zCScriptBlock& operator=(const zCScriptBlock& other);

    uint32_t GetSize() const { return size; }
    // Grows or shrinks the block; new bytes are 0. Texts of slots cut off stay
    // in the table until the block dies (slots hold only handles).
    void Resize(uint32_t newSize);
    // All bytes 0 and all texts dropped.
    void Clear();

    void SetOwner(void* ownerObject, const void* kind) { owner = ownerObject; ownerKind = kind; }
    void* GetOwner() const { return owner; }
    const void* GetOwnerKind() const { return ownerKind; }
    template <class T>
    T* GetOwnerAs(const void* kind) const {
        return kind == ownerKind ? static_cast<T*>(owner) : nullptr;
    }

    // Typed member access (see the header comment).
    int32_t GetInt(uint32_t offset, uint32_t k = 0) const;
    void SetInt(uint32_t offset, int32_t value, uint32_t k = 0);
    float GetFloat(uint32_t offset, uint32_t k = 0) const;
    void SetFloat(uint32_t offset, float value, uint32_t k = 0);
    int32_t GetFunc(uint32_t offset, uint32_t k = 0) const { return GetInt(offset, k); }
    void SetFunc(uint32_t offset, int32_t symbolIndex, uint32_t k = 0) { SetInt(offset, symbolIndex, k); }
    zSTRING GetString(uint32_t offset, uint32_t k = 0) const;
    void SetString(uint32_t offset, const zSTRING& text, uint32_t k = 0);

    // The script-visible bytes (string slots show their handles).
    const uint8_t* GetBytes() const { return bytes.get(); }

    // The block's 32-bit handle, made on first use; never 0.
    uint32_t GetHandle() const;
    // The handle if the block has one, else 0 (makes none).
    uint32_t PeekHandle() const { return handle; }
    // The living block of a handle, null for 0 and for a handle whose block has
    // been destroyed.
    static zCScriptBlock* FromHandle(uint32_t handle);

    // Unchecked-free access for the interpreter: the 4 bytes of a word at a
    // byte offset, or the text of the string slot at a byte offset (the text is
    // made when the slot has none). Null when the element lies outside the block
    // or the slot holds a handle that names no text of this block.
    uint8_t* WordAt(uint32_t byteOffset);
    zSTRING* StringAt(uint32_t byteOffset);

private:
    const zSTRING* FindString(uint32_t byteOffset) const;
    static bool InRange(uint32_t byteOffset, uint32_t len, uint32_t size) {
        return byteOffset <= size && len <= size - byteOffset;
    }

    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    mutable uint32_t handle = 0;
    void* owner = nullptr;
    const void* ownerKind = nullptr;
    // A deque keeps every text at its address while new ones are added, so a
    // string the interpreter is copying from stays valid while the target's
    // slot gets its first text.
    std::deque<zSTRING> strings;
};
