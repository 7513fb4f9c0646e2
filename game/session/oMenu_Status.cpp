// The status screen's menu, its holder and the typed-word check.
#include "game/session/oMenu_Status.h"

#include "engine/foundation/zChecksum.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenuItem.h"
#include "game/session/oGame.h"

#include <cstdint>
#include <string>

namespace {

constexpr int kLogicalEnd = 14;
constexpr int kLogicalShowStatus = 20;

// Takes long long so that both the signed values and the unsigned learn points fit without a
// change of value.
zSTRING Number(long long value) { return zSTRING(std::to_string(value)); }

// The item of that name (one use, released by the holder) or null.
class ItemUse {
public:
    explicit ItemUse(const zSTRING& name) : item(zCMenuItem::FindByName(name)) {}
    ~ItemUse() {
        if (item) item->ReleaseUse();
    }
    // A copy would release the same single use a second time, so copying is ruled out.
    ItemUse(const ItemUse&) = delete;
    ItemUse& operator=(const ItemUse&) = delete;
    zCMenuItem* operator->() const { return item; }
    explicit operator bool() const { return item != nullptr; }
    zCMenuItem* get() const { return item; }

private:
    zCMenuItem* item;
};

// Numbered("MENU_ITEM_TALENT", 3) gives "MENU_ITEM_TALENT_3".
zSTRING Numbered(const char* family, int n) { return zSTRING(family) + "_" + Number(n); }

}  // namespace

bool oWriteMenuItem(const zSTRING& itemName, const zSTRING& text) {
    ItemUse item(itemName);
    if (!item) return false;
    item->SetTextLine(text, 0, false);
    return true;
}

// The key repeat is restarted even when the menu is null or has no items; pausing, the callback
// and the run are what is skipped then. The callback comes after the pause and before Run, so it
// writes the items while the session stands still and before they are shown.
void oRunGameScreen(zCMenu* menu, void (*beforeRun)(zCMenu*)) {
    if (zinput) zinput->RestartKeyRepeat(1);
    if (menu && menu->GetNumItems() > 0) {
        if (ogame) ogame->PauseGame(false);
        if (beforeRun) beforeRun(menu);
        menu->Run();
        if (ogame) ogame->ResumeGame();
    }
    if (zinput) zinput->RestartKeyRepeat(1);
}

// ---- the menu ------------------------------------------------------------------------------------

oCMenu_Status::oCMenu_Status() : zCMenu(kInstance) {}

void oCMenu_Status::SetPlayerName(const zSTRING& text) { oWriteMenuItem("MENU_ITEM_PLAYERNAME", text); }

void oCMenu_Status::SetGuild(const zSTRING& text) {
    ItemUse item("MENU_ITEM_PLAYERGUILD");
    if (!item) return;
    zSTRING shown = text;
    if (shown.IsEmpty()) shown = item->Script().captions[1];
    item->SetTextLine(shown, 0, false);
}

void oCMenu_Status::SetLevel(int level, int experience, int experienceNext) {
    // These three items are required: each one that is missing raises a fault, while the other
    // setters pass over a missing item silently.
    const std::pair<const char*, int> rows[] = {
        {"MENU_ITEM_LEVEL", level}, {"MENU_ITEM_EXP", experience}, {"MENU_ITEM_LEVEL_NEXT", experienceNext}};
    for (const auto& [name, value] : rows)
        if (!oWriteMenuItem(name, Number(value))) zERR_FAULT(zSTRING("B: STAT: Menuitem ") + name + " not found");
}

void oCMenu_Status::SetLearnPoints(int points) {
    oWriteMenuItem("MENU_ITEM_LEARN", Number(static_cast<uint32_t>(points)));
}

// Item numbers start at 1 while the vectors start at 0: the first attribute goes to
// "MENU_ITEM_ATTRIBUTE_1" and its "_TITLE" item, and a value of 10 with a maximum of 40 reads
// "10/40". The answers of oWriteMenuItem are ignored, so entries beyond the rows the menu script
// defines are dropped.
void oCMenu_Status::ShowInfo() {
    for (size_t i = 0; i < attributes.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        const oTStatusAttribute& a = attributes[i];
        oWriteMenuItem(Numbered("MENU_ITEM_ATTRIBUTE", n) + "_TITLE", a.description);
        oWriteMenuItem(Numbered("MENU_ITEM_ATTRIBUTE", n), Number(a.value) + "/" + Number(a.maximum));
    }
    for (size_t i = 0; i < protections.size(); ++i)
        oWriteMenuItem(Numbered("MENU_ITEM_ARMOR", static_cast<int>(i) + 1), Number(protections[i]));
    int n = 1;
    for (const oTStatusTalent& t : talents) {
        // A talent the hero has not learnt and whose levels have no names is
        // not listed and takes no number; neither is one without a name (an
        // unused number of the script's talent table), which would be a row
        // without a title.
        if (t.skill <= 0 && (t.skillNames == "|" || t.name.IsEmpty())) continue;
        // The number advances for listed talents only, so the rows close up: when the second of
        // three talents is passed over, the third is written to row 2.
        const zSTRING base = Numbered("MENU_ITEM_TALENT", n++);
        oWriteMenuItem(base + "_TITLE", t.name);
        ItemUse skill(base + "_SKILL");
        // Null both for a missing item and for one that is no text item; the skill is then not
        // written, but title and percentage still are.
        if (auto* text = skill ? dynamic_cast<zCMenuItemText*>(skill.get()) : nullptr) {
            // A negative value blanks names and number here and leaves the percentage item
            // unwritten below, so just the title remains; a value of 0 still shows "0%".
            text->SetFullText(t.value < 0 ? zSTRING() : t.skillNames);
            text->SetTextLine(t.value < 0 ? zSTRING() : Number(t.skill), 0, false);
        }
        if (t.value >= 0) oWriteMenuItem(base, Number(t.value) + "%");
    }
}

int oCMenu_Status::HandleInput(int key) {
    const int logical = zinput ? zinput->GetLogicalKeyOfCode(key) : 0;
    if (logical == kLogicalShowStatus) {
        // The key is replaced before the base class sees it, so the status key takes the same way
        // out as escape.
        key = KEY_ESCAPE;
    } else if (key != KEY_ESCAPE && logical != kLogicalEnd && zinput) {
        const unsigned char c = zinput->GetTypedCharacter();
        // Control codes such as backspace (8) and return (13) are left out, so a typed character
        // cannot be taken back. The unsigned type keeps characters above 127 from counting as
        // negative.
        if (c >= 32) oCStatusScreen::TypedWord() += static_cast<char>(c);
    }
    return zCMenu::HandleInput(key);
}

// ---- the holder ------------------------------------------------------------------------------------

zSTRING& oCStatusScreen::TypedWord() {
    // Shared by the menu, which adds to it, and the holder, which reads it after the menu is
    // deleted; it therefore belongs to neither object.
    static zSTRING word;
    return word;
}

oCStatusScreen::oCStatusScreen() : menu(new oCMenu_Status()) { TypedWord().clear(); }

oCStatusScreen::~oCStatusScreen() {
    delete menu;
    menu = nullptr;
    CheckTestModeWord(TypedWord());
}

void oCStatusScreen::Show() {
    // The cast holds because oRunGameScreen hands back the very menu it was given.
    oRunGameScreen(menu, [](zCMenu* m) { static_cast<oCMenu_Status*>(m)->ShowInfo(); });
}

// The word is taken by value because it is upper-cased in place; the caller's text stays as typed.
bool CheckTestModeWord(zSTRING word) {
    word.MakeUpperCase();
    if (word.IsEmpty()) return false;
    // Only the words' checksums are kept (the engine's CRC-32).
    constexpr uint32_t kAccepted[2] = {0xa33a6755u, 0x83893030u};
    const uint32_t sum = CRC32Update(word.ToChar(), word.Length(), 0);
    if (sum != kAccepted[0] && sum != kAccepted[1]) return false;
    if (ogame) ogame->SetTestMode(true);
    return true;
}
