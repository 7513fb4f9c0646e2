// The dialogue manager runs the one conversation between the hero and an NPC
// that can take place at a time. It starts when the NPC's queue reaches an
// EV_PROCESSINFOS message: the NPC speaks his important infos, the available
// normal infos appear as a choice list at the bottom of the screen, a chosen
// line runs its info (whose lines the script queues on the two speakers), an
// info's choices replace the list, an info may open the trade screen, and the
// conversation ends through EV_STOPPROCESSINFOS or the end entry. While it
// runs the hero keeps the move lock, the status bars are hidden and the
// session's camera AI shows the dialogue shot.
//
// One manager per game session (oCGame::GetDialogueManager); main thread only.
#pragma once

#include "engine/foundation/zString.h"

class oCInfo;
struct oCInfoChoice;
class oCNpc;
class oCViewDialogTrade;
class zCViewDialogChoice;

class oCDialogueManager {
public:
    enum oTMode : int {
        INFO_MGR_MODE_IMPORTANT = 0,
        INFO_MGR_MODE_INFO = 1,
        INFO_MGR_MODE_CHOICE = 2,
        INFO_MGR_MODE_TRADE = 3,
    };

    oCDialogueManager();
    ~oCDialogueManager();
    oCDialogueManager(const oCDialogueManager&) = delete;
    oCDialogueManager& operator=(const oCDialogueManager&) = delete;

    // Begins a conversation of the session's hero with `npc`; ignored while
    // one runs, and starts nothing without a hero that is an NPC.
    void SetNpc(oCNpc* npc);
    // One step of the conversation.
    void Update();
    // An NPC goes away (it is being deleted): a conversation it takes part
    // in lets go of it and ends with the next step.
    static void ForgetNpc(const oCNpc* npc);
    // Asks the running conversation to end; it ends at a later Update.
    void Exit();
    bool QueryWaitingForEnd() const { return isWaitingForEnd; }

    // True while no conversation runs.
    bool HasFinished() const { return isDone; }
    // Marks a conversation as running or not without starting one (the
    // session's state checks and their tests).
    void SetFinished(bool on) { isDone = on; }

    // Open and close effects after [GAME] animatedWindows, and the choice
    // list's placement: 800 x 150 pixels of a 800 x 600 screen, standing on
    // the bottom edge, its centre at virtual x 4100.
    void ApplyWindowAnimation();
    void ToggleDebugDisplay();
    void PrintDebugState();

    // ---- state, for the session's checks and for tests ----
    int GetMode() const { return mode; }
    oCNpc* GetNpc() const { return npc; }
    oCNpc* GetPlayer() const { return player; }
    oCInfo* GetInfo() const { return info; }
    int GetIndexBye() const { return indexBye; }
    int GetImportantCurrent() const { return importantCurrent; }
    int GetImportantMax() const { return importantMax; }
    bool IsWaitingForScript() const { return isWaitingForScript; }
    bool IsWaitingForSelection() const { return isWaitingForSelection; }
    const zSTRING& GetLastMethod() const { return lastMethod; }
    zCViewDialogChoice* GetChoiceView() const { return choiceView; }
    zCViewDialogChoice* GetDebugView() const { return debugView; }
    oCViewDialogTrade* GetTradeView() const { return tradeView; }
    static const char* ModeName(int mode);

private:
    void Step(const char* name) { lastMethod = name; }
    void StartDialogueCamera();
    void KeepDialogueShot();
    void ProcessImportant();
    void OnImportantBegin();
    void OnInfoBegin();
    void OnInfo(int index);
    void OnInfo2(oCInfo* which);
    void OnChoice(int index);
    void OnChoice2(const oCInfoChoice* choice);
    bool CollectChoices(oCInfo* which);
    void CollectInfos();
    void OnTradeBegin();
    void OnTradeEnd();
    void OnExit();
    void OnTermination();
    void BindSpeakers();
    bool SpeakersIdle() const;

    zSTRING lastMethod = "Constructor";
    zCViewDialogChoice* debugView = nullptr;
    oCViewDialogTrade* tradeView = nullptr;
    zCViewDialogChoice* choiceView = nullptr;
    oCNpc* npc = nullptr;
    oCNpc* player = nullptr;
    oCInfo* info = nullptr;
    bool isDone = true;
    bool isWaitingForEnd = false;
    bool isWaitingForScript = false;
    bool isWaitingForOpen = false;
    bool isWaitingForClose = false;
    bool isWaitingForSelection = false;
    bool mustOpen = true;
    int indexBye = -1;
    int importantCurrent = 0;
    int importantMax = 0;
    int mode = INFO_MGR_MODE_IMPORTANT;
    bool debugShown = false;
};
