// Developer words of the game console: TORCH drops the burnt-torch vob tree
// in front of the player; PARSERD MERGE merges a script file into the game
// script, PARSERD PCODE lists a function's byte code to the log.
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameConsoleSets.h"

#include <string>

namespace {

constexpr const char* kTorchWorld = "TORCH_BURNED.VLK";
constexpr float kTorchDistance = 200.0f;

void EmitSubtreeParticles(zCTree_Vob* node) {
    for (zCTree_Vob* child = node; child; child = child->GetNextSibling()) {
        if (zCVob* vob = child->GetData())
            if (auto* effect = zDYNAMIC_CAST<zCParticleFX>(vob->GetVisual())) effect->EmitParticles();
        if (child->GetFirstChild()) EmitSubtreeParticles(child->GetFirstChild());
    }
}

// A merged script names a source list or a source file below the script
// folder: relative, without drive or parent references.
bool IsScriptBelowScriptFolder(const zSTRING& name) {
    const std::string text = name.ToChar();
    if (text.empty() || text.size() > 200) return false;
    if (text.front() == '\\' || text.front() == '/' || text.find(':') != std::string::npos) return false;
    if (text.find("..") != std::string::npos) return false;
    const std::string upper = name.Upper().ToChar();
    const auto endsWith = [&upper](const char* tail) {
        const std::string t(tail);
        return upper.size() > t.size() && upper.compare(upper.size() - t.size(), t.size(), t) == 0;
    };
    return endsWith(".SRC") || endsWith(".D");
}

// A compile error ends the program through the fatal routine; during a
// merge typed on the console it only stops the merge.
void IgnoreFatal() {}

}  // namespace

bool TorchConsoleCommand(oCGame& game, zSTRING& answer) {
    oCNpc* hero = oCGame::GetHero();
    zCWorld* world = game.QueryWorld();
    if (!hero || !world || hero->GetHomeWorld() != world) {
        answer = "No player.";
        return true;
    }
    const zSTRING path = (zoptions ? zoptions->GetDirectoryText(DIR_WORLD) : zSTRING()) + kTorchWorld;
    zCVob* root = world->ImportVobSubtree(path, hero->GetGlobalVobTreeNode(), 0);
    if (!root) {
        zERR_WARNING(zSTRING("G: CONSOLE: ") + kTorchWorld + " could not be loaded");
        answer = zSTRING(kTorchWorld) + " could not be loaded.";
        return true;
    }
    world->MoveVobSubtreeToTop(root);
    root->SetCollDet(false);
    root->SetWorldPos(hero->GetWorldPos() + hero->GetForwardDir() * kTorchDistance);
    if (zCTree_Vob* node = root->GetGlobalVobTreeNode()) {
        if (zCVob* vob = node->GetData())
            if (auto* effect = zDYNAMIC_CAST<zCParticleFX>(vob->GetVisual())) effect->EmitParticles();
        if (node->GetFirstChild()) EmitSubtreeParticles(node->GetFirstChild());
    }
    return true;
}

bool ParserConsoleCommand(oCGame& game, const zSTRING& w2, const zSTRING& w3, zSTRING& answer) {
    zCScriptParser& parser = game.GetGameParser();
    if (w2 == "MERGE") {
        if (!game.IsInTestMode()) {
            answer = "Merging scripts needs test mode.";
            return true;
        }
        if (!IsScriptBelowScriptFolder(w3)) {
            answer = "\"" + w3 + "\" is no script file below the script folder.";
            return true;
        }
        const bool keptReparse = zCScriptParser::GetReparse();
        const zERROR::FatalHandler keptFatal = zerr.onFatal;
        zCScriptParser::SetReparse(true);
        zerr.onFatal = &IgnoreFatal;
        const int failed = parser.MergeReparsedInstance(w3);
        zerr.onFatal = keptFatal;
        zCScriptParser::SetReparse(keptReparse);
        answer = failed ? "File " + w3 + " not merged." : "File " + w3 + " merged.";
        return true;
    }
    if (w2 == "PCODE") {
        // Only symbols that hold code have a listing.
        if (const zCScriptSymbol* symbol = parser.FindSymbol(w3)) {
            const int type = symbol->GetType();
            if (type == zPAR_TYPE_FUNC || type == zPAR_TYPE_PROTOTYPE || type == zPAR_TYPE_INSTANCE)
                parser.ListFunction(w3);
        }
        answer = "PCode written to zWatch.";
        return true;
    }
    return false;
}
