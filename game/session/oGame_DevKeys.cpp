// The developer keys of test mode: cameras, gamma and view ranges, the
// single step, taking over and provoking NPCs, damage, debug displays, the
// value consoles and the waynet editing mode. Key codes are the keyboard's
// scan codes; Alt, Ctrl and Shift mean the left keys held.
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zVobLightSet.h"
#include "engine/script/zParser.h"
#include "engine/spatial/zBspTree.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAICamera.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oDialogueManager.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cstdio>

// Turns scan codes into developer actions. A code enters DevTestKeys, which hands it to
// WaynetEditKeys while the waynet mode is on and otherwise reads the held modifier keys and runs
// one case of a switch. The camera keys work on shared state: which of player and camera vob is
// asleep, which AI the camera vob has, and where it hangs in the vob tree; F4 brings the game
// camera back from what F6 and F7 set up. Home walks a program-wide cycle target through the
// world's NPCs, F11 takes that target over as hero, and ResetDevKeyState lets it go.
bool oCGame::s_freeCamera = false;

namespace {

enum : int {
    kKeyBackspace = 14,
    kKeyE = 18,
    kKeyT = 20,
    kKeyY = 21,
    kKeyU = 22,
    kKeyO = 24,
    kKeyP = 25,
    kKeyBracket = 26,
    kKeyG = 34,
    kKeyH = 35,
    kKeyJ = 36,
    kKeyK = 37,
    kKeyC = 46,
    kKeyV = 47,
    kKeyPadStar = 55,
    kKeyPadSlash = 181,
    kKeyF2 = 60,
    kKeyF3 = 61,
    kKeyF4 = 62,
    kKeyF5 = 63,
    kKeyF6 = 64,
    kKeyF7 = 65,
    kKeyF8 = 66,
    kKeyF9 = 67,
    kKeyF10 = 68,
    kKeyPadMinus = 74,
    kKeyPad4 = 75,
    kKeyPadPlus = 78,
    kKeyF11 = 87,
    kKeyF12 = 88,
    kKeyHome = 199,
    kLeftCtrl = 29,
    kLeftShift = 42,
    kLeftAlt = 56,
};

constexpr int kTalentSneak = 8;
constexpr int kCameraPlacedDirectly = 0x8000;
// One press of the keypad's plus or minus moves the light range, the fog start and the far clip
// range by this same amount.
constexpr int kRangeStep = 100;

// The camera-cycle state (program-wide; one reference on the target).
oCNpc* s_cycleTarget = nullptr;
// The list position to try next, not that of the current target. The NPC list can change between
// two presses, so it is checked against the list's size before use.
int s_cycleIndex = 0;

// Changes the target together with its reference. The new NPC gains its reference before the old
// one loses its own, and null just gives the old one back.
void SetCycleTarget(oCNpc* npc) {
    if (npc == s_cycleTarget) return;
    if (npc) npc->AddReference();
    if (s_cycleTarget) s_cycleTarget->Release();
    s_cycleTarget = npc;
}

// Without an input device no key counts as held.
bool Held(int code) { return zinput && zinput->IsKeyDown(code); }

// Nine significant digits are enough to read a float back exactly, so a printed position or gamma
// loses nothing.
zSTRING Digits9(float value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return buffer;
}

void Message(const zSTRING& text) { zCView::WriteToMessageView(text); }

// Damages the player by a message to his event manager instead of a direct call. The attacker may
// be null; if given, it fills both attacker fields and is also the sender. The hit location is the
// player's own position.
void SendDamage(oCNpc& player, oCNpc* attacker, float amount, uint32_t mask) {
    zCEventManager* events = player.GetEventManager();
    if (!events) return;
    oTDamageDescriptor desc;
    desc.validFields = 0x280;
    desc.damageMode = mask;
    desc.damageTotal = amount;
    desc.vobAttacker = attacker;
    desc.npcAttacker = attacker;
    desc.locationHit = player.GetWorldPos();
    events->ReceiveMessage(new oCMsgDamage(oCMsgDamage::EV_DAMAGE_ONCE, desc), attacker);
}

// Accepts null, so callers can pass an empty focus or cycle target without a test of their own.
oCAIHuman* HumanAI(oCNpc* npc) { return npc ? npc->QueryAniCtrl() : nullptr; }

}  // namespace

// Flips bit 0 of the state flags: the mask is 1, and the new value is true just when the bit was
// clear.
void oCGame::ToggleActionLog(oCNpc* npc) {
    if (!npc) return;
    npc->AssignStateFlags(1u, (npc->QueryStateFlags() & 1u) == 0);
}

void oCGame::CycleCameraTarget() {
    // The AI display travels with the camera: its state is read from the old target, switched off
    // there and given to the new one.
    bool showAI = false;
    if (oCAIHuman* ai = HumanAI(s_cycleTarget)) {
        showAI = ai->GetShowAI();
        ai->SetShowAI(false);
    }
    oCWorld* gameWorld = AsGameWorld();
    const std::vector<oCNpc*> npcs = gameWorld ? gameWorld->GetNpcList() : std::vector<oCNpc*>();
    oCNpc* found = nullptr;
    // One pass over the list from the index on, wrapping once.
    for (size_t attempts = 0; attempts <= npcs.size() && !found; ++attempts) {
        // The test stands before the access because the index may have run past the end. With
        // three NPCs and an index of 3 the search goes on at 0; an empty list leaves the index at
        // 0 and ends the loop before anything is read.
        if (s_cycleIndex >= static_cast<int>(npcs.size())) {
            s_cycleIndex = 0;
            if (npcs.empty()) break;
        }
        oCNpc* npc = npcs[static_cast<size_t>(s_cycleIndex)];
        // Moved on before the NPC is judged, so one that is in no world is passed over and the
        // next press begins behind the one found.
        ++s_cycleIndex;
        if (npc && npc->GetHomeWorld()) found = npc;
    }
    if (!found) return;
    SetCycleTarget(found);
    if (oCAIHuman* ai = HumanAI(found)) ai->SetShowAI(showAI);
    if (cameraAI) {
        cameraAI->SetTarget(found);
        cameraAI->NotifyEvent(kCameraPlacedDirectly);
    }
    oCNpc* player = GetHero();
    // Uses the F4 case to bring the game camera back. That case wakes the player, so it is left
    // out while he sleeps, as he does after F6.
    if (player && !player->GetSleeping()) DevTestKeys(kKeyF4);
}

namespace {

// The camera vob out of its place in the tree and back at top level.
void CameraVobToTop(zCWorld* world, zCVob* cameraVob) {
    if (!world || !cameraVob) return;
    // A vob already in this world is moved within its tree and one in no world is inserted; one
    // that belongs to another world is left where it is.
    if (cameraVob->GetHomeWorld() == world) world->MoveVobSubtreeToTop(cameraVob);
    else if (!cameraVob->GetHomeWorld()) world->InsertVob(cameraVob);
}

}  // namespace

// Returns 0 for codes without a case and for Ctrl+F5 and Ctrl+F9. Without a hero it returns 1 for
// any code, since nearly every case works on the player. It calls itself with F4 from F11 and,
// through CycleCameraTarget, from Home.
int oCGame::DevTestKeys(int key) {
    oCNpc* player = GetHero();
    if (!player) return 1;
    // The editing mode uses some of the same codes for other actions, such as C and E, so it comes
    // before the switch. Ctrl+W there ends the mode.
    if (waynetEditMode) return WaynetEditKeys(key);
    // The modifiers are read at the time of the call, not passed with the key, so a nested F4 call
    // sees the same held keys.
    const bool alt = Held(kLeftAlt);
    const bool ctrl = Held(kLeftCtrl);
    const bool shift = Held(kLeftShift);
    oCNpc* focusNpc = player->QueryFocusNpc();
    zCVob* focusVob = player->QueryFocusVob();
    oCAIHuman* playerAI = HumanAI(player);
    zCWorld* gameWorld = world;
    const auto textWindowLine = [this](const zSTRING& text) {
        if (textWindow) textWindow->AppendWrappedText(text);
    };

    switch (key) {
    case kKeyBackspace:
        // The AI's sprint flag serves as the state of the toggle. On the way in, a drawn weapon is
        // sent away by message and focus mode 0 is set before the sprint overlay goes on.
        if (playerAI && (playerAI->GetFlags() & oCAIHuman::FLAG_SPRINT)) {
            playerAI->ToggleSprintOverlay(false);
        } else {
            if (player->QueryFightMode() > 0)
                if (zCEventManager* events = player->GetEventManager())
                    events->ReceiveMessage(new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0), player);
            oCFocusMode::Activate(0);
            if (playerAI) playerAI->ToggleSprintOverlay(true);
        }
        return 1;
    case kKeyE:
        if (alt) OpenSpeciesConsole();
        else if (zCModel* model = player->FetchModel())
            if (zCModelPrototype* proto = model->GetModelProto()) proto->PrintNodeTree();
        return 1;
    case kKeyT:
        if (alt) {
            if (gameWorld) gameWorld->LogStatus();
        } else {
            oCVob::ToggleDebugInfo(zDYNAMIC_CAST<oCVob>(shift ? player : focusVob));
        }
        return 1;
    case kKeyY:
        // The trace's goal lies 1000 units ahead: from (0, 0, 0), facing (0, 0, 1), it is (0, 0,
        // 1000).
        if (zCEventManager* events = player->GetEventManager())
            events->ReceiveMessage(new oCMsgMovement(oCMsgMovement::EV_ROBUSTTRACE,
                                                     player->GetWorldPos() + player->GetForwardDir() * 1000.0f),
                                   nullptr);
        return 1;
    case kKeyU:
        if (alt) {
            waynetVisible = !waynetVisible;
        } else if (ctrl) {
            // Message output goes on first, since the mode reports through the message view. The
            // waynet is set visible, not toggled, and stays so when Ctrl+W ends the mode.
            zCView::SetMessageOutput(1);
            waynetVisible = true;
            waynetEditMode = true;
            Message("< Waynet - Mode an >\n");
        } else if (shift) {
            if (gameWorld && gameWorld->GetWayNet()) gameWorld->GetWayNet()->CorrectHeights();
            Message("< Waynet - Correction.>\n");
        }
        return 1;
    case kKeyO:
        if (alt) {
            zCView::SetMessageOutput(!zCView::IsMessageOutputOn());
            textWindowLine(zCView::IsMessageOutputOn() ? "Debug Infos an.\n" : "Debug Infos aus.\n");
        } else if (focusNpc) {
            focusNpc->TakeOverAsHero();
        }
        return 1;
    case kKeyP:
        if (alt) {
            const zVECTOR3 p = player->GetWorldPos();
            textWindowLine("Position :" + Digits9(p.x) + "/" + Digits9(p.y) + "/" + Digits9(p.z) + "\n");
        }
        return 1;
    case kKeyBracket:
        SetCameraAutoswitch(!IsCameraAutoswitchOn());
        Message(IsCameraAutoswitchOn() ? "< Camera-Changes an. >\n" : "< Camera-Changes aus. >\n");
        return 1;
    case kKeyG:
        if (ctrl) {
            ToggleActionLog(focusNpc);
        } else {
            oCNpc* target = shift ? focusNpc : player;
            // The display is switched off for the other NPCs first, so that at most the target
            // shows it. With Shift and no NPC in focus the target is null, and the key just clears
            // the display everywhere.
            if (oCWorld* w = AsGameWorld())
                for (oCNpc* npc : w->GetNpcList())
                    if (npc != target)
                        if (oCAIHuman* ai = HumanAI(npc)) ai->SetShowAI(false);
            if (oCAIHuman* ai = HumanAI(target)) ai->SetShowAI(!ai->GetShowAI());
        }
        return 1;
    case kKeyH:
        if (shift) {
            if (focusVob) {
                focusVob->OnDamage(player, player, 5.0f, 8, focusVob->GetWorldPos());
                player->AssignFocusVob(nullptr);
            }
        } else if (ctrl) {
            // Ctrl sends damage without an attacker, while the plain key names the player as his
            // own. Both go by message, whereas Shift calls OnDamage on the focus vob directly.
            SendDamage(*player, nullptr, 10.0f, 40);
        } else {
            SendDamage(*player, player, 10.0f, 4);
        }
        return 1;
    // With no NPC in focus this clears the choice.
    case kKeyJ: routineDebugNpc = focusNpc; return 1;
    case kKeyK:
        if (alt) {
            OpenCombatConsole();
        } else {
            // Collision detection is off during the jump of 300 units, so that what stands in
            // between does not hold the player back.
            player->SetCollDet(false);
            player->SetWorldPos(player->GetWorldPos() + player->GetForwardDir() * 300.0f);
            player->SetCollDet(true);
            if (cameraAI) cameraAI->NotifyEvent(kCameraPlacedDirectly);
        }
        return 1;
    case kKeyC:
        if (focusNpc) {
            if (shift) {
                // SELF and OTHER must be bound before the state starts, so that its script finds
                // the focus NPC and the player under these names.
                gameParser.BindInstance("SELF", focusNpc->GetScriptBlock());
                gameParser.BindInstance("OTHER", player->GetScriptBlock());
                focusNpc->state.StartStateByName("ZS_FOLLOW_PC", true);
            } else {
                focusNpc->AssignEnemy(player);
                focusNpc->state.StartStateByName("ZS_ATTACK", true);
            }
        }
        return 1;
    // Takes the key without any effect; the default case would return 0 for it.
    case kKeyV: return 1;
    case kKeyPadStar:
    case kKeyPadSlash: {
        // Each press moves gamma by 0.1 within 0 to 2: 1.95 goes up to 2.0, and 0.05 goes down to
        // 0. Without a renderer the start is 0.5 each time, and the option is still stored.
        const float current = zrenderer ? zrenderer->Vid_GetGammaCorrection() : 0.5f;
        const float gamma = key == kKeyPadStar ? std::min(current + 0.1f, 2.0f) : std::max(current - 0.1f, 0.0f);
        if (zoptions) zoptions->SetFloat("VIDEO", "zVidGamma", gamma);
        if (zrenderer) zrenderer->Vid_SetGammaCorrection(gamma, 0.5f, 0.5f);
        Message("< Gamma " + Digits9(gamma) + ">\n");
        return 1;
    }
    case kKeyF2: ToggleConsole(); return 1;
    case kKeyF3: ToggleWindowedMode(); return 1;
    case kKeyF4:
        // Shift toggles the dialogue display and leaves the camera vob at its place in the tree.
        // The steps after this branch run either way.
        if (shift) {
            SystemSleep(100);
            GetDialogueManager()->ToggleDebugDisplay();
        } else if (cameraVob) {
            cameraVob->SetCollDet(false);
            CameraVobToTop(gameWorld, cameraVob);
        }
        if (cameraVob) {
            // Replaces the free camera's AI from F6. Waking the camera vob here and the player
            // below undoes the sleep that F5, F6 or F7 left behind.
            cameraVob->AttachAI(cameraAI);
            cameraVob->PutToSleep(false);
        }
        player->PutToSleep(false);
        s_freeCamera = false;
        Message("< Game Camera.>\n");
        return 1;
    case kKeyF5:
        if (ctrl) return 0;
        player->SetShowVisual(true);
        player->PutToSleep(false);
        if (cameraVob) cameraVob->PutToSleep(true);
        Message("< Move Player - Model.>\n");
        return 1;
    case kKeyF6:
        if (cameraVob) {
            cameraVob->SetCollDet(false);
            CameraVobToTop(gameWorld, cameraVob);
            cameraVob->FaceVob(player);
            // A free camera of its own, steered by raw keys and the mouse.
            auto* freeAI = new oCAICamera();
            cameraVob->AttachAI(freeAI);
            // Gives back the reference from new, so that the camera vob alone keeps the AI alive
            // until another one is attached.
            freeAI->Release();
            cameraVob->PutToSleep(false);
        }
        player->SetShowVisual(true);
        player->PutToSleep(true);
        s_freeCamera = true;
        return 1;
    case kKeyF7:
        if (cameraVob && gameWorld) {
            cameraVob->SetCollDet(false);
            player->SetShowVisual(true);
            // Hung below the player, the camera vob is carried along by his movement. It sleeps
            // meanwhile, until F4 or F6 puts it back at top level and wakes it.
            if (cameraVob->GetHomeWorld()) gameWorld->MoveVobSubtreeTo(cameraVob, player);
            else gameWorld->InsertVobBelow(cameraVob, player);
            cameraVob->ClearWorldRotation();
            cameraVob->PutToSleep(true);
            player->PutToSleep(false);
        }
        Message("< Third Person.>\n");
        return 1;
    case kKeyF8: {
        // The plain key lifts the player 150 units above where he stands. With Shift the saved
        // position is fetched into the same variable, and the camera is told of the jump.
        zVECTOR3 place = player->GetWorldPos() + zVECTOR3(0, 150, 0);
        if (shift) GetSavedPosition(place.x, place.y, place.z);
        player->RestoreAtPosition(place);
        if (shift && cameraAI) cameraAI->NotifyEvent(kCameraPlacedDirectly);
        GetDialogueManager()->Exit();
        return 1;
    }
    case kKeyF9:
        if (alt) {
            if (zresMan) zresMan->PurgeAll();
            return 1;
        }
        if (ctrl) return 0;
        paused = !paused;
        // Changes together with the pause flag: 0 while paused, -1 once the game runs again.
        forcedFrameTime = paused ? 0.0f : -1.0f;
        Message(paused ? "< Single-step an >\n" : "< Single-step aus >\n");
        return 1;
    case kKeyF10: StepOneFrame(); return 1;
    case kKeyPadMinus:
    case kKeyPadPlus: {
        const int step = key == kKeyPadPlus ? kRangeStep : -kRangeStep;
        zTVobLightSet::cameraLightRange += step;
        // The tree's light range is copied from the stepped value, so the two stay equal. Fog
        // start and far clip move by the same step and keep their distance: 3000 and 5000 become
        // 3100 and 5100. ApplyViewRanges comes last, after all of them have changed.
        zCBspTree::s_viewerLightRange = zTVobLightSet::cameraLightRange;
        fogStartRange += static_cast<float>(step);
        farClipRange += static_cast<float>(step);
        ApplyViewRanges();
        Message("< Light: " + zSTRING(static_cast<int>(zTVobLightSet::cameraLightRange)) +
                " Fog: " + zSTRING(static_cast<int>(fogStartRange)) + ">\n");
        return 1;
    }
    case kKeyPad4: {
        // Just skill 1 counts as on: 1 becomes 0, any other value becomes 1.
        const bool on = player->QueryTalentSkill(kTalentSneak) != 1;
        player->AssignTalentSkill(kTalentSneak, on ? 1 : 0);
        Message(on ? "< Schleichen an. >\n" : "< Schleichen aus. >\n");
        return 1;
    }
    case kKeyF11:
        if (oCNpc* target = s_cycleTarget) {
            // A reference of its own keeps the NPC alive to the end of the case, because
            // SetCycleTarget(nullptr) gives up the cycle's reference before that.
            target->AddReference();
            // Read before the takeover, because the F4 case wakes the hero; the mode is put back
            // after it.
            const zTVobSleepingMode sleep = target->GetSleepMode();
            target->TakeOverAsHero();
            target->Rename("ABCD");
            if (oCAIHuman* ai = HumanAI(target)) ai->SetShowAI(false);
            DevTestKeys(kKeyF4);
            target->ChangeSleepMode(sleep);
            SetCycleTarget(nullptr);
            target->Release();
        }
        return 1;
    case kKeyF12:
        if (alt && focusNpc)
            if (zCEventManager* events = player->GetEventManager())
                events->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PROCESSINFOS, focusNpc), player);
        return 1;
    case kKeyHome: CycleCameraTarget(); return 1;
    default: return 0;
    }
}

int oCGame::HandleDeveloperKey(int key) { return DevTestKeys(key); }

void oCGame::ResetDevKeyState() {
    // The target pointer is program-wide and would outlive the session, so its reference is given
    // back here; ResetWaynetEditState does the same for the two selected waypoints.
    SetCycleTarget(nullptr);
    s_cycleIndex = 0;
    s_freeCamera = false;
    ResetWaynetEditState();
}
