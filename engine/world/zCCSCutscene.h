// zCEvMsgCutscene: the message through which a cutscene tells a role's vob
// that it starts, stops, is interrupted or resumes. Urgent: the vob gets it
// at once. Only the subtype is archived.
#pragma once

#include "engine/world/zEventManager.h"

class zCEvMsgCutscene : public zCEventMessage {
    zCLASS_DECLARATION(zCEvMsgCutscene)
public:
    enum zTCutsceneSubType : uint16_t {
        EV_CS_STARTPLAY = 0,
        EV_CS_STOP = 1,
        EV_CS_INTERRUPT = 2,
        EV_CS_RESUME = 3,
        EV_CS_MAX = 4,
    };

    zCEvMsgCutscene() = default;
    explicit zCEvMsgCutscene(zTCutsceneSubType type) { subType = type; }

    bool IsUrgent() override { return true; }
    void MarkDeleted() override { deleted = 1; }
    bool IsMarkedDeleted() override { return deleted != 0; }
    int CountSubTypes() override { return EV_CS_MAX; }
    zSTRING SubTypeName(int type) override;

    zSTRING csName;
    int32_t isOutputUnit = 0;
    int32_t isGlobal = 0;
    int32_t isMainRole = 0;
    int32_t deleted = 0;
};
