// oCGame: the game's session. It owns the running game world, the game
// clock, the game-wide managers (guild attitudes, dialogue infos, news,
// voice modules, item reactions, room ownership, NPC spawning), the game's
// text window, its six game views and the status bars, and it steps the
// game once per frame. The game manager creates exactly one, publishes it
// in the session pointer (the game's way to reach the world, the player,
// the clock and the managers) and drives it through the zCSession
// operations.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/script/zParser.h"
#include "engine/startup/zSession.h"
#include "game/session/oStatisticsLog.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

class oCDialogueManager;
class oCQuestLogManager;
class oCDocumentManager;
class oCGameClock;
class oCFightAITable;
class oCParticleFXTool;
class oCGameInfo;
class oCGuildAttitudeTable;
class oCInfoManager;
class oCItemReactManager;
class oCNewsManager;
class oCNpc;
class oCNpcSpawner;
class oCPlayerInfo;
class oCSavegameSlotCheck;
class oCRoomList;
class oCRtnManager;
class oCSavegameManager;
class oCSavegameSlotWriter;
class oCViewStatusBar;
class oCVoiceModules;
class oCViewTarvosProgressBar;
class oCWorld;
class zCAIBase;
class zCObject;
class zCVob;
template <class T>
class zCHierarchyNode;
using zCTree_Vob = zCHierarchyNode<zCVob*>;
class zCView;
class zCVobLight;
class zCWorldProgress;
class zCWaypoint;

class oCGame : public zCSession {
    friend struct oCGameTestAccess;

public:
    static constexpr int kNumGameViews = 6;
    // Where the script-mapped part of an NPC and of an item begins.
    static constexpr int kScriptClassOffset = 288;
    enum oTGameView : int {
        GAME_VIEW_SCREEN = 0,
        GAME_VIEW_CONVERSATION = 1,
        GAME_VIEW_AMBIENT = 2,
        GAME_VIEW_CINEMA = 3,
        GAME_VIEW_CHOICE = 4,
        GAME_VIEW_NOISE = 5,
    };
    enum oTStatusBar : int {
        BAR_HEALTH = 0,
        BAR_MISC = 1,
        BAR_MANA = 2,
        BAR_FOCUS = 3,
        kNumStatusBars = 4,
    };

    oCGame();
    ~oCGame() override;

    // ---- zCSession ------------------------------------------------------------------------
    int HandleInput(int key) override;
    void StartSession() override;
    void EndSession() override;
    void DrawFrame() override;
    // Presents the picture of a drawn frame; a silent frame drew none, and
    // the one shown stays.
    void PresentFrame() override;
    void CreateView() override;

    // ---- session routines ------------------------------------------------------------------
    // Starts a new game (slot -2) from a world file, or loads a savegame slot.
    virtual void LoadGame(int slot, const zSTRING& worldFile);
    // The world file of the last load could not be read whole (missing,
    // damaged or cut short): the game it should have started is no game.
    bool WorldLoadFailed() const { return worldLoadFailed; }
    // What the player was told when the last savegame load failed.
    const zSTRING& GetLoadProblem() const { return loadProblem; }
    // Stops the game time; unless quiet a "PAUSED" view shows. Nothing when
    // paused already.
    virtual void PauseGame(bool quiet);
    // 0 when not paused; else the pause view goes and real time runs again.
    virtual int ResumeGame();
    // The developer single step: while paused the next frame lasts 40 ms.
    void StepOneFrame();
    virtual void CreateGameClock();

    // ---- frame step (oGameFrame.cpp) -------------------------------------------------------
    // A new clock day: the NPCs other than the player refresh armour and
    // munition, burning torches lying in the world go.
    virtual void OnNewDay();
    void RemoveBurningTorches();
    bool IsSkippingDrawing() const { return skipDrawingPhase; }
    float GetSkipDrawingTime() const { return skipDrawingTime; }
    float GetForcedFrameTime() const { return forcedFrameTime; }
    zCView* GetPauseView() const { return pauseView; }
    // While set the game clock stands (the console's switch).
    void SetClockStopped(bool on) { clockStopped = on; }
    bool IsClockStopped() const { return clockStopped; }
    void SetDrawGameViews(bool on) { drawGameViews = on; }
    // Frames drawn and frames simulated silently since the session began.
    int GetNumDrawnFrames() const { return drawnFrames; }
    int GetNumSilentFrames() const { return silentFrames; }

    // ---- world loading and level change (oGameLoad.cpp) ---------------------------------------
    void ShowLoadScreen(bool defaultPicture, const zSTRING& worldFile);
    void HideLoadScreen();
    void ShowSaveScreen(bool withPicture);
    void HideSaveScreen();
    zCView* GetLoadScreenView() const { return loadScreenView; }
    zCView* GetSaveScreenView() const { return saveScreenView; }
    oCViewTarvosProgressBar* GetProgressBar() const { return progressBar; }
    // Progress of the visible load or save screen (nothing without one);
    // a listener hears the same calls (tools and tests watch loading).
    void SetProgress(int percent);
    void EnterProgressRange(int from, int to);
    void LeaveProgressRange();
    void SetProgressListener(zCWorldProgress* listener) { progressListener = listener; }
    // Slot -2: a new world (whole file, STARTUP_ and INIT_ scripts); other
    // slots: the static part unless loaded already, the objects from the
    // working slot "current". Nothing for an empty name.
    void LoadWorld(int slot, const zSTRING& worldFile);
    void LoadWorldWithProgress(const zSTRING& worldFile);
    void LoadWorldMeshPart(const zSTRING& worldFile);
    void LoadSavedWorldState(const zSTRING& worldFile);
    void OpenSavegameSlot(int& slot);
    bool SavegameWorldExists(const zSTRING& worldFile);
    // The file of a world's state in the working slot, below the savegame
    // directory ("current\NEWWORLD.sav").
    static zSTRING SavedWorldStateName(const zSTRING& worldFile);
    void ClearGameData();
    void CheckWorldEmptied(bool withOtherObjects);
    void InitNpcAttitudes();
    // After a change of the guild table or the player's guild: every NPC
    // but the player takes its guild's attitude towards his; nothing
    // without a player.
    void RefreshNpcAttitudes();
    void BuildWorldData();
    // The change runs in the next frame step.
    // no caller here: no game object asks for a level change (the
    // change-level trigger only keeps its names).
    void RequestLevelChange(const zSTRING& worldFile, const zSTRING& startPoint);
    void PerformLevelChange(const zSTRING& worldFile, const zSTRING& startPoint);
    bool IsLevelChangePending() const { return levelChangePending; }
    // While a level change writes the old world the player is left out.
    static oCNpc* GetExcludedNpc() { return excludedNpc; }

    // ---- player, scripts and world time (oGamePlayer.cpp) ----------------------------------------
    void SetWorldTime(int day, int hour, int minute) override;
    void GetWorldTime(int& day, int& hour, int& minute) override;
    void RunStartupScripts();
    void RunInitScripts();
    // Creates the player into `slot` when it is empty and puts it at the
    // start point (an object or a waypoint of that name; without a name the
    // world's start point; else (0, 150, 0)).
    void CreatePlayer(oCNpc*& slot, const zSTRING& startPoint);
    virtual void PlacePlayerInWorld(oCNpc* player, bool create, const zSTRING& startPoint);
    virtual void AssignPlayerByInstance(const zSTRING& instanceName);
    virtual void ChooseViewRanges();
    virtual void ReadViewRangeParameters();
    virtual void ApplyViewRanges();
    // The NPCs of the world wake for their per-frame work.
    void WakeWorldNpcs();
    int GetStartHour() const { return startHour; }
    int GetStartMinute() const { return startMinute; }
    float GetFarClipRange() const { return farClipRange; }
    float GetFogStartRange() const { return fogStartRange; }
    zCVobLight* GetCameraLight() const { return cameraLight; }
    bool IsInStartup() const { return inStartup; }
    oCRtnManager* GetRoutineManager() const { return routineManager.get(); }

    // ---- object routines (oObjRoutine.cpp) ----------------------------------------------------
    // Kind 0 switches the interactive objects of a scheme, kind 1 one object
    // by name; state 1 on, 0 off.
    struct oTObjectRoutine {
        zSTRING objectName;
        int state = 0;
        int hour = 0;
        int minute = 0;
        int kind = 0;
    };
    // Sorted by time; a new entry goes after those of the same time.
    void InsertObjectRoutine(int kind, const zSTRING& objectName, int hour, int minute, int state);
    // Per frame: the entries whose time the clock passed today, once a day.
    void RunObjectRoutines();
    // All entries of a span of the day (loading, level change, setting the time).
    void RunObjectRoutinesBetween(int hour1, int minute1, int hour2, int minute2);
    void ClearObjectRoutines();
    const std::list<oTObjectRoutine>& GetObjectRoutines() const { return objectRoutines; }
    int GetObjectRoutineDay() const { return objectRoutineDay; }
    // Prepares the game script parser with the script file: clears it,
    // registers the external script functions, compiles or loads the script;
    // true without errors.
    virtual bool PrepareScriptParser(const zSTRING& scriptFile);
    // Registers the game's external script functions on a parser through the
    // registrar installed at start-up (the script bindings); nothing without.
    using ScriptFunctionRegistrar = void (*)(zCScriptParser& parser);
    static void SetScriptFunctionRegistrar(ScriptFunctionRegistrar registrar);
    static void RegisterScriptFunctions(zCScriptParser& parser);
    virtual void AssignGameInfo(oCGameInfo* info);
    oCGameInfo* GetSessionInfo() const { return gameInfo; }
    zCView* GetTextWindow() const { return textWindow; }
    oCWorld* AsGameWorld() const;
    void SetWaynetVisible(bool on) { waynetVisible = on; }
    bool IsWaynetVisible() const { return waynetVisible; }

    // ---- views and bars -----------------------------------------------------------------------
    void ShowGameView(int index);
    void HideGameView(int index);
    zCView* GetGameView(int index) const;
    void ApplyWindowAnimation();
    void UpdateViewLayout();
    bool AreStatusBarsVisible() const { return statusBarsOn; }
    void SetStatusBarsVisible(bool on);

    // ---- editor objects ---------------------------------------------------------------------
    // Hides the editor-only objects of a loaded world's tree (node and its
    // siblings with their children).
    void HideEditorVobs(zCTree_Vob* node);

    // ---- owned data and managers ------------------------------------------------------------
    static oCNpc* GetHero();
    oCGameClock* GetGameClock() const { return gameClock; }
    oCInfoManager* GetInfoList() const { return infoManager; }
    // The session's dialogue manager, made on first use.
    oCDialogueManager* GetDialogueManager();
    // The hero's quest log (emptied for a new game and before a load).
    oCQuestLogManager* GetQuestLog();
    // The readable documents and maps of the item scripts, made on first use.
    oCDocumentManager* GetDocumentManager();
    oCNewsManager* GetNewsRegistry() const { return newsManager; }
    oCVoiceModules* GetVoiceModules() const { return voiceModules; }
    oCItemReactManager* GetItemReactions() const { return itemReactions; }
    oCItemReactManager* GetItemReactManager() const { return itemReactions; }
    // The item reactions read anew from the game script.
    void RebuildItemReactions();
    oCGuildAttitudeTable* GetGuildTable() const { return guildTable; }
    oCRoomList* GetRoomOwnership() const { return roomList; }
    // A new, empty room ownership list in place of the one the session holds
    // (the start-up makes the first).
    void CreateRoomOwnership();
    oCNpcSpawner* GetSpawner() const { return spawner; }
    void SetSavegameManager(oCSavegameManager* manager) { savegameManager = manager; }
    oCSavegameManager* GetSavegameManager() const { return savegameManager; }
    // The news manager and the voice modules, made for the loaded game script
    // (StartSession); null before.
    void CreateAIManagers();
    void DeleteAIManagers();
    zCScriptParser& GetGameParser() { return gameParser; }
    void GetSavedPosition(float& x, float& y, float& z) const;

    // ---- savegames (oGame_Savegame.cpp) --------------------------------------------------------
    // Writes the running game into slot 0..20 (whole or not at all) or into
    // the working slot (-1, a level change: the running world's objects);
    // false (reported) when it was not written.
    virtual bool WriteSavegameSlot(int slot, bool withGlobals);
    // Writes the running game's part of a savegame into an open writer.
    virtual bool WriteSavegameContent(oCSavegameSlotWriter& writer, bool withGlobals);
    // Replaces the running game by the savegame of slot 0..20. The slot is
    // checked first: a damaged, foreign or incompatible savegame is refused
    // (false, the player is told) and the running game stays as it was.
    virtual bool ReadSavegameSlot(int slot, bool withGlobals);
    // The same after the caller's check of the slot passed (the slot is not
    // read a second time before the load).
    bool ReadCheckedSavegameSlot(int slot, bool withGlobals, const oCSavegameSlotCheck& check);
    // The game world's file name as it was loaded (upper case).
    zSTRING GetWorldFileName() const;
    // Takes a reference on the AI object of every object in the subtree and
    // keeps it: a savegame of the world already loaded replaces the world's
    // objects, and their AI objects live on until the new objects are in.
    void KeepVobAIs(zCTree_Vob* node);
    // Releases every kept AI object.
    void ReleaseKeptAIs();
    oCStatisticsLog& GetStatisticsLog() { return statisticsLog; }
    // Around the writing of the world's state: the NPCs put aside what their
    // body slots hold for an interaction and burning fires put out their
    // flames; afterwards the NPCs take it back and, unless the world is
    // written for a level change, the fires burn again.
    void PrepareWorldWrite();
    void RestoreAfterWorldWrite();
    // The world writes itself without the player, who stands where he stood
    // afterwards.
    void StoreWorld(const char* fileName, int saveMode, int binary, int value) override;
    // The world reads the file (0 without a world); the editor's objects
    // stay hidden.
    bool RestoreWorld(const char* fileName, int loadMode) override;

    // ==== the game's console commands (oGameConsole.cpp) ==================================================
    // Puts the game's commands with their help texts on the main console
    // and installs the evaluation handler.
    static void RegisterConsoleCommands();
    // Registers the commands once, then shows or hides the main console.
    static void ToggleConsole();
    // The evaluation handler: true when the line was the game's.
    static int RunConsoleCommand(const zSTRING& line, zSTRING& answer);
    bool EvalConsoleLine(const zSTRING& line, zSTRING& answer);
    // The switches the commands flip that others read.
    // Camera autoswitch is the camera AI's own switch of mode changes; turns
    // the human animation controller's switch of turning by hand.
    static bool IsCameraAutoswitchOn();
    static void SetCameraAutoswitch(bool on);
    static bool ArePlayerTurnsOn();
    static void SetPlayerTurns(bool on);
    static bool AreWatchMessagesOn() { return s_watchMessages; }
    static bool IsMusicLogicOn() { return s_musicLogic; }
    // Back to the start of a program run (tests).
    static void ResetConsoleState();
    // A sound of the sound scripts played at the player; false when unknown.
    bool PlaySoundAtHero(const zSTRING& name);
    // The console's particle effect tool, made bound to the game world on
    // the first request with `create`; null before.
    oCParticleFXTool* QueryParticleTool(bool create);
    // The changed callback of the tool's instance editor: the emitter takes
    // the edited fields.
    static void StepParticleTool(const zSTRING& name);
    // ==== end of the console commands block ===============================================================

    // ==== session keys (oGameInput.cpp) ==================================================================
    // The keys of the developers (test mode only); true when one was used.
    virtual int HandleDeveloperKey(int key);
    // Whether a cutscene that holds the whole game (a global one) runs in
    // the session's world; the keys then pass on unconsumed.
    virtual bool IsGlobalCutsceneRunning() const;
    // The target lock the player's AI and the focus read.
    // One switch, kept by the NPC side.
    static bool IsTargetLocked();
    static void SetTargetLocked(bool on);
    // ==== end of the session keys block ==================================================================

    // ==== developer keys, waynet editing and value consoles (oGame_DevKeys.cpp, ========================
    // ==== oGame_WaynetEdit.cpp, oGameConsoles.cpp) =====================================================
    // The developer keys (test mode): true when the key was used. Without a
    // player every key is taken and does nothing; while the waynet edit mode
    // is on only the waynet editing keys work.
    virtual int DevTestKeys(int key);
    // The waynet editing keys: true for the keys of the editor.
    virtual int WaynetEditKeys(int key);
    // The Home key: the camera follows the next NPC of the world's list.
    void CycleCameraTarget();
    // Flips the action log (state flag bit 0) of the NPC; nothing for null.
    static void ToggleActionLog(oCNpc* npc);
    bool IsWaynetEditMode() const { return waynetEditMode; }
    void SetWaynetEditMode(bool on) { waynetEditMode = on; }
    oCNpc* GetRoutineDebugNpc() const { return routineDebugNpc; }
    // While set (F6) the active camera is turned by the mouse.
    static bool IsFreeCameraOn() { return s_freeCamera; }
    static void SetFreeCamera(bool on) { s_freeCamera = on; }
    // Back to the start of a program run (tests).
    static void ResetDevKeyState();
    static void ResetWaynetEditState();
    // The value consoles: each is built anew from the current values and
    // shown; the species console needs a player (false without one).
    static void OpenAIConsole();
    static bool OpenSpeciesConsole();
    static void OpenCombatConsole();
    static void OnAIConsoleChanged(const zSTRING& key);
    static void OnSpeciesConsoleChanged(const zSTRING& key);
    // ==== end of the developer keys block ==============================================================

    // ==== head-up display (oHud.cpp) =======================================================================
    // The player's bars, the focus bar and the focus name, every drawn frame.
    virtual void UpdateStatusBars();
    void DrawDebugOverlay();
    void DrawSpots();
    // The world's waypoint network through the session camera while its
    // switch is on.
    void DrawWaynet();
    // The statistics log's line for this frame, from the player's figures.
    void AppendStatisticsLine(const oCNpc* player);
    // The focus name as last written and where (empty when none was).
    const zSTRING& GetFocusText() const { return focusText; }
    void GetFocusTextPosition(int& x, int& y) const { x = focusTextX, y = focusTextY; }
    void SetShowSpots(bool on) { showSpots = on; }
    // The debug lines DrawDebugOverlay writes into the screen view, in
    // virtual units: frame rate, far clip and fog, clock, the player's
    // animation table and the routine of the routine debug NPC.
    struct oTDebugLine {
        int x = 0, y = 0;
        zSTRING text;
    };
    std::vector<oTDebugLine> DebugOverlayLines();
    void SetShowFarClip(bool on) { showFarClip = on; }
    void SetShowAnimationDebug(bool on) { showAnimationDebug = on; }
    void SetRoutineDebugNpc(oCNpc* npc) { routineDebugNpc = npc; }
    zSTRING focusText;
    int focusTextX = 0, focusTextY = 0;
    // ==== end of the head-up display block =================================================================

    // ---- test mode and debug output ------------------------------------------------------------
    bool IsInTestMode() const { return testMode; }
    void SetTestMode(bool on);
    // Channel n is bit (n - 1) modulo 32 of the mask: channel 0 is bit 31.
    bool IsDebugChannelSet(int channel) const;
    uint32_t GetDebugChannels() const { return debugChannels; }
    bool AreAllDebugInstancesOn() const { return allDebugInstances; }
    // Whether debug output of that object is wanted.
    bool IsDebugInstance(const zCObject* object) const;

    bool IsPaused() const { return paused; }

    // ---- dialogue infos and world loading -------------------------------------------------
    // Makes the info list anew from the game script (the old one goes).
    void RebuildInfoList();
    // While a savegame's world state is read (the NPCs' inventories come
    // from it, so the scripts create no items for them).
    bool IsLoadingSavegameState() const { return loadingSavegameState; }
    void SetForcedFrameTime(float seconds) { forcedFrameTime = seconds; }

    // Console routines.
    // Makes an NPC (class C_NPC) or an item (C_ITEM) of the named script
    // instance 200 units in front of the player; the answer says whether.
    void InsertInstanceNearPlayer(const zSTRING& instanceName, zSTRING& answer);
    // The console's saved player position, and the move back to it with
    // collisions off.
    void SavePlayerPosition(const zVECTOR3& position) { consoleSavedPosition = position, hasConsolePosition = true; }
    void RestoreSavedPlayerPosition();
    // Steps the game script's function of that name in the script debugger.
    void DebugScriptFunction(const zSTRING& name);
    void EndScriptDebug();
    // The console's answer to "ATTRIBUTE": the player's wounded state follows
    // its changed attributes.
    void AttributeCommandCallback(const zSTRING& text);
    void PlaySoundByName(const zSTRING& name);
    void ToggleWindowedMode();

protected:
    void RunObjectRoutine(const oTObjectRoutine& entry, bool catchingUp);
    // The start-up or init functions: the global one, then the world's own;
    // with `withProgress` the world's reports to the session's progress.
    void RunWorldScripts(const char* prefix, const char* missingGlobal, bool withProgress);
    void ClearWorldForLoad();
    // The frame timer's step of a frame: the forced time or real time.
    void AdvanceFrameTimer();
    void ReadDebugChannels();
    void CreateStatusBars();
    void DeleteViewsAndBars();
    void ReleaseHeldObjects();

    // The game script parser (its compiled script drives the game).
    zCScriptParser gameParser;

    float farClipRange = 1600.0f;
    float fogStartRange = 400.0f;
    bool inStartup = false;
    bool loadingSavegameState = false;
    bool worldLoadFailed = false;
    // The game script file read last (named when a function it must hold is missing).
    zSTRING gameScriptName;
    zSTRING loadProblem;
    // The state file of the savegame being loaded was read whole by its check.
    bool savegameStateChecked = false;
    bool writingForLevelChange = false;
    std::array<zCView*, kNumGameViews> gameViews{};
    std::array<bool, kNumGameViews> gameViewShown{};
    std::array<bool, kNumGameViews> gameViewEnabled{true, true, true, true, true, true};
    oCSavegameManager* savegameManager = nullptr;
    zCView* textWindow = nullptr;
    zCView* loadScreenView = nullptr;
    zCView* saveScreenView = nullptr;
    zCView* pauseView = nullptr;
    std::array<oCViewStatusBar*, kNumStatusBars> statusBars{};
    bool statusBarsOn = true;
    bool drawGameViews = true;
    bool showFrameRate = false;
    bool showAnimationDebug = false;
    bool waynetVisible = false;
    bool testMode = false;
    bool waynetEditMode = false;
    bool showClock = false;
    bool showFarClip = false;
    bool showRoutineMarks = false;
    bool runStartupScripts = true;
    bool showSpots = false;
    oCNpc* routineDebugNpc = nullptr;
    bool levelChangePending = false;
    zSTRING levelChangeWorld;
    zSTRING levelChangeStartPoint;
    float savedPosition[3] = {0, 0, 0};
    oCGameInfo* gameInfo = nullptr;
    zCVobLight* cameraLight = nullptr;
    float cameraLightRange = 5000.0f;
    oCGameClock* gameClock = nullptr;
    float forcedFrameTime = -1.0f;
    bool paused = false;
    oCGuildAttitudeTable* guildTable = nullptr;
    oCInfoManager* infoManager = nullptr;
    oCNewsManager* newsManager = nullptr;
    oCVoiceModules* voiceModules = nullptr;
    oCItemReactManager* itemReactions = nullptr;
    oCRoomList* roomList = nullptr;
    oCNpcSpawner* spawner = nullptr;
    std::unique_ptr<oCDialogueManager> dialogueManager;
    std::unique_ptr<oCQuestLogManager> questLog;
    std::unique_ptr<oCDocumentManager> documentManager;
    bool skipDrawingPhase = false;
    float skipDrawingTime = 0.0f;
    int startHour = 8;
    int startMinute = 0;
    std::vector<zCObject*> debugInstances;
    uint32_t debugChannels = 0;
    bool allDebugInstances = false;
    int objectRoutineDay = -1;
    oCViewTarvosProgressBar* progressBar = nullptr;
    std::vector<zCAIBase*> keptAIs;
    std::list<oTObjectRoutine> objectRoutines;
    std::list<oTObjectRoutine>::iterator objectRoutineCursor = objectRoutines.end();
    std::unique_ptr<oCRtnManager> routineManager;
    std::unique_ptr<zCWorldProgress> progressAdapter;
    zCWorldProgress* progressListener = nullptr;
    bool clockStopped = false;
    int drawnFrames = 0;
    // The frame rate shown: the frames drawn in the last whole second.
    uint32_t fpsSecondStart = 0;
    int fpsFramesAtStart = 0;
    int fpsShown = 0;
    int silentFrames = 0;
    // The last frame step drew a picture (not a silent frame).
    bool lastFrameDrawn = false;
    static oCNpc* excludedNpc;
    oCStatisticsLog statisticsLog;
    zVECTOR3 consoleSavedPosition{0, 0, 0};
    bool hasConsolePosition = false;
    // The console command branches (oGameConsole.cpp).
    bool ToggleConsoleSwitch(const zSTRING& w2, const zSTRING& w3, zCVob* focus, zSTRING& answer);
    bool PlayConsoleCommand(const zSTRING& w2, const zSTRING& w3, zSTRING& answer);
    bool SetConsoleCommand(const zSTRING& line, const zSTRING& w2, const zSTRING& w3, const zSTRING& w4, zCVob* focus,
                           zSTRING& answer);
    bool OverlayConsoleCommand(const zSTRING& w1, const zSTRING& w2, const zSTRING& w3, const zSTRING& w4,
                               zSTRING& answer);
    bool ParticleConsoleCommand(const zSTRING& w1, const zSTRING& w2, const zSTRING& w3, const zSTRING& w4,
                                zSTRING& answer);
    oCParticleFXTool* particleTool = nullptr;
    static bool s_watchMessages;
    static bool s_musicLogic;
    static bool s_freeCamera;

public:
    // ---- the fight-AI table (game/combat/oFightAI.cpp) ----
    // Made on first use; StartSession loads it, the session's end frees it.
    oCFightAITable& GetFightAI();

private:
    std::unique_ptr<oCFightAITable> fightAITable;
};

// The one game session (null before the game manager made it).
extern oCGame* ogame;
