// The effect scripts: their parser, the conversion of the script strings
// into working values, and filling effects and keys from their instances.
#include "engine/audio/zSound.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zRand.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zVobLight.h"
#include "game/magic/oVisualFX.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// One parser serves all effects and keys. GetParser creates it on first use and ReleaseParser
// deletes it, after which the next GetParser loads the scripts again.
zCScriptParser* g_fxParser = nullptr;

// Compares the script's class with the size of the C++ block that its instances are written into.
// It reads g_fxParser directly, so the parser must exist already.
void CheckClassSize(const char* className, uint32_t size) {
    const int scriptSize = g_fxParser->GetClassSize(className);
    if (scriptSize == static_cast<int>(size)) return;
    zERR_FAULT(zSTRING("U:PAR: Class - size not compatible : ") + className +
               "\nCPP - size : " + zSTRING(static_cast<int>(size)) + "\nScript - size : " + zSTRING(scriptSize));
}

// Matches anywhere in the text and minds case, which is why the callers convert to upper case
// first. A longer word also matches any shorter one inside it.
bool Has(const zSTRING& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

// ---- the parser -------------------------------------------------------------------------

void oCVisualFX::InitParser() {
    // An existing parser is emptied and kept, so pointers to it stay valid across a second call.
    if (g_fxParser) g_fxParser->ClearAll();
    else g_fxParser = new zCScriptParser(100);
    // The reparse setting is shared by all script parsers, so it is changed for this load only and
    // put back at the end on both paths.
    const bool saved = zCScriptParser::GetReparse();
    zCScriptParser::SetReparse(saved || (zoptions && zoptions->HasCommandLineSwitch("REPARSEVIS")));
    // Without any effect scripts the parser stays empty: every effect is
    // then unknown and inert, and the game goes on.
    std::unique_ptr<zFILE> compiled(zNewFileObject(zCScriptParser::CompiledScriptFile("VISUALFX.DAT")));
    // With reparsing on, a compiled file does not count, and the source list must then be present.
    const bool hasCompiled = !zCScriptParser::GetReparse() && compiled && compiled->IsPresent();
    if (!hasCompiled && !g_fxParser->SourceListPresent("SYSTEM\\VISUALFX.SRC")) {
        zERR_FAULT("C: oCVisualFX::InitParser: no effect scripts (system\\visualfx.src)");
    } else {
        // The code is linked only when CompileOrLoad returns 0.
        if (g_fxParser->CompileOrLoad("system\\visualfx.src") == 0) g_fxParser->LinkCode();
        // A class of another size is reported and the effects are read all
        // the same (members outside the block are refused one by one); a
        // damaged effect script does not end the game.
        CheckClassSize("C_PARTICLEFXEMITKEY", oTEmitKeyLayout::kSize);
        CheckClassSize("CFX_BASE", oTVisualFXLayout::kSize);
    }
    zCScriptParser::SetReparse(saved);
}

zCScriptParser* oCVisualFX::GetParser() {
    if (!g_fxParser) InitParser();
    return g_fxParser;
}

void oCVisualFX::ReleaseParser() {
    delete g_fxParser;
    g_fxParser = nullptr;
}

// The symbol has to be an instance as well as belong to the class, so the name of a class or
// function is refused even though it is found.
bool oCVisualFX::IsInstanceOf(const zSTRING& name, const char* scriptClass) {
    zCScriptParser* parser = GetParser();
    if (!parser || name.empty()) return false;
    const int index = parser->FindSymbolIndex(name);
    if (index < 0) return false;
    const zCScriptSymbol* sym = parser->GetSymbolByIndex(index);
    return sym && sym->GetType() == zPAR_TYPE_INSTANCE && parser->IsInstanceOfClass(index, scriptClass);
}

// ---- string conversions --------------------------------------------------------------------

zVECTOR3 oCVisualFX::ParseVector(const zSTRING& text) {
    // Components that the text lacks stay 0: "10 20" gives (10, 20, 0). Words after the third are
    // ignored, and a word that does not start with a number becomes 0 through atof.
    float v[3] = {0.0f, 0.0f, 0.0f};
    size_t pos = 0;
    for (float& component : v) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) break;
        const size_t end = text.find(' ', pos);
        const std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        component = static_cast<float>(std::atof(word.c_str()));
        pos = end == std::string::npos ? text.size() : end;
    }
    return zVECTOR3(v[0], v[1], v[2]);
}

// Words combine freely and their order does not matter. "SPLINE" contains "LINE" and therefore
// sets both bits. The draw for "MISSILE" is made on each parse, so two effects of the same
// instance can move differently.
uint32_t oCVisualFX::ParseTrajectoryMode(const zSTRING& source) {
    const zSTRING text = source.Upper();
    uint32_t result = 0;
    if (Has(text, "FIXED")) result |= TRJ_FIXED;
    if (Has(text, "TARGET")) result |= TRJ_TARGET;
    if (Has(text, "LINE")) result |= TRJ_LINE;
    if (Has(text, "SPLINE")) result |= TRJ_SPLINE;
    if (Has(text, "RANDOM")) result |= TRJ_RANDOM;
    if (Has(text, "FOLLOW")) result |= TRJ_FOLLOW;
    if (Has(text, "MISSILE")) {
        // A homing missile three times in ten, else a plain target path.
        const float draw = static_cast<float>(zRand()) * (1.0f / 32767.0f);
        result |= draw > 0.7f ? TRJ_MISSILE : TRJ_TARGET;
    }
    return result;
}

// The first match wins. Text without a known word gives 0, with which DoMovements ends the effect
// at the end of its path.
int oCVisualFX::ParseLoopMode(const zSTRING& source) {
    const zSTRING text = source.Upper();
    if (Has(text, "RESTART")) return 1;
    if (Has(text, "PINGPONG")) return 2;
    if (Has(text, "HALT")) return 3;
    return 0;
}

// Unlike the loop mode, unknown or empty text keeps the value passed in.
int oCVisualFX::ParseEase(const zSTRING& source, int current) {
    const zSTRING text = source.Upper();
    if (Has(text, "LINEAR")) return 0;
    if (Has(text, "SINE")) return 1;
    if (Has(text, "EXP")) return 2;
    return current;
}

uint32_t oCVisualFX::ParseCollDynAction(const zSTRING& source, uint32_t current) {
    const zSTRING text = source.Upper();
    // "BOUNCE" discards the current bits, while the other words add to them: "BOUNCE NORESP" gives
    // just those two, but "NORESP" alone keeps whatever was set before.
    uint32_t result = Has(text, "BOUNCE") ? COLL_BOUNCE : current;
    // "CREATEONCE" is tested first because it contains "CREATE" and would otherwise be taken for
    // it.
    if (Has(text, "CREATEONCE")) result |= COLL_CREATEONCE;
    else if (Has(text, "CREATE")) result |= COLL_CREATE;
    if (Has(text, "COLLIDE")) result |= COLL_COLLIDE;
    if (Has(text, "NORESP")) result |= COLL_NORESP;
    return result;
}

uint32_t oCVisualFX::ParseCollStatAction(const zSTRING& source, uint32_t current) {
    const zSTRING text = source.Upper();
    uint32_t result = Has(text, "BOUNCE") ? COLL_BOUNCE : current;
    if (Has(text, "CREATE")) result |= COLL_CREATE;
    if (Has(text, "COLLIDE")) result |= COLL_COLLIDE;
    if (Has(text, "NORESP")) result |= COLL_NORESP;
    // "CREATEQUAD" contains "CREATE", so it has set COLL_CREATE above as well.
    if (Has(text, "CREATEQUAD")) result |= COLL_CREATEQUAD;
    return result;
}

// The result 0 means no mode was given, and RetuneEmitter then keeps the emitter's own.
int oCVisualFX::ParseDirMode(const zSTRING& source) {
    const zSTRING text = source.Upper();
    if (Has(text, "DIR")) return 1;
    if (Has(text, "TARGET")) return 2;
    if (Has(text, "MESH")) return 3;
    return 0;
}

// ---- keys ---------------------------------------------------------------------------------

oCEmitterKey::oCEmitterKey() : block(oTEmitKeyLayout::kSize) { block.SetFloat(oTEmitKeyLayout::SCALEDURATION, 1.0f); }

oCEmitterKey::~oCEmitterKey() {
    // The sound is halted while the key still holds its sfx, before that reference is given back.
    StopSound();
    if (sfx) sfx->Release();
    sfx = nullptr;
}

void oCEmitterKey::StopSound() {
    if (sfxHandle && g_soundSystem && g_soundSystem->IsStillPlaying(sfxHandle)) g_soundSystem->Halt(sfxHandle);
    // The handle is cleared even if the sound had already ended, so a later call finds nothing to
    // halt.
    sfxHandle = 0;
}

// Fills the block from the script instance and then derives the working values from it. An unknown
// name is reported, yet the key still takes that name and derives its values from the block as it
// stands, so it remains usable.
void oCEmitterKey::SetByScript(const zSTRING& instanceName) {
    const zSTRING upper = instanceName.Upper();
    zCScriptParser* parser = oCVisualFX::GetParser();
    if (parser && oCVisualFX::IsInstanceOf(upper, "C_PARTICLEFXEMITKEY")) {
        parser->InitInstanceObject(upper, &block);
        ParseScriptStrings();
        name = upper;
        const zSTRING sound = block.GetString(oTEmitKeyLayout::SFXID);
        if (!sound.empty() && g_soundSystem) {
            if (sfx) sfx->Release();
            sfx = g_soundSystem->CreateSoundFromScript(sound);
        }
        return;
    }
    zERR_FAULT("C:oVisFX(oCEmitterKey::SetByScript):Unknown ID: " + upper);
    ParseScriptStrings();
    name = upper;
}

// Must run after the block has been filled, since later code reads these parsed fields and not the
// strings.
void oCEmitterKey::ParseScriptStrings() {
    trajectoryFlags = 0;
    flyVector = oCVisualFX::ParseVector(block.GetString(oTEmitKeyLayout::PFXFLYVECTOR_S));
    shapeOffset = oCVisualFX::ParseVector(block.GetString(oTEmitKeyLayout::PFXSHAPEOFFSET_S));
    dirMode = oCVisualFX::ParseDirMode(block.GetString(oTEmitKeyLayout::PFXDIRMODE_S));
    const zSTRING frame = block.GetString(oTEmitKeyLayout::PFXDIRTARGETFRAME_S);
    // Only the first letter counts: "OBJECT" and "o" both give 1, anything else, including an
    // empty string, gives 0.
    dirTargetInObjectSpace = !frame.empty() && (frame[0] == 'o' || frame[0] == 'O') ? 1 : 0;
    dirTargetPos = oCVisualFX::ParseVector(block.GetString(oTEmitKeyLayout::PFXDIRTARGETPOS_S));
    selfRotation = oCVisualFX::ParseVector(block.GetString(oTEmitKeyLayout::EMSELFROTATION_S));
    trajectoryFlags = oCVisualFX::ParseTrajectoryMode(block.GetString(oTEmitKeyLayout::EMTRJMODE_S));
}

// ---- effects --------------------------------------------------------------------------------

void oCVisualFX::ParseScriptStrings() {
    using L = oTVisualFXLayout;
    trajectoryFlags = ParseTrajectoryMode(block.GetString(L::EMTRJMODE_S));
    loopMode = ParseLoopMode(block.GetString(L::EMTRJLOOPMODE_S));
    // Ease and the two collision reactions pass in their present value, because their parsers
    // build on it when the text does not replace it.
    ease = ParseEase(block.GetString(L::EMTRJEASE_S), ease);
    collStatReaction = ParseCollStatAction(block.GetString(L::EMCOLLSTATACTION_S), collStatReaction);
    collDynReaction = ParseCollDynAction(block.GetString(L::EMCOLLDYNACTION_S), collDynReaction);
    for (uint32_t offset :
         {L::EMFXCOLLSTAT_S, L::EMFXCOLLDYN_S, L::EMFXCOLLDYNATTACH_S, L::EMFXCOLLSTATALIGN_S, L::EMFXCOLLDYNALIGN_S})
        block.SetString(offset, block.GetString(offset).Upper());
    selfRotation = ParseVector(block.GetString(L::EMSELFROTATION_S));
    // All three sizes start out equal: currentSize is the one shown, keySize the start of a key's
    // blend and decalSize the fixed base that a key's scale multiplies.
    currentSize = ParseVector(block.GetString(L::VISSIZE_S));
    keySize = currentSize;
    decalSize = currentSize;
}

// Sets up the effect in dependent steps: block, parsed strings, keys, light and sound, then the
// dependent and invest effects. An unknown name is stored and reported, and none of the later
// steps run.
void oCVisualFX::SetByScript(const zSTRING& name) {
    using L = oTVisualFXLayout;
    const zSTRING upper = name.Upper();
    zCScriptParser* parser = GetParser();
    if (!parser || !IsInstanceOf(upper, "CFX_BASE")) {
        zERR_FAULT("C:oSpellVis(oCVisualFX::SetByScript):Unknown ID: " + upper);
        instanceName = upper;
        return;
    }
    parser->InitInstanceObject(upper, &block);
    ParseScriptStrings();
    instanceName = upper;

    auto loadKey = [&](const zSTRING& keyName) {
        // Keys are optional, so a missing symbol is skipped silently here before SetByScript could
        // report it.
        if (parser->FindSymbolIndex(keyName) < 0) return false;
        auto* key = new oCEmitterKey();
        key->SetByScript(keyName);
        key->owner = this;
        keys.push_back(key);
        return true;
    };
    for (const char* suffix : {"_KEY_OPEN", "_KEY_INIT", "_KEY_CAST", "_KEY_STOP"}) loadKey(upper + suffix);
    // Invest keys are numbered from 1 without gaps: with _1, _2 and _4 defined, loading stops at
    // the missing _3 and _4 is not read.
    for (int n = 1; n < 1000 && loadKey(upper + "_KEY_INVEST_" + zSTRING(n)); ++n) {}
    loadKey(upper + "_KEY_COLLIDE");

    zSTRING preset = block.GetString(L::LIGHTPRESETNAME);
    // The light is created but not put into a world here; an effect that already has one keeps it.
    if (!preset.empty() && !light) {
        preset.MakeUpperCase();
        light = new zCVobLight();
        light->SetDontWriteIntoArchive(true);
        if (!light->SetByPreset(preset))
            zERR_FAULT("C: oCVisualFX::SetByScript(): lightpresetName " + preset + " unknown");
        light->GetLightData().canMove = true;
        // An unknown preset is only reported, so the range is read from whatever the light then
        // holds.
        baseLightRange = light->GetRange();
    }
    const zSTRING sound = block.GetString(L::SFXID);
    if (!sound.empty() && g_soundSystem && !sfx) sfx = g_soundSystem->CreateSoundFromScript(sound);
    CreateDependentFX();
    CreateInvestFX();
}
