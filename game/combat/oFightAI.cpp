// The fight-AI table: read from the fight script's instances, one record per
// set and situation.
#include "game/combat/oFightAI.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/script/zScriptBlock.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <memory>

// Builds the table of fight moves from a script and answers lookups by set and situation.
// LoadFightAI prepares a parser that lives only for that call; LoadFromParser then reads the sets,
// and ReadFightSituation fills each record. Trouble with the script is reported and leaves an
// empty table or an empty record instead of stopping the game. Lookups go through Get, which
// checks the bounds, or ForTactic, which also reports a tactic without a set. These names must
// stay in the order of oTFightSituation, because a situation's number is its index here.
const char* const oCFightAITable::kSituationNames[FA_NUM_SITUATIONS] = {
    "ENEMY_PREHIT",    "ENEMY_STORMPREHIT", "ENEMY_TURNTOHIT_FOCUS", "MY_W_COMBO",        "MY_W_RUNTO",
    "MY_W_STRAFE",     "MY_W_FOCUS",        "MY_W_NOFOCUS",          "MY_G_COMBO",        "MY_G_RUNTO",
    "MY_G_STRAFE",     "MY_G_FOCUS",        "MY_G_FK_NOFOCUS",       "MY_FK_FOCUS",       "MY_G_FK_NOFOCUS",
    "MY_FK_FOCUS_FAR", "MY_FK_NOFOCUS_FAR", "MY_FK_FOCUS_MAG",       "MY_FK_NOFOCUS_MAG",
};

const char* const oCFightAITable::kScriptFile = "content//fight.src";

namespace {

constexpr int kMoves = 6;

// Whether the class holds exactly six integers: six int members or one int
// array of six, and nothing else.
bool HoldsSixInts(const zCScriptParser& parser, int classIndex) {
    const zCScriptSymbol* cls = parser.GetSymbolByIndex(classIndex);
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS) return false;
    // The total size is checked as well as the members, so a class with anything beyond six words
    // is refused early.
    if (cls->GetAddressWord() != kMoves * static_cast<int32_t>(zCScriptBlock::kWordSize)) return false;
    const int members = cls->GetElementCount();
    if (members != 1 && members != kMoves) return false;
    int ints = 0;
    for (int i = 0; i < members; ++i) {
        // Members are looked up right behind their class, member i at classIndex + 1 + i. The
        // parent check refuses a symbol there that belongs to another class.
        const zCScriptSymbol* member = parser.GetSymbolByIndex(classIndex + 1 + i);
        if (!member || !member->HasFlag(zPAR_FLAG_CLASSVAR) || member->GetParent() != cls ||
            member->GetType() != zPAR_TYPE_INT)
            return false;
        ints += member->GetElementCount();
    }
    // One array of six gives 1 member with 6 elements, and six plain integers give 6 members with
    // 1 each; both add up to 6. A single plain integer would give 1.
    return ints == kMoves;
}

}  // namespace

zSTRING oCFightAITable::ScriptPath() {
    // Relative to the scripts directory; the doubled separator collapses and
    // the engine's separator is the backslash.
    zSTRING path;
    for (const char* c = kScriptFile; *c; ++c) {
        const char ch = *c == '/' ? '\\' : *c;
        // For "content//fight.src" the first slash becomes a backslash and the second is skipped,
        // which gives "CONTENT\FIGHT.SRC" after the upper-casing.
        if (ch == '\\' && !path.empty() && path[path.size() - 1] == '\\') continue;
        path += ch;
    }
    return path.Upper();
}

void oCFightAITable::LoadFightAI() {
    // Released before anything can fail, so each early return below leaves an empty table and not
    // the previous one.
    ReleaseFightAI();
    // The engine's own current directory, never the process's.
    if (zoptions) zoptions->ChangeDir(DIR_SCRIPTS);
    zCScriptParser parser;
    const zSTRING path = ScriptPath();
    // Without the script (source or compiled) NPCs fight without moves and
    // the game goes on.
    const zSTRING base = path.substr(path.find_last_of("\\/") + 1);
    // "CONTENT\FIGHT.SRC" is cut to "FIGHT.SRC" and then turned into "FIGHT.DAT".
    const zSTRING datName = base.substr(0, base.find_last_of('.')) + ".DAT";
    std::unique_ptr<zFILE> compiled(zNewFileObject(zCScriptParser::CompiledScriptFile(datName)));
    // When a reparse is asked for, a compiled file does not count, so the source must be there.
    const bool hasCompiled = !zCScriptParser::GetReparse() && compiled && compiled->IsPresent();
    if (!hasCompiled && !parser.SourceListPresent(path)) {
        zERR_FAULT("U: AI: no fight script " + path + ": NPCs fight without moves");
        return;
    }
    if (parser.CompileOrLoad(path) != 0) {
        zERR_FAULT("U: AI: the fight script " + path + " could not be read: NPCs fight without moves");
        return;
    }
    if (parser.LinkCode() < 0) {
        zERR_FAULT("U: AI: the fight script " + path + " could not be linked: NPCs fight without moves");
        return;
    }
    // The records hold copies of the integers, so the table outlives the parser, which ends with
    // this function.
    LoadFromParser(parser);
}

int oCFightAITable::LoadFromParser(zCScriptParser& parser) {
    ReleaseFightAI();
    const zCScriptSymbol* max = parser.FindSymbol("MAX_FIGHTAI");
    if (!max || max->GetType() != zPAR_TYPE_INT) {
        zERR_FAULT("U: AI: the fight script defines no integer \"MAX_FIGHTAI\": no fight tactic is loaded");
        return 0;
    }
    int count = 0;
    max->GetIntValue(count);
    // Only the upper end needs a cap: 300 becomes 256, while with 0 or a negative count the loop
    // below does not run.
    if (count > kMaxSets) {
        zERR_FAULT("U: AI: \"MAX_FIGHTAI\" is " + zSTRING(count) + ": only the first " + zSTRING(kMaxSets) +
                   " fight tactics are loaded");
        count = kMaxSets;
    }
    for (int i = 0; i < count; ++i) {
        // Set i always lands at index i, which is the tactic number used for lookups. A situation
        // that cannot be read keeps an empty record, so the numbering has no gaps.
        sets.push_back(std::make_unique<Set>());
        for (int s = 0; s < FA_NUM_SITUATIONS; ++s)
            ReadFightSituation((*sets.back())[static_cast<size_t>(s)], parser, s, i);
    }
    return NumSets();
}

void oCFightAITable::ReadFightSituation(oSFightSituation& record, zCScriptParser& parser, int situation, int set) {
    // Cleared first, so that each early return leaves six zeros and a count of 0.
    record = oSFightSituation{};
    if (situation < 0 || situation >= FA_NUM_SITUATIONS) return;
    // Situation 3 of set 2 gives "FA_MY_W_COMBO_2".
    const zSTRING name = zSTRING("FA_") + kSituationNames[situation] + "_" + zSTRING(set);
    const int index = parser.FindSymbolIndex(name);
    const zCScriptSymbol* symbol = index >= 0 ? parser.GetSymbolByIndex(index) : nullptr;
    // A missing instance is passed over silently; only one that has the wrong shape or fails to
    // run is reported.
    if (!symbol || symbol->GetType() != zPAR_TYPE_INSTANCE) return;
    const int classIndex = parser.GetClassIndexOfInstance(index);
    if (classIndex < 0 || !HoldsSixInts(parser, classIndex)) {
        zERR_FAULT("U: AI: the fight situation " + name + " is not six integers: the situation has no moves");
        return;
    }
    // The block has room for exactly six words, so the shape check above must come before the
    // instance is run on it.
    zCScriptBlock block(kMoves * zCScriptBlock::kWordSize);
    const int ran = parser.InitInstanceObjectAt(index, &block);
    // The block dies here: the instance must not keep naming it.
    parser.UnbindObject({index}, &block);
    // Checked only after the unbinding, so that a failed run does not leave the instance bound
    // either.
    if (ran != 1) {
        zERR_FAULT("U: AI: the fight situation " + name + " could not be run: the situation has no moves");
        return;
    }
    for (int m = 0; m < kMoves; ++m) record.move[static_cast<size_t>(m)] = block.GetInt(0, static_cast<uint32_t>(m));
    // Moves 6, 1, 0, 5, 0, 0 give a count of 2; the 5 stays in the record but lies beyond the
    // count. Without a 0 the search ends at the end of the array and the count is 6.
    const auto firstZero = std::find(record.move.begin(), record.move.end(), 0);
    record.count = static_cast<int32_t>(firstZero - record.move.begin());
}

void oCFightAITable::ReleaseFightAI() {
    while (!sets.empty()) sets.pop_back();
    tacticReported = false;
}

const oSFightSituation* oCFightAITable::ForTactic(int tactic, int situation) {
    if (const oSFightSituation* record = Get(tactic, situation)) return record;
    if (!tacticReported) {
        // Stays set until ReleaseFightAI, so further tactics outside the table return null without
        // another Fault.
        tacticReported = true;
        zERR_FAULT("U: AI: fight tactic " + zSTRING(tactic) + " lies outside the " + zSTRING(NumSets()) +
                   " loaded fight tactics: such NPCs return to their stand instead of fighting");
    }
    return nullptr;
}

// The pointer leads into the table itself and is valid only until the next release or load.
const oSFightSituation* oCFightAITable::Get(int set, int situation) const {
    if (set < 0 || set >= NumSets() || situation < 0 || situation >= FA_NUM_SITUATIONS) return nullptr;
    return &(*sets[static_cast<size_t>(set)])[static_cast<size_t>(situation)];
}

// ---- the session's table ------------------------------------------------------------------------

oCFightAITable& oCGame::GetFightAI() {
    // Created empty on first use and owned by the session. Nothing is loaded here, so lookups give
    // null until the table has been filled.
    if (!fightAITable) fightAITable = std::make_unique<oCFightAITable>();
    return *fightAITable;
}
