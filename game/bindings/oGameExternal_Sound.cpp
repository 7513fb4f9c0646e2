// The sound and model functions: sounds and the last perceived sound, the
// NPC's model script, body and head, overlays, random and face animations.
// Without an NPC argument (null or another object) they do nothing.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/audio/zSound.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zMorphMesh.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"

#include <limits>

using namespace oGameExternal;

namespace {

// ---- sounds -----------------------------------------------------------------------------------------

int Ext_Snd_Play3d() {
    // Arguments lie on the script stack with the last one on top, so the pops here and below run
    // backwards: a script call names the source first and the sound second.
    const zSTRING name = PopString();
    // Whatever object the script names plays the sound, an item as well.
    zCVob* source = PopVob();
    // Both arguments are already off the stack at this point, so leaving early does not shift
    // those of a later call.
    if (!source || !g_soundSystem) return 0;
    if (zCSoundFX* sound = g_soundSystem->CreateSoundFromScript(name)) {
        g_soundSystem->PlaySound3D(sound, source, 0, nullptr);
        // Creation hands over a reference, which is given back here once playback has been
        // started.
        sound->Release();
    }
    return 0;
}

int Ext_Snd_GetDistToSource() {
    const oCNpc* self = PopNpc();
    // A result is pushed even without an NPC. The largest int then stands for "far away", so a
    // script test such as distance < 500 fails, where a 0 would pass it.
    Parser().ReturnInt(self ? self->GetDistanceToLastSound() : std::numeric_limits<int>::max());
    return 0;
}

int Ext_Snd_IsSourceNpc() {
    const oCNpc* self = PopNpc();
    oCNpc* source = self ? zDYNAMIC_CAST<oCNpc>(self->GetLastSoundSource()) : nullptr;
    // OTHER is bound anew in either case: a last sound from an item, or a missing NPC argument,
    // sets it to null instead of leaving the previous character there. Nothing restores it
    // afterwards, since the binding is part of the answer; scripts can rely on it after a result
    // of 1.
    Parser().BindInstance("OTHER", source ? source->GetScriptBlock() : nullptr);
    Parser().ReturnInt(source ? 1 : 0);
    return 0;
}

int Ext_Snd_IsSourceItem() {
    const oCNpc* self = PopNpc();
    oCItem* source = self ? zDYNAMIC_CAST<oCItem>(self->GetLastSoundSource()) : nullptr;
    // Same contract with the symbol ITEM: a sound made by an NPC fails the cast, clears ITEM and
    // returns 0.
    Parser().BindInstance("ITEM", source ? source->GetScriptBlock() : nullptr);
    Parser().ReturnInt(source ? 1 : 0);
    return 0;
}

// ---- model script, body and head --------------------------------------------------------------------

int Ext_Mdl_SetVisual() {
    zSTRING name = PopString();
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // Upper-casing before the name is handed on lets scripts write it in either case; hence the
    // non-const copy above.
    name.MakeUpperCase();
    self->AssignVisualName(name);
    return 0;
}

// Script order is NPC, body mesh, body texture, skin colour, head mesh, head texture, teeth
// texture, armor. Neighbouring arguments are plain ints, so swapping two pops would still compile
// and silently mix up the values.
int Ext_Mdl_SetVisualBody() {
    const int armor = PopInt();
    const int teethTex = PopInt();
    const int headTex = PopInt();
    const zSTRING headMesh = PopString();
    const int skinColor = PopInt();
    const int bodyTex = PopInt();
    const zSTRING bodyMesh = PopString();
    if (oCNpc* self = PopNpc()) self->SetVisualBody(bodyMesh, bodyTex, skinColor, headMesh, headTex, teethTex, armor);
    return 0;
}

// ---- overlays ---------------------------------------------------------------------------------------

void ReadAniIds(oCNpc& npc) {
    // The controller's animation ids depend on the overlays in force, so they are read again after
    // a change. An NPC without such a controller is passed over.
    if (oCAIHuman* ctrl = npc.QueryAniCtrl()) ctrl->ReadAniIDs();
}

int Ext_Mdl_ApplyOverlayMds() {
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    if (!self) return 0;
    self->ApplyOverlay(name);
    // Has to follow ApplyOverlay; read earlier, the ids would still be those from before the
    // overlay.
    ReadAniIds(*self);
    return 0;
}

int Ext_Mdl_ApplyOverlayMdsTimed() {
    const int time = PopInt();
    const zSTRING name = PopString();
    if (oCNpc* self = PopNpc()) self->ApplyTimedOverlay(name, static_cast<float>(time));
    return 0;
}

int Ext_Mdl_RemoveOverlayMds() {
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    if (!self) return 0;
    self->RemoveOverlay(name);
    ReadAniIds(*self);
    return 0;
}

// ---- random animations, scale, fatness --------------------------------------------------------------

// The animation of that (upper-cased) name in the NPC's model.
const zCModelAni* FindModelAni(zCModel* model, const zSTRING& name) {
    // A missing model or prototype gives null, so callers can pass on whatever FetchModel
    // returned. The lookup uses the upper-cased name: "t_dance" is searched as "T_DANCE".
    const zCModelPrototype* proto = model ? model->GetModelProto() : nullptr;
    return proto ? proto->FindAni(name.Upper()) : nullptr;
}

int Ext_Mdl_ApplyRandomAni() {
    const zSTRING randomName = PopString();
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    zCModel* model = self ? self->FetchModel() : nullptr;
    const zCModelAni* ani = FindModelAni(model, name);
    const zCModelAni* random = FindModelAni(model, randomName);
    // Both names must be found, or nothing is registered. A found animation implies a model, so
    // the pointer needs no test of its own. The base animation's id goes first, the variation's
    // second.
    if (ani && random) model->RegisterRandomAni(ani->GetAniId(), random->GetAniId(), 1);
    return 0;
}

int Ext_Mdl_ApplyRandomAniFreq() {
    const float frequency = PopFloat();
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    zCModel* model = self ? self->FetchModel() : nullptr;
    const zCModelAni* ani = FindModelAni(model, name);
    // The frequency belongs to the base animation, not to a single variation, so one id is enough.
    // An id of -1 is not passed on.
    if (ani && ani->GetAniId() != -1) model->ChangeRandomAniFrequency(ani->GetAniId(), frequency);
    return 0;
}

int Ext_Mdl_SetModelScale() {
    const float z = PopFloat();
    const float y = PopFloat();
    const float x = PopFloat();
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // The scale has to be set before the controller is bound again below, because that step
    // derives its sizes from it.
    self->AssignModelScale(zVECTOR3(x, y, z));
    // Step and jump sizes follow the new scale.
    if (oCAIHuman* ctrl = self->QueryAniCtrl()) ctrl->BindVob(self);
    return 0;
}

int Ext_Mdl_SetModelFatness() {
    const float fatness = PopFloat();
    if (oCNpc* self = PopNpc()) self->AssignFatness(fatness);
    return 0;
}

// ---- face animations --------------------------------------------------------------------------------

int Ext_Mdl_StartFaceAni() {
    const float holdTime = PopFloat();
    const float intensity = PopFloat();
    const zSTRING name = PopString();
    if (oCNpc* self = PopNpc()) self->RunHeadMorph(name, intensity, holdTime);
    return 0;
}

int Ext_Mdl_ApplyRandomFaceAni() {
    const float probability = PopFloat();
    const float maxTimeVar = PopFloat();
    const float maxTime = PopFloat();
    const float minTimeVar = PopFloat();
    const float minTime = PopFloat();
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    zCModel* model = self ? self->FetchModel() : nullptr;
    zCModelNodeState* head = model ? model->FindNodeByName(oCNpc::HeadNodeName()) : nullptr;
    // Each link from NPC to model, head node and visual may be missing, and the head's visual may
    // be something other than a morph mesh; in those cases morph stays null and the call ends
    // without effect.
    zCMorphMesh* morph = head && head->visual ? zDYNAMIC_CAST<zCMorphMesh>(head->visual) : nullptr;
    // Unlike the model animations above, the name is looked up as the script wrote it, without
    // upper-casing.
    if (zTMorphAnimation* ani = morph ? morph->FindAni(name) : nullptr)
        morph->RegisterRandomAni(ani, minTime, minTimeVar, maxTime, maxTimeVar, probability);
    return 0;
}

}  // namespace

void AddSoundModelScriptHandlers(oTScriptHandlerList& list) {
    // Appends to the shared list, keeping handlers that are already in it. The text is the name
    // paired with each handler; the handler's pops define the argument order scripts must follow.
    list.insert(list.end(), {
                                {"Snd_Play3d", &Ext_Snd_Play3d},
                                {"Snd_GetDistToSource", &Ext_Snd_GetDistToSource},
                                {"Snd_IsSourceNpc", &Ext_Snd_IsSourceNpc},
                                {"Snd_IsSourceItem", &Ext_Snd_IsSourceItem},
                                {"Mdl_SetVisual", &Ext_Mdl_SetVisual},
                                {"Mdl_SetVisualBody", &Ext_Mdl_SetVisualBody},
                                {"Mdl_ApplyOverlayMds", &Ext_Mdl_ApplyOverlayMds},
                                {"Mdl_ApplyOverlayMdsTimed", &Ext_Mdl_ApplyOverlayMdsTimed},
                                {"Mdl_RemoveOverlayMds", &Ext_Mdl_RemoveOverlayMds},
                                {"Mdl_ApplyRandomAni", &Ext_Mdl_ApplyRandomAni},
                                {"Mdl_ApplyRandomAniFreq", &Ext_Mdl_ApplyRandomAniFreq},
                                {"Mdl_SetModelScale", &Ext_Mdl_SetModelScale},
                                {"Mdl_SetModelFatness", &Ext_Mdl_SetModelFatness},
                                {"Mdl_StartFaceAni", &Ext_Mdl_StartFaceAni},
                                {"Mdl_ApplyRandomFaceAni", &Ext_Mdl_ApplyRandomFaceAni},
                            });
}
