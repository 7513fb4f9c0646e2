// The tables the game reads from its script at start-up, on a compiled game
// script of arbitrary bytes: the voice modules (SVM_MODULES instances
// "SVM_<n>" of C_SVM), the item reactions (every C_ITEMREACT instance) and
// the guild values (the instance GIL_VALUES of C_GILVALUES). The bytes are
// loaded as the session's game script, the session builds its voice modules
// and item reactions as a start does and the guild values are read; then
// every voice is asked for its lines, a character is given an item (the
// reactions matched and the first one run) and every guild's values are
// read. A refused table is a Fault; nothing may crash, hang or leak.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to compile the demo module's
// classes, voices, guilds and guild values, with item reactions of its own
// and a few damaged layouts, and write them into the folder.
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/script/zParser.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/ai/oVoiceModules.h"
#include "game/items/oItem.h"
#include "game/items/oItemReact.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void IgnoreFatal() {}

// The item reactions the seeds add: one by instance, one by item flags, one
// whose reaction function is missing.
const char* const kReactions =
    "INSTANCE ITFO_APPLE(C_ITEM) { mainflag = 4; };\n"
    "INSTANCE VLK_TRADER(C_NPC) { name[0] = \"Trader\"; };\n"
    "FUNC INT REACT_APPLE() { return 1; };\n"
    "INSTANCE REACT_BY_INSTANCE(C_ITEMREACT) { npc = VLK_TRADER; trade_item = ITFO_APPLE; trade_amount = 2;\n"
    "  requested_cat = 0; requested_item = ITFO_APPLE; requested_amount = 1; reaction = REACT_APPLE; };\n"
    "INSTANCE REACT_BY_FLAGS(C_ITEMREACT) { npc = VLK_TRADER; trade_item = -1; trade_amount = 4;\n"
    "  requested_cat = 4; requested_item = -1; requested_amount = 1; reaction = REACT_APPLE; };\n";

std::string ReadSource(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteSeed(const fs::path& folder, const char* name, const std::string& text) {
    zCScriptParser parser;
    if (parser.CompileSourceText(zSTRING(name) + ".D", zSTRING(text)) != 0 || parser.LinkCode() != 0) {
        std::fprintf(stderr, "script_tables: the seed %s does not compile\n", name);
        std::exit(1);
    }
    std::vector<uint8_t> bytes;
    if (parser.WriteCompiledToMemory(bytes) != 0) std::exit(1);
    std::ofstream(folder / (std::string(name) + ".dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteSeeds(const char* folder) {
    const fs::path content = fs::path(VELKOR_SOURCE_ROOT) / "data" / "_WORK" / "DATA" / "SCRIPTS" / "CONTENT";
    const std::string classes = ReadSource(content / "_INTERN" / "CLASSES.D");
    const std::string voices = ReadSource(content / "_INTERN" / "VOICES.D");
    const std::string guilds = ReadSource(content / "GUILDS.D") + ReadSource(content / "GIL_VALUES.D");
    const fs::path out(folder);
    WriteSeed(out, "demo", classes + voices + guilds + kReactions);
    // A voice member that is no single string, a reaction class of another
    // size, the guild values' rows one short.
    std::string badVoice = classes, badReact = classes, badGuilds = guilds;
    badVoice.replace(badVoice.find("CLASS C_SVM {"), 13, "CLASS C_SVM {\n    VAR INT Count[2];");
    badReact.replace(badReact.find("CLASS C_ITEMREACT {"), 19, "CLASS C_ITEMREACT {\n    VAR STRING extra[3];");
    badGuilds.replace(badGuilds.find("[62];"), 5, "[61];");
    WriteSeed(out, "voice_member_not_a_string", badVoice + voices + guilds);
    WriteSeed(out, "reaction_class_resized", badReact + voices + guilds + kReactions);
    WriteSeed(out, "guild_values_short", classes + voices + badGuilds);
}

oCGame* Session() {
    static oCGame* game = [] {
        zerr.onFatal = &IgnoreFatal;
        zerr.SetFilterLevel(-1);
        zInstallObjectFactory(new oCObjectFactory());
        auto* made = new oCGame();
        ogame = made;
        if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
        return made;
    }();
    return game;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    oCGame* game = Session();
    zCScriptParser& parser = game->GetGameParser();
    parser.ClearAll();
    if (parser.ReadCompiledFromMemory(data, size) != 0) return 0;

    game->CreateAIManagers();
    game->RebuildItemReactions();
    if (const oCVoiceModules* voices = game->GetVoiceModules())
        for (int voice = -1; voice <= voices->GetModuleCount() && voice < 16; ++voice)
            for (const char* line : {"$GREETINGS", "$aargh  ", "$", "SVM_1_GOODBYE", "$NOSUCHLINE"})
                if (voices->FindOutputUnit(line, voice) != -1) __builtin_trap();  // no output-unit library

    if (oCItemReactManager* reactions = game->GetItemReactions()) {
        auto* factory = static_cast<oCObjectFactory*>(theObjectFactory);
        oCNpc* giver = factory->NewNpc(-1);
        oCNpc* receiver = factory->NewNpc(-1);
        oCItem* item = factory->NewItem(-1);
        if (oCItemReactModule* module = reactions->FindModule(giver, receiver, item)) module->Run(parser, 1);
        if (item) item->Release();
        receiver->Release();
        giver->Release();
    }

    const int index = parser.FindSymbolIndex("GIL_VALUES");
    if (index >= 0) {
        oTGuildValues values;
        if (values.LoadFromScript(parser, index))
            for (int guild = 0; guild < oTGuildValues::kNumGuilds; ++guild)
                for (int row = 0; row < oTGuildValues::kNumIntRows; ++row) values.Get(row, guild);
    }
    game->DeleteAIManagers();
    return 0;
}
