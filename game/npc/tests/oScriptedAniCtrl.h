// A human animation controller whose animations are a script: the test
// names the animations the model has (each with a length in frames, -1 for
// a looping stand), Advance() moves every running animation one frame on,
// and a transition that ends starts its follow-up. One animation runs at a
// time (the base layer). The combo window of a hit is scripted directly.
#pragma once

#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"

#include <map>
#include <string>
#include <vector>

class ScriptedAniCtrl : public oCAIHuman {
public:
    ScriptedAniCtrl() {
        cur[kStand] = Define("S_RUN", -1);
        // Per fight mode its run stand and its weapon stand (the pose between
        // drawing and the fight stand).
        for (int mode = 1; mode < kNumWeaponModes; ++mode) {
            runAnis[mode][kStand] = Define("S_" + std::string(GetWeaponAniTag(mode)) + "RUN", -1);
            weaponStand[mode] = Define("S_" + std::string(GetWeaponAniTag(mode)), -1);
        }
    }

    // The model has the animation, `frames` long (-1: until another starts).
    int Define(const std::string& name, int frames = 2) {
        auto found = ids.find(name);
        if (found != ids.end()) {
            lengths[found->second] = frames;
            return found->second;
        }
        const int id = static_cast<int>(names.size());
        ids[name] = id;
        names.push_back(name);
        lengths[id] = frames;
        return id;
    }
    int Id(const std::string& name) const {
        auto found = ids.find(name);
        return found == ids.end() ? -1 : found->second;
    }
    // One frame: the running animation ages; an ended transition starts its
    // follow-up.
    void Advance() {
        if (running < 0 || lengths[running] < 0) return;
        if (--left > 0) return;
        const int next = followUp;
        running = -1;
        followUp = -1;
        if (next >= 0) StartAniId(next);
    }
    // The model's own follow-up of an animation (a transition's next one).
    void Chain(int from, int to) { chained[from] = to; }
    std::string Running() const { return running < 0 ? std::string() : names[static_cast<size_t>(running)]; }

    // ---- the operations the handlers use
    bool IsAniIdActive(int id) const override { return id >= 0 && id == running; }
    int FindAniByName(const zSTRING& name) const override { return Id(name); }
    void StartAniId(int id) override {
        if (id < 0) return;
        running = id;
        left = lengths[id];
        auto next = chained.find(id);
        followUp = next == chained.end() ? -1 : next->second;
        started.push_back(names[static_cast<size_t>(id)]);
    }
    void PlayTransitionAni(int id, int next) override {
        StartAniId(id);
        followUp = next;
    }
    bool IsStandPose() override {
        if (running < 0) return true;
        if (running == GetStandAni()) return true;
        for (int mode = 1; mode < kNumWeaponModes; ++mode)
            if (running == weaponStand[mode] || running == runAnis[mode][kStand]) return true;
        return false;
    }
    bool IsWalkLoopPose() const override { return walking; }
    bool IsOnlyBaseAni(int id) const override { return IsAniIdActive(id); }
    void StartStandAni() override { StartAniId(GetStandAni()); }
    void PlaceStand() override { StartAniId(GetStandAni()); }
    void EndTurnAnis() override {}
    void StopTurnLayer() override {}
    int QueryWaterState() const override { return waterState; }
    bool IsDrawAniActive() const override { return false; }
    bool IsWeaponlessDrawAniActive() const override { return false; }
    bool IsMoveAniActive(int) const override { return walking; }
    // Hits: the window is the test's.
    void StartHit(int aniId, zCVob* target) override {
        hitTarget = target;
        comboIndex = 0;
        hitFlags |= HIT_COMBO_INPUT_OPEN;
        hitAni = aniId;
        StartAniId(aniId);
    }
    bool HitStep(bool requested) override {
        steps.push_back(requested);
        return false;
    }
    bool IsInComboWindow() const override { return inWindow; }
    bool IsComboWindowOver() const override { return windowOver; }
    zSTRING GetHitSideName() const override { return hitSide; }
    int QueryHitAni(HitAniKind kind) const override {
        static const char* const kinds[] = {"T_1HATTACKL", "T_1HATTACKR", "S_1HATTACK", "T_STRAFEL", "T_STRAFER"};
        return Id(kinds[kind]);
    }
    float AniProgress(int id) const override {
        if (id < 0 || id != running || lengths.at(id) <= 0) return 0.0f;
        return 1.0f - static_cast<float>(left) / static_cast<float>(lengths.at(id));
    }
    int QueryRangedAni(RangedAniKind kind) const override {
        const std::string tag = GetWeaponAniTag(QueryWeaponMode());
        const std::string names[] = {"S_" + tag + "RUN",
                                     "S_" + tag + "AIM",
                                     "S_" + tag + "SHOOT",
                                     "T_" + tag + "RUN_2_" + tag + "AIM",
                                     "T_" + tag + "AIM_2_" + tag + "SHOOT",
                                     "T_" + tag + "SHOOT_2_" + tag + "AIM"};
        return Id(names[kind]);
    }
    void SetComboStep(int step) { comboIndex = step; }
    void SetNextHit(bool on) {
        if (on) hitFlags |= HIT_COMBO_INPUT_OPEN;
        else hitFlags &= ~HIT_COMBO_INPUT_OPEN;
    }

    bool walking = false;
    int waterState = 0;
    bool inWindow = false;
    bool windowOver = false;
    zSTRING hitSide;
    zCVob* hitTarget = nullptr;
    std::vector<std::string> started;
    std::vector<bool> steps;

private:
    std::map<std::string, int> ids;
    std::vector<std::string> names;
    std::map<int, int> lengths;
    std::map<int, int> chained;
    int running = -1;
    int left = 0;
    int followUp = -1;
};

// An NPC that runs the scripted controller as its human AI.
class ScriptedNpc : public oCNpc {
public:
    oCAIHuman* EnsureHumanAI() override {
        if (!anictrl) {
            anictrl = new ScriptedAniCtrl();
            anictrl->AttachNpc(this);
            AttachAI(anictrl);
        }
        return anictrl;
    }
    ScriptedAniCtrl& Ctrl() { return *static_cast<ScriptedAniCtrl*>(EnsureHumanAI()); }
};
