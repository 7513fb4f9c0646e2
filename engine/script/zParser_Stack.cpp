/*
 * Holds the script machine's byte code in a growing buffer and its operands on a fixed stack of
 * 1024 words. Code is appended, patched or replaced as a whole, then read back through a cursor;
 * each such change marks it dirty until MarkVerified. A full operand stack notes its error text,
 * raises the owner's halt flag and reports a Fatal message.
 */
#include "engine/script/zParser_Stack.h"

#include "engine/foundation/zError.h"

#include <cstring>

namespace {
constexpr uint8_t kEndMark = 255;  // no instruction

zSTRING& LastError() {
    static zSTRING text;
    return text;
}
}  // namespace

const zSTRING& zScriptLastError() { return LastError(); }

void zScriptNoteError(const zSTRING& text) { LastError() = text; }

// ---------------------------------------------------------------------------
// Code stack

zCScriptCodeStack::zCScriptCodeStack(int cap) : buf(static_cast<size_t>(cap > 0 ? cap : 0) + 1, kEndMark),
                                                capacity(cap > 0 ? cap : 0) {}

void zCScriptCodeStack::Free() {
    buf.assign(1, kEndMark);
    capacity = readPos = writePos = 0;
    dirty = true;
}

void zCScriptCodeStack::Reserve(int n) {
    if (n < 0 || capacity - writePos >= n) return;
    // capacity leaves out the end mark, hence the extra byte below. It doubles until n bytes fit:
    // with 16 in all, 14 used and 4 wanted, it becomes 32. Growing can invalidate a pointer from
    // GetBuffer.
    int grown = capacity > 0 ? capacity : 16;
    while (grown - writePos < n) grown *= 2;
    buf.resize(static_cast<size_t>(grown) + 1, kEndMark);
    capacity = grown;
}

void zCScriptCodeStack::WriteByte(uint8_t b) {
    Reserve(1);
    buf[static_cast<size_t>(writePos++)] = b;
    buf[static_cast<size_t>(writePos)] = kEndMark;
    dirty = true;
}

void zCScriptCodeStack::WriteInt(int32_t v) {
    Reserve(4);
    std::memcpy(&buf[static_cast<size_t>(writePos)], &v, 4);
    writePos += 4;
    buf[static_cast<size_t>(writePos)] = kEndMark;
    dirty = true;
}

void zCScriptCodeStack::PatchInt(int offset, int32_t v) {
    // All four bytes must lie in written code: with 10 bytes, offset 6 is the last one accepted.
    if (offset < 0 || offset > writePos - 4) return;
    std::memcpy(&buf[static_cast<size_t>(offset)], &v, 4);
    dirty = true;
}

uint8_t zCScriptCodeStack::ReadByte() {
    if (readPos < 0 || readPos >= writePos) return kEndMark;
    return buf[static_cast<size_t>(readPos++)];
}

int32_t zCScriptCodeStack::ReadInt() {
    if (readPos < 0 || readPos > writePos - 4) return 0;
    int32_t v;
    std::memcpy(&v, &buf[static_cast<size_t>(readPos)], 4);
    readPos += 4;
    return v;
}

void zCScriptCodeStack::Clear() {
    writePos = 0;
    readPos = 0;
    buf[0] = kEndMark;
    dirty = true;
}

void zCScriptCodeStack::Assign(const uint8_t* data, int size) {
    if (size < 0) size = 0;
    // buf is overwritten before the copy, so data must not point into it.
    buf.assign(static_cast<size_t>(size) + 1, kEndMark);
    if (size) std::memcpy(buf.data(), data, static_cast<size_t>(size));
    capacity = writePos = size;
    readPos = 0;
    dirty = true;
}

void zCScriptCodeStack::MarkVerified() {
    buf[static_cast<size_t>(writePos)] = kEndMark;
    dirty = false;
}

// ---------------------------------------------------------------------------
// Data stack

zCPar_DataStack::zCPar_DataStack() {
    std::memset(slots, 0, sizeof(slots));
    std::memset(side, 0, sizeof(side));
}

void zCPar_DataStack::Overflow() {
    static const char kText[] = "C: zCPar_DataStack :: Push(): stack overflow!!!";
    zScriptNoteError(kText);
    // Raised before the report, since a Fatal message may not return.
    if (haltFlag) *haltFlag |= kHaltBit;
    zerr.Report(zERR_TYPE_FATAL, 0, kText, -1, 0, __LINE__, "zParser_Symbol", nullptr);
}

void zCPar_DataStack::Push(uint32_t word) {
    if (count >= kSlots) {
        Overflow();
        return;
    }
    slots[count++] = word;
}

float zCPar_DataStack::PopFloat() {
    const uint32_t w = Pop();
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

void zCPar_DataStack::PushMember(uint32_t blockHandle, uint32_t offsetAndKind) {
    if (count > kSlots - 2) {
        // PushPair handles the lack of room: with one slot left it stores the word 0 and drops the
        // tag.
        PushPair(0, zPAR_TAG_REFERENCE);
        return;
    }
    side[count] = MemberRef{blockHandle, offsetAndKind};
    // The word carries its own slot number, which fits the 10 bits MemberSlot reads as long as
    // kSlots is at most 1024.
    slots[count] = zParRef::MakeMember(static_cast<uint32_t>(count));
    slots[count + 1] = zPAR_TAG_REFERENCE;
    count += 2;
}

bool zCPar_DataStack::GetMember(uint32_t w, int slot, MemberRef& out) const {
    // A word popped from another slot than the one it was pushed to is refused, because side keeps
    // the record under the original slot number.
    if (slot < 0 || slot >= kSlots || zParRef::MemberSlot(w) != static_cast<uint32_t>(slot)) return false;
    out = side[slot];
    return true;
}
