// The game's menu kinds: oCMenu_Main, the main-menu kind the savegame menus
// build on, and oCMenu_ChgKeys, the key-binding menu. The key-binding
// menu's items that are bound to an option name an entry of [KEYS]; each
// shows the one or two keys bound to its logical key. A command item
// "RUN <item>" captures a new key for an item, the delete key on a command
// item clears its binding, "SETDEFAULT" and "SETALTERNATIVE" restore the
// default bindings of [KEYSDEFAULT0] or [KEYSDEFAULT1].
#pragma once

#include "engine/ui/zMenu.h"

#include <map>
#include <utility>

class zCMenuItem;

class oCMenu_Main : public zCMenu {
public:
    explicit oCMenu_Main(const zSTRING& instanceName);
    int HandleInput(int key) override;
};

class oCMenu_ChgKeys : public zCMenu {
    friend struct oCMenu_ChgKeysTestAccess;

public:
    explicit oCMenu_ChgKeys(const zSTRING& instanceName);

    int HandleInput(int key) override;
    void Dismiss() override;
    void LayoutItems() override;
    bool RunCommandText(const zSTRING& text) override;

private:
    bool IsBindingItem(const zCMenuItem* item) const;
    void FillKeyTextsFromIni();
    void ShowKeyTexts(zCMenuItem* item);
    void WriteBinding(zCMenuItem* item);
    void CaptureKey(zCMenuItem* item);
    void RestoreDefaults(int layout);

    std::map<zCMenuItem*, std::pair<zSTRING, zSTRING>> keyTexts;
};
