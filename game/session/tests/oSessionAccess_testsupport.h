// Test access to state of the session's classes that the game itself never
// reads back: the game views' flags and the status bars, the pending chapter
// screen, the key-binding menu's key texts, the routine manager's whole
// list, the object debug list and the focus highlight.
#pragma once

#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "game/session/oMenu_Main.h"
#include "game/session/oRtnManager.h"
#include "game/session/oVob.h"

#include <algorithm>
#include <utility>
#include <vector>

struct oCGameTestAccess {
    static bool IsGameViewShown(const oCGame& game, int index) {
        return index >= 0 && index < oCGame::kNumGameViews && game.gameViewShown[static_cast<size_t>(index)];
    }
    static bool IsGameViewEnabled(const oCGame& game, int index) {
        return index >= 0 && index < oCGame::kNumGameViews && game.gameViewEnabled[static_cast<size_t>(index)];
    }
    static oCViewStatusBar* StatusBar(const oCGame& game, int index) {
        return index >= 0 && index < oCGame::kNumStatusBars ? game.statusBars[static_cast<size_t>(index)] : nullptr;
    }
};

struct CGameManagerTestAccess {
    static bool IsChapterPending() { return CGameManager::chapter.pending; }
    static void ForgetChapter() { CGameManager::chapter = CGameManager::PendingChapter(); }
};

struct oCMenu_ChgKeysTestAccess {
    // The two key names the menu shows for a binding item (empty: none).
    static std::pair<zSTRING, zSTRING> KeyTexts(const oCMenu_ChgKeys& menu, zCMenuItem* item) {
        const auto it = menu.keyTexts.find(item);
        return it == menu.keyTexts.end() ? std::pair<zSTRING, zSTRING>() : it->second;
    }
};

struct oCRtnManagerTestAccess {
    // Every routine entry in the manager's time order.
    static std::vector<oCRtnEntry*> AllEntries(const oCRtnManager& manager) {
        return {manager.entries.begin(), manager.entries.end()};
    }
};

struct oCVobTestAccess {
    static bool IsInDebugList(const oCVob* vob) {
        return std::find(oCVob::s_debugList.begin(), oCVob::s_debugList.end(), vob) != oCVob::s_debugList.end();
    }
    // The focus highlight as at the program's start.
    static void ResetHighlight() {
        oCVob::s_highlightFade = 0.0f;
        oCVob::s_lastFocus = nullptr;
    }
};
