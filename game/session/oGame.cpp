/*
 * Builds, runs and tears down a play session around one script parser, the game world and the
 * on-screen views. StartSession assigns the world, loads the game script and only then creates the
 * managers and tables that read it. CreateView makes the windows, UpdateViewLayout gives them
 * their real places, and ShowGameView and HideGameView keep flags that say which are open.
 * EndSession and the destructor share ReleaseHeldObjects, so pointers are set to null once their
 * objects are gone. Other code reaches the running game through ogame and the player through
 * oplayer, and both can be null.
 */
#include "game/session/oGame.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zRenderer.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oMission.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/ai/oVoiceModules.h"
#include "game/combat/oFightAI.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oDocumentManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oItemReact.h"
#include "game/items/oQuestLog.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oGameConsoles.h"
#include "game/session/oGameInfo.h"
#include "game/session/oGame_internal.h"
#include "game/session/oGuilds.h"
#include "game/session/oInfo.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oParticleFXTool.h"
#include "game/session/oRoom.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSavegame.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"
#include "game/session/oZoneMusic.h"
#include "game/ui/oViewProgressBar.h"

#include <cstdlib>

oCGame* ogame = nullptr;
oCNpc* oplayer = nullptr;

// The main window pauses the running game while it has left full screen for
// another program, and resumes it when full screen comes back.
namespace {
// The constant exists for its initialiser, which installs the hooks while the program's static
// objects are set up. A hook may therefore be called before any game exists, which is why each one
// tests ogame.
const bool frameHooksInstalled = [] {
    zTFrameHooks& hooks = zframeHooks();
    hooks.pauseGame = [] {
        if (ogame) ogame->PauseGame(false);
    };
    hooks.resumeGame = [] {
        if (ogame) ogame->ResumeGame();
    };
    return true;
}();
}  // namespace

namespace ogame_internal {

// Indexed by game view number: CreateView takes the texture and the size mode from here,
// ApplyWindowAnimation the animation flag. The order has to match the GAME_VIEW constants.
const GameViewLook kGameViewLooks[6] = {
    {"", false, false}, {"dlg_conversation.tga", false, true}, {"dlg_ambient.tga", false, false},
    {"", false, false}, {"dlg_choice.tga", true, true},        {"dlg_noise.tga", true, true},
};
const char* const kBarBackTexture = "BAR_back.tga";
const char* const kBarRangeTexture = "BAR_tempmax.tga";
const char* const kBarValueTextures[4] = {"BAR_health.tga", "BAR_misc.tga", "BAR_mana.tga", "BAR_health.tga"};
const char* const kDefaultGameScript = "tarvos.dat";

// Turns a list of channel numbers into a bit mask in which channel n sets bit n - 1. "1, 3;32"
// sets bits 0, 2 and 31 and gives 0x80000005.
uint32_t ParseDebugChannels(const zSTRING& text) {
    uint32_t mask = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || text[i] == ';' || text[i] == ' ')) ++i;
        const size_t begin = i;
        while (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != ' ') ++i;
        // Separators at the end of the text leave an empty piece here; the outer loop then stops
        // because i has reached the end.
        if (i == begin) continue;
        const long n = std::atol(text.substr(begin, i - begin).c_str());
        // atol gives 0 for text that is no number, so the range check drops it. It also keeps the
        // shift between 0 and 31.
        if (n >= 1 && n <= 32) mask |= 1u << (n - 1);
    }
    return mask;
}

}  // namespace ogame_internal

using namespace ogame_internal;

// ---- construction ----------------------------------------------------------------------------

oCGame::oCGame() : routineManager(std::make_unique<oCRtnManager>()) {
    scriptParser = &gameParser;
    spawner = new oCNpcSpawner();
    // No script is loaded yet, so this table is made without a parser; StartSession replaces it
    // with one built from the script.
    guildTable = new oCGuildAttitudeTable();
    SetTestMode(zoptions && zoptions->HasCommandLineSwitch("DEVMODE"));
    EnableInputHandler(1);
    ReadDebugChannels();
}

// Works whether or not EndSession ran before: what that call already deleted is null by now, and
// deleting null does nothing.
oCGame::~oCGame() {
    delete particleTool;
    particleTool = nullptr;
    oCFocusMode::DeleteFocusModes();
    ReleaseHeldObjects();
    zCSession::EndSession();
    // Another game may have become the current one in the meantime, and its pointer must stay.
    if (ogame == this) ogame = nullptr;
    ReleaseKeptAIs();
    delete guildTable;
    guildTable = nullptr;
    delete itemReactions;
    itemReactions = nullptr;
    delete infoManager;
    infoManager = nullptr;
    delete roomList;
    roomList = nullptr;
    delete spawner;
    spawner = nullptr;
    delete gameClock;
    gameClock = nullptr;
    DeleteAIManagers();
}

void oCGame::DeleteAIManagers() {
    delete voiceModules;
    voiceModules = nullptr;
    delete newsManager;
    newsManager = nullptr;
}

void oCGame::CreateAIManagers() {
    // The state machine's and news' process-wide caches belong to the script
    // just loaded; the voice modules read it once.
    DeleteAIManagers();
    // The caches are reset after the old managers are gone and before the new ones are built.
    oCNpc_States::ResetProcessState();
    newsManager = new oCNewsManager();
    voiceModules = new oCVoiceModules();
}

// Has to run again whenever the script is reloaded. The old manager is deleted, so a pointer to it
// must not be kept across this call.
void oCGame::RebuildItemReactions() {
    delete itemReactions;
    itemReactions = new oCItemReactManager(&gameParser);
}

void oCGame::RebuildInfoList() {
    delete infoManager;
    infoManager = new oCInfoManager(&gameParser);
}

// Created at the first request. Code that only wants to update an existing manager tests the
// member instead, as ApplyWindowAnimation does, so as not to create one.
oCDialogueManager* oCGame::GetDialogueManager() {
    if (!dialogueManager) dialogueManager = std::make_unique<oCDialogueManager>();
    return dialogueManager.get();
}

oCQuestLogManager* oCGame::GetQuestLog() {
    if (!questLog) questLog = std::make_unique<oCQuestLogManager>();
    return questLog.get();
}

oCDocumentManager* oCGame::GetDocumentManager() {
    if (!documentManager) documentManager = std::make_unique<oCDocumentManager>(this);
    return documentManager.get();
}

void oCGame::ReadDebugChannels() {
    if (!zoptions) return;
    if (zoptions->GetBool("INTERNAL", "debugAllChannels", false)) debugChannels = 0xFFFFFFFFu;
    allDebugInstances = zoptions->GetBool("INTERNAL", "debugAllInstances", false);
    // The channel list is read only when the mask is not already full, otherwise it would
    // overwrite the "all channels" setting.
    if (debugChannels != 0xFFFFFFFFu)
        debugChannels = ParseDebugChannels(zoptions->GetString("INTERNAL", "debugChannels", ""));
}

bool oCGame::IsDebugInstance(const zCObject* object) const {
    if (!object) return false;
    // Compares addresses, so only the very object that was registered matches, not one with equal
    // contents.
    for (const zCObject* o : debugInstances)
        if (o == object) return true;
    return false;
}

bool oCGame::IsDebugChannelSet(int channel) const {
    // Channels count from 1, so channel 1 tests bit 0. The mask keeps the shift within 32 bits:
    // channel 33 tests the same bit as channel 1.
    const unsigned bit = static_cast<unsigned>(channel - 1) & 31u;
    return ((debugChannels >> bit) & 1u) != 0;
}

void oCGame::SetTestMode(bool on) { testMode = on; }

oCNpc* oCGame::GetHero() { return oplayer; }

// Null both without a world and when the world is not an oCWorld, so callers have to check the
// result.
oCWorld* oCGame::AsGameWorld() const { return world ? zDYNAMIC_CAST<oCWorld>(world) : nullptr; }

void oCGame::GetSavedPosition(float& x, float& y, float& z) const {
    x = savedPosition[0], y = savedPosition[1], z = savedPosition[2];
}

// ---- session start and end --------------------------------------------------------------

void oCGame::StartSession() {
    RegisterGameConsoleCommandsC();
    zCSession::StartSession();
    PumpSystemEvents();

    if (theObjectFactory) AssignWorld(theObjectFactory->NewWorld());
    // Follows AssignWorld, so that the console gets the new session's world and not the previous
    // pointer.
    zCConsole::mainConsole.AttachWorld(world);
    zCConsole::mainConsole.AttachParser(&gameParser);

    CreateGameClock();
    if (savegameManager) savegameManager->ClearCurrent();

    zSTRING script = zoptions->GetString("INTERNAL", "gameScript", kDefaultGameScript);
    // An empty setting is replaced by the default name, which is also written back to the options.
    if (script.empty()) {
        script = kDefaultGameScript;
        zoptions->SetString("INTERNAL", "gameScript", script);
    }
    // Everything below that takes gameParser depends on the script's symbols, so loading comes
    // first.
    PrepareScriptParser(script);
    // Perception ranges, the angry time and the body-state flags from the
    // script just loaded.
    oCNpc::InitPerceptions();
    delete guildTable;
    guildTable = new oCGuildAttitudeTable(&gameParser);
    CreateAIManagers();
    GetFightAI().LoadFightAI();
    RebuildItemReactions();
    RebuildInfoList();
    CreateRoomOwnership();
    // The first session still has the constructor's spawner; after EndSession has deleted it, a
    // later session in the same object needs a new one.
    if (!spawner) spawner = new oCNpcSpawner();
    // The music asks the game's clock for day or night (its default) and the
    // player's threat level for the hero's situation.
    oCZoneMusic::SetGameQueries(nullptr, &oCAIHuman::PlayerThreatLevel);
    // The window's events are handled between the long loading steps, because no frame loop does
    // it meanwhile.
    PumpSystemEvents();

    CreateStatusBars();

    PumpSystemEvents();
    if (progressBar) progressBar->SetProgress(10);
    if (zinput) {
        for (int device : {zINPUT_MOUSE, zINPUT_JOYSTICK})
            if (zinput->IsDevicePresent(device)) zinput->SetDeviceOn(device, 1);
    }
    // How long a timed text stays per character, as the script wants it.
    if (const zCScriptSymbol* symbol = gameParser.FindSymbol("VIEW_TIME_PER_CHAR")) {
        // The script may declare the constant as float or int. With any other type, or without the
        // symbol, the current time per character stays.
        if (symbol->GetType() == zPAR_TYPE_FLOAT) {
            float value = 0.0f;
            symbol->GetFloatValue(value);
            zCView::timePerCharacter = value;
        } else if (symbol->GetType() == zPAR_TYPE_INT) {
            int value = 0;
            symbol->GetIntValue(value);
            zCView::timePerCharacter = static_cast<float>(value);
        }
    }
}

// Creates the bars and gives them a first position. Each is a child of the screen only while it is
// set up and is taken off again at the end, so creating a bar does not leave it on the screen.
void oCGame::CreateStatusBars() {
    zCView* screen = zCView::screenView;
    for (int i = 0; i < kNumStatusBars; ++i) {
        auto* bar = new oCViewStatusBar();
        statusBars[static_cast<size_t>(i)] = bar;
        if (i == BAR_FOCUS) bar->InitRect(0, 0, 1000, 1000, VIEW_WINDOW);
        if (screen) screen->AddChild(bar);
        // One x position per bar, in the order of the BAR constants; a further bar needs an entry
        // here and in kBarValueTextures.
        static const int kX[4] = {100, 2900, 5700, 500};
        const int y = i == BAR_FOCUS ? 500 : 7800;
        bar->Init(kX[i], y, i == BAR_FOCUS ? 0.75f : 1.0f);
        bar->SetTextures(kBarBackTexture, kBarRangeTexture, kBarValueTextures[i]);
        if (i == BAR_HEALTH || i == BAR_MANA) bar->SetLimits(0, 30);
        if (i == BAR_FOCUS) {
            int w = 0, h = 0;
            bar->GetVirtualSize(w, h);
            const int line = screen ? screen->GetLineHeight() : 0;
            // Centres the bar on the 8192 units of virtual width, replacing the x given to Init: a
            // bar 2000 wide starts at 3096.
            bar->MoveTo((8192 - w) / 2, line);
        }
        if (screen) screen->RemoveChild(bar);
    }
}

void oCGame::DeleteViewsAndBars() {
    if (textWindow) {
        // Views are taken from their owner before they are deleted, or the owner would keep a
        // pointer to a dead child.
        if (textWindow->GetOwner()) textWindow->GetOwner()->RemoveChild(textWindow);
        // Cleared only if it points to this window; a message view set by other code is left
        // alone.
        if (zCView::messageView == textWindow) zCView::messageView = nullptr;
        delete textWindow;
        textWindow = nullptr;
    }
    for (oCViewStatusBar*& bar : statusBars) {
        if (!bar) continue;
        if (bar->GetOwner()) bar->GetOwner()->RemoveChild(bar);
        delete bar;
        bar = nullptr;
    }
    for (int i = 0; i < kNumGameViews; ++i) {
        // A reference to the array slot, so that setting v to null at the end clears the slot
        // itself.
        zCView*& v = gameViews[static_cast<size_t>(i)];
        if (!v) continue;
        if (gameViewShown[static_cast<size_t>(i)] && gameViewEnabled[static_cast<size_t>(i)]) {
            gameViewShown[static_cast<size_t>(i)] = false;
            v->Close();
        }
        if (v->GetOwner()) v->GetOwner()->RemoveChild(v);
        delete v;
        v = nullptr;
    }
}

// Called by EndSession and again by the destructor. Each pointer is set to null after its delete,
// so the second call finds nothing left to free.
void oCGame::ReleaseHeldObjects() {
    objectRoutineDay = -1;
    ClearObjectRoutines();
    HideLoadScreen();
    HideSaveScreen();
    if (pauseView) {
        if (pauseView->GetOwner()) pauseView->GetOwner()->RemoveChild(pauseView);
        delete pauseView;
        pauseView = nullptr;
    }
    // The group of all players deletes its records, the local player's with
    // them.
    if (gameInfo) gameInfo->Reset();
    else zCPlayerGroup::GetGroupAll().ClearPlayers();
    delete gameInfo;
    gameInfo = nullptr;
    DeleteViewsAndBars();
    if (cameraLight) {
        reinterpret_cast<zCObject*>(cameraLight)->Release();
        cameraLight = nullptr;
    }
    ReleaseVisualFXParser();
    // What the developer keys, the waynet editor and the console hold of
    // this session's world goes with it.
    ResetDevKeyState();
    ResetConsoleState();
    oValueConsoles::DestroyAll();
}

// The base class ends its session last, after the views, records and console state that refer to
// this session have been let go.
void oCGame::EndSession() {
    GetFightAI().ReleaseFightAI();
    oCFocusMode::DeleteFocusModes();
    delete roomList;
    roomList = nullptr;
    delete spawner;
    spawner = nullptr;
    ReleaseHeldObjects();
    // The music's choice starts afresh in the next session.
    oCZoneMusic::SetGameQueries(nullptr, nullptr);
    oCZoneMusic::ResetSelectionState();
    if (savegameManager) savegameManager->ClearCurrent();
    zCSession::EndSession();
}

// ---- views ------------------------------------------------------------------------------------

void oCGame::CreateView() {
    if (zoptions) zoptions->ChangeDir(DIR_TEX_DESKTOP);
    if (zCView::screenView) zCView::screenView->SelectFont(nullptr);
    zCSession::CreateView();

    // The size is only a placeholder; UpdateViewLayout sets the real rectangle once the screen's
    // line height is known.
    textWindow = new zCView(0, 0, 100, 100, VIEW_WINDOW);
    textWindow->SetBlendMode(2);
    if (zCView::screenView) zCView::screenView->AddChild(textWindow);
    const float autoScroll = static_cast<float>(zoptions ? zoptions->GetInt("GAME", "gametextAutoScroll", 1000) : 1000);
    textWindow->SetAutoScroll(autoScroll);
    textWindow->SelectFont(nullptr);

    for (int i = 0; i < kNumGameViews; ++i) {
        auto* v = new zCView(0, 0, 100, 100, VIEW_WINDOW);
        v->SetBlendMode(2);
        const GameViewLook& look = kGameViewLooks[i];
        v->ConfigureWindow(look.texture, 0, 0, -2.0f, look.sizeToText ? 1 : 0);
        // The view has no owner yet; ShowGameView attaches it to the screen when it is first
        // shown.
        gameViews[static_cast<size_t>(i)] = v;
    }
    ApplyWindowAnimation();

    ShowGameView(GAME_VIEW_SCREEN);
    for (zCView* v : gameViews) v->SelectFont(nullptr);
    // Hiding comes before the flag is cleared, because HideGameView ignores a view that is not
    // enabled.
    HideGameView(GAME_VIEW_AMBIENT);
    gameViewEnabled[GAME_VIEW_AMBIENT] = false;

    // Written before messageView is switched, so this line does not go to the new text window.
    zCView::WriteToMessageView("<Textfenster>\n");
    zCView::messageView = textWindow;
}

void oCGame::ApplyWindowAnimation() {
    const bool animated = !zoptions || zoptions->GetBool("GAME", "animatedWindows", true);
    for (int i = 0; i < kNumGameViews; ++i) {
        zCView* v = gameViews[static_cast<size_t>(i)];
        if (!v) continue;
        // A window is animated only if both its look and the option allow it. Without an options
        // object, the option counts as on.
        const int on = kGameViewLooks[i].animated && animated ? 1 : 0;
        v->SetOpenCloseModes(on, on);
    }
    // The conversation's windows follow the same option.
    if (dialogueManager) dialogueManager->ApplyWindowAnimation();
}

void oCGame::ShowGameView(int index) {
    if (index < 0 || index >= kNumGameViews) return;
    const size_t i = static_cast<size_t>(index);
    // The shown flag makes a repeated call harmless: an open view is not opened a second time.
    if (!gameViewEnabled[i] || gameViewShown[i] || !gameViews[i]) return;
    gameViewShown[i] = true;
    if (zCView::screenView && !gameViews[i]->GetOwner()) zCView::screenView->AddChild(gameViews[i]);
    gameViews[i]->Open();
}

void oCGame::HideGameView(int index) {
    if (index < 0 || index >= kNumGameViews) return;
    const size_t i = static_cast<size_t>(index);
    if (!gameViewEnabled[i] || !gameViewShown[i] || !gameViews[i]) return;
    // The view is closed but not detached here, which is why ShowGameView checks for an owner
    // before adding it.
    gameViewShown[i] = false;
    gameViews[i]->Close();
}

zCView* oCGame::GetGameView(int index) const {
    return index >= 0 && index < kNumGameViews ? gameViews[static_cast<size_t>(index)] : nullptr;
}

// Lays out the windows and bars in virtual units, where the screen is 8192 wide and high. It has
// to run again when the resolution or font changes, since pixel sizes and the line height are
// converted anew.
void oCGame::UpdateViewLayout() {
    zCView* screen = zCView::screenView;
    if (!screen) return;
    if (zoptions) zoptions->ChangeDir(DIR_TEX_DESKTOP);
    screen->SelectFont(nullptr);
    const int L = screen->GetLineHeight();
    const int W = screen->ToVirtualX(600);
    const int H20 = screen->ToVirtualY(20);
    // Centres the column of windows: if 600 pixels come to 6144 units, it starts at 1024.
    const int X0 = (8192 - W) / 2;
    auto place = [](zCView* v, int x, int y, int w, int h) {
        if (!v) return;
        v->MoveTo(x, y);
        v->Resize(w, h);
    };
    place(textWindow, X0, 2 * L, W, 6 * L + L / 4);
    place(gameViews[0], 0, 0, 8192, 8192);
    place(gameViews[1], X0, H20, W, 6 * L);
    place(gameViews[2], X0, 8192 - 5 * L - H20, W, 5 * L);
    place(gameViews[3], X0, 8192 - 4 * L - H20 + L / 2, W, 4 * L);
    // Ends six lines above the bottom margin, while view 2 fills the lowest five, so one line
    // stays free between them. View 4 keeps the same gap below view 1.
    place(gameViews[5], X0, 8192 - H20 - 10 * L, W, 4 * L);
    place(gameViews[4], X0, H20 + 7 * L, W, 4 * L);

    const int B = 8192 - screen->ToVirtualY(30);
    // Sets up an existing bar again for the new screen size, attached to the screen only
    // meanwhile. For a centred bar the given x is ignored, since the width is known only after
    // Init.
    auto reinit = [&](int index, int x, int y, float scale, bool centred) {
        oCViewStatusBar* bar = statusBars[static_cast<size_t>(index)];
        if (!bar) return;
        screen->AddChild(bar);
        bar->Init(x, y, scale);
        if (centred) {
            int w = 0, h = 0;
            bar->GetVirtualSize(w, h);
            bar->MoveTo((8192 - w) / 2, y);
        }
        screen->RemoveChild(bar);
    };
    reinit(BAR_HEALTH, screen->ToVirtualX(10), B, 1.0f, false);
    reinit(BAR_MANA, 8192 - screen->ToVirtualX(190), B, 1.0f, false);
    reinit(BAR_MISC, 0, B, 1.0f, true);
    reinit(BAR_FOCUS, 0, screen->ToVirtualY(10), 0.75f, true);
}

// ---- the game ------------------------------------------------------------------------------------

namespace {
// Shared by all games in the program. It has to be set before a script is loaded, or no functions
// are registered for that script.
oCGame::ScriptFunctionRegistrar scriptFunctionRegistrar = nullptr;
}  // namespace

void oCGame::SetScriptFunctionRegistrar(ScriptFunctionRegistrar registrar) { scriptFunctionRegistrar = registrar; }

void oCGame::RegisterScriptFunctions(zCScriptParser& parser) {
    if (scriptFunctionRegistrar) scriptFunctionRegistrar(parser);
}

// Loads a script into the emptied parser and returns false if it cannot be read. In that case the
// old contents are already gone, while gameScriptName still holds the previous name.
bool oCGame::PrepareScriptParser(const zSTRING& scriptFile) {
    const zSTRING name = scriptFile.Upper();
    gameParser.ClearAll();
    // ClearAll has just emptied the parser, so the functions are registered anew on each load,
    // before the script that calls them is read.
    RegisterScriptFunctions(gameParser);
    if (gameParser.CompileOrLoad(name) != 0) {
        zERR_FAULT("B: GAME: the game script " + name + " could not be read");
        return false;
    }
    // NPCs and items map their script classes from this byte of the object on.
    gameParser.SetClassOffset("C_NPC", kScriptClassOffset);
    gameParser.SetClassOffset("C_ITEM", kScriptClassOffset);
    gameParser.LinkCode();
    gameScriptName = name;
    // A script read again into the same parser may number its symbols
    // otherwise: what the items looked up in the old one is forgotten.
    oCItem::ResetScriptInfo();
    oCItemContainer::ResetCaches();
    return true;
}

// Takes ownership of info and deletes a different one held before. Null asks for a fresh object
// from the factory; passing the current one again changes nothing.
void oCGame::AssignGameInfo(oCGameInfo* info) {
    if (gameInfo && gameInfo != info) delete gameInfo;
    gameInfo = info;
    if (!gameInfo && theObjectFactory) {
        gameInfo = dynamic_cast<oCGameInfo*>(theObjectFactory->NewGameInfo());
        if (gameInfo) gameInfo->Init();
    }
}

// Walks the node's siblings in a loop and their children by recursion, so the call also covers the
// siblings that follow the given node. A null node ends it.
void oCGame::HideEditorVobs(zCTree_Vob* node) {
    for (; node; node = static_cast<zCTree_Vob*>(node->GetNextSibling())) {
        if (zCVob* vob = node->GetData()) {
            switch (static_cast<int>(vob->GetVobType())) {
            case zVOB_TYPE_LIGHT:
                // A light loses only its visual and stays switched to visible. The cast gives the
                // null a type, which selects the SetVisual overload.
                vob->SetVisual(static_cast<zCVisual*>(nullptr));
                vob->SetShowVisual(true);
                break;
            case zVOB_TYPE_SOUND:
            case 4:  // spot
            case 5:  // camera
            case zVOB_TYPE_STARTPOINT:
            case zVOB_TYPE_WAYPOINT:
                vob->SetShowVisual(false);
                // A hidden vob must not block anything either, so both kinds of collision are
                // turned off with it.
                vob->SetCollDetStat(false);
                vob->SetCollDetDyn(false);
                break;
            default: break;
            }
        }
        HideEditorVobs(static_cast<zCTree_Vob*>(node->GetFirstChild()));
    }
}

namespace {

// The class of an instance symbol (through one prototype), upper case; empty
// for anything that is no instance.
zSTRING InstanceClassName(zCScriptParser& parser, const zSTRING& name) {
    const int index = parser.FindSymbolIndex(name);
    zCScriptSymbol* symbol = index >= 0 ? parser.GetSymbolByIndex(index) : nullptr;
    if (!symbol || symbol->GetType() != zPAR_TYPE_INSTANCE) return zSTRING();
    zCScriptSymbol* parent = symbol->GetParent();
    // Steps over a single prototype: instance, prototype, class gives the class name, while a
    // prototype based on another prototype gives an empty string.
    if (parent && parent->GetType() == zPAR_TYPE_PROTOTYPE) parent = parent->GetParent();
    if (!parent || parent->GetType() != zPAR_TYPE_CLASS) return zSTRING();
    return parent->name.Upper();
}

}  // namespace

void oCGame::InsertInstanceNearPlayer(const zSTRING& instanceName, zSTRING& answer) {
    // The failure text is set first, so each early return below already leaves the right answer;
    // only the last line replaces it.
    answer = "'" + instanceName + "' not found.";
    oCWorld* gameWorld = AsGameWorld();
    oCNpc* hero = GetHero();
    if (!gameWorld || !hero) return;
    const zSTRING className = InstanceClassName(gameParser, instanceName);
    const zVECTOR3 place = hero->GetWorldPos() + hero->GetForwardDir() * 200.0f;
    if (className == "C_NPC") {
        auto* npc = zDYNAMIC_CAST<oCNpc>(gameWorld->CreateVobFromInstance(oCWorld::kKindNpc, instanceName));
        if (!npc) return;
        npc->Activate(place);
        if (guildTable) {
            // The newcomer treats the hero as their guilds stand to each other. Both the lasting
            // and the temporary attitude are set, so the two agree from the start.
            const int attitude = guildTable->AttitudeBetween(npc->QueryTrueGuild(), hero->QueryTrueGuild());
            npc->AssignAttitude(attitude);
            npc->AssignTempAttitude(attitude);
        }
        if (npc->QueryRoutineFunc() <= 0) {
            // Without a daily routine the NPC starts at the waypoint nearest to it.
            const zCWaypoint* nearest = nullptr;
            float best = 0.0f;
            if (zCWayNet* net = gameWorld->GetWayNet())
                for (const zCWaypoint* wp : net->GetWaypointList()) {
                    // Squared distances order the waypoints just as real ones do and save the
                    // square root.
                    const float d = (wp->GetPositionWorld() - place).LengthSquared();
                    if (!nearest || d < best) nearest = wp, best = d;
                }
            if (nearest) npc->GetScriptBlock()->SetString(oCNpc::OFS_SCRIPTWP, nearest->GetName());
        } else if (routineManager) {
            // With one it takes up what its routine holds for the hour.
            routineManager->UpdateSingleRoutine(npc);
        }
        if (zCModel* model = npc->FetchModel()) model->PlayAniByName("S_FALLDN");
        // Gives up the reference received from CreateVobFromInstance; the item branch does the
        // same after InsertVob.
        npc->Release();
    } else if (className == "C_ITEM") {
        auto* item = zDYNAMIC_CAST<oCItem>(gameWorld->CreateVobFromInstance(oCWorld::kKindItem, instanceName));
        if (!item) return;
        item->SetWorldPos(place);
        gameWorld->InsertVob(item);
        item->Release();
    } else {
        // A symbol that exists but is neither an NPC nor an item also ends here and is reported as
        // not found.
        return;
    }
    answer = "'" + instanceName + "' inserted";
}

void oCGame::RestoreSavedPlayerPosition() {
    oCNpc* hero = GetHero();
    if (!hero || !hasConsolePosition) return;
    // Both flags are remembered because SetCollDet switches them together. Collision is off during
    // the move, so that obstacles do not affect the jump, and each flag then gets its own old
    // value back.
    const bool stat = hero->GetCollDetStat(), dyn = hero->GetCollDetDyn();
    hero->SetCollDet(false);
    hero->SetWorldPos(consoleSavedPosition);
    hero->SetCollDetStat(stat);
    hero->SetCollDetDyn(dyn);
}

void oCGame::DebugScriptFunction(const zSTRING& name) {
    const int index = gameParser.FindSymbolIndex(name);
    // An unknown name gives a negative index and is ignored without a message.
    if (index >= 0) gameParser.StartDebugStepping(index);
}

void oCGame::EndScriptDebug() { gameParser.StopDebugStepping(); }

void oCGame::AttributeCommandCallback(const zSTRING& text) {
    if (text != "ATTRIBUTE") return;
    // Attributes changed through the console may move the hero across the wounded limit, so that
    // state is worked out again.
    if (oCNpc* hero = GetHero()) hero->UpdateWoundedState();
}

void oCGame::PlaySoundByName(const zSTRING& name) {
    if (!g_soundSystem) return;
    zCSoundFX* sound = g_soundSystem->CreateSoundFromScript(name);
    if (!sound) return;
    g_soundSystem->Start2DSimple(sound, 0);
    // The sound was created for this one call, so the reference is given up as soon as playback
    // has been started.
    sound->Release();
}

void oCGame::ToggleWindowedMode() {
    // Mode 1 switches to 0, and every other mode, not just 0, switches to 1.
    if (zrenderer) zrenderer->Vid_SelectScreenMode(zrenderer->Vid_GetScreenMode() == 1 ? 0 : 1);
}
