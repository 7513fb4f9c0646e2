// The two stacks of a script parser: the code stack (the byte code of all
// functions and instance initialisers, with the interpreter's read cursor) and
// the data stack (the operand stack of the virtual machine).
//
// Operands on the data stack are one or two 32-bit words; the tag, when there
// is one, is the upper word:
//   value      the value (an int or a float's bits), tag 64
//   reference  a reference word (below), tag 65
//   string     a reference word naming a text, tag 66
//   instance   a symbol index alone; an external's instance result is the
//              helper instance's index with bit 31 set (zPAR_INSTANCE_RESULT),
//              so that it differs from the script's NULL (index 0)
//
// A reference word never holds a machine address. Its upper two bits give its
// kind; every reference is resolved with checks when it is used:
//   0 symbol    bits 0-21 symbol index, bits 22-29 element: storage of the
//               symbol in the parser's own table
//   1 member    bits 0-9 the data-stack slot it was pushed to; the slot's side
//               record holds the script data block's handle and the byte offset
//               (a member reference must keep the object that was current when
//               it was pushed, which no 32-bit word can name by itself)
//   2 dummy     bits 0-1 the member type: the stand-in of a class member while
//               no instance is current
//   3 result    bits 0-7 slot of the parser's ring of string results of
//               external functions, bits 8-29 that slot's generation
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

// The text of the last error the script machine logged as Fatal (the parser's
// errors without their "U:PAR: " prefix, the stack overflow as logged), kept
// for the console and for tests whose fatal routine returns.
const zSTRING& zScriptLastError();
void zScriptNoteError(const zSTRING& text);


// ---------------------------------------------------------------------------
// Code stack

class zCScriptCodeStack {
public:
    explicit zCScriptCodeStack(int capacity = 64000);

    void Free();
    int GetPosition() const { return readPos; }
    void SetPosition(int offset) { readPos = offset; }
    int GetSize() const { return writePos; }
    int GetCapacity() const { return capacity; }

    void Reserve(int n);
    void WriteByte(uint8_t b);
    void WriteInt(int32_t v);
    // Overwrites the int at an offset inside the code; ignored outside it.
    void PatchInt(int offset, int32_t v);
    // Read at the read cursor and advance; past the code size they give 0
    // (255 for a byte, which is no instruction) and do not move.
    uint8_t ReadByte();
    int32_t ReadInt();
    void Clear();

    // Replaces the code by bytes (the code part of a compiled script file);
    // the capacity becomes their size.
    void Assign(const uint8_t* data, int size);

    // The code, followed by one byte 255 (no instruction) at the code size, so
    // that running off the end of the code is caught by the opcode dispatch.
    const uint8_t* GetBuffer() const { return buf.data(); }
    // Changed since the last verification (any write).
    bool IsDirty() const { return dirty; }
    void MarkVerified();

private:
    std::vector<uint8_t> buf;  // capacity bytes + the end mark
    int capacity = 0;
    int readPos = 0;
    int writePos = 0;
    bool dirty = true;
};

// ---------------------------------------------------------------------------
// Data stack

enum : uint32_t {
    zPAR_TAG_VALUE = 64,
    zPAR_TAG_REFERENCE = 65,
    zPAR_TAG_STRING = 66,
};

// Marks an instance word pushed for an external's instance result.
constexpr uint32_t zPAR_INSTANCE_RESULT = 0x80000000u;

namespace zParRef {
enum Kind : uint32_t { SYMBOL = 0, MEMBER = 1, DUMMY = 2, RESULT = 3 };
enum DummyType : uint32_t { DUMMY_INT = 0, DUMMY_FLOAT = 1, DUMMY_STRING = 2 };
constexpr uint32_t kMaxSymbols = 1u << 22;
constexpr uint32_t kMaxElement = 255;
inline uint32_t KindOf(uint32_t w) { return w >> 30; }
inline uint32_t MakeSymbol(uint32_t index, uint32_t k) { return (k << 22) | index; }
inline uint32_t SymbolIndex(uint32_t w) { return w & (kMaxSymbols - 1); }
inline uint32_t SymbolElement(uint32_t w) { return (w >> 22) & 0xFF; }
inline uint32_t MakeMember(uint32_t slot) { return (uint32_t(MEMBER) << 30) | slot; }
inline uint32_t MemberSlot(uint32_t w) { return w & 0x3FF; }
inline uint32_t MakeDummy(uint32_t type) { return (uint32_t(DUMMY) << 30) | type; }
inline uint32_t MakeResult(uint32_t slot, uint32_t gen) { return (uint32_t(RESULT) << 30) | ((gen & 0x3FFFFF) << 8) | slot; }
}  // namespace zParRef

class zCPar_DataStack {
public:
    static constexpr int kSlots = 1024;

    // Side record of a member reference: the block's handle and the byte
    // offset inside the block (bit 31: a 20-byte string slot).
    struct MemberRef {
        uint32_t blockHandle;
        uint32_t offsetAndKind;
    };
    static constexpr uint32_t kMemberString = 0x80000000u;

    zCPar_DataStack();

    // Logs the Fatal "stack overflow" message when all slots are in use; the
    // word is then dropped and the owner's halt flag raised.
    void Push(uint32_t word);
    uint32_t Pop() { return count > 0 ? slots[--count] : 0; }
    float PopFloat();
    void Clear() { count = 0; }
    int GetCount() const { return count; }
    bool IsEmpty() const { return count == 0; }

    // Pushes an operand (a word and its tag); when only one slot is left the
    // word takes it and the tag overflows.
    void PushPair(uint32_t word, uint32_t tag) {
        if (count <= kSlots - 2) {
            slots[count] = word;
            slots[count + 1] = tag;
            count += 2;
        } else {
            if (count < kSlots) slots[count++] = word;
            Overflow();
        }
    }
    // Pushes a member reference with its side record and the tag 65.
    void PushMember(uint32_t blockHandle, uint32_t offsetAndKind);
    // The side record of the member reference word w that was popped from
    // slot `slot`; false when the word does not belong to that slot.
    bool GetMember(uint32_t w, int slot, MemberRef& out) const;

    // The parser's flag byte that an overflow sets (bit kHaltBit).
    void SetHaltFlag(uint8_t* flag) { haltFlag = flag; }
    static constexpr uint8_t kHaltBit = 2;

    void Overflow();

    uint32_t slots[kSlots];
    int count = 0;
    MemberRef side[kSlots];

private:
    uint8_t* haltFlag = nullptr;
};
