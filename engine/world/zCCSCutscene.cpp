/*
 * Registers the cutscene message class and names its subtypes; numbers out of range give an empty
 * string.
 */
#include "engine/world/zCCSCutscene.h"

zCLASS_DEFINITION(zCEvMsgCutscene, zCEventMessage, 0, 0)

zSTRING zCEvMsgCutscene::SubTypeName(int type) {
    static const char* const kNames[EV_CS_MAX] = {"EV_CS_STARTPLAY", "EV_CS_STOP", "EV_CS_INTERRUPT", "EV_CS_RESUME"};
    return type >= 0 && type < EV_CS_MAX ? zSTRING(kNames[type]) : zSTRING();
}
