// The hero's status screen: a script menu ("MENU_STATUS") whose items the
// game writes by name (name, guild, level, experience, learn points, the
// attribute, protection and talent lines), owned by a holder that lives
// while the screen is open. The characters typed on the screen are handed,
// when the holder goes, to the test-mode check, which accepts no word: test
// mode is switched on by the "DEVMODE" start switch or the configuration.
#pragma once

#include "engine/ui/zMenu.h"

#include <cstdint>
#include <vector>

struct oTStatusAttribute {
    zSTRING name;
    zSTRING description;
    int32_t value = 0;
    int32_t maximum = 0;
    int32_t kind = 0;
};

struct oTStatusTalent {
    zSTRING name;
    zSTRING description;
    // The names of the skill levels, separated by "|".
    zSTRING skillNames;
    // Shown as a percentage when 0 or more.
    int32_t value = 0;
    int32_t skill = 0;
};

class oCMenu_Status : public zCMenu {
public:
    static constexpr const char* kInstance = "MENU_STATUS";
    oCMenu_Status();

    void SetPlayerName(const zSTRING& text);
    // An empty guild shows the item's second text line.
    void SetGuild(const zSTRING& text);
    void SetLevel(int level, int experience, int experienceNext);
    void SetLearnPoints(int points);
    void AddAttribute(const oTStatusAttribute& attribute) { attributes.push_back(attribute); }
    void AddTalent(const oTStatusTalent& talent) { talents.push_back(talent); }
    void AddProtection(int value) { protections.push_back(value); }
    // Writes the attribute, protection and talent items.
    void ShowInfo();
    // The status key leaves like escape; other typed characters are
    // collected for the test-mode check.
    int HandleInput(int key) override;

    const std::vector<oTStatusAttribute>& GetAttributes() const { return attributes; }
    const std::vector<oTStatusTalent>& GetTalents() const { return talents; }
    const std::vector<int32_t>& GetProtections() const { return protections; }

private:
    std::vector<oTStatusAttribute> attributes;
    std::vector<oTStatusTalent> talents;
    std::vector<int32_t> protections;
};

class oCStatusScreen {
public:
    // Builds the menu and empties the typed word.
    oCStatusScreen();
    // Deletes the menu, then hands the typed word to the test-mode check.
    virtual ~oCStatusScreen();
    oCStatusScreen(const oCStatusScreen&) = delete;
    oCStatusScreen& operator=(const oCStatusScreen&) = delete;
    // Runs the menu modally with the session paused.
    void Show();
    oCMenu_Status* GetMenu() const { return menu; }

    // The characters typed on the status screen since the last holder was made.
    static zSTRING& TypedWord();

private:
    oCMenu_Status* menu = nullptr;
};

// The test-mode check of a typed word: the upper-cased word's checksum is
// compared with those of the two developer words "VELKORDEV" and
// "TARVOSTEST"; either switches the session's test mode on (developer keys
// and the console). Answers whether it matched.
bool CheckTestModeWord(zSTRING word);

// Sets the first text line of the menu item of that name; false when the
// item does not exist.
bool oWriteMenuItem(const zSTRING& itemName, const zSTRING& text);
// Runs a game menu modally with the session paused and the key repeat
// restarted before and after (nothing for a menu without items).
void oRunGameScreen(zCMenu* menu, void (*beforeRun)(zCMenu*) = nullptr);
