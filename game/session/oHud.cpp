// The head-up display: the player's health, dive-air and mana bars, the
// focus bar with the hitpoints of the NPC in focus and the focus name above
// the object on screen; the developers' debug lines and the spot display.
#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/render/zRenderer.h"
#include "engine/sky/zSky.h"
#include "engine/ui/zView.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameConsoles.h"
#include "game/session/oRtnManager.h"
#include "game/session/oStatisticsLog.h"
#include "game/ui/oViewProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace {

// UpdateStatusBars tests the dive time against this value for exact equality. That works because
// -1000000 is a whole number a float holds exactly.
constexpr float kDiveTimeUnlimited = -1000000.0f;
// Where the routine list of the routine debug NPC begins (virtual units).
constexpr int kRoutineListY = 1500;

// Nine significant digits are enough to tell any two different floats apart, so the debug lines
// show the stored value and not a rounded one: 0.1f appears as 0.100000001.
zSTRING Formatted(const char* label, float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return zSTRING(label) + text;
}

// Where the focus name of an object is anchored, in world space.
zVECTOR3 FocusAnchor(zCVob& vob) {
    const zTAlignedBox3D& box = vob.GetBBox3DWorld();
    // Objects with a model visual are anchored 1.6 box heights above their position, but at most
    // 100 units above the top of the box. With a box from 0 to 180 and the position at 90, 90 +
    // 288 = 378 is cut to 280.
    if (zDYNAMIC_CAST<zCModel>(vob.GetVisual())) {
        zVECTOR3 anchor = vob.GetWorldPos();
        const float height = box.maxs.y - box.mins.y;
        anchor.y = std::min(anchor.y + 1.6f * height, box.maxs.y + 100.0f);
        return anchor;
    }
    // Anything else gets the middle of its box in x and z and a point 82% of the way up, so a box
    // from 0 to 100 is anchored at 82.
    return zVECTOR3((box.mins.x + box.maxs.x) * 0.5f, box.mins.y + 0.82f * (box.maxs.y - box.mins.y),
                    (box.mins.z + box.maxs.z) * 0.5f);
}

// The twelve edges of a world box as screen lines (virtual units of the
// screen view); nothing when a corner lies behind the camera.
void DrawBoxLines(zCViewCamera& camera, const zTAlignedBox3D& box, zRGBA color) {
    zCView* screen = zCView::screenView;
    int xs[8], ys[8];
    // The bits of i choose the corner: bit 0 the larger x, bit 1 the larger y, bit 2 the larger z.
    // Corner 5 is thus max x, min y, max z. All eight are projected before the first line is
    // drawn, so the return below leaves no half-drawn box.
    for (int i = 0; i < 8; ++i) {
        const zVECTOR3 corner(i & 1 ? box.maxs.x : box.mins.x, i & 2 ? box.maxs.y : box.mins.y,
                              i & 4 ? box.maxs.z : box.mins.z);
        const zVECTOR3 local = camera.worldToCamera * corner;
        if (local.z <= 0.0f) return;
        float px = 0.0f, py = 0.0f;
        camera.ProjectToScreen(local, px, py);
        xs[i] = screen->ToVirtualX(static_cast<int>(px));
        ys[i] = screen->ToVirtualY(static_cast<int>(py));
    }
    // An edge joins two corners that differ in one bit, and it is drawn from the corner where that
    // bit is clear. Corner 1 gives 1-3 and 1-5; over all corners that makes each of the twelve
    // edges once.
    for (int i = 0; i < 8; ++i)
        for (int bit : {1, 2, 4})
            if (!(i & bit)) zlineCache.AddLine(xs[i], ys[i], xs[i | bit], ys[i | bit], color);
}

}  // namespace

void oCGame::SetStatusBarsVisible(bool on) {
    // The bars must be detached here, because UpdateStatusBars returns before its own removal step
    // once the flag is off. Switching on attaches nothing; the next UpdateStatusBars does that.
    if (!on && zCView::screenView) {
        for (oCViewStatusBar* bar : statusBars)
            if (bar) zCView::screenView->RemoveChild(bar);
    }
    statusBarsOn = on;
}

void oCGame::UpdateStatusBars() {
    // Cleared ahead of every early return, so no name from an earlier call survives when there is
    // no player, no focus or a cutscene.
    focusText.clear();
    oCNpc* player = GetHero();
    zCView* screen = zCView::screenView;
    if (!player || !statusBarsOn) return;
    // Attaches the bar and hands it back for its values to be set; null when the slot is empty.
    // Without a screen view the bar is still returned and updated.
    auto show = [&](int index) -> oCViewStatusBar* {
        oCViewStatusBar* bar = statusBars[static_cast<size_t>(index)];
        if (bar && screen) screen->AddChild(bar);
        return bar;
    };
    // Every bar is detached first and only those whose condition holds are attached again below.
    // The cutscene test has to follow this step, or bars from the previous call would stay
    // visible.
    if (screen)
        for (oCViewStatusBar* bar : statusBars)
            if (bar) screen->RemoveChild(bar);
    if (IsGlobalCutsceneRunning()) return;

    // What the selected item of the open inventory would give.
    int heal = 0, manaGain = 0;
    oCNpcInventory& inventory = player->QueryInventory();
    if (oCItem* item = inventory.IsOpen() ? inventory.GetSelectedItem() : nullptr) {
        int changeHeal = 0;
        // An item may name the same attribute in several slots; their values add up, so hitpoint
        // entries of 10 and 20 count as 30.
        for (int i = 0; i < oCItem::kNumConditions; ++i) {
            if (item->GetChangeAttribute(i) == oCNpc::ATR_HITPOINTS) changeHeal += item->GetChangeValue(i);
            if (item->GetChangeAttribute(i) == oCNpc::ATR_MANA) manaGain += item->GetChangeValue(i);
        }
        // A food amount other than 0 replaces the hitpoint sum and is not added to it: food 15
        // with a change of 10 heals 15.
        heal = item->GetFoodAmount() != 0 ? item->GetFoodAmount() : changeHeal;
    }

    const int hpMax = player->QueryAttribute(oCNpc::ATR_HITPOINTS_MAX);
    if (oCViewStatusBar* bar = show(BAR_HEALTH)) {
        bar->SetLimits(0, static_cast<float>(hpMax));
        bar->SetShownRange(0, static_cast<float>(hpMax));
        // The value includes what the selected item would give, the preview value is what the
        // player has now. With 40 hitpoints and an item healing 30, the value is 70 and the
        // preview value 40; with no item both are 40.
        bar->SetValue(static_cast<float>(player->GetHitpoints() + heal));
        bar->SetPreviewValue(static_cast<float>(player->GetHitpoints()));
    }
    oCAIHuman* ai = player->QueryAniCtrl();
    if (ai && ai->GetActionMode() == oCAniCtrl_Human::ANI_ACTION_DIVE) {
        float swim = 0.0f, diveTime = 0.0f, left = 0.0f;
        player->QuerySwimDiveTimes(swim, diveTime, left);
        // For an unlimited dive the remaining time becomes the same number as the bar's upper
        // limit below.
        if (diveTime == kDiveTimeUnlimited) left = static_cast<float>(static_cast<int>(diveTime));
        if (oCViewStatusBar* bar = show(BAR_MISC)) {
            // The limit drops the fraction of the dive time, so 30.7 gives a bar of 30, while the
            // remaining time keeps its fraction.
            const float whole = static_cast<float>(static_cast<int>(diveTime));
            bar->SetLimits(0, whole);
            bar->SetShownRange(0, whole);
            bar->SetPreviewValue(left);
        }
    }
    const int manaMax = player->QueryAttribute(oCNpc::ATR_MANA_MAX);
    // A player whose maximum mana is 0 gets no mana bar, whatever the inventory or fight mode.
    if ((inventory.IsOpen() || player->QueryFightMode() == 7) && manaMax > 0) {
        if (oCViewStatusBar* bar = show(BAR_MANA)) {
            bar->SetLimits(0, static_cast<float>(manaMax));
            bar->SetShownRange(0, static_cast<float>(manaMax));
            bar->SetValue(static_cast<float>(player->QueryAttribute(oCNpc::ATR_MANA) + manaGain));
            bar->SetPreviewValue(static_cast<float>(player->QueryAttribute(oCNpc::ATR_MANA)));
        }
    }

    zCVob* focus = player->QueryFocusVob();
    if (!focus) return;
    zSTRING text;
    if (auto* npc = zDYNAMIC_CAST<oCNpc>(focus)) {
        text = npc->GetName(0);
        // Returning here skips both the focus bar and the name, since focusText has not been set
        // yet.
        if (npc->GetScriptBlock()->GetInt(oCNpc::OFS_NOFOCUS) != 0) return;
        // An NPC without hitpoints loses only the bar; its name is still shown.
        if (npc->GetHitpoints() > 0) {
            if (oCViewStatusBar* bar = show(BAR_FOCUS)) {
                const float max = static_cast<float>(npc->QueryAttribute(oCNpc::ATR_HITPOINTS_MAX));
                bar->SetLimits(0, max);
                bar->SetShownRange(0, max);
                bar->SetPreviewValue(static_cast<float>(npc->GetHitpoints()));
            }
        }
    } else if (auto* mob = zDYNAMIC_CAST<oCMOB>(focus)) {
        // The name the script gives it, not the name the world knows it by.
        text = mob->GetFocusName();
    } else if (auto* item = zDYNAMIC_CAST<oCItem>(focus)) {
        text = item->GetDisplayName();
    }

    // The name above the object, kept on the screen.
    if (IsTargetLocked()) text += " (locked)";
    // Set before the camera tests, so the text is known even when the object cannot be projected.
    // In that case focusTextX and focusTextY keep their earlier values.
    focusText = text;
    zCViewCamera* camera = QueryCamera();
    if (!camera || !screen) return;
    camera->MakeActive();
    const zVECTOR3 local = camera->worldToCamera * FocusAnchor(*focus);
    if (local.z <= 0.0f) return;
    float px = 0.0f, py = 0.0f;
    camera->ProjectToScreen(local, px, py);
    const zSTRING line = text + "\n";
    const int width = screen->GetTextWidth(line);
    const int lineHeight = screen->GetLineHeight();
    int x = screen->ToVirtualX(static_cast<int>(px)) - width / 2;
    int y = screen->ToVirtualY(static_cast<int>(py));
    // The inner std::max keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow, when a line is taller or wider than the screen permits. A text 1000 wide
    // centred at 8300 starts at 7800 and is moved back to 7191.
    y = std::clamp(y, lineHeight, std::max(lineHeight, 8192 - lineHeight));
    x = std::clamp(x, 0, std::max(0, 8191 - width));
    focusTextX = x;
    focusTextY = y;
    screen->WriteText(x, y, line);
}

// Collects the lines with their positions in virtual units and leaves the writing to
// DrawDebugOverlay. Each call with the frame rate switched on also advances the frame counting
// below.
std::vector<oCGame::oTDebugLine> oCGame::DebugOverlayLines() {
    std::vector<oTDebugLine> lines;
    zCView* view = zCView::screenView;
    if (!view) return lines;
    const int L = view->GetLineHeight();
    zTRndStatistics stats;
    if (zrenderer) zrenderer->CopyStatistics(stats);
    const zSTRING tris = zSTRING(std::to_string(stats.numTrisRendered)) + " tris";
    if (showFrameRate) {
        // The frames drawn in the last whole second.
        const uint32_t now = zCFrameTimer::GetClock().Now();
        // A start of 0 means that no counting period has begun; the first call only opens one and
        // leaves fpsShown as it was.
        if (fpsSecondStart == 0) {
            fpsSecondStart = now;
            fpsFramesAtStart = drawnFrames;
        } else if (now - fpsSecondStart >= 1000) {
            // The figure is the difference of two readings of the frame counter: 1200 at the start
            // and 1260 once 1000 clock units have passed shows 60, and stays until the next period
            // ends.
            fpsShown = drawnFrames - fpsFramesAtStart;
            fpsFramesAtStart = drawnFrames;
            fpsSecondStart = now;
        }
        lines.push_back({0, 0, zSTRING(std::to_string(fpsShown)) + " fps"});
        lines.push_back({0, L, tris});
    }
    if (showFarClip) {
        if (zCViewCamera* camera = QueryCamera())
            lines.push_back({0, 2 * L + 1200, Formatted("farclipz: ", camera->GetFarClipDistance())});
        // The fog the user set: the sky's far plane and its scale.
        zCWorld* world = QueryWorld();
        if (zCSkyControler* sky = world ? world->GetActiveSkyControler() : nullptr) {
            lines.push_back({0, 3 * L + 1200, Formatted("userFogFar: ", sky->GetFarPlane())});
            lines.push_back({0, 4 * L + 1200, Formatted("userFogFarScale: ", sky->GetFarPlaneScale())});
        }
        lines.push_back({0, 0, tris});
    }
    if (showClock && gameClock) {
        const zSTRING time = gameClock->GetTimeString();
        // Right-aligned by measuring the text: a time 600 wide starts at 7591.
        lines.push_back({8191 - view->GetTextWidth(time), 0, time});
    }
    if (showAnimationDebug)
        if (oCNpc* hero = GetHero())
            if (zCModel* model = zDYNAMIC_CAST<zCModel>(hero->GetVisual())) {
                // The table comes back as lines; the model's own printer is
                // held off so that it is written once, here.
                const zCModel::DebugPrinter printer = zCModel::s_debugPrinter;
                zCModel::s_debugPrinter = nullptr;
                for (const zCModel::zTDebugText& line : model->DrawAniDebugInfo(0, 6000))
                    lines.push_back({line.x, line.y, line.text});
                for (const zCModel::zTDebugText& line : model->DrawAniHistory(0))
                    lines.push_back({line.x, line.y, line.text});
                // The printer is a static member shared by all models, so any new way out of this
                // block must restore it too.
                zCModel::s_debugPrinter = printer;
            }
    return lines;
}

void oCGame::DrawDebugOverlay() {
    // Runs before the screen view is tested, so it happens even when there is nothing to draw on.
    oValueConsoles::RedrawSpecies();
    zCView* view = zCView::screenView;
    if (!view) return;
    for (const oTDebugLine& line : DebugOverlayLines()) view->WriteText(line.x, line.y, line.text);
    // The routine of the NPC chosen for it, below the figures.
    if (routineDebugNpc && routineManager) routineManager->DrawRoutineList(view, 0, kRoutineListY, routineDebugNpc);
}

void oCGame::DrawWaynet() {
    zCWorld* world = QueryWorld();
    zCViewCamera* camera = QueryCamera();
    if (!waynetVisible || !world || !camera) return;
    if (zCWayNet* net = world->GetWayNet()) net->Draw(camera);
}

void oCGame::AppendStatisticsLine(const oCNpc* player) {
    if (!player) return;
    oTStatisticsFigures figures;
    figures.level = player->QueryLevel();
    figures.experience = static_cast<uint32_t>(player->QueryXP());
    figures.learnPoints = static_cast<uint32_t>(player->QueryLP());
    figures.guild = player->QueryGuildName();
    // Attributes and talents are fetched by bare number, and the talent numbers do not follow the
    // order of the figures: circle is 7 but stands before picklock, 5. Check the number, not the
    // position, when adding a figure.
    figures.strength = player->QueryAttribute(4);
    figures.dexterity = player->QueryAttribute(5);
    figures.maxHitpoints = player->QueryAttribute(1);
    figures.maxMana = player->QueryAttribute(3);
    figures.oneHanded = player->QueryTalentSkill(1);
    figures.twoHanded = player->QueryTalentSkill(2);
    figures.bow = player->QueryTalentSkill(3);
    figures.crossbow = player->QueryTalentSkill(4);
    figures.circle = player->QueryTalentSkill(7);
    figures.picklock = player->QueryTalentSkill(5);
    figures.pickpocket = player->QueryTalentSkill(6);
    figures.sneak = player->QueryTalentSkill(8);
    figures.acrobatic = player->QueryTalentSkill(11);
    int day = 0, hour = 0, minute = 0;
    GetWorldTime(day, hour, minute);
    statisticsLog.AppendStatisticsLine(figures, day, hour, minute);
}

void oCGame::DrawSpots() {
    zCVob* cameraVob = QueryCameraVob();
    zCWorld* world = QueryWorld();
    if (!showSpots || !cameraVob || !world) return;
    const zVECTOR3 centre = cameraVob->GetWorldPos();
    std::vector<zCVob*> spots;
    world->CollectVobsOfClass(zCVobSpot::GetStaticClassDef(), spots);
    zCViewCamera* camera = QueryCamera();
    for (zCVob* vob : spots) {
        auto* spot = static_cast<zCVobSpot*>(vob);
        const zVECTOR3 p = spot->GetWorldPos();
        // The range is a cube around the camera object, tested per axis. A spot 2900 away on all
        // three axes still passes, although it is about 5000 units away in a straight line.
        if (std::abs(p.x - centre.x) > 3000.0f || std::abs(p.y - centre.y) > 3000.0f ||
            std::abs(p.z - centre.z) > 3000.0f)
            continue;
        zTAlignedBox3D box;
        // The spot is a point, so a box of 100 x 200 x 100 units is built with the spot at its
        // centre.
        box.mins = zVECTOR3(p.x - 50.0f, p.y - 100.0f, p.z - 50.0f);
        box.maxs = zVECTOR3(p.x + 50.0f, p.y + 100.0f, p.z + 50.0f);
        const bool usable = spot->CanBeUsedBy(GetHero());
        if (!camera || !zCView::screenView) continue;
        DrawBoxLines(*camera, box, usable ? zRGBA(255, 255, 0, 255) : zRGBA(255, 0, 0, 255));
        const zVECTOR3 local = camera->worldToCamera * p;
        // Names appear only at a depth below 1000, so a spot at depth 2000 shows its box without a
        // name.
        if (local.z <= 0.0f || local.z >= 1000.0f) continue;
        float px = 0.0f, py = 0.0f;
        camera->ProjectToScreen(local, px, py);
        zCView::screenView->WriteText(zCView::screenView->ToVirtualX(static_cast<int>(px)),
                                      zCView::screenView->ToVirtualY(static_cast<int>(py)), spot->GetObjectName());
    }
}
