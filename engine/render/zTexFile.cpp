/*
 * Moves pixels between texture files and a zCTextureExchange holder: compiled textures are read
 * and written, TGA images are read. The ByName methods turn a name into an open file, the base
 * class wraps that file in a stream, and LoadFromStream or SaveToStream does the work, so memory
 * streams take the same path. A load runs in a fixed order: header, checks, SetTextureInfo, then
 * the palette and level buffers. Decoding state is kept in members of the format object, so two
 * loads must not run on one object at the same time. Once the holder is locked, it is unlocked on
 * the failure paths too.
 */
#include "engine/render/zTexFile.h"

#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"

#include <algorithm>
#include <cstring>
#include <memory>

zCLASS_DEFINITION_ABSTRACT(zCTextureFileFormat, zCObject, 0, 0)
zCLASS_DEFINITION(zCTextureFileFormatTGA, zCTextureFileFormat, 0, 0)
zCLASS_DEFINITION(zCTextureFileFormatInternal, zCTextureFileFormat, 0, 1)

// ---- streams ----------------------------------------------------------------

int zCTexStreamFile::Read(void* data, int size) { return size <= 0 ? 0 : std::max(0, file.Read(data, size)); }
// Like Read, this turns a negative result from the file into 0, so a caller detects failure just
// by comparing the count with the size it asked for.
int zCTexStreamFile::Write(const void* data, int size) { return size <= 0 ? 0 : std::max(0, file.Write(data, size)); }
int64_t zCTexStreamFile::Pos() { return file.GetReadPosition(); }
bool zCTexStreamFile::Seek(int64_t position) {
    // SetReadPosition takes an int, so a position above INT32_MAX is refused here instead of being
    // cut down by the cast.
    if (position < 0 || position > INT32_MAX) return false;
    return file.SetReadPosition(static_cast<int>(position)) == 0;
}
zCTexStreamFile::zCTexStreamFile(zFILE& f) : file(f), size(f.GetFileSize()) {}

// Gives -1 when either the size or the position is unknown, which callers take as "do not check".
// With a size of 100 and a position of 36 it gives 64; a position past the recorded size gives 0.
int64_t zCTexStreamFile::Remaining() {
    const int pos = file.GetReadPosition();
    if (size < 0 || pos < 0) return -1;
    return std::max<int64_t>(0, size - pos);
}

// Copies what is left when less than the request remains: 4 bytes asked for at position 8 of a
// 10-byte source give 2. A stream made for writing has no readData and gives 0.
int zCTexStreamMemory::Read(void* data, int size) {
    if (size <= 0 || !readData || pos >= readSize) return 0;
    const size_t n = std::min(static_cast<size_t>(size), readSize - pos);
    std::memcpy(data, readData + pos, n);
    pos += n;
    return static_cast<int>(n);
}

// Overwrites from the current position and grows `bytes` only for the part past its end. A stream
// made over given bytes refuses to write, so the caller's memory stays unchanged.
int zCTexStreamMemory::Write(const void* data, int size) {
    if (size <= 0 || readData) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    // Seek refuses positions past the end, so this applies when the owner has shortened the public
    // `bytes` since the last write; the gap is filled with zeros.
    if (pos > bytes.size()) bytes.resize(pos);
    const size_t end = pos + static_cast<size_t>(size);
    if (end > bytes.size()) bytes.resize(end);
    std::memcpy(bytes.data() + pos, p, static_cast<size_t>(size));
    pos = end;
    return size;
}

// The end itself is a valid position, from which a read gives 0 and a write appends.
bool zCTexStreamMemory::Seek(int64_t position) {
    const size_t size = readData ? readSize : bytes.size();
    if (position < 0 || static_cast<uint64_t>(position) > size) return false;
    pos = static_cast<size_t>(position);
    return true;
}

// In a writing stream this measures against what has been written so far, so it is 0 right after
// appending.
int64_t zCTexStreamMemory::Remaining() {
    const size_t size = readData ? readSize : bytes.size();
    return pos >= size ? 0 : static_cast<int64_t>(size - pos);
}

namespace {

// Without an options object the directory is empty text, and the callers then use the bare name as
// the path.
zSTRING DirectoryText(int index) { return zoptions ? zoptions->GetDirectoryText(index) : zSTRING(); }

// The caller owns the object through the pointer, which may be null and is tested before use.
std::unique_ptr<zFILE> NewFile(const zSTRING& path) { return std::unique_ptr<zFILE>(zNewFileObject(path)); }

// Strips a leading directory text (case-insensitive); the remainder is what
// the name says below that directory.
bool StripDirectory(const zSTRING& name, const zSTRING& dir, zSTRING& rest) {
    // Leading backslashes are dropped from both texts, so "\DATA\TEX\" matches "data\tex\wall.tga"
    // and leaves "WALL.TGA". The remainder is upper case, whatever the case of the name.
    zSTRING d = dir.Upper();
    zSTRING n = name.Upper();
    while (!d.empty() && d[0] == '\\') d.erase(0, 1);
    while (!n.empty() && n[0] == '\\') n.erase(0, 1);
    // An empty directory is a prefix of every name, so the whole name is the remainder.
    if (d.empty()) {
        rest = n;
        return true;
    }
    if (n.compare(0, d.size(), d) != 0) return false;
    rest = n.substr(d.size());
    return true;
}

}  // namespace

// ---- base -------------------------------------------------------------------

bool zCTextureFileFormat::LoadFromFile(zFILE& file, zCTextureExchange* exchange) {
    // The stream only refers to the file; opening and closing it stay with the caller.
    zCTexStreamFile stream(file);
    return LoadFromStream(stream, exchange);
}

bool zCTextureFileFormat::SaveToFile(zFILE& file, zCTextureExchange* exchange) {
    zCTexStreamFile stream(file);
    return SaveToStream(stream, exchange);
}

// ---- compiled texture files ---------------------------------------------------

namespace {

// Writes the lowest byte first whatever the byte order of the machine: 0x00010203 is stored as 03
// 02 01 00. ReadHeader puts the words together in the same order.
bool WriteU32(zCTexStream& s, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return s.Write(b, 4) == 4;
}

// Counts the halvings of the longer side down to 1, plus the full-size level: 256x64 gives 9
// levels. Odd sides round down, so 100 goes 50, 25, 12, 6, 3, 1 and gives 7.
int MaxMipCount(int width, int height) {
    int side = std::max(width, height);
    int levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

// Bytes of the whole stored chain (palette included).
int64_t ChainBytes(const zTTexInfo& info) {
    // The sum is 64-bit because the sides come from a file and may be as large as MAX_SIDE.
    int64_t total = info.format == zTEXFMT_PAL8 ? zTEX_PALETTE_BYTES : 0;
    for (int level = 0; level < info.mipCount; ++level) total += zTexLevelBytes(info, level);
    return total;
}

// A record read from a file: usable format, sides and mip count, and a chain
// that fits into the bytes left (when known).
bool CheckStoredInfo(const zTTexInfo& info, int64_t remaining) {
    // The order of the tests matters: format and sides must be in range before the mip count can
    // be judged, and the mip count must be bounded before ChainBytes loops over it.
    if (!zIsTexFormatValid(info.format)) return false;
    if (info.width < 1 || info.height < 1 || info.width > zCTextureFileFormatInternal::MAX_SIDE ||
        info.height > zCTextureFileFormatInternal::MAX_SIDE)
        return false;
    if (info.mipCount < 1 || info.mipCount > MaxMipCount(info.width, info.height)) return false;
    // A negative `remaining` means the stream does not know its length; the chain is then accepted
    // here and a short file shows up later as a failed read.
    if (remaining >= 0 && ChainBytes(info) > remaining) return false;
    return true;
}

// Reads one level into a buffer whose rows lie `pitch` bytes apart. The file has no padding
// between rows, so the buffer is filled in one read if its rows are equally tight, and row by row
// otherwise.
bool ReadLevel(zCTexStream& s, const zTTexInfo& info, int level, uint8_t* buffer, int pitch) {
    const int64_t rowBytes = zTexRowBytes(info.format, zTexLevelWidth(info, level));
    const int64_t levelBytes = zTexLevelBytes(info, level);
    if (levelBytes == 0) return true;
    // Block formats are taken in one piece whatever the pitch, because their data is not laid out
    // as one run of bytes per pixel row.
    if (rowBytes == pitch || zIsTexFormatBlock(info.format)) {
        return s.Read(buffer, static_cast<int>(levelBytes)) == levelBytes;
    }
    // Rows closer together than their own length would overwrite one another.
    if (pitch < rowBytes) return false;
    const int rows = zTexLevelHeight(info, level);
    for (int r = 0; r < rows; ++r)
        if (s.Read(buffer + static_cast<ptrdiff_t>(r) * pitch, static_cast<int>(rowBytes)) != rowBytes) return false;
    return true;
}

// The counterpart of ReadLevel: the holder's row padding is left out, so the stored size of a
// level depends on format and sides, not on the pitch.
bool WriteLevel(zCTexStream& s, const zTTexInfo& info, int level, const uint8_t* buffer, int pitch) {
    const int64_t rowBytes = zTexRowBytes(info.format, zTexLevelWidth(info, level));
    const int64_t levelBytes = zTexLevelBytes(info, level);
    if (levelBytes == 0) return true;
    if (rowBytes == pitch || zIsTexFormatBlock(info.format)) {
        return s.Write(buffer, static_cast<int>(levelBytes)) == levelBytes;
    }
    const int rows = zTexLevelHeight(info, level);
    for (int r = 0; r < rows; ++r)
        if (s.Write(buffer + static_cast<ptrdiff_t>(r) * pitch, static_cast<int>(rowBytes)) != rowBytes) return false;
    return true;
}

}  // namespace

bool zCTextureFileFormatInternal::SaveToStream(zCTexStream& s, zCTextureExchange* exchange) {
    if (!exchange || !exchange->Lock(zTEX_LOCK_READ)) return false;
    const zTTexInfo saved = exchange->GetTextureInfo();
    // Four magic bytes, a version word and the seven words below make 4 + 4 + 28 = 36 bytes, which
    // must stay equal to HEADER_BYTES. Version 0 is the one ReadHeader accepts.
    bool ok = s.Write("ZTEX", 4) == 4 && WriteU32(s, 0);
    const uint32_t words[7] = {static_cast<uint32_t>(saved.format),   static_cast<uint32_t>(saved.width),
                               static_cast<uint32_t>(saved.height),   static_cast<uint32_t>(saved.mipCount),
                               static_cast<uint32_t>(saved.refWidth), static_cast<uint32_t>(saved.refHeight),
                               saved.averageColor.GetPacked()};
    for (uint32_t w : words) ok = ok && WriteU32(s, w);
    if (ok) {
        // The palette comes straight after the header, and whether the holder returns one decides
        // if it is written. ChainBytes counts a palette for zTEXFMT_PAL8 alone, so holder and
        // format have to agree.
        if (const void* pal = exchange->GetPaletteBuffer()) ok = s.Write(pal, zTEX_PALETTE_BYTES) == zTEX_PALETTE_BYTES;
    }
    // Levels are stored from smallest to largest. That lets ReadBody stop early when the large
    // ones are not wanted.
    for (int level = saved.mipCount - 1; ok && level >= 0; --level) {
        void* buffer = nullptr;
        int pitch = 0;
        ok = exchange->GetTextureBuffer(level, buffer, pitch) && buffer &&
             WriteLevel(s, saved, level, static_cast<const uint8_t*>(buffer), pitch);
    }
    // Unlock stands first so that it also runs after a failed write; its own failure makes the
    // save fail as well.
    return exchange->Unlock() && ok;
}

// Fills `info` with the values as they stand in the file. They are not checked until ReadBody, so
// a caller that reads the header alone must not rely on their ranges.
bool zCTextureFileFormatInternal::ReadHeader(zCTexStream& s) {
    uint8_t bytes[HEADER_BYTES];
    if (s.Read(bytes, HEADER_BYTES) != HEADER_BYTES) return false;
    // Each byte is widened to 32 bits before the shift, so a high top byte does not move into the
    // sign bit of an int.
    const auto word = [&bytes](int at) {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    const uint32_t version = word(4);
    uint32_t words[7];
    // The words start after magic and version, at offsets 8, 12 and so on up to 32, the last four
    // of the 36 bytes.
    for (int i = 0; i < 7; ++i) words[i] = word(8 + 4 * i);
    // The magic is not compared: files that carry version 0 are read.
    if (version != 0) return false;
    info.format = static_cast<int32_t>(words[0]);
    info.width = static_cast<int32_t>(words[1]);
    info.height = static_cast<int32_t>(words[2]);
    info.mipCount = static_cast<int32_t>(words[3]);
    info.refWidth = static_cast<int32_t>(words[4]);
    info.refHeight = static_cast<int32_t>(words[5]);
    info.averageColor.SetPacked(words[6]);
    return true;
}

bool zCTextureFileFormatInternal::LoadFromStream(zCTexStream& s, zCTextureExchange* exchange) {
    if (!ReadHeader(s)) {
        zERR_FAULT(zSTRING("D: TEX: damaged or unsupported header") + zReadingFile());
        return false;
    }
    // Without skip the stream is left in front of the levels that were dropped, which does not
    // matter when nothing follows the texture.
    return ReadBody(s, exchange, false);
}

// Needs a successful ReadHeader just before it, with the stream still right behind the header.
// `info` is reduced in place, so afterwards it describes the texture as loaded, not as stored.
bool zCTextureFileFormatInternal::ReadBody(zCTexStream& s, zCTextureExchange* exchange, bool skip) {
    if (!exchange) return false;
    // Checked before levels are dropped, so the file must hold the full stored chain even if only
    // its small levels will be read.
    if (!CheckStoredInfo(info, s.Remaining())) {
        zERR_FAULT(zSTRING("D: TEX: texture header does not describe a readable texture") + zReadingFile());
        return false;
    }
    // Scales a reference side by sizeBias powers of two and caps it at maxSize: a side of 1024
    // gives 512 with a bias of -1 and 2048 with a bias of 1. Shifts of 32 or more are answered
    // directly, and a negative result becomes 1.
    const auto limit = [this](int32_t ref) {
        int64_t l = ref;
        if (sizeBias >= 0) l = sizeBias >= 32 ? (ref > 0 ? INT64_MAX : 0) : l << sizeBias;
        else l = sizeBias <= -32 ? 0 : l >> -sizeBias;
        l = std::min<int64_t>(l, maxSize);
        return l < 0 ? int64_t{1} : l;
    };
    const int64_t widthLimit = limit(info.refWidth);
    const int64_t heightLimit = limit(info.refHeight);
    int64_t skipBytes = 0;
    // Drops the largest level until both sides fit or one level is left, so a texture without
    // smaller levels loads at full size. With limits of 512, a 1024x512 texture with 11 levels
    // becomes 512x256 with 10, and skipBytes holds the size of the dropped level.
    while ((info.width > widthLimit || info.height > heightLimit) && info.mipCount > 1) {
        skipBytes += zTexLevelBytes(info, 0);
        info.width = std::max(1, info.width >> 1);
        info.height = std::max(1, info.height >> 1);
        --info.mipCount;
    }

    if (!exchange->Lock(zTEX_LOCK_WRITE)) return false;
    // The holder must know the reduced size, format and mip count before it is asked for buffers.
    bool ok = exchange->SetTextureInfo(info);
    if (ok) {
        if (void* pal = exchange->GetPaletteBuffer()) ok = s.Read(pal, zTEX_PALETTE_BYTES) == zTEX_PALETTE_BYTES;
    }
    // The same smallest-first order as in SaveToStream; the count is already reduced, so the loop
    // ends before the dropped levels.
    for (int level = info.mipCount - 1; ok && level >= 0; --level) {
        void* buffer = nullptr;
        int pitch = 0;
        ok = exchange->GetTextureBuffer(level, buffer, pitch) && buffer &&
             ReadLevel(s, info, level, static_cast<uint8_t*>(buffer), pitch);
    }
    // The dropped levels lie together at the end of the chain, so one seek passes them and reaches
    // whatever follows the texture.
    if (ok && skip && skipBytes > 0) ok = s.Seek(s.Pos() + skipBytes);
    if (!ok) zERR_FAULT(zSTRING("D: TEX: texture data is damaged or cut short") + zReadingFile());
    return exchange->Unlock() && ok;
}

bool zCTextureFileFormatInternal::LoadByName(const zSTRING& name, zCTextureExchange* exchange) {
    // The name is checked before it is joined to the directory, so that the path stays below it.
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT("D: TEX: refused texture name \"" + name + "\"" + zReadingFile());
        return false;
    }
    std::unique_ptr<zFILE> file = NewFile(DirectoryText(DIR_COMPILED_TEXTURES) + name);
    if (!file) return false;
    if (file->Open(false) != 0) return false;
    const zCReadingFile reading(name);
    const bool ok = LoadFromFile(*file, exchange);
    file->Close();
    return ok;
}

bool zCTextureFileFormatInternal::SaveByName(const zSTRING& name, zCTextureExchange* exchange) {
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT("D: TEX: refused texture name \"" + name + "\"" + zReadingFile());
        return false;
    }
    // Written beside the old file, which it replaces only when whole.
    const zSTRING target = DirectoryText(DIR_COMPILED_TEXTURES) + name;
    zFILE* temp = zCreateFileBeside(target);
    if (!temp) return false;
    const bool ok = SaveToFile(*temp, exchange);
    // The temporary file is handed over after a failed save too, with `ok` telling the two cases
    // apart; nothing here closes or deletes it.
    return zReplaceWithFile(temp, target, ok);
}

// ---- TGA ----------------------------------------------------------------------

bool zCTextureFileFormatTGA::ReadHeader(zCTexStream& s) {
    uint8_t h[18];
    if (s.Read(h, 18) != 18) {
        zERR_FAULT(zSTRING("D: TGA: unexpected end of file") + zReadingFile());
        return false;
    }
    // TGA numbers are stored low byte first.
    const auto u16 = [&h](int o) { return static_cast<uint16_t>(h[o] | (h[o + 1] << 8)); };
    header.idLength = h[0];
    header.colorMapType = h[1];
    header.imageType = h[2];
    header.colorMapFirst = u16(3);
    header.colorMapLength = u16(5);
    header.colorMapEntryBits = h[7];
    header.xOrigin = u16(8);
    header.yOrigin = u16(10);
    header.width = u16(12);
    header.height = u16(14);
    header.pixelDepth = h[16];
    header.descriptor = h[17];
    // The id length is a single byte, so 255 is enough for any file. The text is read just to move
    // the position past it.
    uint8_t id[255];
    if (header.idLength && s.Read(id, header.idLength) != header.idLength) {
        zERR_FAULT(zSTRING("D: TGA: unexpected end of file") + zReadingFile());
        return false;
    }
    if (header.width == 0 || header.height == 0) {
        zERR_FAULT(zSTRING("D: TGA: image width or height is 0") + zReadingFile());
        return false;
    }
    if (header.width > MAX_SIDE || header.height > MAX_SIDE) {
        zERR_FAULT(zSTRING("D: TGA: image width or height is larger than 16384") + zReadingFile());
        return false;
    }
    // The low four bits of the descriptor give the alpha bits per pixel. They are ignored for
    // 8-bit pixels, which are palette indices.
    alphaBits = header.pixelDepth == 8 ? 0 : (header.descriptor & 15);
    // convert555 and `info` are set afresh, so nothing from an earlier image on this object
    // remains.
    convert555 = false;
    info = zTTexInfo();
    info.width = header.width;
    info.height = header.height;
    info.mipCount = 1;
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3. They share a case because packing
    // does not affect the pixel format; ReadPixels tells them apart.
    switch (header.imageType) {
    case 1:
    case 9:
        if (header.colorMapType != 1) {
            zERR_FAULT(zSTRING("D: TGA: Color-mapped TGA image has no palette") + zReadingFile());
            return false;
        }
        // Both values are widened to int, so the sum cannot wrap. A first index of 16 with 240
        // entries reaches exactly 256 and passes.
        if (header.colorMapFirst + header.colorMapLength > 256) {
            zERR_FAULT(zSTRING("D: TGA: Color-mapped image has more than 256 colors") + zReadingFile());
            return false;
        }
        if (header.pixelDepth != 8) {
            zERR_FAULT(zSTRING("D: TGA: Color-mapped image is not 8 bits/pixel") + zReadingFile());
            return false;
        }
        info.format = zTEXFMT_PAL8;
        return true;
    case 2:
    case 10:
        if (header.pixelDepth == 15 || header.pixelDepth == 16) {
            // Pixels with alpha bits keep their file layout as ARGB1555. Those without go to
            // RGB565, which has a different bit layout, so StorePixel must convert them.
            info.format = alphaBits ? zTEXFMT_ARGB1555 : zTEXFMT_RGB565;
            convert555 = alphaBits == 0;
        } else if (header.pixelDepth == 24) {
            if (alphaBits) {
                zERR_FAULT(zSTRING("D: TGA: cant read true color image with 24bpp and alphaBits: ") +
                           zSTRING(alphaBits) + zReadingFile());
                return false;
            }
            info.format = zTEXFMT_BGR888;
        } else if (header.pixelDepth == 32) {
            info.format = zTEXFMT_BGRA8888;
        } else {
            zERR_FAULT(zSTRING("D: TGA: True color image is not 15/16/24/32 bits/pixel.") + zReadingFile());
            return false;
        }
        return true;
    case 3:
    case 11: zERR_FAULT(zSTRING("D: TGA: mono image not yet supported !") + zReadingFile()); return false;
    default: zERR_FAULT(zSTRING("D: TGA: unsupported format") + zReadingFile()); return false;
    }
}

bool zCTextureFileFormatTGA::ReadColorMap(zCTexStream& s) {
    if (header.colorMapType == 0) return true;
    // Adding 1 makes 15-bit entries take 2 bytes, as 16-bit ones do; 24 bits give 3 and 32 give 4.
    const int entryBytes = (header.colorMapEntryBits + 1) / 8;
    if (entryBytes < 1 || entryBytes > 4) {
        zERR_FAULT(zSTRING("D: TGA: Bad colorMap depth") + zReadingFile());
        return false;
    }
    const bool mapped = header.imageType == 1 || header.imageType == 9;
    // A true color image may carry a palette as well. It is not needed, but it lies in front of
    // the pixels and must be passed over.
    if (!mapped) {
        const int64_t skipBytes = static_cast<int64_t>(header.colorMapLength) * entryBytes;
        const int64_t remaining = s.Remaining();
        // The length is compared first because zCTexStreamFile::Seek does not itself check the
        // position against the file size.
        if ((remaining >= 0 && remaining < skipBytes) || !s.Seek(s.Pos() + skipBytes)) {
            zERR_FAULT(zSTRING("D: TGA: Unexpected End of File.") + zReadingFile());
            return false;
        }
        return true;
    }
    if (header.colorMapFirst + header.colorMapLength > 256) {
        zERR_FAULT(zSTRING("D: TGA: Color Map more than 256 entries") + zReadingFile());
        return false;
    }
    // Null when the holder supplied no palette buffer for this image.
    if (!palette) return false;
    for (int i = 0; i < 256; ++i) {
        uint8_t* e = palette + 3 * i;
        // The file stores just the entries from colorMapFirst on. With a first index of 16 and 16
        // entries, 16 to 31 are read and the others become black without using up file bytes.
        if (i < header.colorMapFirst || i >= header.colorMapFirst + header.colorMapLength) {
            e[0] = e[1] = e[2] = 0;
            continue;
        }
        uint8_t v[4] = {};
        if (s.Read(v, entryBytes) != entryBytes) {
            zERR_FAULT(zSTRING("D: TGA: Unexpected End of File.") + zReadingFile());
            return false;
        }
        if (entryBytes == 1) {
            e[0] = e[1] = e[2] = v[0];
        } else if (entryBytes == 2) {
            // Five bits per channel are moved to the top of a byte, so 31 becomes 248, not 255.
            // The lowest five bits go to e[0], matching the blue, green, red order of the longer
            // entries.
            const int w = v[0] | (v[1] << 8);
            e[2] = static_cast<uint8_t>(((w >> 10) & 31) << 3);
            e[1] = static_cast<uint8_t>(((w >> 5) & 31) << 3);
            e[0] = static_cast<uint8_t>((w & 31) << 3);
        } else {
            // Entries of 4 bytes are read in full to keep the position right, but the fourth byte
            // is dropped.
            e[0] = v[0];
            e[1] = v[1];
            e[2] = v[2];
        }
    }
    return true;
}

void zCTextureFileFormatTGA::StorePixel(uint8_t* destination, const uint8_t* filePixel) const {
    const int bpp = (header.pixelDepth + 1) / 8;
    if (convert555) {
        // The file holds 5-5-5; RGB565 gets green widened to six bits.
        const int w = filePixel[0] | (filePixel[1] << 8);
        const int r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
        // The top bit of green is repeated as its new lowest bit, so the full range is reached: 31
        // becomes 63, 16 becomes 33 and 0 stays 0. White, 0x7FFF in the file, comes out as 0xFFFF.
        const int out = (r << 11) | (((g << 1) | (g >> 4)) << 5) | b;
        destination[0] = static_cast<uint8_t>(out);
        destination[1] = static_cast<uint8_t>(out >> 8);
        return;
    }
    std::memcpy(destination, filePixel, static_cast<size_t>(bpp));
}

// Delivers one pixel per call and reads a new packet header once the last packet is used up. The
// packet state is in members, so a packet begun in one row carries on in the next.
bool zCTextureFileFormatTGA::ReadRLEPixel(zCTexStream& s, uint8_t* pixel) {
    const int bpp = (header.pixelDepth + 1) / 8;
    if (packetRemaining == 0) {
        uint8_t h = 0;
        if (s.Read(&h, 1) != 1) {
            zERR_FAULT(zSTRING("D: TGA: Unexpected End of File.") + zReadingFile());
            return false;
        }
        // The low seven bits hold the count less one and the top bit marks a run: 0x83 is one
        // pixel repeated 4 times, 0x02 is 3 separate pixels.
        packetRemaining = (h & 127) + 1;
        packetIsRun = (h & 128) != 0;
        // The repeated pixel is in the file once, so it is kept for the rest of the run. It fits
        // the four bytes of runPixel because ReadHeader lets through at most 32 bits per pixel.
        if (packetIsRun && s.Read(runPixel, bpp) != bpp) {
            zERR_FAULT(zSTRING("D: TGA: Unexpected End of File.") + zReadingFile());
            return false;
        }
    }
    if (packetIsRun) {
        std::memcpy(pixel, runPixel, static_cast<size_t>(bpp));
    } else if (s.Read(pixel, bpp) != bpp) {
        zERR_FAULT(zSTRING("D: TGA: Unexpected End of File") + zReadingFile());
        return false;
    }
    --packetRemaining;
    return true;
}

bool zCTextureFileFormatTGA::ReadPixels(zCTexStream& s) {
    const int bpp = (header.pixelDepth + 1) / 8;
    const bool rle = header.imageType >= 9 && header.imageType <= 11;
    const bool topDown = (header.descriptor & 0x20) != 0;
    // A load that failed in the middle of a packet leaves a count behind, which would be taken as
    // part of this image.
    packetRemaining = 0;
    packetIsRun = false;
    const int width = header.width;
    std::vector<uint8_t> row(static_cast<size_t>(width) * bpp);
    for (int r = 0; r < header.height; ++r) {
        // Unless descriptor bit 0x20 is set, the file starts with the bottom row: in an image 4
        // rows high, the first row read goes to row 3.
        uint8_t* dst = pixels + static_cast<ptrdiff_t>(topDown ? r : header.height - 1 - r) * pitch;
        if (!rle) {
            if (s.Read(row.data(), static_cast<int>(row.size())) != static_cast<int>(row.size())) {
                zERR_FAULT(zSTRING("D: TGA: Unexpected End of File") + zReadingFile());
                zERR_FAULT(zSTRING("D: TGA: Unexpected end of file.") + zReadingFile());
                return false;
            }
        } else {
            for (int x = 0; x < width; ++x) {
                if (!ReadRLEPixel(s, row.data() + static_cast<ptrdiff_t>(x) * bpp)) {
                    zERR_FAULT(zSTRING("D: TGA: Unexpected end of file.") + zReadingFile());
                    return false;
                }
            }
        }
        const int outBpp = static_cast<int>(zCRenderer::GetPixelFormatDesc(info.format).bytesPerPixel);
        // Source and destination have separate strides: bpp is the pixel size in the file, outBpp
        // that of the format given to the holder.
        for (int x = 0; x < width; ++x) StorePixel(dst + static_cast<ptrdiff_t>(x) * outBpp, row.data() + x * bpp);
    }
    return true;
}

bool zCTextureFileFormatTGA::CheckBodyLength(zCTexStream& s) const {
    // Nothing is allocated for pixels the file cannot hold: raw pixels take
    // their bytes, run-length pixels at least one packet per 128.
    const int64_t remaining = s.Remaining();
    if (remaining < 0) return true;
    const int bpp = (header.pixelDepth + 1) / 8;
    const int64_t pixelCount = static_cast<int64_t>(header.width) * header.height;
    const bool rle = header.imageType >= 9 && header.imageType <= 11;
    // For 256x256 pixels of 3 bytes, raw data needs 196608 bytes, while run-length data needs at
    // least 512 packets of 4 bytes, or 2048. The run-length figure is a lower bound, so
    // ReadRLEPixel must still handle a file that ends early.
    int64_t needed = rle ? (pixelCount + 127) / 128 * (1 + bpp) : pixelCount * bpp;
    if (header.colorMapType != 0) needed += static_cast<int64_t>(header.colorMapLength) * ((header.colorMapEntryBits + 1) / 8);
    if (needed > remaining) {
        zERR_FAULT(zSTRING("D: TGA: Unexpected End of File") + zReadingFile());
        return false;
    }
    return true;
}

bool zCTextureFileFormatTGA::LoadFromStream(zCTexStream& s, zCTextureExchange* exchange) {
    if (!exchange || !exchange->Lock(zTEX_LOCK_WRITE)) return false;
    palette = nullptr;
    pixels = nullptr;
    // The steps depend on each other from left to right: CheckBodyLength uses the header, and
    // SetTextureInfo, after which the holder provides memory, runs once the length has been
    // accepted.
    bool ok = ReadHeader(s) && CheckBodyLength(s) && exchange->SetTextureInfo(info);
    if (ok) {
        // May be null for true color images; ReadColorMap tests it when it has entries to store.
        palette = static_cast<uint8_t*>(exchange->GetPaletteBuffer());
        void* buffer = nullptr;
        // ReadPixels writes whole rows without looking at the pitch again, so a pitch shorter than
        // a row is refused here.
        ok = exchange->GetTextureBuffer(0, buffer, pitch) && buffer &&
             pitch >= zTexRowBytes(info.format, info.width);
        pixels = static_cast<uint8_t*>(buffer);
    }
    ok = ok && ReadColorMap(s) && ReadPixels(s);
    // Both pointers lead into the holder's locked buffers and must not be used after Unlock.
    palette = nullptr;
    pixels = nullptr;
    return exchange->Unlock() && ok;
}

bool zCTextureFileFormatTGA::LoadByName(const zSTRING& name, zCTextureExchange* exchange) {
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT("D: TGA: refused texture name \"" + name + "\"" + zReadingFile());
        return false;
    }
    const zSTRING texDir = DirectoryText(DIR_TEX);
    zSTRING below;
    std::unique_ptr<zFILE> file;
    // A name that already says where below the texture directory it lies is
    // opened there; any other is searched for by its file name.
    if (StripDirectory(name, texDir, below)) {
        file = NewFile(name);
        // A file that is absent or does not open is let go here, which leads to the search below
        // instead of a failure.
        if (file && !(file->IsPresent() && file->Open(false) == 0)) file.reset();
    }
    if (!file) {
        // The search uses the last part of the name, after either kind of slash, so folders given
        // in the name do not narrow it.
        zSTRING fileName = name;
        const size_t slash = fileName.find_last_of("\\/");
        if (slash != std::string::npos) fileName = fileName.substr(slash + 1);
        file = NewFile(fileName);
        if (!file || file->SearchFile(fileName, texDir, true) != 0 || file->Open(false) != 0) return false;
    }
    const zCReadingFile reading(name);
    const bool ok = LoadFromFile(*file, exchange);
    file->Close();
    return ok;
}
