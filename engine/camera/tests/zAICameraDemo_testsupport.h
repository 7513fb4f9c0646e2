// A figure's walk on the demo level: along the waypoints from the room
// through the doorway and the corridor to the terrain (and back), 4 units a
// frame, standing on the level and facing the way it goes.
#pragma once

#include "engine/camera/zKBSplines.h"
#include "engine/mesh/zModel.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"

#include <string>
#include <vector>

namespace camtest {

// The height of the level below a point (the point's own when none).
inline float GroundAt(zCWorld* world, const zVECTOR3& p) {
    if (world->RayCastNearest(p + zVECTOR3(0, 200, 0), zVECTOR3(0, -2000, 0), nullptr, 0x2))
        return world->GetTraceRayReport().foundIntersection.y;
    return p.y;
}

// The poses of the walk; empty with `error` set when a waypoint is missing.
inline std::vector<zMATRIX4> DemoWalk(zCWorld* world, bool andBack, std::string& error) {
    std::vector<zVECTOR3> route;
    for (const char* name :
         {"WP_ROOM_SOUTH", "WP_ROOM_CENTRE", "WP_ROOM_DOOR", "WP_CORRIDOR", "WP_MOUTH", "WP_TERRAIN_WEST"}) {
        zCWaypoint* wp = world->GetWayNet()->LookupWaypoint(name);
        if (!wp) {
            error = std::string("no waypoint ") + name;
            return {};
        }
        route.push_back(wp->GetPositionWorld());
    }
    std::vector<zMATRIX4> walk;
    for (int pass = 0; pass < (andBack ? 2 : 1); ++pass) {
        for (size_t leg = 0; leg + 1 < route.size(); ++leg) {
            const zVECTOR3 from = pass ? route[route.size() - 1 - leg] : route[leg];
            const zVECTOR3 to = pass ? route[route.size() - 2 - leg] : route[leg + 1];
            zVECTOR3 dir = to - from;
            dir.y = 0;
            dir.Normalize();
            const int steps = static_cast<int>((to - from).Length() / 4.0f) + 1;
            for (int s = 1; s <= steps; ++s) {
                zVECTOR3 at = from + (to - from) * (static_cast<float>(s) / steps);
                at.y = GroundAt(world, at);
                walk.push_back(LookAlongMatrix(at, dir));
            }
        }
    }
    return walk;
}

// A figure of 180 units that collides with nothing, and a camera vob, awake,
// in the world (one reference each for the caller).
inline zCVob* NewFigure(zCWorld* world) {
    auto* figure = new zCVob;
    auto* model = new zCModel();
    model->localBox = zTAlignedBox3D(zVECTOR3(-30, 0, -30), zVECTOR3(30, 180, 30));
    figure->SetVisual(model);
    model->Release();
    figure->SetCollDet(false);
    world->InsertVob(figure);
    return figure;
}

inline zCVob* NewCameraVob(zCWorld* world) {
    auto* vob = new zCVob;
    vob->SetObjectName("ZCAICAMERA");
    vob->SetCollDet(false);
    vob->SetDontWriteIntoArchive(true);
    world->InsertVob(vob);
    vob->PutToSleep(false);
    return vob;
}

}  // namespace camtest
