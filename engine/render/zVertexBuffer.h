// Vertex buffers: the abstract buffer that the renderer makes, a buffer for
// vertices streamed anew every frame, and the manager that lets meshes
// share large buffers while a world is loaded.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zObject.h"

#include <cstdint>
#include <vector>

enum zTVBufferVertexFormat : uint32_t {
    zVBUFFER_VERTFORMAT_XYZ = 0x01,
    zVBUFFER_VERTFORMAT_XYZRHW = 0x02,
    zVBUFFER_VERTFORMAT_NORMAL = 0x04,
    zVBUFFER_VERTFORMAT_COLOR = 0x08,
    zVBUFFER_VERTFORMAT_TEXUV1 = 0x10,
    zVBUFFER_VERTFORMAT_TEXUV2 = 0x20,
    zVBUFFER_VERTFORMAT_TEXUV3 = 0x40,
    zVBUFFER_VERTFORMAT_TEXUV4 = 0x80,
};

enum zTVBufferCreateFlags : uint32_t {
    zVBUFFER_CREATE_FLAG_DONOTCLIP = 0x01,
    zVBUFFER_CREATE_FLAG_SYSTEMMEMORY = 0x04,
    zVBUFFER_CREATE_FLAG_WRITEONLY = 0x08,
};

enum zTVBufferLockFlags : uint32_t {
    zVBUFFER_LOCK_FLAG_READONLY = 0x01,
    zVBUFFER_LOCK_FLAG_WAIT = 0x04,
    zVBUFFER_LOCK_FLAG_WRITEONLY = 0x08,
    zVBUFFER_LOCK_FLAG_DISCARDCONTENTS = 0x10,
    zVBUFFER_LOCK_FLAG_NOOVERWRITE = 0x20,
    zVBUFFER_LOCK_FLAG_NOSYSLOCK = 0x40,
};

enum zTVBufferPrimitiveType : int {
    zVBUFFER_PT_TRIANGLELIST = 0,
    zVBUFFER_PT_TRIANGLESTRIP = 1,
    zVBUFFER_PT_TRIANGLEFAN = 2,
    zVBUFFER_PT_POINTLIST = 3,
    zVBUFFER_PT_LINELIST = 4,
    zVBUFFER_PT_LINESTRIP = 5,
};

enum zTVBufferVertexType : int {
    zVBUFFER_VERTTYPE_UT_UL = 0,  // untransformed, unlit: the device lights it
    zVBUFFER_VERTTYPE_UT_L = 1,   // untransformed, pre-lit
    zVBUFFER_VERTTYPE_T_L = 2,    // transformed
};

class zCVertexBuffer : public zCObject {
    zCLASS_DECLARATION(zCVertexBuffer)
public:
    // Refills a recreated buffer; returns non-zero on success.
    using RecreateCallback = int (*)(zCVertexBuffer* buffer, void* context);

    zCVertexBuffer();
    ~zCVertexBuffer() override;

    virtual int Create(uint32_t format, int numVert, uint32_t createFlags) { (void)format, (void)numVert, (void)createFlags; return 0; }
    virtual int ReleaseBuffer() { return 0; }
    virtual int Lock(uint32_t lockFlags) { (void)lockFlags; return 0; }
    virtual int Unlock() { return 0; }
    virtual int IsLocked() { return 0; }
    virtual int Optimize() { return 0; }
    virtual int SetPrimitiveKind(int kind) { (void)kind; return 0; }
    virtual int GetPrimitiveKind() { return 0; }
    virtual uint32_t GetVertexFormat() { return 0; }
    virtual int GetVertexType() { return 0; }
    virtual int SetIndexList(const std::vector<uint16_t>& indices) { (void)indices; return 0; }
    virtual int ReserveIndices(int n) { (void)n; return 0; }
    virtual int GetIndexCount() { return 0; }
    virtual uint16_t* GetIndexData() { return nullptr; }

    // Unlocks, releases and creates the buffer again, then calls every
    // callback; 1 when all of them succeeded.
    int Recreate();
    void AddRecreateCallback(RecreateCallback function, void* context);
    void RemoveRecreateCallback(RecreateCallback function, void* context);
    int GetNumRecreateCallbacks() const { return static_cast<int>(callbacks.size()); }

    int GetNumVert() const { return numVertex; }
    uint32_t GetSerialNumber() const { return serial; }

    int32_t numVertex = 0;
    int32_t stride = 0;
    // Valid only while locked.
    uint8_t* basePtr = nullptr;
    zVECTOR3* XYZPtr = nullptr;
    float* XYZRHWPtr = nullptr;
    zVECTOR3* normalPtr = nullptr;
    uint32_t* colorPtr = nullptr;
    float* texUV0Ptr = nullptr;
    float* texUV1Ptr = nullptr;
    float* texUV2Ptr = nullptr;
    float* texUV3Ptr = nullptr;
    int32_t numVertsFilled = 0;  // handed out by the manager
    uint32_t createFlags = 0;

protected:
    void ClearComponentPointers();

private:
    struct Callback {
        RecreateCallback function;
        void* context;
    };
    std::vector<Callback> callbacks;
    uint32_t serial = 0;
};

// Vertices written anew every frame: appends behind one another with
// no-overwrite locks and discards the contents when the buffer is full.
class zCVertexBufferDyn {
public:
    // The buffer is made by the given renderer (null: the global one).
    zCVertexBufferDyn(uint32_t format, int capacity, class zCRenderer* renderer = nullptr);
    ~zCVertexBufferDyn();
    zCVertexBufferDyn(const zCVertexBufferDyn&) = delete;
    zCVertexBufferDyn& operator=(const zCVertexBufferDyn&) = delete;

    // Room for n vertices: the pointer to vertex `first`, or null.
    void* Lock(int n, int& first);
    void Unlock();
    // For a count only known after writing.
    int ReserveRange(int n);
    void* LockAtEnd(int& first);
    int UnlockAndAdvance(int n);
    void Release();

    zCVertexBuffer* GetVertexBuffer() const { return buffer; }
    int GetFillPosition() const { return fillPos; }
    int IsDiscardPending() const { return discard; }
    int IsLocked() const { return locked; }

private:
    void* LockWith(uint32_t flags, int& first);

    zCVertexBuffer* buffer = nullptr;
    uint32_t format = 0;
    int32_t capacity = 0;
    int32_t stride = 0;
    int32_t fillPos = 0;
    int32_t locked = 0;
    int32_t discard = 1;
};

// Shared buffers while a world is loaded.
class zCVertexBufferManager {
public:
    zCVertexBufferManager() = default;
    ~zCVertexBufferManager();

    // A locked buffer with room for n vertices of the format starting at
    // `first`, with a reference for the caller.
    zCVertexBuffer* AcquireVertexBuffer(uint32_t format, int n, uint32_t createFlags, uint32_t lockFlags, int& first);
    int ReleaseVertexBuffer(zCVertexBuffer* buffer);
    // Unlocks and optimises every buffer handed out.
    void CloseAll();
    void BeginBatch() { batching = 1; }
    void EndBatch();
    int IsBatching() const { return batching; }

    std::vector<zCVertexBuffer*> openVBList;
    std::vector<zCVertexBuffer*> closedVBList;

private:
    int32_t batching = 0;
};

extern zCVertexBufferManager zvertexBufferMan;
