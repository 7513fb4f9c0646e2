// The late damage stages: the script reaction (interrupt, perceptions), the
// events (drop unconscious, die, stow a readied spell) and the pain or death
// cry from the victim's voice set.
#include "engine/audio/zSound.h"
#include "engine/foundation/zRand.h"
#include "engine/mesh/zModel.h"
#include "game/combat/oDamage_internal.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"

using oDamageStage::Num;
using oDamageStage::Trace;

// Runs before OnDamage_Events, so the victim is not yet dropped or put to death here. A player
// with fists or a weapon ready keeps its activities, and a killed victim no longer assesses the
// damage.
void oCNpc::OnDamage_Script(oTDamageDescriptor& desc) {
    Trace("OnDamage_Script()", "Start", "Victim Dies",
          Num((desc.flags & oTDamageDescriptor::FLAG_VICTIM_DIES) ? 1 : 0));
    const int fightMode = QueryFightMode();
    if (!(IsAnyPlayer() && fightMode >= NPC_WEAPON_FIST && fightMode <= NPC_WEAPON_MAG))
        BreakOffActivities(true, false);
    if (desc.flags & oTDamageDescriptor::FLAG_VICTIM_DIES) return;
    AssessDamage(desc.npcAttacker);
}

// Runs for ticks too, so burning can kill or down a victim. The flags come from OnDamage_Condition
// of the same run.
void oCNpc::OnDamage_Events(oTDamageDescriptor& desc) {
    Trace("OnDamage_Events()", "Start", "Flags", Num(static_cast<int>(desc.flags)));
    zCModel* model = FetchModel();
    if (!model) return;
    if (desc.flags & oTDamageDescriptor::FLAG_VICTIM_UNCONSCIOUS) DropUnconscious(desc.azimuth, desc.npcAttacker);
    if (desc.flags & oTDamageDescriptor::FLAG_VICTIM_DIES) {
        // The burning animation is halted before EnterDeath takes over the victim.
        model->HaltAnimation("S_FIRE_VICTIM");
        EnterDeath(desc.npcAttacker);
    }
    oCSpellBook* book = QuerySpellBook();
    // Only a real damage of at least 1 makes an NPC put its spell away; players and NPCs with the
    // script override keep it.
    if (book && desc.damageReal >= 1.0f && !IsAnyPlayer() && GetScriptBlock()->GetInt(OFS_BSINTERRUPTOVERRIDE) == 0)
        book->StowSelectedSpell();
}

void oCNpc::OnDamage_Sound(oTDamageDescriptor& desc) {
    zCSoundSystem* sound = g_soundSystem;
    if (!sound) return;
    int variants = oDamageStage::ReadIntConstant("NPC_VOICE_VARIATION_MAX", 5);
    if (variants <= 0) variants = 1;  // a script value of 0 would divide by zero
    const int r = zRand() % variants;
    const bool dies = (desc.flags & oTDamageDescriptor::FLAG_VICTIM_DIES) != 0;
    // The voice number and the outcome form the name: voice 3 gives SVM_3_DEAD for a death. A pain
    // cry with r = 0 is SVM_3_AARGH and with r = 2 SVM_3_AARGH_2; five variants thus use the plain
    // name and the suffixes 1 to 4.
    zSTRING name = zSTRING("SVM_") + Num(GetScriptBlock()->GetInt(OFS_VOICE)) + (dies ? "_DEAD" : "_AARGH");
    if (r != 0 && !dies) name += zSTRING("_") + Num(r);
    Trace("OnDamage_Sound()", "Cry", "Sound", name);
    zCSoundFX* effect = sound->CreateSoundFromFile(name);
    zTSound3DState state;
    state.obstruction = 0.0f;
    state.volume = 1.0f;
    state.radius = -1.0f;
    state.loopMode = 0;
    state.coneAngle = 0.0f;
    state.reverbLevel = 1.0f;
    state.isAmbient3D = 0;
    state.pitchOffset = static_cast<float>(GetScriptBlock()->GetInt(OFS_VOICEPITCH));
    const int handle = sound->PlaySound3D(effect, this, 2, &state);
    AddVoice(handle);
    // The own reference is given up only after playback has been started.
    if (effect) effect->Release();
}
