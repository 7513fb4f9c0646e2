// Script menus: the module, loading, the modal loop, layout, keys and actions.
#include "engine/ui/zMenu.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zRenderer.h"
#include "engine/script/zParser.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zMenuItem.h"

#include <algorithm>
#include <cmath>

// The static members below are shared by all menus. Startup fills the parser, the browse, select
// and escape sounds and the frame timer, and Shutdown releases them.
zCScriptParser* zCMenu::parser = nullptr;
// Sorted by upper-cased name in byte order. Find searches it by halving, so a menu's name must not
// change while the menu is listed here.
std::vector<zCMenu*> zCMenu::registry;
// The menus whose Run has not yet returned, outermost first. The last one is the menu GetTopMenu
// returns.
std::vector<zCMenu*> zCMenu::openStack;
zCSoundFX* zCMenu::soundBrowse = nullptr;
zCSoundFX* zCMenu::soundSelect = nullptr;
zCSoundFX* zCMenu::soundEscape = nullptr;
zCSoundFX* zCMenu::soundGameStart = nullptr;
zCSoundFX* zCMenu::soundNewGame = nullptr;
// True until the first Enter outside the game has asked for the start sound, so going back to the
// main menu later does not play it again.
bool zCMenu::gameStartPending = true;
// Holds a single notice until a menu is laid out to show it. A later ShowNotice replaces a text
// that is still waiting.
zSTRING zCMenu::pendingNotice;
bool zCMenu::menuClassOk = false;
bool zCMenu::itemClassOk = false;
bool zCMenu::inGame = false;
void (*zCMenu::enterCallback)() = nullptr;
void (*zCMenu::leaveCallback)() = nullptr;
void (*zCMenu::frameCallback)() = nullptr;
void (*zCMenu::startThemeCallback)(const zSTRING&) = nullptr;
zCFrameTimer* zCMenu::frameTimer = nullptr;

namespace {

// The upper-cased name, as registry entries and searches use it.
zSTRING UpperName(const zSTRING& name) { return name.Upper(); }

// The menu script's file, for the messages about what it holds.
zSTRING& MenuScriptFile() {
    // Empty until Startup stores the path it compiles.
    static zSTRING file;
    return file;
}

// Checks that the compiled class has the size the engine maps.
bool CheckClass(zCScriptParser& p, const char* className, uint32_t size) {
    // A negative size means the script lacks the class. It has to be caught before the cast below,
    // which would turn -1 into 4294967295 and report a wrong size instead of a missing class.
    const int actual = p.GetClassSize(className);
    if (actual < 0) {
        zERR_FAULT(zSTRING("C: zmenu: the menu script ") + MenuScriptFile() + " has no class " + className +
                   ": no menu is read from it");
        return false;
    }
    // Only an exact match will do, because the script fields are read and written at fixed byte
    // offsets. With one member more or less in the script class, later fields would be taken from
    // the wrong place.
    if (static_cast<uint32_t>(actual) != size) {
        zERR_FAULT(zSTRING("C: zmenu: ") + className + " has " + zSTRING(actual) + " bytes instead of " +
                   zSTRING(static_cast<int>(size)) + ": no menu is read from the menu script " + MenuScriptFile());
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The script fields

void zTMenuScript::Read(const zCScriptBlock& b) {
    // The offsets follow the member order of the script class and must stay equal to those in
    // Write. A string takes 20 bytes and an int 4.
    windowPicture = b.GetString(0);
    extraText = b.GetString(20);
    windowX = b.GetInt(40);
    windowY = b.GetInt(44);
    windowWidth = b.GetInt(48);
    windowHeight = b.GetInt(52);
    opacity = b.GetInt(56);
    themeInstance = b.GetString(60);
    timerPeriod = b.GetInt(80);
    // The item names are one string array starting at byte 84. The next field lies at 3084, so the
    // array covers 3000 bytes, room for 150 strings of 20 bytes.
    for (int i = 0; i < kMaxItems; ++i) itemInstances[i] = b.GetString(84, static_cast<uint32_t>(i));
    menuFlags = b.GetInt(3084);
    initialSelection = b.GetInt(3088);
    initialSelectionInGame = b.GetInt(3092);
}

// The reverse of Read. LoadFromScript uses it to put the current field values into the block
// before the script's instance code runs over them.
void zTMenuScript::Write(zCScriptBlock& b) const {
    // A block that is too small is enlarged first, and a larger one keeps its size.
    if (b.GetSize() < kScriptSize) b.Resize(kScriptSize);
    b.SetString(0, windowPicture);
    b.SetString(20, extraText);
    b.SetInt(40, windowX);
    b.SetInt(44, windowY);
    b.SetInt(48, windowWidth);
    b.SetInt(52, windowHeight);
    b.SetInt(56, opacity);
    b.SetString(60, themeInstance);
    b.SetInt(80, timerPeriod);
    for (int i = 0; i < kMaxItems; ++i) b.SetString(84, itemInstances[i], static_cast<uint32_t>(i));
    b.SetInt(3084, menuFlags);
    b.SetInt(3088, initialSelection);
    b.SetInt(3092, initialSelectionInGame);
}

// ---------------------------------------------------------------------------

zCViewWindow::zCViewWindow(int x1, int y1, int x2, int y2, zTViewKind kind) : zCView(x1, y1, x2, y2, kind) {
    // Menu windows start with line centring off. The info line and the notice are plain zCView
    // objects and switch it on for themselves.
    ClearFlags(FLAG_CENTER_LINES);
}

// ---------------------------------------------------------------------------
// The module

void zCMenu::CreateParser() {
    // A parser that already exists is kept, so Startup may follow an earlier call.
    if (!parser) parser = new zCScriptParser(100);
}

// Compiles the menu script, checks its two classes, then fetches the sounds and the timer and
// starts the items. A script that fails to compile leaves both class flags false, and
// LoadFromScript then reads no menu, but the rest is still set up.
void zCMenu::Startup() {
    CreateParser();
    // The scripts folder is named explicitly: the current directory stays.
    zSTRING file = "SYSTEM\\MENU.SRC";
    if (zoptions) file = zoptions->GetDirectoryText(DIR_SCRIPTS) + file;
    MenuScriptFile() = file;
    const int compiled = parser->CompileOrLoad(file);
    // CompileOrLoad returns 0 on success, and only then is there code to link. The class checks
    // below are skipped on failure as well, so a broken script gives one message and not three.
    if (compiled == 0) parser->LinkCode();
    menuClassOk = compiled == 0 && CheckClass(*parser, kScriptClass, zTMenuScript::kScriptSize);
    itemClassOk = compiled == 0 && CheckClass(*parser, zCMenuItem::kScriptClass, zTMenuItemScript::kScriptSize);
    if (compiled != 0) zERR_FAULT("C: zmenu: the menu script " + file + " could not be read: no menus");

    if (g_soundSystem) {
        soundBrowse = g_soundSystem->CreateSoundFromScript("MENU_BROWSE");
        soundSelect = g_soundSystem->CreateSoundFromScript("MENU_SELECT");
        soundEscape = g_soundSystem->CreateSoundFromScript("MENU_ESC");
    }
    if (!frameTimer) frameTimer = new zCFrameTimer();
    frameTimer->Restart();
    zCMenuItem::Startup();
}

void zCMenu::Shutdown() {
    // The loop ends because the destructor takes the menu out of the registry. Without that,
    // back() would keep returning a deleted menu.
    while (!registry.empty()) {
        zCMenu* menu = registry.back();
        // The items are deleted with the item list below.
        menu->items.clear();
        delete menu;  // leaves the registry
    }
    zCMenuItem::Shutdown();
    ReleaseSound(soundBrowse);
    ReleaseSound(soundSelect);
    ReleaseSound(soundEscape);
    ReleaseSound(soundGameStart);
    ReleaseSound(soundNewGame);
    delete frameTimer;
    frameTimer = nullptr;
    delete parser;
    parser = nullptr;
    menuClassOk = itemClassOk = false;
    openStack.clear();
}

// Byte order: std::string compares characters as unsigned values.
int zCMenu::CompareNames(const zCMenu* a, const zCMenu* b) { return a->name.compare(b->name); }

zCMenu* zCMenu::Find(const zSTRING& instanceName) {
    const zSTRING key = UpperName(instanceName);
    // lower_bound gives the first entry not less than the key, which may be a different, later
    // name. The equality test below turns that case into null.
    const auto it = std::lower_bound(registry.begin(), registry.end(), key,
                                     [](const zCMenu* m, const zSTRING& k) { return m->name.compare(k) < 0; });
    return it != registry.end() && (*it)->name == key ? *it : nullptr;
}

// Does not return null. If the script has no such instance, the caller gets a menu without items
// that is not in the registry, so a later call with the same name makes another one.
zCMenu* zCMenu::GetOrCreate(const zSTRING& instanceName) {
    if (zCMenu* found = Find(instanceName)) return found;
    auto* menu = new zCMenu();
    menu->LoadFromScript(instanceName);
    return menu;
}

zCMenu* zCMenu::GetTopMenu() { return openStack.empty() ? nullptr : openStack.back(); }

void zCMenu::PlaySound(zCSoundFX* sound) {
    if (sound && g_soundSystem) g_soundSystem->Start2DSimple(sound, 0);
}

// Takes the pointer by reference and sets it to null, so a second release does nothing and the
// null tests before creating a sound work again.
void zCMenu::ReleaseSound(zCSoundFX*& sound) {
    if (sound) sound->Release();
    sound = nullptr;
}

// ---------------------------------------------------------------------------
// A menu

zCMenu::zCMenu() : block(zTMenuScript::kScriptSize, this, &kScriptClass) {}

zCMenu::zCMenu(const zSTRING& instanceName) : zCMenu() {
    name = UpperName(instanceName);
    // A persistent menu belongs to whoever constructed it: neither Release nor the open-menu
    // action deletes it.
    persistent = true;
    LoadFromScript(instanceName);
}

zCMenu::~zCMenu() {
    // Must come before the items are released, because ClearLayout still calls StartClosing and
    // Close on them.
    ClearLayout();
    for (zCMenuItem* item : items) item->ReleaseUse();
    items.clear();
    RemoveFromRegistry();
    openStack.erase(std::remove(openStack.begin(), openStack.end(), this), openStack.end());
    delete infoView;
    delete window;
    delete backdrop;
}

void zCMenu::RemoveFromRegistry() {
    const auto it = std::find(registry.begin(), registry.end(), this);
    if (it != registry.end()) registry.erase(it);
    registered = false;
}

// Can be called again on a loaded menu. It drops the old registry entry, runs the instance code
// over a block holding the current values, reads the fields back, creates the items and registers
// the menu. If the instance is missing, has the wrong class or fails to run, the menu stays
// unregistered.
void zCMenu::LoadFromScript(const zSTRING& instanceName) {
    const bool extended = zoptions && zoptions->GetBool("INTERNAL", "extendedMenu", false);
    // A menu loaded again under another name must not stay listed under the old one.
    if (registered) RemoveFromRegistry();
    name = UpperName(instanceName);
    if (!parser || !menuClassOk) return;
    const int index = parser->FindSymbolIndex(name);
    if (index < 0) return;
    const int cls = parser->GetClassIndexOfInstance(index);
    const zCScriptSymbol* clsSym = parser->GetSymbolByIndex(cls);
    if (!clsSym || clsSym->name != kScriptClass) {
        zERR_FAULT("C: zmenu: " + name + " is no instance of " + kScriptClass + " (in " + MenuScriptFile() + ")");
        return;
    }
    // The old items are given back only after the instance and its class have been found, so a
    // reload under an unknown name leaves the item list as it was.
    for (zCMenuItem* item : items) item->ReleaseUse();
    items.clear();
    // The block is filled from the script fields just below. Names left from an earlier load would
    // otherwise survive in slots the new instance does not set, and bring back its items.
    script.itemInstances.fill(zSTRING());
    block.Clear();
    // Fields the instance does not assign keep the values written here.
    script.Write(block);
    if (parser->InitInstanceObjectAt(index, &block) != 1) {
        zERR_FAULT("C: zmenu: the menu " + name + " could not be read (in " + MenuScriptFile() + ")");
        return;
    }
    script.Read(block);

    selected = -1;
    for (int i = 0; i < zTMenuScript::kMaxItems; ++i) {
        // Empty slots are skipped and not stored, so an index into items can differ from the
        // script's slot number. With names in slots 0 and 2 only, the second item has index 1.
        if (script.itemInstances[i].empty()) continue;
        zCMenuItem* item = zCMenuItem::Create(script.itemInstances[i]);
        if (!item) continue;
        items.push_back(item);
        if (!extended && item->HasFlag(ITEM_EXTENDED_ONLY)) item->SetShown(false);
    }
    // If another menu already holds this name, that one stays listed. This menu still works but
    // Find does not return it.
    if (!Find(name)) {
        const auto it = std::lower_bound(registry.begin(), registry.end(), this,
                                         [](const zCMenu* a, const zCMenu* b) { return CompareNames(a, b) < 0; });
        registry.insert(it, this);
        registered = true;
    }
}

zCMenuItem* zCMenu::GetItem(int index) const {
    return index >= 0 && index < GetNumItems() ? items[static_cast<size_t>(index)] : nullptr;
}

zCMenuItem* zCMenu::GetSelectedItem() const { return GetItem(selected); }

// May delete the menu, so the caller must not use it afterwards unless it is persistent.
void zCMenu::Release() {
    EnableInputHandler(0);
    if (!persistent) delete this;
}

void zCMenu::StartMusic() {
    if (!inGame && startThemeCallback && !script.themeInstance.empty()) startThemeCallback(script.themeInstance);
}

// ---------------------------------------------------------------------------
// The loop

bool zCMenu::Run() {
    // exitState is 0 while the menu runs, 1 after escape or going back, and 2 after an item was
    // confirmed. Run returns true only for 2, which lets a calling menu tell an accepted sub-menu
    // from one that was left.
    exitState = 0;
    openStack.push_back(this);
    AttachInput();
    Enter();
    if (!zinput) {
        // Without an input device nothing could ever end the loop.
        zERR_FAULT("C: zmenu: no input device: the menu " + name + " cannot run");
        exitState = 1;
    } else {
        for (;;) {
            // Reset on each round: when ProcessSelection says the menu goes on, the confirmed
            // state of the last item must not end the inner loop at once.
            exitState = 0;
            while (exitState == 0) StepFrame(true);
            if (ProcessSelection()) break;
        }
    }
    Dismiss();
    const auto it = std::find(openStack.begin(), openStack.end(), this);
    if (it != openStack.end()) openStack.erase(it);
    return exitState == 2;
}

void zCMenu::Enter() {
    if (enterCallback) enterCallback();
    if (!inGame) {
        StartMusic();
        if (!soundGameStart && g_soundSystem) {
            // Menu sounds outlive the halt of all sounds a new game's load makes.
            soundGameStart = g_soundSystem->CreateSoundFromScript("GAMESTART");
            if (soundGameStart) soundGameStart->SetHaltProtection(true);
        }
        if (gameStartPending) {
            PlaySound(soundGameStart);
            gameStartPending = false;
        }
    }
    // Comes before the selection event because LayoutItems is what picks the selected item.
    LayoutItems();
    if (zCMenuItem* item = GetSelectedItem()) OnItemSelected(item);
    // Keys pressed before the menu appeared must not act on it. Dismiss flushes for the same
    // reason on the way out.
    if (zinput) zinput->FlushKeyBuffer();
}

void zCMenu::Dismiss() {
    // Runs before ClearLayout, while the item and its window are still open.
    if (zCMenuItem* item = GetSelectedItem()) OnItemDeselected(item);
    ClearLayout();
    if (leaveCallback) leaveCallback();
    if (zinput) zinput->FlushKeyBuffer();
    ReleaseSound(soundGameStart);
    ReleaseSound(soundNewGame);
}

// One round of the loop: system events, one key dispatch, then the picture. ProcessSelection also
// calls it between actions and events, so keys can arrive and change the selection there.
void zCMenu::StepFrame(bool draw) {
    if ((script.menuFlags & MENU_SIZED_FOR_640x480) && window) {
        // The rectangle is worked out anew on each frame, so the window keeps its pixel size when
        // the screen resolution changes. These menus are drawn even when the caller passed false.
        ComputeScreenRect();
        window->MoveTo(rectX, rectY);
        window->Resize(rectW, rectH);
        window->UpdateChildPixelSizes();
        window->UpdateChildPixelPositions();
        draw = true;
    }
    PumpSystemEvents();
    zCInputCallback::DispatchKey();
    if (draw) DrawFrame();
}

void zCMenu::DrawFrame() {
    // Slows the loop down outside the game; within it the menu does not wait here.
    if (!inGame) zCFrameTimer::GetClock().Sleep(50);
    // A frame callback replaces the menu's own drawing and sound update. The timer advances on
    // both paths, because HandleInput adds up its frame times.
    if (frameCallback) {
        frameCallback();
        if (frameTimer) frameTimer->AdvanceFrame();
        return;
    }
    DrawScreenFrame();
    if (frameTimer) frameTimer->AdvanceFrame();
}

void zCMenu::DrawScreenFrame() {
    if (zrenderer) {
        zrenderer->Vid_Clear(zRGBA(0, 0, 0, 0), 3);
        zrenderer->StartFrame();
        if (zCView::screenView) zCView::screenView->DrawTree();
        zrenderer->FinishFrame();
        zrenderer->Vid_Present(1, nullptr, nullptr);
    }
    if (g_soundSystem) g_soundSystem->UpdateFrame();
}

void zCMenu::RefreshItems() {
    for (zCMenuItem* item : items) item->UpdateText();
}

// ---------------------------------------------------------------------------
// Layout

void zCMenu::ComputeScreenRect() {
    // Positions are in virtual units, 8192 across the screen whatever its resolution. A menu sized
    // for 640x480 is scaled to keep its pixel size: a width of 4096 on a screen 1280 pixels wide
    // becomes 4096 * 640 / 1280 = 2048, which is 320 pixels, as at 640.
    rectW = script.windowWidth, rectH = script.windowHeight;
    rectX = script.windowX, rectY = script.windowY;
    const bool sized = (script.menuFlags & MENU_SIZED_FOR_640x480) != 0;
    double w = 640, h = 480;
    if (sized && zCView::screenView) {
        // At least 1, since the values are divisors below.
        w = std::max(1, zCView::screenView->ToPixelX(8192));
        h = std::max(1, zCView::screenView->ToPixelY(8192));
        rectW = static_cast<int>(std::trunc(script.windowWidth * 640.0 / w));
        rectH = static_cast<int>(std::trunc(script.windowHeight * 480.0 / h));
    }
    if (script.menuFlags & MENU_CENTRED_WINDOW) {
        // Uses the scaled size: a width of 2048 gives 4096 - 1024 = 3072. The script's own
        // position is ignored for centred windows.
        rectX = 4096 - rectW / 2;
        rectY = 4096 - rectH / 2;
        return;
    }
    if (sized && zCView::screenView) {
        rectX = static_cast<int>(std::trunc(script.windowX * 640.0 / w));
        rectY = static_cast<int>(std::trunc(script.windowY * 480.0 / h));
    }
}

// Builds the views, opens the items and picks the selection, then takes the input. Does nothing
// while a layout stands; ClearLayout must come first to build a new one.
void zCMenu::LayoutItems() {
    if (layoutDone) return;
    layoutDone = true;
    ComputeScreenRect();
    if (!backdrop) {
        backdrop = new zCViewWindow(0, 0, 8192, 8192, VIEW_WINDOW);
        if (zCView::screenView) zCView::screenView->AddChild(backdrop);
    }
    if (!window) {
        window = new zCViewWindow(rectX, rectY, rectX + rectW, rectY + rectH, VIEW_WINDOW);
        backdrop->AddChild(window);
    }
    window->MoveTo(rectX, rectY);
    window->Resize(rectW, rectH);
    window->SetOpacity(script.opacity);
    if (!script.windowPicture.empty()) {
        zSTRING picture = script.windowPicture;
        // A picture entry may hold two names split by a bar: the first is used outside the game,
        // the second in it.
        if (picture.find('|') != std::string::npos) picture = zMenuWord(picture, inGame ? 2 : 1, "|");
        if (!picture.empty()) window->SetBackgroundTexture(picture);
        else window->SetBackgroundTextureObject(nullptr);
    }

    int infoX = 1000, infoY = 7500;
    if (parser) {
        const zCScriptSymbol* sx = parser->FindSymbol("MENU_INFO_X");
        const zCScriptSymbol* sy = parser->FindSymbol("MENU_INFO_Y");
        // Both constants must exist as ints, or the default position is kept for both axes.
        if (sx && sy && sx->GetType() == zPAR_TYPE_INT && sy->GetType() == zPAR_TYPE_INT) {
            sx->GetIntValue(infoX, 0);
            sy->GetIntValue(infoY, 0);
        }
    }
    if (script.menuFlags & MENU_WITH_INFO_LINE) {
        zSTRING font = "font_default.tga";
        const zCScriptSymbol* sf = parser ? parser->FindSymbol("MENU_FONT_INFO") : nullptr;
        if (sf && sf->GetType() == zPAR_TYPE_STRING) sf->GetStringValue(font, 0);
        if (!infoView) {
            infoView = new zCView(0, 0, 100, 100, VIEW_WINDOW);
            window->AddChild(infoView);
        }
        infoView->SelectFontByName(font);
        infoView->MoveTo(infoX, infoY);
        // The width is chosen so that the view is centred on 4096. With x = 1000 it is 3096 * 2 =
        // 6192 and spans 1000 to 7192; the height reaches down to the screen's edge.
        infoView->Resize((4096 - infoX) * 2, 8192 - infoY);
        infoView->SetFlags(zCView::FLAG_CENTER_LINES);
        if (!zoptions || zoptions->GetBool("INTERNAL", "menuShowVersion", true))
            window->WriteText(6500, 7200, GetVersionText());
    }

    selected = inGame ? script.initialSelectionInGame : script.initialSelection;
    // A start selection of -1, one out of range or one that cannot be selected all end as -1, and
    // the loop below then takes the first selectable item. If there is none, it stays -1 and the
    // menu has no selection.
    if (selected >= GetNumItems() || selected < -1) selected = -1;
    if (selected >= 0 && !items[static_cast<size_t>(selected)]->IsSelectable()) selected = -1;
    for (int i = 0; i < GetNumItems(); ++i) {
        zCMenuItem* item = items[static_cast<size_t>(i)];
        item->ResetState();
        item->OpenIn(window);
        if (selected == -1 && item->IsSelectable()) selected = i;
    }
    if (zCMenuItem* item = GetSelectedItem()) item->SetActive(true);
    // A notice raised before the layout waits until here, because it needs the backdrop and the
    // places of the open items.
    if (!pendingNotice.empty()) OpenNotice();
    EnableInputHandler(1);
    MoveHandlerToFront();
}

// Undoes LayoutItems. Input is switched off between the start of closing and the closing of the
// items, and child views go before their parents: notice and info line, then window, then
// backdrop.
void zCMenu::ClearLayout() {
    if (!layoutDone) return;
    layoutDone = false;
    for (zCMenuItem* item : items) item->StartClosing();
    EnableInputHandler(0);
    for (zCMenuItem* item : items) item->Close();
    CloseNotice();
    if (infoView) {
        if (infoView->GetOwner()) infoView->GetOwner()->RemoveChild(infoView);
        delete infoView;
        infoView = nullptr;
    }
    if (window) {
        if (window->GetOwner()) window->GetOwner()->RemoveChild(window);
        delete window;
        window = nullptr;
    }
    if (backdrop) {
        if (backdrop->GetOwner()) backdrop->GetOwner()->RemoveChild(backdrop);
        delete backdrop;
        backdrop = nullptr;
    }
}

void zCMenu::AttachInput() {
    // On a first run there is no window yet, and LayoutItems enables the handler instead.
    if (window) {
        EnableInputHandler(1);
        MoveHandlerToFront();
    }
    for (zCMenuItem* item : items) {
        const zTMenuItemScript& s = item->Script();
        if (s.hideKey.empty()) continue;
        // A missing option reads as 0, so an item whose hideValue is 0 is hidden until the option
        // is set to something else. Run evaluates this again each time the menu opens.
        const int value = zoptions ? zoptions->GetInt(s.hideSection, s.hideKey, 0) : 0;
        item->SetHidden(value == s.hideValue);
    }
}

void zCMenu::SetInfoText(const zSTRING& text) {
    // Only menus with the info line flag have this view, and only while laid out; for others the
    // text is dropped.
    if (!infoView) return;
    infoView->SetFontColor(zRGBA(255, 255, 255, 255));
    infoView->ClearTextLines();
    infoView->AppendWrappedText(text);
    infoView->RenderTree();
}

// ---------------------------------------------------------------------------
// Notices

void zCMenu::ShowNotice(const zSTRING& text) {
    if (text.empty()) return;
    pendingNotice = text;
    zCMenu* top = GetTopMenu();
    // If no menu is laid out, the text stays pending and the next LayoutItems opens it.
    if (top && top->layoutDone) top->OpenNotice();
}

void zCMenu::OpenNotice() {
    if (!backdrop) return;
    CloseNotice();
    // A panel across the screen, whatever the menu's own window; it leaves
    // the items to choose from in sight, in the larger free band above or
    // below them, so that the player sees what the notice speaks of.
    constexpr int kPanelHeight = 2048, kLeastHeight = 1024, kGap = 128;
    int panelY = 3072, panelHeight = kPanelHeight;
    // Starts as an impossible range, bottom above top. If no open item is selectable it stays so,
    // and the panel keeps its default place from 3072 to 5120, the middle of the screen.
    int itemsTop = 8192, itemsBottom = -1;
    for (zCMenuItem* item : items) {
        if (!item->GetOwner() || !item->IsSelectable()) continue;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        item->GetScreenRect(x1, y1, x2, y2);
        itemsTop = std::min(itemsTop, y1);
        itemsBottom = std::max(itemsBottom, y2);
    }
    if (itemsBottom >= itemsTop) {
        // With items from 3000 to 7000, above is 2744 and below is 936. The height is clamped to
        // 2048 and the panel starts at 3000 - 128 - 2048 = 824, so it ends 128 units over the
        // items. If both bands are under 1024, the least height wins and the panel may cover
        // items.
        const int above = itemsTop - 2 * kGap, below = 8192 - itemsBottom - 2 * kGap;
        panelHeight = std::clamp(std::max(above, below), kLeastHeight, kPanelHeight);
        panelY = above >= below ? std::max(0, itemsTop - kGap - panelHeight)
                                : std::min(8192 - panelHeight, itemsBottom + kGap);
    }
    noticeView = new zCView(0, 0, 100, 100, VIEW_WINDOW);
    backdrop->AddChild(noticeView);
    noticeView->MoveTo(1024, panelY);
    noticeView->Resize(6144, panelHeight);
    noticeView->SetBackgroundTexture("console.tga");
    zSTRING font = "font_default.tga";
    const zCScriptSymbol* sf = parser ? parser->FindSymbol("MENU_FONT_INFO") : nullptr;
    if (sf && sf->GetType() == zPAR_TYPE_STRING) sf->GetStringValue(font, 0);
    noticeView->SelectFontByName(font);
    noticeView->SetFlags(zCView::FLAG_CENTER_LINES);
    noticeView->SetFontColor(zRGBA(255, 255, 255, 255));
    noticeView->SetTextArea(256, 512, 8192 - 256, 8192 - 256);
    noticeView->AppendWrappedText(pendingNotice);
    zERR_WARNING("U: MENU: told the player: " + pendingNotice);
    // Cleared once shown, so the next layout does not open the same notice again.
    pendingNotice.clear();
}

// Detaches the view from its parent before deleting it, so the parent keeps no pointer to it.
// Harmless without an open notice.
void zCMenu::CloseNotice() {
    if (!noticeView) return;
    if (noticeView->GetOwner()) noticeView->GetOwner()->RemoveChild(noticeView);
    delete noticeView;
    noticeView = nullptr;
}

// ---------------------------------------------------------------------------
// Keys and selection

int zCMenu::HandleInput(int key) {
    // A notice takes the next key: the player has read it.
    if (noticeView) {
        CloseNotice();
        return 1;
    }
    zCMenuItem* target = GetSelectedItem();
    // Such an item passes left and right on to the item after it, while confirming and browsing
    // still act on the selected one.
    if (target && target->HasFlag(ITEM_VALUE_KEYS_TO_NEXT) && selected + 1 < GetNumItems())
        target = items[static_cast<size_t>(selected + 1)];
    bool wrap = false;
    // Mouse and secondary keys are first mapped to the few keys handled below. Space becomes right
    // with wrap set, the only key that asks ChangeValue to wrap.
    switch (key) {
    case MOUSE_WHEELUP: key = KEY_UPARROW; break;
    case MOUSE_WHEELDOWN:
    case KEY_TAB: key = KEY_DOWNARROW; break;
    case KEY_SPACE:
        key = KEY_RIGHTARROW;
        wrap = true;
        break;
    case MOUSE_BUTTONLEFT: key = KEY_RETURN; break;
    case MOUSE_BUTTONRIGHT: key = KEY_ESCAPE; break;
    default: break;
    }
    switch (key) {
    case KEY_ESCAPE:
        PlaySound(soundEscape);
        SetEvent(EVT_ESCAPE);
        exitState = 1;
        break;
    case KEY_RETURN:
        // Without a selected item, return does nothing and the menu stays open.
        if (zCMenuItem* item = GetSelectedItem()) {
            PlaySound(soundSelect);
            OnItemExecuted(item);
            SetEvent(EVT_CONFIRM);
            exitState = 2;
        }
        break;
    case KEY_UPARROW:
        SelectPrevious();
        PlaySound(soundBrowse);
        SetEvent(EVT_MOVED_UP);
        break;
    case KEY_DOWNARROW:
        SelectNext();
        PlaySound(soundBrowse);
        SetEvent(EVT_MOVED_DOWN);
        break;
    case KEY_LEFTARROW:
        if (target) target->ChangeValue(-1, wrap);
        break;
    case KEY_RIGHTARROW:
        if (target) target->ChangeValue(+1, wrap);
        break;
    default: break;
    }
    timerAccu += frameTimer ? static_cast<int>(frameTimer->frameMillisInt) : 0;
    // The event comes when the sum exceeds the period, not when it reaches it: with a period of
    // 100 and frames of 50, on the third call. The excess is dropped, not carried over.
    if (timerAccu > script.timerPeriod) {
        timerAccu = 0;
        SetEvent(EVT_TICK);
    }
    return 1;
}

// Moves to the next selectable item, wrapping at the end: from index 2 of 3 items it tries (2 + 1)
// % 3 = 0 first. If no other item can be selected, the selection stays and no select or deselect
// event is sent. Without a selection it does nothing.
void zCMenu::SelectNext() {
    const int count = GetNumItems();
    if (count == 0 || selected < 0 || selected >= count) return;
    zCMenuItem* old = items[static_cast<size_t>(selected)];
    old->SetActive(false);
    int found = selected;
    int i = selected;
    for (int n = 0; n < count; ++n) {
        i = (i + 1) % count;
        if (items[static_cast<size_t>(i)]->IsSelectable()) {
            found = i;
            break;
        }
    }
    if (found != selected) {
        OnItemDeselected(old);
        selected = found;
        OnItemSelected(items[static_cast<size_t>(selected)]);
    }
    items[static_cast<size_t>(selected)]->SetActive(true);
}

void zCMenu::SelectPrevious() {
    const int count = GetNumItems();
    if (count == 0 || selected < 0 || selected >= count) return;
    zCMenuItem* old = items[static_cast<size_t>(selected)];
    old->SetActive(false);
    int found = selected;
    int i = selected;
    for (int n = 0; n < count; ++n) {
        // Adding count keeps the left side from going negative, as -1 % 3 is -1 in C++. From index
        // 0 of 3 items this gives 2.
        i = (i + count - 1) % count;
        if (items[static_cast<size_t>(i)]->IsSelectable()) {
            found = i;
            break;
        }
    }
    if (found != selected) {
        OnItemDeselected(old);
        selected = found;
        OnItemSelected(items[static_cast<size_t>(selected)]);
    }
    items[static_cast<size_t>(selected)]->SetActive(true);
}

// ---------------------------------------------------------------------------
// Execution

bool zCMenu::CallItemEvent(zCMenuItem* item, int event) {
    // A result counts only if the item really had a function for the event, so items without one
    // cannot end the menu.
    bool called = false;
    const int result = item->CallEvent(event, called);
    return called && result != 0;
}

// Runs the confirmed item's actions in order up to the first empty one, then calls its functions
// for the pending events. Returns true if the menu is to end. An action that asks for the end does
// not stop the later actions, but it does skip the events.
bool zCMenu::ProcessSelection() {
    if (exitState == 1) return true;
    bool end = false;
    if (exitState == 2 && selected >= 0 && selected < GetNumItems()) {
        zCMenuItem* item = items[static_cast<size_t>(selected)];
        for (int i = 0; i < zTMenuItemScript::kActions && item->GetActionKind(i) != 0; ++i) {
            if (DoMenuAction(item->GetActionKind(i), item->GetActionParam(i), 0)) end = true;
            // Keys during a sub-menu or a modal run may move the selection:
            // the actions and events stay those of the executed item.
            if (item->WasCancelled()) break;
            StepFrame(false);
        }
        if (!end && !item->WasCancelled()) {
            for (int k = 1; k <= 8; ++k) {
                if (events[static_cast<size_t>(k)] && CallItemEvent(item, k)) end = true;
                StepFrame(false);
            }
        }
    }
    // Events are spent after one pass, and the input handler is switched on again because a
    // sub-menu may have taken it.
    events.fill(0);
    EnableInputHandler(1);
    return end;
}

// Carries out one action and returns true if this menu must end as well.
bool zCMenu::DoMenuAction(int kind, const zSTRING& parameter, int number) {
    (void)number;
    switch (kind) {
    case ACTION_GO_BACK: exitState = 1; return true;
    case ACTION_OPEN_MENU: {
        zCMenu* sub = Find(parameter);
        if (!sub) {
            sub = new zCMenu();
            sub->LoadFromScript(parameter);
        }
        if (sub == this || std::find(openStack.begin(), openStack.end(), sub) != openStack.end()) {
            // A menu that is already running cannot run inside itself.
            zERR_WARNING("C: zmenu: the menu " + sub->GetName() + " is already open");
            return false;
        }
        // A caller that is to be hidden takes its views down for the run and lays them out afresh
        // afterwards, which sets the selection back to the script's start item.
        const bool hides = (sub->script.menuFlags & MENU_HIDES_CALLER) != 0;
        if (hides) ClearLayout();
        // The sub-menu's result is passed up. When a sub-menu ends through a confirmed end action
        // its Run gives true, so the calling menu closes too; after escape it gives false and the
        // caller goes on.
        const bool result = sub->Run();
        sub->EnableInputHandler(0);
        // The destructor also takes the menu out of the registry, so opening it next time reads
        // the script again. Persistent menus keep their state.
        if (!sub->persistent) delete sub;
        if (hides) LayoutItems();
        return result;
    }
    case ACTION_RUN_ITEM: {
        zCMenuItem* item = zCMenuItem::Create(parameter);
        if (!item) return false;
        bool result = false;
        // An item that is not on the screen is opened in this menu's window just for the modal run
        // and closed afterwards. One that is already open stays open.
        if (!item->IsOpen()) {
            item->OpenIn(window);
            result = item->RunModal();
            events[EVT_ITEM_ACCEPTED] = item->WasCancelled() ? 0 : 1;
            zCMenuItem* sel = GetSelectedItem();
            for (int k = 1; k <= 8; ++k) {
                if (events[static_cast<size_t>(k)] && sel && CallItemEvent(sel, k)) result = true;
                StepFrame(true);
            }
            item->Close();
        } else {
            result = item->RunModal();
            events[EVT_ITEM_ACCEPTED] = item->WasCancelled() ? 0 : 1;
        }
        // Gives back the use that Create handed out, on both paths.
        item->ReleaseUse();
        return result;
    }
    case ACTION_END_MENU:
        // The parameter is left in the options, where code outside the menu can read which action
        // ended it.
        if (zoptions) zoptions->SetString("INTERNAL", "menuAction", parameter);
        if (parameter == "NEW_GAME" && !inGame) {
            if (!soundNewGame && g_soundSystem) {
                soundNewGame = g_soundSystem->CreateSoundFromScript("NEWGAME");
                if (soundNewGame) soundNewGame->SetHaltProtection(true);
            }
            PlaySound(soundNewGame);
        }
        return true;
    case ACTION_CONSOLE_LINE:
        // Words are counted from 1 and the first empty one ends the loop. "a|b" runs the lines A
        // and B, in that order.
        for (int n = 1;; ++n) {
            const zSTRING word = zMenuWord(parameter, n, "|");
            if (word.empty()) break;
            zCConsole::mainConsole.RunCommandLine(word.Upper());
        }
        return false;
    case ACTION_SOUND:
        if (g_soundSystem) {
            zCSoundFX* sound = g_soundSystem->CreateSoundFromScript(parameter);
            if (sound) {
                g_soundSystem->Start2DSimple(sound, 0);
                // Gives back the local reference at once, since the menu does not keep this sound
                // as it keeps its own.
                sound->Release();
            }
        }
        return false;
    case ACTION_GAME_COMMAND: return RunCommandText(parameter);
    default: return false;
    }
}

bool zCMenu::RunCommandText(const zSTRING& text) {
    (void)zMenuWord(text, 1, " ");
    (void)zMenuWord(text, 2, " ");
    return false;
}
