// Vertex buffers: locking and layout, the streamed buffer, shared buffers
// while loading, and rebuilding after a port change.
#include "engine/render/zRndD3D.h"
#include "engine/render/zRndD3D_VertexBuffer.h"
#include "platform/gfx/tests/gfx_fake.h"

#include <gtest/gtest.h>

using namespace plat::gfx;

namespace {

// Runs a zCRnd_D3D on a recording fake device, so a test can make device calls fail and count
// them. The renderer is also published through the global zrenderer.
class VertexBufferTest : public testing::Test {
protected:
    void SetUp() override {
        auto dev = std::make_unique<RecordingDevice>();
        // Taken before the move below empties dev; afterwards this pointer only observes the
        // device.
        fake = dev.get();
        renderer = std::make_unique<zCRnd_D3D>(std::move(dev));
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
        zrenderer = renderer.get();
    }
    void TearDown() override {
        // Cleared before the renderer is destroyed, so that the global does not point at a dead
        // object.
        zrenderer = nullptr;
        renderer.reset();
    }
    RecordingDevice* fake = nullptr;
    std::unique_ptr<zCRnd_D3D> renderer;
};

// Recreate callback: counts its calls through context and writes (7, 8, 9) into vertex 0. Returns
// 0 when the buffer cannot be locked.
int Refill(zCVertexBuffer* buffer, void* context) {
    ++*static_cast<int*>(context);
    if (!buffer->Lock(zVBUFFER_LOCK_FLAG_WRITEONLY)) return 0;
    buffer->XYZPtr[0] = zVECTOR3(7, 8, 9);
    buffer->Unlock();
    return 1;
}

}  // namespace

TEST_F(VertexBufferTest, LockLaysOutComponentsAndRefusesWhatItMust) {
    zCVertexBuffer* vb = renderer->NewVertexBuffer();
    const uint32_t format = zVBUFFER_VERTFORMAT_XYZ | zVBUFFER_VERTFORMAT_NORMAL | zVBUFFER_VERTFORMAT_COLOR |
                            zVBUFFER_VERTFORMAT_TEXUV2;
    EXPECT_EQ(vb->Lock(0), 0);  // nothing created yet
    ASSERT_EQ(vb->Create(format, 10, 0), 1);
    // A second Create is refused and the buffer keeps its 10 vertices.
    EXPECT_EQ(vb->Create(format, 20, 0), 0);
    EXPECT_EQ(vb->GetNumVert(), 10);
    EXPECT_EQ(vb->GetVertexType(), zVBUFFER_VERTTYPE_UT_L);
    ASSERT_EQ(vb->Lock(0), 1);
    // Locking a locked buffer succeeds again, and the single Unlock below still clears basePtr.
    EXPECT_EQ(vb->Lock(0), 1);
    // Position 12, normal 12, colour 4 and two texture coordinate pairs of 8 bytes make 44. The
    // components lie in that order, so the offsets are the running sums 12, 24, 28 and 36; the
    // third pair is not in the format and its pointer stays null.
    EXPECT_EQ(vb->stride, 12 + 12 + 4 + 16);
    const uint8_t* base = vb->basePtr;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(vb->normalPtr) - base, 12);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(vb->colorPtr) - base, 24);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(vb->texUV0Ptr) - base, 28);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(vb->texUV1Ptr) - base, 36);
    EXPECT_EQ(vb->texUV2Ptr, nullptr);
    EXPECT_EQ(vb->Unlock(), 1);
    EXPECT_EQ(vb->basePtr, nullptr);
    // Optimize counts all 10 vertices as filled and ends writing: the next Lock is refused.
    EXPECT_EQ(vb->Optimize(), 1);
    EXPECT_EQ(vb->numVertsFilled, 10);
    EXPECT_EQ(vb->Lock(0), 0);

    // Index lists.
    EXPECT_EQ(vb->GetIndexData(), nullptr);
    vb->ReserveIndices(64);
    vb->SetIndexList({1, 2, 3});
    EXPECT_EQ(vb->GetIndexCount(), 3);
    // The larger reservation of 64 stays, and the count goes from the 3 listed indices back to it.
    vb->ReserveIndices(10);
    EXPECT_EQ(vb->GetIndexCount(), 64);
    vb->Release();

    // A lost device raises the renderer's flag.
    zCVertexBuffer* lost = renderer->NewVertexBuffer();
    ASSERT_EQ(lost->Create(zVBUFFER_VERTFORMAT_XYZRHW, 4, 0), 1);
    EXPECT_EQ(lost->GetVertexType(), zVBUFFER_VERTTYPE_T_L);
    fake->failing["LockVertexBuffer"] = ERR_SURFACE_LOST;
    EXPECT_EQ(lost->Lock(0), 0);
    EXPECT_EQ(renderer->IsSurfaceLost(), 1);
    lost->Release();
}

TEST_F(VertexBufferTest, StreamedBufferAppendsThenDiscards) {
    zCVertexBufferDyn dyn(zVBUFFER_VERTFORMAT_XYZRHW | zVBUFFER_VERTFORMAT_COLOR, 1024);
    int first = -1;
    ASSERT_NE(dyn.Lock(600, first), nullptr);  // the first lock always discards
    EXPECT_EQ(first, 0);
    dyn.Unlock();
    EXPECT_EQ(dyn.ReserveRange(424), 1024);
    EXPECT_EQ(dyn.IsDiscardPending(), 0);
    // Reaching the capacity exactly counts as full: the write starts over at 0 and the fill
    // position becomes 424 instead of 1024.
    void* p = dyn.Lock(424, first);  // 600 + 424 reaches the capacity
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(dyn.GetFillPosition(), 424);
    dyn.Unlock();
    ASSERT_NE(dyn.Lock(100, first), nullptr);
    EXPECT_EQ(first, 424);
    dyn.Unlock();
    // The refused request leaves the fill position at 424 + 100 = 524, where LockAtEnd continues.
    EXPECT_EQ(dyn.Lock(2000, first), nullptr);  // more than the buffer holds

    // The protocol for counts known only after writing.
    ASSERT_NE(dyn.LockAtEnd(first), nullptr);
    EXPECT_EQ(first, 524);
    // 524 + 500 = 1024 fills the buffer, so a discard becomes pending. The second call has no open
    // lock to end and returns 0.
    EXPECT_EQ(dyn.UnlockAndAdvance(500), 1024);
    EXPECT_EQ(dyn.IsDiscardPending(), 1);
    EXPECT_EQ(dyn.UnlockAndAdvance(5), 0);
}

TEST_F(VertexBufferTest, ManagerSharesBuffersWhileLoading) {
    zCVertexBufferManager man;
    man.BeginBatch();
    int first = -1;
    zCVertexBuffer* a = man.AcquireVertexBuffer(zVBUFFER_VERTFORMAT_XYZ, 1000, 0, 0, first);
    ASSERT_NE(a, nullptr);
    // While batching, a request for 1000 vertices gets a buffer of 2048, which leaves room for the
    // next 1000 at offset 1000. A request for 3000 does not fit into 2048 and gets a buffer of its
    // own size.
    EXPECT_EQ(a->GetNumVert(), 2048);
    EXPECT_EQ(first, 0);
    zCVertexBuffer* b = man.AcquireVertexBuffer(zVBUFFER_VERTFORMAT_XYZ, 1000, 0, 0, first);
    EXPECT_EQ(b, a);
    EXPECT_EQ(first, 1000);
    zCVertexBuffer* big = man.AcquireVertexBuffer(zVBUFFER_VERTFORMAT_XYZ, 3000, 0, 0, first);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->GetNumVert(), 3000);
    EXPECT_EQ(man.openVBList.size(), 2u);
    // Ending the batch moves both buffers to the closed list, unlocked and optimised.
    man.EndBatch();
    EXPECT_TRUE(man.openVBList.empty());
    EXPECT_EQ(man.closedVBList.size(), 2u);
    EXPECT_EQ(a->IsLocked(), 0);
    EXPECT_EQ(a->Lock(0), 0);  // optimised

    man.ReleaseVertexBuffer(a);  // one of two references
    EXPECT_EQ(man.closedVBList.size(), 2u);
    man.ReleaseVertexBuffer(a);
    man.ReleaseVertexBuffer(big);
    EXPECT_TRUE(man.closedVBList.empty());

    // Without batching a buffer has the size asked for; a failed lock lists nothing.
    zCVertexBuffer* small = man.AcquireVertexBuffer(zVBUFFER_VERTFORMAT_XYZ, 10, 0, 0, first);
    EXPECT_EQ(small->GetNumVert(), 10);
    fake->failing["LockVertexBuffer"] = ERR_GENERIC;
    EXPECT_EQ(man.AcquireVertexBuffer(zVBUFFER_VERTFORMAT_NORMAL, 10, 0, 0, first), nullptr);
    EXPECT_EQ(man.openVBList.size(), 1u);
    fake->failing.clear();
    man.CloseAll();
    man.ReleaseVertexBuffer(small);
}

TEST_F(VertexBufferTest, PortChangeRecreatesAndRefillsEveryBuffer) {
    zCVertexBuffer* vb = renderer->NewVertexBuffer();
    ASSERT_EQ(vb->Create(zVBUFFER_VERTFORMAT_XYZ, 5, zVBUFFER_CREATE_FLAG_WRITEONLY), 1);
    int calls = 0;
    vb->AddRecreateCallback(&Refill, &calls);
    vb->AddRecreateCallback(&Refill, &calls);  // the same pair once
    EXPECT_EQ(vb->GetNumRecreateCallbacks(), 1);
    ASSERT_EQ(vb->Lock(0), 1);
    // Differs from the callback's value, so reading 7 after the port change proves the refill.
    vb->XYZPtr[0] = zVECTOR3(1, 1, 1);
    vb->Unlock();

    // Going windowed rebuilds the port.
    ASSERT_EQ(renderer->XD3D_SetDevice(0, 640, 480, 32, 1), 1);
    EXPECT_EQ(fake->Count("ReleaseContext"), 1);
    EXPECT_EQ(calls, 1);
    auto* d3d = static_cast<zCVertexBuffer_D3D*>(vb);
    EXPECT_TRUE(d3d->HasDeviceBuffer());
    EXPECT_EQ(vb->GetNumVert(), 5);
    EXPECT_EQ(vb->createFlags, static_cast<uint32_t>(zVBUFFER_CREATE_FLAG_WRITEONLY));
    ASSERT_EQ(vb->Lock(0), 1);
    EXPECT_EQ(vb->XYZPtr[0].x, 7.0f);
    vb->Unlock();
    // With the pair removed, Recreate still succeeds but calls stays at 1.
    vb->RemoveRecreateCallback(&Refill, &calls);
    EXPECT_EQ(vb->Recreate(), 1);
    EXPECT_EQ(calls, 1);
    vb->Release();
}
