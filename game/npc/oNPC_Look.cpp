// The NPC's looking, glancing and pointing (messages that run beside its
// other actions until a stop message or a flush ends them), its timed screen
// texts and the visual effects it starts and stops by name.
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>

namespace {

using Conv = oCMsgConversation;

// An effect started by name answers to that name in any case, also when
// the spawn chose the name's instance for level 1.
bool IsEffectNamed(const oCVisualFX* effect, const zSTRING& name) {
    // Only the asked name is raised to upper case; the instance name is compared as it stands.
    // "Glow" matches the instances GLOW and GLOW_L1, but not GLOW_L2.
    const zSTRING upper = name.Upper();
    const zSTRING& instance = effect->GetInstanceName();
    return instance == upper || instance == upper + "_L1";
}

bool IsConversation(zCEventMessage* message, int subType) {
    // The queue holds messages of several classes, so the class is checked before the subtype is
    // compared; other classes give false.
    auto* c = zDYNAMIC_CAST<oCMsgConversation>(message);
    return c && c->GetSubType() == subType;
}

// A waypoint of that name gives the position; else the vob of that name
// becomes the target.
void ResolveNamedTarget(oCNpc& npc, oCMsgConversation& msg) {
    // Without a world or a name the message stays as it is, and the same holds for a name that
    // neither the waynet nor the world knows.
    zCWorld* world = npc.GetHomeWorld();
    if (!world || msg.name.IsEmpty()) return;
    zCWayNet* net = world->GetWayNet();
    if (zCWaypoint* wp = net ? net->LookupWaypoint(msg.name) : nullptr) {
        msg.targetPos = wp->GetPositionWorld();
        return;
    }
    if (zCVob* vob = world->LookupVobByName(msg.name)) msg.targetVob.Set(vob);
}

bool HandsFree(const oCNpc& npc) {
    const uint32_t word = npc.QueryBodyStateWord();
    // True only when no modifier bit is set in the body state and the free-hands flag is present;
    // both are needed.
    return !(word & oCNpc::BS_MOD_MASK) && (word & oCNpc::BS_FLAG_FREEHANDS);
}

}  // namespace

void oCNpc::ForgetLookAndPoint() {
    // Drops the two remembered pointers without touching the messages; they are not owned here.
    lookAtMessage = nullptr;
    pointAtMessage = nullptr;
}

int oCNpc::EV_LookAt(oCMsgConversation& msg) {
    oCAIHuman* ai = QueryAniCtrl();
    // The in-use mark makes this block run once per message: competing looks are cleared, the name
    // is resolved and an old look is ended. Later calls only keep the look going.
    if (!msg.IsInUse()) {
        if (zCEventManager* events = GetEventManager(1)) {
            bool behind = false;
            for (int i = 0; i < events->CountMessages(); ++i) {
                zCEventMessage* queued = events->MessageAt(i);
                // Only look messages queued behind this one are marked deleted; the flag stays
                // false until the loop has passed this message.
                if (queued == &msg) behind = true;
                else if (behind && IsConversation(queued, Conv::EV_LOOKAT)) queued->MarkDeleted();
            }
        }
        if (!msg.targetVob.Get()) ResolveNamedTarget(*this, msg);
        zCVob* target = msg.targetVob.Get();
        // A look at a different vob is ended first; a repeated look at the same vob carries on
        // without a break.
        if (ai && target && target != ai->GetLookTargetVob()) ai->EndLookAt();
        msg.SetInUse(1);
    }
    lookAtMessage = &msg;
    if (!ai) return 0;
    zCVob* target = msg.targetVob.Get();
    if (HandsFree(*this)) {
        if (target) ai->LookAtVob(target);
        else ai->LookAtPos(msg.targetPos);
        ai->UpdateLookAt();
    } else {
        // With hands not free the look goes through a separate animation. Its id is looked up once
        // and kept in the message, a negative id meaning not yet resolved.
        if (msg.aniId < 0) msg.aniId = ai->ResolveAni("S_TLOOK");
        if (target) ai->LookAtVobWithAni(target, msg.aniId, 60.0f, 45.0f);
        else ai->LookAtPosWithAni(msg.targetPos, msg.aniId, 60.0f, 45.0f);
    }
    // Zero is returned on every path, so a look never reports itself finished; it lasts until
    // something marks it deleted, as EV_StopLookAt does.
    return 0;
}

int oCNpc::EV_StopLookAt(oCMsgConversation&) {
    zCEventManager* events = GetEventManager(1);
    // The remembered message may have left the queue since, so the pointer is used only after the
    // queue confirms that it still holds it.
    if (events && lookAtMessage && events->ContainsMessage(lookAtMessage)) lookAtMessage->MarkDeleted();
    lookAtMessage = nullptr;
    if (events) {
        // Looks that were queued but are not the remembered one are marked too, otherwise the next
        // of them would start the look again.
        for (int i = 0; i < events->CountMessages(); ++i)
            if (IsConversation(events->MessageAt(i), Conv::EV_LOOKAT)) events->MessageAt(i)->MarkDeleted();
    }
    if (oCAIHuman* ai = QueryAniCtrl()) ai->EndLookAt();
    return 1;
}

int oCNpc::EV_PointAt(oCMsgConversation& msg) {
    // Returning 1 ends the pointing as soon as the hands are no longer free, even in the middle of
    // it.
    if (!HandsFree(*this)) return 1;
    if (!msg.IsInUse()) {
        if (!msg.targetVob.Get()) ResolveNamedTarget(*this, msg);
        msg.SetInUse(1);
    }
    // The position is read anew on each call, so the pointing follows a moving vob; without a vob
    // the stored position stays in force.
    if (zCVob* target = msg.targetVob.Get()) msg.targetPos = target->GetWorldPos();
    pointAtMessage = &msg;
    oCAIHuman* ai = QueryAniCtrl();
    if (!ai) return 0;
    float azimuth = 0.0f, elevation = 0.0f;
    MeasureAnglesToPos(msg.targetPos, azimuth, elevation);
    const int pointing = ai->Fixed(oCAniCtrl_Human::T_POINT);
    // Beyond 90 degrees to the side or 45 up or down the animation stops, but the message stays
    // active, so pointing resumes once the target is back in range.
    if (std::abs(azimuth) <= 90.0f && std::abs(elevation) <= 45.0f)
        ai->LookAtPosWithAni(msg.targetPos, pointing, 45.0f, 90.0f);
    else ai->StopLookAni(pointing);
    return 0;
}

int oCNpc::EV_StopPointAt(oCMsgConversation&) {
    zCEventManager* events = GetEventManager(1);
    if (events && pointAtMessage && events->ContainsMessage(pointAtMessage)) pointAtMessage->MarkDeleted();
    pointAtMessage = nullptr;
    if (oCAIHuman* ai = QueryAniCtrl()) ai->StopLookAni(ai->Fixed(oCAniCtrl_Human::T_POINT));
    return 1;
}

int oCNpc::EV_QuickLook(oCMsgConversation& msg) {
    oCAIHuman* ai = QueryAniCtrl();
    if (!msg.IsInUse()) {
        // The message's number serves as the remaining time in milliseconds. It is set once, and
        // the glance ends when the frame times have used it up.
        msg.number = 2000;
        msg.aniId = ai ? ai->ResolveAni("T_QLOOK") : -1;
        msg.SetInUse(1);
    }
    zCModel* model = FetchModel();
    if (zCVob* target = msg.targetVob.Get(); target && model && msg.aniId >= 0) {
        const zTAlignedBox3D& box = target->GetBBox3DWorld();
        // Aims at the maximum corner of the target's box, not at its origin.
        float a = 0.0f, e = 0.0f;
        MeasureAnglesToPos(box.maxs, a, e);
        // Turns the angles into blend coordinates with 0.5 as straight ahead. An azimuth of 30
        // gives 0.75, and 60 or more reaches 1 after the clamp below. Elevation is mirrored, so 30
        // gives 0.25. An angle past 90 falls back to the centre instead of the edge.
        const float x = std::abs(a) <= 90.0f ? a / 120.0f + 0.5f : 0.5f;
        const float y = std::abs(e) <= 90.0f ? 1.0f - (e / 120.0f + 0.5f) : 0.5f;
        // Started only when not already active, since this runs on each call and would otherwise
        // restart the animation.
        if (!model->FindActiveAniInst(msg.aniId)) model->PlayAniById(msg.aniId);
        model->SetAniBlendCoords(msg.aniId, std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f));
    }
    // The time runs even without a target or model, so the message always comes to its end.
    msg.number -= static_cast<int>(ztimer.frameMillis);
    if (msg.number > 0) return 0;
    if (model && msg.aniId >= 0) model->BlendOutAniById(msg.aniId);
    return 1;
}

// The message's paramA and paramB are the position in percent of the screen
// (-1 centres), its duration the time in seconds.
int oCNpc::EV_PrintScreen(oCMsgConversation& msg) {
    zCView* view = ogame ? ogame->GetGameView(oCGame::GAME_VIEW_SCREEN) : nullptr;
    if (!view) return 1;
    if (!msg.name.IsEmpty()) {
        // The message's name is the font here. The view's font is compared with it afterwards,
        // ignoring case, and on a mismatch the error is reported and the text is not shown.
        view->SelectFontByName(msg.name);
        zCTextFont* font = view->GetTextFont();
        zSTRING wanted = msg.name, got = font ? font->GetName() : zSTRING();
        wanted.MakeUpperCase();
        got.MakeUpperCase();
        if (got != wanted) {
            zERR_FAULT("C: oCNpc::EV_PrintScreen: could not load font:" + msg.name);
            return 1;
        }
    }
    // The duration is cut to whole seconds before the conversion: 2.7 becomes 2000 ms.
    const float millis = static_cast<float>(static_cast<int>(msg.duration)) * 1000.0f;
    // One percent is 81.92 units, so 100 percent is 8192 and 50 percent is 4096. The value
    // computed from -1 is not used, because the branches below centre that axis.
    const int x = static_cast<int>(static_cast<float>(msg.paramA) * 81.92f);
    const int y = static_cast<int>(static_cast<float>(msg.paramB) * 81.92f);
    if (msg.paramA == -1 && msg.paramB == -1) view->ShowTimedTextCentered(msg.text, millis);
    else if (msg.paramA == -1) view->ShowTimedTextCenteredX(y, msg.text, millis);
    else if (msg.paramB == -1) view->ShowTimedTextCenteredY(x, msg.text, millis);
    else view->ShowTimedText(x, y, msg.text, millis);
    return 1;
}

int oCNpc::EV_StartEffect(oCMsgConversation& msg) {
    for (auto it = effects.begin(); it != effects.end(); ++it) {
        if (!IsEffectNamed(*it, msg.name)) continue;
        // An effect of that name that is still running is left alone, so starting it twice does
        // not double it. Only a finished one is removed and replaced.
        if (!(*it)->IsFinished()) return 1;
        oCVisualFX* ended = *it;
        // The pointer is saved first because the erase invalidates the iterator, and the loop must
        // end here for the same reason.
        effects.erase(it);
        ended->Stop(true);
        ended->Release();
        break;
    }
    // Spawned like every stand-alone effect: the level-specific instance
    // first, cast at once; an unknown name starts nothing. The reference the
    // spawn hands over is the one the array keeps.
    oCVisualFX* effect = oCVisualFX::SpawnEffect(msg.name, this, msg.targetVob.Get(), 1, 0.0f, 1, 0);
    // Null never enters the array, which lets the loops over it use each entry unchecked.
    if (effect) effects.push_back(effect);
    return 1;
}

int oCNpc::EV_StopEffect(oCMsgConversation& msg) {
    for (auto it = effects.begin(); it != effects.end(); ++it) {
        if (!IsEffectNamed(*it, msg.name)) continue;
        oCVisualFX* effect = *it;
        // Ends the first effect that matches and gives up the array's reference; a name that
        // matches nothing still counts as done.
        effects.erase(it);
        effect->Stop(true);
        effect->Release();
        break;
    }
    return 1;
}

// Stops the effects and releases the array's reference on each, then empties the array so that no
// released pointer is left in it.
void oCNpc::ReleaseEffects() {
    for (oCVisualFX* effect : effects) {
        effect->Stop(true);
        effect->Release();
    }
    effects.clear();
}
