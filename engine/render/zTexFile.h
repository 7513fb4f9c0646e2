// Texture file formats: TGA source images (read only) and the engine's
// compiled texture files (".TEX", magic "ZTEX", read and written). A format
// object moves pixels between a file and any zCTextureExchange holder; one is
// made per use and released afterwards.
#pragma once

#include "engine/foundation/zObject.h"
#include "engine/render/zTexture.h"

#include <cstdint>
#include <vector>

class zFILE;

// Byte source and sink the formats read and write through: an open engine
// file, or memory (embedded textures, tests).
class zCTexStream {
public:
    virtual ~zCTexStream() = default;
    virtual int Read(void* data, int size) = 0;    // bytes read
    virtual int Write(const void* data, int size) = 0;
    virtual int64_t Pos() = 0;
    virtual bool Seek(int64_t position) = 0;
    // Bytes from the current position to the end; -1 when unknown.
    virtual int64_t Remaining() = 0;
};

class zCTexStreamFile final : public zCTexStream {
public:
    // The file's size is taken once here (before any read of the format).
    explicit zCTexStreamFile(zFILE& file);
    int Read(void* data, int size) override;
    int Write(const void* data, int size) override;
    int64_t Pos() override;
    bool Seek(int64_t position) override;
    int64_t Remaining() override;

private:
    zFILE& file;
    int64_t size = -1;
};

class zCTexStreamMemory final : public zCTexStream {
public:
    // Reads from the given bytes (not copied).
    zCTexStreamMemory(const void* data, size_t size) : readData(static_cast<const uint8_t*>(data)), readSize(size) {}
    // Writes into `bytes`.
    zCTexStreamMemory() = default;
    int Read(void* data, int size) override;
    int Write(const void* data, int size) override;
    int64_t Pos() override { return static_cast<int64_t>(pos); }
    bool Seek(int64_t position) override;
    int64_t Remaining() override;

    std::vector<uint8_t> bytes;

private:
    const uint8_t* readData = nullptr;
    size_t readSize = 0;
    size_t pos = 0;
};

class zCTextureFileFormat : public zCObject {
    zCLASS_DECLARATION(zCTextureFileFormat)
public:
    virtual bool LoadFromFile(zFILE& file, zCTextureExchange* exchange);
    virtual bool LoadByName(const zSTRING& name, zCTextureExchange* exchange) = 0;
    virtual bool SaveToFile(zFILE& file, zCTextureExchange* exchange);
    virtual bool SaveByName(const zSTRING& name, zCTextureExchange* exchange) = 0;
    virtual const char* GetFileExtension() const = 0;
    virtual bool CanSave() const = 0;
    virtual bool CanLoad() const = 0;

    // The same on any byte stream.
    virtual bool LoadFromStream(zCTexStream& stream, zCTextureExchange* exchange) = 0;
    virtual bool SaveToStream(zCTexStream& stream, zCTextureExchange* exchange) = 0;
};

class zCTextureFileFormatTGA : public zCTextureFileFormat {
    zCLASS_DECLARATION(zCTextureFileFormatTGA)
public:
    // Largest side read; larger images are refused.
    static constexpr int MAX_SIDE = 16384;

    bool LoadByName(const zSTRING& name, zCTextureExchange* exchange) override;
    bool SaveByName(const zSTRING&, zCTextureExchange*) override { return false; }
    const char* GetFileExtension() const override { return ".TGA"; }
    bool CanSave() const override { return false; }
    bool CanLoad() const override { return true; }
    bool LoadFromStream(zCTexStream& stream, zCTextureExchange* exchange) override;
    bool SaveToStream(zCTexStream&, zCTextureExchange*) override { return false; }

private:
    bool ReadHeader(zCTexStream& stream);
    bool CheckBodyLength(zCTexStream& stream) const;
    bool ReadColorMap(zCTexStream& stream);
    bool ReadPixels(zCTexStream& stream);
    bool ReadRLEPixel(zCTexStream& stream, uint8_t* pixel);
    void StorePixel(uint8_t* destination, const uint8_t* filePixel) const;

    struct Header {
        uint8_t idLength = 0, colorMapType = 0, imageType = 0;
        uint16_t colorMapFirst = 0, colorMapLength = 0;
        uint8_t colorMapEntryBits = 0;
        uint16_t xOrigin = 0, yOrigin = 0, width = 0, height = 0;
        uint8_t pixelDepth = 0, descriptor = 0;
    } header;
    int32_t alphaBits = 0;
    bool convert555 = false;  // 5-5-5 pixels stored as RGB565
    zTTexInfo info;
    uint8_t* palette = nullptr;
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    // Run-length packet state (packets may cross rows).
    int32_t packetRemaining = 0;
    bool packetIsRun = false;
    uint8_t runPixel[4] = {};
};

class zCTextureFileFormatInternal : public zCTextureFileFormat {
    zCLASS_DECLARATION(zCTextureFileFormatInternal)
public:
    static constexpr int HEADER_BYTES = 36;
    static constexpr int MAX_SIDE = 65536;

    bool LoadByName(const zSTRING& name, zCTextureExchange* exchange) override;
    bool SaveByName(const zSTRING& name, zCTextureExchange* exchange) override;
    const char* GetFileExtension() const override { return ".TEX"; }
    bool CanSave() const override { return true; }
    bool CanLoad() const override { return true; }
    bool LoadFromStream(zCTexStream& stream, zCTextureExchange* exchange) override;
    bool SaveToStream(zCTexStream& stream, zCTextureExchange* exchange) override;

    // Reads the header only into `info`; false for a short or damaged header.
    bool ReadHeader(zCTexStream& stream);
    // Reads the levels the size limits let through; with skip, the position
    // ends after the whole stored chain.
    bool ReadBody(zCTexStream& stream, zCTextureExchange* exchange, bool skip);

    zTTexInfo info;
    int32_t sizeBias = 0;
    int32_t maxSize = 65536;
};
