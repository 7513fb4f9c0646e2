#include "engine/foundation/zArchiverStream.h"

#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace {

// Read-ahead block of a file, and the size at which gathered writes go out.
constexpr size_t kReadBlock = 256 * 1024;
constexpr size_t kWriteBlock = 256 * 1024;

// An engine file seen through positioned reads and writes.
class zCArchiveEngineFile final : public zCArchiveFile {
public:
    zCArchiveEngineFile(zFILE* f, bool ownsFile) : file(f), owns(ownsFile) {}
    ~zCArchiveEngineFile() override {
        if (!owns) return;
        if (file->HasOpenHandle()) file->Close();
        delete file;
    }
    int64_t Size() override {
        const int size = file->GetFileSize();
        return size < 0 ? 0 : size;
    }
    int64_t Tell() override {
        const int position = file->GetReadPosition();
        return position < 0 ? 0 : position;
    }
    bool Seek(int64_t position) override {
        return position >= 0 && position <= INT32_MAX && file->SetReadPosition(static_cast<int>(position)) == 0;
    }
    int Read(void* data, int size) override { return size <= 0 ? 0 : file->Read(data, size); }
    bool Write(const void* data, int size) override { return size <= 0 || file->Write(data, size) == size; }
    zFILE* GetFile() override { return file; }

private:
    zFILE* file;
    bool owns;
};

int missingEntries = 0;

}  // namespace

std::unique_ptr<zCArchiveFile> zArcWrapEngineFile(zFILE* file, bool owns) {
    if (!file) return nullptr;
    return std::make_unique<zCArchiveEngineFile>(file, owns);
}

// ---------------------------------------------------------------------------
// zCArchiveStream

void zCArchiveStream::SetWindow(const uint8_t* data, int64_t start, size_t length) {
    window = data;
    windowStart = start;
    windowLength = length;
    off = 0;
    const int64_t below = limit - start;
    avail = below <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(below, static_cast<int64_t>(length)));
}

void zCArchiveStream::AttachBuffer(zCBuffer* buf, bool forWriting) {
    Detach();
    buffer = buf;
    writing = forWriting;
    failed = false;
    origin = 0;
    if (writing) {
        writePos = pendingStart = buffer->GetPosBytes();
        pending.clear();
    } else {
        dataEnd = limit = buffer->GetUsedBytes();
        SetWindow(buffer->GetDataPtr(), 0, static_cast<size_t>(dataEnd));
        off = std::min<size_t>(buffer->GetPosBytes(), windowLength);
    }
}

void zCArchiveStream::AttachFile(std::unique_ptr<zCArchiveFile> f, bool forWriting, int64_t fileOrigin) {
    Detach();
    file = std::move(f);
    writing = forWriting;
    failed = false;
    origin = fileOrigin;
    const int64_t start = std::max<int64_t>(0, file->Tell() - origin);
    if (writing) {
        writePos = start;
        pending.clear();
        pendingStart = start;
    } else {
        dataEnd = limit = std::max<int64_t>(0, file->Size() - origin);
        SetWindow(nullptr, std::min(start, dataEnd), 0);
    }
}

void zCArchiveStream::Detach() {
    if (writing) {
        Flush();
    } else if (file) {
        file->Seek(origin + GetPos());
    } else if (buffer) {
        buffer->SetPosBytes(static_cast<int>(GetPos()));
    }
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
    writePos = pendingStart = 0;
}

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

void zCArchiveStream::Flush() {
    if (!writing) return;
    FlushWrites();
    if (file)
        file->Seek(origin + writePos);
    else if (buffer)
        buffer->SetPosBytes(static_cast<int>(std::min<int64_t>(writePos, INT32_MAX)));
}

void zCArchiveStream::SetPos(int64_t position) {
    if (position < 0) position = 0;
    if (writing) {
        writePos = position;
        return;
    }
    position = std::min(position, dataEnd);
    if (position >= windowStart && position <= windowStart + static_cast<int64_t>(windowLength)) {
        off = static_cast<size_t>(position - windowStart);
    } else {
        SetWindow(nullptr, position, 0);
    }
}

void zCArchiveStream::SetLimit(int64_t end) {
    const int64_t pos = GetPos();
    limit = std::clamp<int64_t>(end, 0, dataEnd);
    const size_t keepOff = off;
    SetWindow(window, windowStart, windowLength);
    off = keepOff;
    (void)pos;
}

bool zCArchiveStream::Refill() {
    if (!file) return false;
    const int64_t pos = GetPos();
    if (pos >= limit) return false;
    if (cache.size() < kReadBlock) cache.resize(kReadBlock);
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

int zCArchiveStream::SlowGetByte() {
    if (off < avail || Refill()) return window[off++];
    return -1;
}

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
            if (tabs == n) continue;
            p += tabs;
            n -= tabs;
            leading = false;
        }
        const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', n));
        const size_t span = lf ? static_cast<size_t>(lf - p) : n;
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

void zCArchiveStream::Write(const void* data, size_t size) {
    if (size == 0 || !IsAttached()) return;
    if (pending.empty()) {
        pendingStart = writePos;
    } else if (writePos < pendingStart || writePos > pendingStart + static_cast<int64_t>(pending.size())) {
        FlushWrites();
        pendingStart = writePos;
    }
    const auto at = static_cast<size_t>(writePos - pendingStart);
    if (at + size > pending.size()) {
        pending.resize(at + size);
    }
    std::memcpy(pending.data() + at, data, size);
    writePos += static_cast<int64_t>(size);
    if (pending.size() >= kWriteBlock && writePos == pendingStart + static_cast<int64_t>(pending.size())) {
        FlushWrites();
        pendingStart = writePos;
    }
}

void zCArchiveStream::FlushWrites() {
    if (pending.empty()) return;
    const auto size = static_cast<int>(pending.size());
    if (buffer) {
        buffer->SetPosBytes(static_cast<int>(std::min<int64_t>(pendingStart, INT32_MAX)));
        if (pendingStart > INT32_MAX || buffer->WriteBytes(pending.data(), size) != size) failed = true;
    } else if (file) {
        if (!file->Seek(origin + pendingStart) || !file->Write(pending.data(), size)) failed = true;
    }
    pending.clear();
}

// ---------------------------------------------------------------------------
// zCArchiveObjectList

void zCArchiveObjectList::Clear() {
    // Released last first; an object's release may not reach back into the list.
    std::vector<zCObject*> held;
    held.swap(objects);
    written.clear();
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        if (*it) (*it)->Release();
}

uint32_t zCArchiveObjectList::Append(zCObject* object) {
    const auto index = static_cast<uint32_t>(objects.size());
    object->AddReference();
    objects.push_back(object);
    written[object] = static_cast<int32_t>(index);
    return index;
}

int64_t zCArchiveObjectList::FindWritten(zCObject* object) {
    const auto it = written.find(object);
    return it == written.end() ? -1 : it->second;
}

void zCArchiveObjectList::Grow(uint32_t count) {
    if (objects.size() < count) objects.resize(count, nullptr);
}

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
    zSTRING chain = classDef->GetClassName();
    for (zCClassDef* base = classDef->GetBaseClassDef(); base; base = base->GetBaseClassDef()) {
        if (base->IsAbstract()) continue;
        chain += ':';
        chain += base->GetClassName();
    }
    return chain;
}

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

uint32_t zArcParseDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + uint32_t(text[i] - '0');
    return negative ? 0u - value : value;
}

std::string_view zArcChunkLineName(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '[')) ++i;
    const size_t start = i;
    while (i < t.size() && t[i] != ' ' && t[i] != '[') ++i;
    return t.substr(start, i - start);
}

void zArcParseChunkLine(std::string_view line, zTChunkRecord& out) {
    std::string_view words[4];
    int n = 0;
    size_t i = 0;
    while (n < 4 && i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        words[n++] = line.substr(start, i - start);
    }
    // The index: "]" also ends it.
    const std::string_view name = zArcChunkLineName(line);
    std::string_view index = words[3];
    while (!index.empty() && index.front() == ']') index.remove_prefix(1);
    index = index.substr(0, index.find(']'));
    out.name.assign(name.data(), name.size());
    out.classText.assign(words[1].data(), words[1].size());
    out.version = static_cast<uint16_t>(zArcParseDecimal(words[2]));
    out.objectIndex = zArcParseDecimal(index);
}

void zArcAppendInt(std::string& out, int64_t value) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, value);
    out.append(text, r.ptr);
}

void zArcAppendFloat(std::string& out, float value) {
    char text[40];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::general, 9);
    out.append(text, r.ptr);
}

void zArcCountMissingEntry(const char* name) {
    if (name && std::strcmp(name, "pack") == 0) return;
    if (++missingEntries == 100) zERR_FAULT("M: really many entries not found! The archive is probably outdated.");
}

// For tests: the counter starts again at `value`.
void zArcSetMissingEntryCount(int value) { missingEntries = value; }
int zArcGetMissingEntryCount() { return missingEntries; }
