// The controller's data: construction, binding, the animation-id tables and
// the savegame entries.
#include "game/ai/oAniCtrl_Human.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>

// Turns weapon tags and walk words into animation names once, then looks the names up in the first
// prototype of the bound model and keeps the ids in tables, with -1 for a missing animation.
// AttachNpc starts this chain: it binds the vob and calls ReadAniIDs, which fills the tables
// through InitAniTables and InitFightAnis. SelectWeaponAnis later copies the row of one weapon
// mode into curFight. Loading a savegame runs the same binding before it restores the modes. The
// last methods answer questions about water, slopes and drops from the state of the movement base.
zCLASS_DEFINITION(oCAniCtrl_Human, zCAIPlayer, 0, 0)

bool oCAniCtrl_Human::turnsEnabled = true;

// A name's position is its index in fixedIds, and constants such as T_LOOK address it, so no entry
// can be moved or inserted without adjusting those constants.
const char* const oCAniCtrl_Human::kFixedAniNames[kNumFixedAnis] = {
    "S_DEAD",
    "S_DEADB",
    "S_HANG",
    "T_HANG_2_STAND",
    "T_STAND_2_JUMPUPLOW",
    "S_JUMPUPLOW",
    "T_JUMPUPLOW_2_STAND",
    "T_STAND_2_JUMPUPMID",
    "S_JUMPUPMID",
    "T_JUMPUPMID_2_STAND",
    "T_STUMBLE",
    "T_STUMBLEB",
    "T_FALLEN_2_STAND",
    "T_FALLENB_2_STAND",
    "T_WALK_2_WALKWL",
    "T_WALKWL_2_WALK",
    "S_WALKWL",
    "T_WALKWL_2_WALKWR",
    "T_WALKWR_2_WALKWL",
    "S_WALKWR",
    "T_WALKWR_2_WALK",
    "T_WALK_2_WALKWBL",
    "T_WALKWBL_2_WALK",
    "S_WALKWBL",
    "T_WALKWBL_2_WALKWBR",
    "T_WALKWBR_2_WALKWBL",
    "S_WALKWBR",
    "T_WALKWBR_2_WALK",
    "S_JUMPSTAND",
    "T_STAND_2_JUMPSTAND",
    "T_JUMPSTAND_2_STAND",
    "T_STAND_2_JUMP",
    "S_JUMP",
    "T_JUMP_2_STAND",
    "T_STAND_2_JUMPUP",
    "S_JUMPUP",
    "T_JUMPUP_2_FALLDN",
    "T_JUMP_2_FALLDN",
    "T_WALKWL_2_SWIMF",
    "S_SWIMF",
    "T_SWIMF_2_WALKWL",
    "T_WALKWBL_2_SWIMB",
    "S_SWIMB",
    "T_SWIMB_2_WALKWBL",
    "T_SWIMF_2_SWIM",
    "S_SWIM",
    "T_SWIM_2_SWIMF",
    "T_SWIM_2_SWIMB",
    "T_SWIMB_2_SWIM",
    "T_WARN",
    "T_SWIM_2_DIVE",
    "S_DIVE",
    "T_DIVEF_2_SWIM",
    "T_DIVE_2_DIVEF",
    "S_DIVEF",
    "T_DIVEF_2_DIVE",
    "T_DIVE_2_DROWNED",
    "S_DROWNED",
    "T_SWIMTURNL",
    "T_SWIMTURNR",
    "T_DIVETURNL",
    "T_DIVETURNR",
    "T_STAND_2_IAIM",
    "S_IAIM",
    "T_IAIM_2_STAND",
    "T_IAIM_2_IDROP",
    "S_IDROP",
    "T_IDROP_2_STAND",
    "T_IAIM_2_ITHROW",
    "S_ITHROW",
    "T_ITHROW_2_STAND",
    "T_STAND_2_IGET",
    "S_IGET",
    "T_IGET_2_STAND",
    "S_OGET",
    "T_STAND_2_TORCH",
    "S_TORCH",
    "T_TORCH_2_STAND",
    "S_FALL",
    "S_FALLB",
    "S_FALLEN",
    "S_FALLENB",
    "S_FALLDN",
    "T_LOOK",
    "T_POINT",
};

namespace {

// Modes 2 and 3 share the tag 1H and with it their walking and attack names. The mode names tell
// them apart in the aim animations, S_DAGAIM and S_1HSAIM.
const char* const kTags[oCAniCtrl_Human::kNumWeaponModes] = {"", "FIST", "1H", "1H", "2H", "BOW", "CBOW", "MAG"};
const char* const kModeNames[oCAniCtrl_Human::kNumWeaponModes] = {"",    "FIST", "DAG",  "1HS",
                                                                  "2HS", "BOW",  "CBOW", "MAG"};

// The nineteen walking names of one walk mode, X = tag + walk-mode word.
std::array<zSTRING, oCAniCtrl_Human::kNumWalkSlots> WalkNames(const zSTRING& x) {
    // A loop set: into the left loop, out of it, the loops and their changes.
    const auto loops = [&x](const char* d) {
        // For x = 1HRUN and d = B the loops are S_1HRUNBL and S_1HRUNBR, and T_1HRUN_2_1HRUNBL
        // leads into the first.
        const zSTRING l = x + d + "L", r = x + d + "R";
        return std::array<zSTRING, 7>{"T_" + x + "_2_" + l, "T_" + l + "_2_" + x, "S_" + l,
                                      "T_" + l + "_2_" + r, "T_" + r + "_2_" + l, "S_" + r,
                                      "T_" + r + "_2_" + x};
    };
    const auto f = loops(""), b = loops("B");
    // The order here is the slot order of the id tables: one stand, seven forward names, four
    // turns and strafes, seven backward names, 19 in all.
    return {"S_" + x,
            f[0],
            f[1],
            f[2],
            f[3],
            f[4],
            f[5],
            f[6],
            "T_" + x + "TURNL",
            "T_" + x + "TURNR",
            "T_" + x + "STRAFEL",
            "T_" + x + "STRAFER",
            b[0],
            b[1],
            b[2],
            b[3],
            b[4],
            b[5],
            b[6]};
}

// The jump itself carries no tag and is shared by the modes: 1H gives T_1HRUNL_2_JUMP on the way
// in and T_JUMP_2_1HRUNL on the way out.
std::array<zSTRING, oCAniCtrl_Human::kNumModeSlots> ModeNames(const zSTRING& t) {
    return {"T_" + t + "RUN_2_" + t + "WALK",  "T_" + t + "WALK_2_" + t + "RUN",
            "T_" + t + "RUN_2_" + t + "SNEAK", "T_" + t + "SNEAK_2_" + t + "RUN",
            "T_" + t + "RUNL_2_JUMP",          "T_" + t + "RUNR_2_JUMP",
            "T_JUMP_2_" + t + "RUNL",          "T_" + t + "JUMPB"};
}

// The fight names of mode m; empty where the mode has no such animation.
std::array<zSTRING, oCAniCtrl_Human::kNumFightSlots> FightNames(int m) {
    // Slots start empty, and InitFightAnis passes over those that stay so. Mode 7 gets the aim
    // names alone, modes 1 to 4 add attacks and the parade, 5 and 6 reloading and shooting.
    std::array<zSTRING, oCAniCtrl_Human::kNumFightSlots> names;
    if (m < 1 || m > 7) return names;
    const zSTRING t = kTags[m], n = kModeNames[m];
    // The names of the aim changes mix both tables: mode 3 gives T_1HWALK_2_1HSAIM.
    names[oCAniCtrl_Human::kAimFromWalk] = "T_" + t + "WALK_2_" + n + "AIM";
    names[oCAniCtrl_Human::kAimFromWalkL] = "T_" + t + "WALKL_2_" + n + "AIM";
    names[oCAniCtrl_Human::kAimFromWalkR] = "T_" + t + "WALKR_2_" + n + "AIM";
    names[oCAniCtrl_Human::kAim] = "S_" + n + "AIM";
    names[oCAniCtrl_Human::kAimToWalk] = "T_" + n + "AIM_2_" + t + "WALK";
    if (m <= 4) {
        names[oCAniCtrl_Human::kAttackL] = "T_" + t + "ATTACKL";
        names[oCAniCtrl_Human::kAttackR] = "T_" + t + "ATTACKR";
        names[oCAniCtrl_Human::kAttack] = "S_" + t + "ATTACK";
        names[oCAniCtrl_Human::kAttackMove] = "T_" + t + "ATTACKMOVE";
        names[oCAniCtrl_Human::kParade] = "T_" + t + "PARADES";
    } else if (m <= 6) {
        names[oCAniCtrl_Human::kReload] = "T_" + n + "RELOAD";
        // In these modes the attack slot holds the change from aiming to shooting, for mode 5
        // T_BOWAIM_2_BOWSHOOT.
        names[oCAniCtrl_Human::kAttack] = "T_" + n + "AIM_2_" + n + "SHOOT";
        names[oCAniCtrl_Human::kShoot] = "S_" + n + "SHOOT";
    }
    return names;
}

const char* const kWalkWords[3] = {"RUN", "WALK", "SNEAK"};

// The id of a name in the base prototype, -1 when missing.
int IdIn(const zCModelPrototype* base, const zSTRING& name) {
    // The prototype must not be null; callers take it from a list they have found not to be empty.
    const zCModelAni* ani = base->FindAni(name);
    return ani ? ani->aniId : -1;
}

}  // namespace

// The names depend on nothing but the tags.
const oCAniCtrl_Human::NameTable& oCAniCtrl_Human::Names() {
    // Built on the first call and shared by the controllers from then on. C++ runs the initialiser
    // of a local static once, even if several threads arrive together.
    static const NameTable table = [] {
        NameTable t;
        for (int i = 0; i < oCAniCtrl_Human::kNumFixedAnis; ++i) t.fixed[i] = oCAniCtrl_Human::kFixedAniNames[i];
        for (int m = 0; m < oCAniCtrl_Human::kNumWeaponModes; ++m) {
            const zSTRING tag = kTags[m];
            t.weaponStand[m] = "S_" + tag;
            for (int w = 0; w < 3; ++w) t.walk[w][m] = WalkNames(tag + kWalkWords[w]);
            t.modes[m] = ModeNames(tag);
            t.fight[m] = FightNames(m);
        }
        return t;
    }();
    return table;
}

oCAniCtrl_Human::oCAniCtrl_Human() {
    // The controller leans faster than the bare movement base.
    SetTiltRate(0.01f);
}

// The NPC pointer is dropped without a Release, because the controller does not own its NPC.
oCAniCtrl_Human::~oCAniCtrl_Human() {
    npc = nullptr;
    hitLimbs.fill(nullptr);
    ReleaseLookTarget();
}

zSTRING oCAniCtrl_Human::GetWeaponAniTag(int mode) { return Valid(mode) ? zSTRING(kTags[mode]) : zSTRING(); }
zSTRING oCAniCtrl_Human::GetWeaponModeName(int mode) { return Valid(mode) ? zSTRING(kModeNames[mode]) : zSTRING(); }

int oCAniCtrl_Human::FightMode() const { return npc ? npc->QueryFightMode() : 0; }

int oCAniCtrl_Human::ResolveAni(const zSTRING& name) const {
    zCModel* model = Model();
    if (!model || model->prototypes.empty()) return -1;
    const zCModelAni* ani = model->prototypes[0]->FindAni(name);
    return ani ? ani->aniId : -1;
}

// ---- binding -----------------------------------------------------------------------------------

void oCAniCtrl_Human::AttachNpc(oCNpc* host) {
    npc = host;
    if (!host) return;
    if (!host->GetVisual()) host->EnsureModel();
    BindVob(host);
    ApplyGuildValues();
    SetChasmCheck(true);
    ReadAniIDs();
}

void oCAniCtrl_Human::ReadAniIDs() {
    // The vob's visual may have changed since the movement base was bound;
    // binding anew resets the limits, so the guild values follow.
    if (zCVob* host = GetVob(); host && host->GetVisual() != GetBoundVisual()) {
        BindVob(host);
        ApplyGuildValues();
    }
    zCModel* model = Model();
    if (!model || model->prototypes.empty()) return;
    const zCModelPrototype* base = model->prototypes[0];
    const NameTable& names = Names();
    for (int i = 0; i < kNumFixedAnis; ++i)
        if (i != T_LOOK && i != T_POINT) fixedIds[static_cast<size_t>(i)] = IdIn(base, names.fixed[i]);
    // Remembers which prototype these ids came from; an id means nothing in another one.
    fixedIdsBase = base;
    for (int m = 0; m < kNumWeaponModes; ++m) weaponStand[m] = IdIn(base, names.weaponStand[m]);
    // Ids copied for an earlier model would no longer fit, so the aim slots stay at -1 until
    // SelectWeaponAnis copies a row again.
    for (FightSlot s : {kAimFromWalkL, kAimFromWalkR, kAimFromWalk, kAim, kAimToWalk}) curFight[s] = -1;
    InitAniTables();
    // Comes last, after the tables have been filled for the present model.
    PlaceInStandAni(false);
}

void oCAniCtrl_Human::InitAniTables() {
    zCModel* model = Model();
    if (!model || model->prototypes.empty()) return;
    const zCModelPrototype* base = model->prototypes[0];
    const NameTable& names = Names();
    for (int m = 0; m < kNumWeaponModes; ++m) {
        for (int s = 0; s < kNumWalkSlots; ++s) {
            // The names are ordered by walk word and then weapon mode, while the ids have one
            // table per walk word, so index 0, 1 and 2 here stand for RUN, WALK and SNEAK.
            runAnis[m][s] = IdIn(base, names.walk[0][m][s]);
            walkAnis[m][s] = IdIn(base, names.walk[1][m][s]);
            sneakAnis[m][s] = IdIn(base, names.walk[2][m][s]);
        }
        for (int s = 0; s < kNumModeSlots; ++s) modeAnis[m][s] = IdIn(base, names.modes[m][s]);
        InitFightAnis(m);
    }
    fixedIds[T_LOOK] = IdIn(base, names.fixed[T_LOOK]);
    fixedIds[T_POINT] = IdIn(base, names.fixed[T_POINT]);
}

// Looks up the fight ids of one weapon mode. Mode 0 has no fight animations and is filled with -1;
// in the other modes a slot without a name is not written.
void oCAniCtrl_Human::InitFightAnis(int m) {
    if (!Valid(m)) return;
    if (m == 0) {
        fightAnis[0].fill(-1);
        return;
    }
    zCModel* model = Model();
    if (!model || model->prototypes.empty()) return;
    const auto& names = Names().fight[m];
    for (int s = 0; s < kNumFightSlots; ++s)
        if (!names[s].empty()) fightAnis[m][s] = IdIn(model->prototypes[0], names[s]);
}

// Makes one weapon mode's fight ids current. It copies from fightAnis, so InitFightAnis must have
// run for that mode. Mode 7 changes the aim slots alone.
void oCAniCtrl_Human::SelectWeaponAnis(int m) {
    if (!Valid(m)) return;
    for (FightSlot s : {kAimFromWalk, kAimFromWalkL, kAimFromWalkR, kAim, kAimToWalk}) curFight[s] = fightAnis[m][s];
    if (m <= 4) {
        for (FightSlot s : {kAttackL, kAttackR, kAttack, kAttackMove, kParade}) curFight[s] = fightAnis[m][s];
    } else if (m <= 6) {
        for (FightSlot s : {kReload, kAttack, kShoot}) curFight[s] = fightAnis[m][s];
    }
    if (m == 1 && npc) {
        const int g = npc->QueryTrueGuild();
        int range = s_guildValues.Get(oTGuildValues::FIGHT_RANGE_FIST, g);
        // A guild outside the table has no entry and no fallback.
        if (range == 0 && g >= 0 && g < oTGuildValues::kNumGuilds)
            range = s_guildValues.Get(oTGuildValues::FIGHT_RANGE_FIST, 1);
        npc->fightRangeFist = range;
    }
}

// Looks the fight ids of the current mode up again and returns to running. The stand id is read
// after SelectWalkMode, so the animation belongs to the mode just chosen.
void oCAniCtrl_Human::ResetAnis() {
    InitFightAnis(FightMode());
    SelectWalkMode(ANI_WALKMODE_RUN);
    PlayAni(cur[kStand]);
}

// ---- savegame ----------------------------------------------------------------------------------

void oCAniCtrl_Human::WriteToArchive(zCArchiver& arc) {
    zCAIPlayer::WriteToArchive(arc);
    if (!arc.InSavegame()) return;
    arc.WriteObject("aiNpc", npc);
    arc.WriteInt("walkMode", walkMode);
    arc.WriteInt("weaponMode", weaponMode);
    arc.WriteInt("wmodeLast", wmodeLast);
    arc.WriteInt("wmodeSelect", wmodeSelect);
    arc.WriteBool("changeWeapon", changeWeapon ? 1 : 0);
    arc.WriteInt("actionMode", actionMode);
}

void oCAniCtrl_Human::ReadFromArchive(zCArchiver& arc) {
    zCAIPlayer::ReadFromArchive(arc);
    if (!arc.InSavegame()) return;
    if (oCNpc* host = arc.ReadObjectAs<oCNpc>("aiNpc")) {
        // The controller does not own its NPC: the read's reference goes
        // back. An NPC that nothing else holds would die with it, so the
        // controller stays unbound rather than keep a dangling host.
        if (host->GetRefCtr() > 1) {
            AttachNpc(host);
        } else {
            zERR_FAULT("U: AI: The savegame's controller names an NPC that nothing else holds; it stays unbound.");
        }
        host->Release();
    }
    walkMode = actionMode = 0;
    // Each mode indexes per-mode tables: a value out of range is refused.
    auto readMode = [&arc](const char* name, int limit) {
        const int value = arc.ReadInt(name);
        if (value >= 0 && value < limit) return value;
        zERR_FAULT(zSTRING("U: AI: savegame value ") + name + " " + zSTRING(value) + " out of range, reset to 0.");
        return 0;
    };
    // Read after AttachNpc has run, so the saved modes replace whatever the binding left behind.
    walkMode = readMode("walkMode", kNumWalkModes);
    weaponMode = readMode("weaponMode", kNumWeaponModes);
    wmodeLast = readMode("wmodeLast", kNumWeaponModes);
    wmodeSelect = readMode("wmodeSelect", kNumWeaponModes);
    changeWeapon = arc.ReadBool("changeWeapon") != 0;
    actionMode = readMode("actionMode", kNumActionModes);
}

// ---- water -------------------------------------------------------------------------------------

int oCAniCtrl_Human::GetWaterState() const {
    const zCCollObjectCharacter* coll = GetCharColl();
    if (!coll) return 0;
    const float waterY = coll->spatialState.waterY;
    if (GetWaterLevel() == zWATER_WADE && waterY > GetFeetY()) return 1;
    if (GetWaterLevel() == zWATER_SWIM && waterY > GetFeetY()) return 2;
    return 0;
}

void oCAniCtrl_Human::ChangeActionMode(int mode) {
    actionMode = mode;
    zCVob* host = GetVob();
    if (mode == ANI_ACTION_SWIM || mode == ANI_ACTION_DIVE) {
        // The NPC's body state follows the action: 5 for swimming, 7 for diving.
        if (npc) npc->EnterBodyState(mode == ANI_ACTION_SWIM ? 5 : 7);
        SetAlignMode(0);
        SetFlagBit3(mode == ANI_ACTION_DIVE);
        if (host) host->ClearTilt();
        return;
    }
    // Back out of the water the alignment comes from the low two bits of surfaceAlignValue, so a
    // value of 6 gives mode 2.
    SetAlignMode(surfaceAlignValue & 3);
    SetFlagBit3(false);
}

// Whole milliseconds, so a very short frame can give 0; StartHit guards against that.
float oCAniCtrl_Human::FrameMillis() { return static_cast<float>(ztimer.frameMillisInt); }
// A factor of 0 or less is replaced by 1, so callers get a positive number to scale or divide by.
float oCAniCtrl_Human::TimeFactor() { return ztimer.motionFactor > 0.0f ? ztimer.motionFactor : 1.0f; }

int oCAniCtrl_Human::IsWalkableSlope(const zVECTOR3& normal) const {
    // The y part of a unit normal is the cosine of the slope: 0.5 means 60 degrees, about 1.05
    // radians. The clamp matters because rounding can push y slightly past 1, where acos has no
    // result.
    const float angle = std::acos(std::clamp(normal.y, -1.0f, 1.0f));
    constexpr float kPi = 3.14159265f;
    return angle < kPi && angle > GetMaxWalkSlope() ? 0 : 1;
}

// On entry depth says how far below the feet to search, on return how far down the ground was
// found. An obstacle on the level way ahead means no drop, and ground too steep to walk on counts
// as one whatever its depth.
bool oCAniCtrl_Human::DetectDropAhead(const zVECTOR3& start, const zVECTOR3& step, float& depth, zVECTOR3& normal) {
    zCWorld* world = GetWorld();
    zCVob* host = GetVob();
    if (!world) return false;
    const zVECTOR3 flat(step.x, 0, step.z);
    if (world->RayCastNearestIgnoring(start, flat, host, 0x20)) return false;
    // The ray starts at the height of start and not at the feet, so that difference is added: 50
    // above the feet with a depth of 100 makes a ray of 150.
    const float length = (start.y - GetFeetY()) + depth;
    if (length > 0.0f && world->RayCastNearestIgnoring(start + flat, zVECTOR3(0, -length, 0), host, 0xa0)) {
        const zTTraceRayReport& hit = world->GetTraceRayReport();
        depth = GetFeetY() - hit.foundIntersection.y;
        normal = hit.foundPolyNormal;
        if (!IsWalkableSlope(normal)) return true;
    }
    // If the ray found nothing, depth is still the caller's value, so a search depth of 100
    // reports a drop and one of 30 does not. Ground 80 below the feet is a drop, ground 40 below
    // is none.
    return depth > 50.0f;
}
