// Dialogue infos: every instance of the script class "C_INFO" is one piece
// of dialogue an NPC can offer the hero. The session's info manager makes an
// oCInfo for each instance at the session start, for every new game and
// before a savegame is read, keeps them ordered by their sort key and
// answers which infos an NPC can offer at the moment. Savegames keep, for
// every info, whether it has been told; everything else comes from the
// current script.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class oCNpc;
class zCArchiver;
class zCScriptParser;

// One choice of an info: the text shown and the script function run when the
// hero takes it.
struct oCInfoChoice {
    zSTRING text;
    int function = -1;
};

class oCInfo {
public:
    // The C_INFO block: eight fields bound by position (the script names them
    // freely).
    static constexpr uint32_t kBlockSize = 48;
    static constexpr uint32_t OFS_SPEAKER = 0;
    static constexpr uint32_t OFS_SORTKEY = 4;
    static constexpr uint32_t OFS_IMPORTANCE = 8;
    static constexpr uint32_t OFS_CONDITION = 12;
    static constexpr uint32_t OFS_INFORMATION = 16;
    static constexpr uint32_t OFS_CHOICETEXT = 20;
    static constexpr uint32_t OFS_TRADE = 40;
    static constexpr uint32_t OFS_REPEATABLE = 44;

    // The owner kind of info blocks.
    static const char scriptKind;

    // A new info: no speaker, sort key -1, no functions, untold, unbound.
    oCInfo();
    oCInfo(const oCInfo&) = delete;
    oCInfo& operator=(const oCInfo&) = delete;

    int GetSpeakerInstance() const { return block.GetInt(OFS_SPEAKER); }
    int GetSortKey() const { return block.GetInt(OFS_SORTKEY); }
    int GetImportance() const { return block.GetInt(OFS_IMPORTANCE); }
    int GetConditionFunction() const { return block.GetFunc(OFS_CONDITION); }
    int GetInformationFunction() const { return block.GetFunc(OFS_INFORMATION); }
    zSTRING MenuText() const { return block.GetString(OFS_CHOICETEXT); }
    bool OpensTrade() const { return block.GetInt(OFS_TRADE) != 0; }
    bool IsRepeatable() const { return block.GetInt(OFS_REPEATABLE) != 0; }
    bool WasTold() const { return told; }
    int GetInstanceIndex() const { return instanceIndex; }
    const zSTRING& GetInstanceName() const { return instanceName; }
    zCScriptBlock* GetScriptBlock() { return &block; }

    // Binds the block to the instance and runs its code; -1 leaves the values
    // of a new info.
    void BindToInstance(zCScriptParser& parser, int index);
    // Binds the instance to the block again without running its code.
    void RebindScriptInstance(zCScriptParser& parser);

    // The condition function's result with whatever SELF and OTHER the caller
    // bound; 0 without a condition function.
    int TestCondition(zCScriptParser& parser) const;
    // Runs the information function, then the info counts as told.
    void RunInformation(zCScriptParser& parser);

    // Choices, newest first.
    void PushChoice(const zSTRING& text, int function);
    // Drops the first choice whose text equals `text` exactly.
    void RemoveChoiceByText(const zSTRING& text);
    void DropAllChoices() { choices.clear(); }
    const std::list<oCInfoChoice>& GetChoices() const { return choices; }

    // "Told", "InstName" (savegames only).
    void WriteToArchive(zCArchiver& arc) const;
    // Reads the two entries and binds the block to the instance of that name
    // in the parser, when it names an instance of "C_INFO"; otherwise the
    // info keeps the values of a new info. False when an entry is missing.
    bool ReadFromArchive(zCArchiver& arc, zCScriptParser* parser);

private:
    friend class oCInfoManager;
    void ResetBlock();

    zCScriptBlock block;
    zSTRING instanceName;
    bool told = false;
    int instanceIndex = -1;
    std::list<oCInfoChoice> choices;
};

class oCInfoManager {
public:
    // Most infos a savegame may list (a count beyond it is cut there).
    static constexpr int kMaxSavedInfos = 65536;

    // One info per C_INFO instance of the parser, in ascending symbol order,
    // sorted by key; empty without parser or class.
    explicit oCInfoManager(zCScriptParser* parser);
    ~oCInfoManager();
    oCInfoManager(const oCInfoManager&) = delete;
    oCInfoManager& operator=(const oCInfoManager&) = delete;

    // The first available info of that importance for the NPC (SELF) and the
    // hero (OTHER), in list order; null when none.
    oCInfo* FindAvailableInfo(oCNpc* hero, oCNpc* npc, int importance);
    int CountAvailableImportant(oCNpc* hero, oCNpc* npc);
    int CountAvailableNormal(oCNpc* hero, oCNpc* npc);
    // The n-th available info (from 0) of importance 1 / 0; null when fewer.
    oCInfo* NthAvailableImportant(oCNpc* hero, oCNpc* npc, int n);
    oCInfo* NthAvailableNormal(oCNpc* hero, oCNpc* npc, int n);
    // The first info bound to that instance index (no availability test).
    oCInfo* FindByInstanceIndex(int index) const;
    // Told state of the first info of that index: 0 for a repeatable info and
    // for none.
    int QueryToldState(int index) const;

    // "NumOfEntries", then each info's entries (savegames only).
    void WriteToArchive(zCArchiver& arc) const;
    // Replaces the list by the savegame's infos (savegames only).
    void ReadFromArchive(zCArchiver& arc);
    // Every info binds its instance to its block again (after a level change).
    void RebindScriptInstances();

    // 1 when a's key is greater, -1 when smaller, 0 when equal or either is null.
    static int CompareBySortKey(const oCInfo* a, const oCInfo* b);

    int GetCount() const { return static_cast<int>(infos.size()); }
    oCInfo* GetAt(int i) const { return infos[static_cast<size_t>(i)].get(); }

private:
    void InsertSorted(std::unique_ptr<oCInfo> info);
    // Binds SELF to the NPC and OTHER to the hero.
    void BindSpeakers(oCNpc* hero, oCNpc* npc);
    bool IsAvailable(const oCInfo& info, oCNpc* npc, int importance) const;
    // The n-th available info of that importance, or the count (n < 0).
    oCInfo* ScanAvailable(oCNpc* hero, oCNpc* npc, int importance, int n, int* count);

    zCScriptParser* parser = nullptr;
    std::vector<std::unique_ptr<oCInfo>> infos;
};
