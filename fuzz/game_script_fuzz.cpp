// The game's definitions read from scripts compiled from fuzzed source, on
// the running demo module. The first byte picks the script, the rest is its
// source text:
//   0  the game script (classes, NPC, item, spell, focus, guild value,
//      mission, voice module and info instances, the start-up functions):
//      the session compiles it in place of the demo's game script and starts
//      a new game on the demo level with it, then runs two frames;
//   1  the visual-effect script: compiled in place of the demo's, and every
//      effect instance it declares is spawned from the hero and run a frame;
//   2  the camera script: handed to the camera AI, which switches to every
//      camera mode it declares and runs a frame in each.
//
// Seeds: fuzz/corpus/game_script/ holds the demo module's three scripts,
// each joined into one source text in the order of its source list, and a
// short game script of one class and one instance.
#include "engine/camera/tests/zAICamera_testaccess.h"
#include "engine/camera/zAICamera.h"
#include "engine/world/zEventManager.h"
#include "fuzz/demosession_testsupport.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

oCGame* game = nullptr;
fs::path scripts;  // the copied demo's script directory

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void Frames(int count) {
    for (int frame = 0; frame < count; ++frame) {
        game->SetForcedFrameTime(0.04f);
        game->DrawFrame();
        zCEventManager::ProcessActiveManagers();
    }
}

std::vector<zSTRING> InstancesOf(zCScriptParser& parser, const char* className) {
    std::vector<int> indices;
    parser.CollectInstancesOfClass(className, indices);
    std::vector<zSTRING> names;
    for (int index : indices)
        if (zCScriptSymbol* symbol = parser.GetSymbolByIndex(index)) names.push_back(symbol->name);
    if (names.size() > 32) names.resize(32);
    return names;
}

void GameScript(const std::string& source) {
    Write(scripts / "CONTENT" / "FUZZ.D", source);
    Write(scripts / "CONTENT" / "FUZZ.SRC", "FUZZ.D\r\n");
    if (fuzzsupport::StartNewGame(*game, "CONTENT\\FUZZ.SRC")) {
        Frames(2);
        return;
    }
    // A script the game would not start on is not kept: the demo's again.
    fuzzsupport::CompileGameScript(*game, fuzzsupport::kDemoGameScript);
}

// Compiles the effect script of the source list; false when it was refused.
bool CompileEffects(const std::string& sourceList) {
    Write(scripts / "SYSTEM" / "VISUALFX.SRC", sourceList);
    fuzzsupport::CompilingScript compiling;
    zCScriptParser::SetReparse(true);
    oCVisualFX::InitParser();
    zCScriptParser::SetReparse(false);
    return !fuzzsupport::scriptRefused;
}

void EffectScript(const std::string& source) {
    static const std::string demoList = [] {
        std::ifstream in(scripts / "SYSTEM" / "VISUALFX.SRC", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    Write(scripts / "SYSTEM" / "FUZZFX.D", source);
    if (!CompileEffects("FUZZFX.D\r\n")) {
        // Effects the game would not start with are not kept: the demo's again.
        CompileEffects(demoList);
        return;
    }
    oCNpc* hero = oCGame::GetHero();
    for (const zSTRING& name : InstancesOf(*oCVisualFX::GetParser(), "CFX_BASE")) {
        oCVisualFX* fx = oCVisualFX::SpawnEffect(name, hero, hero, 1, 5.0f, 0, 0);
        if (!fx) continue;
        Frames(1);
        fx->Stop(1);
        fx->Release();
    }
}

void CameraScript(const std::string& source) {
    static zCScriptParser* current = nullptr;
    auto* parser = new zCScriptParser(100);
    {
        fuzzsupport::CompilingScript compiling;
        if (parser->CompileSourceText("FUZZCAM.D", zSTRING(source)) == 0) parser->LinkCode();
    }
    if (fuzzsupport::scriptRefused) {
        delete parser;
        return;
    }
    zCAICameraTestAccess::UseScriptParser(parser);
    delete current;
    current = parser;
    zCAICamera* camera = zCAICamera::ActiveInstance();
    if (!camera) return;
    for (const zSTRING& name : InstancesOf(*parser, "CCAMSYS")) {
        camera->SwitchMode(name);
        Frames(1);
    }
}

}  // namespace

// The engine's start and the game's compile take longer than one input may:
// they run before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::NoLeakCheckPerInput(argc, argv);
    fuzzsupport::StartUpAllocations startUp;
    game = fuzzsupport::StartDemoEngine("game-script");
    if (!fuzzsupport::StartNewGame(*game)) std::abort();
    scripts = fuzzsupport::DemoRoot("game-script") / "_WORK" / "DATA" / "SCRIPTS";
    fuzzsupport::StartUpDone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const std::string source(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: GameScript(source); break;
    case 1: EffectScript(source); break;
    default: CameraScript(source); break;
    }
    return 0;
}
