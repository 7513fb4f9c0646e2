/*
 * Provides the input rules of the main menu kind and a menu that edits key bindings. In the
 * binding menu, keyTexts holds up to two key names per item and is the working copy of the key
 * section in the options. FillKeyTextsFromIni loads it, CaptureKey and the delete key change it,
 * and WriteBinding stores it as two bytes per key. A change to the stored bindings must be
 * followed by BindKeys, so that the input system works from the new entries.
 */
#include "game/session/oMenu_Main.h"

#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenuItem.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int kKeyDelete = 211;
constexpr int kMouseCodeA = 522;
constexpr int kMouseCodeB = 523;
constexpr int kMouseLeft = 524;
constexpr int kMouseRight = 525;

// Expects a lone key in first; a pair with just second filled would read ", X".
// FillKeyTextsFromIni and CaptureKey keep the pairs in that form.
zSTRING KeysText(const std::pair<zSTRING, zSTRING>& keys) {
    if (keys.second.empty()) return keys.first;
    return keys.first + ", " + keys.second;
}

// Word n (from 1) of a command; blanks, tabs and carriage returns separate words.
zSTRING CommandWord(const zSTRING& text, int n) {
    // For "RUN ITEM_A", word 2 is "ITEM_A". Asking for a word past the end gives an empty string,
    // and runs of separators count as one.
    int found = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        const size_t begin = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
        if (i > begin && ++found == n) return zSTRING(text.substr(begin, i - begin));
    }
    return zSTRING();
}

}  // namespace

// ---- main menu kind ----------------------------------------------------------------------

oCMenu_Main::oCMenu_Main(const zSTRING& instanceName) : zCMenu(instanceName) {}

int oCMenu_Main::HandleInput(int key) {
    // The base has the first say; the rules below apply only to keys it reports as not handled.
    if (zCMenu::HandleInput(key)) return 1;
    if (zinput) {
        const int logical = zinput->GetLogicalKeyOfCode(key);
        // The strafe bindings give the same result as the cursor left and right keys below,
        // whichever physical keys they are on.
        if (logical == GAME_STRAFELEFT || logical == GAME_STRAFERIGHT) return 1;
    }
    switch (key) {
    case KEY_ESCAPE:
    case KEY_LEFTARROW:
    case KEY_RIGHTARROW:
    case kMouseRight: return 1;
    case KEY_RETURN:
    case kMouseLeft:
        PlaySound(soundSelect);
        // The item's answer is ignored: exitState becomes 2 and 1 is returned even when nothing is
        // selected.
        if (zCMenuItem* item = GetSelectedItem()) OnItemExecuted(item);
        exitState = 2;
        return 1;
    case KEY_UPARROW:
    case KEY_DOWNARROW:
    case kMouseCodeA:
    case kMouseCodeB: return zCMenu::HandleInput(key);
    default: break;
    }
    // Reached only when no key above matched. With a period of 1000 and frames of 40 ms, 25 calls
    // reach 1000, which is not yet greater; the 26th makes 1040 and raises the tick. The 40 left
    // over are dropped.
    timerAccu += frameTimer ? static_cast<int>(frameTimer->frameMillisInt) : 0;
    if (timerAccu > script.timerPeriod) {
        timerAccu = 0;
        SetEvent(EVT_TICK);
    }
    return 0;
}

// ---- key-binding menu ------------------------------------------------------------------------

oCMenu_ChgKeys::oCMenu_ChgKeys(const zSTRING& instanceName) : zCMenu(instanceName) {}

// An item counts as a binding when its script names an option key, which is also the entry its
// keys are stored under.
bool oCMenu_ChgKeys::IsBindingItem(const zCMenuItem* item) const { return item && !item->Script().optionKey.empty(); }

void oCMenu_ChgKeys::ShowKeyTexts(zCMenuItem* item) {
    const std::pair<zSTRING, zSTRING>& keys = keyTexts[item];
    item->SetTextLine(keys.first.empty() && keys.second.empty() ? zSTRING("???") : KeysText(keys), 0, false);
    item->Refresh();
}

void oCMenu_ChgKeys::FillKeyTextsFromIni() {
    for (int i = 0; i < GetNumItems(); ++i) {
        zCMenuItem* item = GetItem(i);
        if (!IsBindingItem(item)) continue;
        uint8_t* bytes = nullptr;
        const int count = zoptions->GetRawBytes(zOPT_SEC_KEYS, item->Script().optionKey.c_str(), bytes);
        std::pair<zSTRING, zSTRING> keys;
        // Each key is stored low byte first: the bytes 0x0A, 0x02 make 0x020A, which is 522. Fewer
        // than two bytes give no key, and four or more give both.
        if (count >= 2) keys.first = zCInput::GetKeyName(bytes[0] | (bytes[1] << 8));
        if (count >= 4) keys.second = zCInput::GetKeyName(bytes[2] | (bytes[3] << 8));
        // The array from GetRawBytes belongs to the caller; deleting it is harmless if the pointer
        // is still null.
        delete[] bytes;
        // If the first code has no name, the second moves up, so first is filled whenever the item
        // has any key.
        if (keys.first.empty()) std::swap(keys.first, keys.second);
        keyTexts[item] = keys;
        item->SetTextLine(KeysText(keys), 0, false);
    }
}

// Writes from keyTexts, not from the text on screen, so the pair must be up to date before the
// call. This reverses FillKeyTextsFromIni: code 522 becomes 0x0A, 0x02. With both names empty, an
// entry of zero bytes is stored, which Dismiss later removes.
void oCMenu_ChgKeys::WriteBinding(zCMenuItem* item) {
    const std::pair<zSTRING, zSTRING>& keys = keyTexts[item];
    std::vector<uint8_t> bytes;
    for (const zSTRING* name : {&keys.first, &keys.second}) {
        if (name->empty()) continue;
        const int code = zCInput::GetKeyCodeByName(*name);
        bytes.push_back(static_cast<uint8_t>(code & 0xFF));
        bytes.push_back(static_cast<uint8_t>((code >> 8) & 0xFF));
    }
    zoptions->SetRawBytes(zOPT_SEC_KEYS, item->Script().optionKey.c_str(), bytes.data(),
                          static_cast<int>(bytes.size()));
}

void oCMenu_ChgKeys::LayoutItems() {
    // Loaded before the base lays the items out, so their texts are already set, and skipped once
    // the layout is done.
    if (!IsLayoutDone()) FillKeyTextsFromIni();
    zCMenu::LayoutItems();
}

void oCMenu_ChgKeys::Dismiss() {
    zCMenu::Dismiss();
    for (int i = 0; i < GetNumItems(); ++i) {
        zCMenuItem* item = GetItem(i);
        if (!IsBindingItem(item)) continue;
        uint8_t* bytes = nullptr;
        const int count = zoptions->GetRawBytes(zOPT_SEC_KEYS, item->Script().optionKey.c_str(), bytes);
        delete[] bytes;
        // An entry of zero bytes marks an action left without keys while the menu was open. It is
        // removed before the keys are bound again.
        if (count == 0) zoptions->RemoveEntry(zOPT_SEC_KEYS, item->Script().optionKey.c_str());
    }
    if (zinput) zinput->BindKeys(0);
}

int oCMenu_ChgKeys::HandleInput(int key) {
    const int handled = zCMenu::HandleInput(key);
    zCMenuItem* current = GetSelectedItem();
    if (key != kKeyDelete || !current || current->GetActionKind(0) != ACTION_GAME_COMMAND) return handled;
    // The selected item is not the binding itself; its command names it as the second word, in the
    // form that RunCommandText reads for "RUN". The use taken here is released below.
    zCMenuItem* item = zCMenuItem::FindByName(CommandWord(current->GetActionParam(0), 2));
    if (!item) return handled;
    item->SetTextLine("", 0, false);
    item->Refresh();
    keyTexts[item] = {};
    zoptions->SetRawBytes(zOPT_SEC_KEYS, item->Script().optionKey.c_str(), nullptr, 0);
    if (zinput) zinput->BindKeys(0);
    item->ReleaseUse();
    return 1;
}

// Waits in its own loop until a key with a name arrives. The menu's normal loop stands still
// meanwhile, so this one has to pump system events, read input and draw the frame itself.
void oCMenu_ChgKeys::CaptureKey(zCMenuItem* item) {
    item->SetActive(true);
    int key = 0;
    zSTRING name;
    for (;;) {
        if (!zinput) break;
        PumpSystemEvents();
        zinput->ProcessInputEvents();
        if (zCMenu* top = GetTopMenu()) top->DrawFrame();
        key = zinput->GetNextKey(0, 0);
        // Enter is passed over here and so cannot be bound.
        if (key <= 0 || key == KEY_RETURN) continue;
        name = zCInput::GetKeyName(key);
        if (!name.empty()) break;
    }
    // Drops keys still waiting, so that they do not act on the menu once the capture ends.
    if (zinput) zinput->FlushKeyBuffer();
    // Escape ends the capture and leaves the bindings as they were.
    if (zinput && key != KEY_ESCAPE) {
        std::pair<zSTRING, zSTRING>& keys = keyTexts[item];
        // A new key fills the first free place; with both taken, the older one drops out: "A, B"
        // plus C becomes "B, C". A key the item already has changes nothing.
        if (name != keys.first && name != keys.second) {
            if (keys.first.empty()) {
                keys.first = name;
            } else if (!keys.second.empty()) {
                keys.first = keys.second;
                keys.second = name;
            } else {
                keys.second = name;
            }
            ShowKeyTexts(item);
        }
        // A key taken from another action leaves it there, stored as well.
        for (auto& [other, otherKeys] : keyTexts) {
            if (other == item) continue;
            bool changed = false;
            if (otherKeys.second == name) {
                otherKeys.second.clear();
                changed = true;
            } else if (otherKeys.first == name) {
                // The second key moves up so that first is not left empty: "A, B" without A
                // becomes "B".
                otherKeys.first = otherKeys.second;
                otherKeys.second.clear();
                changed = true;
            }
            if (!changed) continue;
            ShowKeyTexts(other);
            WriteBinding(other);
        }
        WriteBinding(item);
        // Bound once, after the item and the others that lost the key have been stored.
        zinput->BindKeys(0);
    }
    item->SetActive(false);
}

// The order matters: the old entries go first, BindKeys then applies the chosen layout, and only
// after that are the texts read back from the options. Reading earlier would show the state before
// the reset.
void oCMenu_ChgKeys::RestoreDefaults(int layout) {
    for (int i = 0; i < GetNumItems(); ++i) {
        zCMenuItem* item = GetItem(i);
        if (IsBindingItem(item)) zoptions->RemoveEntry(zOPT_SEC_KEYS, item->Script().optionKey.c_str());
    }
    if (zinput) zinput->BindKeys(layout);
    FillKeyTextsFromIni();
    RefreshItems();
}

bool oCMenu_ChgKeys::RunCommandText(const zSTRING& text) {
    // Only the command word is compared in upper case; the item name is passed on as written. Any
    // other command is ignored with the same answer.
    const zSTRING first = CommandWord(text, 1).Upper();
    if (first == "RUN") {
        zCMenuItem* item = zCMenuItem::FindByName(CommandWord(text, 2));
        if (item) {
            if (IsBindingItem(item)) CaptureKey(item);
            // Releases the use from the lookup, also when the item is no binding and nothing was
            // captured.
            item->ReleaseUse();
        }
    } else if (first == "SETDEFAULT") {
        RestoreDefaults(0);
    } else if (first == "SETALTERNATIVE") {
        RestoreDefaults(1);
    }
    // Handled; the menu stays open (a true answer would end it).
    return false;
}
