// A scenario: a small text file of steps that plays the game as a player
// would, by keys and typed text, with checks over the game's state between
// them. The reader below turns the text into steps and refuses, with the
// line's number, every line it does not understand; every count, time,
// distance and text it reads is bounded. The runner (ScenarioRunner.h)
// plays the steps frame by frame.
//
// The file, one step per line; "#" starts a comment, blank lines are skipped,
// texts with blanks stand in double quotes:
//
//   wait N                  let N frames pass (1..100000)
//   at N                    go on at frame N (not before the current frame)
//   press KEY               KEY down for one frame, then up
//   hold KEY N              KEY down for N frames (1..100000), then up
//   down KEY / up KEY       KEY down or up (until the opposite step)
//   type "TEXT"             types the text key by key: the keys of the
//                           usual (US) layout, each with its character as
//                           the system's text input sends it (letters,
//                           digits, blank and - . , ' ! ?; at most 64)
//   face NAME [within N]    turns the hero by holding keyLeft or keyRight
//                           until it faces the object or waypoint NAME
//   mark                    notes the hero's position, the clock, the
//                           inventory, the quest log and every NPC's
//                           hitpoints, for "check moved" and "check restored"
//   place WAYPOINT          puts the hero at a waypoint (the one step that
//                           does not play as a player: long key walks are
//                           fragile with the camera and collision; a
//                           scenario says why it places)
//   check CHECK [within N]  a check over the game's state; with "within" it
//                           may hold at any of the next N frames
//
// The scenario's keys are the program's only input: once the scenario has
// let go of every key, the game must see no key down within a few frames
// (ScenarioRunner::kFramesForARelease); a key it goes on seeing fails the
// run at the step in progress, as a release lost on its way in.
//
// KEY is a logical key of the key bindings (keyUp, keyDown, keyLeft,
// keyRight, keyAction, keyWeapon, keyEnd, keyInventory, ...) or a raw key:
// KEY_ESCAPE, KEY_RETURN, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_SPACE,
// KEY_TAB, KEY_BACKSPACE, KEY_DELETE, KEY_LSHIFT, KEY_LCTRL, KEY_0..KEY_9, KEY_A..KEY_Z,
// KEY_F1..KEY_F12.
//
// Checks:
//   moved DISTANCE            the hero stands at least DISTANCE further on
//                             along the floor than at the mark, on the floor
//   near NAME DISTANCE        the hero within DISTANCE of a named object or
//                             waypoint
//   dialogue running|ended
//   topic "TOPIC" "TEXT"      the quest log has the topic with an entry that
//                             holds the text
//   items INSTANCE OP N       the hero carries OP N items of the instance
//   hitpoints NPC OP N        the hitpoints of the NPC of that instance
//   bodystate NPC N           the NPC's body state
//   gone INSTANCE             no item of the instance lies in the world
//   slot N "TITLE"            savegame slot N (0..20) holds a game titled so
//   restored                  the hero's position (within the floor probe's
//                             tolerance), inventory, quest log, the NPCs'
//                             hitpoints and the clock are those at the mark
//   clock OP HH:MM            the time of day
//   strikes KIND OP N         the blows heard since the scenario began, of
//                             one kind: "hit" (a weapon or fist met its
//                             target, with the strike sound), "parade" (a
//                             blow parried: the sound, and sparks where two
//                             weapons meet), "level" (a weapon met the level:
//                             sparks and the sound)
//   mana NPC OP N             the mana of the NPC of that instance
//   gold NPC OP N             the gold the NPC of that instance carries
//   equipped INSTANCE yes|no  the hero has an item of the instance equipped
//                             (a weapon, armour, or a rune or scroll in
//                             his spell book) or none
//   fightmode NPC OP N        the fight mode of the NPC of that instance
//                             (0 no weapon, 1 fists, 3 one-handed, 5 bow,
//                             7 magic ...)
//   readied INSTANCE yes|no   the hero holds an item of the instance ready
//                             in his hand: the drawn weapon, or in magic
//                             mode the rune or scroll whose spell he holds
//                             out (the spell circle put away)
//   focus NAME                the hero has in focus the object of that name,
//                             or an NPC or an item of that instance
//   selected INSTANCE         the hero's inventory screen is open and has
//                             an item of the instance selected; while the
//                             hero trades, the side of the trade screen with
//                             the focus (the trader's goods or the hero's
//                             pack) has it selected
//   state OBJECT OP N         the state of a named interactive object (a
//                             lever pulled, a door open, a chest open: 1)
//   locked OBJECT yes|no      a named door or chest is locked or not
//   contains OBJECT INSTANCE OP N
//                             items of the instance in a named chest
//   cutscene NAME running|ended
//                             the cutscene of that name (as its trigger
//                             names it) plays in the hero's world, or it
//                             has played and plays no more
//   shown "TEXT"              a text line of a view on the screen (a menu
//                             item, the console, a notice) holds the text;
//                             this check holds in the menus too, before a
//                             game runs
// OP is one of < <= = >= > !=.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

// The bounds of what a scenario may ask.
constexpr size_t kMaxFileBytes = 256 * 1024;
constexpr size_t kMaxLineBytes = 512;
constexpr size_t kMaxSteps = 5000;
constexpr long kMaxFrames = 100000;  // one wait, hold or within
constexpr long kMaxFrameNumber = 10000000;  // an "at" frame
constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxTextBytes = 64;
constexpr double kMaxDistance = 1000000.0;
constexpr long kMaxValue = 1000000000;
constexpr int kMaxSlot = 20;

enum class StepKind {
    Wait,
    At,
    Press,
    Hold,
    Down,
    Up,
    Type,
    Face,
    Mark,
    Place,
    Check
};

enum class CheckKind {
    Moved,
    Near,
    Dialogue,
    Topic,
    Items,
    Hitpoints,
    BodyState,
    Gone,
    Slot,
    Restored,
    Clock,
    Strikes,
    Mana,
    Gold,
    Equipped,
    State,
    Locked,
    Contains,
    Cutscene,
    Selected,
    Focus,
    Shown,
    FightMode,
    Readied
};

enum class Compare {
    Less,
    LessEqual,
    Equal,
    NotEqual,
    GreaterEqual,
    Greater
};

bool Holds(long value, Compare op, long reference);

// A key: a logical key (its id in the key bindings) or a raw key code.
struct Key {
    bool logical = false;
    int code = 0;
    std::string name;  // as written
};

// One press of the typing on the usual (US) layout: a raw key code, with
// the left shift held or not.
struct TypedKey {
    int code = 0;
    bool shift = false;
};

struct Step {
    int line = 0;
    StepKind kind = StepKind::Wait;
    CheckKind check = CheckKind::Moved;
    long frames = 0;  // wait, at, hold; the "within" of face and check (0: this frame only)
    Key key;
    std::vector<TypedKey> typed;
    std::string name;  // instance, object, waypoint or topic
    std::string text;  // topic entry, slot title, "running"/"ended", the kind of strikes, "yes"/"no",
        // the instance a chest contains, a text shown
    double distance = 0.0;
    Compare op = Compare::Equal;
    long value = 0;  // item count, hitpoints, body state, slot, minutes of the day, mana, gold, state,
        // fight mode
};

struct Scenario {
    std::vector<Step> steps;
};

// Reads a scenario; false with "line N: why" (or the file's fault) in
// `error` on anything it does not understand or that breaks a bound.
bool ReadScenario(std::string_view text, Scenario& out, std::string& error);

// The logical keys by their names in the key bindings; 0 for an unknown name.
int LogicalKeyOfName(std::string_view name);
// A raw key name's code; 0 for an unknown name.
int RawKeyOfName(std::string_view name);

}  // namespace scenario
