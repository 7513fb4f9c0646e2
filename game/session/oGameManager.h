// CGameManager: the top of the game. MainProg builds the one game manager,
// starts the engine and the game with it (GameSessionInit), runs the main
// loop with its start screen and script-defined main menu (Run, Menu) and
// shuts the game down again (GameSessionDone: by default a fast exit that
// ends the process). Its input handler takes the keys that reach the top of
// the game; its option routines prepare and apply the game's settings
// around the menus.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/ui/zInput.h"

#include <cstdint>

class oCBinkPlayer;
class oCGame;
class oCMenu_ChgKeys;
class oCMenuSavegame;
class oCSavegameManager;
class zCView;
struct zTIniEntry;

class CGameManager : public zCInputCallback {
    friend struct CGameManagerTestAccess;

public:
    CGameManager();
    ~CGameManager() override;

    int HandleInput(int key) override;
    // Skips the running output: a skippable global cutscene, else the
    // player's and the talk partner's spoken lines; true when something was.
    bool SkipOutput(int key);

    // ---- start-up and shutdown ------------------------------------------------------------
    void GameSessionInit(void*& window);
    void InitGame();
    void GameSessionDone();
    void GameSessionReset();
    void ConvertAll();

    // ---- main loop and menus -------------------------------------------------------------------
    void Run();
    void Menu(bool savingAllowed);
    void ShowStartScreen();

    // ---- videos and exits -----------------------------------------------------------------------
    // Plays a video of the video directory while the game and its sound
    // pause; 0 without a video player.
    int PlayVideo(const zSTRING& fileName);
    // As PlayVideo; leaving the session afterwards returns to the start
    // screen (also without a video player, then answering 1).
    int PlayVideoFile(const zSTRING& fileName, bool screenBlend, bool leaveSession);
    // The chapter screen: stored here, shown by the main loop at the end of
    // the next frame that allows saving.
    int IntroduceChapter(const zSTRING& title, const zSTRING& subtitle, const zSTRING& picture, const zSTRING& sound,
                         int displayMillis);
    // Shows a pending chapter screen for its time (or until Escape, the right
    // mouse button or the end key); 0 when none is pending.
    int ShowChapterScreen();
    void ShowPendingChapterScreen();
    void ExitGame() { exitGame = 1; }
    int ExitSession();

    // ---- savegames (oGameManager_Savegame.cpp) -------------------------------------------------
    // What decides whether the main menu may open and whether saving is
    // allowed (see DecideMenuAllowed).
    struct MenuConditions {
        bool player = false;
        bool sessionWithCamera = false;
        bool globalCutscene = false;
        // The player's body state word: the state index in bits 0..6, the
        // modifier bits above.
        uint32_t bodyState = 0;
        bool partnerInTalkState = false;
        bool conversationFinished = true;
        bool exchangeScreenOpen = false;
        bool inventoryOpen = false;
        bool lifelessTransition = false;
        // The player has no life left: a game saved so would load into his
        // death.
        bool lifeless = false;
    };
    static bool DecideMenuAllowed(const MenuConditions& conditions, bool& savingAllowed);
    // The conditions of the running game.
    MenuConditions QueryMenuConditions() const;
    bool IsMenuAllowed(bool& savingAllowed);
    // Writes the running game into slot 0..20 with its description and
    // thumbnail; the old slot stays when that fails (the player is told).
    bool WriteSavegame(int slot);
    // Loads slot 0..20; nothing for an empty or incompatible slot, and the
    // running game stays when the savegame is refused.
    bool LoadSavegame(int slot);
    // F5 (quick save) and F9 (quick load); true when the key was taken.
    bool HandleQuickSaveKey(int key);
    // The potion and healing hot keys ([GAME] usePotionKeys): the player's
    // script function "PLAYER_HOTKEY_LAME_POTION" or "PLAYER_HOTKEY_LAME_HEAL"
    // runs through a message to the player; true when the key was taken.
    bool HandlePotionKey(int key);
    enum QuickKeyAction : int {
        QUICK_NONE = 0,
        QUICK_SAVE = 1,
        QUICK_LOAD = 2
    };
    // What a key does: only F5 and F9, only with [GAME] useQuickSaveKeys,
    // only as a new press, and only with left control held exactly in test
    // mode; F5 needs a loaded world and saving allowed.
    static QuickKeyAction DecideQuickKey(int key, bool keysEnabled, bool newPress, bool controlHeld, bool testMode,
                                         bool worldLoaded, bool savingAllowed);

    // ---- options ------------------------------------------------------------------------------------
    void PrepareMenuSettings();
    void ApplySettings();

    // ---- state ---------------------------------------------------------------------------------------
    oCGame* GetSession() const { return session; }
    // Hands the manager a session to drive and own (GameSessionInit makes
    // its own; a tool or test that starts the game in parts gives one).
    void AssignSession(oCGame* game);
    oCSavegameManager* GetSavegameManager() const { return savegameManager; }
    oCBinkPlayer* GetVideoPlayer() const { return videoPlayer; }
    oCMenu_ChgKeys* GetKeyMenu(int extended) const { return extended ? keyMenuExtended : keyMenu; }
    bool IsExitGameSet() const { return exitGame != 0; }
    bool IsExitSessionSet() const { return exitSession != 0; }
    int32_t GetPlayTime() const { return playTime; }

private:
    void DrawOneFrame();
    // Opens, plays and closes one video; false for a refused name or a file
    // that does not open.
    bool ShowVideo(const zSTRING& fileName);
    void WriteIniFile();
    void DeleteStartScreen();

    // The chapter screen the scripts asked for, shown by the main loop at the
    // end of the next game frame that allows it.
    struct PendingChapter {
        bool pending = false;
        zSTRING title, subtitle, picture, sound;
        int32_t displayMillis = 0;
    };
    static PendingChapter chapter;

    void* window = nullptr;
    oCGame* session = nullptr;
    int32_t exitGame = 0;
    int32_t exitSession = 0;
    oCSavegameManager* savegameManager = nullptr;
    zCView* screenView = nullptr;
    zCView* startScreenView = nullptr;
    oCBinkPlayer* videoPlayer = nullptr;
    oCMenu_ChgKeys* keyMenu = nullptr;
    oCMenu_ChgKeys* keyMenuExtended = nullptr;
    oCMenuSavegame* saveMenu = nullptr;
    oCMenuSavegame* loadMenu = nullptr;
    int32_t playTime = 0;
    // The calendar time (seconds) the running game started, was loaded or saved.
    int64_t playTimeStamp = 0;
};

// The one game manager (null outside its lifetime).
extern CGameManager* gameMan;

// The main program routine; the platform start-up calls it once the main
// window exists. Returns 0 (the default fast exit never returns).
void MainProg();
// GameSessionDone, deletion of the game manager, the platform's immediate end.
void GameManagerEmergencyExit();

// The menu system's hooks while a game runs: the game's input is taken away
// while a menu is open, and the game is drawn behind it.
void GameMenuEnterHook();
void GameMenuLeaveHook();
void GameMenuDrawBackground();

// Change handler of [SOUND] musicEnabled; returns 1.
int OnMusicEnabledChanged(zTIniEntry& entry);
