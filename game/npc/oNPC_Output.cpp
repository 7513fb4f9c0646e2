// The NPC's speaking and gesturing messages: animations by name, spoken
// lines with lip movement and subtitles, lines of output units and voice
// modules (played by the cutscene system), sound effects, dialogue gestures
// and the dialogue camera.
#include "game/npc/oNPC_Output.h"

#include "engine/audio/zSound.h"
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSLib.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oNpc_States.h"
#include "game/ai/oVoiceModules.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameOptions.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

// White serves the player's own lines, cutscenes and ambient talk; kToPlayer marks what the
// partner says to the player.
const zRGBA kWhite(255, 255, 255, 255);
const zRGBA kToPlayer(255, 255, 0, 255);
const zRGBA kNoise(255, 63, 0, 255);

bool InTalkState(const oCNpc* npc) {
    if (!npc) return false;
    // The name counts only together with the valid flag. A null NPC is not talking, so callers can
    // pass a partner unchecked.
    const auto& state = npc->state.GetCurrentState();
    return state.valid && state.name == "ZS_TALK";
}

bool WorldPlaysGlobalCutscene() { return ogame && ogame->IsGlobalCutsceneRunning(); }

// Asks for the cutscene this NPC itself takes part in, whereas WorldPlaysGlobalCutscene asks the
// session about any.
bool OwnCutsceneIsGlobal(oCNpc& npc) {
    zCEventManager* events = npc.GetEventManager(1);
    auto* cutscene = events ? zDYNAMIC_CAST<zCCutscene>(events->GetCutscene()) : nullptr;
    return cutscene && cutscene->GetProperties() && cutscene->GetProperties()->IsGlobal();
}

int ViewTimePerChar() {
    if (!ogame) return 100;
    const zCScriptSymbol* symbol = ogame->GetGameParser().FindSymbol("VIEW_TIME_PER_CHAR");
    // 100 ms per character stands in when there is no session or the scripts do not define the
    // constant.
    int value = 100;
    if (symbol) symbol->GetIntValue(value);
    return value;
}

zCCSManager* CutsceneManager() { return ogame ? ogame->QueryCutsceneManager() : nullptr; }

// The output units: the voice modules' library when one was given to them,
// else the session's cutscene library (the one the cutscene player plays
// the units from).
zCCSLib* OutputLibrary() {
    oCVoiceModules* voices = ogame ? ogame->GetVoiceModules() : nullptr;
    if (zCCSLib* own = voices ? voices->GetOutputUnitLibrary() : nullptr) return own;
    zCCSManager* manager = CutsceneManager();
    if (!manager) return nullptr;
    // The library has to be loaded before it is fetched; this is where a first use triggers it.
    manager->EnsureLibraryLoaded(zCCSManager::zLIB_BOTH);
    return manager->GetLibrary();
}

zCCSPlayer* CutscenePlayerOf(oCNpc& npc) {
    zCWorld* world = npc.GetHomeWorld();
    return world ? zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer()) : nullptr;
}

// Hands the output unit to the NPC's state machine, which passes it to the
// world's cutscene player.
void PlayOutputUnit(oCNpc& npc, int unit) { npc.state.PlayOutputUnit(unit); }

// The first spoken line ("EV_PLAYANISOUND") of a prepared output unit.
oCMsgConversation* FirstSpokenLine(zCCSBlockBase& unit) {
    // The returned message is found inside the unit, so what is needed from it should be copied
    // before the unit is released, as EV_OutputSVM_Overlay does.
    zCCSBlockIterator walk = unit.ListBlocks();
    while (zCEventMessage* command = zCCSBlockBase::NextCommand(walk)) {
        auto* line = zDYNAMIC_CAST<oCMsgConversation>(command);
        if (line && line->GetSubType() == oCMsgConversation::EV_PLAYANISOUND) return line;
    }
    return nullptr;
}

// Step 1 of the output handlers: the target talks to someone else while this
// NPC is in a conversation.
bool PartnerIsBusy(oCNpc& npc, oCMsgConversation& msg) {
    // A target without a partner, or whose partner is this NPC, is free. Otherwise it counts as
    // busy only if this NPC has a partner too and one of the two is in ZS_TALK.
    auto* target = zDYNAMIC_CAST<oCNpc>(msg.targetVob.Get());
    if (!target || !target->GetTalkPartner() || target->GetTalkPartner() == &npc) return false;
    oCNpc* partner = npc.GetTalkPartner();
    return partner && (InTalkState(&npc) || InTalkState(partner));
}

// Resolves a voice module name for the voice number in the NPC's script block. Gives -1 when there
// are no voice modules.
int SvmOutputUnit(oCNpc& npc, const zSTRING& name) {
    oCVoiceModules* voices = ogame ? ogame->GetVoiceModules() : nullptr;
    if (!voices) return -1;
    const int voice = npc.GetScriptBlock()->GetInt(oCNpc::OFS_VOICE);
    if (voices->GetOutputUnitLibrary()) return voices->FindOutputUnit(name, voice);
    // Lent for this lookup only: the cutscene manager may go before them.
    voices->SetOutputUnitLibrary(OutputLibrary());
    // The lookup has to stay between lending the library and taking it back.
    const int unit = voices->FindOutputUnit(name, voice);
    voices->SetOutputUnitLibrary(nullptr);
    return unit;
}

}  // namespace

// ---- the subtitle rules ------------------------------------------------------------------------

float oSpokenLineMillis(float soundMillis, int textLength, int millisPerChar) {
    // A missing sound arrives as 0 and so falls through to the text. At 100 ms per character, 25
    // characters give 2500 ms, 5 characters are raised from 500 to 1000, and 200 are cut from
    // 20000 to 8000.
    if (soundMillis > 50.0f) return soundMillis;
    const float fromText = static_cast<float>(textLength) * static_cast<float>(millisPerChar);
    return std::clamp(fromText, kSubtitleMinMillis, kSubtitleMaxMillis);
}

float oSpeechReverbLevel(float option) {
    // Only exactly 0 and exactly 1 are special; other values, 0.5 or 2 for instance, give the full
    // level.
    if (option == 0.0f) return 0.0f;
    if (option == 1.0f) return 0.5f;
    return 1.0f;
}

// The order of the cases matters: lines involving the player are settled first, then a global
// cutscene, then talk between two others, and what remains is noise. The talk partner therefore
// has to be set before the line starts.
oTSubtitleChoice oChooseSubtitle(oCNpc& speaker) {
    const oTGameSettings& settings = GameSettings();
    oCNpc* player = oCGame::GetHero();
    oCNpc* partner = speaker.GetTalkPartner();
    oTSubtitleChoice c;
    // True when the player is one of the two, whichever of them speaks.
    const bool withPlayer = partner && player && (&speaker == player || partner == player);
    if (withPlayer && (InTalkState(&speaker) || InTalkState(partner))) {
        c.outputKind = 1;
        c.view = oCGame::GAME_VIEW_CONVERSATION;
        const bool own = &speaker == player;
        c.color = own ? kWhite : kToPlayer;
        // The player's own lines need a second switch besides the general one.
        c.shown = settings.subTitles && (!own || settings.subTitlesPlayer);
    } else if (withPlayer) {
        // The player is involved but neither side is in ZS_TALK, so the line is noise, even while
        // a global cutscene runs.
        c.outputKind = 5;
        c.view = oCGame::GAME_VIEW_NOISE;
        c.color = kNoise;
        c.shown = settings.subTitles && settings.subTitlesNoise;
    } else if (WorldPlaysGlobalCutscene()) {
        // Tested before the plain partner case, so two NPCs talking in a global cutscene use the
        // cinema view and not the ambient one.
        c.outputKind = 3;
        c.view = oCGame::GAME_VIEW_CINEMA;
        c.color = kWhite;
        c.shown = settings.subTitles;
    } else if (partner) {
        c.outputKind = 2;
        c.view = oCGame::GAME_VIEW_AMBIENT;
        c.color = kWhite;
        c.shown = settings.subTitles && settings.subTitlesAmbient;
    } else {
        c.outputKind = 5;
        c.view = oCGame::GAME_VIEW_NOISE;
        c.color = kNoise;
        c.shown = settings.subTitles && settings.subTitlesNoise;
    }
    return c;
}

// ---- animations --------------------------------------------------------------------------------------

int oCNpc::EV_PlayAni(oCMsgConversation& msg) {
    oCAIHuman* ai = QueryAniCtrl();
    zCModel* model = FetchModel();
    if (!msg.IsInUse()) {
        // The position must be above 0, so a name that begins with "_2_STAND" is not taken for
        // getting up.
        const size_t at = msg.name.find("_2_STAND");
        if (ai && at != std::string::npos && at > 0) {
            // Getting up while standing already: the stand goes on.
            const int stand = ai->GetStandAni();
            if (stand >= 0 && ai->IsAniIdActive(stand)) {
                ai->StartAniId(stand);
                return 1;
            }
        }
        // Names beginning with "R_" turn the root smoothing off and other names turn it on. An
        // empty name leaves it as it was.
        if (model && !msg.name.IsEmpty()) model->smoothRootMotion = msg.name.rfind("R_", 0) == 0 ? 0 : 1;
        msg.aniId = ai ? ai->FindAniByName(msg.name) : model ? model->ResolveAniName(msg.name) : -1;
        msg.linkedObject = model && msg.aniId >= 0 ? model->LookupAni(msg.aniId) : nullptr;
        // A resolved id is started through the AI if there is one, else on the model. With no id
        // the name is handed to the model, and since aniId stays negative the message then
        // finishes in this same call.
        if (msg.aniId >= 0 && ai) ai->StartAniId(msg.aniId);
        else if (msg.aniId >= 0 && model) model->PlayAniById(msg.aniId);
        else if (model) model->PlayAniByName(msg.name);
        // An interactive object hears of the animation through its own
        // handling; without one the message's body state is entered.
        if (!QueryInteractMob() && msg.number < 31) EnterBodyState(msg.number);
        msg.SetInUse(1);
    }
    const bool playing =
        msg.aniId >= 0 && (ai ? ai->IsAniIdActive(msg.aniId) : model && model->FindActiveAniInst(msg.aniId));
    if (playing) {
        // The flag is set again on each call while the animation runs, and the finishing call
        // takes it away.
        bodyState |= BS_FLAG_19;
        return 0;
    }
    bodyState &= ~BS_FLAG_19;
    return 1;
}

int oCNpc::StartDialogGesture() {
    const uint32_t word = QueryBodyStateWord();
    // A gesture is refused, with -1, when a body state modifier is set, the hands are not free, a
    // fight mode is on or one of the state bits 1, 2 or 8 is set.
    if (word & BS_MOD_MASK) return -1;
    if (!(word & BS_FLAG_FREEHANDS)) return -1;
    if (QueryFightMode() != 0) return -1;
    if (QueryBodyState() & (1 | 2 | 8)) return -1;
    // One generator with a fixed seed is shared by all NPCs, so the sequence of numbers is the
    // same in each run of the program.
    static std::minstd_rand random(20);
    // The remainder 0 to 19 plus 1 gives 1 to 20, hence names from T_DIALOGGESTURE_01 to
    // T_DIALOGGESTURE_20.
    const int n = static_cast<int>(random() % 20) + 1;
    char name[32];
    std::snprintf(name, sizeof name, "T_DIALOGGESTURE_%02d", n);
    zCModel* model = FetchModel();
    if (!model) return -1;
    const int id = model->ResolveAniName(name);
    // A gesture the model does not have is not played, and its negative id goes back to the
    // caller.
    if (id >= 0) model->PlayAniById(id);
    return id;
}

int oCNpc::StartTalkCamera(float durationMillis) {
    oCNpc* partner = GetTalkPartner();
    // The answer tells whether there is a conversation to show, not whether a camera was switched:
    // without a camera it is still 1.
    if (!partner || !(InTalkState(this) || InTalkState(partner))) return 0;
    zCAICamera* camera = ogame ? ogame->QueryCameraAI() : nullptr;
    if (camera) {
        // A duration of 0 or less leaves the camera's shot time as it is.
        if (durationMillis > 0.0f) camera->SetDialogShotTime(durationMillis);
        camera->SwitchMode("CAMMODDIALOG", {this, partner});
    }
    return 1;
}

// ---- spoken lines --------------------------------------------------------------------------------

// The message's paramA is the time left and paramB the output kind.
int oCNpc::EV_PlaySound(oCMsgConversation& msg) {
    msg.paramB = 2;
    if (msg.IsInUse()) {
        // The first call stored the duration, and later calls count it down: 2500 ms at 20 ms per
        // frame finish on the 125th of them. Only then does the mouth stop and the talk partner
        // get cleared.
        msg.paramA -= static_cast<int>(ztimer.frameMillis);
        if (msg.paramA >= 1) return 0;
        HaltHeadMorph("VISEME");
        ClearTalkPartner();
        return 1;
    }
    msg.soundHandle = 0;
    float soundMillis = 0.0f;
    // Without a sound system, a name or a loadable file the line still runs, silently and timed by
    // its text.
    if (zCSoundFX* sound =
            g_soundSystem && !msg.name.IsEmpty() ? g_soundSystem->CreateSoundFromFile(msg.name) : nullptr) {
        zTSound3DState state;
        state.volume = 1.0f;
        state.radius = -1.0f;
        state.reverbLevel = oSpeechReverbLevel(GameSettings().speechReverbLevel);
        state.pitchOffset = static_cast<float>(GetScriptBlock()->GetInt(OFS_VOICEPITCH));
        msg.soundHandle = g_soundSystem->PlaySound3D(sound, this, 2, &state);
        AddVoice(msg.soundHandle);
        // The length is read before the reference is given back below.
        soundMillis = sound->GetLengthMs();
        sound->Release();
    }
    // The lips move for silent lines too. The counterpart is the HaltHeadMorph at the end of the
    // countdown.
    RunHeadMorph("VISEME", 1.0f, -2.0f);
    const float duration = oSpokenLineMillis(soundMillis, static_cast<int>(msg.text.size()), ViewTimePerChar());
    msg.paramA = static_cast<int>(duration);

    oCNpc* player = oCGame::GetHero();
    // Both sides are squared, which saves a root: at a distance of 1200 the comparison is 1440000
    // against 1000000, so the speaker is far.
    const bool far = player && player != this && SquaredDistanceTo(player) > kSubtitleMaxDistance2;
    // A distant speaker gets no subtitle, but the camera and the countdown run as usual. A speaker
    // in its own global cutscene is exempt.
    if (far && !OwnCutsceneIsGlobal(*this)) {
        StartTalkCamera(duration);
        msg.SetInUse(1);
        return 0;
    }
    if (!msg.text.IsEmpty()) {
        const oTSubtitleChoice choice = oChooseSubtitle(*this);
        msg.paramB = choice.outputKind;
        zCView* view = ogame ? ogame->GetGameView(choice.view) : nullptr;
        if (view && choice.shown) {
            // The subtitle's view goes on the screen with it (a view nobody
            // showed would hold the text unseen).
            ogame->ShowGameView(choice.view);
            // The player's own lines are shown without a name.
            const zSTRING name = this == player ? zSTRING() : GetName(0);
            // The window opens with the line and closes after its time; the
            // ambient view keeps its own timing, and the views that fit their
            // width to their text take the line's.
            const float time = choice.outputKind == 2 ? -1.0f : duration;
            view->PrintAutoSizedWindow(name, msg.text + "\n", time, choice.color);
        }
    }
    StartTalkCamera(duration);
    msg.SetInUse(1);
    return 0;
}

// Finishes within this one call on each path. The handler only finds the unit and starts it; the
// spoken lines inside run as messages of their own.
int oCNpc::EV_Output(oCMsgConversation& msg) {
    if (PartnerIsBusy(*this, msg)) return 1;
    // The voices' own library, else the session's (loaded on first use).
    oCVoiceModules* voices = ogame ? ogame->GetVoiceModules() : nullptr;
    zCCSManager* manager = CutsceneManager();
    // The units are named in capitals, whatever case the script wrote.
    zSTRING unit = msg.name;
    unit.MakeUpperCase();
    // The index belongs to the library it was searched in, so the voices' own library takes
    // precedence here just as it does in OutputLibrary.
    if (zCCSLib* own = voices ? voices->GetOutputUnitLibrary() : nullptr) msg.number = own->Search(unit);
    else msg.number = manager ? manager->FindLibraryIndex(unit) : -1;
    if (msg.number < 0) return 1;
    // Set before the unit starts, because the subtitle choice and the talk camera read the
    // partner.
    if (auto* target = zDYNAMIC_CAST<oCNpc>(msg.targetVob.Get())) SetTalkPartner(target);
    PlayOutputUnit(*this, msg.number);
    return 1;
}

// Works like EV_Output, except that the name is resolved through the voice modules for this NPC's
// voice.
int oCNpc::EV_OutputSVM(oCMsgConversation& msg) {
    if (PartnerIsBusy(*this, msg)) return 1;
    msg.number = SvmOutputUnit(*this, msg.name);
    if (msg.number < 0) return 1;
    if (auto* target = zDYNAMIC_CAST<oCNpc>(msg.targetVob.Get())) SetTalkPartner(target);
    PlayOutputUnit(*this, msg.number);
    return 1;
}

int oCNpc::EV_OutputSVM_Overlay(oCMsgConversation& msg) {
    zCCSManager* manager = CutsceneManager();
    // A number of -1 marks a message not prepared yet. Preparation stores the unit there, so later
    // calls go straight to EV_PlaySound, which plays the line from this message instead of through
    // the cutscene player.
    if (msg.number == -1 && !msg.IsInUse()) {
        if (PartnerIsBusy(*this, msg)) return 1;
        const int unit = SvmOutputUnit(*this, msg.name);
        // A unit marked as playing is not started a second time; the message just finishes.
        if (unit < 0 || !manager || !manager->IsLibraryIndexValid(unit) || manager->IsSvmPlaying(unit)) return 1;
        zCCSPlayer* player = CutscenePlayerOf(*this);
        // The context is built only to read its first spoken line. Name and text are copied into
        // this message, after which it is released whether or not a line was found.
        zCCSCutsceneContext* prepared = player ? player->NewOutputUnitContext(unit) : nullptr;
        oCMsgConversation* line = prepared ? FirstSpokenLine(*prepared) : nullptr;
        if (line) {
            msg.number = unit;
            msg.name = line->name;
            msg.text = line->text;
            if (auto* target = zDYNAMIC_CAST<oCNpc>(msg.targetVob.Get())) SetTalkPartner(target);
            // Paired with the unmarking below when the line finishes. Without that the unit would
            // go on counting as playing and be refused.
            manager->MarkSvmPlaying(unit);
        }
        if (prepared) prepared->Release();
        if (!line) return 1;
    }
    if (msg.number < 0) return 1;
    const int finished = EV_PlaySound(msg);
    if (finished && manager) manager->UnmarkSvmPlaying(msg.number);
    return finished;
}

// Starts the sound and finishes at once without waiting for it. The length stays in the message
// for whoever wants to wait.
int oCNpc::EV_SndPlay(oCMsgConversation& msg) {
    if (msg.IsInUse()) return 1;
    msg.SetInUse(1);
    zCSoundFX* sound = g_soundSystem && !msg.name.IsEmpty() ? g_soundSystem->CreateSoundFromFile(msg.name) : nullptr;
    if (!sound) return 1;
    msg.duration = sound->GetLengthMs();
    zCVob* target = msg.targetVob.Get();
    // The sound comes from the target only if paramB asks for it and the target still exists;
    // otherwise it plays without a position and is not added to the NPC's voices.
    if (msg.paramB != 0 && target) {
        msg.soundHandle = g_soundSystem->PlaySound3D(sound, target, 0, nullptr);
        msg.paramA = static_cast<int>(sound->GetLengthMs());
        AddVoice(msg.soundHandle);
    } else {
        msg.soundHandle = g_soundSystem->Start2DSimple(sound, 0);
    }
    sound->Release();
    return 1;
}
