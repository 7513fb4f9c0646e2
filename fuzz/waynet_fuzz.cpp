// The way-net reader on arbitrary bytes: the bytes are opened as an archive
// and its first object is read as a way net of a world that holds waypoint
// markers (for the old name-only form). Then the net is searched and written
// again, so that whatever the reader accepted is a consistent net.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

zCWorld* MarkerWorld() {
    auto* world = new zCWorld();
    const char* names[] = {"WP_A", "WP_B", "WP_C"};
    for (int i = 0; i < 3; ++i) {
        auto* marker = new zCVobWaypoint();
        marker->AssignName(names[i]);
        marker->SetWorldPos(zVECTOR3(i * 100.0f, 0, 0));
        world->InsertVob(marker);
        marker->Release();
    }
    return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return 0;
    zCWorld* world = MarkerWorld();
    auto* net = new zCWayNet(world);
    zCObject* read = arc->ReadObjectOfClass("", net, zCWayNet::GetStaticClassDef());
    arc->Close();
    arc->Release();
    if (read) {
        const auto& list = net->GetWaypointList();
        if (list.size() >= 2) {
            if (zCRoute* route = net->FindRoute(list.front()->GetName(), list.back()->GetName(), nullptr)) {
                zVECTOR3 pos;
                route->GetInterpolatedPosition(1.0f, 3, pos);
                while (route->GetNextWaypoint()) {
                }
                delete route;
            }
        }
        net->CheckConsistency(false);
        zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_BIN_SAFE, 0, zARC_FLAG_BRIEF_HEADER);
        if (out) {
            out->WriteObject("net", net);
            out->Close();
            out->Release();
        }
    }
    net->Release();  // a read into a given object adds no reference
    world->Release();
    return 0;
}
