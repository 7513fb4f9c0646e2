#include "game/cutscene/oCSManager.h"

#include "game/cutscene/oCSPlayer.h"
#include "game/cutscene/oCSProps.h"

#include "game/ai/oNpc_States.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oRtnManager.h"

#include "engine/camera/zCCSCamera.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"

zCLASS_DEFINITION(oCCSManager, zCCSManager, 0, 0)

namespace {

// One row of the message list: the message class, its subtype, and the
// name used when the class is not part of the program.
struct MessageRow {
    const char* className;
    uint16_t subType;
    const char* name;
};

const char kSeparator[] = "SEPARATOR";

const MessageRow kRows[oCCSManager::NUM_MESSAGES] = {
    {"zCEventCore", 0, "TRIGGER"},
    {nullptr, 0, kSeparator},
    {"oCMsgMovement", 2, "EV_GOTOVOB"},
    {"oCMsgMovement", 3, "EV_GOROUTE"},
    {"oCMsgMovement", 14, "EV_GOTOFP"},
    {"oCMsgMovement", 6, "EV_TURNTOVOB"},
    {"oCMsgMovement", 9, "EV_SETWALKMODE"},
    {nullptr, 0, kSeparator},
    {"oCMsgConversation", 0, "EV_PLAYANISOUND"},
    {"oCMsgConversation", 1, "EV_PLAYANI"},
    {"oCMsgConversation", 2, "EV_PLAYSOUND"},
    {"oCMsgConversation", 3, "EV_LOOKAT"},
    {nullptr, 0, kSeparator},
    {"oCMsgManipulate", 4, "EV_USEMOB"},
    {"oCMsgManipulate", 5, "EV_USEITEM"},
    {nullptr, 0, kSeparator},
    {"zCEventScreenFX", 0, "BLEND_FADE_IN"},
    {"zCEventScreenFX", 1, "BLEND_FADE_OUT"},
    {nullptr, 0, kSeparator},
    {"zCCSCamera_EventMsgActivate", 1, "EV_CAM_SETPOSREFERENCE"},
    {"zCCSCamera_EventMsgActivate", 2, "EV_CAM_SETTARGETREFERENCE"},
    {nullptr, 0, kSeparator},
    {"zCCSCamera_EventMsg", 1, "EV_CAM_PLAY"},
    {"zCCSCamera_EventMsg", 4, "EV_CAM_STOP"},
};

// A new message of the class with the subtype; null when the class is not
// registered or makes no event message.
zCEventMessage* NewMessage(const MessageRow& row) {
    // A camera job's own constructor gives it its default duration.
    if (row.className && zSTRING(row.className) == "zCCSCamera_EventMsg") return new zCCSCamera_EventMsg(row.subType);
    zCClassDef* def = row.className ? zCClassDef::FindClass(row.className) : nullptr;
    zCObject* object = def ? def->CreateNewInstance() : nullptr;
    auto* message = zDYNAMIC_CAST<zCEventMessage>(object);
    if (!message) {
        if (object) object->Release();
        return nullptr;
    }
    message->SetSubType(row.subType);
    return message;
}

zCCSPlayer* PlayerOfNpc(oCNpc& npc) {
    zCWorld* world = npc.GetHomeWorld();
    return world ? zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer()) : nullptr;
}

// The NPCs speak their lines and start their routine cutscenes through the
// cutscene player of their world.
void PlayUnitOfNpc(oCNpc& npc, int unit) {
    if (zCCSPlayer* player = PlayerOfNpc(npc)) player->PlayOutputUnit(unit, &npc);
}

void StartCutsceneOfNpc(oCNpc& npc, const zSTRING& name) {
    zSTRING normalised = name;
    if (zCCSPlayer* player = PlayerOfNpc(npc)) player->StartCutsceneByName(normalised, &npc);
}

}  // namespace

oCCSManager::oCCSManager() {
    oCNpc_States::SetCutsceneHandlers(&PlayUnitOfNpc, &StartCutsceneOfNpc);
    messageNames.reserve(NUM_MESSAGES);
    for (const MessageRow& row : kRows) {
        zCEventMessage* message = NewMessage(row);
        zSTRING name = message ? message->SubTypeName(row.subType) : zSTRING();
        if (name.IsEmpty()) name = row.name;
        messageNames.push_back(name);
        if (message) message->Release();
    }
}

zCEventMessage* oCCSManager::CreateOutputUnitMessage(int index) {
    if (index < 0 || index >= NUM_MESSAGES) return nullptr;
    return NewMessage(kRows[index]);
}

// no caller here: the cutscene editor fills a new output unit with it
zCEventMessage* oCCSManager::CreateDefaultOutputUnitMessage() { return CreateOutputUnitMessage(8); }

zCCSPlayer* oCCSManager::NewPlayer(zCWorld* world) { return SetUpPlayer(new oCCSPlayer(), world); }

zCCSProps* oCCSManager::NewProperties() { return new oCCSProps(); }
