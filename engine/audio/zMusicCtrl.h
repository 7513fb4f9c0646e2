// The music controller: an effect object with which levels and cutscenes
// override the zone music. On "START_SPECIAL_SGT" it switches the music zones
// off and plays a theme of the music script; on "STOP_SPECIAL_SGT" it hands
// the music back to the zones.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobEffect.h"

class zCEventMusicControler : public zCEventMessage {
    zCLASS_DECLARATION(zCEventMusicControler)
public:
    enum zTEventMusicControlerSubType : uint16_t {
        zEVENT_START_SPECIAL_SGT = 0,
        zEVENT_STOP_SPECIAL_SGT = 1,
    };
    zCEventMusicControler() = default;
    zCEventMusicControler(zTEventMusicControlerSubType type, const zSTRING& name) : sgtName(name) { subType = type; }

    int CountSubTypes() override { return 2; }
    zSTRING SubTypeName(int type) override;
    float MinimumDuration() override { return 0.0f; }
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    zSTRING sgtName;  // the theme to play
};

class zCMusicControler : public zCEffect {
    zCLASS_DECLARATION(zCMusicControler)
public:
    zCMusicControler() = default;
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    void OnLeaveWorld(zCWorld* world) override;
};
