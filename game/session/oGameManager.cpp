/*
 * Carries the program from start-up to exit. MainProg builds one manager, whose GameSessionInit
 * starts the engine and the session, whose Run switches between the main menu and the session's
 * frames, and whose GameSessionDone shuts everything down. The menu scripts and the manager talk
 * through the option [INTERNAL] menuAction: Menu presets it, runs the main menu and then acts on
 * the text it finds. A session with a camera counts as a loaded world throughout, while exitGame
 * and exitSession steer the loops in Run. The free functions serve as callbacks and reach the
 * manager and session through gameMan and ogame.
 */
#include "game/session/oGameManager.h"

#include "engine/audio/zMusic.h"
#include "engine/audio/zSndMSS.h"
#include "engine/audio/zSound.h"
#include "engine/foundation/zCache.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zScanDir.h"
#include "engine/frame/zOptionStartup.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zModelConvert.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zRenderer.h"
#include "engine/startup/zEngine.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zView.h"
#include "game/npc/oNPC.h"
#include "game/session/oBinkPlayer.h"
#include "game/session/oGame.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oGameOptions.h"
#include "game/session/oMenuSavegame.h"
#include "game/session/oMenu_Main.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSavegame.h"

#include <cstdlib>
#include <ctime>

// The constructor sets it and the destructor clears it. Callbacks that get no argument, such as
// the emergency exit, find the manager here.
CGameManager* gameMan = nullptr;

namespace {

// Made once by InitGame and deleted by GameSessionDone when the fast exit is not taken; the null
// test in InitGame keeps a second start from making another.
zCEngine* engineObject = nullptr;

}  // namespace

// ---- construction ---------------------------------------------------------------------

CGameManager::CGameManager() {
    videoPlayer = NewGameVideoPlayer();
    gameMan = this;
}

// The global ogame is cleared before the session goes, so it is never left pointing at a deleted
// object. The fast exit of GameSessionDone does not come through here, because std::exit does not
// destroy the local manager of MainProg.
CGameManager::~CGameManager() {
    delete videoPlayer;
    videoPlayer = nullptr;
    if (session && ogame == session) ogame = nullptr;
    delete session;
    session = nullptr;
    DeleteStartScreen();
    delete savegameManager;
    savegameManager = nullptr;
    if (gameMan == this) gameMan = nullptr;
}

// Takes ownership of the game and deletes the session held before; null just drops the old one.
// Assigning the same session again must return early, or the delete below would destroy the object
// being assigned. The new session is not entered in ogame here, that is left to the caller.
void CGameManager::AssignSession(oCGame* game) {
    if (session == game) return;
    if (session && ogame == session) ogame = nullptr;
    delete session;
    session = game;
    // The session saves and loads through the manager's slots, as one that
    // GameSessionInit made.
    if (!savegameManager) {
        savegameManager = new oCSavegameManager();
        savegameManager->Reinit();
    }
    if (session) session->SetSavegameManager(savegameManager);
}

void MainProg() {
    PumpSystemEvents();
    CGameManager manager;
    void* window = GetApplicationWindow();
    manager.GameSessionInit(window);
    manager.Run();
    manager.GameSessionDone();
}

// InitGame installs it as the handler of fatal errors. When GameSessionDone takes the fast exit it
// does not return, so the last two steps matter only for the full shutdown.
void GameManagerEmergencyExit() {
    CGameManager* manager = gameMan;
    if (manager) {
        manager->GameSessionDone();
        gameMan = nullptr;
    }
    TerminateProgram();
}

// ---- start-up -----------------------------------------------------------------------------

void CGameManager::GameSessionInit(void*& mainWindow) {
    window = mainWindow;
    if (screenView) screenView = nullptr;  // the engine's screen view is not ours to delete
    if (session) {
        if (ogame == session) ogame = nullptr;
        delete session;
        session = nullptr;
    }

    PumpSystemEvents();
    // Has to precede the rest: the lines below use zoptions without a null test and count on the
    // engine having been started.
    InitGame();
    PumpSystemEvents();

    if (zoptions->HasCommandLineSwitch("ZCONVERTALL")) ConvertAll();
    zoptions->AddChangeHandler("SOUND", "musicEnabled", &OnMusicEnabledChanged);

    const float soundVolume = zoptions->GetFloat("SOUND", "soundVolume", 1.0f);
    if (g_soundSystem) g_soundSystem->SetDigitalMasterLevel(soundVolume);
    const float musicVolume = zoptions->GetFloat("SOUND", "musicVolume", 1.0f);
    if (zmusic) zmusic->SetMusicLevel(musicVolume);

    savegameManager = new oCSavegameManager();
    savegameManager->Reinit();

    PumpSystemEvents();
    // The parser must exist before the next line, which dereferences it to register the script
    // functions.
    zCMenu::CreateParser();
    RegisterMenuScriptFunctions(*zCMenu::GetParser());

    // Each read leaves the entry in the ini file with its default.
    const bool extended = zoptions->GetBool("INTERNAL", "extendedMenu", false);
    zoptions->GetInt("PERFORMANCE", "sightValue", 4);
    zoptions->GetFloat("PERFORMANCE", "modelDetail", 1.0f);
    zoptions->GetFloat("INTERNAL", "texDetailIndex", 1.0f);
    zoptions->GetInt("GAME", "skyEffects", 1);
    // The extendedMenu option only changes the default here: 3 when it is set, 0 when it is not.
    zoptions->GetInt("GAME", "bloodDetail", extended ? 3 : 0);
    zoptions->GetFloat("VIDEO", "zVidBrightness", 0.5f);
    zoptions->GetFloat("VIDEO", "zVidContrast", 0.5f);
    zoptions->GetFloat("VIDEO", "zVidGamma", 0.5f);

    if (zoptions->HasCommandLineSwitch("PLAYER"))
        zoptions->SetString("INTERNAL", "playerInstanceName", zoptions->GetCommandLineValue("PLAYER"), 1);

    PumpSystemEvents();
    EnableInputHandler(1);

    // The session empties the working slot while it starts: it gets the
    // savegame manager first.
    AssignSession(new oCGame());
    // AssignSession leaves ogame untouched, so it is set here, ahead of StartSession: code that
    // runs during the start and goes through the global already finds the new session.
    ogame = session;
    session->StartSession();
    session->AssignGameInfo(nullptr);

    PumpSystemEvents();
    zCMenu::Startup();
}

void CGameManager::InitGame() {
    // Set before the engine starts, so that a fatal error during the start already ends in the
    // emergency exit.
    zerr.onFatal = &GameManagerEmergencyExit;
    if (!engineObject) engineObject = new zCEngine();
    StartEngine(window);

    if (zoptions->GetBool("GAME", "playLogoVideos", true)) {
        PlayVideo("logo1.bik");
        PlayVideo("logo2.bik");
    }
    PumpSystemEvents();

    const bool recalc = zoptions->GetBool("PERFORMANCE", "recalc", true);
    // The flag is used up when read: detection runs while the entry is missing or true, and later
    // starts skip it once the false has reached the ini file, which Run writes.
    zoptions->SetBool("PERFORMANCE", "recalc", false);
    if (recalc) DetectPerformance();

    ShowStartScreen();

    zInstallObjectFactory(new oCObjectFactory());
    RegisterGameConsoleCommandsB();
    screenView = zCView::screenView;
    if (screenView) screenView->EnableInputHandler(1);
    PumpSystemEvents();
    RegisterGameConsoleCommandsC();

    zCMenu::enterCallback = &GameMenuEnterHook;
    zCMenu::leaveCallback = &GameMenuLeaveHook;
}

namespace {

// The progressive-mesh converter as a handler of the directory scan.
class ProgMeshScanHandler : public zCScanDirFileHandler {
public:
    // The converter is a member and so is complete before this body runs. Its extensions are
    // copied to the handler, since it is the handler, not the converter, that the scan gets to
    // see.
    ProgMeshScanHandler() {
        for (const zSTRING& extension : converter.GetExtensions()) AddExtension(extension);
    }
    int ProcessFile(zSTRING& fileName, const char* directory, zTFindData record) override {
        (void)record;
        return converter.HandleFile(fileName, directory);
    }

private:
    zCProgMeshConvertFileHandler converter;
};

}  // namespace

// The scan is given the addresses of local handlers, which therefore have to live as long as it
// does. Declared before it, they are destroyed after it.
void CGameManager::ConvertAll() {
    // Every source of the data folder that a converter takes is compiled.
    zCModelConvertFileHandler models;
    zCMorphMeshConvertFileHandler morphMeshes;
    ProgMeshScanHandler progMeshes;
    zCScanDir scan;
    scan.AttachHandler(&models, "zCModel");
    scan.AttachHandler(&morphMeshes, "zCMorphMesh");
    scan.AttachHandler(&progMeshes, "zCProgMeshProto");
    const zSTRING data = zoptions->GetDirectoryText(DIR_DATA);
    scan.ScanDirectory(data);
    zERR_MESSAGE(3, 0,
                 "B: GameMan: converted " + zSTRING(scan.processedCount) + " of " + zSTRING(scan.handedOver) +
                     " source files below " + data);
}

// ---- shutdown --------------------------------------------------------------------------------

void CGameManager::GameSessionDone() {
    zCCacheBase::ClearAllCaches();
    KillSystemKeys(0);

    // The normal way out: unless ZNOFASTEXIT is given, the process ends inside this block with
    // code 0, and neither EndSession nor the manager's destructor runs. Callers must not count on
    // this method returning.
    if (!zoptions || !zoptions->HasCommandLineSwitch("ZNOFASTEXIT")) {
        // The fast exit: [INTERNAL] gameAbnormalExit keeps the 1 of the
        // start-up. Only the render buffers and the audio device are let go
        // before the process ends.
        zCSndSys_MSS::CloseOutputForExit();
        // std::exit still runs static destructors and registered exit handlers; code there that
        // tests the pointer finds null instead of a system whose output is closed.
        g_soundSystem = nullptr;
        ReleaseRenderDispatcher();
        std::exit(0);
    }

    if (!session) {
        zERR_FATAL("B: GameMan: Call GameSessionInit before GameSessionDone");
        return;
    }
    // The order follows the dependencies: the session ends while ogame still names it and the
    // engine still runs, then the engine stops, and the savegame manager goes last because the
    // session was handed a pointer to it.
    session->EndSession();
    if (ogame == session) ogame = nullptr;
    delete session;
    session = nullptr;
    ReleaseVisualFXParser();
    StopEngine();
    delete engineObject;
    engineObject = nullptr;
    delete savegameManager;
    savegameManager = nullptr;
}

void CGameManager::GameSessionReset() {
    if (!session) {
        zERR_FATAL("B: GameMan: Call GameSessionInit before GameSessionReset() ");
        return;
    }
    // The level change decides by the files in the working slot whether a world was visited
    // before. States left from the last game would make a new game load them in place of the fresh
    // worlds.
    if (savegameManager) savegameManager->ClearCurrent();
    session->AssignGameInfo(nullptr);
}

// ---- main loop ------------------------------------------------------------------------------

void CGameManager::DrawOneFrame() {
    // Draws a complete frame from the views alone, without the session, so it also works while no
    // world is loaded.
    if (!zrenderer) return;
    zrenderer->StartFrame();
    if (zCView::screenView) zCView::screenView->DrawTree();
    zrenderer->FinishFrame();
    zrenderer->Vid_Present(1, nullptr, nullptr);
}

void CGameManager::WriteIniFile() {
    if (zoptions) zoptions->WriteToFile(GetIniFileName());
}

void CGameManager::DeleteStartScreen() {
    if (!startScreenView) return;
    // Taken out of its parent first, so that the screen view keeps no pointer to the deleted
    // child.
    if (startScreenView->GetOwner()) startScreenView->GetOwner()->RemoveChild(startScreenView);
    delete startScreenView;
    startScreenView = nullptr;
}

void CGameManager::ShowStartScreen() {
    // Makes repeated calls harmless: the previous start screen is removed before a new one is
    // added, so there is at most one.
    DeleteStartScreen();
    zoptions->ChangeDir(DIR_TEX_DESKTOP);
    startScreenView = new zCView(0, 0, 8192, 8192, VIEW_WINDOW);
    startScreenView->SetBackgroundTexture("startscreen.tga");
    if (zCView::screenView) zCView::screenView->AddChild(startScreenView);
    DrawOneFrame();
}

void CGameManager::Run() {
    exitGame = exitSession = 0;

    keyMenu = new oCMenu_ChgKeys("MENU_OPT_CONTROLS");
    keyMenuExtended = new oCMenu_ChgKeys("MENU_OPT_CONTROLS_EXTKEYS");
    saveMenu = new oCMenuSavegame("MENU_SAVEGAME_SAVE", oCMenuSavegame::MODE_SAVE);
    loadMenu = new oCMenuSavegame("MENU_SAVEGAME_LOAD", oCMenuSavegame::MODE_LOAD);
    // Both menus use the manager made by GameSessionInit, which therefore has to run before Run.
    saveMenu->SetSavegameManager(savegameManager);
    loadMenu->SetSavegameManager(savegameManager);

    DrawOneFrame();
    zoptions->SetInt("INTERNAL", "gameStartFailed", 0);
    // Writing at once puts the 0 on disk now, so it holds even if the program later ends without
    // another write.
    WriteIniFile();

    // Leaving the menu without a choice loads nothing, so the session still has no camera and the
    // menu opens again. The loop ends with a loaded world or with exitGame.
    while (!exitGame && (!session || !session->QueryCamera())) {
        zCMenu::inGame = false;
        Menu(false);
        zCMenu::inGame = true;
    }
    DeleteStartScreen();

    while (!exitGame) {
        // ExitSession merely sets the flag, possibly from deep inside input handling; the return
        // to the start screen happens here, between two frames. The inner loop repeats the menu
        // until an action clears exitSession or ends the program.
        if (exitSession) {
            ShowStartScreen();
            if (zCView::screenView) zCView::screenView->EnableInputHandler(1);
            DrawOneFrame();
            while (!exitGame && exitSession) {
                zCMenu::inGame = false;
                Menu(false);
                zCMenu::inGame = true;
            }
            DeleteStartScreen();
            exitSession = 0;
            continue;
        }
        PumpSystemEvents();
        zCInputCallback::DispatchKey();
        if (session && session->QueryCamera()) {
            session->DrawFrame();
            session->PresentFrame();
            ShowPendingChapterScreen();
        }
    }

    delete keyMenu;
    delete keyMenuExtended;
    delete saveMenu;
    delete loadMenu;
    // Menu tests loadMenu and saveMenu before reading the chosen slot, so they must be null once
    // the menus are gone.
    keyMenu = keyMenuExtended = nullptr;
    saveMenu = loadMenu = nullptr;
}

void CGameManager::Menu(bool savingAllowed) {
    if (zinput) zinput->RestartKeyRepeat(1);
    if (session) session->SetStatusBarsVisible(false);
    // Preset so that a menu closed without a choice means carrying on. Otherwise the action of the
    // last visit, for instance NEW_GAME, would be carried out again.
    zoptions->SetString("INTERNAL", "menuAction", "RESUME_GAME");

    if (!exitGame) {
        const bool noMenu = zoptions->HasCommandLineSwitch("NOMENU");
        PrepareMenuSettings();
        const bool worldLoaded = session && session->QueryCamera();
        bool skipAction = false;
        if (!worldLoaded) {
            if (noMenu) {
                // With NOMENU the first call acts as if a new game had been chosen. A later call,
                // with a world loaded, takes the branch below and ends the program.
                zoptions->SetString("INTERNAL", "menuAction", "NEW_GAME");
            } else if (zCMenu* menu = zCMenu::GetOrCreate("MENU_MAIN")) {
                menu->Run();
                menu->Release();
            }
        } else if (noMenu) {
            exitGame = 1;
            skipAction = true;
        } else {
            session->PauseGame(exitSession != 0);
            const bool inGame = zCMenu::inGame;
            // Lowered only while the menu runs; the saved value is put back afterwards. Calls from
            // the loops in Run arrive with inGame already false, and for them nothing changes.
            if (!savingAllowed) zCMenu::inGame = false;
            if (zCMenu* menu = zCMenu::GetOrCreate("MENU_MAIN")) {
                menu->Run();
                menu->Release();
            }
            zCMenu::inGame = inGame;
            session->ResumeGame();
        }

        if (!skipAction) {
            // The screen is redrawn once after the menu has been released, before an action that
            // may take long, such as loading a world.
            if (zCView::screenView) zCView::screenView->DrawTree();
            if (zrenderer) zrenderer->Vid_Present(0, nullptr, nullptr);

            const zSTRING action = zoptions->GetString("INTERNAL", "menuAction");
            // The empty branch is needed: without it the ordinary resume would fall through to the
            // fatal error for unknown actions.
            if (action == "RESUME_GAME") {
            } else if (action == "LEAVE_GAME") {
                exitGame = 1;
            } else if (action == "NEW_GAME") {
                zSTRING path = zoptions->GetString("INTERNAL", "gamePath", "");
                if (path.empty()) path = "newworld\\newworld.vlk";
                GameSessionReset();
                // Cleared ahead of the load so that Run goes on with the new game; if the start
                // fails, ExitSession sets it again below.
                exitSession = 0;
                // Slot -2 stands for a new game: missions are cleared and the world comes from its
                // own file, not from a saved state.
                if (session) session->LoadGame(-2, path);
                if (zmusic) zmusic->Silence();
                playTime = 0;
                // Stamped after LoadGame has returned, so the loading time does not count as play
                // time.
                playTimeStamp = std::time(nullptr);
                // The camera alone proves nothing here, because LoadGame creates a default camera
                // before it tries the world. A missing world file can thus leave a session with a
                // camera, and only WorldLoadFailed tells.
                const bool started = session && session->QueryCamera() && !session->WorldLoadFailed();
                // A load refused before (the game it ended went to the main
                // menu paused) must not hold the new game: it runs, and its
                // frames are drawn once the silent start is over.
                if (started && session->IsPaused()) session->ResumeGame();
                if (!started) {
                    zERR_FAULT("B: GameMan: the new game " + path + " could not be started");
                    // Without a menu nothing else could start a game: a new
                    // game that did not start ends the program instead of
                    // asking again. With one, the player is told and is back
                    // in the main menu.
                    if (noMenu) {
                        exitGame = 1;
                    } else {
                        if (session && session->QueryCamera()) ExitSession();
                        zCMenu::ShowNotice("The world " + path +
                                           " could not be loaded: the file is missing, damaged or incomplete.");
                    }
                }
            } else if (action == "SAVEGAME_LOAD") {
                if (loadMenu) LoadSavegame(loadMenu->GetSelectedSlot());
            } else if (action == "SAVEGAME_SAVE") {
                if (saveMenu) WriteSavegame(saveMenu->GetSelectedSlot());
            } else {
                zERR_FATAL("C: oGameManager(CGameManager::Menu()): Menu Selection not known :" + action);
            }

            WriteIniFile();
            ApplySettings();
            if (session) session->UpdateViewLayout();
            if (zinput) {
                zinput->ProcessInputEvents();
                zinput->FlushKeyBuffer();
                zinput->RestartKeyRepeat(1);
            }
            // The bars were hidden on entry. They stay hidden when the session is being left,
            // since the start screen comes next.
            if (!exitSession && session) session->SetStatusBarsVisible(true);
        }
    }
    // Repeated outside the block above for the paths that skip it, so that keys pressed in the
    // menu do not act in the game.
    if (zinput) {
        zinput->ProcessInputEvents();
        zinput->FlushKeyBuffer();
        zinput->RestartKeyRepeat(1);
    }
}

// ---- menu hooks ----------------------------------------------------------------------------

void GameMenuEnterHook() {
    oCGame* session = ogame;
    // Without a loaded world there is nothing to lock or to draw behind the menu, so the main menu
    // at start-up passes straight through.
    if (!session || !session->QueryCamera()) return;
    if (zinput) {
        zinput->FlushKeyBuffer();
        zinput->RestartKeyRepeat(1);
    }
    session->EnableInputHandler(0);
    if (oCNpc* hero = oCGame::GetHero()) hero->AssignMoveLock(true);
    zCMenu::frameCallback = &GameMenuDrawBackground;
    session->HideGameView(oCGame::GAME_VIEW_AMBIENT);
}

void GameMenuLeaveHook() {
    oCGame* session = ogame;
    if (!session || !session->QueryCamera()) {
        // A callback set when a menu opened over a loaded world is dropped here if that world is
        // gone by the time a menu closes.
        zCMenu::frameCallback = nullptr;
        return;
    }
    if (zinput) {
        zinput->FlushKeyBuffer();
        zinput->RestartKeyRepeat(1);
    }
    session->EnableInputHandler(1);
    // Undoes the enter hook step by step; a lock added there without its counterpart here would
    // leave the hero unable to move.
    if (oCNpc* hero = oCGame::GetHero()) hero->AssignMoveLock(false);
    session->ShowGameView(oCGame::GAME_VIEW_AMBIENT);
}

void GameMenuDrawBackground() {
    oCGame* session = ogame;
    if (!session || !session->QueryCamera()) return;
    // In the silent frames after a world was placed the session's frame
    // draws nothing (and stays silent while the menu pauses the game): the
    // menu is drawn on its own then, or it would never be seen.
    const bool silent = session->IsSkippingDrawing();
    // The silent state is read before this call, because drawing the frame may itself end the
    // silent phase, and the choice below must fit the frame just drawn.
    session->DrawFrame();
    if (silent) {
        zCMenu::DrawScreenFrame();
        return;
    }
    session->PresentFrame();
}

// ---- keys, videos, exits ------------------------------------------------------------------

int CGameManager::HandleInput(int key) {
    // Returns 1 when the key was used up and 0 when others may have it.
    if (!session) return 0;
    if (key == KEY_ESCAPE && session->QueryCamera()) {
        // With left shift the menu opens whatever runs, without saving;
        // without a player nothing could be skipped, so the menu opens too.
        // A refused menu lets the key skip the running output instead.
        bool savingAllowed = false;
        if (zinput && zinput->IsKeyDown(KEY_LSHIFT)) {
            Menu(false);
            return 1;
        }
        // IsMenuAllowed also fills savingAllowed, which Menu then gets. Without a hero the menu
        // opens even if refused, and savingAllowed passes on whatever that call left in it.
        if (IsMenuAllowed(savingAllowed) || !oCGame::GetHero()) {
            Menu(savingAllowed);
            return 1;
        }
    }
    if ((key == MOUSE_BUTTONRIGHT || key == KEY_ESCAPE) && SkipOutput(key)) {
        if (zinput) {
            // Emptying the buffer keeps the key that skipped one output from skipping the next as
            // well.
            zinput->FlushKeyBuffer();
            zinput->RestartKeyRepeat(1);
        }
        return 1;
    }
    // The quick-save keys are asked first; the potion keys get their turn only if those did not
    // take the key.
    return HandleQuickSaveKey(key) || HandlePotionKey(key) ? 1 : 0;
}

int CGameManager::ExitSession() {
    // Nothing is torn down here: the session stays alive and paused until Run sees the flag and
    // shows the start screen.
    exitSession = 1;
    if (session) {
        // A session that is already paused is resumed first, so that the pause that follows starts
        // from a running game and applies with its own argument.
        if (session->IsPaused()) session->ResumeGame();
        session->PauseGame(true);
        session->SetStatusBarsVisible(false);
    }
    return 1;
}
