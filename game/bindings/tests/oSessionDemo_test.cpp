// The game session on the demo module as the program drives it: the game
// manager over a new game of the demo level, its keys, the console's saves,
// the load menu's entry and the cutscene history, across a restart of the
// program; the zone music heard in a new game; the hero's inventory, the
// game menu and the map as the player reaches them by keys through the
// platform's input; the options the menu applies and the focus's
// highlight; a video's keys.
#include "engine/audio/zMusic.h"
#include "engine/audio/zSndMSS.h"
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zViewBase.h"
#include "engine/render/zVobLightSet.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zBspTree.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zMenuItem.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDialog.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zMover.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAIHuman.h"
#include "game/bindings/oGameExternal.h"
#include "game/bindings/tests/oFramePicture_testsupport.h"
#include "game/combat/oDamage.h"
#include "game/cutscene/oCSManager.h"
#include "game/cutscene/oCSTrigger.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oDocumentManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMobFire.h"
#include "game/items/oMobInter.h"
#include "game/items/oQuestLog.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oBinkPlayer.h"
#include "game/session/oGame.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oGameConsoles.h"
#include "game/session/oGameInfo.h"
#include "game/session/oGameManager.h"
#include "game/session/oGameOptions.h"
#include "game/session/oGame_internal.h"
#include "game/session/oMenu_Log.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSavegame.h"
#include "game/session/oTrigger.h"
#include "game/session/oVob.h"
#include "game/session/oWorld.h"
#include "platform/input/input.h"
#include "platform/sound/sound.h"
#include "platform/video/video.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kGameScript = "CONTENT\\TARVOS.SRC";

class SessionDemoTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }
};

// The engine as the program starts it. The menu switch is off: the main
// menu, when it opens, ends the game instead of waiting for the player.
void StartDemoEngine(const char* commandLine = "-zwindow -nomenu") {
    ParseCommandLine(commandLine);
    ASSERT_TRUE(CreateApplicationWindow(true));
    void* window = plat::MainWindowHandle();
    ASSERT_EQ(StartEngine(window), 1);
    zInstallObjectFactory(new oCObjectFactory());
    InstallGameScriptFunctions();
    // The game's cutscene classes, as the program (linked whole) has them.
    (new oCCSManager())->Release();
    (new oCCSTrigger())->Release();
}

// A new game of the demo level, driven by the manager (on a started engine);
// with `views`, what the program's start adds: the session's screen views
// (the conversation's window among them), the body states' flags from the
// script (which decide what breaks off for an item screen) and the menus.
void StartNewDemoGame(CGameManager& manager, bool views = false) {
    auto* game = new oCGame();
    ogame = game;
    manager.AssignSession(game);
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    zCScriptParser::SetReparse(false);
    if (views) {
        game->CreateView();
        oCNpc::InitPerceptions();
        zCMenu::CreateParser();
        RegisterMenuScriptFunctions(*zCMenu::GetParser());
        zCMenu::Startup();
    }
    game->SetUpCutsceneSystem();
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    // The views' places, as the menu's new game sets them.
    if (views) game->UpdateViewLayout();
    ASSERT_TRUE(game->AsGameWorld() && oCGame::GetHero() && game->QueryCamera());
    game->SetForcedFrameTime(0.1f);
}

void StartDemoGame(CGameManager& manager, bool views = false) {
    StartDemoEngine();
    StartNewDemoGame(manager, views);
}

// A new game of the demo level past the silent frames after the placement.
oCGame& SettledDemoGame(CGameManager& manager) {
    StartDemoGame(manager);
    oCGame& game = *manager.GetSession();
    for (int i = 0; i < 40; ++i) {
        game.DrawFrame();
        zCEventManager::ProcessActiveManagers();
    }
    return game;
}

zCCSPlayer* Cutscenes(oCGame& game) {
    return game.AsGameWorld() ? zDYNAMIC_CAST<zCCSPlayer>(game.AsGameWorld()->GetCutscenePlayer()) : nullptr;
}

// Frames of the session until `done`: the world's drawing steps the event
// queues and the cutscene player, which these tests do by hand.
template <class Done>
bool RunUntil(oCGame& game, int frames, const Done& done) {
    for (int i = 0; i < frames && !done(); ++i) {
        game.DrawFrame();
        zCEventManager::ProcessActiveManagers();
        if (zCCSPlayer* player = Cutscenes(game)) player->ProcessFrame();
    }
    return done();
}

oCNpc* Person(oCGame& game, const char* instance) {
    for (oCNpc* npc : game.AsGameWorld()->GetNpcList())
        if (npc->QueryInstanceName() == instance) return npc;
    return nullptr;
}

// Picks a line of the conversation's choice list by its text.
void Choose(oCGame& game, const std::string& text) {
    zCViewDialogChoice* list = game.GetDialogueManager()->GetChoiceView();
    std::vector<std::string> shown;
    for (zCViewPrintLine* line : list->GetLines()) shown.emplace_back(line->text);
    const auto it = std::find(shown.begin(), shown.end(), text);
    ASSERT_NE(it, shown.end()) << text;
    const int index = static_cast<int>(it - shown.begin());
    list->HandleInput(index == 0 ? 11 : index + 1);  // the number key
    list->HandleInput(28);  // Return
    game.DrawFrame();
}

void PlaceAt(zCVob& vob, const zVECTOR3& at) {
    const bool stat = vob.GetCollDetStat(), dyn = vob.GetCollDetDyn();
    vob.SetCollDet(false);
    vob.SetWorldPos(at);
    vob.SetCollDetStat(stat);
    vob.SetCollDetDyn(dyn);
}

void ExpectHeroAt(const zVECTOR3& at, const char* when) {
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr) << when;
    const zVECTOR3 pos = hero->GetWorldPos();
    EXPECT_NEAR(pos.x, at.x, 1.0f) << when;
    EXPECT_NEAR(pos.z, at.z, 1.0f) << when;
}

// A fire place beside the hero whose flames are a one-object tree of the
// world folder, lit as a trigger lights it.
void LightAFireBesideTheHero(oCGame& game) {
    oCWorld* world = game.AsGameWorld();
    auto* flame = new zCVob();
    flame->SetObjectName("DEMO_FLAME");
    world->InsertVob(flame);
    ASSERT_TRUE(world->ExportVobSubtree("FIRETREE_DEMO.VLK", flame, 0, 0));
    world->DetachVob(flame);
    flame->Release();
    auto* fire = new oCMobFire();
    fire->SetObjectName("DEMO_CAMPFIRE");
    fire->SetFireVobtreeName("FIRETREE_DEMO.VLK");
    fire->SetCollDet(false);
    fire->SetWorldPos(oCGame::GetHero()->GetWorldPos() + zVECTOR3(300, 0, 0));
    world->InsertVob(fire);
    fire->GetEventManager()->OnTrigger(oCGame::GetHero(), oCGame::GetHero());
    fire->Release();
}

// The fire burns with exactly one flame tree.
void ExpectTheFireBurns(oCGame& game, const char* when) {
    auto* fire = zDYNAMIC_CAST<oCMobFire>(game.AsGameWorld()->LookupVobByName("DEMO_CAMPFIRE"));
    ASSERT_NE(fire, nullptr) << when;
    EXPECT_EQ(fire->GetState(), 1) << when;
    EXPECT_NE(fire->GetFireVobtree(), nullptr) << when;
    std::vector<zCVob*> flames;
    game.AsGameWorld()->LookupVobsByName("DEMO_FLAME", flames);
    EXPECT_EQ(flames.size(), 1u) << when;
}

// The player at the keyboard: a key goes down in one pass of the game
// manager's main loop and up in the next, through the platform's input; the
// game manager takes the keys behind the session, as in the program.
class Player {
public:
    explicit Player(CGameManager& m) : manager(m), game(*m.GetSession()) {
        // The key table of the ini's defaults, as the program binds it.
        if (zinput) zinput->BindKeys(0);
        manager.EnableInputHandler(1);
        game.MoveHandlerToFront();
    }
    ~Player() { manager.EnableInputHandler(0); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // One pass of the main loop: the system's events, one key for the
    // handlers, the session's frame.
    void Frame() {
        for (int code : releasing) plat::PushKeyEvent(code, false);
        releasing.clear();
        PumpSystemEvents();
        zCInputCallback::DispatchKey();
        game.DrawFrame();
        zCEventManager::ProcessActiveManagers();
    }
    template <class Done>
    bool FramesUntil(int frames, const Done& done) {
        for (int i = 0; i < frames && !done(); ++i) Frame();
        return done();
    }
    void Frames(int n) {
        FramesUntil(n, [] { return false; });
    }
    // Down, and up in the next pass, which hands the key to the handlers.
    void PressCode(int code) {
        plat::PushKeyEvent(code, true);
        releasing.push_back(code);
        Frame();
        Frame();
    }
    // The first keyboard key bound to the logical key.
    static int KeyOf(int logical) {
        const zTKeyBinding* binding = zinput ? zinput->GetBinding(logical) : nullptr;
        for (int i = 0; binding && i < binding->codes.GetNum(); ++i)
            if (binding->codes[i] > 0 && binding->codes[i] < 256) return binding->codes[i];
        ADD_FAILURE() << "logical key " << logical << " is bound to no keyboard key";
        return 0;
    }
    void Press(int logical) { PressCode(KeyOf(logical)); }
    // The logical key held down until `done` (at most `frames` passes), then let go.
    template <class Done>
    bool HoldUntil(int logical, int frames, const Done& done) {
        const int code = KeyOf(logical);
        plat::PushKeyEvent(code, true);
        const bool ok = FramesUntil(frames, done);
        releasing.push_back(code);
        Frame();
        return ok;
    }

private:
    CGameManager& manager;
    oCGame& game;
    std::vector<int> releasing;
};

// A new game of the demo level whose hero carries the map of the valley,
// past the silent frames after the placement.
oCItem* GiveTheMap(oCGame& game, Player& player) {
    oCNpc* hero = oCGame::GetHero();
    hero->CreateInvItems(game.GetGameParser().FindSymbolIndex("ITWR_MAP_DEMOLEVEL"), 1);
    player.Frames(40);
    return hero->FindInventoryItemByName("ITWR_MAP_DEMOLEVEL", 1);
}

// The hero beside Bram speaks to him as the action key does: once the game
// draws (past the silent frames after the placement) and Bram listens (his
// routine's state gives him his senses), his talk state starts the
// conversation.
void StartTheTalkWithBram(oCGame& game, oCNpc& hero, oCNpc& bram) {
    constexpr int kAssessTalk = 19;
    PlaceAt(hero, bram.GetWorldPos() + zVECTOR3(120, 0, 0));
    ASSERT_TRUE(RunUntil(game, 200, [&] { return !game.IsSkippingDrawing() && bram.HasPerception(kAssessTalk); }));
    ASSERT_TRUE(bram.AssessTalk(&hero));
}

// The text lines the view holds, oldest first, joined by blanks (a line
// broken to fit reads as one again).
std::string ViewText(zCView* view) {
    std::string out;
    if (!view) return out;
    const auto& lines = view->GetTextLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string line = (*it)->text.ToChar();
        // A broken line keeps the blank it was broken at.
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!out.empty()) out += ' ';
        out += line;
    }
    return out;
}

// Whether a person's head (near the top of his box) lands in the picture
// of the camera that draws the session: in front of the camera, inside the
// picture's edges.
bool InTheFrame(oCGame& game, zCVob* vob) {
    zCViewCamera* camera = game.QueryCamera();
    zCVob* eye = camera ? camera->GetCameraVob() : nullptr;
    if (!eye) return false;
    const zTAlignedBox3D box = vob->GetBBox3DWorld();
    const zVECTOR3 head((box.mins.x + box.maxs.x) * 0.5f, box.mins.y + (box.maxs.y - box.mins.y) * 0.85f,
                        (box.mins.z + box.maxs.z) * 0.5f);
    const zVECTOR3 p = eye->trafoOSToWS.InverseRigid() * head;
    if (p.z <= camera->GetNearClipDistance()) return false;
    float x = 0, y = 0;
    camera->ProjectToScreen(p, x, y);
    return x >= camera->viewportX0 && x <= camera->viewportX1 && y >= camera->viewportY0 && y <= camera->viewportY1;
}

// The picture of the game's world seen from a place towards another, drawn
// by the world as the session draws it (its sky, its light settings), with
// a camera of its own; `frames` frames settle the sky and the lights.
demopicture::FramePicture LookFrom(oCGame& game, const zVECTOR3& from, const zVECTOR3& at, int frames = 3) {
    zCWorld* world = game.QueryWorld();
    zCViewCamera* gameCamera = game.QueryCamera();
    auto* eye = new zCVob;
    eye->SetDontWriteIntoArchive(true);
    eye->SetCollDet(false);
    world->InsertVob(eye);
    eye->SetWorldPos(from);
    zVECTOR3 dir = at - from;
    dir.Normalize();
    eye->FaceDirection(dir);
    zCViewCamera camera;
    camera.BindView(zCViewBase::screen);
    camera.SetFarClipDistance(8000.0f);
    camera.SetCameraVob(eye);
    for (int i = 0; i < frames; ++i) {
        ztimer.SetFrameTime(0.0f);
        zrenderer->StartFrame();
        zrenderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
        world->Render(camera);
        zrenderer->FlushAlphaSortQueue();
        zrenderer->FinishFrame();
    }
    zrenderer->Vid_Present(1, nullptr, nullptr);
    demopicture::FramePicture shot = demopicture::ReadTheScreen();
    camera.SetCameraVob(nullptr);
    zCViewCamera::activeCam = gameCamera;
    world->DetachVob(eye);
    eye->Release();
    return shot;
}

// The mean of red, green and blue over a square of a tenth of the
// picture's width around a point given in fractions of its size.
double Brightness(const demopicture::FramePicture& shot, float fx, float fy) {
    const int half = shot.width / 20;
    const int cx = static_cast<int>(fx * shot.width), cy = static_cast<int>(fy * shot.height);
    double sum = 0;
    int count = 0;
    for (int y = std::max(0, cy - half); y < std::min(shot.height, cy + half); ++y)
        for (int x = std::max(0, cx - half); x < std::min(shot.width, cx + half); ++x) {
            const auto c = shot.At(x, y);
            sum += c.r + c.g + c.b;
            count += 3;
        }
    return count ? sum / count : -1.0;
}

// A frame of the status screen as the running game draws it, over the
// game's own frame (once its views have faded in), read back with the pixel places of its window and of its
// attribute rows' titles and values; the screen is left after that frame.
struct StatusScreenShot {
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    demopicture::FramePicture picture;
    Rect window;
    std::vector<std::pair<Rect, Rect>> rows;  // title, value
};
StatusScreenShot g_statusShot;

void DrawTheStatusScreenOnceAndLeave() {
    // The game behind the menu, as the running game draws its menus.
    GameMenuDrawBackground();
    // The menu's views fade in over their first frames.
    static int frames = 0;
    if (++frames < 20) return;
    g_statusShot.picture = demopicture::ReadTheScreen();
    zCMenu* menu = zCMenu::GetTopMenu();
    if (!menu) return;
    StatusScreenShot::Rect& w = g_statusShot.window;
    if (menu->GetWindowView()) menu->GetWindowView()->GetPixelRect(w.x, w.y, w.w, w.h);
    const auto rectOf = [](const std::string& name) {
        StatusScreenShot::Rect r;
        if (zCMenuItem* item = zCMenuItem::FindByName(name.c_str())) {
            item->GetPixelRect(r.x, r.y, r.w, r.h);
            item->ReleaseUse();
        }
        return r;
    };
    for (int n = 1; n <= 4; ++n) {
        const std::string base = "MENU_ITEM_ATTRIBUTE_" + std::to_string(n);
        g_statusShot.rows.emplace_back(rectOf(base + "_TITLE"), rectOf(base));
    }
    menu->exitState = 1;
}

}  // namespace

// A lit fire burns on through a save, after loading it, and after loading
// it again in the next program run; a world file the console writes holds
// no flames.
TEST_F(SessionDemoTest, ABurningFireBurnsAfterSaveAndLoadAndAfterARestart) {
    enginetest::RunInChild([&] {
        StartDemoEngine();
        {
            CGameManager manager;
            StartNewDemoGame(manager);
            oCGame& game = *manager.GetSession();
            LightAFireBesideTheHero(game);
            ExpectTheFireBurns(game, "lit");
            ASSERT_TRUE(manager.WriteSavegame(4));
            ExpectTheFireBurns(game, "after the save");

            zSTRING answer;
            ASSERT_TRUE(game.EvalConsoleLine("SAVE VLK FIRECHECK.VLK", answer));
            std::ifstream file(root / "_WORK" / "DATA" / "WORLDS" / "FIRECHECK.VLK", std::ios::binary);
            const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(written.empty()) << answer;
            EXPECT_NE(written.find("DEMO_CAMPFIRE"), std::string::npos);
            EXPECT_EQ(written.find("DEMO_FLAME"), std::string::npos) << "the flames were written";
            ExpectTheFireBurns(game, "after the world file");

            ASSERT_TRUE(manager.LoadSavegame(4));
            ExpectTheFireBurns(game, "after the load");
            ASSERT_TRUE(manager.WriteSavegame(4));
        }
        CGameManager manager;
        StartNewDemoGame(manager);
        oCGame& game = *manager.GetSession();
        EXPECT_EQ(game.AsGameWorld()->LookupVobByName("DEMO_CAMPFIRE"), nullptr);
        ASSERT_TRUE(manager.LoadSavegame(4));
        ExpectTheFireBurns(game, "after the load in the next run");
    });
}

// Escape on the open inventory closes it (the menu does not open over it);
// once it is closed Escape opens the menu.
TEST_F(SessionDemoTest, EscapeClosesTheInventoryAndOnlyThenOpensTheMenu) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        Player player(manager);
        player.Frames(40);
        oCNpcInventory& inventory = oCGame::GetHero()->QueryInventory();
        player.Press(GAME_INVENTORY);
        ASSERT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
        player.PressCode(KEY_ESCAPE);
        player.Frames(5);
        EXPECT_FALSE(inventory.IsOpen()) << "Escape left the inventory open";
        EXPECT_FALSE(manager.IsExitGameSet()) << "the menu opened over the inventory";
        player.PressCode(KEY_ESCAPE);
        EXPECT_TRUE(player.FramesUntil(5, [&] { return manager.IsExitGameSet(); })) << "no menu after it closed";
    });
}

// A save while the inventory screen is open leaves the screen as it was:
// every item stays listed, not only the equipped ones.
TEST_F(SessionDemoTest, ASaveKeepsTheOpenInventorysItemsListed) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        ASSERT_NE(GiveTheMap(game, player), nullptr);
        oCNpcInventory& inventory = oCGame::GetHero()->QueryInventory();
        player.Press(GAME_INVENTORY);
        ASSERT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
        const int listed = inventory.GetNumItems();
        ASSERT_TRUE(manager.WriteSavegame(1));
        player.Frames(2);
        EXPECT_TRUE(inventory.IsOpen());
        EXPECT_EQ(inventory.GetNumItems(), listed);
        EXPECT_NE(inventory.FindByInstance(game.GetGameParser().FindSymbolIndex("ITWR_MAP_DEMOLEVEL")), nullptr)
            << "the unequipped map is no longer listed";
    });
}

// The map used from the inventory: the inventory closes and the map shows;
// Escape closes the map; then Tab opens and closes the inventory, the hero
// stays in the world and walks by his keys.
TEST_F(SessionDemoTest, TheMapUsedFromTheInventoryShowsAndLeavesTheHeroPlaying) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        oCNpc* hero = oCGame::GetHero();
        oCItem* map = GiveTheMap(game, player);
        ASSERT_NE(map, nullptr);
        oCNpcInventory& inventory = hero->QueryInventory();
        oCDocumentManager* documents = game.GetDocumentManager();
        player.Press(GAME_INVENTORY);
        ASSERT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
        for (int i = 0; i < inventory.GetNumItems() && inventory.GetSelectedItem() != map; ++i)
            player.Press(GAME_RIGHT);
        ASSERT_EQ(inventory.GetSelectedItem(), map);
        player.Press(GAME_ACTION);
        ASSERT_TRUE(player.FramesUntil(100, [&] { return documents->IsShowing(); })) << "the map never showed";
        EXPECT_FALSE(inventory.IsOpen());
        player.PressCode(KEY_ESCAPE);
        EXPECT_TRUE(player.FramesUntil(5, [&] { return !documents->IsShowing(); }));
        EXPECT_FALSE(manager.IsExitGameSet()) << "the key that closed the map opened the menu";
        ASSERT_TRUE(player.FramesUntil(100, [&] { return hero->QueryInteractItemState() == -1; }));

        player.Press(GAME_INVENTORY);
        EXPECT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
        player.Press(GAME_INVENTORY);
        EXPECT_TRUE(player.FramesUntil(10, [&] { return !inventory.IsOpen(); })) << "Tab did not close it";
        EXPECT_EQ(hero->GetHomeWorld(), game.QueryWorld()) << "the hero left the world";
        EXPECT_NE(hero->FindInventoryItemByName("ITWR_MAP_DEMOLEVEL", 1), nullptr) << "the map was used up";
        const zVECTOR3 before = hero->GetWorldPos();
        const int up = Player::KeyOf(GAME_UP);
        plat::PushKeyEvent(up, true);
        player.Frames(30);
        plat::PushKeyEvent(up, false);
        player.Frames(2);
        EXPECT_GT((hero->GetWorldPos() - before).Length(), 30.0f) << "the hero does not walk";
        EXPECT_EQ(hero->GetHomeWorld(), game.QueryWorld());
    });
}

// The hero, put at a spot and facing along a direction, drops the map of
// the valley from his inventory screen with the key that drops the selected
// item. Returns the map (one reference the caller releases) once it lies in
// the world and the hero's messages are done, or null.
oCItem* DropTheMapAt(oCGame& game, Player& player, const zVECTOR3& at, const zVECTOR3& facing) {
    oCNpc* hero = oCGame::GetHero();
    oCItem* map = GiveTheMap(game, player);
    if (!map) return nullptr;
    map->AddReference();
    PlaceAt(*hero, at);
    hero->FaceDirection(facing);
    player.Frames(10);
    oCNpcInventory& inventory = hero->QueryInventory();
    player.Press(GAME_INVENTORY);
    EXPECT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
    for (int i = 0; i < inventory.GetNumItems() && inventory.GetSelectedItem() != map; ++i) player.Press(GAME_RIGHT);
    EXPECT_EQ(inventory.GetSelectedItem(), map);
    player.Press(GAME_SMOVE);
    const bool dropped = player.FramesUntil(
        200, [&] { return map->GetHomeWorld() == game.QueryWorld() && hero->GetEventManager()->IsIdle(false); });
    EXPECT_TRUE(dropped) << "the map was not dropped, or the hero's drop never ended";
    EXPECT_EQ(hero->FindInventoryItemByName("ITWR_MAP_DEMOLEVEL", 1), nullptr) << "the map is still carried";
    if (dropped) return map;
    map->Release();
    return nullptr;
}

// Dropped in the middle of the room, the map lies on the floor beside the
// hero, and nothing says there was no room for it.
TEST_F(SessionDemoTest, AMapDroppedInTheRoomLiesOnTheFloorBesideTheHero) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        testsupport::LogCapture log;
        oCItem* map = DropTheMapAt(game, player, zVECTOR3(0, 100, 0), zVECTOR3(0, 0, 1));
        ASSERT_NE(map, nullptr);
        player.Frames(40);  // it falls to the floor
        const zVECTOR3 hero = oCGame::GetHero()->GetWorldPos(), lies = map->GetWorldPos();
        EXPECT_LT(std::hypot(lies.x - hero.x, lies.z - hero.z), 120.0f);
        EXPECT_LT(lies.y, hero.y) << "the map hangs in the air";
        EXPECT_GT(lies.y, -5.0f) << "the map fell through the floor";
        EXPECT_EQ(log.Count("U:VOBAI:Not enough space"), 0);
        map->Release();
    });
}

// Dropped in the room's north-west corner, pressed against the north wall
// and facing west, the hand is in the wall and the move AI finds no room for
// the map: it is put down where the hand is all the same, and the log says
// there was not enough space.
TEST_F(SessionDemoTest, AMapDroppedWhereThereIsNoRoomIsPutDownAndTheLogSaysSo) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        testsupport::LogCapture log;
        oCItem* map = DropTheMapAt(game, player, zVECTOR3(-360, 100, 390), zVECTOR3(-1, 0, 0));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(log.Count("U:VOBAI:Not enough space"), 1);
        map->Release();
    });
}

// The map key shows the map of the valley over the scene: the parchment
// covers the picture with the valley's ring road on it; pressed again, it
// closes the map.
TEST_F(SessionDemoTest, TheMapKeyDrawsTheMapOfTheValley) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        ASSERT_NE(GiveTheMap(game, player), nullptr);
        using Rgb = demopicture::FramePicture::Rgb;
        const auto parchment = [](const Rgb& c) {
            return c.r > 195 && c.r < 235 && c.g > 175 && c.g < 215 && c.b > 130 && c.b < 170;
        };
        const auto meadow = [](const Rgb& c) {
            return std::abs(c.r - 150) < 12 && std::abs(c.g - 176) < 12 && std::abs(c.b - 110) < 12;
        };
        const auto share = [](const demopicture::FramePicture& shot, const auto& test) {
            return static_cast<double>(shot.Find(test, 0, 0, shot.width, shot.height).count) /
                   std::max(1, shot.width * shot.height);
        };
        const demopicture::FramePicture scene = demopicture::DrawAndRead(&game);
        ASSERT_GT(scene.width, 0);
        player.Press(GAME_SCREEN_MAP);
        oCDocumentManager* documents = game.GetDocumentManager();
        ASSERT_TRUE(player.FramesUntil(100, [&] { return documents->IsShowing(); })) << "the map key showed nothing";
        player.Frames(20);  // the page fades in
        const demopicture::FramePicture shot = demopicture::DrawAndRead(&game);
        // The page covers the picture: its parchment (a quarter of the
        // picture) and the meadow north of the corridor (more still).
        EXPECT_GT(share(shot, parchment), 0.15) << "no map page drawn";
        EXPECT_GT(share(shot, parchment), 2 * share(scene, parchment)) << "the scene's own colours";
        EXPECT_GT(share(shot, meadow), 0.2) << "no meadow drawn";
        EXPECT_GT(share(shot, meadow), 2 * share(scene, meadow)) << "the scene's own colours";
        player.Press(GAME_SCREEN_MAP);
        EXPECT_TRUE(player.FramesUntil(5, [&] { return !documents->IsShowing(); }));
    });
}

// The hero's status screen opened by its key right after a new game (the
// scene is still silent then), drawn as the running game draws its menus
// over the game: a panel fills its window, and
// on each attribute row the title's letters end before the value's begin,
// the value (its figures) written in its own box.
TEST_F(SessionDemoTest, TheStatusScreenWritesTitlesAndValuesApartOnAPanel) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        Player player(manager);
        player.Frames(5);  // still in the silent frames after the placement
        // The menus' hooks of the running game; the picture is read in the
        // frame the game draws behind the menu.
        zCMenu::enterCallback = [] {
            GameMenuEnterHook();
            zCMenu::frameCallback = &DrawTheStatusScreenOnceAndLeave;
        };
        zCMenu::leaveCallback = &GameMenuLeaveHook;
        player.Press(GAME_SCREEN_STATUS);
        zCMenu::enterCallback = nullptr;
        zCMenu::leaveCallback = nullptr;
        zCMenu::frameCallback = nullptr;
        const demopicture::FramePicture& shot = g_statusShot.picture;
        ASSERT_GT(shot.width, 0) << "the status screen drew no frame";
        EXPECT_EQ(zCMenu::GetOpenDepth(), 0) << "the screen stayed open";

        using Rgb = demopicture::FramePicture::Rgb;
        const auto ink = [](const Rgb& c) { return c.r + c.g + c.b > 3 * 170; };
        const auto black = [](const Rgb& c) { return c.r + c.g + c.b < 3 * 8; };
        const StatusScreenShot::Rect& w = g_statusShot.window;
        ASSERT_GT(w.w * w.h, 0);
        EXPECT_LT(shot.Find(black, w.x, w.y, w.x + w.w, w.y + w.h).count, w.w * w.h / 20) << "no panel behind the text";
        for (size_t i = 0; i < g_statusShot.rows.size(); ++i) {
            SCOPED_TRACE("attribute row " + std::to_string(i + 1));
            const auto& [title, value] = g_statusShot.rows[i];
            ASSERT_GT(title.w, 0);
            ASSERT_GT(value.w, 0);
            const int y0 = std::min(title.y, value.y), y1 = std::max(title.y + title.h, value.y + value.h);
            const auto titleInk = shot.Find(ink, title.x, y0, value.x, y1);
            const auto valueInk = shot.Find(ink, value.x, y0, value.x + value.w, y1);
            EXPECT_GT(titleInk.count, 0) << "no title written";
            EXPECT_GT(valueInk.count, 0) << "no value written";
            EXPECT_LT(titleInk.x1 + 3, valueInk.x0) << "the title runs into the value";
        }
    });
}

// The greeting's two lines, Bram's and then the hero's answer.
struct GreetingLine {
    const char* speaker;
    const char* line;
    bool bramSpeaks;
};
const GreetingLine kGreeting[] = {{"Bram", "A stranger! Not many come up the valley these days.", true},
                                  {"", "I am Tarvos.", false}};

// The hero greets Bram: each line is written in the conversation's window
// under its speaker's name (none for the hero's own) and stays there while
// it is spoken, and the dialogue camera's shot holds both speakers' heads in
// its picture.
TEST_F(SessionDemoTest, TheTalksLinesReachTheConversationWindowInTurnAndTheShotFramesBothSpeakers) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        oCNpc* hero = oCGame::GetHero();
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        game.SetForcedFrameTime(0.04f);
        StartTheTalkWithBram(game, *hero, *bram);
        zCView* subtitles = game.GetGameView(oCGame::GAME_VIEW_CONVERSATION);
        ASSERT_NE(subtitles, nullptr);
        for (const GreetingLine& line : kGreeting) {
            SCOPED_TRACE(line.line);
            ASSERT_TRUE(RunUntil(game, 600, [&] { return ViewText(subtitles).find(line.line) != std::string::npos; }))
                << ViewText(subtitles);
            // A few frames for the window to open and the shot to settle.
            RunUntil(game, 5, [] { return false; });
            ASSERT_NE(ViewText(subtitles).find(line.line), std::string::npos) << "the line went before it was read";
            if (*line.speaker) {
                EXPECT_EQ(ViewText(subtitles).rfind(line.speaker, 0), 0u) << ViewText(subtitles);
            }
            ASSERT_NE(game.QueryCameraAI(), nullptr);
            EXPECT_NE(game.QueryCameraAI()->GetDialogCam(), nullptr) << "no dialogue shot plays";
            EXPECT_TRUE(InTheFrame(game, bram)) << "Bram is out of the dialogue camera's picture";
            EXPECT_TRUE(InTheFrame(game, hero)) << "the hero is out of the dialogue camera's picture";
        }
    });
}

// The pixels that differ clearly between two pictures of the same size.
int ChangedPixels(const demopicture::FramePicture& a, const demopicture::FramePicture& b) {
    int changed = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        const auto& p = a.pixels[i];
        const auto& q = b.pixels[i];
        if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 30) ++changed;
    }
    return changed;
}

// The same greeting as the player sees it: once the conversation's window
// has opened, Bram's line stands in it at the top of the screen in the
// yellow of a person speaking to the player, the hero's in white, and both
// speakers leave their pixels in the dialogue shot's picture (the picture
// changes where each is left out).
TEST_F(SessionDemoTest, TheTalksLinesAndItsSpeakersAreSeenInThePicture) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        oCNpc* hero = oCGame::GetHero();
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        game.SetForcedFrameTime(0.04f);
        StartTheTalkWithBram(game, *hero, *bram);
        zCView* subtitles = game.GetGameView(oCGame::GAME_VIEW_CONVERSATION);
        ASSERT_NE(subtitles, nullptr);
        using Rgb = demopicture::FramePicture::Rgb;
        const auto yellow = [](const Rgb& c) { return c.r > 200 && c.g > 200 && c.b < 90; };
        const auto white = [](const Rgb& c) { return c.r > 200 && c.g > 200 && c.b > 200; };
        // The top of the screen, where the conversation's window stands.
        const auto top = [](const demopicture::FramePicture& shot, const auto& test) {
            return shot.Find(test, 0, 0, shot.width, shot.height / 4).count;
        };
        for (const GreetingLine& line : kGreeting) {
            SCOPED_TRACE(line.line);
            ASSERT_TRUE(RunUntil(game, 600, [&] { return ViewText(subtitles).find(line.line) != std::string::npos; }));
            // The window zooms open before it shows its text.
            ASSERT_TRUE(RunUntil(game, 50, [&] { return subtitles->IsOpen() != 0; })) << "the window never opened";
            ASSERT_NE(ViewText(subtitles).find(line.line), std::string::npos) << "the line went before it was read";
            game.SetForcedFrameTime(0.0f);
            const demopicture::FramePicture shot = demopicture::DrawAndRead(&game);
            ASSERT_GT(shot.width, 0);
            if (line.bramSpeaks) {
                EXPECT_GT(top(shot, yellow), 50) << "Bram's line is not on the screen";
            } else {
                EXPECT_GT(top(shot, white), 50) << "the hero's line is not on the screen";
                EXPECT_EQ(top(shot, yellow), 0);
            }
            for (oCNpc* speaker : {bram, hero}) {
                SCOPED_TRACE(speaker->GetName(0).ToChar());
                speaker->SetShowVisual(false);
                const demopicture::FramePicture without = demopicture::DrawAndRead(&game);
                speaker->SetShowVisual(true);
                ASSERT_EQ(without.pixels.size(), shot.pixels.size());
                EXPECT_GT(ChangedPixels(shot, without), shot.width * shot.height / 100) << "the speaker is not drawn";
            }
            game.SetForcedFrameTime(0.04f);
        }
    });
}

// Escape pressed while Bram speaks his first line: the menu may not open in
// a talk, so the key ends the line instead; the hero's answer follows at
// once, long before Bram's line would have run out.
TEST_F(SessionDemoTest, EscapeDuringALineEndsItAndOpensNoMenu) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        oCNpc* hero = oCGame::GetHero();
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        game.SetForcedFrameTime(0.04f);
        Player player(manager);
        StartTheTalkWithBram(game, *hero, *bram);
        zCView* subtitles = game.GetGameView(oCGame::GAME_VIEW_CONVERSATION);
        const std::string bramsLine = "A stranger!";
        ASSERT_TRUE(player.FramesUntil(200, [&] { return ViewText(subtitles).find(bramsLine) != std::string::npos; }))
            << ViewText(subtitles);
        player.Frames(5);
        ASSERT_NE(ViewText(subtitles).find(bramsLine), std::string::npos) << "the line ended by itself";

        player.PressCode(KEY_ESCAPE);
        EXPECT_FALSE(manager.IsExitGameSet()) << "the menu opened during the talk";
        EXPECT_EQ(ViewText(subtitles).find(bramsLine), std::string::npos) << "the line goes on";
        // Bram's line lasts five seconds: the answer comes within one.
        EXPECT_TRUE(player.FramesUntil(25, [&] {
            return ViewText(subtitles).find("I am Tarvos.") != std::string::npos;
        })) << ViewText(subtitles);
        EXPECT_FALSE(game.GetDialogueManager()->HasFinished());
    });
}

// While the hero talks to Bram the menu key opens no menu (nor allows
// saving); once the talk has ended it does.
TEST_F(SessionDemoTest, TheMenuKeyWaitsWhileTheHeroTalks) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        oCNpc* hero = oCGame::GetHero();
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        oCDialogueManager* talk = game.GetDialogueManager();
        PlaceAt(*hero, bram->GetWorldPos() + zVECTOR3(120, 0, 0));
        bram->GetEventManager()->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PROCESSINFOS, bram), hero);
        ASSERT_TRUE(RunUntil(game, 600, [&] {
            return talk->IsWaitingForSelection() && talk->GetMode() == oCDialogueManager::INFO_MGR_MODE_INFO;
        }));

        bool saving = true;
        EXPECT_FALSE(manager.IsMenuAllowed(saving));
        EXPECT_FALSE(saving);
        manager.HandleInput(KEY_ESCAPE);
        EXPECT_FALSE(manager.IsExitGameSet()) << "the menu opened during the talk";
        EXPECT_FALSE(talk->HasFinished());

        Choose(game, "Farewell.");
        ASSERT_TRUE(RunUntil(game, 600, [&] { return talk->HasFinished(); }));
        ASSERT_TRUE(RunUntil(game, 100, [&] { return manager.IsMenuAllowed(saving); }));
        EXPECT_TRUE(saving);
        EXPECT_EQ(manager.HandleInput(KEY_ESCAPE), 1);
        EXPECT_TRUE(manager.IsExitGameSet()) << "the menu stayed shut after the talk";
    });
}

// Escape pressed during each of the greeting's lines ends the line and its
// window with it: once the talk has ended by "Farewell." no subtitle window,
// empty or not, stays on the screen.
TEST_F(SessionDemoTest, LinesEndedByEscapeLeaveNoSubtitleWindowAfterTheTalk) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        oCNpc* hero = oCGame::GetHero();
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        oCDialogueManager* talk = game.GetDialogueManager();
        game.SetForcedFrameTime(0.04f);
        Player player(manager);
        StartTheTalkWithBram(game, *hero, *bram);
        zCView* subtitles = game.GetGameView(oCGame::GAME_VIEW_CONVERSATION);
        ASSERT_NE(subtitles, nullptr);
        for (const GreetingLine& line : kGreeting) {
            SCOPED_TRACE(line.line);
            ASSERT_TRUE(player.FramesUntil(200, [&] {
                return ViewText(subtitles).find(line.line) != std::string::npos;
            })) << ViewText(subtitles);
            player.Frames(5);
            player.PressCode(KEY_ESCAPE);
            EXPECT_EQ(ViewText(subtitles).find(line.line), std::string::npos) << "the line goes on";
        }
        ASSERT_TRUE(player.FramesUntil(300, [&] {
            return talk->IsWaitingForSelection() && talk->GetMode() == oCDialogueManager::INFO_MGR_MODE_INFO;
        }));
        // The choice list stands alone: the skipped line's window has closed.
        player.Frames(30);
        EXPECT_EQ(subtitles->GetOwner(), nullptr) << "the skipped line's window stays open over the choices";
        Choose(game, "Farewell.");
        ASSERT_TRUE(player.FramesUntil(600, [&] { return talk->HasFinished(); }));
        player.Frames(50);
        EXPECT_EQ(subtitles->GetOwner(), nullptr) << "a subtitle window stays on the screen after the talk";
        EXPECT_TRUE(subtitles->IsClosed() || !subtitles->IsOpen());
    });
}

// A talk ended while its choice list is still zooming open ends: the list
// closes, the dialogue ends and the hero walks again. Two things can end it
// in that half second: the developer key that puts the hero back on his feet
// (test mode) and another person's AI_StopProcessInfos.
TEST_F(SessionDemoTest, ATalkEndedWhileItsChoicesOpenEndsAndTheHeroMovesAgain) {
    enum class Ender {
        DeveloperKey,
        AnotherPerson
    };
    for (Ender ender : {Ender::DeveloperKey, Ender::AnotherPerson}) {
        SCOPED_TRACE(ender == Ender::DeveloperKey ? "the developer key" : "another person's AI_StopProcessInfos");
        enginetest::RunInChild([&] {
            CGameManager manager;
            StartDemoGame(manager, true);
            oCGame& game = *manager.GetSession();
            oCNpc* hero = oCGame::GetHero();
            oCNpc* bram = Person(game, "NPC_BRAM");
            oCNpc* guard = Person(game, "NPC_GUARD");
            ASSERT_TRUE(bram && guard);
            oCDialogueManager* talk = game.GetDialogueManager();
            zCViewDialogChoice* choices = talk->GetChoiceView();
            game.SetForcedFrameTime(0.04f);
            Player player(manager);
            StartTheTalkWithBram(game, *hero, *bram);
            ASSERT_TRUE(player.FramesUntil(600, [&] { return choices->IsOpening() != 0; }))
                << "the choice list never began to open";
            if (ender == Ender::DeveloperKey) {
                game.SetTestMode(true);
                constexpr int kKeyF8 = 66;
                plat::PushKeyEvent(kKeyF8, true);
                player.Frame();
                plat::PushKeyEvent(kKeyF8, false);
            } else {
                guard->GetEventManager()->ReceiveMessage(
                    new oCMsgConversation(oCMsgConversation::EV_STOPPROCESSINFOS, guard), hero);
            }
            ASSERT_TRUE(player.FramesUntil(5, [&] { return talk->QueryWaitingForEnd() || talk->HasFinished(); }))
                << "nothing asked the talk to end";
            EXPECT_FALSE(choices->IsOpen()) << "the list had opened before the talk was asked to end";
            EXPECT_TRUE(player.FramesUntil(100, [&] { return talk->HasFinished(); })) << "the talk never ends";
            EXPECT_FALSE(hero->IsMoveLocked()) << "the hero cannot move";
            player.Frames(30);
            EXPECT_FALSE(choices->IsOpen()) << "the choice list stays on the screen";
        });
    }
}

// The quest log screen as the player goes through it by keys: its menu's
// frame draws the game behind it, notes what the lists and the viewer show
// (a list shows when it stands on the screen) and presses the next key.
struct LogScreenLook {
    std::string lists[oCMenu_Log::kNumLists];  // "-" for a list not on the screen
    std::string viewer;  // likewise
    int openMenus = 0;
};
struct LogScreenVisit {
    int frame = 0;
    std::vector<LogScreenLook> looks;
    std::vector<std::pair<int, int>> keys;  // frame, key code
    int logKey = 0;
};
LogScreenVisit g_logVisit;

std::string ShownText(const char* name) {
    zCMenuItem* item = zCMenuItem::FindByName(name);
    if (!item) return "?";
    const std::string text = item->GetOwner() ? ViewText(item->GetInnerView()) : "-";
    item->ReleaseUse();
    return text;
}

void VisitTheLogScreen() {
    GameMenuDrawBackground();
    LogScreenVisit& visit = g_logVisit;
    const int frame = ++visit.frame;
    for (const auto& [at, code] : visit.keys) {
        if (at == frame) plat::PushKeyEvent(code, true);
        if (at + 1 == frame) plat::PushKeyEvent(code, false);
    }
    if (frame % 15 == 10) {
        LogScreenLook look;
        for (int i = 0; i < oCMenu_Log::kNumLists; ++i) look.lists[i] = ShownText(oCMenu_Log::kListNames[i]);
        look.viewer = ShownText(oCMenu_Log::kViewerName);
        look.openMenus = zCMenu::GetOpenDepth();
        visit.looks.push_back(look);
    }
    // A screen that does not end by its keys is left.
    if (frame > 200 && frame % 2 == 0) plat::PushKeyEvent(KEY_ESCAPE, frame % 4 == 0);
}

// The log key shows the quest log: the running missions at first (Bram's
// ring, opened by reading his letter), the done ones under the next heading;
// Enter goes into the list, Enter again shows the topic's entries; leaving
// the list (Escape out of the viewer, then out of the list) leaves the screen.
TEST_F(SessionDemoTest, TheLogKeyShowsTheMissionsByStateAndATopicsEntries) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        player.Frames(5);
        // The hero reads the letter: it opens Bram's ring as a running
        // mission; Return puts the letter away.
        zCScriptParser& parser = game.GetGameParser();
        parser.BindInstance("SELF", oCGame::GetHero()->GetScriptBlock());
        parser.CallScriptFunction(parser.FindSymbolIndex("USEITWR_BRAMSLETTER"));
        ASSERT_TRUE(game.GetDocumentManager()->IsShowing());
        game.GetDocumentManager()->HandleInput(KEY_RETURN);
        oCQuestLogManager& log = *game.GetQuestLog();
        log.AddEntry("Bram's ring", "Bram lost his ring.");
        log.CreateTopic("The old well", zELogSection_Missions);
        log.SetTopicStatus("The old well", zELogTopicStatus_Success);
        log.CreateTopic("The valley", zELogSection_Notes);

        g_logVisit = LogScreenVisit();
        // Look 0: the first heading; down: look 1; up: look 2, Enter into
        // the list, Enter on its entry: look 4; Escape, Escape: the list and
        // the screen with it are left.
        g_logVisit.keys = {{11, KEY_DOWNARROW}, {26, KEY_UPARROW}, {41, KEY_RETURN},
                           {56, KEY_RETURN},    {71, KEY_ESCAPE},  {86, KEY_ESCAPE}};
        zCMenu::enterCallback = [] {
            GameMenuEnterHook();
            zCMenu::frameCallback = &VisitTheLogScreen;
        };
        zCMenu::leaveCallback = &GameMenuLeaveHook;
        player.Press(GAME_SCREEN_LOG);
        zCMenu::enterCallback = nullptr;
        zCMenu::leaveCallback = nullptr;
        zCMenu::frameCallback = nullptr;

        const std::vector<LogScreenLook>& looks = g_logVisit.looks;
        ASSERT_GE(looks.size(), 5u) << "the log screen was left after " << g_logVisit.frame << " frames";
        EXPECT_LT(g_logVisit.frame, 100) << "leaving the list did not leave the screen";
        EXPECT_EQ(zCMenu::GetOpenDepth(), 0);
        const std::string hidden = "-";
        // The running missions show beside the first heading, alone.
        EXPECT_EQ(looks[0].lists[oCMenu_Log::LIST_RUNNING], "Bram's ring");
        EXPECT_EQ(looks[0].lists[oCMenu_Log::LIST_SUCCEEDED], hidden);
        EXPECT_EQ(looks[0].lists[oCMenu_Log::LIST_NOTES], hidden);
        EXPECT_EQ(looks[0].viewer, hidden);
        // The next heading: the done missions.
        EXPECT_EQ(looks[1].lists[oCMenu_Log::LIST_RUNNING], hidden);
        EXPECT_EQ(looks[1].lists[oCMenu_Log::LIST_SUCCEEDED], "The old well");
        EXPECT_EQ(looks[2].lists[oCMenu_Log::LIST_RUNNING], "Bram's ring");
        // In the list, Enter shows the topic's entries.
        EXPECT_EQ(looks[4].viewer,
                  "A letter in the room says the guard at the mouth of the valley keeps the ring. --- Bram lost his "
                  "ring.");
    });
}

// The hero killed, his fall to the ground over: the game may not be saved,
// neither from the menu nor by the quick-save key, so no slot loads into
// his death. Alive, the same key saves.
TEST_F(SessionDemoTest, ADeadHeroIsSavedNeitherByTheMenuNorByTheQuickSaveKey) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        player.Frames(40);
        zoptions->SetInt("GAME", "useQuickSaveKeys", 1);
        oCNpc* hero = oCGame::GetHero();
        constexpr int kKeyF5 = 63;
        bool saving = false;
        ASSERT_TRUE(manager.IsMenuAllowed(saving));
        ASSERT_TRUE(saving);
        player.PressCode(kKeyF5);
        oCSavegameInfo* quick = manager.GetSavegameManager()->GetSlotInfo(oCSavegameManager::kQuickSaveSlot);
        ASSERT_TRUE(quick && quick->IsValid()) << "the living hero's quick save";
        const int hour = quick->timeHour;
        // A save of the dead hero would be told by its time of day.
        game.SetWorldTime(0, (hour + 6) % 24, 0);

        for (int blows = 0; !hero->IsLifeless() && blows < 100; ++blows)
            hero->OnDamage(nullptr, nullptr, 15.0f, oEDamageType_Edge, hero->GetWorldPos() + zVECTOR3(0, 100, 0));
        ASSERT_TRUE(hero->IsLifeless());
        // Long past the fall to the ground.
        player.Frames(300);
        EXPECT_EQ(hero->QueryBodyState(), oCNpc::BS_DEAD);
        EXPECT_TRUE(manager.IsMenuAllowed(saving));
        EXPECT_FALSE(saving) << "the menu offers to save the dead hero";
        player.PressCode(kKeyF5);
        quick = manager.GetSavegameManager()->GetSlotInfo(oCSavegameManager::kQuickSaveSlot);
        ASSERT_NE(quick, nullptr);
        EXPECT_EQ(quick->timeHour, hour) << "the quick-save key saved the dead hero";
    });
}

// The hero walks into the doorway by keys (its trigger opens the door) and
// stands under the door when the trigger fires again, as a touch of its box by his
// own moves there may fire it: the closing door does not shut on him, it
// opens again, and the hero walks on through the doorway.
TEST_F(SessionDemoTest, TheDoorwaysDoorDoesNotShutOnTheHeroStandingInIt) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        player.Frames(40);
        oCNpc* hero = oCGame::GetHero();
        auto* door = zDYNAMIC_CAST<zCMover>(game.AsGameWorld()->LookupVobByName("DOOR"));
        zCVob* trigger = game.AsGameWorld()->LookupVobByName("DOOR_TRIGGER");
        ASSERT_TRUE(door && trigger);
        const float y = hero->GetWorldPos().y;
        PlaceAt(*hero, zVECTOR3(0, y, 150));
        hero->FacePositionLevel(zVECTOR3(0, y, 800));
        ASSERT_TRUE(player.HoldUntil(GAME_UP, 100, [&] { return hero->GetWorldPos().z > 400.0f; }))
            << hero->GetWorldPos().z;
        ASSERT_TRUE(player.FramesUntil(100, [&] { return door->GetMoverState() == zMOVER_STATE_OPEN; }));
        // He runs on for a while once the key is let go: once he stands he is
        // put where he meant to stop, under the door.
        float lastZ = 0.0f;
        ASSERT_TRUE(player.FramesUntil(100, [&] {
            const float z = std::exchange(lastZ, hero->GetWorldPos().z);
            return std::fabs(z - lastZ) < 0.1f;
        }));
        PlaceAt(*hero, zVECTOR3(0, hero->GetWorldPos().y, 400));
        player.Frames(10);
        ASSERT_LT(hero->GetBBox3DWorld().mins.z, 400.0f);
        ASSERT_GT(hero->GetBBox3DWorld().maxs.z, 400.0f);

        trigger->GetEventManager()->OnTouch(hero);
        ASSERT_EQ(door->GetMoverState(), zMOVER_STATE_CLOSING);
        bool shut = false;
        player.FramesUntil(100, [&] {
            shut = shut || door->GetBBox3DWorld().IsIntersecting(hero->GetBBox3DWorld());
            return door->GetAdvanceDir() == 0.0f;
        });
        EXPECT_FALSE(shut) << "the door came down on the hero";
        EXPECT_EQ(door->GetMoverState(), zMOVER_STATE_OPEN);
        EXPECT_TRUE(player.HoldUntil(GAME_UP, 100, [&] { return hero->GetWorldPos().z > 600.0f; }))
            << "the hero stays at " << hero->GetWorldPos().z;
    });
}

// "SAVE GAME" in the console writes slot 1 with its description: "LOAD
// GAME" takes the hero back to where he was saved, and so does the load
// menu's entry after the program was started again.
TEST_F(SessionDemoTest, TheConsoleSaveLoadsFromTheConsoleAndTheLoadMenuAfterARestart) {
    enginetest::RunInChild([&] {
        StartDemoEngine();
        zVECTOR3 there;
        {
            CGameManager manager;
            StartNewDemoGame(manager);
            oCGame& game = *manager.GetSession();
            oCNpc* hero = oCGame::GetHero();
            const zVECTOR3 start = hero->GetWorldPos();
            there = start + zVECTOR3(200, 0, 150);
            PlaceAt(*hero, there);
            zSTRING answer;
            ASSERT_TRUE(game.EvalConsoleLine("SAVE GAME", answer));
            oCSavegameInfo* record = manager.GetSavegameManager()->GetSlotInfo(1);
            ASSERT_NE(record, nullptr);
            EXPECT_TRUE(record->IsValid());
            EXPECT_EQ(record->worldName, "DEMOLEVEL");
            PlaceAt(*hero, start);
            ASSERT_TRUE(game.EvalConsoleLine("LOAD GAME", answer));
            ExpectHeroAt(there, "after LOAD GAME");
        }
        // The game manager and its session made anew, as at the next start:
        // the slot's description comes from the disk.
        CGameManager manager;
        StartNewDemoGame(manager);
        oCSavegameInfo* record = manager.GetSavegameManager()->GetSlotInfo(1);
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(record->IsValid() && !record->IsIncompatible());
        ASSERT_TRUE(manager.LoadSavegame(1));
        ExpectHeroAt(there, "after the load menu's load");
    });
}

// Bram's corridor cutscene, played to its end, stays played through a save,
// the end of the program, a new start and the load of that save.
// "PRINT VOB" lists the vobs of a name in the world with where they stand.
TEST_F(SessionDemoTest, TheConsolePrintsWhereTheVobsOfANameStand) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        auto* mark = new zCVob();
        mark->SetObjectName("CONSOLE_MARK");
        game.AsGameWorld()->InsertVob(mark);
        PlaceAt(*mark, zVECTOR3(4000, 500, -6000));
        mark->Release();
        zSTRING answer;
        ASSERT_TRUE(game.EvalConsoleLine("PRINT VOB CONSOLE_MARK", answer));
        EXPECT_EQ(std::string(answer.ToChar()),
                  "Print vob: Found 1 vobs.\n"
                  "S: 1: zCVob: CONSOLE_MARK\n"
                  "S: Position: X:4e+03 Y:5e+02 Z:-6e+03 (enabled)");
    });
}

TEST_F(SessionDemoTest, ACutscenesPlayedMarkSurvivesSaveQuitStartAndLoad) {
    const zSTRING name("DEMO_CORRIDOR.CS");
    const auto historyOf = [&](oCGame& game) {
        zSTRING poolName = name;
        return game.QueryCutsceneManager() ? game.QueryCutsceneManager()->FindPoolItem(poolName) : nullptr;
    };
    enginetest::RunInChild([&] {
        StartDemoEngine();
        int played = 0, usedUp = 0;
        {
            CGameManager manager;
            StartNewDemoGame(manager);
            oCGame& game = *manager.GetSession();
            const auto context = [&] { return Cutscenes(game) ? Cutscenes(game)->FindContextByName(name) : nullptr; };
            ASSERT_TRUE(RunUntil(game, 50, [&] { return context() != nullptr; }));
            auto* trigger = zDYNAMIC_CAST<zCTriggerBase>(game.AsGameWorld()->LookupVobByName("CS_CORRIDOR_TRIGGER"));
            ASSERT_NE(trigger, nullptr);
            PlaceAt(*oCGame::GetHero(), trigger->GetWorldPos());
            trigger->OnTouch(oCGame::GetHero());
            ASSERT_TRUE(RunUntil(game, 50, [&] { return context() && context()->IsRunning(); }));
            ASSERT_TRUE(RunUntil(game, 600, [&] { return !context() || context()->IsFinished(); }));
            zCCSPoolItem* history = historyOf(game);
            ASSERT_NE(history, nullptr);
            played = history->numPlayed;
            usedUp = history->deactivated;
            ASSERT_GE(played, 1);
            // Allowed once: played, it is used up.
            ASSERT_EQ(usedUp, 1);
            ASSERT_TRUE(manager.WriteSavegame(2));
        }
        // The game manager and the session with its cutscene manager are
        // gone; new ones are made, as at the next start.
        CGameManager manager;
        StartNewDemoGame(manager);
        oCGame& game = *manager.GetSession();
        zCCSPoolItem* fresh = historyOf(game);
        EXPECT_TRUE(!fresh || fresh->numPlayed == 0) << "a new game has played nothing";
        ASSERT_TRUE(manager.LoadSavegame(2));
        zCCSPoolItem* history = historyOf(game);
        ASSERT_NE(history, nullptr) << "the history was lost";
        EXPECT_EQ(history->numPlayed, played);
        EXPECT_EQ(history->deactivated, usedUp) << "the played mark was lost";
        EXPECT_GE(game.QueryCutsceneManager()->TimesPlayed(name), played);
    });
}

// Bram's corridor cutscene takes his perceptions while it plays; when it has
// ended he hears the hero address him again (and feels blows), so the hero
// can talk to him.
TEST_F(SessionDemoTest, AfterHisCorridorCutsceneBramListensAgain) {
    enginetest::RunInChild([&] {
        StartDemoEngine();
        CGameManager manager;
        StartNewDemoGame(manager);
        oCGame& game = *manager.GetSession();
        testsupport::LogCapture log;
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        const zSTRING name("DEMO_CORRIDOR.CS");
        const auto context = [&] { return Cutscenes(game) ? Cutscenes(game)->FindContextByName(name) : nullptr; };
        int talk = 0, damage = 0;
        game.GetGameParser().FindSymbol("PERC_ASSESSTALK")->GetIntValue(talk);
        game.GetGameParser().FindSymbol("PERC_ASSESSDAMAGE")->GetIntValue(damage);
        ASSERT_TRUE(RunUntil(game, 50, [&] { return context() != nullptr; }));
        ASSERT_TRUE(bram->HasPerception(talk) && bram->HasPerception(damage));
        auto* trigger = zDYNAMIC_CAST<zCTriggerBase>(game.AsGameWorld()->LookupVobByName("CS_CORRIDOR_TRIGGER"));
        ASSERT_NE(trigger, nullptr);
        PlaceAt(*oCGame::GetHero(), trigger->GetWorldPos());
        trigger->OnTouch(oCGame::GetHero());
        ASSERT_TRUE(RunUntil(game, 50, [&] { return context() && context()->IsRunning(); }));
        RunUntil(game, 5, [] { return false; });
        EXPECT_FALSE(bram->HasPerception(talk)) << "the cutscene holds them";
        ASSERT_TRUE(RunUntil(game, 600, [&] { return !context() || context()->IsFinished(); }));
        RunUntil(game, 5, [] { return false; });
        EXPECT_TRUE(bram->HasPerception(talk));
        EXPECT_TRUE(bram->HasPerception(damage));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// When the global corridor cutscene starts, the guard forgets whom he saw:
// the hero he had in sight is not found again from his old list.
TEST_F(SessionDemoTest, TheCorridorCutsceneMakesTheOthersForgetWhomTheySaw) {
    enginetest::RunInChild([&] {
        StartDemoEngine();
        CGameManager manager;
        StartNewDemoGame(manager);
        oCGame& game = *manager.GetSession();
        oCNpc* guard = Person(game, "NPC_GUARD");
        oCNpc* hero = oCGame::GetHero();
        ASSERT_TRUE(guard && hero);
        const zSTRING name("DEMO_CORRIDOR.CS");
        const auto context = [&] { return Cutscenes(game) ? Cutscenes(game)->FindContextByName(name) : nullptr; };
        ASSERT_TRUE(RunUntil(game, 50, [&] { return context() != nullptr; }));
        auto* trigger = zDYNAMIC_CAST<zCTriggerBase>(game.AsGameWorld()->LookupVobByName("CS_CORRIDOR_TRIGGER"));
        ASSERT_NE(trigger, nullptr);
        PlaceAt(*hero, trigger->GetWorldPos());
        trigger->OnTouch(hero);
        const auto sawHero = [&] {
            const auto& seen = guard->QueryVobList();
            return std::find(seen.begin(), seen.end(), hero) != seen.end();
        };
        // Up to the frame the cutscene starts in, the hero is in his sight.
        ASSERT_TRUE(RunUntil(game, 50, [&] {
            if (context() && context()->IsRunning()) return true;
            guard->InsertInVobList(hero);
            guard->AssignFocusVob(hero);
            return false;
        }));
        EXPECT_FALSE(sawHero());
        EXPECT_EQ(guard->QueryFocusVob(), nullptr);
    });
}

// A positive "SCRIPT" interval of the AI console lets the script states run
// at that pace: the frames open the states' gate every interval, not never.
TEST_F(SessionDemoTest, NpcStatesRunOnWithAPositiveScriptInterval) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        // Past the silent frames after the placement.
        RunUntil(game, 40, [] { return false; });
        game.OpenAIConsole();
        zCConsole* console = oValueConsoles::Get(oValueConsoles::CONSOLE_AI);
        ASSERT_NE(console, nullptr);
        console->SetVariable("SCRIPT=150");
        EXPECT_FLOAT_EQ(oCNpc::GetAIInterval(), 150.0f);
        int open = 0;
        const int frames = 30;
        for (int i = 0; i < frames; ++i) {
            RunUntil(game, 1, [] { return false; });
            if (oCNpc::IsAIEnabled()) ++open;
        }
        // Frames of 100 ms: every second frame has passed the interval.
        EXPECT_GE(open, frames / 3) << "the states stood still";
        EXPECT_LT(open, frames) << "the interval did not hold them back";
        oCNpc::SetAIInterval(0.0f);
    });
}

// With [INTERNAL] logStatistics on, the frames log the hero's figures once
// per game hour, and a savegame carries the lines.
TEST_F(SessionDemoTest, TheStatisticsLogRecordsTheHeroAndTravelsWithTheSave) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        ASSERT_TRUE(IsStatisticsLogOn());
        oCNpc* hero = oCGame::GetHero();
        hero->AssignLevel(3);
        ASSERT_TRUE(RunUntil(game, 60, [&] { return !game.GetStatisticsLog().GetLines().empty(); }));
        const std::vector<zSTRING> lines = game.GetStatisticsLog().GetLines();
        std::vector<std::string> fields;
        std::string field;
        for (char c : std::string(lines.front().ToChar())) {
            if (c == '\t') fields.push_back(field), field.clear();
            else field += c;
        }
        ASSERT_EQ(fields.size(), 21u);
        EXPECT_EQ(fields[4], "3");
        EXPECT_EQ(fields[7], std::string(hero->QueryGuildName().ToChar()));

        ASSERT_TRUE(manager.WriteSavegame(3));
        game.GetStatisticsLog().Clear();
        ASSERT_TRUE(manager.LoadSavegame(3));
        EXPECT_EQ(game.GetStatisticsLog().GetLines(), lines);
    });
}

// The conversion run ("ZCONVERTALL") compiles the demo data's model
// sources into the compiled-animation folder.
TEST_F(SessionDemoTest, TheConversionRunCompilesTheModelSources) {
    enginetest::RunInChild([&] {
        const auto compiledFiles = [&] {
            int count = 0;
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(root / "_WORK" / "DATA" / "ANIMS" / "_COMPILED"))
                if (entry.path().filename() != ".keep") ++count;
            return count;
        };
        ASSERT_EQ(compiledFiles(), 0);
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        CGameManager manager;
        testsupport::LogCapture log;
        manager.ConvertAll();
        EXPECT_EQ(log.Count("B: GameMan: converted 0 of"), 0) << testing::PrintToString(log.Lines());
        EXPECT_GT(compiledFiles(), 0);
    });
}

namespace {

std::vector<std::string> s_wayLabels;

int BlueLinesQueued() {
    int count = 0;
    for (int i = 0; i < zlineCache.GetCount(); ++i)
        if (zlineCache.GetLine(i).color == zRGBA(0, 0, 255, 255)) ++count;
    return count;
}

}  // namespace

// The console's switches of the way net and of the routines' way boxes: a
// frame draws them (the ways with their waypoints' names, the boxes as
// blue lines) only while they are on.
TEST_F(SessionDemoTest, TheFrameDrawsTheWayNetAndTheRoutineBoxesWhileSwitchedOn) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        RunUntil(game, 40, [] { return false; });
        zCWay::s_labelWriter = [](int, int, const zSTRING& text) { s_wayLabels.emplace_back(text.ToChar()); };
        game.DrawFrame();
        EXPECT_TRUE(s_wayLabels.empty());
        EXPECT_EQ(BlueLinesQueued(), 0);

        zSTRING answer;
        ASSERT_TRUE(game.EvalConsoleLine("TOGGLE WAYNET", answer));
        ASSERT_TRUE(game.EvalConsoleLine("TOGGLE WAYBOXES", answer));
        game.DrawFrame();
        EXPECT_FALSE(s_wayLabels.empty()) << "no way was drawn";
        EXPECT_GT(BlueLinesQueued(), 0) << "no routine box was drawn";
        zCWay::s_labelWriter = nullptr;
    });
}

// With the developers' free camera on (F6 in test mode) and the program
// full screen, mouse motion that comes through the engine's input turns
// the camera every frame; without motion it stays as it is.
TEST_F(SessionDemoTest, TheFreeCameraTurnsWithTheMouse) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        RunUntil(game, 40, [] { return false; });
        ASSERT_NE(zinput, nullptr);
        zinput->SetDeviceOn(zINPUT_MOUSE, 1);
        zrenderer->Vid_SelectScreenMode(0);
        ASSERT_EQ(zrenderer->Vid_GetScreenMode(), 0);
        game.SetTestMode(true);
        game.HandleInput(64);  // F6
        ASSERT_TRUE(oCGame::IsFreeCameraOn());
        const auto frame = [&] {
            zinput->ProcessInputEvents();
            game.DrawFrame();
        };
        const auto heading = [] {
            const zVECTOR3 ahead = zCViewCamera::activeCam->GetCameraVob()->GetForwardDir();
            return std::atan2(ahead.x, ahead.z) * 57.2957795f;
        };
        frame();
        const float before = heading();
        frame();
        EXPECT_NEAR(heading(), before, 0.01f) << "the camera turned without the mouse";
        plat::PushMouseMotion(40, 0);
        frame();
        float turned = heading() - before;
        if (turned > 180.0f) turned -= 360.0f;
        if (turned < -180.0f) turned += 360.0f;
        EXPECT_GT(std::fabs(turned), 5.0f) << "the mouse did not turn the camera";
    });
}

// The options as the menu sets them on the demo game. The quality chosen
// is applied when a menu script calls "Apply_Options_Performance" with the
// functions the game registers for its menus, and the preset's view
// distance, texture size and music reach the game when the menu closes.
// Look-around inverted, the camera's mouse look tilts the other way for the
// same mouse motion.
TEST_F(SessionDemoTest, TheChosenQualityAndTheInvertedLookReachTheGame) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        oCGame& game = SettledDemoGame(manager);
        // What the game's start adds: the music's switch, the menus' functions.
        zoptions->AddChangeHandler("SOUND", "musicEnabled", &OnMusicEnabledChanged);
        zCScriptParser menus;
        RegisterMenuScriptFunctions(menus);
        ASSERT_EQ(menus.CompileSourceText("MENU.D", "FUNC VOID APPLY() { APPLY_OPTIONS_PERFORMANCE(); };\n"), 0);
        ASSERT_GE(menus.LinkCode(), 0);
        zCSkyControler* sky = game.QueryWorld()->PickSkyControler();
        ASSERT_NE(sky, nullptr);
        struct Row {
            int choice, sight, textureSize;
            bool music;
        };
        // Low and high; the view distance of a sight value s is (20 s + 20) / 100.
        for (const Row& row : {Row{1, 2, 128, false}, Row{3, 4, 16384, true}}) {
            SCOPED_TRACE(row.choice);
            manager.PrepareMenuSettings();
            zoptions->SetInt("INTERNAL", "perfQualityIndex", row.choice);
            menus.CallScriptFunctionByName("APPLY");
            manager.ApplySettings();
            EXPECT_EQ(zoptions->GetInt("PERFORMANCE", "sightValue", -1), row.sight);
            EXPECT_NEAR(sky->GetFarPlaneScale(), (20.0f * static_cast<float>(row.sight) + 20.0f) * 0.01f, 1e-5f);
            EXPECT_EQ(zoptions->GetInt("VIDEO", "zTexMaxSize", -1), row.textureSize);
            EXPECT_EQ(zCMusicSystem::IsDisabled(), !row.music);
        }

        // The mouse on, the program full screen: mouse motion tilts the
        // camera of the standing hero.
        zrenderer->Vid_SelectScreenMode(0);
        zCAICamera* camera = zCAICamera::ActiveInstance();
        ASSERT_NE(camera, nullptr);
        const auto tilt = [&](bool inverted) {
            zoptions->SetInt("GAME", "enableMouse", 1);
            zoptions->SetInt("GAME", "camLookaroundInverse", inverted ? 1 : 0);
            manager.ApplySettings();
            zinput->ProcessInputEvents();
            game.DrawFrame();
            const float before = camera->mode.idealElevation;
            plat::PushMouseMotion(0, 30);
            zinput->ProcessInputEvents();
            game.DrawFrame();
            return camera->mode.idealElevation - before;
        };
        const float normal = tilt(false);
        const float inverted = tilt(true);
        EXPECT_NE(normal, 0.0f) << "the mouse did not tilt the camera";
        EXPECT_LT(normal * inverted, 0.0f) << normal << " then " << inverted;
        zCAICamera::mouseInvertSign = 1;
    });
}

// The keys a player types into the running game's menus, one step per
// key: down in one frame, up in the next. A step that applies options waits
// until one more apply sound plays.
struct MenuKeyStep {
    int code;
    bool applies;
    void (*heard)();  // called in the frame the apply sound is first heard
};
struct MenuKeyPlayer {
    std::vector<MenuKeyStep> steps;
    size_t next = 0;
    enum {
        PRESS,
        RELEASE,
        GAP,
        HEAR
    } phase = PRESS;
    int waited = 0, frames = 0, playingBefore = 0;
    size_t pressed = 0;
    std::vector<bool> heard;  // per applying step
};
MenuKeyPlayer g_menuKeys;

// The apply sounds playing now.
int ApplySoundsPlaying() {
    int count = 0;
    if (const zCSndSys_MSS* sound = zCSndSys_MSS::GetActive())
        for (const zTPlayingSound* playing : sound->GetPlayingRecords())
            if (playing->IsPlaying() && playing->effect && playing->effect->GetObjectName() == "MENU_APPLY") ++count;
    return count;
}

void PlayMenuKeysAndDraw() {
    MenuKeyPlayer& k = g_menuKeys;
    // A menu still open after its keys (they did not lead where they
    // should) is left by Escape.
    if (++k.frames > 4000 || k.next >= k.steps.size()) {
        plat::PushKeyEvent(KEY_ESCAPE, k.frames % 2 == 0);
    } else {
        const MenuKeyStep& step = k.steps[k.next];
        switch (k.phase) {
        case MenuKeyPlayer::PRESS:
            ++k.pressed;
            k.playingBefore = ApplySoundsPlaying();
            plat::PushKeyEvent(step.code, true);
            k.phase = MenuKeyPlayer::RELEASE;
            break;
        case MenuKeyPlayer::RELEASE:
            plat::PushKeyEvent(step.code, false);
            k.waited = 0;
            k.phase = step.applies ? MenuKeyPlayer::HEAR : MenuKeyPlayer::GAP;
            break;
        case MenuKeyPlayer::GAP:
            // A key that opens or leaves a menu is taken a frame later; the
            // next menu empties the key buffer as it opens.
            if (++k.waited >= 3) {
                k.phase = MenuKeyPlayer::PRESS;
                ++k.next;
            }
            break;
        case MenuKeyPlayer::HEAR:
            if (ApplySoundsPlaying() > k.playingBefore || ++k.waited > 50) {
                k.heard.push_back(ApplySoundsPlaying() > k.playingBefore);
                if (k.heard.back() && step.heard) step.heard();
                k.phase = MenuKeyPlayer::PRESS;
                ++k.next;
            }
            break;
        }
    }
    GameMenuDrawBackground();
}

int g_sightAfterLow = -1;
zSTRING g_modesListed;

// The options menu as the player reaches it in the running game: Escape
// opens the game's menu, Options its options. Return on a label applies
// what the label stands for through the functions the game gives the menu
// script: the quality preset chosen in its box (low, then high) is written,
// the resolution box lists the screen's modes and the chosen one becomes the
// full-screen mode, and the sound, blood and controls rows (the controls on
// the way back from the key bindings) play the apply sound.
TEST_F(SessionDemoTest, TheOptionsMenuAppliesTheChosenQualityTheModeAndTheOtherOptions) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoEngine("-zwindow");
        StartNewDemoGame(manager, true);
        Player player(manager);
        player.Frames(40);
        zoptions->SetInt("INTERNAL", "perfQualityIndex", 0);
        zoptions->SetInt("PERFORMANCE", "sightValue", 9);
        zoptions->SetInt("VIDEO", "zVidResFullscreenX", 1);

        const auto step = [](int code, bool applies = false, void (*heard)() = nullptr) {
            return MenuKeyStep{code, applies, heard};
        };
        g_menuKeys.steps = {
            // The game's menu opens on "Back to the game"; Options is next.
            step(KEY_DOWNARROW), step(KEY_RETURN),
            // Sound volume, blood, music.
            step(KEY_RETURN, true), step(KEY_DOWNARROW), step(KEY_RETURN, true), step(KEY_DOWNARROW),
            step(KEY_RETURN, true),
            // The quality: low, applied; then high, applied.
            step(KEY_DOWNARROW), step(KEY_RIGHTARROW),
            step(KEY_RETURN, true, [] { g_sightAfterLow = zoptions->GetInt("PERFORMANCE", "sightValue", -1); }),
            step(KEY_RIGHTARROW), step(KEY_RIGHTARROW), step(KEY_RETURN, true),
            // The resolution as the box shows it.
            step(KEY_DOWNARROW),
            step(KEY_RETURN, true,
                 [] {
                     zCMenuItem* box = zCMenuItem::FindByName("MENUITEM_VID_RESOLUTION_CHOICE");
                     if (!box) return;
                     g_modesListed = box->GetTextLine(0);
                     box->ReleaseUse();
                 }),
            // Past the name to the key bindings and back from them.
            step(KEY_DOWNARROW), step(KEY_DOWNARROW), step(KEY_RETURN), step(KEY_ESCAPE, true),
            // Out of the options and of the menu.
            step(KEY_ESCAPE), step(KEY_ESCAPE)};
        zCMenu::enterCallback = [] {
            GameMenuEnterHook();
            zCMenu::frameCallback = &PlayMenuKeysAndDraw;
        };
        zCMenu::leaveCallback = &GameMenuLeaveHook;
        zCMenu::inGame = true;  // as the main loop has it while a game runs
        // Escape opens the menu, which runs until its keys end it; the
        // key's release is the menu's first key.
        g_menuKeys.steps.insert(g_menuKeys.steps.begin(), MenuKeyStep{KEY_ESCAPE, false, nullptr});
        g_menuKeys.phase = MenuKeyPlayer::RELEASE;
        g_menuKeys.pressed = 1;
        player.PressCode(KEY_ESCAPE);
        zCMenu::enterCallback = nullptr;
        zCMenu::leaveCallback = nullptr;
        zCMenu::frameCallback = nullptr;

        EXPECT_EQ(g_menuKeys.pressed, g_menuKeys.steps.size()) << "the menu ended before its keys";
        EXPECT_EQ(zCMenu::GetOpenDepth(), 0);
        // Every apply is heard but the program's first: the first play of a
        // sound asks for its wave, which plays from then on.
        ASSERT_EQ(g_menuKeys.heard.size(), 7u);
        EXPECT_EQ(std::vector<bool>(g_menuKeys.heard.begin() + 1, g_menuKeys.heard.end()), std::vector<bool>(6, true))
            << "an apply was not heard";
        // Low, then high: the view distance of each preset.
        EXPECT_EQ(g_sightAfterLow, 2);
        EXPECT_EQ(zoptions->GetInt("INTERNAL", "perfQualityIndex", -1), 3);
        EXPECT_EQ(zoptions->GetInt("PERFORMANCE", "sightValue", -1), 4);
        // The box listed the modes; the chosen one is the full-screen mode now.
        EXPECT_NE(g_modesListed.find('x'), std::string::npos) << "the resolution box was not filled: " << g_modesListed;
        const int chosen = zoptions->GetInt("INTERNAL", "vidResIndex", -1);
        std::vector<std::string> modes;
        for (size_t from = 0; from <= g_modesListed.size();) {
            const size_t bar = std::min(g_modesListed.find('|', from), g_modesListed.size());
            modes.push_back(g_modesListed.substr(from, bar - from));
            from = bar + 1;
        }
        ASSERT_GE(chosen, 0);
        ASSERT_LT(chosen, static_cast<int>(modes.size()));
        EXPECT_EQ(modes[static_cast<size_t>(chosen)],
                  zSTRING(zoptions->GetInt("VIDEO", "zVidResFullscreenX", 0)) + "x" +
                      zSTRING(zoptions->GetInt("VIDEO", "zVidResFullscreenY", 0)) + "x" +
                      zSTRING(zoptions->GetInt("VIDEO", "zVidResFullscreenBPP", 0)).c_str())
            << g_modesListed;
    });
}

// The hero, his sword drawn and aiming (the newer controls aim without a
// key), has Bram in focus: Bram glows only while the options ask for the
// melee focus's highlight; knocked out, the hero focuses nothing, and the
// glow is gone.
TEST_F(SessionDemoTest, TheMeleeFocusGlowsAsTheOptionsAskAndAKnockedOutHeroFocusesNothing) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        oCGame& game = SettledDemoGame(manager);
        oCNpc* hero = oCGame::GetHero();
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        zoptions->SetInt("GAME", "useTarvos1Controls", 0);
        zoptions->SetInt("GAME", "highlightMeleeFocus", 0);
        manager.ApplySettings();
        oCItem* sword = hero->QueryMeleeWeapon();
        ASSERT_NE(sword, nullptr);
        hero->GetEventManager()->ReceiveMessage(new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0),
                                                hero);
        ASSERT_TRUE(RunUntil(game, 100, [&] { return hero->QueryRightHandVob() == sword; }));
        const auto bramInFocus = [&] {
            PlaceAt(*hero, bram->GetWorldPos() + zVECTOR3(150, 0, 0));
            hero->FacePositionLevel(bram->GetWorldPos());
            return hero->QueryFocusVob() == bram;
        };
        ASSERT_TRUE(RunUntil(game, 20, bramInFocus));
        RunUntil(game, 10, [&] { return !bramInFocus(); });
        EXPECT_EQ(hero->QueryFocusVob(), bram);
        EXPECT_EQ(oCVob::GetHighlightFade(), 0.0f) << "a glow the options did not ask for";

        zoptions->SetInt("GAME", "highlightMeleeFocus", 2);
        manager.ApplySettings();
        EXPECT_TRUE(RunUntil(game, 10, [&] { return bramInFocus() && oCVob::GetHighlightFade() > 0.5f; }))
            << oCVob::GetHighlightFade();

        hero->SetHitpoints(5);
        hero->OnDamage(bram, bram, 50.0f, oEDamageType_Blunt, hero->GetWorldPos());
        ASSERT_TRUE(RunUntil(game, 20, [&] { return hero->IsInUnconsciousState(); }));
        RunUntil(game, 5, [] { return false; });
        EXPECT_EQ(oCVob::GetHighlightFade(), 0.0f) << "the knocked-out hero's focus still glows";
    });
}

// With the interaction focus's highlight on, the chest the hero looks at
// glows; without a name to show it stays dark, and so does the bench the
// hero sits on.
TEST_F(SessionDemoTest, TheFocusedChestGlowsButNotWithoutANameNorTheBenchTheHeroSitsOn) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        oCGame& game = SettledDemoGame(manager);
        oCWorld& world = *game.AsGameWorld();
        oCNpc* hero = oCGame::GetHero();
        auto* chest = zDYNAMIC_CAST<oCMobInter>(world.LookupVobByName("CHEST"));
        auto* bench = zDYNAMIC_CAST<oCMobInter>(world.LookupVobByName("BENCH"));
        ASSERT_TRUE(chest && bench);
        zoptions->SetInt("GAME", "highlightInteractFocus", 1);
        manager.ApplySettings();
        // The hero before the chest (on its -z side), looking at it.
        const auto chestInFocus = [&] {
            zVECTOR3 at = chest->GetWorldPos() + zVECTOR3(0, 0, -100);
            at.y = hero->GetWorldPos().y;
            PlaceAt(*hero, at);
            hero->FacePositionLevel(chest->GetWorldPos());
            return hero->QueryFocusVob() == chest;
        };
        ASSERT_TRUE(RunUntil(game, 20, chestInFocus));
        EXPECT_TRUE(RunUntil(game, 10, [&] { return chestInFocus() && oCVob::GetHighlightFade() > 0.5f; }))
            << oCVob::GetHighlightFade();

        // Nameless: the focus goes away and comes back to a dark chest.
        chest->SetFocusName("");
        ASSERT_TRUE(chest->GetFocusName().IsEmpty());
        hero->AssignFocusVob(nullptr);
        RunUntil(game, 1, [] { return false; });
        ASSERT_TRUE(RunUntil(game, 20, chestInFocus));
        RunUntil(game, 10, [&] { return !chestInFocus(); });
        EXPECT_EQ(hero->QueryFocusVob(), chest);
        EXPECT_EQ(oCVob::GetHighlightFade(), 0.0f) << "a nameless chest glows";

        // Before the bench, he sits down on it.
        zVECTOR3 before = bench->GetWorldPos() + zVECTOR3(0, 0, -100);
        before.y = hero->GetWorldPos().y;
        PlaceAt(*hero, before);
        hero->FacePositionLevel(bench->GetWorldPos());
        hero->GetEventManager()->ReceiveMessage(new oCMsgManipulate(oCMsgManipulate::EV_USEMOB, bench, 1), hero);
        ASSERT_TRUE(RunUntil(game, 200, [&] { return bench->IsOccupiedBy(hero); }));
        const auto benchInFocus = [&] {
            hero->AssignFocusVob(bench);
            return bench->IsOccupiedBy(hero);
        };
        RunUntil(game, 10, [&] { return !benchInFocus(); });
        EXPECT_EQ(hero->QueryFocusVob(), bench);
        EXPECT_EQ(oCVob::GetHighlightFade(), 0.0f) << "the bench the hero sits on glows";
    });
}

// Bram holds bread for an interaction: a save leaves it in his hand and
// his inventory as they were, and the save holds it once, neither lost nor
// doubled.
TEST_F(SessionDemoTest, WhatAnNpcHoldsStaysInHisHandThroughASaveAndIsLoadedOnce) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        oCWorld& world = *game.AsGameWorld();
        const int bread = game.GetGameParser().FindSymbolIndex("ITFO_BREAD");
        ASSERT_GT(bread, 0);
        const auto breadInWorld = [&] {
            int count = 0;
            for (oCItem* item : game.AsGameWorld()->GetItemList())
                if (item->GetInstanceIndex() == bread && item->GetHomeWorld()) count += item->GetAmount();
            return count;
        };
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        const int packed = bram->QueryInventory().GetAmount(bread);
        const int lying = breadInWorld();
        auto* held = zDYNAMIC_CAST<oCItem>(world.CreateVobFromInstance(oCWorld::kKindItem, "ITFO_BREAD"));
        ASSERT_NE(held, nullptr);
        bram->PutInRightHand(held);
        bram->AssignInteractItem(held);
        held->Release();
        ASSERT_EQ(bram->QueryRightHandVob(), held);

        ASSERT_TRUE(manager.WriteSavegame(5));
        EXPECT_EQ(bram->QueryRightHandVob(), held);
        EXPECT_EQ(bram->QueryInventory().GetAmount(bread), packed);
        EXPECT_EQ(breadInWorld(), lying + 1);

        ASSERT_TRUE(manager.LoadSavegame(5));
        bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        auto* inHand = zDYNAMIC_CAST<oCItem>(bram->QueryRightHandVob());
        const int handed = inHand && inHand->GetInstanceIndex() == bread ? 1 : 0;
        EXPECT_EQ(bram->QueryInventory().GetAmount(bread) + handed, packed + 1) << "lost or doubled";
        EXPECT_EQ(breadInWorld(), lying + handed) << "a loose copy lies in the world";
    });
}

// A save without a title (nothing typed, or the empty slot's mark) is named
// "... " and the world the slot held before; a typed title stays.
TEST_F(SessionDemoTest, AnUntitledSaveIsNamedAfterTheWorldTheSlotHeld) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCSavegameManager& slots = *manager.GetSavegameManager();
        const zSTRING world = manager.GetSession()->AsGameWorld()->GetWorldName();
        ASSERT_FALSE(world.empty());
        EXPECT_EQ(slots.GetSlotInfo(7)->title, "---");
        ASSERT_TRUE(manager.WriteSavegame(7));
        EXPECT_EQ(slots.GetSlotInfo(7)->title, "... ") << "the slot held no world";
        EXPECT_EQ(slots.GetSlotInfo(7)->worldName, world);
        struct Case {
            const char* title;
            zSTRING expected;
        };
        const Case cases[] = {{"", "... " + world}, {"---", "... " + world}, {"At the gate", "At the gate"}};
        for (const Case& c : cases) {
            slots.GetSlotInfo(7)->title = c.title;
            ASSERT_TRUE(manager.WriteSavegame(7)) << c.title;
            EXPECT_EQ(slots.GetSlotInfo(7)->title, c.expected) << c.title;
        }
    });
}

// The fewest AI objects alive at any step of a load.
class AIObjectsDuringALoad : public zCWorldProgress {
public:
    void SetPercent(int) override { Note(); }
    void EnterSubRange(int, int) override { Note(); }
    void LeaveSubRange() override { Note(); }
    int fewest = std::numeric_limits<int>::max();

private:
    void Note() { fewest = std::min(fewest, oCAIHuman::GetStaticClassDef()->GetNumLivingObjects()); }
};

// A savegame of the world that is loaded, loaded twice in a row: the AI
// objects of the characters live on while the characters are replaced;
// every character comes back with an AI of his own that moves him, and no
// AI object of the characters it replaced is left over.
TEST_F(SessionDemoTest, EveryCharacterKeepsHisAIThroughTwoLoadsOfTheSameWorld) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        player.Frames(5);
        ASSERT_TRUE(manager.WriteSavegame(6));
        for (int load = 1; load <= 2; ++load) {
            const int before = oCAIHuman::GetStaticClassDef()->GetNumLivingObjects();
            ASSERT_GE(before, 2) << "load " << load;
            AIObjectsDuringALoad during;
            game.SetProgressListener(&during);
            ASSERT_TRUE(manager.LoadSavegame(6)) << "load " << load;
            game.SetProgressListener(nullptr);
            EXPECT_GE(during.fewest, before) << "AI objects went while the world was loaded, load " << load;
            const std::vector<oCNpc*> npcs = game.AsGameWorld()->GetNpcList();
            ASSERT_GE(npcs.size(), 2u) << "load " << load;
            for (oCNpc* npc : npcs) {
                auto* ai = zDYNAMIC_CAST<oCAIHuman>(npc->GetAI());
                ASSERT_NE(ai, nullptr) << npc->QueryInstanceName() << ", load " << load;
                EXPECT_EQ(ai, npc->QueryAniCtrl()) << npc->QueryInstanceName() << ", load " << load;
                EXPECT_EQ(ai->GetNpc(), npc) << npc->QueryInstanceName() << ", load " << load;
            }
            EXPECT_EQ(oCAIHuman::GetStaticClassDef()->GetNumLivingObjects(), static_cast<int>(npcs.size()))
                << "load " << load;
            player.Frames(5);
        }
    });
}

// The weapons sheathed on the hero and the guard are still on their bodies
// after a save is loaded: every sheath slot's item has its mesh, the model
// carries that mesh on the slot's node, and the hero's sword shows in the
// picture (taking it off the node changes the picture).
TEST_F(SessionDemoTest, SheathedWeaponsAreWornAndDrawnAfterALoad) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        RunUntil(game, 5, [] { return false; });
        ASSERT_TRUE(manager.WriteSavegame(3));
        ASSERT_TRUE(manager.LoadSavegame(3));
        // Past the silent frames after the placement.
        RunUntil(game, 30, [] { return false; });

        const struct {
            const char* npc;
            const char* slot;
        } worn[] = {{"PC_HERO", "ZS_SWORD"}, {"NPC_GUARD", "ZS_SWORD"}, {"NPC_GUARD", "ZS_BOW"}};
        for (const auto& w : worn) {
            SCOPED_TRACE(std::string(w.npc) + " " + w.slot);
            oCNpc* npc = std::string(w.npc) == "PC_HERO" ? oCGame::GetHero() : Person(game, w.npc);
            ASSERT_NE(npc, nullptr);
            auto* item = zDYNAMIC_CAST<oCItem>(npc->QueryInSlot(w.slot));
            ASSERT_NE(item, nullptr) << "the sheath is empty";
            EXPECT_NE(item->GetVisual(), nullptr) << "the item has no mesh";
            auto* model = zDYNAMIC_CAST<zCModel>(npc->GetVisual());
            ASSERT_NE(model, nullptr);
            zCModelNodeState* node = model->FindNodeByName(w.slot);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->visual, item->GetVisual()) << "the body does not carry it";
        }

        // The hero's sword in the game camera's picture, the scene standing.
        oCNpc* hero = oCGame::GetHero();
        auto* model = zDYNAMIC_CAST<zCModel>(hero->GetVisual());
        ASSERT_NE(model, nullptr);
        zCModelNodeState* sheath = model->FindNodeByName("ZS_SWORD");
        ASSERT_NE(sheath, nullptr);
        zCVisual* sword = sheath->visual;
        game.SetForcedFrameTime(0.0f);
        const demopicture::FramePicture with = demopicture::DrawAndRead(&game);
        model->AttachVisualToNode(sheath, nullptr);
        const demopicture::FramePicture without = demopicture::DrawAndRead(&game);
        model->AttachVisualToNode(sheath, sword);
        ASSERT_GT(with.width, 0);
        ASSERT_EQ(with.pixels.size(), without.pixels.size());
        EXPECT_GT(ChangedPixels(with, without), 40) << "the sword is not drawn";
    });
}

// A savegame written while the hero has magic drawn and the guard his
// sword loads without refusing a value of their animation controllers (the
// controller's weapon mode holds the fight mode drawn, and every fight mode
// is a value the load takes), and both come back as they were saved: where
// they stood, the weapon drawn and in hand, their controllers in the same
// weapon mode.
TEST_F(SessionDemoTest, ASaveWithWeaponsDrawnLoadsWithThemDrawn) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        oCGame& game = SettledDemoGame(manager);
        const struct {
            const char* npc;
            int mode;
        } drawn[] = {{"PC_HERO", oCNpc::NPC_WEAPON_MAG}, {"NPC_GUARD", oCNpc::NPC_WEAPON_1HS}};
        for (const auto& d : drawn) {
            oCNpc* npc = Person(game, d.npc);
            ASSERT_NE(npc, nullptr) << d.npc;
            // Magic is drawn past the weapons the hero carries.
            const int from = d.mode == oCNpc::NPC_WEAPON_MAG ? d.mode : 0;
            npc->GetEventManager()->ReceiveMessage(new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, from, 0), npc);
        }
        ASSERT_TRUE(RunUntil(game, 150, [&] {
            return std::all_of(std::begin(drawn), std::end(drawn), [&](const auto& d) {
                oCNpc* npc = Person(game, d.npc);
                oCAIHuman* ctrl = npc ? npc->QueryAniCtrl() : nullptr;
                return ctrl && npc->QueryFightMode() == d.mode && ctrl->QueryWeaponMode() == d.mode;
            });
        }));

        std::vector<zVECTOR3> savedAt;
        for (const auto& d : drawn) savedAt.push_back(Person(game, d.npc)->GetWorldPos());
        testsupport::LogCapture log;
        ASSERT_TRUE(manager.WriteSavegame(4));
        ASSERT_TRUE(manager.LoadSavegame(4));
        RunUntil(game, 5, [] { return false; });
        EXPECT_EQ(log.Count("out of range"), 0) << testing::PrintToString(log.Lines());
        // Both come back as they were saved: where they stood, the weapon drawn.
        for (size_t i = 0; i < std::size(drawn); ++i) {
            const auto& d = drawn[i];
            oCNpc* npc = Person(game, d.npc);
            ASSERT_NE(npc, nullptr) << d.npc;
            EXPECT_EQ(npc->GetHomeWorld(), game.QueryWorld()) << d.npc;
            EXPECT_LT((npc->GetWorldPos() - savedAt[i]).Length(), 100.0f) << d.npc;
            EXPECT_EQ(npc->QueryFightMode(), d.mode) << d.npc;
            ASSERT_NE(npc->QueryAniCtrl(), nullptr) << d.npc;
            EXPECT_EQ(npc->QueryAniCtrl()->QueryWeaponMode(), d.mode) << d.npc;
        }
        EXPECT_NE(Person(game, "NPC_GUARD")->QueryHandWeapon(), nullptr);
    });
}

// The room in the game's light, once the session shows it (the loading
// screen gone): the stone wall beside the west torch is clearly brighter
// than the same stone further along the wall, and the panel door in the
// north wall, lit by the same torches with the default settings, is lit
// like the wall over it (the door's own shadow darkens the wall behind it).
TEST_F(SessionDemoTest, TheTorchesLightTheRoomAndItsDoor) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        demopicture::ShowTheSession(game);
        ASSERT_FALSE(game.IsSkippingDrawing());
        const double lit = Brightness(LookFrom(game, zVECTOR3(-200, 150, -60), zVECTOR3(-400, 150, -60)), 0.5f, 0.5f);
        const double unlit =
            Brightness(LookFrom(game, zVECTOR3(-200, 150, -260), zVECTOR3(-400, 150, -260)), 0.5f, 0.5f);
        EXPECT_GT(unlit, 0.0);
        EXPECT_GT(lit, unlit * 1.5) << lit << " " << unlit;
        EXPECT_GT(lit - unlit, 25.0) << lit << " " << unlit;
        // The panel door in the middle of the picture, the wall over it at the top.
        const demopicture::FramePicture shot = LookFrom(game, zVECTOR3(-280, 100, 150), zVECTOR3(-280, 100, 400));
        const double door = Brightness(shot, 0.5f, 0.5f), wall = Brightness(shot, 0.5f, 0.06f);
        EXPECT_GT(door, wall * 0.5) << "door " << door << ", the wall over it " << wall;
    });
}

// Without hardware transform ("ZTOGGLE TNL") the level's polygons are drawn
// one by one, the lightmapped ones unlit, and a lightmap pass lays their
// lightmaps on: the torches' light on the room's wall is seen as it is
// through the world batches.
TEST_F(SessionDemoTest, WithoutHardwareTransformTheTorchesStillLightTheRoom) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        RunUntil(game, 3, [] { return false; });
        const auto wall = [&](float z) {
            return Brightness(LookFrom(game, zVECTOR3(-200, 150, z), zVECTOR3(-400, 150, z)), 0.5f, 0.5f);
        };
        const double batchedLit = wall(-60), batchedUnlit = wall(-260);
        zCConsole::mainConsole.AttachWorld(game.QueryWorld());
        zCConsole::mainConsole.RunCommandLine("ZTOGGLE TNL");
        ASSERT_FALSE(zCBspTree::s_tnlEnabled && zCRenderDispatcher::UsesWorldBatching());
        const double lit = wall(-60), unlit = wall(-260);
        zCConsole::mainConsole.RunCommandLine("ZTOGGLE TNL");
        ASSERT_TRUE(zCBspTree::s_tnlEnabled && zCRenderDispatcher::UsesWorldBatching());
        EXPECT_NEAR(lit, batchedLit, batchedLit * 0.1) << "batched " << batchedLit << ", one by one " << lit;
        EXPECT_NEAR(unlit, batchedUnlit, batchedUnlit * 0.1 + 2)
            << "batched " << batchedUnlit << ", one by one " << unlit;
        EXPECT_GT(lit, unlit * 1.5) << lit << " " << unlit;
    });
}

// The player's information takes the class of the instance the player was
// made of: none of the player classes for an NPC of the world.
TEST_F(SessionDemoTest, ThePlayersClassFollowsHisInstance) {
    enginetest::RunInChild([&] {
        StartDemoEngine();
        zoptions->SetString("INTERNAL", "playerInstanceName", "NPC_BRAM");
        CGameManager manager;
        StartNewDemoGame(manager);
        ASSERT_EQ(oCGame::GetHero()->QueryInstanceName(), "NPC_BRAM");
        auto* info = dynamic_cast<oCPlayerInfo*>(zCPlayerInfo::GetLocalPlayer());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetPlayerClass(), 0);
    });
}

// A change-level trigger the hero sets off takes him, in the next frame, to
// its world (here the demo level itself, from its state just written) and
// start point; one that names no world there is refused.
// A change-level trigger the hero walks into changes nothing; a level
// change asked for runs in the next frame and takes the hero to its start
// point, the world left emptied.
TEST_F(SessionDemoTest, ALevelChangeTakesTheHeroToItsStartPointAndTheTriggerDoesNot) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        RunUntil(game, 40, [] { return false; });
        oCNpc* hero = oCGame::GetHero();
        {
            auto* trigger = new oCTriggerChangeLevel();
            trigger->SetLevelName("DEMOLEVEL.VLK", "WP_ROOM_CENTRE");
            trigger->SetCollDet(false);
            trigger->SetWorldPos(hero->GetWorldPos());
            game.AsGameWorld()->InsertVob(trigger);
            trigger->OnTouch(hero);
            trigger->Release();
            EXPECT_FALSE(game.IsLevelChangePending());
        }
        {
            testsupport::LogCapture log;
            game.RequestLevelChange("NOWHERE.VLK", "WP_ROOM_CENTRE");
            EXPECT_FALSE(game.IsLevelChangePending());
            EXPECT_EQ(log.Count("there is no world NOWHERE.VLK"), 1) << testing::PrintToString(log.Lines());
        }
        // The lights of the world left: the cached light lists of its vobs
        // must not keep them.
        std::vector<zCVob*> oldLights;
        game.AsGameWorld()->CollectVobsOfClass(zCVobLight::GetStaticClassDef(), oldLights);
        ASSERT_FALSE(oldLights.empty());
        ASSERT_GT(GetVobLightCache().GetTable().GetNumEntries(), 0u);
        for (zCVob* light : oldLights) light->AddReference();
        testsupport::LogCapture log;
        game.RequestLevelChange("DEMOLEVEL.VLK", "WP_ROOM_CENTRE");
        ASSERT_TRUE(game.IsLevelChangePending());
        game.DrawFrame();
        EXPECT_FALSE(game.IsLevelChangePending());
        for (zCVob* light : oldLights) {
            EXPECT_EQ(light->GetRefCtr(), 1) << light->GetObjectName();
            light->Release();
        }
        // The world left was emptied: no NPC, and no news holding one, outlived it.
        EXPECT_EQ(log.Count("illegal NSC"), 0) << testing::PrintToString(log.Lines());
        EXPECT_EQ(log.Count("Illegal News"), 0) << testing::PrintToString(log.Lines());
        ASSERT_EQ(oCGame::GetHero(), hero) << "the hero is carried into the world";
        zCWaypoint* start = game.AsGameWorld()->GetWayNet()->LookupWaypoint("WP_ROOM_CENTRE");
        ASSERT_NE(start, nullptr);
        ExpectHeroAt(start->GetPositionWorld(), "after the level change");
    });
}

// A new game starts in the room: the music plays the room's zone theme, and
// the sound output carries it, well above the mix without it (the torch's
// crackle alone).
TEST_F(SessionDemoTest, TheRoomsThemeIsHeardAfterANewGame) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        std::vector<float> buffer;
        // The mix of the next frames of 100 ms (as the game draws them, the
        // output mixed after each), as its root mean square.
        const auto play = [&](int frames) {
            buffer.resize(static_cast<size_t>(zCSndSys_MSS::GetActive()->GetOutputRate() / 10 * 2));
            double sum = 0;
            size_t count = 0;
            for (int i = 0; i < frames; ++i) {
                RunUntil(game, 1, [] { return false; });
                EXPECT_TRUE(plat::sound::Render(buffer.data(), static_cast<int>(buffer.size() / 2)));
                for (float v : buffer) sum += static_cast<double>(v) * v;
                count += buffer.size();
            }
            return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
        };
        // Past the silent frames after the placement and the theme's fade-in.
        play(60);
        ASSERT_NE(zmusic, nullptr);
        ASSERT_NE(zmusic->CurrentTheme(), nullptr) << "no theme chosen";
        EXPECT_EQ(zmusic->CurrentTheme()->name, "ROOM_DAY_STD");
        const double withMusic = play(20);
        zCMusicSystem::SetDisabled(true);
        const double without = play(20);
        zCMusicSystem::SetDisabled(false);
        EXPECT_GT(withMusic, 0.02);
        EXPECT_GT(withMusic, without * 2.0) << "music " << withMusic << ", without it " << without;
    });
}

// The main menu's start sound and the new game's sound go on through the
// new game's load, which halts every other sound.
TEST_F(SessionDemoTest, TheMenusStartAndNewGameSoundsOutlastTheNewGamesLoad) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager, true);
        oCGame& game = *manager.GetSession();
        const auto playing = [](const char* name) {
            int count = 0;
            if (const zCSndSys_MSS* sound = zCSndSys_MSS::GetActive())
                for (const zTPlayingSound* record : sound->GetPlayingRecords())
                    if (record->IsPlaying() && record->effect && record->effect->GetObjectName() == name) ++count;
            return count;
        };
        zCMenu::inGame = false;
        zCMenu* menu = zCMenu::GetOrCreate("MENU_MAIN");
        ASSERT_NE(menu, nullptr);
        menu->Enter();
        ASSERT_EQ(playing("GAMESTART"), 1);
        EXPECT_TRUE(menu->DoMenuAction(ACTION_END_MENU, "NEW_GAME", 0));
        ASSERT_EQ(playing("NEWGAME"), 1);
        menu->Dismiss();
        menu->Release();
        game.LoadGame(-2, "DEMOLEVEL.VLK");
        EXPECT_EQ(playing("GAMESTART"), 1);
        EXPECT_EQ(playing("NEWGAME"), 1);
    });
}

// The demo's video, decoded from its file; the player's Escape goes down
// through the platform's input as its third frame is stepped past.
class EscapeAtTheThirdFrame : public plat::video::Decoder {
public:
    EscapeAtTheThirdFrame() : file(plat::video::CreateFfmpegDecoder()) {}
    bool Open(const std::string& hostPath) override { return file->Open(hostPath); }
    void Close() override { file->Close(); }
    int Width() const override { return file->Width(); }
    int Height() const override { return file->Height(); }
    int FrameCount() const override { return file->FrameCount(); }
    int CurrentFrame() const override { return file->CurrentFrame(); }
    void Goto(int frame) override { file->Goto(frame); }
    void DoFrame() override { file->DoFrame(); }
    void NextFrame() override {
        file->NextFrame();
        if (++stepped == 3) plat::PushKeyEvent(KEY_ESCAPE, true);
        if (stepped == 4) plat::PushKeyEvent(KEY_ESCAPE, false);
    }
    bool Wait() override { return false; }
    void CopyToBuffer(void* dest, int pitch, int height, int x, int y, int surfaceType) override {
        file->CopyToBuffer(dest, pitch, height, x, y, surfaceType);
    }
    void Pause(bool paused) override { file->Pause(paused); }
    void SetVolume(int volume) override { file->SetVolume(volume); }

private:
    std::unique_ptr<plat::video::Decoder> file;
    int stepped = 0;
};

// A video plays in a loop of its own, outside the game's frames: the keys
// the player presses meanwhile still reach it, and Escape ends it.
TEST_F(SessionDemoTest, EscapeStopsTheVideoWhileItPlays) {
    enginetest::RunInChild([&] {
        StartDemoEngine();
        oCBinkPlayer player(zCBinkPlayer::AdoptSource(std::make_unique<EscapeAtTheThirdFrame>()));
        ASSERT_TRUE(player.OpenFile(zoptions->GetDirectoryText(DIR_VIDEO) + "INTRO.BIK"));
        const int frames = player.GetFrameCount();
        ASSERT_GT(frames, 8) << "the demo video is too short to stop it early";
        player.SetBackground(false, "");
        player.Play();
        EXPECT_LT(player.GetCurrentFrame(), 8) << "Escape did not stop the video; it ran to frame " << frames;
        player.CloseFile();
    });
}
