#include "engine/audio/zMusicCtrl.h"

#include "engine/audio/zMusic.h"
#include "engine/foundation/zArchiver.h"
#include "engine/world/zZone.h"

zCLASS_DEFINITION(zCEventMusicControler, zCEventMessage, 0, 0)
zCLASS_DEFINITION(zCMusicControler, zCEffect, 0, 0)

zSTRING zCEventMusicControler::SubTypeName(int type) {
    switch (type) {
    case zEVENT_START_SPECIAL_SGT: return "START_SPECIAL_SGT";
    case zEVENT_STOP_SPECIAL_SGT: return "STOP_SPECIAL_SGT";
    default: return zSTRING();
    }
}

void zCEventMusicControler::WriteToArchive(zCArchiver& arc) {
    zCEventMessage::WriteToArchive(arc);
    arc.WriteString("SGT", sgtName);
}

void zCEventMusicControler::ReadFromArchive(zCArchiver& arc) {
    zCEventMessage::ReadFromArchive(arc);
    arc.ReadString("SGT", sgtName);
}

void zCMusicControler::HandleEventMessage(zCEventMessage* message, zCVob* source) {
    auto* control = zDYNAMIC_CAST<zCEventMusicControler>(message);
    if (!control) {
        zCEffect::HandleEventMessage(message, source);
        return;
    }
    switch (control->GetSubType()) {
    case zCEventMusicControler::zEVENT_START_SPECIAL_SGT:
        zCZoneMusic::SetZonesActive(0);
        // An empty name switches the zones off and plays nothing; a name
        // the music script does not define is refused by the music system
        // with a logged error.
        if (zmusic && !control->sgtName.IsEmpty()) zmusic->StartTheme(control->sgtName, 0, nullptr);
        break;
    case zCEventMusicControler::zEVENT_STOP_SPECIAL_SGT: zCZoneMusic::SetZonesActive(1); break;
    default: break;
    }
}

void zCMusicControler::OnLeaveWorld(zCWorld* world) {
    zCEffect::OnLeaveWorld(world);
    // Without a music zone to take over, the special theme ends with its
    // controller.
    if (zCZoneMusic::SetZonesActive(1) == 0 && zmusic) zmusic->Silence();
}
