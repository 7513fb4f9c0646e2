// The fight-AI table: for every fight tactic (a set, numbered from 0) and
// every fight situation, up to six moves written in the game's script
// language. The fight AI of an NPC (oFightAI_Step.cpp) finds the situation
// that holds, picks one of its moves at random and carries it out
// (oFightAI_Moves.cpp).
//
// The table comes from its own script source "content//fight.src" below the
// scripts directory, compiled (or loaded in compiled form) by a parser of
// its own; the session loads it when it starts and releases it at its end.
// Each situation is read from the instance "FA_" + situation + "_" + set,
// whose data must be six integers (six int members or one int array of
// six); an instance of any other shape is refused with a Fault.
#pragma once

#include "engine/foundation/zString.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class zCScriptParser;

// The fight situations, in table order.
enum oTFightSituation : int {
    FA_ENEMY_PREHIT,
    FA_ENEMY_STORMPREHIT,
    FA_ENEMY_TURNTOHIT_FOCUS,
    FA_MY_W_COMBO,
    FA_MY_W_RUNTO,
    FA_MY_W_STRAFE,
    FA_MY_W_FOCUS,
    FA_MY_W_NOFOCUS,
    FA_MY_G_COMBO,
    FA_MY_G_RUNTO,
    FA_MY_G_STRAFE,
    FA_MY_G_FOCUS,
    FA_MY_G_FK_NOFOCUS,
    FA_MY_FK_FOCUS,
    FA_MY_G_FK_NOFOCUS_2,  // same name and moves as FA_MY_G_FK_NOFOCUS
    FA_MY_FK_FOCUS_FAR,
    FA_MY_FK_NOFOCUS_FAR,
    FA_MY_FK_FOCUS_MAG,
    FA_MY_FK_NOFOCUS_MAG,
    FA_NUM_SITUATIONS
};

// The moves of the script's vocabulary.
enum oTFightMove : int {
    FMOVE_NONE = 0,
    FMOVE_RUN = 1,
    FMOVE_RUNBACK = 2,
    FMOVE_JUMPBACK = 3,
    FMOVE_TURN = 4,
    FMOVE_STRAFE = 5,
    FMOVE_ATTACK = 6,
    FMOVE_SIDEATTACK = 7,
    FMOVE_FRONTATTACK = 8,
    FMOVE_TRIPLEATTACK = 9,
    FMOVE_WHIRLATTACK = 10,
    FMOVE_MASTERATTACK = 11,
    FMOVE_PARADE = 17,
    FMOVE_STANDUP = 18,
    FMOVE_WAIT = 19,
    FMOVE_NOTFOUND = 22,  // internal: no move found
    FMOVE_WAIT_LONGER = 23,
    FMOVE_WAIT_EXT = 24,
};

// One situation of one set: the moves in script order and the index of the
// first 0 among them (6 when none is 0).
struct oSFightSituation {
    std::array<int32_t, 6> move{};
    int32_t count = 0;
};

class oCFightAITable {
public:
    using Set = std::array<oSFightSituation, FA_NUM_SITUATIONS>;
    // More sets than this are not read (the script's count is not trusted).
    static constexpr int kMaxSets = 256;
    static const char* const kSituationNames[FA_NUM_SITUATIONS];
    static const char* const kScriptFile;

    oCFightAITable() = default;
    ~oCFightAITable() { ReleaseFightAI(); }
    oCFightAITable(const oCFightAITable&) = delete;
    oCFightAITable& operator=(const oCFightAITable&) = delete;

    // Compiles or loads "content//fight.src" below the scripts directory with
    // a parser of its own and reads every set. Loading again first releases.
    void LoadFightAI();
    // Reads the sets from a compiled or loaded parser: "MAX_FIGHTAI" sets
    // (none when the constant is missing). The number of sets read.
    int LoadFromParser(zCScriptParser& parser);
    // Fills one record from the instance of the situation and set.
    static void ReadFightSituation(oSFightSituation& record, zCScriptParser& parser, int situation, int set);
    // Frees every set, last first; the table is empty afterwards.
    void ReleaseFightAI();

    int NumSets() const { return static_cast<int>(sets.size()); }
    // The record of a set and situation; null outside the loaded sets.
    const oSFightSituation* Get(int set, int situation) const;
    // The path the table's script source is read from.
    static zSTRING ScriptPath();
    // The record for an NPC's tactic; null (with one Fault per loaded table)
    // when the tactic lies outside the loaded sets.
    const oSFightSituation* ForTactic(int tactic, int situation);

private:
    std::vector<std::unique_ptr<Set>> sets;
    bool tacticReported = false;
};
