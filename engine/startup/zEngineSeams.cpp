// Small operations of other subsystems that the engine start-up needs.
#include "engine/render/zCamera.h"
#include "engine/world/zWorld.h"

void zCViewCamera::SetNearClipDistance(float distance) { nearClipZ = distance; }

int zCWorld::GetShowZones() const { return showZones; }
int zCWorld::GetShowTextureStats() const { return showTextureStats; }
int zCWorld::GetShowTraceRays() const { return showTraceRays; }
