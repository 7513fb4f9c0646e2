// zCMenu: a full-screen or windowed menu whose appearance and behaviour come
// from an instance of the script class C_MENU, compiled from the menu script
// "system\menu.src" by a parser of its own. A menu holds up to 150 items
// (zMenuItem.h), lays them out in a window view, takes the keys while it is
// the front input handler, moves a selection over the selectable items and
// turns the execution of an item into menu actions (open a sub-menu, run an
// item modally, end the menu reporting an action text through [INTERNAL]
// menuAction, run console lines, play a sound, run a command) and into calls
// of the item's event functions.
//
// A menu runs modally: Run loops over frames (the game's frame behind it, or
// a cleared screen) until an action ends it. Menus are kept in a registry by
// instance name; running menus sit on the open-menu stack, whose top is the
// menu that items address. The game derives its menus from zCMenu, installs
// the enter, leave and frame callbacks, sets inGame and reads the reported
// action from [INTERNAL] menuAction.
//
// The menu script is the game's own content. Every value of it that indexes
// something (selections, action kinds, event functions, item names) is
// checked before use.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"

#include <array>
#include <cstdint>
#include <vector>

class zCMenuItem;
class zCScriptParser;
class zCSoundFX;
class zCFrameTimer;

// A view that does not centre its text lines: the menus' backdrop and window,
// slider thumbs and choice bars.
class zCViewWindow : public zCView {
public:
    zCViewWindow(int x1, int y1, int x2, int y2, zTViewKind kind = VIEW_WINDOW);
    ~zCViewWindow() override = default;
};

enum zTMenuFlag : int {
    MENU_HIDES_CALLER = 2,
    MENU_SIZED_FOR_640x480 = 8,
    MENU_CENTRED_WINDOW = 32,
    MENU_WITH_INFO_LINE = 64,
};

enum zTMenuAction : int {
    ACTION_GO_BACK = 1,
    ACTION_OPEN_MENU = 2,
    ACTION_RUN_ITEM = 3,
    ACTION_END_MENU = 4,
    ACTION_CONSOLE_LINE = 5,
    ACTION_SOUND = 6,
    ACTION_GAME_COMMAND = 7,
};

enum zTMenuEvent : int {
    EVT_CONFIRM = 1,
    EVT_ITEM_ACCEPTED = 2,
    EVT_ESCAPE = 3,
    EVT_TICK = 4,
    EVT_ITEM_KEY = 6,
    EVT_MOVED_UP = 7,
    EVT_MOVED_DOWN = 8,
};

// The fields of C_MENU in their declared order (defaults before loading).
struct zTMenuScript {
    static constexpr int kMaxItems = 150;
    zSTRING windowPicture;
    zSTRING extraText;
    int32_t windowX = 0, windowY = 0;
    int32_t windowWidth = 8191, windowHeight = 8191;
    int32_t opacity = 255;
    zSTRING themeInstance;
    int32_t timerPeriod = 1000;
    std::array<zSTRING, kMaxItems> itemInstances;
    int32_t menuFlags = 0;
    int32_t initialSelection = 0;
    int32_t initialSelectionInGame = 0;

    // Bytes of the script class.
    static constexpr uint32_t kScriptSize = 3096;
    void Read(const zCScriptBlock& block);
    void Write(zCScriptBlock& block) const;
};

class zCMenu : public zCInputCallback {
public:
    static constexpr const char* kScriptClass = "C_MENU";
    static constexpr int kNumEvents = 9;

    zCMenu();
    // A persistent menu loaded from that instance.
    explicit zCMenu(const zSTRING& instanceName);
    ~zCMenu() override;
    zCMenu(const zCMenu&) = delete;
    zCMenu& operator=(const zCMenu&) = delete;

    // ---- the module --------------------------------------------------------------
    // Creates the menu parser (once).
    static void CreateParser();
    // Compiles or loads "system\menu.src" (below DIR_SCRIPTS), checks the two
    // script classes, creates the menu sounds and the frame timer, starts the
    // item list.
    static void Startup();
    // Deletes every registered menu, every item, the sounds, the timer and
    // the parser.
    static void Shutdown();
    static zCMenu* GetOrCreate(const zSTRING& instanceName);
    static zCMenu* Find(const zSTRING& instanceName);
    static zCMenu* GetTopMenu();
    static zCScriptParser* GetParser() { return parser; }
    static int CompareNames(const zCMenu* a, const zCMenu* b);
    static int GetNumRegistered() { return static_cast<int>(registry.size()); }
    static int GetOpenDepth() { return static_cast<int>(openStack.size()); }
    // The program's short version text shown by menus with an info line.
    static const char* GetVersionText() { return "1.28 (demo)"; }
    // False when the compiled menu script's classes do not have the layout
    // the engine maps (no menu or item is then read from it).
    static bool AreScriptClassesUsable() { return menuClassOk; }
    static bool IsItemClassUsable() { return itemClassOk; }

    // ---- a menu ----------------------------------------------------------------------
    void Release();
    void StartMusic();
    void SelectPrevious();
    void SelectNext();
    void SetInfoText(const zSTRING& text);
    // A message for the player (a game that could not be loaded, say): a
    // panel in the middle of the screen with the wrapped text, over the menu
    // that runs next or the one running, until the next key.
    static void ShowNotice(const zSTRING& text);
    // The text waiting for a menu; empty once a menu shows it.
    static const zSTRING& GetPendingNotice() { return pendingNotice; }
    // The notice this menu shows (null without one).
    const zCView* GetNoticeView() const { return noticeView; }
    void ComputeScreenRect();

    int HandleInput(int key) override;
    virtual int OnItemSelected(zCMenuItem*) { return 1; }
    virtual int OnItemDeselected(zCMenuItem*) { return 1; }
    virtual int OnItemExecuted(zCMenuItem*) { return 1; }
    virtual bool Run();
    virtual void Enter();
    virtual void Dismiss();
    virtual void DrawFrame();
    virtual void RefreshItems();
    virtual void StepFrame(bool draw);
    virtual void AttachInput();
    virtual void LayoutItems();
    virtual void ClearLayout();
    virtual bool ProcessSelection();
    virtual bool DoMenuAction(int kind, const zSTRING& parameter, int number);
    virtual void LoadFromScript(const zSTRING& instanceName);
    virtual bool RunCommandText(const zSTRING& text);

    // ---- state ------------------------------------------------------------------------
    const zSTRING& GetName() const { return name; }
    int GetSelected() const { return selected; }
    zCMenuItem* GetSelectedItem() const;
    int GetNumItems() const { return static_cast<int>(items.size()); }
    zCMenuItem* GetItem(int index) const;
    int GetEventFlag(int event) const { return event >= 0 && event < kNumEvents ? events[event] : 0; }
    bool IsLayoutDone() const { return layoutDone; }
    bool IsPersistent() const { return persistent; }
    zCViewWindow* GetBackdrop() const { return backdrop; }
    zCViewWindow* GetWindowView() const { return window; }
    zCView* GetInfoView() const { return infoView; }
    const zTMenuScript& Script() const { return script; }
    // Width, height, x and y of the window in virtual screen units.
    void GetScreenRect(int& w, int& h, int& x, int& y) const { w = rectW, h = rectH, x = rectX, y = rectY; }

    int exitState = 0;

    // ---- set by the game --------------------------------------------------------------
    static bool inGame;
    static void (*enterCallback)();
    static void (*leaveCallback)();
    static void (*frameCallback)();
    // A menu frame without a frame callback: the screen view drawn on a
    // cleared screen, and the sound's frame.
    static void DrawScreenFrame();
    // The music system lies above the interface: the game installs the
    // operation that starts a theme instance (null: no menu music).
    static void (*startThemeCallback)(const zSTRING& themeInstance);
    static zCFrameTimer* frameTimer;

protected:
    void SetEvent(int event) {
        if (event >= 0 && event < kNumEvents) events[event] = 1;
    }
    static void PlaySound(zCSoundFX* sound);
    static void ReleaseSound(zCSoundFX*& sound);
    void RemoveFromRegistry();
    // Runs an item's function of an event; true when it returned non-zero.
    bool CallItemEvent(zCMenuItem* item, int event);
    void OpenNotice();
    void CloseNotice();

    zTMenuScript script;
    zCScriptBlock block;
    zCViewWindow* backdrop = nullptr;
    zCViewWindow* window = nullptr;
    zSTRING name = "MENU_UNDEFINED";
    int selected = -1;
    bool layoutDone = false;
    int rectW = 0, rectH = 0, rectX = 0, rectY = 0;
    zCView* infoView = nullptr;
    zCView* noticeView = nullptr;
    std::array<int, kNumEvents> events{};
    bool persistent = false;
    int timerAccu = 0;
    std::vector<zCMenuItem*> items;
    bool registered = false;

    static zCScriptParser* parser;
    static std::vector<zCMenu*> registry;
    static std::vector<zCMenu*> openStack;
    static zCSoundFX* soundBrowse;
    static zCSoundFX* soundSelect;
    static zCSoundFX* soundEscape;
    static zCSoundFX* soundGameStart;
    static zCSoundFX* soundNewGame;
    static bool gameStartPending;
    static zSTRING pendingNotice;
    static bool menuClassOk;
    static bool itemClassOk;
};
