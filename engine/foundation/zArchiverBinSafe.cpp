/*
 * Writes and reads archive bodies as a stream of tagged binary values: a tag byte, a 16-bit length
 * for texts and raw blocks, then the payload. An entry is a name tag with a 32-bit index into a
 * name table, followed by its value; chunk starts and ends are plain text values beginning with
 * "[". When writing, WriteBodyHeader leaves placeholders that FinishWriting fills in once the
 * values are complete, and the name table goes behind the last value. When reading, ReadHeader
 * loads that table first and then limits the stream to the values before it. The read methods try
 * to take a whole item from the stream's window with Peek, and otherwise fall back to reading
 * value by value.
 */
#include "engine/foundation/zArchiverBinSafe.h"

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zError.h"

#include <algorithm>
#include <bit>
#include <cstring>

zCLASS_DEFINITION(zCArchiverBinSafe, zCArchiver, 0, 0)

namespace {

// Written by WriteBodyHeader; ReadHeader refuses a smaller number and lets a larger one pass.
constexpr uint32_t kBodyVersion = 2;
constexpr uint32_t kMaxLength = 0xFFFF;  // lengths are stored in 16 bits

// Only the first two characters count, so a text such as "[]x" ends a chunk too.
inline bool IsEndMarker(std::string_view t) { return t.size() >= 2 && t[0] == '[' && t[1] == ']'; }

// Equality of the short texts of chunk markers (a plain loop).
inline bool SameText(const char* a, std::string_view b) {
    // The length of a is not compared: the caller must know that a has at least b.size() readable
    // characters.
    for (size_t k = 0; k < b.size(); ++k)
        if (a[k] != b[k]) return false;
    return true;
}
inline bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && SameText(a.data(), b); }
// Sets a record's text; one of the same length is overwritten in place.
inline void SetText(zSTRING& text, std::string_view value) {
    // Equal length is the only condition for the in-place copy, so no reallocation happens when a
    // text repeats or changes without growing or shrinking.
    if (text.size() != value.size()) {
        text.assign(value.data(), value.size());
        return;
    }
    char* out = text.data();
    for (size_t k = 0; k < value.size(); ++k) out[k] = value[k];
}

}  // namespace

// ---------------------------------------------------------------------------
// zCArchiveNameTable

uint32_t zCArchiveNameTable::Hash(std::string_view name) {
    // Four bytes per step: hash * 33^4 + b0 * 33^3 + b1 * 33^2 + b2 * 33 + b3
    // is the same sum, with a shorter chain of dependent steps.
    const auto byte = [&name](size_t k) {
        // Characters count as signed on every platform: the byte 0xE4 is -28 and enters the sum as
        // 2^32 - 28. Changing this would give names with such bytes other buckets than those
        // stored in existing archives.
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[k])));
    };
    // Unsigned arithmetic wraps modulo 2^32, so both loops yield the same sum as one character per
    // step. For "ab" only the second loop runs: 97 * 33 + 98 = 3299, which belongs in bucket 3299
    // % 97 = 1.
    uint32_t hash = 0;
    size_t k = 0;
    for (; k + 4 <= name.size(); k += 4)
        hash = hash * 1185921u + byte(k) * 35937u + byte(k + 1) * 1089u + byte(k + 2) * 33u + byte(k + 3);
    for (; k < name.size(); ++k) hash = hash * 33u + byte(k);
    return hash;
}

// An empty index makes Find answer -1 at once, and the next Add sets up the buckets and the index
// again.
void zCArchiveNameTable::Clear() {
    heads.clear();
    nodes.clear();
    text.clear();
    index.clear();
    indexed = 0;
    shift = 32;
}

void zCArchiveNameTable::Reserve(size_t names, size_t bytes) {
    nodes.reserve(nodes.size() + names);
    text.reserve(text.size() + bytes);
    // Keeps the slot count a power of two and at least twice the number of names. Reserving 100
    // names in an empty table goes from 64 over 128 to 256 slots, since 200 must fit in
    // half-filled or emptier storage.
    size_t slots = index.empty() ? 64 : index.size();
    while ((indexed + names) * 2 > slots) slots *= 2;
    if (slots != index.size()) Rehash(slots);
}

// Linear probing: returns the slot that holds the name, or the first free slot where it would go.
// The index must not be empty, and the search ends only because Add and Rehash keep free slots in
// it. Comparing the hashes first spares most text comparisons.
size_t zCArchiveNameTable::Slot(std::string_view name, uint32_t hash) const {
    const size_t mask = index.size() - 1;
    size_t i = Home(hash);
    for (; index[i] >= 0; i = (i + 1) & mask) {
        const Node& node = nodes[static_cast<size_t>(index[i])];
        if (node.hash == hash && NameOf(node) == name) break;
    }
    return i;
}

// The slot count must be a power of two, because the probing wraps with a mask and the shift is
// taken from the number's trailing zero bits: 64 slots give 32 - 6 = 26.
void zCArchiveNameTable::Rehash(size_t slots) {
    std::vector<int32_t> old(slots, -1);
    // After the swap the new, empty slots are in index and the former ones in old, from where the
    // node numbers are placed again; the nodes themselves do not move.
    old.swap(index);
    shift = 32 - std::countr_zero(slots);
    const size_t mask = index.size() - 1;
    for (const int32_t n : old)
        if (n >= 0) {
            // Names in the index are distinct: the first free slot is theirs.
            size_t i = Home(nodes[static_cast<size_t>(n)].hash);
            while (index[i] >= 0) i = (i + 1) & mask;
            index[i] = n;
        }
}

// The result is 64 bits wide so that -1 for an unknown name cannot be confused with a 32-bit name
// index.
int64_t zCArchiveNameTable::Find(std::string_view name) const {
    if (index.empty()) return -1;
    const int32_t n = index[Slot(name, Hash(name))];
    return n >= 0 ? int64_t(nodes[static_cast<size_t>(n)].index) : int64_t(-1);
}

// Stores the name in the given bucket and makes it findable when that is the bucket its hash asks
// for. Names read from an archive may carry another bucket; they stay in the table as records but
// do not enter the index.
void zCArchiveNameTable::Add(std::string_view name, uint32_t nameIndex, uint32_t bucket) {
    if (bucket >= NUM_BUCKETS) return;
    if (heads.empty()) heads.assign(NUM_BUCKETS, -1);
    const uint32_t hash = Hash(name);
    const bool zero = name.find('\0') != std::string_view::npos;
    const auto n = static_cast<int32_t>(nodes.size());
    // The new node links to the bucket's former head, so each bucket lists its newest name first.
    // The text offset is the size of the text before the append below, which is why the node comes
    // first.
    nodes.push_back(Node{heads[bucket], nameIndex, static_cast<uint32_t>(text.size()),
                         static_cast<uint32_t>(name.size()), hash, 0, zero ? uint8_t(1) : uint8_t(0)});
    text.append(name);
    heads[bucket] = n;
    // Only a node in the name's own bucket can be found; being the newest
    // there, it stands before any older node of the same name.
    if (bucket != hash % NUM_BUCKETS) return;
    // At most half of the slots are ever filled: the first name creates 64 slots, and the 33rd
    // doubles them, as 33 * 2 is more than 64.
    if ((indexed + 1) * 2 > index.size()) Rehash(index.empty() ? 64 : index.size() * 2);
    // Taken only after the possible Rehash, which replaces the vector this reference points into.
    int32_t& slot = index[Slot(name, hash)];
    // A free slot means a new name. Otherwise the older node of the same name loses its flag, so
    // just one node per name is marked as the one Find returns.
    if (slot < 0) ++indexed;
    else nodes[static_cast<size_t>(slot)].found = 0;
    slot = n;
    nodes[static_cast<size_t>(n)].found = 1;
}

// ---------------------------------------------------------------------------
// Writing

zCArchiverBinSafe::~zCArchiverBinSafe() { Close(); }

// The name table begins where the values end. Its position is stored in the header's placeholder
// first, then the stream returns to the end and writes the count and one record per name.
void zCArchiverBinSafe::FinishWriting() {
    if (!stream.IsAttached()) return;
    const int64_t end = stream.GetPos();
    stream.SetPos(nameTablePos);
    stream.WriteU32(static_cast<uint32_t>(end));
    stream.SetPos(end);
    stream.WriteU32(names.Count());
    names.ForEach([this](std::string_view name, uint32_t index, uint32_t bucket) {
        // A record is 8 bytes and the name: length and index in 16 bits each, the bucket in 32.
        // ReadHeader relies on this layout, and WriteEntryName on the 16-bit limits.
        stream.WriteU16(static_cast<uint16_t>(name.size()));
        stream.WriteU16(static_cast<uint16_t>(index));
        stream.WriteU32(bucket);
        stream.Write(name);
    });
    // Has to happen while the state is still STATE_WRITING, or the count in the header is not
    // updated.
    StoreObjectCount();
    names.Clear();
}

// Twelve bytes: version, object count, name table position. The last two are not known yet, so
// zeros hold their places and the positions are remembered for filling them in.
void zCArchiverBinSafe::WriteBodyHeader() {
    stream.WriteU32(kBodyVersion);
    objectCountPos = stream.GetPos();
    stream.WriteU32(0);
    nameTablePos = stream.GetPos();
    stream.WriteU32(0);
    valuesStart = stream.GetPos();
}

// Overwrites the count in the header and returns to where the stream stood, so it can be called
// between values as well as at the end.
void zCArchiverBinSafe::StoreObjectCount() {
    if (state != STATE_WRITING || !stream.IsAttached()) return;
    const int64_t pos = stream.GetPos();
    stream.SetPos(objectCountPos);
    stream.WriteU32(objects.Count());
    stream.SetPos(pos);
}

// Only texts and raw blocks carry a length; for the other tags the reader derives the size from
// the tag alone. The length is cast to 16 bits, so callers must keep it within 65535, as
// WriteMarker and WriteValue do.
void zCArchiverBinSafe::WriteTypedValue(uint8_t tag, const void* data, uint32_t size) {
    if (!Writing()) return;
    stream.WriteU8(tag);
    if (tag == TAG_STRING || tag == TAG_RAW || tag == TAG_RAW_FLOAT) stream.WriteU16(static_cast<uint16_t>(size));
    stream.Write(data, size);
}

void zCArchiverBinSafe::WriteMarker(std::string_view t) {
    WriteTypedValue(TAG_STRING, t.data(), static_cast<uint32_t>(std::min<size_t>(t.size(), kMaxLength)));
}

// An empty text writes nothing at all, not even a tag, so reading back line by line will not meet
// an empty line for it.
void zCArchiverBinSafe::WriteText(const char* t) {
    const std::string_view v = zArcCText(t);
    if (!v.empty()) WriteMarker(v);
}

void zCArchiverBinSafe::WriteLine(const char* t) { WriteText(t); }

// Gives a name its index at first use and writes just that index afterwards. Indices count up from
// 0 in the order of first use.
bool zCArchiverBinSafe::WriteEntryName(const char* name) {
    const std::string_view n = zArcCText(name);
    int64_t index = names.Find(n);
    if (index < 0) {
        // The name table stores lengths and indices in 16 bits.
        if (n.size() > kMaxLength || names.Count() > kMaxLength) {
            zERR_FAULT(Where("WriteASCIILine") + "entry name refused, too long or too many names: \"" +
                       zSTRING(n.data(), std::min<size_t>(n.size(), 64)));
            return false;
        }
        index = names.Count();
        // The bucket is the name's own one, without which Find would miss the name next time and
        // add it again.
        names.Add(n, static_cast<uint32_t>(index), zCArchiveNameTable::Hash(n) % zCArchiveNameTable::NUM_BUCKETS);
    }
    stream.WriteU8(TAG_ENTRY_NAME);
    stream.WriteU32(static_cast<uint32_t>(index));
    return true;
}

// Only the name goes into the stream. The type is told by the tag of the value that follows, and
// the value itself is written separately by WriteTypedValue.
void zCArchiverBinSafe::WriteASCIILine(const char* name, const char* typeText, const zSTRING& value) {
    (void)typeText;
    (void)value;
    if (!Writing()) return;
    if (!IsStringValid(name)) zERR_FAULT(Where("WriteASCIILine") + "string contains illegal characters: \"" + zSTRING(name) + " / ");
    WriteEntryName(name);
}

// Every kind is written as the entry name followed directly by one tagged value; ReadValue and
// ReadRawExactly depend on nothing standing between the two.
void zCArchiverBinSafe::WriteValue(zTArcValue type, const char* name, const void* data, uint32_t size, const char*) {
    if (!Writing()) return;
    switch (type) {
        case zTArcValue::STRING: {
            std::string_view v = zArcCText(*static_cast<const zSTRING*>(data));
            if (v.size() > kMaxLength) {
                zERR_FAULT(Where("WriteString") + "string longer than 65535 bytes, cut: " + zSTRING(name));
                v = v.substr(0, kMaxLength);
            }
            WriteASCIILine(name, "string", zSTRING_Empty);
            return WriteTypedValue(TAG_STRING, v.data(), static_cast<uint32_t>(v.size()));
        }
        case zTArcValue::RAW:
        case zTArcValue::RAW_FLOAT: {
            const bool floats = type == zTArcValue::RAW_FLOAT;
            // Tested before the name is written, so a refused block leaves no entry name without a
            // value behind. Texts are cut instead, since a shortened text is still a readable
            // value.
            if (size > kMaxLength) {
                zERR_FAULT(Where(floats ? "WriteRawFloat" : "WriteRaw") +
                           (floats ? "raw float block" : "raw block") + " longer than 65535 bytes, not written: " + zSTRING(name));
                return;
            }
            WriteASCIILine(name, floats ? "rawFloat" : "raw", zSTRING_Empty);
            return WriteTypedValue(floats ? TAG_RAW_FLOAT : TAG_RAW, data, size);
        }
        case zTArcValue::COLOR: {
            const auto* c = static_cast<const zRGBA*>(data);
            // The stored order is blue, green, red, alpha, spelled out byte by byte so that it
            // does not depend on the layout of zRGBA.
            const uint8_t bytes[4] = {c->b, c->g, c->r, c->alpha};
            WriteASCIILine(name, "color", zSTRING_Empty);
            return WriteTypedValue(TAG_COLOR, bytes, 4);
        }
        case zTArcValue::VEC3: {
            const auto* v = static_cast<const zVECTOR3*>(data);
            WriteASCIILine(name, "vec3", zSTRING_Empty);
            // The tag is followed by three floats and no length; SkipPayload counts 12 bytes for
            // it.
            stream.WriteU8(TAG_VEC3);
            stream.WriteF32(v->x);
            stream.WriteF32(v->y);
            stream.WriteF32(v->z);
            return;
        }
        default: break;
    }
    // Fixed-size values: the tag, then the value's little-endian bytes.
    uint8_t tag = TAG_INT;
    switch (type) {
        case zTArcValue::BYTE: tag = TAG_BYTE; break;
        case zTArcValue::WORD: tag = TAG_WORD; break;
        case zTArcValue::FLOAT: tag = TAG_FLOAT; break;
        case zTArcValue::BOOL: tag = TAG_BOOL; break;
        case zTArcValue::ENUM: tag = TAG_ENUM; break;
        default: break;
    }
    WriteASCIILine(name, "int", zSTRING_Empty);
    stream.WriteU8(tag);
    // The size must suit the tag, because the reader goes by the tag: 1 for BYTE, 2 for WORD, 4
    // for INT, FLOAT, BOOL and ENUM. Any size other than 1 or 2 takes four bytes from data.
    if (size == 1) {
        stream.WriteU8(*static_cast<const uint8_t*>(data));
    } else if (size == 2) {
        stream.WriteU16(*static_cast<const uint16_t*>(data));
    } else {
        // Copying the bytes carries over the bit pattern of a float or an enum without reading it
        // through a pointer of another type.
        uint32_t v;
        std::memcpy(&v, data, 4);
        stream.WriteU32(v);
    }
}

// ---------------------------------------------------------------------------
// Writing chunks

void zCArchiverBinSafe::WriteChunkStart(const char* name, const char* classText, uint16_t version,
                                        uint32_t objectIndex) {
    if (!Writing()) return;
    text.clear();
    zArcAppendChunkLine(text, zArcCText(name), zArcCText(classText), version, objectIndex);
    WriteMarker(text);
    // Opens one level of nesting for the chunk whose marker was just written.
    chunks.push();
}

// Becomes five bytes in the stream: the tag, the length 2 in two bytes, "[" and "]".
// SkipRestOfChunk looks for exactly these.
void zCArchiverBinSafe::WriteChunkEndMark(const zTChunkRecord&) { WriteMarker("[]"); }

// A null text passes. Brackets are refused because they delimit the chunk markers.
bool zCArchiverBinSafe::IsStringValid(const char* t) { return !t || std::strpbrk(t, "%[]\xA7") == nullptr; }

// ---------------------------------------------------------------------------
// Reading: the body header and values

bool zCArchiverBinSafe::ReadBodyHeader() { return ReadHeader(); }

// Checks each number from the header against the size of the archive before using it to seek or to
// reserve memory. On failure it calls Refuse with the reason and returns false; on success the
// stream stands at the first value.
bool zCArchiverBinSafe::ReadHeader() {
    const uint32_t version = stream.ReadU32();
    if (stream.Failed()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the archive ends inside its body header");
        return false;
    }
    if (version < kBodyVersion) {
        Refuse(zSTRING("OH: ReadHeader - old and defect version of ArchiverBinSafe found. This version is no longer supported. V") +
               zSTRING(static_cast<unsigned>(version)));
        return false;
    }
    const uint32_t count = stream.ReadU32();
    const uint32_t tablePos = stream.ReadU32();
    const int64_t bodyPos = stream.GetPos();
    if (stream.Failed()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the archive ends inside its body header");
        return false;
    }
    // Each object needs a minimum of bytes, so the archive's size bounds the count. The test must
    // precede objects.Grow, or a damaged count could ask for a huge table.
    if (count > stream.GetDataEnd() / zARC_MIN_OBJECT_BYTES + 1) {
        Refuse(zSTRING("D: zArchiver(zCArchiverBinSafe::ReadHeader): the archive cannot hold the objects it counts: ") +
               zSTRING(static_cast<unsigned>(count)));
        return false;
    }
    // The table may start right where the values would (a body without values), and at least its
    // own 4-byte count must fit. The sum is formed in 64 bits, so a position near 2^32 does not
    // wrap.
    if (tablePos < bodyPos || int64_t(tablePos) + 4 > stream.GetDataEnd()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the name table lies outside the archive");
        return false;
    }
    objects.Grow(count);

    stream.SetPos(tablePos);
    const uint32_t numNames = stream.ReadU32();
    // A record has at least 8 bytes even with an empty name: 1000 names need 8000 bytes remaining.
    // This also keeps the size handed to Reserve below from becoming negative.
    if (int64_t(numNames) * 8 > stream.Remaining()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the name table counts more names than it holds");
        return false;
    }
    names.Clear();
    // Every record takes 8 bytes and its name: the rest of the archive bounds
    // what the names need.
    names.Reserve(numNames, static_cast<size_t>(stream.Remaining() - int64_t(numNames) * 8));
    std::string name;
    for (uint32_t i = 0; i < numNames; ++i) {
        // A record wholly in the window is taken where it lies.
        if (const uint8_t* p = stream.Peek(8)) {
            // Lengths are little-endian: the bytes 5 and 1 mean 5 + 256 = 261.
            const size_t length = p[0] | p[1] << 8;
            if (const uint8_t* q = stream.Peek(8 + length)) {
                const auto bucket = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
                names.Add(std::string_view(reinterpret_cast<const char*>(q + 8), length), uint32_t(p[2] | p[3] << 8),
                          bucket);
                // Only after Add, which has copied the name out of the window by then.
                stream.Advance(8 + length);
                continue;
            }
        }
        // Records that are not wholly in the window are read field by field, with the same layout
        // and the same result.
        const uint16_t length = stream.ReadU16();
        const uint16_t index = stream.ReadU16();
        const uint32_t bucket = stream.ReadU32();
        if (stream.Failed() || length > stream.Remaining()) {
            Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the name table is damaged");
            return false;
        }
        name.resize(length);
        stream.Read(name.data(), length);
        names.Add(name, index, bucket);  // records with a bucket of 97 or more are left out
    }
    // Entry names by index, for the entries met in the order they are asked
    // for: only where the search by name would find that index.
    nameOfIndex.clear();
    // Indices without a findable name keep an empty entry. If a name appears with index 3 and
    // later with 5, both in its own bucket, only 5 gets the name, just as Find would answer.
    nameOfIndex.resize(numNames);
    names.ForEachRecord([this](std::string_view n, uint32_t index, bool found, bool zero) {
        // (a name holding a zero byte is never asked for)
        if (zero || (!found && names.Find(n) != index)) return;
        // The index comes from the record and need not be below the number of names; at 16 bits it
        // can enlarge the table to 65536 entries at most.
        if (nameOfIndex.size() <= index) nameOfIndex.resize(index + 1);
        nameOfIndex[index] = n;
    });
    inlineNames = &nameOfIndex;
    stream.SetPos(bodyPos);
    // The values end where the name table begins.
    stream.SetLimit(tablePos);
    valuesStart = bodyPos;
    return true;
}

// Passes the value whose tag has already been read. Texts and raw blocks tell their length, other
// known tags have a fixed size, and for an unknown tag nothing beyond the tag itself is passed.
bool zCArchiverBinSafe::SkipPayload(uint8_t tag) {
    int64_t size = 0;
    switch (tag) {
        case TAG_STRING:
        case TAG_RAW:
        case TAG_RAW_FLOAT: size = stream.ReadU16(); break;
        case TAG_BYTE: size = 1; break;
        case TAG_WORD: size = 2; break;
        case TAG_VEC3: size = 12; break;
        case TAG_INT:
        case TAG_FLOAT:
        case TAG_BOOL:
        case TAG_COLOR:
        case TAG_ENUM:
        case TAG_ENTRY_NAME: size = 4; break;
        default: size = 0; break;
    }
    if (stream.Failed() || !stream.Skip(size)) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadTypedValue): the archive ends inside a value");
        return false;
    }
    return true;
}

// Having no value left counts as success; false means that the archive ended inside one.
bool zCArchiverBinSafe::SkipEntryValue() {
    if (stream.AtEnd()) return true;
    const uint8_t tag = stream.ReadU8();
    return SkipPayload(tag);
}

// Reads the next value if it has the expected tag. For TAG_STRING data points to a zSTRING and
// size is not used; otherwise data must have room for size bytes.
bool zCArchiverBinSafe::ReadTypedValue(uint8_t tag, void* data, uint32_t size) {
    if (!Reading()) return false;
    const uint8_t found = stream.ReadU8();
    if (stream.Failed()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadTypedValue): the archive ends before a value");
        return false;
    }
    if (found != tag) {
        // A value of another kind is passed as a whole, so the stream stands at the next item and
        // the caller's data is left as it was.
        SkipPayload(found);
        return false;
    }
    if (tag == TAG_STRING || tag == TAG_RAW || tag == TAG_RAW_FLOAT) {
        const uint16_t length = stream.ReadU16();
        if (stream.Failed() || length > stream.Remaining()) {
            Refuse("D: zArchiver(zCArchiverBinSafe::ReadTypedValue): a value runs past the end of the archive");
            return false;
        }
        if (tag == TAG_STRING) {
            auto* out = static_cast<zSTRING*>(data);
            out->resize(length);
            stream.Read(out->data(), length);
            if (const void* zero = std::memchr(out->data(), 0, length))  // the text ends at a zero byte
                out->resize(static_cast<size_t>(static_cast<const char*>(zero) - out->data()));
        } else {
            // Copies no more than the caller has room for and passes the rest: of 20 stored bytes
            // with a size of 16, 16 are copied and 4 skipped. A shorter block also succeeds and
            // leaves the end of the caller's buffer untouched.
            const uint32_t take = std::min<uint32_t>(length, size);
            stream.Read(data, take);
            stream.Skip(length - take);
        }
        return true;
    }
    if (int64_t(size) > stream.Remaining()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadTypedValue): a value runs past the end of the archive");
        return false;
    }
    return stream.Read(data, size);
}

// Takes one item and tells its kind. A text is left in the member text, an entry name gives its
// index and leaves its value unread, and any other value is passed. Damage is reported as END, so
// loops over the items stop there.
zCArchiverBinSafe::NextValue zCArchiverBinSafe::ReadNextValue(uint32_t& nameIndex) {
    if (stream.AtEnd() || damaged) return NextValue::END;
    const uint8_t tag = stream.ReadU8();
    if (tag == TAG_STRING) {
        const uint16_t length = stream.ReadU16();
        if (stream.Failed() || length > stream.Remaining()) {
            Refuse("D: zArchiver(zCArchiverBinSafe::ReadLine): a value runs past the end of the archive");
            return NextValue::END;
        }
        text.resize(length);
        stream.Read(text.data(), length);
        if (const void* zero = std::memchr(text.data(), 0, length))
            text.resize(static_cast<size_t>(static_cast<const char*>(zero) - text.data()));
        return NextValue::TEXT;
    }
    if (tag == TAG_ENTRY_NAME) {
        nameIndex = stream.ReadU32();
        if (stream.Failed()) {
            Refuse("D: zArchiver(zCArchiverBinSafe::ReadLine): the archive ends inside a value");
            return NextValue::END;
        }
        return NextValue::ENTRY_NAME;
    }
    return SkipPayload(tag) ? NextValue::OTHER : NextValue::END;
}

void zCArchiverBinSafe::ReadLine(zSTRING& line) {
    if (!Reading()) return;
    uint32_t index = 0;
    // When the next item is not a text, it is consumed all the same and the caller's line keeps
    // its content.
    if (ReadNextValue(index) == NextValue::TEXT) line.assign(text);
}

void zCArchiverBinSafe::ReadBinaryString(zSTRING& t) { ReadLine(t); }


// ---------------------------------------------------------------------------
// Reading: searches and entries

zCArchiverCore::Item zCArchiverBinSafe::ScanItem() {
    // A text wholly in the window is looked at where it lies.
    if (!damaged) {
        // Three bytes are the tag and the 16-bit length, enough to decide how much more the second
        // Peek must cover.
        if (const uint8_t* p = stream.Peek(3); p && p[0] == TAG_STRING) {
            const size_t length = p[1] | p[2] << 8;
            if (const uint8_t* q = stream.Peek(3 + length)) {
                const std::string_view t = zArcTextUpToZero(reinterpret_cast<const char*>(q + 3), length);
                stream.Advance(3 + length);
                // Only texts starting with "[" can be markers; other texts, empty ones included,
                // are passed like ordinary values.
                if (t.empty() || t[0] != '[') return Item::OTHER;
                scanText = t;
                return IsEndMarker(t) ? Item::CHUNK_END : Item::CHUNK_START;
            }
        }
    }
    // For an entry name the index lands in scannedName, where EntryMatches compares it.
    switch (ReadNextValue(scannedName)) {
        case NextValue::END: return Item::END;
        case NextValue::ENTRY_NAME: return Item::ENTRY;
        case NextValue::OTHER: return Item::OTHER;
        case NextValue::TEXT: break;
    }
    if (text.empty() || text[0] != '[') return Item::OTHER;
    scanText = text;
    return IsEndMarker(text) ? Item::CHUNK_END : Item::CHUNK_START;
}

bool zCArchiverBinSafe::ReadChunkHead(const char* name) {
    // The usual chunk start comes next and has the plain form
    // "[name class version index]": read it where it lies. Anything else
    // goes through the search.
    if (!damaged) {
        if (const uint8_t* p = stream.Peek(3); p && p[0] == TAG_STRING) {
            const size_t length = p[1] | p[2] << 8;
            const uint8_t* q = stream.Peek(3 + length);
            // The shortest plain marker, "[a b 0 0]", has 9 characters. The text starts at q[3],
            // so its last character is q[2 + length].
            if (q && length >= 9 && q[3] == '[' && q[2 + length] == ']') {
                const char* t = reinterpret_cast<const char*>(q + 3);
                const size_t end = length - 1;  // the "]"
                const std::string_view wanted = zArcCText(name);
                // Objects of one class follow each other with markers that
                // differ in their index only: when the marker begins with the
                // two plain words read at this depth before, only the numbers
                // are read.
                if (const zTChunkRecord* last = chunks.peekNext(); last && last->plainWords) {
                    const std::string_view n = last->name, c = last->classText;
                    uint32_t version = 0, index = 0;
                    // Where the version must begin if the marker repeats both words: behind "[",
                    // the name, a blank, the class and a blank. For "[a b 0 0]" that is 1 + 1 + 1
                    // + 1 + 1 = 5.
                    size_t i = 1 + n.size() + 1 + c.size() + 1;
                    // Reads digits and stays on the character that stopped them; at least one
                    // digit is required, and the stop must be the expected one.
                    const auto digits = [&](uint32_t& value, char stop) {
                        const size_t start = i;
                        for (; i < end && t[i] >= '0' && t[i] <= '9'; ++i) value = value * 10u + uint32_t(t[i] - '0');
                        return i > start && t[i] == stop;
                    };
                    // The comparison of end with i has to come first: it ensures that the marker
                    // is long enough for the character tests and for SameText, which does not
                    // check the length of its first argument. The final i == end demands that the
                    // "]" closes the whole text.
                    if (end > i && t[n.size() + 1] == ' ' && t[i - 1] == ' ' && SameText(t + 1, n) &&
                        SameText(t + n.size() + 2, c) && (wanted.empty() || SameText(wanted, n)) &&
                        digits(version, ' ') && (++i, digits(index, ']')) && i == end) {
                        stream.Advance(3 + length);
                        // The record at this depth already holds the right name and class, as just
                        // compared, so only the numbers and the position are set.
                        zTChunkRecord& record = chunks.pushKeepingTexts();
                        record.size = 0;
                        record.version = static_cast<uint16_t>(version);
                        record.objectIndex = index;
                        record.startPos = stream.GetPos();
                        return true;
                    }
                }
                // The first two words: not empty, no blank, "[" or zero byte inside.
                size_t i = 1;
                // Returns the word and steps over the blank behind it. A word that is empty or not
                // followed by a blank gives an empty view, which rejects the marker for this path.
                const auto word = [&](size_t& at) {
                    const size_t start = at;
                    while (at < end && t[at] != ' ' && t[at] != '[' && t[at] != '\0') ++at;
                    return at > start && at < end && t[at] == ' ' ? std::string_view(t + start, at++ - start)
                                                                  : std::string_view();
                };
                // Then two numbers of decimal digits.
                const auto number = [&](size_t& at, char stop, uint32_t& value) {
                    const size_t start = at;
                    value = 0;
                    for (; at < length && t[at] >= '0' && t[at] <= '9'; ++at)
                        value = value * 10u + uint32_t(t[at] - '0');
                    return at > start && at < length && t[at++] == stop;
                };
                const std::string_view chunkName = word(i);
                const std::string_view classText = chunkName.empty() ? std::string_view() : word(i);
                uint32_t version = 0, index = 0;
                // All tests come before the stream moves; a marker of another form or with another
                // name is still unread when the general search takes over.
                if (!classText.empty() && number(i, ' ', version) && number(i, ']', index) && i == length &&
                    (wanted.empty() || SameText(wanted, chunkName))) {
                    stream.Advance(3 + length);
                    // Records are reused: texts that repeat are not written again.
                    zTChunkRecord& record = chunks.pushKeepingTexts();
                    SetText(record.name, chunkName);
                    SetText(record.classText, classText);
                    record.size = 0;
                    record.version = static_cast<uint16_t>(version);
                    record.objectIndex = index;
                    record.startPos = stream.GetPos();
                    // Lets the next chunk at this depth try the shorter comparison above.
                    record.plainWords = true;
                    return true;
                }
            }
        }
    }
    // Neither the stream nor the chunk stack has changed up to here, so the search begins at the
    // same item.
    return zCArchiverCore::ReadChunkHead(name);
}

// Succeeds only if the very next entry has this name and a raw block of exactly this size. On
// false nothing has been consumed, so the caller can still read the entry another way.
bool zCArchiverBinSafe::ReadRawExactly(const char* name, void* data, uint32_t size) {
    if (!Reading() || size > kMaxLength) return false;
    // Eight bytes come before the block: name tag (1), name index (4), value tag (1) and length
    // (2).
    const uint8_t* p = stream.Peek(8 + size_t(size));
    if (!p || p[0] != TAG_ENTRY_NAME || p[5] != TAG_RAW || (p[6] | p[7] << 8) != int(size)) return false;
    const uint32_t index = uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
    // The index comes from the archive, so it is checked against the table before use.
    if (index >= nameOfIndex.size() || !zArcIsName(nameOfIndex[index], name)) return false;
    if (size) std::memcpy(data, p + 8, size);
    stream.Advance(8 + size_t(size));
    return true;
}

void zCArchiverBinSafe::SkipRestOfChunk() {
    // Most chunks are left right at their end marker.
    if (const uint8_t* p = stream.Peek(5);
        p && p[0] == TAG_STRING && p[1] == 2 && p[2] == 0 && p[3] == '[' && p[4] == ']') {
        // The tag, two length bytes and the two brackets.
        stream.Advance(5);
        return;
    }
    zCArchiverCore::SkipRestOfChunk();
}

// A name that is missing from the table cannot occur in the body, so the search is given up
// without reading a single value.
bool zCArchiverBinSafe::BeginEntrySearch(const char* name) {
    wantedName = names.Find(zArcCText(name));
    if (wantedName < 0) zArcCountMissingEntry(name);
    return wantedName >= 0;
}

// Comparing indices is enough, since the table resolved the wanted name to its index in
// BeginEntrySearch; the text parameters are not needed.
bool zCArchiverBinSafe::EntryMatches(const char*, zSTRING&) { return scannedName == wantedName; }

bool zCArchiverBinSafe::ReadValue(zTArcValue type, const char* name, void* out, uint32_t size) {
    // Both tables are indexed by the number of the zTArcValue, so their order must follow that
    // enumeration and a new kind needs its place in both.
    static constexpr uint8_t kTags[] = {TAG_INT,  TAG_BYTE,  TAG_WORD, TAG_FLOAT,     TAG_BOOL, TAG_STRING,
                                        TAG_VEC3, TAG_COLOR, TAG_RAW,  TAG_RAW_FLOAT, TAG_ENUM};
    // Zero marks the kinds that store their own length: STRING, RAW and RAW_FLOAT.
    static constexpr uint8_t kSizes[] = {4, 1, 2, 4, 4, 0, 12, 4, 0, 0, 4};
    const auto t = static_cast<size_t>(type);
    // The entry asked for usually comes next: name, tag and value are read
    // straight from the window.
    const bool text = type == zTArcValue::STRING;
    if ((kSizes[t] != 0 || text) && Reading()) {
        // Six bytes are the name tag, the index and the value tag; a FLOAT thus needs 6 + 4 = 10
        // bytes, and a text first needs 8 to include its length.
        const uint8_t* p = stream.Peek(text ? 8u : 6u + kSizes[t]);
        const uint32_t index = p ? uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24 : 0;
        // Name and type must both match before anything is consumed; otherwise the search further
        // down starts at this same entry.
        if (p && p[0] == TAG_ENTRY_NAME && p[5] == kTags[t] && index < nameOfIndex.size() &&
            zArcIsName(nameOfIndex[index], name)) {
            if (!text) {
                StoreValue(type, p + 6, kSizes[t], out);
                stream.Advance(6u + kSizes[t]);
                return true;
            }
            const size_t length = p[6] | p[7] << 8;
            if (const uint8_t* q = stream.Peek(8u + length)) {
                // The text ends at a zero byte.
                const std::string_view t = zArcTextUpToZero(reinterpret_cast<const char*>(q + 8), length);
                static_cast<zSTRING*>(out)->assign(t.data(), t.size());
                stream.Advance(8u + length);
                return true;
            }
        }
    }
    // Raw blocks likewise: as much of the block as asked for, the rest passed.
    if ((type == zTArcValue::RAW || type == zTArcValue::RAW_FLOAT) && Reading()) {
        const uint8_t* p = stream.Peek(8);
        const uint32_t index =
            p ? uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24 : 0;
        if (p && p[0] == TAG_ENTRY_NAME && p[5] == kTags[t] && index < nameOfIndex.size() &&
            zArcIsName(nameOfIndex[index], name)) {
            const size_t length = p[6] | p[7] << 8;
            if (const uint8_t* q = stream.Peek(8u + length)) {
                // With nothing to copy memcpy is not called, so out may be null then. The stream
                // still advances over the whole block: a length of 20 with a size of 16 copies 16
                // bytes and moves on by 28.
                if (const size_t take = std::min<size_t>(length, size)) std::memcpy(out, q + 8, take);
                stream.Advance(8u + length);
                return true;
            }
        }
    }
    zSTRING unused;
    // Reached when the entry is not next, has another type or is not wholly in the window. After a
    // hit the stream must stand at the entry's value, which ReadTypedValue then reads.
    if (!FindEntry(name, unused)) return false;
    if (type == zTArcValue::STRING) {
        // Read into a local text first, so out keeps its content when the value turns out to have
        // another type.
        zSTRING v;
        if (!ReadTypedValue(TAG_STRING, &v, 0)) return false;
        *static_cast<zSTRING*>(out) = std::move(v);
        return true;
    }
    if (type == zTArcValue::RAW || type == zTArcValue::RAW_FLOAT) return ReadTypedValue(kTags[t], out, size);
    // Twelve bytes fit the largest fixed size in kSizes, that of VEC3; a larger kind would need a
    // larger buffer. As with texts, out is written only after a successful read.
    uint8_t bytes[12];
    if (!ReadTypedValue(kTags[t], bytes, kSizes[t])) return false;
    StoreValue(type, bytes, kSizes[t], out);
    return true;
}
