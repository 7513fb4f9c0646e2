// The guild movement values: the record filled from the script instance
// "GIL_VALUES" and what the controller applies of the NPC's row.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/script/zScriptBlock.h"
#include "engine/world/zVob.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

// One record shared by all controllers. ApplyGuildValues fills it on first use, and every later
// call reads the same rows.
oTGuildValues oCAniCtrl_Human::s_guildValues;
// Negative means that "GIL_VALUES" has not been found yet, so the next ApplyGuildValues looks
// again. Once found, the index stays set even if loading failed, and the record then stays at zero
// without another attempt.
int oCAniCtrl_Human::s_guildValuesIndex = -1;

namespace {
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;
constexpr uint32_t kRowBytes = oTGuildValues::kNumGuilds * zCScriptBlock::kWordSize;
constexpr uint32_t kStringRowBytes = oTGuildValues::kNumGuilds * zCScriptBlock::kStringSize;
// Byte offsets in the order of the script class: integer rows, two string rows, turn speeds. With
// 28 rows of 62 guilds and words of 4 bytes, a row takes 248 bytes and the first string row starts
// at 28 * 248 = 6944.
constexpr uint32_t kEmitterOffset = oTGuildValues::kNumIntRows * kRowBytes;
constexpr uint32_t kTextureOffset = kEmitterOffset + kStringRowBytes;
constexpr uint32_t kTurnOffset = kTextureOffset + kStringRowBytes;
}  // namespace

void oTGuildValues::Clear() {
    for (auto& row : rows) row.fill(0);
    for (zSTRING& s : bloodEmitter) s.clear();
    for (zSTRING& s : bloodTexture) s.clear();
    turnSpeed.fill(0);
}

// Out of range rows and guilds give 0, the same as an entry the script left empty, so callers need
// only one test for both. TURN_SPEED is handled before the range test because it is stored outside
// rows.
int32_t oTGuildValues::Get(int row, int guild) const {
    if (guild < 0 || guild >= kNumGuilds) return 0;
    if (row == TURN_SPEED) return turnSpeed[static_cast<size_t>(guild)];
    if (row < 0 || row >= kNumIntRows) return 0;
    return rows[static_cast<size_t>(row)][static_cast<size_t>(guild)];
}

// LoadFromScript reads the block by fixed offsets, so any difference in member count, type, array
// size or total size must be refused first. The members are expected directly behind the class
// symbol, the first one at classIndex + 1.
bool oTGuildValues::HasExpectedLayout(const zCScriptParser& parser, int classIndex) {
    const zCScriptSymbol* cls = parser.GetSymbolByIndex(classIndex);
    constexpr int kMembers = kNumIntRows + 3;
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS || cls->GetElementCount() != kMembers) return false;
    if (cls->GetAddressWord() != static_cast<int32_t>(kScriptSize)) return false;
    for (int i = 0; i < kMembers; ++i) {
        const zCScriptSymbol* member = parser.GetSymbolByIndex(classIndex + 1 + i);
        // With 28 integer rows, members 0 to 27 are integers, 28 and 29 strings, and 30 the turn
        // speeds, again integers.
        const int wanted = (i == kNumIntRows || i == kNumIntRows + 1) ? zPAR_TYPE_STRING : zPAR_TYPE_INT;
        if (!member || !member->HasFlag(zPAR_FLAG_CLASSVAR) || member->GetParent() != cls ||
            member->GetType() != wanted || member->GetElementCount() != kNumGuilds)
            return false;
    }
    return true;
}

// Clears first, so a refused layout leaves zeros and empty strings rather than older values. The
// script fills a temporary block, from which everything is copied into the record.
bool oTGuildValues::LoadFromScript(zCScriptParser& parser, int instanceIndex) {
    Clear();
    const int classIndex = parser.GetClassIndexOfInstance(instanceIndex);
    if (classIndex < 0 || !HasExpectedLayout(parser, classIndex)) {
        zERR_FAULT(
            "U: AI: \"GIL_VALUES\" is not laid out as 28 rows of 62 integers, two arrays of 62 strings and "
            "a row of 62 integers: the guild values keep their defaults.");
        return false;
    }
    zCScriptBlock block(kScriptSize);
    parser.InitInstanceObjectAt(instanceIndex, &block);
    for (int r = 0; r < kNumIntRows; ++r)
        for (int g = 0; g < kNumGuilds; ++g)
            rows[static_cast<size_t>(r)][static_cast<size_t>(g)] =
                block.GetInt(static_cast<uint32_t>(r) * kRowBytes, static_cast<uint32_t>(g));
    for (int g = 0; g < kNumGuilds; ++g) {
        bloodEmitter[static_cast<size_t>(g)] = block.GetString(kEmitterOffset, static_cast<uint32_t>(g));
        bloodTexture[static_cast<size_t>(g)] = block.GetString(kTextureOffset, static_cast<uint32_t>(g));
        turnSpeed[static_cast<size_t>(g)] = block.GetInt(kTurnOffset, static_cast<uint32_t>(g));
    }
    // The block dies here: the instance must not keep naming it.
    parser.UnbindObject({instanceIndex}, &block);
    return true;
}

// A 0 from the record counts as "not given". Depending on the value, the setter is then skipped
// and the earlier setting stays, a fixed default is used, or the 0 itself is passed on, as with
// the swim and dive times.
void oCAniCtrl_Human::ApplyGuildValues() {
    if (!npc) return;
    const int g = npc->QueryTrueGuild();
    if (s_guildValuesIndex < 0) {
        s_guildValues.Clear();
        if (ogame) {
            zCScriptParser& parser = ogame->GetGameParser();
            s_guildValuesIndex = parser.FindSymbolIndex("GIL_VALUES");
            if (s_guildValuesIndex >= 0) s_guildValues.LoadFromScript(parser, s_guildValuesIndex);
        }
    }
    const oTGuildValues& v = s_guildValues;
    // Guilds below 16 fall back to the first guild's entry where theirs is 0.
    auto entry = [&](int row) {
        // A guild below 16 therefore cannot ask for 0 where guild 1 has a value: if guild 1 holds
        // 50, a 0 for guild 3 reads as 50, while a 0 for guild 20 stays 0.
        const int32_t own = v.Get(row, g);
        return own == 0 && g >= 0 && g < 16 ? v.Get(row, 1) : own;
    };
    auto text = [&](const std::array<zSTRING, oTGuildValues::kNumGuilds>& row) {
        // The array is indexed directly here, without the range test of Get, so the guild must be
        // checked first.
        zSTRING own = g >= 0 && g < oTGuildValues::kNumGuilds ? row[static_cast<size_t>(g)] : zSTRING();
        return own.empty() && g >= 0 && g < 16 ? row[1] : own;
    };
    using R = oTGuildValues;
    if (int e = entry(R::WATER_DEPTH_KNEE)) SetWadeDepth(static_cast<float>(e));
    if (int e = entry(R::WATER_DEPTH_CHEST)) SetSwimDepth(static_cast<float>(e));
    const int jump = entry(R::JUMPUP_HEIGHT);
    SetJumpHeight(static_cast<float>(jump ? jump : 200));
    npc->AssignSwimDiveTimes(static_cast<float>(entry(R::SWIM_TIME)) * 1000.0f,
                             static_cast<float>(entry(R::DIVE_TIME)) * 1000.0f);
    if (int e = entry(R::STEP_HEIGHT)) SetMaxStepHeight(static_cast<float>(e));
    if (int e = entry(R::JUMPLOW_HEIGHT)) SetAuxHeight(3, static_cast<float>(e));
    if (int e = entry(R::JUMPMID_HEIGHT)) SetAuxHeight(4, static_cast<float>(e));
    // The script gives angles in degrees and the controller takes radians: 40 becomes about 0.698.
    if (int e = entry(R::SLIDE_ANGLE)) SetMaxWalkSlope(static_cast<float>(e) * kDegToRad);
    if (int e = entry(R::SLIDE_ANGLE2)) SetMaxSlideSlope(static_cast<float>(e) * kDegToRad);
    SetTiltEnabled(entry(R::DISABLE_AUTOROLL) == 0);
    surfaceAlignValue = entry(R::SURFACE_ALIGN);
    // Only the two lowest bits select the mode, so 6 gives mode 2; surfaceAlignValue keeps the
    // whole number.
    SetAlignMode(surfaceAlignValue & 3);
    if (int e = entry(R::CLIMB_HEADING_ANGLE)) SetLedgeAngle(1, static_cast<float>(e) * kDegToRad);
    if (int e = entry(R::CLIMB_HORIZ_ANGLE)) SetLedgeAngle(2, static_cast<float>(e) * kDegToRad);
    if (int e = entry(R::CLIMB_GROUND_ANGLE)) SetLedgeAngle(3, static_cast<float>(e) * kDegToRad);
    if (int e = entry(R::FIGHT_RANGE_BASE)) npc->fightRangeBase = e;
    if (int e = entry(R::FIGHT_RANGE_G)) npc->fightRangeG = e;
    if (int e = entry(R::FALLDOWN_HEIGHT)) npc->AssignSafeDropHeight(static_cast<float>(e));
    if (int e = entry(R::FALLDOWN_DAMAGE)) npc->AssignFallDamageFactor(e);
    // The script entry switches blood off, so a missing entry leaves it on.
    npc->bloodEnabled = entry(R::BLOOD_DISABLED) == 0 ? 1 : 0;
    const int distance = entry(R::BLOOD_MAX_DISTANCE);
    npc->bloodDistance = distance ? distance : 1000;
    const int amount = entry(R::BLOOD_AMOUNT);
    npc->bloodAmount = amount ? amount : 10;
    npc->bloodFlow = entry(R::BLOOD_FLOW) != 0 ? 1 : 0;
    const zSTRING emitter = text(v.bloodEmitter);
    npc->bloodEmitter = emitter.empty() ? zSTRING("PFX_BLOOD") : emitter;
    const zSTRING texture = text(v.bloodTexture);
    npc->bloodTexture = texture.empty() ? zSTRING("ZBLOODSPLAT2.TGA") : texture;
    // The default texture goes to the NPC alone; the controller is told only of a texture named by
    // the script.
    if (!texture.empty()) SetBloodTexture(texture);
    const int turn = entry(R::TURN_SPEED);
    // The entry is scaled by a thousandth: the default of 150 becomes 0.15.
    npc->turnRate = static_cast<float>(turn ? turn : 150) * 0.001f;
}

// Reads the angles back from the controller instead of the guild record, so angles the script left
// at 0 show the value really in force. The degree fields are copies and go stale when an angle is
// set afterwards.
void oCAniCtrl_Human::CopyAnglesToDegrees() {
    slide1Deg = GetMaxWalkSlope() * kRadToDeg;
    slide2Deg = GetMaxSlideSlope() * kRadToDeg;
    climbHeadingDeg = GetLedgeAngle(1) * kRadToDeg;
    climbHorizDeg = GetLedgeAngle(2) * kRadToDeg;
    climbGroundDeg = GetLedgeAngle(3) * kRadToDeg;
}
