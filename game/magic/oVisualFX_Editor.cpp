// The effect editor: a developer tool on the game console. "EDIT FX name"
// starts the effect (a new name gets an empty instance appended to the
// effect instance file), two editor consoles show the fields of the effect
// and of one of its keys, every change is applied to the running effect at
// once, and three switches draw debug shapes for all effects.
//
// Names typed on the console become script source, so only identifiers are
// taken; the instance files are appended through the file layer below the
// scripts folder, and the scripts are parsed again only after a successful
// write.
#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zCamera.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/ui/zConsole.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oParticleFXTool.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Runs the editing session for one effect at a time. Console commands reach EvalEditorCommand and
// EvalKeyCommand, which start, stop or switch the edited effect and its keys. The consoles write
// straight into the script blocks of the effect or key and then call the changed callbacks, which
// turn the new values into visuals, sounds, lights and paths. The single state behind Editor()
// holds the consoles, the edited effect and the help vob that stands in as caster. These three
// switches are static and so count for all effects.
bool oCVisualFX::showBBoxes = false;
bool oCVisualFX::showTargets = false;
bool oCVisualFX::showTrajectories = false;

namespace {

const char* const kEffectFile = "CONFIG\\VISUALFXINST.D";
const char* const kKeyFile = "SYSTEM\\VISUALFX\\VISUALFXINST.D";

struct oTEditorState {
    std::unique_ptr<zCConsole> editorConsole;
    std::unique_ptr<zCConsole> keyConsole;
    oCVisualFX* editedEffect = nullptr;  // one reference
    zCVob* helpVob = nullptr;  // one reference when made by the editor
    bool ownHelpVob = false;
};

// Created on first use and shared by the free functions here and the effect's own editor methods.
oTEditorState& Editor() {
    static oTEditorState state;
    return state;
}

void ReparseScripts() {
    // The parser's reparse setting is forced on for this one call and then put back, so later
    // parser use keeps the setting it had.
    const bool saved = zCScriptParser::GetReparse();
    zCScriptParser::SetReparse(true);
    oCVisualFX::InitParser();
    zCScriptParser::SetReparse(saved);
}

// Names and help for the console's command list. An entry here does not make a command work; the
// answer comes from EvalSwitches or EvalEditorCommand.
const struct {
    const char* command;
    const char* help;
} kEditorCommands[] = {
    {"EDIT FX", "edits a special effect"},
    {"VFX_RESETKEY", "resets act emitter key to the given base fx in magic editor"},
    {"VFX_RESETALL", "resets all emitter keys to the given base fx in magic editor"},
    {"VFX_REPARSE", "reparses magic scripts"},
    {"VFX_SETDRAWBBOX", "shows all bboxes of all oCVisualFX objects"},
    {"VFX_SETDRAWTRJ", "shows the trajectorys of all oCVisualFX objects"},
    {"VFX_SHOWTARGET", "shows the targets of the oCVisualFX objects"},
};

std::unique_ptr<zCConsole> MakeConsole(zTConsoleChangedFunc changed, bool keyConsole) {
    auto console = std::make_unique<zCConsole>();
    console->SetPosition(0, 0);
    console->AttachParser(oCVisualFX::GetParser());
    console->SetChangedCallback(changed);
    // Each console gets both handlers, so effect commands and key commands can be typed in either
    // one.
    console->AddCommandHandler(&oCVisualFX::EvalEditorCommand);
    console->AddCommandHandler(&oCVisualFX::EvalKeyCommand);
    for (const auto& c : kEditorCommands)
        console->AddCommand(c.command,
                            keyConsole && zSTRING(c.command) == "VFX_REPARSE" ? "reparses the vfx scripts" : c.help);
    return console;
}

void KeyFieldChanged(const zSTRING& field);
void EffectFieldChanged(const zSTRING& field) {
    if (oCVisualFX* fx = Editor().editedEffect) fx->OnEditorFieldChanged(field);
}

void OpenKeyConsole(oCEmitterKey* key) {
    oTEditorState& e = Editor();
    e.keyConsole = MakeConsole(&KeyFieldChanged, true);
    // The console edits the key's own block, so the new value is already in place when
    // KeyFieldChanged runs. That function also finds the key again by this address.
    e.keyConsole->OpenInstanceEditor(key->name, &key->block);
    e.keyConsole->Open();
}

void OpenEffectConsole(oCVisualFX* fx) {
    oTEditorState& e = Editor();
    zCConsole::mainConsole.Close();
    e.editorConsole = MakeConsole(&EffectFieldChanged, false);
    // The game console lists it once.
    bool listed = false;
    for (const zTConsoleEntry& entry : zCConsole::mainConsole.GetEntries())
        listed = listed || entry.name == "VFX_REPARSE";
    if (!listed) zCConsole::mainConsole.AddCommand("VFX_REPARSE", "reparses the vfx scripts");
    e.editorConsole->OpenInstanceEditor(fx->GetInstanceName(), &fx->GetScriptBlock());
    // An effect without keys opens with the effect console alone; "KEY" commands can add one
    // later.
    if (!fx->GetKeys().empty()) OpenKeyConsole(fx->GetKeys().front());
    e.editorConsole->Open();
}

// Target and target position of the edited effect again, then its path.
void RefreshTarget(oCVisualFX* fx) {
    // This can replace the help vob, so the pointer is read from the state only afterwards.
    fx->PlaceEditorHelpVob();
    zCVob* help = Editor().helpVob;
    if (zCVob* found = fx->FindEditorTarget()) fx->SetTarget(found);
    else if (help) fx->SetTargetPosition(help->GetWorldPos() + help->GetForwardDir() * 400.0f);
    const int all = 0;
    fx->CalcTrajectory(&all);
}

// Like RefreshTarget, but it initialises the effect with the help vob as its origin, where
// RefreshTarget changes just the target of a running one.
void SetUpTarget(oCVisualFX* fx) {
    fx->PlaceEditorHelpVob();
    zCVob* help = Editor().helpVob;
    if (zCVob* found = fx->FindEditorTarget()) fx->Init(help, found, help);
    else if (help) fx->InitAtPosition(help, help->GetWorldPos() + help->GetForwardDir() * 400.0f);
}

// Ends the edited effect by Stop or by Dispose, then gives up the editor's reference. The pointer
// is cleared because null is how the other functions know that nothing is being edited.
void EndEdit(bool stop) {
    oTEditorState& e = Editor();
    if (!e.editedEffect) return;
    if (stop) e.editedEffect->Stop(1);
    else e.editedEffect->Dispose();
    e.editedEffect->Release();
    e.editedEffect = nullptr;
}

int StartEdit(const zSTRING& name, zSTRING& answer) {
    oTEditorState& e = Editor();
    // Comes first so that the instance checks below see the script files as they are now.
    ReparseScripts();
    if (name.empty()) {
        answer = "fx id invalid";
        return 1;
    }
    if (!oCParticleFXTool::IsInstanceIdentifier(name)) {
        answer = "'" + name + "' is no instance name.";
        return 1;
    }
    // The same name again leaves the running effect alone and just opens its consoles.
    if (e.editedEffect && e.editedEffect->GetInstanceName() == name) {
        OpenEffectConsole(e.editedEffect);
        return 1;
    }
    const bool known = oCVisualFX::IsInstanceOf(name, "CFX_BASE");
    // A name can belong to one instance, so a key's name cannot be used for a new effect.
    if (!known && oCVisualFX::IsInstanceOf(name, "C_PARTICLEFXEMITKEY")) {
        answer = "'" + name + "' is an emitter key.";
        return 1;
    }
    // Writing comes before EndEdit: if the file cannot be written, the effect edited so far keeps
    // running.
    if (!known && !oCVisualFX::WriteNewInstance(name, "CFX_BASE", kEffectFile)) {
        answer = "could not write " + zSTRING(kEffectFile);
        return 1;
    }
    const bool hadEffect = e.editedEffect != nullptr;
    EndEdit(false);
    e.editedEffect = oCVisualFX::CreateNew();
    e.editedEffect->SetByScript(name);
    answer = known ? (hadEffect ? zSTRING("deleted old fx") : zSTRING())
                   : "unknown fx identifier: " + name + " creating new";
    e.editedEffect->PlaceEditorHelpVob();
    if (!hadEffect) e.editedEffect->OpenFX();
    SetUpTarget(e.editedEffect);
    OpenEffectConsole(e.editedEffect);
    return 1;
}

// Commands both consoles answer; 1 when handled.
int EvalSwitches(const zSTRING& line, zSTRING& answer) {
    // The whole line is compared, so a switch followed by another word is not recognised. A return
    // of 0 leaves the answer untouched and lets the caller try its own commands.
    oTEditorState& e = Editor();
    if (line == "VFX_SETDRAWBBOX") {
        oCVisualFX::showBBoxes = !oCVisualFX::showBBoxes;
        answer = oCVisualFX::showBBoxes ? "enabled drawing fx bounding boxes" : "disabled drawing fx bounding boxes";
    } else if (line == "VFX_DRAWTRJ" || line == "VFX_SETDRAWTRJ") {
        oCVisualFX::showTrajectories = !oCVisualFX::showTrajectories;
        answer = oCVisualFX::showTrajectories ? "enabled drawing fx trajectory" : "disabled drawing fx trajectory";
    } else if (line == "VFX_SHOWTARGET") {
        oCVisualFX::showTargets = !oCVisualFX::showTargets;
        answer = oCVisualFX::showTargets ? "bbox for vfx target activated" : "bbox for vfx target deactivated";
    } else if (line == "VFX_RESETKEY") {
        if (e.editedEffect && e.editedEffect->GetCurrentKey())
            const_cast<oCEmitterKey*>(e.editedEffect->GetCurrentKey())->ResetToBaseFX(e.editedEffect);
        answer = "act key reseted";
    } else if (line == "VFX_RESETALL") {
        if (e.editedEffect) e.editedEffect->ResetAllKeys();
        answer = "all keys reseted";
    } else {
        return 0;
    }
    return 1;
}

void KeyFieldChanged(const zSTRING& field) {
    oCVisualFX* fx = Editor().editedEffect;
    zCConsole* console = Editor().keyConsole.get();
    if (!fx || !console) return;
    for (oCEmitterKey* key : fx->GetKeys()) {
        // The key is found by the address of its block, not by name, as that is what the console
        // was opened with.
        if (&key->block != console->GetEditedObject()) continue;
        if (field.Upper() == "SFXID") {
            // The sound is stopped before its reference goes. An empty name leaves the key silent.
            key->StopSound();
            if (key->sfx) key->sfx->Release();
            key->sfx = nullptr;
            const zSTRING sound = key->block.GetString(oTEmitKeyLayout::SFXID);
            if (!sound.empty() && g_soundSystem) key->sfx = g_soundSystem->CreateSoundFromScript(sound);
        }
        fx->PlaceEditorHelpVob();
        // The texts are parsed before the key is applied, so that the effect gets the values just
        // typed.
        key->ParseScriptStrings();
        fx->ApplyEditedKey(key);
        RefreshTarget(fx);
        return;
    }
}

}  // namespace

bool oCVisualFX::WriteNewInstance(const zSTRING& name, const char* scriptClass, const char* relativeFile) {
    // The name becomes script source, so it is checked here as well, whichever command it came
    // from.
    if (!oCParticleFXTool::IsInstanceIdentifier(name)) return false;
    const zSTRING path = (zoptions ? zoptions->GetDirectoryText(DIR_SCRIPTS) : zSTRING()) + relativeFile;
    // For the name "abc" and the class CFX_BASE this appends "INSTANCE ABC(CFX_BASE)" with an
    // empty body. The leading line break keeps it apart from a last line that has no end.
    const zSTRING text = "\nINSTANCE " + name.Upper() + "(" + scriptClass + ")\n{\n};\n";
    if (!oCParticleFXTool::AppendToScriptFile(path, text)) {
        zERR_WARNING("C: oCVisualFX: " + path + " could not be written");
        return false;
    }
    // Makes the new instance known at once; callers load it by name right after this returns.
    ReparseScripts();
    return true;
}

int oCVisualFX::EvalEditorCommand(const zSTRING& command, zSTRING& answer) {
    // Upper case makes commands and instance names independent of how they were typed.
    const zSTRING line = command.Upper();
    const zSTRING first = line.GetWord(1, " ", "\r\t ");
    const zSTRING second = line.GetWord(2, " ", "\r\t ");
    oTEditorState& e = Editor();
    // Tested by words because a name follows; the commands below must match the whole line.
    if (first == "EDIT" && second == "FX") return StartEdit(line.GetWord(3, " ", "\r\t "), answer);
    if (EvalSwitches(line, answer)) return 1;
    if (line == "VFX_STOP") {
        EndEdit(false);
        answer = "deleted";
        return 1;
    }
    if (line == "VFX_REPARSE") {
        ReparseScripts();
        // Open consoles were given the parser when they were made, so they get the current one
        // after a reparse.
        for (zCConsole* console : {e.editorConsole.get(), e.keyConsole.get()})
            if (console) console->AttachParser(GetParser());
        return 1;
    }
    return 0;
}

int oCVisualFX::EvalKeyCommand(const zSTRING& command, zSTRING& answer) {
    const zSTRING line = command.Upper();
    const zSTRING first = line.GetWord(1, " ", "\r\t ");
    oTEditorState& e = Editor();
    if (EvalSwitches(line, answer)) return 1;
    if (line == "PLAY") {
        if (e.editedEffect) e.editedEffect->ReservedHook(5, 0, 0);
        answer = "play does nothing";
        return 1;
    }
    if (line == "STOP") {
        EndEdit(true);
        answer = "stopped";
        return 1;
    }
    if (first != "KEY") return 0;
    oCVisualFX* fx = e.editedEffect;
    if (!fx) {
        answer = "no act fx!";
        return 1;
    }
    const zSTRING kind = line.GetWord(2, " ", "\r\t ");
    zSTRING suffix;
    if (kind == "OPEN" || kind == "INIT" || kind == "CAST" || kind == "STOP" || kind == "COLLIDE") {
        suffix = "_KEY_" + kind;
    } else if (kind == "INVEST") {
        const zSTRING number = line.GetWord(3, " ", "\r\t ");
        // Text that is no number gives 0 and is refused by the range check.
        const int n = std::atoi(number.c_str());
        if (number.empty() || n < 1 || n > 15) {
            answer = "invest key needs a level of 1 to 15";
            return 1;
        }
        suffix = "_KEY_INVEST_" + zSTRING(n);
    } else {
        answer = "unknown key kind: " + kind;
        return 1;
    }
    // For the effect FIRE, "KEY CAST" gives FIRE_KEY_CAST and "KEY INVEST 3" gives
    // FIRE_KEY_INVEST_3.
    const zSTRING keyName = fx->GetInstanceName() + suffix;
    oCEmitterKey* key = nullptr;
    for (oCEmitterKey* k : fx->GetKeys())
        if (k->name == keyName) key = k;
    if (!key) {
        // The file is appended only if the scripts do not know the name yet, so using the command
        // again adds no second instance.
        if (!IsInstanceOf(keyName, "C_PARTICLEFXEMITKEY")) {
            if (!WriteNewInstance(keyName, "C_PARTICLEFXEMITKEY", kKeyFile)) {
                answer = "could not write " + zSTRING(kKeyFile);
                return 1;
            }
            answer = "key not found... creating";
        }
        key = fx->AppendKey(keyName);
        key->ResetToBaseFX(fx);
    }
    fx->ApplyEditedKey(key);
    OpenKeyConsole(key);
    return 1;
}

// ---- the edited effect -------------------------------------------------------------------

oCEmitterKey* oCVisualFX::AppendKey(const zSTRING& keyName) {
    // The effect owns the key from here on, and OnEditorFieldChanged deletes it when the number of
    // keys shrinks. The owner is set after the script values are loaded.
    auto* key = new oCEmitterKey();
    key->SetByScript(keyName);
    key->owner = this;
    keys.push_back(key);
    return key;
}

void oCVisualFX::ApplyEditedKey(oCEmitterKey* key) {
    // A key applied again after an edit must act: the editor forgets the
    // last applied key first.
    lastKey = nullptr;
    currentKey = key;
    UpdateFXByEmitterKey(key);
}

// Fills the key with the effect's present values, so that applying it changes nothing until a
// field is edited. Size scale 1 keeps the visual's size, and without a light the range becomes 0.
void oCEmitterKey::ResetToBaseFX(oCVisualFX* fx) {
    using K = oTEmitKeyLayout;
    using L = oTVisualFXLayout;
    if (!fx) return;
    const zCScriptBlock& base = fx->GetScriptBlock();
    block.SetString(K::VISNAME, base.GetString(L::VISNAME));
    block.SetFloat(K::VISSIZESCALE, 1.0f);
    block.SetString(K::LIGHTPRESETNAME, base.GetString(L::LIGHTPRESETNAME));
    block.SetFloat(K::LIGHTRANGE, fx->GetLight() ? fx->GetLight()->GetRange() : 0.0f);
    block.SetString(K::SFXID, base.GetString(L::SFXID));
    block.SetInt(K::SFXAMBIENT, base.GetInt(L::SFXAMBIENT));
    block.SetFloat(K::EMFLYDRIFT, base.GetFloat(L::EMFLYDRIFT));
    block.SetString(K::EMSELFROTATION_S, base.GetString(L::EMSELFROTATION_S));
    block.SetString(K::EMTRJMODE_S, base.GetString(L::EMTRJMODE_S));
    block.SetFloat(K::EMTRJSPEED, base.GetFloat(L::EMTRJSPEED));
    block.SetInt(K::EMCHECKCOLLISION, base.GetInt(L::EMCHECKCOLLISION));
    block.SetFloat(K::EMFXLIFESPAN, base.GetFloat(L::EMFXLIFESPAN));
    // These fields come from the running emitter. With another kind of visual there is none, and
    // the key keeps what it had.
    if (auto* pfx = zDYNAMIC_CAST<zCParticleFX>(fx->GetVisual())) {
        if (const zTPFXEmitterDef* def = pfx->GetEmitter()) {
            block.SetFloat(K::PFXEMITRATE, def->rateValue);
            block.SetInt(K::PFXRATESMOOTHTOGGLE, 0);
            block.SetInt(K::PFXRATELOOPTOGGLE, 0);
            block.SetFloat(K::PFXTIMESCALE, pfx->GetTimeScale());
            block.SetString(K::PFXFLYVECTOR_S, def->gravity);
            block.SetString(K::PFXSHAPEDIM_S, def->shapeDimensions);
            block.SetFloat(K::PFXSCALERATE, def->shapeScaleFPS);
            block.SetFloat(K::PFXWALKSPEED, def->shapeWalkSpeed);
            block.SetString(K::PFXSHAPEOFFSET_S, def->shapeOffset);
            block.SetString(K::PFXDIRMODE_S, def->directionMode);
            block.SetString(K::PFXDIRTARGETFRAME_S, def->targetFrame);
            block.SetString(K::PFXDIRTARGETPOS_S, def->targetPosition);
            block.SetFloat(K::PFXVELOCITY, def->speedAverage);
            block.SetFloat(K::PFXLIFETIME, def->lifeAverage);
            block.SetFloat(K::PFXALPHA, def->alphaStart);
        }
    }
    // Needed last: the texts were just replaced, and the values parsed from them would otherwise
    // still be the old ones.
    ParseScriptStrings();
}

// Goes down the whole tree below this effect; each key takes the values of its own effect, not
// those of the one edited.
void oCVisualFX::ResetAllKeys() {
    for (oCEmitterKey* key : keys) key->ResetToBaseFX(this);
    for (const std::vector<oCVisualFX*>* list : {&children, &subEffects})
        for (oCVisualFX* fx : *list) fx->ResetAllKeys();
}

// The console has already written the value; this brings the running effect into line with it.
// Whatever the field, the texts are parsed again and the target and path are refreshed at the end.
void oCVisualFX::OnEditorFieldChanged(const zSTRING& fieldName) {
    using L = oTVisualFXLayout;
    const zSTRING field = fieldName.Upper();
    if (field == "EMTRJNUMKEYS") {
        // The number of keys is held between 0 and 64: a typed 100 gives 64 keys, -3 gives none.
        const int wanted = std::max(0, std::min(block.GetInt(L::EMTRJNUMKEYS), 64));
        while (static_cast<int>(keys.size()) > wanted) {
            // Both pointers are cleared before the key is deleted, so neither is left pointing at
            // freed memory.
            if (currentKey == keys.back()) currentKey = nullptr;
            if (lastKey == keys.back()) lastKey = nullptr;
            delete keys.back();
            keys.pop_back();
        }
        while (static_cast<int>(keys.size()) < wanted) {
            // Numbers continue from the present count: going from 2 keys to 4 adds _KEY3 and
            // _KEY4.
            oCEmitterKey* key = AppendKey(instanceName + "_KEY" + zSTRING(static_cast<int>(keys.size()) + 1));
            key->ResetToBaseFX(this);
        }
        ReparseScripts();
    } else if (field == "VISNAME") {
        // Without a visual so far, the keys first take over the effect's values, including the new
        // name. With one, their edits are kept.
        if (!GetVisual()) ResetAllKeys();
        SetVisualByString(block.GetString(L::VISNAME).Upper());
    } else if (field == "LIGHTPRESETNAME") {
        zCWorld* world = GetHomeWorld();
        if (light) {
            light->LeaveWorld();
            light->Release();
        }
        light = new zCVobLight();
        light->SetDontWriteIntoArchive(true);
        light->SetByPreset(block.GetString(L::LIGHTPRESETNAME).Upper());
        light->GetLightData().canMove = true;
        light->SetWorldPos(GetWorldPos());
        if (world) world->InsertVobBelow(light, this);
        // The preset's own range is remembered as the new base in place of the old light's.
        baseLightRange = light->GetRange();
    } else if (field == "SFXID") {
        StopSound();
        if (sfx) sfx->Release();
        sfx = nullptr;
        const zSTRING sound = block.GetString(L::SFXID);
        if (!sound.empty() && g_soundSystem) {
            sfx = g_soundSystem->CreateSoundFromScript(sound);
            StartSound(sfx, block.GetInt(L::SFXAMBIENT), sfxHandle);
        }
    } else if (field == "EMCHECKCOLLISION") {
        SetCollisionEnabled(block.GetInt(L::EMCHECKCOLLISION));
    } else if (field == "EMTRJMODE_S") {
        PlaceEditorHelpVob();
    } else if (field == "VFX_REPARSE") {
        ReparseScripts();
    }
    ParseScriptStrings();
    RefreshTarget(this);
}

// Chooses the vob that plays the caster: the hero if there is one, else an invisible vob made
// here. One made earlier is removed first, so pointers to it must not be kept across this call.
void oCVisualFX::PlaceEditorHelpVob() {
    oTEditorState& e = Editor();
    if (e.helpVob && e.ownHelpVob) {
        e.helpVob->LeaveWorld();
        e.helpVob->Release();
    }
    e.helpVob = nullptr;
    e.ownHelpVob = false;
    if (zCVob* hero = oCGame::GetHero()) {
        // The hero is borrowed without a reference, so ownHelpVob stays false and he is never
        // taken out of the world here.
        e.helpVob = hero;
        return;
    }
    zCViewCamera* cam = zCViewCamera::activeCam;
    zCVob* camVob = cam ? cam->GetCameraVob() : nullptr;
    zCWorld* world = camVob ? camVob->GetHomeWorld() : GetHomeWorld();
    if (!world) return;
    auto* vob = new zCVob();
    vob->SetObjectName("help fx edit vob");
    vob->SetVisual(zSTRING("invisible_zCVob.3ds"));
    vob->SetShowVisual(true);
    vob->SetCollDet(false);
    if (camVob) vob->SetWorldMatrix(camVob->GetEffectiveMatrix());
    // Placed 150 units ahead of the camera, or at the effect itself if there is no camera.
    vob->SetWorldPos((camVob ? camVob->GetWorldPos() + camVob->GetForwardDir() * 150.0f : GetWorldPos()));
    world->InsertVob(vob);
    vob->EnablePhysics(false);
    vob->PutToSleep(false);
    e.helpVob = vob;
    e.ownHelpVob = true;
}

// Returns the first NPC other than the hero in a box reaching 2000 units from the help vob along
// each axis. It is the first in the order gathered, not the nearest. Null tells the callers to aim
// at a point instead.
zCVob* oCVisualFX::FindEditorTarget() const {
    zCVob* help = Editor().helpVob;
    zCWorld* world = help ? help->GetHomeWorld() : nullptr;
    if (!world) return nullptr;
    const zVECTOR3 at = help->GetWorldPos();
    const zTAlignedBox3D box(at - zVECTOR3(2000, 2000, 2000), at + zVECTOR3(2000, 2000, 2000));
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(box, found);
    for (zCVob* vob : found) {
        auto* npc = zDYNAMIC_CAST<oCNpc>(vob);
        if (npc && npc != oCGame::GetHero()) return npc;
    }
    return nullptr;
}
