// The renderer's vertex buffer. Vertices live in CPU memory in the engine's
// component order and stride and are handed to the device when drawn.
#pragma once

#include "engine/render/zVertexBuffer.h"

#include <cstdint>
#include <vector>

class zCRnd_D3D;

class zCVertexBuffer_D3D : public zCVertexBuffer {
    zCLASS_DECLARATION(zCVertexBuffer_D3D)
public:
    zCVertexBuffer_D3D();
    explicit zCVertexBuffer_D3D(zCRnd_D3D* renderer);
    ~zCVertexBuffer_D3D() override;

    int Create(uint32_t format, int numVert, uint32_t createFlags) override;
    int ReleaseBuffer() override;
    int Lock(uint32_t lockFlags) override;
    int Unlock() override;
    int IsLocked() override { return (flags & 2) != 0; }
    int Optimize() override;
    int SetPrimitiveKind(int kind) override {
        primitiveKind = kind;
        return 1;
    }
    int GetPrimitiveKind() override { return primitiveKind; }
    uint32_t GetVertexFormat() override { return vertexFormat; }
    int GetVertexType() override { return vertexType; }
    int SetIndexList(const std::vector<uint16_t>& indices) override;
    int ReserveIndices(int n) override;
    int GetIndexCount() override { return indexCount; }
    uint16_t* GetIndexData() override { return indexCount ? indices.data() : nullptr; }

    int IsOptimized() const { return (flags & 1) != 0; }
    bool HasDeviceBuffer() const { return hasBuffer; }
    // The vertices for the device (valid while the buffer exists).
    const uint8_t* GetVertexMemory() const { return memory.data(); }
    // The device's layout bits for the vertex format.
    uint32_t GetDeviceLayout() const;
    // Bytes of one vertex of an engine vertex format.
    static int StrideOf(uint32_t format);
    void DetachRenderer() { renderer = nullptr; }

private:
    zCRnd_D3D* renderer = nullptr;
    uint8_t flags = 0;  // bit 0 optimised, bit 1 locked
    int32_t vertexType = 0;
    int32_t primitiveKind = 0;
    uint32_t vertexFormat = 0;
    bool hasBuffer = false;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> spare;
    std::vector<uint16_t> indices;  // capacity = size()
    int32_t indexCount = 0;
};

// Every live renderer vertex buffer. Never destroyed: buffers held by other
// static objects leave it while the program's statics go at exit, in any
// order.
std::vector<zCVertexBuffer_D3D*>& zD3D_VertexBufferList();
