// The script functions the game registers, called from a compiled script
// with hostile arguments on the running demo module. At the start every
// registered function gets a wrapper function in a script file compiled with
// the demo's game script; the wrapper calls it with script variables as its
// arguments. The input then picks calls: two bytes the function, one byte per
// parameter its value, set into the variables before the wrapper runs:
//   int     0, 1, -1, small and large counts, the extremes, and the indices of
//           script symbols (instances, functions, constants);
//   float   0, -1, 0.5, huge, tiny, infinite and not-a-number;
//   string  empty, one letter, 70,000 letters, format and path texts, and the
//           names of script symbols and of the demo's waypoints;
//   instance null, the hero, another person, an item lying in the world (a
//           foreign instance where a person is expected) and an unbound one.
// Up to 16 calls run per input, then the game runs a frame. The characters
// an input made leave the world before the next input: a few inputs that
// each spawn a hundred would slow every later input down until one times
// out.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to write inputs that call
// every function once with the first choice of every value and once with
// mixed choices, 16 functions an input (few inputs: each runs a frame of
// the game), into the folder.
#include "engine/world/zEventManager.h"
#include "fuzz/demosession_testsupport.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kMaxParams = 8;
constexpr int kMaxCalls = 16;

struct Wrapper {
    int index;  // the wrapper function's symbol index
    std::vector<int> params;  // the called function's parameter types
};

oCGame* game = nullptr;
std::vector<Wrapper> wrappers;

const char* TypeLetter(int type) {
    switch (type) {
    case zPAR_TYPE_FLOAT: return "F";
    case zPAR_TYPE_STRING: return "S";
    case zPAR_TYPE_INSTANCE: return "N";
    case zPAR_TYPE_FUNC: return "C";
    default: return "I";
    }
}

// The wrappers' script: the argument variables and a wrapper per function.
std::string WrapperScript(zCScriptParser& parser, std::vector<std::vector<int>>& params) {
    std::string text;
    for (int k = 0; k < kMaxParams; ++k)
        text += "VAR INT FUZZ_I" + std::to_string(k) + "; VAR FLOAT FUZZ_F" + std::to_string(k) +
                "; VAR STRING FUZZ_S" + std::to_string(k) + "; VAR C_NPC FUZZ_N" + std::to_string(k) + ";\n";
    text += "FUNC VOID FUZZ_C0 () {};\n";
    const zCScriptSymbolTable& table = parser.GetSymbolTable();
    int made = 0;
    for (int i = 0; i < table.GetCount(); ++i) {
        zCScriptSymbol* fn = table.GetSymbol(i);
        if (!fn || fn->GetType() != zPAR_TYPE_FUNC || !fn->HasFlag(zPAR_FLAG_EXTERNAL)) continue;
        const int count = fn->GetElementCount();
        if (count > kMaxParams) continue;
        std::vector<int> types;
        std::string call = std::string(fn->name.ToChar()) + "(";
        for (int k = 0; k < count; ++k) {
            zCScriptSymbol* par = parser.FindSymbol(fn->name + ".PAR" + zSTRING(k));
            const int type = par ? par->GetType() : zPAR_TYPE_INT;
            types.push_back(type);
            call += std::string(k ? ", " : "") + "FUZZ_" + TypeLetter(type) +
                    (type == zPAR_TYPE_FUNC ? "0" : std::to_string(k));
        }
        call += ")";
        text += "FUNC VOID FUZZ_CALL" + std::to_string(made++) + " () { " + call + "; };\n";
        params.push_back(types);
    }
    return text;
}

void WriteSeeds(const char* folder);

void Setup() {
    game = fuzzsupport::StartDemoEngine("script-calls");
    // The demo's script compiled once for the list of the functions; the
    // game starts on it with the wrappers.
    if (!fuzzsupport::CompileGameScript(*game, fuzzsupport::kDemoGameScript)) std::abort();
    zCScriptParser& parser = game->GetGameParser();
    std::vector<std::vector<int>> params;
    const std::string script = WrapperScript(parser, params);
    const fs::path content = fuzzsupport::DemoRoot("script-calls") / "_WORK" / "DATA" / "SCRIPTS" / "CONTENT";
    std::ofstream(content / "FUZZCALLS.D", std::ios::binary) << script;
    std::ofstream(content / "FUZZCALLS.SRC", std::ios::binary) << "TARVOS.SRC\r\nFUZZCALLS.D\r\n";
    if (!fuzzsupport::StartNewGame(*game, "CONTENT\\FUZZCALLS.SRC")) std::abort();
    for (size_t n = 0; n < params.size(); ++n) {
        const int index = parser.FindSymbolIndex(zSTRING("FUZZ_CALL" + std::to_string(n)));
        if (index >= 0) wrappers.push_back({index, params[n]});
    }
    if (wrappers.empty()) std::abort();
    if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
}

void WriteSeeds(const char* folder) {
    for (size_t first = 0; first < wrappers.size(); first += kMaxCalls) {
        for (const int mixed : {0, 1}) {
            std::string seed;
            for (size_t n = first; n < std::min(wrappers.size(), first + kMaxCalls); ++n) {
                seed += {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
                for (size_t k = 0; k < wrappers[n].params.size(); ++k)
                    seed += static_cast<char>(mixed ? 1 + 3 * k + n % 7 : 0);
            }
            const std::string name = "calls" + std::to_string(first) + (mixed ? "_mixed" : "");
            std::ofstream(fs::path(folder) / name, std::ios::binary) << seed;
        }
    }
}

// Reads the input a byte at a time; zero past its end.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Next() { return pos < size ? data[pos++] : 0; }
    bool AtEnd() const { return pos >= size; }
};

zSTRING SymbolName(zCScriptParser& parser, uint8_t pick) {
    const int count = parser.GetSymbolTable().GetCount();
    zCScriptSymbol* symbol = count ? parser.GetSymbolByIndex((pick * 131) % count) : nullptr;
    return symbol ? symbol->name : zSTRING();
}

void SetArgument(zCScriptParser& parser, int type, int k, uint8_t pick) {
    if (type == zPAR_TYPE_FUNC) return;  // always the empty function
    zCScriptSymbol* var = parser.FindSymbol(zSTRING(std::string("FUZZ_") + TypeLetter(type) + std::to_string(k)));
    if (!var) return;
    switch (type) {
    case zPAR_TYPE_FLOAT: {
        const float values[] = {0.0f,
                                -1.0f,
                                0.5f,
                                1e30f,
                                -1e30f,
                                1e-30f,
                                std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
        var->SetFloatValue(values[pick % 8]);
        break;
    }
    case zPAR_TYPE_STRING: {
        zSTRING text;
        switch (pick % 8) {
        case 0: break;
        case 1: text = "A"; break;
        case 2: text = zSTRING(std::string(70000, 'A')); break;
        case 3: text = "%s%s%n%x"; break;
        case 4: text = "..\\..\\..\\SYSTEM\\PATHS.D"; break;
        case 5: text = "WP_FUZZ_NONE"; break;
        default: text = SymbolName(parser, pick); break;
        }
        var->SetStringValue(text);
        break;
    }
    case zPAR_TYPE_INSTANCE: {
        oCWorld* world = game->AsGameWorld();
        zCScriptBlock* block = nullptr;
        oCNpc* hero = oCGame::GetHero();
        switch (pick % 5) {
        case 0: break;
        case 1: block = hero ? hero->GetScriptBlock() : nullptr; break;
        case 2:
            if (world)
                for (oCNpc* npc : world->GetNpcList())
                    if (npc != hero) {
                        block = npc->GetScriptBlock();
                        break;
                    }
            break;
        case 3:
            if (world)
                for (oCItem* item : world->GetItemList()) {
                    block = item->GetScriptBlock();
                    break;
                }
            break;
        default: break;
        }
        parser.BindInstanceAt(parser.FindSymbolIndex(var->name), block);
        break;
    }
    default: {
        const int values[] = {
            0, 1, -1, 2, 7, 100, 65536, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), -65536};
        if (pick % 16 < 10) var->SetIntValue(values[pick % 16]);
        else var->SetIntValue((pick * 131) % std::max(1, parser.GetSymbolTable().GetCount()));
        break;
    }
    }
}

// The characters in the world and those the spawner keeps for later.
std::set<oCNpc*> Characters() {
    std::set<oCNpc*> all;
    if (oCWorld* world = game->AsGameWorld())
        for (oCNpc* npc : world->GetNpcList())
            if (npc) all.insert(npc);
    if (oCNpcSpawner* spawner = game->GetSpawner())
        for (const oCNpcSpawner::oTSpawnEntry& entry : spawner->GetEntries())
            if (entry.npc) all.insert(entry.npc);
    return all;
}

// Removes from the world and the spawner every character not among those
// kept (but the hero).
void RemoveCharactersBut(const std::set<oCNpc*>& kept) {
    oCNpcSpawner* spawner = game->GetSpawner();
    if (!spawner) return;
    std::vector<oCNpc*> made;
    for (oCNpc* npc : Characters())
        if (!kept.count(npc) && npc != oCGame::GetHero()) {
            npc->AddReference();
            made.push_back(npc);
        }
    for (oCNpc* npc : made) spawner->RemoveNpc(npc);
    for (oCNpc* npc : made) npc->Release();
}

}  // namespace

// The engine's start and the game's compile take longer than one input may:
// they run before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::NoLeakCheckPerInput(argc, argv);
    fuzzsupport::StartUpAllocations startUp;
    Setup();
    fuzzsupport::StartUpDone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    zCScriptParser& parser = game->GetGameParser();
    // Held while the input runs: no character made by it takes the place
    // of one that was there before.
    const std::set<oCNpc*> before = Characters();
    for (oCNpc* npc : before) npc->AddReference();
    Reader in{data, size};
    for (int call = 0; call < kMaxCalls && !in.AtEnd(); ++call) {
        const int pick = in.Next() | in.Next() << 8;
        const Wrapper& wrapper = wrappers[static_cast<size_t>(pick) % wrappers.size()];
        for (size_t k = 0; k < wrapper.params.size(); ++k)
            SetArgument(parser, wrapper.params[k], static_cast<int>(k), in.Next());
        parser.CallScriptFunction(wrapper.index);
    }
    game->SetForcedFrameTime(0.04f);
    game->DrawFrame();
    zCEventManager::ProcessActiveManagers();
    RemoveCharactersBut(before);
    for (oCNpc* npc : before) npc->Release();
    return 0;
}
