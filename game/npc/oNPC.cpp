/*
 * Ties a character to its record in the game script and keeps the references it holds on other
 * objects in balance. BindScriptInstance clears the script block, lets the parser run the
 * instance's code on it and then fills in what the script left open; attribute, damage and fight
 * mode calls work on that same block. Loading goes through the same binding first and reads the
 * savegame entries afterwards. Body state, attitudes and talents live outside the block as plain
 * members. Vobs held as focus, enemy or in slots are counted references, which the destructor
 * gives back in a fixed order.
 */
#include "game/npc/oNPC.h"

#include "engine/audio/zMusic.h"
#include "engine/audio/zSound.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zPlayerInfo.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oStealContainer.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oCollObjectCharacter.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oGuilds.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <limits>

zCLASS_DEFINITION_SCRIPTED(oCNpc, oCVob, 0, 7, "C_NPC")
zCLASS_DEFINITION(oCNpcTalent, zCObject, 0, 1)

const char oCNpc::scriptKind = 0;

// ---- name tables ----------------------------------------------------------------------

const char* const oCNpc::kBodyStateNames[kNumBodyStates] = {"BS_STAND",
                                                            "BS_WALK",
                                                            "BS_SNEAK",
                                                            "BS_RUN",
                                                            "BS_SPRINT",
                                                            "BS_SWIM",
                                                            "BS_CRAWL",
                                                            "BS_DIVE",
                                                            "BS_JUMP",
                                                            "BS_CLIMB",
                                                            "BS_FALL",
                                                            "BS_SIT",
                                                            "BS_LIE",
                                                            "BS_INVENTORY",
                                                            "BS_ITEMINTERACT",
                                                            "BS_MOBINTERACT",
                                                            "BS_MOBINTERACT_INTERRUPT",
                                                            "BS_TAKEITEM",
                                                            "BS_DROPITEM",
                                                            "BS_THROWITEM",
                                                            "BS_PICKPOCKET",
                                                            "BS_STUMBLE",
                                                            "BS_UNCONSCIOUS",
                                                            "BS_DEAD",
                                                            "BS_AIMNEAR",
                                                            "BS_AIMFAR",
                                                            "BS_HIT",
                                                            "BS_PARADE",
                                                            "BS_CASTING",
                                                            "BS_PETRIFIED",
                                                            "BS_CONTROLLING"};

// Ten names, but CreateBodySlots makes eight slots: a new character has no slot for ZS_SHIELD or
// ZS_JAWS.
const char* const oCNpc::kSlotNames[kNumSlotNames] = {"ZS_RIGHTHAND", "ZS_LEFTHAND", "ZS_SWORD",  "ZS_LONGSWORD",
                                                      "ZS_BOW",       "ZS_CROSSBOW", "ZS_SHIELD", "ZS_HELMET",
                                                      "ZS_JAWS",      "ZS_TORSO"};

// The position is the state's number, so the doubled ZS_NONE must stay: without it ZS_ANSWER would
// move from 2 to 1, and the rest with it.
const char* const oCNpc::kBuiltinStateNames[kNumBuiltinStates] = {
    "ZS_NONE", "ZS_NONE", "ZS_ANSWER", "ZS_DEAD", "ZS_UNCONSCIOUS", "ZS_FADEAWAY", "ZS_FOLLOW"};

const char* const oCNpc::kPerceptionNames[kNumPerceptions] = {"NONE",
                                                              "ASSESSPLAYER",
                                                              "ASSESSENEMY",
                                                              "ASSESSFIGHTER",
                                                              "ASSESSBODY",
                                                              "ASSESSITEM\t",
                                                              "ASSESSMURDER",
                                                              "ASSESSDEFEAT",
                                                              "ASSESSDAMAGE",
                                                              "ASSESSOTHERSDAMAGE",
                                                              "ASSESSTHREAT",
                                                              "ASSESSREMOVEWEAPON",
                                                              "OBSERVEINTRUDER",
                                                              "ASSESSFIGHTSOUND",
                                                              "ASSESSQUIETSOUND",
                                                              "ASSESSWARN",
                                                              "CATCHTHIEF",
                                                              "ASSESSTHEFT",
                                                              "ASSESSCALL",
                                                              "ASSESSTALK",
                                                              "ASSESSGIVENITEM",
                                                              "ASSESSFAKEGUILD",
                                                              "MOVEMOB",
                                                              "MOVENPC",
                                                              "DRAWWEAPON",
                                                              "OBSERVESUSPECT",
                                                              "NPCCOMMAND",
                                                              "ASSESSMAGIC",
                                                              "ASSESSSTOPMAGIC",
                                                              "ASSESSCASTER",
                                                              "ASSESSSURPRISE",
                                                              "ASSESSENTERROOM",
                                                              "ASSESSUSEMOB"};

const char* const oCNpc::kVisemeAni = "VISEME";
const char* const oCNpc::kBurningTorch = "ITLSTORCHBURNING";
const char* const oCNpc::kDefaultVisual = "Meatbug.mds";
const char* const oCNpc::kRefreshAtInsert = "B_REFRESHATINSERT";
const char* const oCNpc::kFocusInstanceNames[6] = {"Focus_Normal",     "Focus_Melee",     "Focus_Ranged",
                                                   "Focus_Throw_Item", "Focus_Throw_Mob", "Focus_Magic"};

// While set, AdjustAttribute drops each negative change to the hero's attributes, mana and
// strength as well as hit points. AssignAttribute does not look at it.
bool oCNpc::s_godMode = false;
// Milliseconds a temporary attitude lasts before UpdateTempAttitude takes it back: 30000 is half a
// minute.
float oCNpc::s_angryTime = 30000.0f;
// Indexed by body state and zero until SetBodyStateFlags fills it; a character constructed before
// that starts without the interruptable and free-hands flags.
std::array<uint32_t, oCNpc::kNumBodyStates> oCNpc::s_bodyStateFlags{};
// The script's C_NPC instances, collected at the first binding for a parser. The destructor hands
// them to the parser so that none stays bound to a dying character's script block.
std::vector<int> oCNpc::s_npcInstances;
int oCNpc::s_npcClassIndex = -1;
// Counts constructed characters; the destructor of the last one uses it to let the shared overlay
// prototypes go.
int oCNpc::s_liveCount = 0;
bool oCNpc::s_rebuildingModel = false;
bool oCNpc::s_inShrinkOperation = false;
std::map<zSTRING, zCModelPrototype*> oCNpc::s_overlayProtos;
int oCNpc::s_heroFocusMode = 0;

namespace {

// Set by ReadFromArchive just around its call of BindScriptInstance, which then leaves out
// AddVobToLists. It must be false again afterwards, or characters bound later would be missing
// from the world's lists.
bool s_bindingFromArchive = false;

// Null without a game. A parser that is not null therefore also means that ogame is set, which
// BindScriptInstance relies on when it uses ogame unchecked.
zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// The script class of NPCs and the parser its size was last checked for.
const zCScriptParser* s_checkedParser = nullptr;

}  // namespace

// ---- talent records ------------------------------------------------------------------

void oCNpcTalent::WriteToArchive(zCArchiver& arc) {
    arc.WriteInt("talent", talent);
    arc.WriteInt("value", value);
    arc.WriteInt("skill", skill);
}

// Reads the same three entries under the same names and in the same order as WriteToArchive writes
// them; change both together.
void oCNpcTalent::ReadFromArchive(zCArchiver& arc) {
    arc.ReadInt("talent", talent);
    arc.ReadInt("value", value);
    arc.ReadInt("skill", skill);
}

// ---- body slots ----------------------------------------------------------------------

void oCNpcSlot::ReleaseHeld() {
    // The list moves to a local one first, so the slot is already empty while the releases run and
    // possibly destroy vobs.
    std::vector<zCVob*> held;
    held.swap(subtreeRefs);
    // An empty list with a vob set means that SetVob took the vob alone, with one reference.
    if (held.empty() && vob) held.push_back(vob);
    vob = nullptr;
    // Backwards, because SetVobWithSubtree lists the root before its children: the root is
    // released last.
    for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->Release();
}

// The early return needs an empty subtree list. The same vob held with its subtree goes through
// the whole exchange and ends up held by a single reference. The new reference is taken before the
// old ones go, so in that case the vob's count can't drop to zero in between.
void oCNpcSlot::SetVob(zCVob* newVob) {
    if (newVob == vob && subtreeRefs.empty()) return;
    if (newVob) newVob->AddReference();
    ReleaseHeld();
    vob = newVob;
    if (!vob) inInventory = 0;
}

// Holds the vob and everything below it in the world tree, one reference for each. Unlike SetVob
// it leaves inInventory alone when given a vob; null is passed on to SetVob, which clears it.
void oCNpcSlot::SetVobWithSubtree(zCVob* newVob) {
    if (!newVob) {
        SetVob(nullptr);
        return;
    }
    // Remember every vob referenced, so that a subtree that changes while
    // the slot holds it is released exactly as it was taken.
    std::vector<zCVob*> taken;
    // An explicit stack instead of recursion, so the depth of the tree doesn't matter. The root is
    // popped first and thus stands first in the list.
    std::vector<zCTree_Vob*> stack;
    if (zCTree_Vob* node = newVob->GetGlobalVobTreeNode()) stack.push_back(node);
    while (!stack.empty()) {
        zCTree_Vob* node = stack.back();
        stack.pop_back();
        if (zCVob* each = node->GetData()) taken.push_back(each);
        for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling()) stack.push_back(child);
    }
    for (zCVob* each : taken) each->AddReference();
    // A vob that is in no tree gives an empty list. It gets its one reference here, and the list
    // stays empty so that ReleaseHeld later drops just that one.
    if (std::find(taken.begin(), taken.end(), newVob) == taken.end()) {
        newVob->AddReference();
        taken.clear();
    }
    // Only after the new references are taken: a vob that belongs to both the old and the new
    // subtree would otherwise be released while nothing else might hold it.
    ReleaseHeld();
    vob = newVob;
    subtreeRefs = std::move(taken);
}

// ---- construction ----------------------------------------------------------------------

oCNpc::oCNpc() : scriptBlock(kScriptBlockSize) {
    ++s_liveCount;
    vobType = zVOB_TYPE_NSC;
    scriptBlock.SetOwner(this, &scriptKind);
    state.SetOwner(this);
    inventory.SetOwner(this);
    // Must come before the attributes are assigned below, since it wipes the block they are stored
    // in.
    scriptBlock.Clear();
    CreateBodySlots();
    // Only these two flags are taken from the table, the same choice EnterBodyState makes for a
    // later change of state.
    bodyState = BS_STAND | (s_bodyStateFlags[BS_STAND] & (BS_FLAG_INTERRUPTABLE | BS_FLAG_FREEHANDS));
    stateFlags = STATE_ATTITUDE_SET | STATE_CONSTRUCTED;
    for (auto& perception : perceptions) perception = {0, -1};
    AssignAttribute(ATR_REGENERATEHP, 600000);
    AssignAttribute(ATR_REGENERATEMANA, 600000);
    InitDamageMembers();
    SelectCollObjectKind(&oCCollObjectCharacter::kind);
    SetCollDetStat(true);
    SetCollDetDyn(true);
}

// The slots belong to the character and are deleted in its destructor.
void oCNpc::CreateBodySlots() {
    static const char* const kInitialSlots[] = {"ZS_RIGHTHAND", "ZS_LEFTHAND", "ZS_SWORD",  "ZS_LONGSWORD",
                                                "ZS_BOW",       "ZS_CROSSBOW", "ZS_HELMET", "ZS_TORSO"};
    for (const char* name : kInitialSlots) bodySlots.push_back(new oCNpcSlot(name));
}

// The order matters. Whatever may still ask the character something goes first, while slots,
// talents and inventory exist; the slots and the inventory go last. Pointers are set to null right
// after their release, so that a later step that looks at them finds nothing instead of a
// destroyed object.
oCNpc::~oCNpc() {
    AssignRoute(nullptr);
    ForgetCacheEntries();
    oCStealContainer::ForgetNpc(this);
    // The state machine lets its cutscene and script context go while the
    // NPC is whole.
    state.ReleaseOwner();
    // A voice still speaking goes silent with its NPC.
    if (g_soundSystem)
        for (int handle : voiceHandles) g_soundSystem->Halt(handle);
    voiceHandles.clear();
    voiceCursor = 0;
    knowledge.ClearNews();
    // References to other objects.
    AssignFocusVob(nullptr);
    ClearVobList();
    ReleaseHumanAI();
    if (enemy) enemy->Release();
    enemy = nullptr;
    if (burnEffect) burnEffect->Release();
    burnEffect = nullptr;
    // The slots go with the NPC: the interaction item is only let go.
    if (interactItem) interactItem->Release();
    interactItem = nullptr;
    for (SavedSlot& saved : savedSlots)
        if (saved.vob) saved.vob->Release();
    savedSlots.clear();
    ResetThreatThrottle();
    carryVob = nullptr;
    EndExchangeSession();
    ReleaseEffects();
    ReleaseTalkLinks();
    if (zCEventManager* events = GetEventManager(1)) events->FlushMessages();
    // Own records.
    for (oCNpcTalent*& talent : talents) {
        if (talent) talent->Release();
        talent = nullptr;
    }
    DeleteSpellBook();
    RemoveAllActiveSpells();
    ReleaseRoutine();
    if (oplayer == this) oplayer = nullptr;
    // The script block is a member and goes with the character, so the parser must forget it here;
    // otherwise a script instance would point into freed memory.
    if (zCScriptParser* parser = GameParser()) parser->UnbindObject(s_npcInstances, &scriptBlock);
    // This character is still counted, as the counter is lowered at the very end: 1 means that it
    // is the last. The overlay prototypes are shared by all characters and so stay until then.
    if (s_liveCount <= 1) {
        for (auto& entry : s_overlayProtos) entry.second->DropReference();
        s_overlayProtos.clear();
    }
    for (oCNpcSlot* slot : bodySlots) delete slot;
    bodySlots.clear();
    inventory.ClearInventory();
    // What the clean-up above noted for this NPC (a torch state) must not
    // pass to the next NPC at this address.
    ForgetCacheEntries();
    --s_liveCount;
}

// Lets go of the two references that can form a ring: two characters that hold each other as enemy
// or focus would keep each other's count above zero, and neither would be destroyed.
void oCNpc::ReleaseHeldObjects() {
    AssignFocusVob(nullptr);
    if (enemy) enemy->Release();
    enemy = nullptr;
}

void oCNpc::CleanUp() {
    ReleaseRoutine();
    knowledge.ClearNews();
    state.ClearParserReferences();
}

// ---- script members ----------------------------------------------------------------------

int oCNpc::QueryTotalDamage() const {
    // Adds up all damage kinds, whether or not their bits are set in the damage type.
    int sum = 0;
    for (int i = 0; i < oEDamageIndex_MAX; ++i) sum += QueryDamage(i);
    return sum;
}

namespace {

// Turns a mask of damage kinds into an index, looking at bits 0 to 7 only: 6 (bits 1 and 2) gives
// 1, while 0 or 256 gives -1.
int LowestDamageBit(int bits) {
    for (int i = 0; i < 8; ++i)
        if (bits & (1 << i)) return i;
    return -1;
}

}  // namespace

// With several kinds in the mask just the lowest one counts; they are not added up. A mask without
// a known kind gives 0, as in QueryDamageByDamageBits.
int oCNpc::QueryProtectionByDamageBits(int bits) const {
    const int i = LowestDamageBit(bits);
    return i < 0 ? 0 : QueryProtection(i);
}

int oCNpc::QueryDamageByDamageBits(int bits) const {
    const int i = LowestDamageBit(bits);
    return i < 0 ? 0 : QueryDamage(i);
}

// A script can write any number into the block, so a value outside the weapon modes reads as 0.
// The block itself is not corrected here.
int oCNpc::QueryFightMode() const {
    const int mode = scriptBlock.GetInt(OFS_FIGHTMODE);
    return mode >= 0 && mode < NPC_WEAPON_MAX ? mode : 0;
}

// ---- attributes ----------------------------------------------------------------------------

void oCNpc::AssignAttribute(int i, int value) {
    // Stores the value as given, without the limits of AdjustAttribute: neither the maximum nor
    // immortality nor god mode is considered, and the index is not checked.
    scriptBlock.SetInt(OFS_ATTRIBUTE, value, static_cast<uint32_t>(i));
    UpdateWoundedState();
}

// Changes an attribute within its limits: with 40 of 100 hit points, +80 gives 100 and -50 gives
// 0. God mode is tested before immortality, so it stops even -999 for the hero.
void oCNpc::AdjustAttribute(int i, int delta) {
    if (delta == 0) return;
    if (delta < 0 && s_godMode && IsAnyPlayer()) return;
    // An immortal character's hit points change neither down nor up; -999 is the one delta that
    // gets through.
    if (i == ATR_HITPOINTS && HasFlag(NPC_FLAG_IMMORTAL) && delta != -999) return;
    // Any delta a script gives: the sum stays within the values an int holds.
    const long long sum = static_cast<long long>(QueryAttribute(i)) + delta;
    int value = static_cast<int>(std::min<long long>(sum, std::numeric_limits<int>::max()));
    if (value < 0) value = 0;
    // The limit applies when the hit points change, not when their maximum does: after the maximum
    // is lowered they stay above it until the next change. Mana behaves the same way.
    if (i == ATR_HITPOINTS && value > QueryAttribute(ATR_HITPOINTS_MAX)) value = QueryAttribute(ATR_HITPOINTS_MAX);
    if (i == ATR_MANA && value > QueryAttribute(ATR_MANA_MAX)) value = QueryAttribute(ATR_MANA_MAX);
    scriptBlock.SetInt(OFS_ATTRIBUTE, value, static_cast<uint32_t>(i));
    UpdateWoundedState();
}

// ---- guilds ------------------------------------------------------------------------------------

int oCNpc::QueryGuildAttitude(int g) const {
    // Asks from this character's true guild towards guild g, so guildTrue decides here and not the
    // guild in the script block. Without a game or a table the outside attitude is the answer.
    oCGuildAttitudeTable* table = ogame ? ogame->GetGuildTable() : nullptr;
    if (!table) return oCGuildAttitudeTable::kOutsideAttitude;
    return table->AttitudeBetween(guildTrue, g);
}

// The name comes from the script's string array TXT_GUILDS, with the guild number as its index. It
// is the guild in the script block, which can differ from guildTrue.
zSTRING oCNpc::QueryGuildName() const {
    zCScriptParser* parser = GameParser();
    const int index = parser ? parser->FindSymbolIndex("TXT_GUILDS") : -1;
    if (index < 0) return "Error : Missing guild-names !";
    return parser->GetStringElement(index, QueryGuild());
}

// ---- attitudes ---------------------------------------------------------------------------------

namespace {

// Attitudes run from 0 to 4; 7 becomes 4 and -1 becomes 0.
int ClampAttitude(int a) { return std::clamp(a, 0, 4); }

}  // namespace

// The flag follows the value as passed in, before it is clamped. AssignTempAttitude uses the same
// flag, so the latest of the two calls decides it, and with it the answer of CutsceneStateFlags.
void oCNpc::AssignAttitude(int a) {
    attitude = a;
    if (a != 0) stateFlags |= STATE_ATTITUDE_SET;
    else stateFlags &= ~STATE_ATTITUDE_SET;
    attitude = ClampAttitude(attitude);
}

void oCNpc::AssignTempAttitude(int a) {
    tmpAttitude = a;
    if (a != 0) stateFlags |= STATE_ATTITUDE_SET;
    else stateFlags &= ~STATE_ATTITUDE_SET;
    tmpAttitude = ClampAttitude(tmpAttitude);
}

// The two attitude members concern the hero alone, and the temporary one counts here. Towards
// anyone else the guild table answers, with the other's current guild. 2 is the answer for no
// character.
int oCNpc::QueryAttitudeTowards(const oCNpc* other) const {
    if (!other) return 2;
    if (other->IsAnyPlayer()) return tmpAttitude != attitude ? tmpAttitude : attitude;
    return QueryGuildAttitude(other->QueryGuild());
}

// As QueryAttitudeTowards, but a temporary change of mood towards the hero is left out.
int oCNpc::QueryPermAttitudeTowards(const oCNpc* other) const {
    if (!other) return 2;
    if (other->IsAnyPlayer()) return attitude;
    return QueryGuildAttitude(other->QueryGuild());
}

// Call once per frame. A timer at 0 is not running and starts at s_angryTime when the attitudes
// differ: a first frame of 20 ms leaves 29980. Once it runs out, the temporary attitude falls back
// to the permanent one. A new temporary attitude set while it runs does not start it again.
void oCNpc::UpdateTempAttitude(float frameMillis) {
    if (tmpAttitude == attitude) return;
    if (angryTimer == 0.0f) angryTimer = s_angryTime;
    angryTimer -= frameMillis;
    if (angryTimer <= 0.0f) {
        AssignTempAttitude(attitude);
        angryTimer = 0.0f;
    }
}

// ---- body state ---------------------------------------------------------------------------------

zSTRING oCNpc::BodyStateName(int index) {
    return index >= 0 && index < kNumBodyStates ? zSTRING(kBodyStateNames[index]) : zSTRING("unknown");
}

zSTRING oCNpc::QueryBodyStateName() const { return BodyStateName(QueryBodyState()); }

// Keeps the state index and bits 14 to 18; other bits of the word are masked out.
int oCNpc::QueryFullBodyState() const { return static_cast<int>(bodyState & (BS_INDEX_MASK | (0x1Fu << 14))); }

// Returns 1 if the state was entered, 0 if the index is out of range or the character is dead and
// stays so.
int oCNpc::EnterBodyState(int index) {
    if (index < 0 || index >= kNumBodyStates) return 0;
    // Death wins: what breaks off or settles a body that has died (a drowned
    // one goes on diving) takes it out of its dead state no more.
    if (index != BS_DEAD && IsLifeless() && QueryBodyState() == BS_DEAD) return 0;
    const uint32_t flags = s_bodyStateFlags[static_cast<size_t>(index)] & (BS_FLAG_INTERRUPTABLE | BS_FLAG_FREEHANDS);
    // Rebuilds the word from four parts: the new index, its flags from the table, the modifier
    // bits as they were and everything above bit 18 as it was. The flags of the old state are
    // dropped, so they can't leak into the new one.
    bodyState = static_cast<uint32_t>(index) | flags | (bodyState & BS_MOD_MASK) | (bodyState & ~0x7FFFFu);
    return 1;
}

// Works on bits 0 to 18 and leaves those above untouched. A bit named in both masks ends up
// cleared: set 0x300 with clear 0x100 leaves 0x200 on and 0x100 off. The state index lies in this
// range too, so a careless mask changes the state itself.
int oCNpc::AlterBodyStateBits(uint32_t set, uint32_t clear) {
    constexpr uint32_t kLow = 0x7FFFF;
    bodyState &= ~(clear & kLow);
    bodyState |= set & ~clear & kLow;
    return QueryBodyState();
}

// A single modifier bit is enough to make the state unbreakable, even if its interruptable flag is
// set.
bool oCNpc::IsBodyStateBreakable() const {
    if (bodyState & BS_MOD_MASK) return false;
    return (bodyState & BS_FLAG_INTERRUPTABLE) != 0;
}

// Changes the table, not the characters: one that is already in this state keeps its old flags
// until it enters a state again.
void oCNpc::SetBodyStateFlags(int index, uint32_t flags) {
    if (index >= 0 && index < kNumBodyStates) s_bodyStateFlags[static_cast<size_t>(index)] = flags;
}

void oCNpc::AssignMoveLock(bool on) {
    if (on) stateFlags |= STATE_MOVE_LOCK;
    else stateFlags &= ~STATE_MOVE_LOCK;
}

// ---- script instance ------------------------------------------------------------------------------

zSTRING oCNpc::QueryInstanceName() {
    // Empty without a game or for a character that is bound to no instance.
    zCScriptParser* parser = GameParser();
    if (!parser || instanceIndex < 0) return zSTRING();
    zCScriptSymbol* symbol = parser->GetSymbolByIndex(instanceIndex);
    return symbol ? symbol->name : zSTRING();
}

// The instance is stored by name, not by index, so a savegame can be read with a script whose
// symbols are numbered differently. A character without a symbol writes its object name instead,
// and loading then looks for an instance of that name. ReadFromArchive expects the same order:
// base entries, name, savegame entries.
void oCNpc::WriteToArchive(zCArchiver& arc) {
    if (this == oCGame::GetExcludedNpc())
        zERR_FAULT("U: NPC: Object tries to save reference of player during levelchange. This is not allowed.");
    WriteBaseEntries(arc);
    zCScriptParser* parser = GameParser();
    zCScriptSymbol* symbol = parser && instanceIndex >= 0 ? parser->GetSymbolByIndex(instanceIndex) : nullptr;
    arc.WriteString("npcInstance", symbol ? symbol->name : GetObjectName());
    WriteSavegameEntries(arc);
}

void oCNpc::ReadFromArchive(zCArchiver& arc) {
    oCVob::ReadFromArchive(arc);
    zSTRING name;
    arc.ReadString("npcInstance", name);
    zCScriptParser* parser = GameParser();
    if (!parser) {
        // Without a parser nothing is bound, but the entries are still read, since they follow the
        // name in the archive.
        ReadSavegameEntries(arc);
        return;
    }
    const int index = parser->FindSymbolIndex(name);
    // An archive never ends the program: another class counts as unknown.
    if (index < 0 || !parser->IsInstanceOfClass(index, "C_NPC")) {
        // The character stays in the world without an instance and without an AI. Its savegame
        // entries are still read below.
        ReleaseHumanAI();
        AttachAI(nullptr);
        instanceIndex = -1;
        zERR_FAULT(zSTRING("U: NPC:Load:Instance not found : Vobname :") + GetObjectName() +
                   "/ Scriptinstance:" + name + ". Correct instancename or remove Npc !");
    } else {
        // The world being read lists the NPC when it enters its tree.
        s_bindingFromArchive = true;
        // Has to happen before the savegame entries are read: binding clears the script block and
        // runs the instance again, which would wipe out saved values already put there.
        BindScriptInstance(index, arc.InSaveGame() ? 1 : 0);
        s_bindingFromArchive = false;
    }
    ReadSavegameEntries(arc);
}

// no caller here: the world editor shows the script instance of an NPC
int oCNpc::QueryScriptInstance(zCScriptSymbol*& symbol, int& index) {
    zCScriptParser* parser = GameParser();
    symbol = parser && instanceIndex >= 0 ? parser->GetSymbolByIndex(instanceIndex) : nullptr;
    index = instanceIndex;
    return 1;
}

// 1 means that the character is not available, 0 that it can take a role. Assigning the attitude 0
// clears the flag, so such a character is unavailable as well.
int oCNpc::CutsceneStateFlags() const {
    // Down, unconscious, fading away or under one of the three paralysing
    // spells, a character takes no role.
    if (!IsFitForAction()) return 1;
    return (stateFlags & STATE_ATTITUDE_SET) ? 0 : 1;
}

// no caller here: the world editor binds a placed NPC to a script instance
int oCNpc::ApplyScriptInstance(const zSTRING& name, int index) {
    // A name takes precedence over the index. One that the script doesn't know becomes -1, which
    // BindScriptInstance then has to turn down; the result is 1 either way.
    if (!name.empty()) {
        zCScriptParser* parser = GameParser();
        index = parser ? parser->FindSymbolIndex(name) : -1;
    }
    BindScriptInstance(index, 0);
    return 1;
}

void oCNpc::CollectNpcInstances() {
    s_npcInstances.clear();
    if (zCScriptParser* parser = GameParser()) parser->CollectInstancesOfClass("C_NPC", s_npcInstances);
}

// To be called when the script changes. BindScriptInstance recognises a parser by its address
// alone, so a script loaded anew into the same parser would otherwise keep the class index and
// instance list of the old one.
void oCNpc::ResetScriptInfo() {
    s_npcInstances.clear();
    s_npcClassIndex = -1;
    s_checkedParser = nullptr;
}

void oCNpc::BindScriptInstance(int index, int fromSavegame) {
    zCScriptParser* parser = GameParser();
    // Without a parser only the index is noted; the block stays as it is.
    if (!parser) {
        instanceIndex = index;
        return;
    }
    // The class of NPC instances, looked up once per script; a class of
    // another size than the block is reported and binding goes on.
    if (s_checkedParser != parser || s_npcClassIndex < 0) {
        s_checkedParser = parser;
        s_npcClassIndex = parser->FindSymbolIndex("C_NPC");
        CollectNpcInstances();
        const int size = parser->GetClassSize("C_NPC");
        if (size != static_cast<int>(kScriptBlockSize))
            zERR_FAULT(zSTRING("U: NPC: Class - size not compatible : C_NPC / CPP - size : ") +
                       zSTRING(static_cast<int>(kScriptBlockSize)) + " / Script - size : " + zSTRING(size));
    }
    int type = 0, elements = 0;
    const zSTRING instanceName = parser->DescribeSymbol(index, type, elements);
    // Tested before the block is cleared, so an index of another class leaves the character's
    // values and instanceIndex as they were.
    if (s_npcClassIndex < 0 || parser->GetClassIndex(index) != s_npcClassIndex) {
        zERR_FATAL("U: NPC: Instance is not a npc. Dat/Tre-Files are not compatible !");
        return;
    }
    scriptBlock.Clear();
    // Clear has just wiped the block, so the instance number is entered anew before any script
    // code runs.
    scriptBlock.SetInt(OFS_INSTANCE, index);
    instanceIndex = index;
    // SELF must point to this block before the next line runs the instance's code: functions
    // called from there reach the character through it.
    parser->BindInstance("SELF", &scriptBlock);
    parser->InitInstanceObjectAt(index, &scriptBlock);

    // Defaults come after the instance's code, so that they fill in only what the script left at
    // 0.
    if (scriptBlock.GetInt(OFS_BODYMASS) == 0) scriptBlock.SetInt(OFS_BODYMASS, 10);
    // Maximum mana makes a character a spell user. A second binding keeps the book that is already
    // there.
    if (QueryAttribute(ATR_MANA_MAX) > 0) {
        if (!spellBook) {
            spellBook = new oCSpellBook();
            spellBook->SetOwner(this);
        }
        spells = 1;
    }
    // Only for a character that starts afresh. One from a savegame skips this block, so its
    // attitudes and weapon are not derived from the instance again.
    if (!fromSavegame) {
        inventory.CheckForEquippedItems();
        // Must precede the table lookup below, which goes by the true guild. Without a hero or a
        // table, attitude keeps its earlier value.
        guildTrue = static_cast<int8_t>(QueryGuild());
        oCGuildAttitudeTable* table = ogame->GetGuildTable();
        if (oCNpc* player = oCGame::GetHero(); table && player)
            attitude = table->AttitudeBetween(guildTrue, player->QueryTrueGuild());
        tmpAttitude = attitude;
        if (attitude != 0) stateFlags |= STATE_ATTITUDE_SET;
        else stateFlags &= ~STATE_ATTITUDE_SET;
        attitude = ClampAttitude(attitude);
        const int stored = scriptBlock.GetInt(OFS_FIGHTMODE);
        // Corrects the block itself, so that scripts reading the member see the same 0 that
        // QueryFightMode would report.
        if (stored < 0 || stored >= NPC_WEAPON_MAX) scriptBlock.SetInt(OFS_FIGHTMODE, 0);
        if (QueryFightMode() == NPC_WEAPON_FIST) EnterFistModeAtBind();
        else if (oCItem* weapon = zDYNAMIC_CAST<oCItem>(QueryInSlot("ZS_RIGHTHAND"))) ArmWithWeapon(weapon);
    }
    // A damage type of 0 has no bit set and would make QueryDamageByDamageBits answer 0. The
    // default 2 is bit 1, so the damage at index 1 is used.
    if (scriptBlock.GetInt(OFS_DAMAGETYPE) == 0) scriptBlock.SetInt(OFS_DAMAGETYPE, 2);
    if (QueryRoutineFunc() > 0) InitRoutine();
    Rename(instanceName);
    if (oCWorld* world = ogame->AsGameWorld(); world && !s_bindingFromArchive) world->AddVobToLists(this);
}

// ---- talents --------------------------------------------------------------------------------------

const char* oCNpc::WeaponTalentName(int talent) {
    // The result becomes part of an overlay's file name in ApplyWeaponTalentOverlays, so it has to
    // match the names of the animation files.
    switch (talent) {
    case oCNpcTalent::NPC_TAL_1H: return "1HS";
    case oCNpcTalent::NPC_TAL_2H: return "2HS";
    case oCNpcTalent::NPC_TAL_BOW: return "BOW";
    case oCNpcTalent::NPC_TAL_CROSSBOW: return "CBOW";
    default: return "";
    }
}

// Two limits, as the list can be shorter than the range of talent numbers. Both failures are
// reported, while QueryTalent quietly returns null.
bool oCNpc::CheckTalentIndex(int index) const {
    if (index < 0 || index > oCNpcTalent::NPC_TAL_MAX) {
        zERR_FAULT("U: NPC: TalentIndex invalid");
        return false;
    }
    if (index >= static_cast<int>(talents.size())) {
        zERR_FAULT("U: NPC: TalentList overrun");
        return false;
    }
    return true;
}

oCNpcTalent* oCNpc::QueryTalent(int index) const {
    return index >= 0 && index < static_cast<int>(talents.size()) ? talents[static_cast<size_t>(index)] : nullptr;
}

// -1 stands for an invalid index, 0 also for a talent that was never assigned and has no record.
int oCNpc::QueryTalentSkill(int index) const {
    if (!CheckTalentIndex(index)) return -1;
    const oCNpcTalent* talent = talents[static_cast<size_t>(index)];
    return talent ? talent->skill : 0;
}

int oCNpc::QueryTalentValue(int index) const {
    if (!CheckTalentIndex(index)) return -1;
    const oCNpcTalent* talent = talents[static_cast<size_t>(index)];
    return talent ? talent->value : 0;
}

// The record is created at the first assignment and then kept; the destructor releases it.
void oCNpc::AssignTalentValue(int index, int value) {
    if (!CheckTalentIndex(index)) return;
    oCNpcTalent*& talent = talents[static_cast<size_t>(index)];
    if (!talent) talent = new oCNpcTalent(index, 0, 0);
    talent->value = value;
}

void oCNpc::ApplyWeaponTalentOverlays(int talent, int oldSkill, int newSkill) {
    (void)oldSkill;
    // Builds the overlay name from the model, the talent and the skill: for HUMANS, one-handed,
    // skill 2 it is HUMANS_1HST2.MDS, and HUMANS_1HST1.MDS is removed before it. Without a model
    // HUMANS is assumed.
    zSTRING base = "HUMANS";
    if (zCModel* model = FetchModel(); model && model->GetModelProto())
        base = model->GetModelProto()->GetModelProtoName();
    const zSTRING prefix = base + "_" + WeaponTalentName(talent) + "T";
    if (newSkill > 1) RemoveOverlay(prefix + zSTRING(newSkill - 1) + ".MDS");
    ApplyOverlay(prefix + zSTRING(newSkill) + ".MDS");
    if (anictrl) {
        // The weapon mode is the talent number plus 2, which ties the order of the two
        // enumerations together: reordering one of them would load the animations of another
        // weapon. If that weapon is in use right now, its animations are selected again so that
        // the new ones apply at once.
        const int mode = talent + 2;
        anictrl->InitFightAnis(mode);
        if (QueryFightMode() == mode) anictrl->SelectWeaponAnis(mode);
    }
}

// Acts only on a change of skill. Lowering it affects acrobatics alone; the fight overlays stay as
// they are.
void oCNpc::AssignTalentSkill(int index, int skill) {
    if (!CheckTalentIndex(index)) return;
    oCNpcTalent*& talent = talents[static_cast<size_t>(index)];
    if (!talent) talent = new oCNpcTalent(index, 0, 0);
    const int oldSkill = talent->skill;
    talent->skill = skill;
    if (skill == oldSkill) return;
    if (skill < oldSkill) {
        if (index == oCNpcTalent::NPC_TAL_ACROBAT) {
            RemoveOverlay("HUMANS_ACROBATIC.MDS");
            if (anictrl) anictrl->ReadAniIDs();
            // Halves what a raise doubled, for example 1000 back to 500. The size of the step
            // doesn't matter: each raise doubles the height and each lowering halves it.
            AssignSafeDropHeight(safeDropHeight * 0.5f);
        }
        return;
    }
    if (index >= oCNpcTalent::NPC_TAL_1H && index <= oCNpcTalent::NPC_TAL_CROSSBOW) {
        // The start-up scripts of a new game leave the fight overlays alone
        // unless the engine caches every character's model at a new game.
        const bool startup = ogame && ogame->IsInStartup();
        // Outside start-up the overlays are applied in any case; during start-up the option
        // decides, and it counts as on if it or the options are missing.
        if (!startup || !zoptions || zoptions->GetBool("ENGINE", "zCacheInAllNSCAtNewGame", true))
            ApplyWeaponTalentOverlays(index, oldSkill, skill);
    } else if (index == oCNpcTalent::NPC_TAL_ACROBAT) {
        ApplyOverlay("HUMANS_ACROBATIC.MDS");
        if (anictrl) anictrl->ReadAniIDs();
        AssignSafeDropHeight(safeDropHeight * 2.0f);
    }
    if (IsAnyPlayer() && zmusic) zmusic->PlayJingleByScript("JINGLELEARNTALENT");
}

// ---- human AI -------------------------------------------------------------------------------------

oCAIHuman* oCNpc::EnsureHumanAI() {
    // Creates the controller on first use; later calls return the same one. In both branches below
    // anictrl ends up with a reference of its own, which ReleaseHumanAI gives back.
    if (anictrl) return anictrl;
    // A controller the NPC already carries (one read from a savegame, with
    // the weapon and walk modes it was saved in) is taken up, not replaced.
    if (auto* own = GetAI() ? zDYNAMIC_CAST<oCAIHuman>(GetAI()) : nullptr) {
        anictrl = own;
        anictrl->AddReference();
        anictrl->AttachNpc(this);
    } else {
        anictrl = new oCAIHuman();
        anictrl->AttachNpc(this);
        AttachAI(anictrl);
    }
    return anictrl;
}

// The member is cleared before the AI is detached, so that code running meanwhile finds no
// controller. The local pointer's reference keeps the object alive until the last line. Another AI
// attached in the meantime is left in place.
void oCNpc::ReleaseHumanAI() {
    if (!anictrl) return;
    oCAIHuman* old = anictrl;
    anictrl = nullptr;
    if (GetAI() == old) AttachAI(nullptr);
    old->Release();
}

// ---- spell book --------------------------------------------------------------------------------------

void oCNpc::DeleteSpellBook() {
    delete spellBook;
    spellBook = nullptr;
}

// ---- enemy, focus and perception ------------------------------------------------------------------

oCNpc* oCNpc::QueryFocusNpc() const { return focusVob ? zDYNAMIC_CAST<oCNpc>(focusVob) : nullptr; }

// The new vob is referenced before the old one is released, as destroying the old one could take
// the new one with it. Null clears the focus.
void oCNpc::AssignFocusVob(zCVob* vob) {
    if (vob == focusVob) return;
    if (vob) vob->AddReference();
    if (focusVob) focusVob->Release();
    focusVob = vob;
}

// A vob already in the list is not added again, so each entry stands for exactly one reference and
// ClearVobList can release one per entry.
void oCNpc::AddToVobList(zCVob* vob) {
    if (!vob || std::find(vobList.begin(), vobList.end(), vob) != vobList.end()) return;
    vob->AddReference();
    vobList.push_back(vob);
}

// The list is emptied before the releases, so code they set off doesn't meet vobs that are already
// let go.
void oCNpc::ClearVobList() {
    std::vector<zCVob*> old;
    old.swap(vobList);
    for (zCVob* vob : old) vob->Release();
}

// Compares with the game's hero, so it is false for everyone while there is none. The attitude
// queries and the god mode test depend on it.
bool oCNpc::IsAnyPlayer() const { return oCGame::GetHero() == this; }
