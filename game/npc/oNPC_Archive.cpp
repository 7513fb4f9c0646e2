// oCNpc in savegames: everything of an NPC's state after its script instance.
//
// A world file holds only which script instance an NPC is ("npcInstance");
// the NPC is built from it when read. A savegame holds the NPC's whole state
// in the order written below; the properties mode (the editor's property
// list) holds only the group "scripted". Counts read from a savegame are
// bounded, and a missing or damaged entry ends the reading of its list: a
// damaged savegame makes an incomplete NPC, never a crash.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Writes an NPC's state to a savegame and rebuilds the NPC from it. WriteSavegameEntries and
// ReadSavegameEntries go through the entries in the same order, with ReadBodySlots reading the
// slot list, so a change to one side needs its match on the other. Script functions are stored by
// symbol name and looked up again, and blocks of script ints travel as raw bytes. Reading restores
// plain values first, then inventory and slots, and afterwards brings the animation control,
// routine and visuals into line with them.
zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// Index 0 and below count as no function and give an empty name, as do a missing parser or symbol.
// The reader takes an empty name as a sign to leave the present script value alone.
zSTRING SymbolName(int index) {
    zCScriptParser* parser = GameParser();
    zCScriptSymbol* symbol = parser && index > 0 ? parser->GetSymbolByIndex(index) : nullptr;
    return symbol ? symbol->name : zSTRING();
}

std::string Key(const char* base, int index) { return base + std::to_string(index); }

// Ints of the script block as the little-endian bytes of a raw entry.
void PackInts(const zCScriptBlock& block, uint32_t offset, int count, uint8_t* out) {
    // The buffer must hold 4 * count bytes. The value 258 becomes 2, 1, 0, 0 and -1 becomes four
    // bytes of 255; shifting it as unsigned keeps the sign out of the way.
    for (int i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(block.GetInt(offset, static_cast<uint32_t>(i)));
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
}

// The reverse of PackInts: the bytes 2, 1, 0, 0 give 2 + 1 * 256 = 258 again, and four bytes of
// 255 give -1.
void UnpackInts(zCScriptBlock& block, uint32_t offset, int count, const uint8_t* in) {
    for (int i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(in[4 * i + b]) << (8 * b);
        block.SetInt(offset, static_cast<int32_t>(v), static_cast<uint32_t>(i));
    }
}

}  // namespace

// ---- writing -------------------------------------------------------------------------------

void oCNpc::WriteBaseEntries(zCArchiver& arc) {
    // An NPC never stores a visual: its model comes from its description.
    zCVisual* const kept = visual;
    // The visual is hidden from the base class for this one call and then put back, without
    // touching its reference count. An early way out between these lines would leave the NPC
    // without its visual.
    visual = nullptr;
    oCVob::WriteToArchive(arc);
    visual = kept;
}

// Tells whether a slot's object goes into the savegame. An empty slot, the current interaction
// item, a slot with keep above 0 and the burning torch do not qualify; such a slot is still
// written, but as an unused one with just its name.
bool oCNpc::IsSlotStored(const oCNpcSlot& slot) const {
    return slot.vob && slot.vob != interactItem && slot.keep <= 0 && slot.vob->GetObjectName() != kBurningTorch;
}

void oCNpc::WriteSavegameEntries(zCArchiver& arc) {
    const bool savegame = arc.InSaveGame();
    const bool properties = arc.InProperties();
    if (savegame) {
        arc.WriteVec3("modelScale", modelScale);
        arc.WriteFloat("modelFatness", modelFatness);
        arc.WriteInt("numOverlays", static_cast<int>(overlays.size()));
        for (size_t i = overlays.size(); i-- > 0;) arc.WriteString("overlay", overlays[i]);
    }
    if (!savegame && !properties) return;
    arc.WriteGroupBegin("scripted");
    if (savegame) {
        arc.WriteInt("flags", GetFlags());
        arc.WriteInt("guild", QueryGuild());
        arc.WriteInt("guildTrue", guildTrue);
        arc.WriteInt("level", QueryLevel());
        arc.WriteInt("xp", QueryXP());
        arc.WriteInt("xpnl", QueryXPNext());
        arc.WriteInt("lp", QueryLP());
        arc.WriteInt("numTalents", static_cast<int>(talents.size()));
        for (oCNpcTalent* talent : talents) arc.WriteObject(talent);
        arc.WriteInt("fightTactic", scriptBlock.GetInt(OFS_FIGHTTACTIC));
        arc.WriteInt("fightMode", scriptBlock.GetInt(OFS_FIGHTMODE));
        arc.WriteBool("wounded", (stateFlags & STATE_WOUNDED) ? 1 : 0);
        arc.WriteBool("mad", (stateFlags & STATE_MAD) ? 1 : 0);
        arc.WriteInt("madTime", madTime);
    }
    arc.WriteGroupEnd("scripted");
    // With both modes on, the entries end after the group, and the reader returns at the same
    // point.
    if (properties || !savegame) return;

    arc.WriteBool("player", IsAnyPlayer() ? 1 : 0);
    // Key returns a temporary string, so the pointer from c_str() is valid only until the call
    // ends. For index 3 the entry is named atr3.
    for (int i = 0; i < kNumAttributes; ++i) arc.WriteInt(Key("atr", i).c_str(), QueryAttribute(i));
    // Index 0 is skipped here and in the reader, so loading does not touch hit chance 0.
    for (int i = 1; i < kNumHitChances; ++i) arc.WriteInt(Key("hc", i).c_str(), QueryHitChance(i));
    for (int i = 0; i < kNumMissions; ++i)
        arc.WriteInt(Key("mission", i).c_str(), scriptBlock.GetInt(OFS_MISSION, static_cast<uint32_t>(i)));
    arc.WriteString("startAIState", SymbolName(QueryStartAIState()));
    uint8_t vars[4 * kNumAIVars];
    PackInts(scriptBlock, OFS_AIVARS, kNumAIVars, vars);
    arc.WriteRaw("scriptVars", vars, sizeof(vars));
    arc.WriteString("scriptWp", scriptBlock.GetString(OFS_SCRIPTWP));
    arc.WriteInt("attitude", attitude);
    arc.WriteInt("tmpAttitude", tmpAttitude);
    arc.WriteInt("nameNr", nameNr);
    // The entry is four bytes wide, but spells fills just the first, and the reader takes back
    // that byte alone.
    const uint8_t spellBytes[4] = {spells, 0, 0, 0};
    arc.WriteRaw("spells", spellBytes, sizeof(spellBytes));
    knowledge.WriteToArchive(arc);
    arc.WriteObject("carryVob", carryVob);
    // The player's enemy does not outlive a save; nor does a reference to
    // the player while a level change writes the world it leaves.
    if (enemy && (IsAnyPlayer() || enemy == oCGame::GetExcludedNpc())) AssignEnemy(nullptr);
    // Saving can change the running NPC: an enemy dropped by the test above is gone from the live
    // object too, not merely left out of the archive.
    arc.WriteObject("enemy", enemy);
    arc.WriteBool("moveLock", IsMoveLocked() ? 1 : 0);
    inventory.WriteToArchive(arc);
    arc.WriteInt("numInvSlots", static_cast<int>(bodySlots.size()));
    // Each slot writes its used flag and name, so the full list can be rebuilt with its empty
    // slots. The object and its mark follow only if the flag is 1, and the reader relies on that.
    for (const oCNpcSlot* slot : bodySlots) {
        const bool used = IsSlotStored(*slot);
        arc.WriteBool("used", used ? 1 : 0);
        arc.WriteString("name", slot->name);
        if (!used) continue;
        arc.WriteObject("vob", slot->vob);
        arc.WriteBool("inInv", slot->inInventory);
    }
    state.WriteToArchive(arc);
    arc.WriteString("curRoutine", SymbolName(QueryRoutineFunc()));
    arc.WriteBool("respawn", (stateFlags & STATE_RESPAWN) ? 1 : 0);
    arc.WriteInt("respawnTime", scriptBlock.GetInt(OFS_RESPAWNTIME));
    uint8_t protection[4 * 8];
    PackInts(scriptBlock, OFS_PROTECTION, 8, protection);
    arc.WriteRaw("protection", protection, sizeof(protection));
    arc.WriteInt("bsInterruptableOverride", scriptBlock.GetInt(OFS_BSINTERRUPTOVERRIDE));
    arc.WriteInt("npcType", GetNpcType());
    arc.WriteInt("spellMana", spellMana);
    if (savegame) WriteRoutineOverlays(arc);
}

// ---- reading -------------------------------------------------------------------------------

namespace {

void SetStateBit(uint32_t& flags, uint32_t bit, int on) {
    if (on) flags |= bit;
    else flags &= ~bit;
}

}  // namespace

// Does nothing outside a savegame. Most values are set only if their entry could be read, so a
// missing entry leaves what the NPC had before.
void oCNpc::ReadSavegameEntries(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    const bool properties = arc.InProperties();

    zVECTOR3 scale = modelScale;
    if (arc.ReadVec3("modelScale", scale)) modelScale = scale;
    arc.ReadFloat("modelFatness", modelFatness);
    int numOverlays = 0;
    arc.ReadInt("numOverlays", numOverlays);
    numOverlays = std::clamp(numOverlays, 0, kMaxArchivedOverlays);
    for (int i = 0; i < numOverlays && !arc.IsDamaged(); ++i) {
        zSTRING name;
        if (!arc.ReadString("overlay", name)) break;
        // Upper case comes first because the torch test and the search for duplicates compare
        // upper-case names. In HUMANS_TORCH the T stands at index 7, and the size test makes that
        // index valid: "humans_torch.mds" is skipped, while a name with another letter there is
        // kept.
        name.MakeUpperCase();
        // The torch overlay comes back with the torch itself.
        if (name.size() > 7 && name[7] == 'T' && name.FindText("HUMANS_TORCH") >= 0) continue;
        // An overlay the NPC already has is not added a second time.
        if (std::find(overlays.begin(), overlays.end(), name) == overlays.end()) overlays.push_back(name);
    }
    if (GetAI() && !visualName.empty()) EnsureModel();

    int value = 0;
    if (arc.ReadInt("flags", value)) SetFlags(value);
    if (arc.ReadInt("guild", value)) AssignGuild(value);
    if (arc.ReadInt("guildTrue", value)) guildTrue = static_cast<int8_t>(value);
    if (arc.ReadInt("level", value)) AssignLevel(value);
    if (arc.ReadInt("xp", value)) AssignXP(value);
    if (arc.ReadInt("xpnl", value)) AssignXPNext(value);
    if (arc.ReadInt("lp", value)) AssignLP(value);
    int numTalents = 0;
    arc.ReadInt("numTalents", numTalents);
    // Bounded by the NPC's own talent list, so that i is a valid index into it below.
    numTalents = std::clamp(numTalents, 0, static_cast<int>(talents.size()));
    for (int i = 0; i < numTalents && !arc.IsDamaged(); ++i) {
        // The name old is a reference into the list, so clearing it empties the place itself. If
        // the object cannot be read, that place stays null.
        if (oCNpcTalent*& old = talents[static_cast<size_t>(i)]) {
            old->Release();
            old = nullptr;
        }
        oCNpcTalent* read = arc.ReadObjectAs<oCNpcTalent>("");
        if (!read) continue;
        // A skill above 100 is replaced by 1: 150 becomes 1, while 100 stays 100. Both numbers are
        // copied out before the object read is released, since it serves only to carry them.
        const int skill = read->skill > 100 ? 1 : read->skill;
        const int freeValue = read->value;
        read->Release();
        AssignTalentSkill(i, skill);
        AssignTalentValue(i, freeValue);
    }
    if (arc.ReadInt("fightTactic", value)) scriptBlock.SetInt(OFS_FIGHTTACTIC, value);
    if (arc.ReadInt("fightMode", value)) scriptBlock.SetInt(OFS_FIGHTMODE, value);
    if (arc.ReadBool("wounded", value)) SetStateBit(stateFlags, STATE_WOUNDED, value);
    if (arc.ReadBool("mad", value)) SetStateBit(stateFlags, STATE_MAD, value);
    if (arc.ReadInt("madTime", value)) madTime = static_cast<int8_t>(value);
    if (properties) return;

    // Kept until the NPC is largely restored; only then may it become the game's player, further
    // down.
    int wasPlayer = 0;
    arc.ReadBool("player", wasPlayer);
    for (int i = 0; i < kNumAttributes; ++i)
        if (arc.ReadInt(Key("atr", i).c_str(), value))
            scriptBlock.SetInt(OFS_ATTRIBUTE, value, static_cast<uint32_t>(i));
    for (int i = 1; i < kNumHitChances; ++i)
        if (arc.ReadInt(Key("hc", i).c_str(), value))
            scriptBlock.SetInt(OFS_HITCHANCE, value, static_cast<uint32_t>(i));
    for (int i = 0; i < kNumMissions; ++i)
        if (arc.ReadInt(Key("mission", i).c_str(), value))
            scriptBlock.SetInt(OFS_MISSION, value, static_cast<uint32_t>(i));
    zSTRING name;
    if (arc.ReadString("startAIState", name) && !name.empty()) {
        zCScriptParser* parser = GameParser();
        const int index = parser ? parser->FindSymbolIndex(name) : -1;
        // A name that is no longer found, or a missing parser, stores -1 and reports a fault.
        // SymbolName turns -1 into an empty name, so the next save writes no state.
        scriptBlock.SetInt(OFS_STARTAISTATE, index);
        if (index < 0) zERR_FAULT("U: NPC: Cannot reinitialize AI-State :" + name + " / " + QueryInstanceName());
    }
    uint8_t vars[4 * kNumAIVars] = {};
    // The buffer starts with the present values, so bytes the archive does not supply go back into
    // the script block unchanged.
    PackInts(scriptBlock, OFS_AIVARS, kNumAIVars, vars);
    arc.ReadRaw("scriptVars", vars, sizeof(vars));
    UnpackInts(scriptBlock, OFS_AIVARS, kNumAIVars, vars);
    if (arc.ReadString("scriptWp", name)) scriptBlock.SetString(OFS_SCRIPTWP, name);
    // Attitudes are kept within 0 to 4: a stored 7 becomes 4 and a stored -1 becomes 0.
    if (arc.ReadInt("attitude", value)) attitude = std::clamp(value, 0, 4);
    if (arc.ReadInt("tmpAttitude", value)) tmpAttitude = std::clamp(value, 0, 4);
    arc.ReadInt("nameNr", nameNr);
    uint8_t spellBytes[4] = {spells, 0, 0, 0};
    arc.ReadRaw("spells", spellBytes, sizeof(spellBytes));
    spells = spellBytes[0];
    knowledge.ReadFromArchive(arc);

    // The carried vob is held by what carries it, not by this pointer.
    zCVob* carried = arc.ReadObjectAs<zCVob>("carryVob");
    carryVob = carried;
    if (oCNpc* read = arc.ReadObjectAs<oCNpc>("enemy")) {
        // An NPC cannot be its own enemy, and one without hitpoints is not taken as an enemy
        // either; in both cases the enemy is cleared.
        const bool fit = read != this && read->GetHitpoints() > 0;
        AssignEnemy(fit ? read : nullptr);
        read->Release();
    } else {
        AssignEnemy(nullptr);
    }
    if (arc.ReadBool("moveLock", value)) AssignMoveLock(value != 0);
    // Emptied first, so that the stored items replace those the NPC already has instead of being
    // added to them.
    inventory.ClearInventory();
    inventory.ReadFromArchive(arc);
    ReadBodySlots(arc);
    // The reference from reading is given up only here, after the inventory and slots have been
    // read, so that whatever carries the vob can take its own first. Released earlier, the vob
    // could be gone while carryVob still points to it.
    if (carried) carried->Release();
    state.ReadFromArchive(arc);

    if (oCAIHuman* human = GetAI() ? zDYNAMIC_CAST<oCAIHuman>(GetAI()) : nullptr) {
        if (!visualName.empty()) EnsureModel();
        // The NPC holds its own reference to the animation control, so one is added when the
        // pointer is set for the first time.
        if (!anictrl) {
            anictrl = human;
            anictrl->AddReference();
        }
        anictrl->AttachNpc(this);
        // The modes are selected again with their present values to make the animations fit the
        // restored state. This needs the fight mode read further up.
        anictrl->ChangeActionMode(anictrl->GetActionMode());
        anictrl->SelectWeaponAnis(QueryFightMode());
        anictrl->SelectWalkMode(anictrl->GetWalkMode());
        anictrl->PlaceInStandAni();
    }
    // A trial read only proves the file readable: its objects are dropped.
    if (wasPlayer && !oplayer && !zworldFile.trialRead) oplayer = this;

    if (arc.ReadString("curRoutine", name) && !name.empty()) {
        zCScriptParser* parser = GameParser();
        const int index = parser ? parser->FindSymbolIndex(name) : -1;
        // A routine equal to the present one is not started again. An index above 0 also proves
        // that there is a parser, since without one the index is -1.
        if (index > 0 && index != QueryRoutineFunc()) {
            scriptBlock.SetInt(OFS_ROUTINE, index);
            // SELF must be bound before the call, so that the routine function works on this NPC
            // and not on the one bound before.
            parser->BindInstance("SELF", &scriptBlock);
            parser->CallScriptFunction(index);
        }
    }
    if (arc.ReadBool("respawn", value)) SetStateBit(stateFlags, STATE_RESPAWN, value);
    if (arc.ReadInt("respawnTime", value)) scriptBlock.SetInt(OFS_RESPAWNTIME, value);
    uint8_t protection[4 * 8] = {};
    // As with the script variables, the present protection values fill the buffer before the
    // archive's bytes go over them.
    PackInts(scriptBlock, OFS_PROTECTION, 8, protection);
    arc.ReadRaw("protection", protection, sizeof(protection));
    UnpackInts(scriptBlock, OFS_PROTECTION, 8, protection);
    if (arc.ReadInt("bsInterruptableOverride", value)) scriptBlock.SetInt(OFS_BSINTERRUPTOVERRIDE, value);
    if (arc.ReadInt("npcType", value)) scriptBlock.SetInt(OFS_NPCTYPE, value);
    arc.ReadInt("spellMana", spellMana);
    ReadRoutineOverlays(arc);

    if (GetVisual()) UpdateBodyVisual();
    // The model may stand from before the slots were read: what they hold
    // (a sheathed sword, a bow on the back) is drawn on it now.
    if (zCModel* model = GetVisual() ? zDYNAMIC_CAST<zCModel>(GetVisual()) : nullptr) AttachSlotVisuals(model);
    // The animation control becomes the NPC's AI at the end if another AI, or none, is attached.
    if (anictrl && GetAI() != anictrl) AttachAI(anictrl);
}

// Replaces the slot list with the stored one. If the count cannot be read, the present slots stay;
// otherwise they are deleted first, and no pointer to one of them may be used after this call.
void oCNpc::ReadBodySlots(zCArchiver& arc) {
    int count = 0;
    if (!arc.ReadInt("numInvSlots", count)) return;
    for (oCNpcSlot* slot : bodySlots) delete slot;
    bodySlots.clear();
    count = std::clamp(count, 0, kMaxArchivedSlots);
    oCWorld* gameWorld = ogame ? ogame->AsGameWorld() : nullptr;
    zCModel* model = GetVisual() ? zDYNAMIC_CAST<zCModel>(GetVisual()) : nullptr;
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        int used = 0;
        zSTRING name;
        if (!arc.ReadBool("used", used) || !arc.ReadString("name", name)) break;
        auto* slot = new oCNpcSlot(name);
        // The slot joins the list before its object is read, so an unused slot or an unreadable
        // object still leaves an empty slot under its name.
        bodySlots.push_back(slot);
        if (!used) continue;
        zCVob* vob = arc.ReadObjectAs<zCVob>("vob");
        int inInventory = 0;
        arc.ReadBool("inInv", inInventory);
        if (!vob) continue;
        slot->SetVob(vob);
        // The slot keeps the vob from here on; this gives back the reference that came from
        // reading.
        vob->Release();
        slot->inInventory = inInventory ? 1 : 0;
        if (gameWorld) gameWorld->AddVobToLists(vob);
        oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
        // The steps below concern items; another kind of vob stays in the slot as it is.
        if (!item) continue;
        // An item's archive holds no mesh, and an item in a slot does not
        // enter the world, where it would get one: the body draws it now.
        item->EnsureVisual();
        item->AddFlags(oCItem::ITEM_INSLOT);
        // Only an item marked as being in the inventory and not yet active goes on: it becomes
        // active and is drawn on the model. An item already active is not attached a second time
        // here.
        if (!inInventory || item->TestFlags(oCItem::ITEM_ACTIVE)) continue;
        item->AddFlags(oCItem::ITEM_ACTIVE);
        // The model node bears the same name as the slot. Without a model or such a node the item
        // still sits in the slot, and the caller attaches the slot visuals at its end if a model
        // is there by then.
        if (model)
            if (zCModelNodeState* node = model->FindNodeByName(name))
                model->AttachVisualToNode(node, item->GetVisual());
    }
}
