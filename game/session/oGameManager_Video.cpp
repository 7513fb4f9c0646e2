// The game manager's videos, the chapter screen between two parts of the
// story, and the skipping of spoken output.
#include "engine/audio/zMusic.h"
#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zRenderer.h"
#include "engine/script/zParser.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/session/oBinkPlayer.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"

namespace {

// A video is named by its bare file name below the video directory.
bool IsBareVideoName(const zSTRING& fileName) {
    const zSTRING upper = fileName.Upper();
    return !upper.empty() && upper.find_first_of("\\/:") == zSTRING::npos && upper.find("..") == zSTRING::npos &&
           upper.FindText(".BIK") >= 0;
}

// Nothing plays beside a video.
void SilenceForVideo() {
    if (g_soundSystem) g_soundSystem->HaltAll();
    zCZoneMusic::SetZonesActive(0);
    zCMusicSystem::SetDisabled(true);
}

// After a video: the music as the player has it.
void RestoreMusic(bool musicEnabled) {
    zCZoneMusic::SetZonesActive(musicEnabled ? 1 : 0);
    zCMusicSystem::SetDisabled(!musicEnabled);
}

// The value of a string constant of the game script, or the fallback.
zSTRING ScriptTextOr(const char* name, const char* fallback) {
    zCScriptParser* parser = ogame ? &ogame->GetGameParser() : nullptr;
    zCPar_Symbol* symbol = parser ? parser->FindSymbol(name) : nullptr;
    zSTRING value;
    if (symbol) symbol->GetStringValue(value);
    return value.empty() ? zSTRING(fallback) : value;
}

}  // namespace

int CGameManager::PlayVideo(const zSTRING& fileName) {
    if (!videoPlayer) return 0;
    const bool musicEnabled = !zoptions || zoptions->GetBool("SOUND", "musicEnabled", true);
    SilenceForVideo();
    if (session) session->PauseGame(exitSession != 0);
    ShowVideo(fileName);
    if (!exitSession && session) session->ResumeGame();
    RestoreMusic(musicEnabled);
    return 1;
}

int CGameManager::PlayVideoFile(const zSTRING& fileName, bool screenBlend, bool leaveSession) {
    if (!videoPlayer) {
        if (!leaveSession) return 0;
        ExitSession();
        return 1;
    }
    const bool musicEnabled = !zoptions || zoptions->GetBool("SOUND", "musicEnabled", true);
    SilenceForVideo();
    if (session) session->PauseGame(leaveSession);
    ShowVideo(fileName);
    // The blend after a video is a visual effect on the player.
    if (screenBlend && !leaveSession) {
        if (oCNpc* player = oCGame::GetHero())
            if (oCVisualFX* blend = oCVisualFX::SpawnEffect("BLACK_SCREEN", player, nullptr, 0, 0.0f, 1, 0))
                blend->Release();
    }
    if (leaveSession) ExitSession();
    else if (session) session->ResumeGame();
    RestoreMusic(musicEnabled);
    return 1;
}

bool CGameManager::ShowVideo(const zSTRING& fileName) {
    if (!IsBareVideoName(fileName)) {
        zERR_WARNING("B: GameMan: refused video name " + fileName);
        return false;
    }
    if (!zoptions || !videoPlayer->OpenFile(zoptions->GetDirectoryText(DIR_VIDEO) + fileName)) {
        zERR_WARNING("B: GameMan: the video " + fileName + " could not be opened");
        return false;
    }
    videoPlayer->SetBackground(true, "videoback.tga");
    videoPlayer->Play();
    videoPlayer->CloseFile();
    return true;
}

CGameManager::PendingChapter CGameManager::chapter;

int CGameManager::IntroduceChapter(const zSTRING& title, const zSTRING& subtitle, const zSTRING& picture,
                                   const zSTRING& sound, int displayMillis) {
    chapter.title = title;
    chapter.subtitle = subtitle;
    chapter.picture = picture;
    chapter.sound = sound;
    chapter.displayMillis = displayMillis;
    chapter.pending = true;
    return 1;
}

int CGameManager::ShowChapterScreen() {
    if (!chapter.pending) return 0;
    chapter.pending = false;
    if (g_soundSystem && !chapter.sound.empty()) {
        if (zCSoundFX* sound = g_soundSystem->CreateSoundFromFile(chapter.sound)) {
            g_soundSystem->Start2DSimple(sound, 0);
            sound->Release();
        }
    }

    // An 800 x 600 picture in the middle of the screen, the title near its
    // top and the subtitle near its bottom.
    zCView* screen = zCView::screenView;
    auto* picture = new zCView(0, 0, zCView::VIEW_VMAX, zCView::VIEW_VMAX, VIEW_WINDOW);
    auto* title = new zCView(0, 700, zCView::VIEW_VMAX, 1300, VIEW_WINDOW);
    auto* subtitle = new zCView(0, 7100, zCView::VIEW_VMAX, 7700, VIEW_WINDOW);
    if (screen) {
        screen->AddChild(picture);
        const int width = screen->ToVirtualX(800), height = screen->ToVirtualY(600);
        picture->Resize(width, height);
        picture->MoveTo((zCView::VIEW_VMAX - width) / 2, (zCView::VIEW_VMAX - height) / 2);
    }
    if (!chapter.picture.empty()) picture->SetBackgroundTexture(chapter.picture);
    picture->AddChild(title);
    picture->AddChild(subtitle);
    title->SelectFontByName(ScriptTextOr("TEXT_FONT_20", "font_old_20_white.tga"));
    subtitle->SelectFontByName(ScriptTextOr("TEXT_FONT_10", "font_old_10_white.tga"));
    title->WriteTextCentered(chapter.title);
    subtitle->WriteTextCentered(chapter.subtitle);
    if (zrenderer) {
        zrenderer->StartFrame();
        picture->DrawTree();
        zrenderer->FinishFrame();
        zrenderer->Vid_Present(1, nullptr, nullptr);
    }

    // The screen stays for its time, or until Escape, the right mouse
    // button or the end key.
    zCFrameTimer timer;
    float elapsed = 0.0f;
    for (;;) {
        PumpSystemEvents();
        if (zinput) zinput->ProcessInputEvents();
        elapsed += timer.frameMillis;
        timer.AdvanceFrame();
        if (elapsed > static_cast<float>(chapter.displayMillis)) break;
        if (zinput && (zinput->TakeKeyToggle(KEY_ESCAPE) || zinput->IsMouseButtonRight() ||
                       zinput->GetLogicalKeyState(GAME_END) != 0.0f))
            break;
        zCFrameTimer::GetClock().Sleep(1);
    }

    if (screen) screen->RemoveChild(picture);
    picture->RemoveChild(title);
    picture->RemoveChild(subtitle);
    delete title;
    delete subtitle;
    delete picture;
    if (zinput) {
        zinput->FlushKeyBuffer();
        zinput->RestartKeyRepeat(1);
    }
    return 1;
}

void CGameManager::ShowPendingChapterScreen() {
    if (!chapter.pending) return;
    bool savingAllowed = false;
    if (IsMenuAllowed(savingAllowed) && savingAllowed) ShowChapterScreen();
}
