/*
 * Carries archive bytes between files or memory buffers and the archivers, and drives the writing
 * and reading of chunks, entries and whole object graphs. Opening closes the previous archive,
 * attaches the stream, sets the state and handles the body header; Close finishes the archive,
 * releases the held objects and drops what was cached for it. Reading goes through a window of
 * bytes cut off at a limit, writing through a block of gathered bytes that Flush sends out.
 * Objects enter an index list before their contents are written or read, so repeated and circular
 * pointers become references. The first refusal marks the archive damaged, and ReadObject then
 * gives null.
 */
#include "engine/foundation/zArchiverStream.h"

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace {

// Read-ahead block of a file, and the size at which gathered writes go out.
constexpr size_t kReadBlock = 256 * 1024;

// An engine file seen through positioned reads and writes.
class zCArchiveEngineFile final : public zCArchiveFile {
public:
    zCArchiveEngineFile(zFILE* f, bool ownsFile) : file(f), owns(ownsFile) {}
    // A file that is not owned is left as it is, open and at its last position; an owned one is
    // closed if still open and then deleted.
    ~zCArchiveEngineFile() override {
        if (!owns) return;
        if (file->HasOpenHandle()) file->Close();
        delete file;
    }
    // An error reported as a negative size counts as an empty file, so the stream's end never lies
    // below zero.
    int64_t Size() override {
        const int size = file->GetFileSize();
        return size < 0 ? 0 : size;
    }
    int64_t Tell() override {
        const int position = file->GetReadPosition();
        return position < 0 ? 0 : position;
    }
    // The engine file takes int positions, so anything above INT32_MAX is refused here instead of
    // being cut by the cast. SetReadPosition reports success as 0.
    bool Seek(int64_t position) override {
        return position >= 0 && position <= INT32_MAX && file->SetReadPosition(static_cast<int>(position)) == 0;
    }
    int Read(void* data, int size) override { return size <= 0 ? 0 : file->Read(data, size); }
    // A short write is a failure: the stream has no way to send the rest again and has to mark the
    // archive as failed.
    bool Write(const void* data, int size) override { return size <= 0 || file->Write(data, size) == size; }
    zFILE* GetFile() override { return file; }

private:
    zFILE* file;
    bool owns;
};

// A temporary file that takes the place of its target when finished whole.
class zCArchiveReplacingFile final : public zCArchiveFile {
public:
    // The temporary file is owned by `temp`; `access` borrows the same pointer without owning it,
    // so the file is not deleted twice.
    zCArchiveReplacingFile(zFILE* tempFile, const zSTRING& targetName) : temp(tempFile), access(tempFile, false), target(targetName) {}
    // Destroyed without an earlier Finish, the file is handed over as incomplete. After a Finish
    // this call does nothing, because `temp` is already null.
    ~zCArchiveReplacingFile() override { Finish(false); }
    // Once finished, the file is gone.
    int64_t Size() override { return temp ? access.Size() : 0; }
    // `access` still holds the old pointer once Finish has given the file away, so the accessors
    // ask `temp` first.
    int64_t Tell() override { return temp ? access.Tell() : 0; }
    bool Seek(int64_t position) override { return temp && access.Seek(position); }
    int Read(void* data, int size) override { return temp ? access.Read(data, size) : 0; }
    bool Write(const void* data, int size) override { return temp && access.Write(data, size); }
    zFILE* GetFile() override { return temp.get(); }
    // Works once: release() empties `temp` before the replacement runs, so a second call returns
    // false without touching the target.
    bool Finish(bool complete) override {
        if (!temp) return false;
        return zReplaceWithFile(temp.release(), target, complete);
    }

private:
    std::unique_ptr<zFILE> temp;
    zCArchiveEngineFile access;
    zSTRING target;
};

// Counts across archives, not per archive; opening or closing one does not reset it.
int missingEntries = 0;

}  // namespace

std::unique_ptr<zCArchiveFile> zArcWrapEngineFile(zFILE* file, bool owns) {
    if (!file) return nullptr;
    return std::make_unique<zCArchiveEngineFile>(file, owns);
}

std::unique_ptr<zCArchiveFile> zArcReplacingFile(zFILE* temp, const zSTRING& target) {
    if (!temp) return nullptr;
    return std::make_unique<zCArchiveReplacingFile>(temp, target);
}

// ---------------------------------------------------------------------------
// zCArchiveStream

void zCArchiveStream::SetWindow(const uint8_t* data, int64_t start, size_t length) {
    // The window holds the file bytes from `start` on, and `off` is the read position within it,
    // so the stream's position is start + off. A null window of length 0 just sets a position and
    // leaves the loading to Refill.
    window = data;
    windowStart = start;
    windowLength = length;
    off = 0;
    // `avail` is the part of the window below the limit: with start 100, length 50 and limit 120
    // it is 20, with a limit of 100 or less it is 0. Readers test `off` against `avail`, not
    // against the window's length.
    const int64_t below = limit - start;
    avail = below <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(below, static_cast<int64_t>(length)));
}

// Detach comes first so that gathered writes of the previous target still reach it. Writing and
// reading both begin at the buffer's present position, and positions count from the buffer's
// start.
void zCArchiveStream::AttachBuffer(zCBuffer* buf, bool forWriting) {
    Detach();
    buffer = buf;
    writing = forWriting;
    failed = false;
    origin = 0;
    if (writing) {
        writePos = pendingStart = buffer->GetPosBytes();
        pendingSize = 0;
    } else {
        // The window spans all used bytes of the buffer, so nothing is copied and Refill has
        // nothing to add. A buffer position behind the used bytes is drawn back to their end.
        dataEnd = limit = buffer->GetUsedBytes();
        SetWindow(buffer->GetDataPtr(), 0, static_cast<size_t>(dataEnd));
        off = std::min<size_t>(buffer->GetPosBytes(), windowLength);
    }
}

// Stream positions count from `fileOrigin`, so an archive can lie inside a larger file: with
// origin 1000 and the file at 1040 the stream starts at 40. A file standing before the origin
// starts at 0.
void zCArchiveStream::AttachFile(std::unique_ptr<zCArchiveFile> f, bool forWriting, int64_t fileOrigin) {
    Detach();
    file = std::move(f);
    writing = forWriting;
    failed = false;
    origin = fileOrigin;
    const int64_t start = std::max<int64_t>(0, file->Tell() - origin);
    if (writing) {
        writePos = start;
        pendingSize = 0;
        pendingStart = start;
    } else {
        dataEnd = limit = std::max<int64_t>(0, file->Size() - origin);
        // The window is empty, so the first read goes to Refill; attaching by itself reads
        // nothing.
        SetWindow(nullptr, std::min(start, dataEnd), 0);
    }
}

void zCArchiveStream::Detach() {
    if (writing) {
        Flush();
    } else if (file) {
        // Read-ahead has moved the file beyond what was consumed. The position is put back so that
        // whoever uses the file next goes on where the archive reading stopped.
        file->Seek(origin + GetPos());
    } else if (buffer) {
        buffer->SetPosBytes(static_cast<int>(GetPos()));
    }
    // Destroys the file access, and with it an owned file, so the flush or the seek above has to
    // come before this.
    file.reset();
    buffer = nullptr;
    window = nullptr;
    windowStart = 0;
    windowLength = avail = off = 0;
    limit = dataEnd = 0;
    cache.clear();
    cache.shrink_to_fit();
    pending.clear();
    pending.shrink_to_fit();
    pendingSize = 0;
    writePos = pendingStart = 0;
}

// Gives the file to the caller at the stream's logical position. It is moved out before Detach
// runs, since Detach would otherwise destroy it.
std::unique_ptr<zCArchiveFile> zCArchiveStream::ReleaseFile() {
    if (!file) return nullptr;
    if (writing)
        Flush();
    else
        file->Seek(origin + GetPos());
    std::unique_ptr<zCArchiveFile> out = std::move(file);
    Detach();
    return out;
}

// Leaves the target standing at writePos, which can lie before the end of the block just sent out
// if SetPos went back to patch something.
void zCArchiveStream::Flush() {
    if (!writing) return;
    FlushWrites();
    if (file)
        file->Seek(origin + writePos);
    else if (buffer)
        buffer->SetPosBytes(static_cast<int>(std::min<int64_t>(writePos, INT32_MAX)));
}

// When writing, only the position changes; the next write decides whether it still fits the
// gathered block. When reading, the position is held between 0 and dataEnd, not the limit, so it
// may stand where nothing can be read.
void zCArchiveStream::SetPos(int64_t position) {
    if (position < 0) position = 0;
    if (writing) {
        writePos = position;
        return;
    }
    position = std::min(position, dataEnd);
    // The end of the window counts as inside it: `off` then equals the window's length and the
    // next read refills from there. Other positions drop the window.
    if (position >= windowStart && position <= windowStart + static_cast<int64_t>(windowLength)) {
        off = static_cast<size_t>(position - windowStart);
    } else {
        SetWindow(nullptr, position, 0);
    }
}

// Bounds the reading without moving the position. After a lower limit `off` may exceed `avail`,
// which readers treat as the end.
void zCArchiveStream::SetLimit(int64_t end) {
    limit = std::clamp<int64_t>(end, 0, dataEnd);
    const size_t keepOff = off;  // the position stays; only what may be read changes
    SetWindow(window, windowStart, windowLength);
    off = keepOff;
}

// Loads the block that begins at the present position. False means the limit is reached, the file
// failed, or the source is a buffer, whose window is already complete.
bool zCArchiveStream::Refill() {
    if (!file) return false;
    const int64_t pos = GetPos();
    if (pos >= limit) return false;
    if (cache.size() < kReadBlock) cache.resize(kReadBlock);
    // Reads up to dataEnd and not just to the limit, so raising the limit later can use bytes
    // already in the cache. SetWindow cuts `avail` at the limit.
    const auto want = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(kReadBlock), dataEnd - pos));
    if (!file->Seek(origin + pos)) return false;
    const int got = file->Read(cache.data(), want);
    if (got <= 0) {
        // The file is shorter than it said: what is missing is missing.
        dataEnd = limit = pos;
        SetWindow(nullptr, pos, 0);
        return false;
    }
    SetWindow(cache.data(), pos, static_cast<size_t>(got));
    return avail > 0;
}

// Gives -1 at the limit without marking the stream as failed, so callers can use it to test for
// the end.
int zCArchiveStream::SlowGetByte() {
    if (off < avail || Refill()) return window[off++];
    return -1;
}

// Copies piece by piece, since a value may cross the end of a block. If data runs out, the bytes
// already copied stay, the rest is zeroed so the caller has no uninitialized bytes, and the stream
// is marked failed.
bool zCArchiveStream::SlowRead(void* data, size_t size) {
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0) {
        const size_t have = off < avail ? avail - off : 0;
        if (have == 0) {
            if (Refill()) continue;
            std::memset(out, 0, size);
            failed = true;
            return false;
        }
        const size_t take = std::min(have, size);
        std::memcpy(out, window + off, take);
        off += take;
        out += take;
        size -= take;
    }
    return true;
}

// A negative size, or one reaching beyond the limit, marks the stream failed and moves it to the
// limit. If the position is already behind a lowered limit, the maximum keeps it from going back.
bool zCArchiveStream::Skip(int64_t size) {
    const int64_t pos = GetPos();
    if (size < 0 || size > limit - pos) {
        SetPos(std::max(pos, limit));
        failed = true;
        return false;
    }
    SetPos(pos + size);
    return true;
}

// Collects bytes up to the terminator, which is consumed but not stored. If the data ends first,
// `out` keeps what was read, the stream is marked failed and the result is false.
bool zCArchiveStream::ReadUntil(std::string& out, uint8_t terminator, bool lineFeedToo) {
    out.clear();
    for (;;) {
        if (off >= avail && !Refill()) {
            failed = true;
            return false;
        }
        const uint8_t* p = window + off;
        const size_t n = avail - off;
        const auto* hit = static_cast<const uint8_t*>(std::memchr(p, terminator, n));
        if (lineFeedToo && terminator != '\n') {
            // The line feed is looked for only before the terminator found, so the earlier of the
            // two ends the text: in "ab\ncd" followed by a zero byte the result is "ab".
            const size_t span = hit ? static_cast<size_t>(hit - p) : n;
            if (const void* lf = std::memchr(p, '\n', span)) hit = static_cast<const uint8_t*>(lf);
        }
        if (hit) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(hit - p));
            off += static_cast<size_t>(hit - p) + 1;
            return true;
        }
        out.append(reinterpret_cast<const char*>(p), n);
        off = avail;
    }
}

// Reads a line without its leading tabs, the indentation of nested chunks. The first CR or LF ends
// it and is the one byte consumed. Unlike ReadUntil, a last line without an end is returned
// without marking a failure.
void zCArchiveStream::ReadTextLine(std::string& out) {
    out.clear();
    bool leading = true;
    for (;;) {
        if (off >= avail && !Refill()) return;
        const uint8_t* p = window + off;
        size_t n = avail - off;
        if (leading) {
            size_t tabs = 0;
            while (tabs < n && p[tabs] == '\t') ++tabs;
            off += tabs;
            // The tabs reached the end of the block; `leading` stays true so that tabs at the
            // start of the next block are dropped as well.
            if (tabs == n) continue;
            p += tabs;
            n -= tabs;
            leading = false;
        }
        const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', n));
        const size_t span = lf ? static_cast<size_t>(lf - p) : n;
        // Looks only before the LF, so a CR found here comes first and ends the line.
        const auto* cr = static_cast<const uint8_t*>(std::memchr(p, '\r', span));
        const uint8_t* end = cr ? cr : lf;
        if (end) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
            off += static_cast<size_t>(end - p) + 1;
            return;
        }
        out.append(reinterpret_cast<const char*>(p), n);
        off = avail;
    }
}

// Gathers writes into one block and lets positions inside it be written over in memory. With bytes
// 100 to 150 pending, a write at 120 changes the block in place, one at 150 extends it, and one at
// 200 sends it out and begins a new block there.
void zCArchiveStream::SlowWrite(const void* data, size_t size) {
    if (size == 0 || !IsAttached()) return;
    if (pendingSize == 0) {
        pendingStart = writePos;
    } else if (writePos < pendingStart || writePos > pendingStart + static_cast<int64_t>(pendingSize)) {
        FlushWrites();
        pendingStart = writePos;
    }
    const auto at = static_cast<size_t>(writePos - pendingStart);
    // The storage grows geometrically; only the bytes written count.
    if (at + size > pending.size()) pending.resize(std::max({at + size, 2 * pending.size(), size_t{4096}}));
    std::memcpy(pending.data() + at, data, size);
    // Overwriting earlier bytes must not shorten the block, hence the maximum: 4 bytes written at
    // offset 20 of 50 pending ones leave the size at 50.
    pendingSize = std::max(pendingSize, at + size);
    writePos += static_cast<int64_t>(size);
    // A full block goes out only when writing stands at its end. While an earlier place is being
    // patched it is kept, so the following patches still land in memory.
    if (pendingSize >= kWriteBlock && writePos == pendingStart + static_cast<int64_t>(pendingSize)) {
        FlushWrites();
        pendingStart = writePos;
    }
}

// Writes the block at the position where it began, not at writePos. An error is kept in `failed`,
// which Close looks at later.
void zCArchiveStream::FlushWrites() {
    if (pendingSize == 0) return;
    const auto size = static_cast<int>(pendingSize);
    if (buffer) {
        // Buffer positions are int. The clamp only keeps the cast in range; the test on the next
        // line then marks such a block as failed without writing it.
        buffer->SetPosBytes(static_cast<int>(std::min<int64_t>(pendingStart, INT32_MAX)));
        if (pendingStart > INT32_MAX || buffer->WriteBytes(pending.data(), size) != size) failed = true;
    } else if (file) {
        if (!file->Seek(origin + pendingStart) || !file->Write(pending.data(), size)) failed = true;
    }
    // The block is given up even when the write failed, so it is not tried again; `failed` remains
    // as the trace of it.
    pendingSize = 0;
}

// ---------------------------------------------------------------------------
// zCArchiveObjectList

void zCArchiveObjectList::Clear() {
    // Released last first; an object's release may not reach back into the list.
    std::vector<zCObject*> held;
    held.swap(objects);
    // Only a written archive fills the map; a read one never pays for its
    // buckets.
    if (!written.empty()) written.clear();
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        if (*it) (*it)->Release();
}

// Gives the object the next free index and a reference that lasts until Clear, so an address in
// `written` cannot be taken by a new object meanwhile. An object appended again is found under its
// newer index.
uint32_t zCArchiveObjectList::Append(zCObject* object) {
    const auto index = static_cast<uint32_t>(objects.size());
    object->AddReference();
    objects.push_back(object);
    // Makes room once, ahead of the first insertions, to spare the repeated rehashing of a growing
    // map.
    if (written.bucket_count() < 1031) written.reserve(1031);
    written[object] = static_cast<int32_t>(index);
    return index;
}

int64_t zCArchiveObjectList::FindWritten(zCObject* object) {
    const auto it = written.find(object);
    return it == written.end() ? -1 : it->second;
}

// Adds null slots and does not shrink. A null slot stands for an object that has not been read.
void zCArchiveObjectList::Grow(uint32_t count) {
    if (objects.size() < count) objects.resize(count, nullptr);
}

// The list grows as far as the index says, so RegisterObject checks the index against the
// archive's size first. The new reference is taken before the old one is dropped, so putting the
// same object in again cannot destroy it.
void zCArchiveObjectList::Put(uint32_t index, zCObject* object) {
    Grow(index + 1);
    object->AddReference();
    zCObject* previous = objects[index];
    objects[index] = object;
    if (previous) previous->Release();
}

// ---------------------------------------------------------------------------
// Shared helpers

zSTRING zArcClassChain(zCClassDef* classDef) {
    // Base classes are linked when the registration closes.
    if (!zCClassDef::IsRegistrationClosed()) zCClassDef::CloseRegistration();
    // Builds the class text of a chunk from the object's class outward to its bases. For C derived
    // from B derived from A, with B abstract, it is "C:A".
    zSTRING chain = classDef->GetClassName();
    for (zCClassDef* base = classDef->GetBaseClassDef(); base; base = base->GetBaseClassDef()) {
        // Abstract bases are left out because a reader could not create an object of them in place
        // of an unknown class.
        if (base->IsAbstract()) continue;
        chain += ':';
        chain += base->GetClassName();
    }
    return chain;
}

// Returns the first class of the chain that is registered. As chains run from the derived class to
// its bases, an unknown class falls back to its nearest known base: "C:A" gives A where C does not
// exist. Null if none is known.
zCClassDef* zArcFindClassOfChain(const zSTRING& chain) {
    std::string_view rest(chain);
    while (!rest.empty()) {
        // Words separated by ":" (runs of ":" are one separator).
        const size_t start = rest.find_first_not_of(':');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = rest.find(':');
        const std::string_view word = rest.substr(0, end);
        if (zCClassDef* def = zCClassDef::FindClass(zSTRING(word.data(), word.size()))) return def;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return nullptr;
}

// Reads leniently: blanks and a sign may lead, the first other character ends the number, and no
// digits give 0. "12]" is 12. Overflow wraps modulo 2^32, so "-1" becomes 4294967295.
uint32_t zArcParseDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + uint32_t(text[i] - '0');
    return negative ? 0u - value : value;
}

// Takes the name out of a chunk line, ending at a blank or another "[": "[door a 0 3" gives
// "door". FindChunk compares with this, so the parser below must arrive at the same name.
std::string_view zArcChunkLineName(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '[')) ++i;
    const size_t start = i;
    while (i < t.size() && t[i] != ' ' && t[i] != '[') ++i;
    return t.substr(start, i - start);
}

namespace {

// The object index: the fourth word without leading "]", up to a "]".
uint32_t ChunkLineIndex(std::string_view index) {
    while (!index.empty() && index.front() == ']') index.remove_prefix(1);
    // For "42]" this gives 42. Without a "]" the whole rest is parsed.
    return zArcParseDecimal(index.substr(0, index.find(']')));
}

}  // namespace

void zArcParseChunkLine(std::string_view line, zTChunkRecord& out) {
    // Objects of one class follow each other with lines that differ in their
    // index only: the rest is known from the line before.
    const size_t known = out.linePrefix.size();
    // After "[% a 5 7]" the prefix is "[% a 5 ", so for "[% a 5 8]" only the 8 is parsed. The line
    // must be longer than the prefix and have no further blank, otherwise its words could divide
    // differently and it is parsed in full.
    if (known != 0 && line.size() > known && line.compare(0, known, out.linePrefix) == 0 &&
        line.find(' ', known) == std::string_view::npos) {
        out.name.assign(out.prefixName);
        out.classText.assign(out.prefixClassText);
        out.version = out.prefixVersion;
        out.objectIndex = ChunkLineIndex(line.substr(known));
        return;
    }
    // Words after the fourth are ignored. Missing ones stay empty, which gives an empty class
    // text, version 0 or index 0.
    std::string_view words[4];
    int n = 0;
    size_t i = 0;
    while (n < 4 && i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;  // short words: no library call
        words[n++] = line.substr(start, i - start);
    }
    // The name: the first word without its "[" (a "[" inside ends it too;
    // a line starting with blanks or several "[" is read as the name search
    // reads it).
    std::string_view name;
    // The usual form, with the name right behind a single "[". For "[a[b" the name is "a", the
    // same as zArcChunkLineName finds.
    if (line.size() > 1 && line[0] == '[' && line[1] != '[' && line[1] != ' ') {
        name = words[0].substr(1);
        size_t k = 0;
        while (k < name.size() && name[k] != '[') ++k;
        name = name.substr(0, k);
    } else {
        name = zArcChunkLineName(line);
    }
    // Records are reused: texts that repeat are not written again.
    if (std::string_view(out.name) != name) out.name.assign(name.data(), name.size());
    if (std::string_view(out.classText) != words[1]) out.classText.assign(words[1].data(), words[1].size());
    // Only the low 16 bits are kept, so 65537 in the text is read as version 1.
    out.version = static_cast<uint16_t>(zArcParseDecimal(words[2]));
    out.objectIndex = ChunkLineIndex(words[3]);
    // Four words, the last one ending the line right after a blank, and the
    // name taken from the first word: the start of the line stands for the
    // first three words (see above).
    const bool fourthEnds = n == 4 && line[0] == '[' && line[1] != '[' && line[1] != ' ' &&
                            words[3].data() + words[3].size() == line.data() + line.size() &&
                            words[3].data() > line.data() && words[3].data()[-1] == ' ';
    if (fourthEnds) {
        // The prefix includes the blank before the index, so a longer version number cannot match:
        // "[% a 5 " is not the start of "[% a 55 7]".
        out.linePrefix.assign(line.data(), static_cast<size_t>(words[3].data() - line.data()));
        out.prefixName.assign(out.name);
        out.prefixClassText.assign(out.classText);
        out.prefixVersion = out.version;
    } else {
        // An empty prefix switches the shortcut off until a regular line has been parsed into this
        // record again.
        out.linePrefix.clear();
    }
}

// Writes the form that zArcParseChunkLine reads. Empty texts become "%" because the reader counts
// words: without it the class would be taken for the name. An empty name with class "a", version 3
// and index 12 gives "[% a 3 12]".
void zArcAppendChunkLine(std::string& out, std::string_view name, std::string_view classText, uint16_t version,
                         uint32_t objectIndex) {
    out += '[';
    out.append(name.empty() ? std::string_view("%") : name);
    out += ' ';
    out.append(classText.empty() ? std::string_view("%") : classText);
    out += ' ';
    zArcAppendInt(out, version);
    out += ' ';
    zArcAppendInt(out, objectIndex);
    out += ']';
}

void zArcAppendInt(std::string& out, int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, value);
    out.append(text, r.ptr);
}

void zArcAppendFloat(std::string& out, float value) {
    char text[40];
    // Nine significant digits bring any finite float back bit for bit: 0.1f is written as
    // "0.100000001". to_chars does not depend on the locale, so the decimal point stays a point.
    const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::general, 9);
    out.append(text, r.ptr);
}

void zArcCountMissingEntry(const char* name) {
    // A missing "pack" entry is not counted; a null name is.
    if (name && std::strcmp(name, "pack") == 0) return;
    // Testing for equality reports the fault once, at the hundredth missing entry, and not again
    // for those after it.
    if (++missingEntries == 100)
        zERR_FAULT(zSTRING("M: really many entries not found! The archive is probably outdated.") + zReadingFile());
}

// For tests: the counter starts again at `value`.
void zArcSetMissingEntryCount(int value) { missingEntries = value; }
int zArcGetMissingEntryCount() { return missingEntries; }

// ---------------------------------------------------------------------------
// zCArchiverCore: opening and closing

void zCArchiverCore::Refuse(const zSTRING& fault) {
    // Only the first refusal is reported; later ones are mostly consequences of it. The mark stays
    // until the next archive is begun.
    if (damaged) return;
    damaged = true;
    zERR_FAULT(fault + InFile());
}

bool zCArchiverCore::ReadCount(const char* name, int& count, int leastBytes) {
    count = 0;
    int value = 0;
    // A missing count is an empty list and not an error, so the result is true unless the search
    // found the archive damaged.
    if (!ReadInt(name, value)) return !damaged;
    // With 80 bytes left and 8 per item, a count up to 10 passes and 11 is refused, before a
    // caller allocates or loops for it. The maximum keeps a `leastBytes` of 0 or less from
    // breaking the division.
    const int64_t fits = stream.Remaining() / std::max(leastBytes, 1);
    if (value < 0 || value > fits) {
        Refuse(Where("ReadCount") + "count \"" + (name ? name : "") + "\" of " + zSTRING(std::to_string(value)) +
               " is more than the rest of the archive holds, archive refused");
        return false;
    }
    count = value;
    return true;
}

// Prefers the note on the file being read, then the path of the archiver's own file. An archive in
// memory with neither adds nothing to the message.
zSTRING zArcInFile(zCArchiver& archiver) {
    zSTRING note = zReadingFile();
    if (!note.empty()) return note;
    zFILE* file = archiver.GetFile();
    return file ? zSTRING(" (in ") + file->GetFullPath() + ")" : zSTRING();
}

// `what` ends with an open parenthesis that is closed here behind the mode's name. The range test
// protects the index into the table of names.
void zCArchiverCore::Trace(const char* what) {
    if (trace && !(arcFlags & zARC_FLAG_QUIET) && mode >= 0 && mode <= 3)
        zArcTrace(zSTRING(what) + zARC_MODE_NAMES[mode] + ") ..");
}

zSTRING zCArchiverCore::Where(const char* function) const {
    return zSTRING("D: zArchiver(") + GetClassDescriptor()->GetClassName() + "::" + function + "): ";
}

// Clears the damage mark here and not in Close, so that a caller can still ask IsDamaged after
// Close has failed to write the archive.
void zCArchiverCore::Begin(int newState, int newMode, int newSaveGame, int newFlags) {
    damaged = false;
    mode = newMode;
    saveGame = newSaveGame;
    arcFlags = newFlags;
    state = newState;
    fixedOrder = InOrder(mode);
}

void zCArchiverCore::BeginWrite(int newMode, int newSaveGame, int newFlags) {
    Begin(STATE_WRITING, newMode, newSaveGame, newFlags);
    trace = mode != zARC_MODE_ASCII_PROPS;
}

// The previous archive is closed even if the new one is then refused. On refusal the buffer stays
// with the caller, since ownership is recorded only after the checks.
bool zCArchiverCore::OpenWriteBuffer(zCBuffer* buffer, int newMode, int newSaveGame, int newFlags, int ownsBuffer) {
    Close();
    if (!buffer || !AcceptsMode(newMode)) return false;
    inBuffer = 1;
    owns = ownsBuffer;
    BeginWrite(newMode, newSaveGame, newFlags);
    buffer->SwitchAccessMode(1);
    stream.AttachBuffer(buffer, true);
    Trace("D: ARC: Writing archive buffer (");
    WriteBodyHeader();
    return true;
}

// A null file returns before anything is closed. Ownership goes into the wrapper, so an owned file
// is also deleted when the mode is refused.
bool zCArchiverCore::OpenWriteFile(zFILE* file, int newMode, int newSaveGame, int newFlags, int ownsFile) {
    return file && OpenWriteOn(zArcWrapEngineFile(file, ownsFile != 0).release(), newMode, newSaveGame, newFlags, 0);
}

// Takes over `file` at once, so it is destroyed on a refusal too and callers must not use it
// afterwards. `owns` is set for the closing trace only; the stream holds the file itself.
bool zCArchiverCore::AttachFile(zCArchiveFile* file, bool writing, int newMode, int64_t origin) {
    std::unique_ptr<zCArchiveFile> access(file);
    Close();
    if (!access || !AcceptsMode(newMode)) return false;
    inBuffer = 0;
    owns = 1;
    stream.AttachFile(std::move(access), writing, origin);
    return true;
}

bool zCArchiverCore::OpenWriteOn(zCArchiveFile* file, int newMode, int newSaveGame, int newFlags, int64_t origin) {
    if (!AttachFile(file, true, newMode, origin)) return false;
    BeginWrite(newMode, newSaveGame, newFlags);
    WriteBodyHeader();
    return true;
}

// The state is set before the header is read, because reading depends on it. An empty source or a
// bad header closes the archiver again, which lets go of the file or buffer.
bool zCArchiverCore::BeginRead(int newMode, int newSaveGame, int newFlags) {
    Begin(STATE_READING, newMode, newSaveGame, newFlags);
    if (stream.AtEnd() || !ReadBodyHeader()) {
        Close();
        return false;
    }
    trace = mode != zARC_MODE_ASCII_PROPS;
    return true;
}

// The buffer remains the caller's and must outlive the reading: the stream's window points
// straight into its data.
bool zCArchiverCore::OpenReadBuffer(zCBuffer& buffer, int newMode, int newSaveGame, int newFlags) {
    Close();
    if (!AcceptsMode(newMode)) return false;
    inBuffer = 1;
    owns = 0;
    buffer.SwitchAccessMode(0);
    stream.AttachBuffer(&buffer, false);
    if (!BeginRead(newMode, newSaveGame, newFlags)) return false;
    Trace("D: ARC: Reading archive buffer (");
    return true;
}

bool zCArchiverCore::OpenReadFile(zFILE* file, int newMode, int newSaveGame, int newFlags, int ownsFile) {
    return file && OpenReadOn(zArcWrapEngineFile(file, ownsFile != 0).release(), newMode, newSaveGame, newFlags, 0);
}

bool zCArchiverCore::OpenReadOn(zCArchiveFile* file, int newMode, int newSaveGame, int newFlags, int64_t origin) {
    return AttachFile(file, false, newMode, origin) && BeginRead(newMode, newSaveGame, newFlags);
}

// Ends the archive in a fixed order: finish and flush, judge the result, let go of the target,
// then release the objects. Closing a closed archiver does nothing.
void zCArchiverCore::Close() {
    if (state == STATE_CLOSED) return;
    if (state == STATE_WRITING) {
        FinishWriting();
        stream.Flush();
    }
    if (owns && trace && !(arcFlags & zARC_FLAG_QUIET))
        zArcTrace(zSTRING("D: ARC: .. Closing (") + zSTRING(static_cast<int>(objects.Count())) + " objects)");
    // Asked only after the flush, as gathered bytes may fail no earlier than there.
    bool writeFailed = state == STATE_WRITING && stream.Failed();
    // Must come before Detach, which destroys the file access: a replacing file that was not
    // finished by then counts as incomplete. An archive that failed is passed on as incomplete.
    if (state == STATE_WRITING && stream.GetFileAccess() && !stream.GetFileAccess()->Finish(!writeFailed))
        writeFailed = true;
    // The caller learns of it through IsDamaged.
    if (writeFailed) damaged = true;
    if (inBuffer)
        DeleteBuffer();
    else
        stream.Detach();
    if (writeFailed) zERR_FAULT(Where("Close") + "the archive could not be written completely");
    // Drops the list's references; objects that nobody else holds are destroyed here.
    objects.Clear();
    chunks.clear();
    chainClasses.clear();
    lastChain.clear();
    lastChainClass = nullptr;
    ForgetArchive();
    owns = 0;
    inBuffer = 0;
    state = STATE_CLOSED;
}

// Detach still sets the buffer's position and may flush into it, so the buffer is deleted only
// afterwards. The pointer is fetched first because Detach clears it.
void zCArchiverCore::DeleteBuffer() {
    zCBuffer* buffer = stream.GetBufferObject();
    if (!buffer) return;
    stream.Detach();
    if (owns) delete buffer;
    owns = 0;
}

// Brings the object count and the gathered bytes into the buffer first, so the caller sees the
// archive as written so far. Null for an archive in a file.
zCBuffer* zCArchiverCore::GetBuffer() {
    StoreObjectCount();
    stream.Flush();
    return inBuffer ? stream.GetBufferObject() : nullptr;
}

void zCArchiverCore::GetBufferString(zSTRING& result) {
    result.clear();
    zCBuffer* buffer = stream.GetBufferObject();
    if (mode == zARC_MODE_BINARY || !inBuffer || !buffer || !Writing()) return;
    StoreObjectCount();
    // The zero byte ends the text for strnlen below, also where the buffer has used bytes behind
    // the writing position.
    stream.WriteU8(0);
    stream.Flush();
    // Just the buffer's own position goes back to the start; the stream keeps its writing position
    // and sets the buffer's again when it flushes.
    buffer->SetPosBytes(0);
    const auto* data = reinterpret_cast<const char*>(buffer->GetDataPtr());
    if (data) result.assign(data, strnlen(data, buffer->GetUsedBytes()));
}

zFILE* zCArchiverCore::GetFile() {
    zCArchiveFile* access = stream.GetFileAccess();
    return access ? access->GetFile() : nullptr;
}

// ---------------------------------------------------------------------------
// zCArchiverCore: entries

void zCArchiverCore::WriteVec3(const char* name, const zVECTOR3& value) { WriteValue(zTArcValue::VEC3, name, &value, 12); }

void zCArchiverCore::WriteRawFloat(const char* name, const void* data, uint32_t size) {
    if (!Writing()) return;
    // The data is written as 4-byte floats, so a size such as 10 has no meaning here and the entry
    // is left out.
    if (size % 4 != 0) {
        zERR_FATAL(Where("WriteRawFloat") + "raw float buffer has illegal size (mod4!=0): " + zSTRING(static_cast<unsigned>(size)));
        return;
    }
    WriteValue(zTArcValue::RAW_FLOAT, name, data, size);
}

// A string takes its length from the archive, so the size passed is 0. A missing entry gives an
// empty string.
zSTRING zCArchiverCore::ReadString(const char* name) {
    zSTRING v;
    ReadValue(zTArcValue::STRING, name, &v, 0);
    return v;
}

// Returns the zero vector when the entry is missing. The form below reports that instead and
// leaves the caller's vector as it was.
zVECTOR3 zCArchiverCore::ReadVec3(const char* name) {
    zVECTOR3 v(0, 0, 0);
    ReadValue(zTArcValue::VEC3, name, &v, 12);
    return v;
}

bool zCArchiverCore::ReadVec3(const char* name, zVECTOR3& value) { return ReadValue(zTArcValue::VEC3, name, &value, 12); }

zRGBA zCArchiverCore::ReadColor(const char* name) {
    zRGBA v(0, 0, 0, 0);
    ReadValue(zTArcValue::COLOR, name, &v, 4);
    return v;
}

// Takes x, y and z from 12 packed bytes. memcpy is used because these bytes need not be aligned
// for floats.
void zCArchiverCore::StoreVec3(const uint8_t* b, void* out) {
    auto* v = static_cast<zVECTOR3*>(out);
    std::memcpy(&v->x, b, 4);
    std::memcpy(&v->y, b + 4, 4);
    std::memcpy(&v->z, b + 8, 4);
}

// The bytes are stored as blue, green, red, alpha, while the text form lists red first; both must
// keep their own order for existing archives to read correctly.
void zCArchiverCore::StoreColor(const uint8_t* b, void* out) {
    auto* c = static_cast<zRGBA*>(out);
    c->b = b[0];
    c->g = b[1];
    c->r = b[2];
    c->alpha = b[3];
}

// A value cut short by the end of the data refuses the whole archive, since nothing behind it can
// be located reliably. Once damaged, it returns without touching `data`.
bool zCArchiverCore::ReadBytes(void* data, size_t size) {
    if (damaged) return false;
    if (stream.Read(data, size)) return true;
    Refuse(Where("ReadBinary") + "the archive ends inside a value");
    return false;
}


// ---------------------------------------------------------------------------
// zCArchiverCore: chunks

void zCArchiverCore::WriteChunkEnd() {
    if (!Writing()) return;
    if (chunks.empty()) {
        zERR_FATAL(Where("WriteChunkEnd") + "write chunk end with no open chunk !");
        return;
    }
    // Copied because the record leaves the stack before the mark is written: at that point the
    // number of open chunks is already that of the enclosing level.
    const zTChunkRecord chunk = chunks.back();
    chunks.pop_back();
    WriteChunkEndMark(chunk);
}

// Searches forward within the current chunk and leaves the stream behind the head of the chunk
// found, with its line in scanText. An empty name takes the next chunk whatever it is called.
// Archives read in fixed order are not searched.
bool zCArchiverCore::FindChunk(const char* name) {
    if (!Reading() || fixedOrder) return false;
    const std::string_view wanted = zArcCText(name);
    const int64_t start = stream.GetPos();
    int wraps = noReadSearchCycles ? 1 : 0;
    for (;;) {
        const Item item = ScanItem();
        if (item == Item::END) return false;
        if (item == Item::ENTRY) {
            if (!SkipEntryValue()) return false;
            continue;
        }
        if (item == Item::CHUNK_END) {
            // With chunks A, B and C and the position behind B, a search for A passes C, goes back
            // to the start once and finds A. The second time the end is met, the position returns
            // to where the search began. noReadSearchCycles counts as one round already made.
            if (wraps != 1 && !chunks.empty()) {
                stream.SetPos(chunks.back().startPos);
                ++wraps;
                continue;
            }
            stream.SetPos(start);
            return false;
        }
        if (item != Item::CHUNK_START) continue;
        // The chunk just met has no record on the stack, so SkipChunk(false) passes over it and
        // keeps the enclosing record.
        if (!wanted.empty() && zArcChunkLineName(scanText) != wanted) {
            SkipChunk(false);
            continue;
        }
        return true;
    }
}

bool zCArchiverCore::FindChunkStart(const char* name, zSTRING& line) {
    line.clear();
    if (!FindChunk(name)) return false;
    line.assign(scanText);
    return true;
}

// Finds the chunk and opens a record for it.
bool zCArchiverCore::ReadChunkHead(const char* name) {
    if (!FindChunkStart(name, chunkLine)) return false;
    zTChunkRecord& record = chunks.push();
    zArcParseChunkLine(chunkLine, record);
    // The position right behind the head line, to which searches inside this chunk return when
    // they wrap around.
    record.startPos = stream.GetPos();
    return true;
}

bool zCArchiverCore::ReadChunkStart(const char* name) {
    if (!Reading()) return false;
    // Nested objects are read by recursion through ReadObject, so this bound also limits how deep
    // the call stack can grow from the archive's contents.
    if (chunks.size() >= static_cast<size_t>(zARC_MAX_OPEN_CHUNKS)) {
        Refuse(Where("ReadChunkStart") + "chunks nested too deeply, archive refused");
        return false;
    }
    return ReadChunkHead(name);
}

// Opens the next chunk of any name and tells which it was. On failure the name is cleared and the
// version stays unchanged.
bool zCArchiverCore::ReadChunkStart(zSTRING& name, uint16_t& version) {
    if (!ReadChunkStart("")) {
        name.clear();
        return false;
    }
    name = chunks.back().name;
    version = chunks.back().version;
    return true;
}

bool zCArchiverCore::ReadChunkStart(const char* name, uint16_t& version) {
    if (!ReadChunkStart(name)) return false;
    version = chunks.back().version;
    return true;
}

// Starts inside an open chunk and stops behind its end mark, passing nested chunks whole. The
// result counts the items met, the end mark included: an entry followed by an empty nested chunk
// gives 4, a chunk with nothing left gives 1.
int zCArchiverCore::ScanToChunkEnd() {
    int depth = 1;
    int items = 0;
    while (depth > 0) {
        const Item item = ScanItem();
        if (item == Item::END) break;
        ++items;
        if (item == Item::ENTRY) {
            if (!SkipEntryValue()) break;
        } else if (item == Item::CHUNK_START) {
            ++depth;
        } else if (item == Item::CHUNK_END) {
            --depth;
        }
    }
    return items;
}

// With `remove` the current chunk is left for good; without it the record stays, as the searches
// need when they pass over a chunk. In a damaged archive the position is not moved, but the record
// is still removed, so LeaveChunksTo comes to an end.
void zCArchiverCore::SkipChunk(bool remove) {
    if (chunks.empty() || state != STATE_READING) return;
    if (!damaged) SkipRestOfChunk();
    if (remove) chunks.pop_back();
}

void zCArchiverCore::LeaveChunksTo(size_t depth) {
    while (chunks.size() > depth) SkipChunk(true);
}

uint16_t zCArchiverCore::GetCurrentChunkVersion() {
    return state == STATE_READING && !chunks.empty() ? chunks.back().version : 0;
}

// Gives the nearest object around the one being read, or null at the top. It relies on ReadObject
// registering an object before reading its contents. No reference is added here for the caller.
zCObject* zCArchiverCore::GetParentObject() {
    if (state != STATE_READING || chunks.size() < 2) return nullptr;
    // Starts one below the innermost chunk, which is the object asking: with 3 open chunks it
    // looks at 1, then 0. Chunks without a class only group entries and are passed over.
    for (size_t i = chunks.size() - 1; i-- > 0;) {
        const zSTRING& classText = chunks[i].classText;
        if (!classText.empty() && classText[0] != '%') return objects.Get(chunks[i].objectIndex);
    }
    return nullptr;
}

// Looks from the present position to the chunk's end and then once more from its start, so entries
// read in the order written are found at once. A failed search goes to the chunk's start, where
// FindChunk returns to its starting place.
bool zCArchiverCore::FindEntry(const char* name, zSTRING& value) {
    if (Reading() && BeginEntrySearch(name)) {
        int wraps = noReadSearchCycles ? 1 : 0;
        for (;;) {
            const Item item = ScanItem();
            if (item == Item::END) break;
            if (item == Item::ENTRY) {
                if (EntryMatches(name, value)) return true;
                // The value behind another entry's name is data, whatever it looks like.
                if (!SkipEntryValue()) break;
            } else if (item == Item::CHUNK_START) {
                // Entries of nested chunks belong to other objects; an equal name in there must
                // not match.
                SkipChunk(false);
            } else if (item == Item::CHUNK_END) {
                if (chunks.empty()) return false;
                stream.SetPos(chunks.back().startPos);
                if (wraps == 1) break;
                ++wraps;
            }
        }
        if (!chunks.empty() && !damaged) stream.SetPos(chunks.back().startPos);
    }
    // Lets the archiver give the value its form for a missing entry, also when the search could
    // not begin.
    EntryMissing(name, value);
    return false;
}

// ---------------------------------------------------------------------------
// zCArchiverCore: objects

const zSTRING& zCArchiverCore::ClassChainOf(zCClassDef* classDef) {
    // Kept for the archiver's lifetime and not dropped by Close: the chain depends on the
    // registered classes, not on the archive.
    auto it = classChains.find(classDef);
    if (it == classChains.end()) it = classChains.emplace(classDef, zArcClassChain(classDef)).first;
    return it->second;
}

// Writes the object whole even if it is already in the archive; the pointer form below is the one
// that writes references.
void zCArchiverCore::WriteObject(const char* name, zCObject& object) {
    if (!Writing()) return;
    // Class chains and version checksums exist once the registration is closed.
    if (!zCClassDef::IsRegistrationClosed()) zCClassDef::CloseRegistration();
    zCClassDef* classDef = object.GetClassDescriptor();
    if (!classDef) {
        zERR_FATAL(Where("WriteObject") + "zCObject without ClassDef, zCLASS_.. macros missing");
        return;
    }
    if (nullsUnarchived && (classDef->GetClassFlags() & zCLASS_FLAG_NO_ARCHIVE)) {
        WriteChunkStart(name, zARC_CLASS_NULL, 0, 0);
        WriteChunkEnd();
        return;
    }
    // Listed before its contents are written. If A holds B and B points back to A, A gets 0 and B
    // gets 1, and the way back is written as a reference to 0 instead of recursing without end.
    const uint32_t index = objects.Append(&object);
    WriteChunkStart(name, ClassChainOf(classDef).c_str(), classDef->GetArchiveVersionSum(), index);
    object.WriteToArchive(*this);
    WriteChunkEnd();
}

void zCArchiverCore::WriteObject(const char* name, zCObject* object) {
    if (!Writing()) return;
    // Null and objects of classes that are not archived look the same in the archive, and both are
    // read back as null.
    if (!object || (object->GetClassDescriptor()->GetClassFlags() & zCLASS_FLAG_NO_ARCHIVE)) {
        WriteChunkStart(name, zARC_CLASS_NULL, 0, 0);
        WriteChunkEnd();
        return;
    }
    // Every object in the list was written whole, so the written-objects map
    // answers what a walk through the list would.
    const int64_t index = objects.FindWritten(object);
    if (index >= 0) {
        WriteChunkStart(name, zARC_CLASS_REFERENCE, 0, static_cast<uint32_t>(index));
        WriteChunkEnd();
        return;
    }
    WriteObject(name, *object);
}

// Resolves a class chain, asking the last one found, then the archive's own table, then the
// registered classes.
zCClassDef* zCArchiverCore::GetClassDefFromString(const zSTRING& classChain) {
    // Objects of one class tend to follow each other.
    if (lastChainClass && classChain == lastChain) return lastChainClass;
    auto it = chainClasses.find(classChain);
    // An unknown chain is stored as null too, so the registered classes are searched only once for
    // it per archive.
    if (it == chainClasses.end()) it = chainClasses.emplace(classChain, zArcFindClassOfChain(classChain)).first;
    // Only a class that was found becomes the shortcut, which is why a null lastChainClass can
    // mean that there is none.
    if (it->second) {
        lastChain = classChain;
        lastChainClass = it->second;
    }
    return it->second;
}

// An unknown class gives null without a message; a known class that yields no instance is a fault.
// The caller owns the new object's first reference.
zCObject* zCArchiverCore::CreateObject(const zSTRING& classChain) {
    zCClassDef* classDef = GetClassDefFromString(classChain);
    if (!classDef) return nullptr;
    zCObject* object = classDef->CreateNewInstance();
    if (!object) zERR_FAULT(Where("CreateObject") + "could not create object for: " + classChain + InFile());
    return object;
}

bool zCArchiverCore::RegisterObject(uint32_t index, zCObject* object) {
    // An archive of this size cannot hold more objects than this, so a larger index is wrong. It
    // is refused before the list would grow to it.
    if (int64_t(index) > stream.GetDataEnd() / zARC_MIN_OBJECT_BYTES) {
        Refuse(zSTRING("D: zArchiver(::ReadObject): object index out of range, archive refused: ") +
               zSTRING(static_cast<unsigned>(index)));
        return false;
    }
    // No index is given twice, the first neither: a search that wraps around
    // would otherwise read the same object chunk again and again.
    if (objects.Get(index)) {
        Refuse("D: zArchiver(::ReadObject): Archiver tried to overwrite object in its list. Did you try to load an incompatible savegame?");
        return false;
    }
    objects.Put(index, object);
    return true;
}

// Reads one object, reference or null chunk. Without `objectUseThis` the caller receives a
// reference of its own, besides the one the list holds; `objectUseThis` is returned without an
// added one. If no chunk is found it is returned unchanged, but a damaged archive gives null.
zCObject* zCArchiverCore::ReadObject(const char* name, zCObject* objectUseThis) {
    if (!Reading()) return damaged ? nullptr : objectUseThis;
    if (!ReadChunkStart(name)) return damaged ? nullptr : objectUseThis;
    const size_t outerDepth = chunks.size() - 1;
    const zSTRING& classText = chunks.back().classText;  // valid until the next chunk is read
    const uint32_t index = chunks.back().objectIndex;
    const uint16_t version = chunks.back().version;
    const char kind = classText.empty() ? '\0' : classText[0];

    // A null chunk gives null even when the caller supplied an object.
    if (kind == '%') {
        SkipChunk(true);
        return nullptr;
    }
    if (kind == zARC_CLASS_REFERENCE[0]) {
        // References point backwards, since the writer emits them for objects already listed; an
        // index beyond the list cannot be right.
        if (index >= objects.Count()) {
            Refuse(zSTRING("D: zArchiver(::ReadObject): objRef, illegal object index: ") + zSTRING(static_cast<unsigned>(index)));
            return nullptr;
        }
        zCObject* found = objects.Get(index);
        // The slot is null if the object was skipped, for instance because its class is unknown,
        // while a later index made the list grow past it.
        if (!found) {
            Refuse(zSTRING("D: zArchiver(::ReadObject): objRef, referenced object has not been read, object index: ") +
                   zSTRING(static_cast<unsigned>(index)));
            return nullptr;
        }
        SkipChunk(true);
        // The caller's object wins over the referenced one; the reference chunk is merely
        // consumed.
        if (objectUseThis) return objectUseThis;
        found->AddReference();
        return found;
    }

    zCObject* object = objectUseThis;
    if (objectUseThis) {
        zCClassDef* fileClass = GetClassDefFromString(classText);
        zCClassDef* objectClass = objectUseThis->GetClassDescriptor();
        if (!ClassFits(fileClass, objectClass)) {
            zERR_FAULT(zSTRING("D: zArchiver(::ReadObject): skipping object-chunk, class from file does not match "
                               "class from 'objectUseThis', file: ") +
                       (fileClass ? fileClass->GetClassName() : zSTRING("%")) +
                       ", obj: " + objectClass->GetClassName() + InFile());
            // Registered although its contents are skipped, so that later references to this index
            // find the caller's object instead of refusing the archive.
            if (!RegisterObject(index, objectUseThis)) return nullptr;
            SkipChunk(true);
            return objectUseThis;
        }
    } else {
        object = CreateObject(classText);
        if (!object) {
            SkipChunk(true);
            return nullptr;
        }
    }
    // Contents of a version the class cannot read are skipped. The object is not registered then,
    // and a newly created one is released again.
    if (!VersionFits(version, object)) {
        SkipChunk(true);
        if (objectUseThis) return objectUseThis;
        object->Release();
        return nullptr;
    }
    // Registered before its contents are read, as the writer lists it before writing them:
    // references back to it and GetParentObject depend on this.
    if (!RegisterObject(index, object)) {
        if (!objectUseThis) object->Release();
        return nullptr;
    }
    object->ReadFromArchive(*this);
    // Chunks the object left open are left with it.
    LeaveChunksTo(outerDepth);
    // The contents broke off, so a half-filled object is not handed out. This releases the
    // caller's reference; the list keeps its own until the archive is closed.
    if (damaged) {
        if (!objectUseThis) object->Release();
        return nullptr;
    }
    return object;
}
