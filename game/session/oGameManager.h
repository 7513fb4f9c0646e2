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
public:
    CGameManager();
    ~CGameManager() override;

    int HandleInput(int key) override;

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
    int PlayVideo(const zSTRING& fileName);
    void ExitGame() { exitGame = 1; }
    int ExitSession();

    // ---- options ------------------------------------------------------------------------------------
    void PrepareMenuSettings();
    void ApplySettings();

    // ---- state ---------------------------------------------------------------------------------------
    oCGame* GetSession() const { return session; }
    oCSavegameManager* GetSavegameManager() const { return savegameManager; }
    oCBinkPlayer* GetVideoPlayer() const { return videoPlayer; }
    oCMenu_ChgKeys* GetKeyMenu(int extended) const { return extended ? keyMenuExtended : keyMenu; }
    bool IsExitGameSet() const { return exitGame != 0; }
    bool IsExitSessionSet() const { return exitSession != 0; }
    int32_t GetPlayTime() const { return playTime; }

private:
    void DrawOneFrame();
    void WriteIniFile();
    void DeleteStartScreen();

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
