// Hit definition tags of any text: the input is lines of tab-separated
// fields, "TAG<TAB>value<TAB>value...", each line one tag event of the hit
// animation's first frame; a line starting with "*" is a model-wide tag of
// the prototype instead. An NPC showing a generated model starts the hit,
// reads the tags and runs the hit frame by frame with combo input on every
// other frame, so that whatever the records hold meets the step's use of
// them.
//
// Seeds: fuzz/corpus/hit_tags/ holds the demo's combo tags and a few broken
// ones.
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/world/zVisual.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <sanitizer/lsan_interface.h>
#include <cstddef>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void IgnoreFatal() {}

oCGame* session = nullptr;
zCModelPrototype* proto = nullptr;
zCModelAni* hitAni = nullptr;
oCNpc* fighter = nullptr;
oCNpc* target = nullptr;

void MakeSession() {
    zInstallObjectFactory(new oCObjectFactory());
    zCVisual::InitVisualClasses();
    session = new oCGame();
    ogame = session;
    session->GetGameParser().CompileSourceText("FUZZ.D", "CLASS C_NPC { VAR INT ID; };\n");
    session->GetGameParser().LinkCode();
    session->AssignWorld(static_cast<oCWorld*>(theObjectFactory->NewWorld()));
    proto = new zCModelPrototype();
    zMATRIX4 identity;
    identity.SetToIdentity();
    zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, identity);
    proto->AddNode("ZS_RIGHTHAND", root, identity);
    proto->AddNode("BIP01 R HAND", root, identity);
    for (const char* name : {"S_RUN", "S_1HATTACK"}) {
        zCModelAni* ani = modeltest::MakeAni(*proto, name, 40, modeltest::LinearWalk(0.0f));
        ani->layer = 1;
        proto->AddAni(ani);
        if (std::string(name) == "S_1HATTACK") hitAni = ani;
    }
    proto->PrepareAnis();
    proto->SetModelProtoName("FUZZHUMAN");
    for (oCNpc** npc : {&fighter, &target}) {
        *npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        (*npc)->SetVisual("FUZZHUMAN.MDS");
        session->AsGameWorld()->InsertVob(*npc);
        (*npc)->EnsureHumanAI();
        (*npc)->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        (*npc)->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
    }
    target->SetWorldPos(zVECTOR3(0, 0, 60));
    fighter->AssignEnemy(target);
    fighter->fightRangeBase = 100;
    ztimer.frameMillisInt = 40;
    ztimer.frameMillis = 40.0f;
}

std::vector<std::vector<std::string>> Lines(const uint8_t* data, size_t size) {
    std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
    for (size_t i = 0; i < size && lines.size() <= 64; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') lines.emplace_back(1);
        else if (c == '\t') lines.back().emplace_back();
        else lines.back().back() += c;
    }
    return lines;
}

void Fill(zTAniEvent& event, const std::vector<std::string>& fields, size_t from) {
    event.kind = zMDL_EVENT_TAG;
    event.tag = fields[from].c_str();
    for (size_t k = 0; k < 4 && from + 1 + k < fields.size(); ++k) event.texts[k] = fields[from + 1 + k].c_str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zerr.SetFilterLevel(-1);
    zerr.onFatal = &IgnoreFatal;
    // The session lives as long as the process; what it keeps is not a leak
    // of the inputs.
    __lsan_disable();
    MakeSession();
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<std::vector<std::string>> lines = Lines(data, size);
    std::vector<const std::vector<std::string>*> own, wide;
    for (const auto& line : lines) {
        if (line[0].empty()) continue;
        if (line[0][0] == '*') wide.push_back(&line);
        else own.push_back(&line);
    }
    auto* events = own.empty() ? nullptr : new zTAniEvent[own.size()];
    for (size_t i = 0; i < own.size(); ++i) Fill(events[i], *own[i], 0);
    hitAni->SetEvents(events, static_cast<int>(own.size()));
    for (zTAniEvent* event : proto->modelEvents) delete event;
    proto->modelEvents.clear();
    for (const auto* line : wide) {
        auto* event = new zTAniEvent;
        std::vector<std::string> fields = *line;
        fields[0].erase(0, 1);
        Fill(*event, fields, 0);
        proto->modelEvents.push_back(event);
    }

    oCAIHuman* ctrl = fighter->QueryAniCtrl();
    zCModel* model = fighter->FetchModel();
    if (!ctrl || !model) return 0;
    target->SetWorldPos(zVECTOR3(0, 0, 60));
    fighter->SetWorldPos(zVECTOR3(0, 0, 0));
    model->StopAnisInLayers(1, 1000);
    ctrl->StartHit(hitAni->aniId, target);
    for (int frame = 0; frame < 48; ++frame) {
        zCModelAniInst* inst = model->FindActiveAniInst(ctrl->GetHitAniId());
        if (!inst) break;
        inst->actFrame = static_cast<float>(frame % 40);
        ctrl->HitStep((frame & 1) != 0);
        ctrl->CheckLevelStrike();
        (void)ctrl->IsInComboWindow();
        (void)ctrl->IsComboWindowOver();
        (void)ctrl->IsBeforeComboWindow();
    }
    ctrl->EndHit();
    target->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
    hitAni->SetEvents(nullptr, 0);
    return 0;
}
