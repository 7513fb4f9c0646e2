/*
 * Binds the game's logical keys to device key codes, names those codes for display, and passes
 * buffered key presses along a chain of handlers. BindKeys goes through a fixed table; for each
 * row the built-in codes may be replaced by ReadDefaultBinding and then serve BindLogicalKey as
 * defaults for the [KEYS] entry, and the result goes into a list sorted by id for binary search.
 * The key names are static, shared by all input objects and rebuilt by each constructor.
 * DispatchKey takes one key from zinput, walks handlerList with it and then polls the devices;
 * Unlink corrects the walks in progress, so handlers may leave the list while being called.
 */
#include "engine/ui/zInput.h"

#include "engine/foundation/zOption.h"
#include "platform/input/input.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int useTarvos1Controls = 0;
zCInput* zinput = nullptr;
zCArray<zTKeyName> zCInput::keyNameTable;

namespace {

// ---------------------------------------------------------------------------
// Logical keys and their built-in defaults

struct zTLogicalKeyRow {
    // Rows may stand in any order, since the bindings are sorted by this id when they are
    // inserted.
    uint16_t id;
    // Entry name, used both in [KEYS] and in the section of layout defaults.
    const char* iniKey;
    // Key codes, any of which triggers the action: keyUp has 200 and 199 here (cursor up, Home)
    // and 200 and 17 in layout 1 (cursor up, W).
    std::vector<uint16_t> layout0;
    std::vector<uint16_t> layout1;  // empty: the same as layout 0
};

// The table is built on the first call and the same object is returned afterwards, so it is ready
// whenever a caller needs it, even during static initialisation.
const std::vector<zTLogicalKeyRow>& LogicalKeyRows() {
    static const std::vector<zTLogicalKeyRow> rows = {
        {GAME_UP, "keyUp", {200, 199}, {200, 17}},
        {GAME_DOWN, "keyDown", {208}, {208, 31}},
        {GAME_LEFT, "keyLeft", {210}, {203, 16}},
        {GAME_RIGHT, "keyRight", {201}, {205, 18}},
        {GAME_STRAFELEFT, "keyStrafeLeft", {203}, {211, 30}},
        {GAME_STRAFERIGHT, "keyStrafeRight", {205}, {209, 32}},
        {GAME_ACTION, "keyAction", {29, 524}, {}},
        {GAME_SLOW, "keySlow", {42}, {}},
        {GAME_SMOVE, "keySMove", {56, 184}, {}},
        {GAME_WEAPON, "keyWeapon", {57}, {}},
        {GAME_SNEAK, "keySneak", {30, 55}, {45, 55}},
        {GAME_LOOK, "keyLook", {82, 19}, {}},
        {GAME_LOOK_FP, "keyLookFP", {83, 33}, {}},
        {GAME_END, "keyEnd", {1}, {}},
        {GAME_INVENTORY, "keyInventory", {15, 14}, {}},
        {GAME_SCREEN_STATUS, "keyShowStatus", {31, 48}, {48}},
        {GAME_SCREEN_LOG, "keyShowLog", {38, 49}, {49}},
        {GAME_SCREEN_MAP, "keyShowMap", {50}, {}},
        {GAME_ACTIONLEFT, "keyActionLeft", {211, 52}, {}},
        {GAME_ACTIONRIGHT, "keyActionRight", {209, 26}, {}},
        {GAME_PARADE, "keyParade", {525, 207}, {}},
        {GAME_LOCK_TARGET, "keyLockTarget", {28, 21}, {}},
        {GAME_POTION, "keyPotion", {25}, {}},
        {GAME_HEAL, "keyHeal", {35}, {}},
    };
    return rows;
}

// Orders bindings by id alone. Both ids are widened to int before the subtraction, so the result
// keeps its sign: ids 3 and 5 give -2. Insertion and search both rely on this order, so the id of
// a listed binding must not change.
int CompareBindings(zTKeyBinding* const* a, zTKeyBinding* const* b) {
    return static_cast<int>((*a)->logicalId) - static_cast<int>((*b)->logicalId);
}

// Codes as 16-bit little-endian byte pairs; an odd last byte is ignored.
std::vector<uint8_t> CodesToBytes(const zCArray<uint16_t>& codes) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < codes.GetNum(); ++i) {
        // Low byte first: code 524 (0x020C) becomes 0x0C, 0x02.
        bytes.push_back(static_cast<uint8_t>(codes[i] & 0xFF));
        bytes.push_back(static_cast<uint8_t>(codes[i] >> 8));
    }
    return bytes;
}

// Reverses CodesToBytes: 0x0C, 0x02 gives 12 | 512 = 524. With a count of 0 or 1 the list ends up
// empty and the bytes are not touched, so the pointer may then be null.
void BytesToCodes(const uint8_t* bytes, int count, zCArray<uint16_t>& codes) {
    codes.EmptyList();
    for (int i = 0; i + 1 < count; i += 2) codes.Append(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
}

// Reads an entry as raw bytes; a missing entry is first written with the
// codes (nothing is written for an empty list). Returns the number of bytes.
int ReadCodes(const zSTRING& section, const zSTRING& key, const zCArray<uint16_t>& defaults, zCArray<uint16_t>& out) {
    // The output is emptied before the defaults are read, so the two must be different lists.
    out.EmptyList();
    const std::vector<uint8_t> def = CodesToBytes(defaults);
    if (!zoptions) {  // no ini: the defaults hold
        BytesToCodes(def.data(), static_cast<int>(def.size()), out);
        return static_cast<int>(def.size());
    }
    uint8_t* bytes = nullptr;
    // An empty list is passed as an explicit null, because data() of an empty vector need not be
    // null. The returned buffer belongs to this function and is freed below once its codes are
    // copied.
    const int count = zoptions->GetRawBytes(section, key.c_str(), bytes, def.empty() ? nullptr : def.data(),
                                            static_cast<int>(def.size()));
    BytesToCodes(bytes, count, out);
    delete[] bytes;
    // Counts bytes, two to a code, so a result of 4 means two codes.
    return count;
}

// ---------------------------------------------------------------------------
// Key names (Windows-1252 bytes)

struct zTKeyNameRow {
    uint16_t code;
    const char* german;
    const char* english;  // null: no English entry
};

// In table order: mouse, escape and function keys, the editing, cursor, lock
// and keypad block, the main block, the joystick.
const std::vector<zTKeyNameRow>& KeyNameRows() {
    // The name of code 14 is written as two literals because a hex escape swallows all hex digits
    // after it: the C of "CK" would become part of \xDC. Within one language the names must stay
    // unique, since GetKeyCodeByName returns the first match.
    static const std::vector<zTKeyNameRow> rows = [] {
        std::vector<zTKeyNameRow> r = {
            {516, "MAUS-X", "MOUSE-X"},
            {517, "MAUS-Y", "MOUSE-Y"},
            {522, "MAUSRAD AUF", "WHEEL UP"},
            {523, "MAUSRAD AB", "WHEEL DOWN"},
            {524, "MAUS LINKS", "MOUSE LEFT"},
            {525, "MAUS RECHTS", "MOUSE RIGHT"},
            {526, "MAUS MITTE", "MOUSE MID"},
            {527, "MAUS X1", "MOUSE X1"},
            {528, "MAUS X2", "MOUSE X2"},
            {529, "MAUS X3", "MOUSE X3"},
            {530, "MAUS X4", "MOUSE X4"},
            {531, "MAUS X5", "MOUSE X5"},
            {1, "ESC", "ESC"},
            {59, "F1", "F1"},
            {60, "F2", "F2"},
            {61, "F3", "F3"},
            {62, "F4", "F4"},
            {63, "F5", "F5"},
            {64, "F6", "F6"},
            {65, "F7", "F7"},
            {66, "F8", "F8"},
            {67, "F9", "F9"},
            {68, "F10", "F10"},
            {87, "F11", "F11"},
            {88, "F12", "F12"},
            {100, "F13", "F13"},
            {101, "F14", "F14"},
            {102, "F15", "F15"},
            {183, "DRUCK", "PRINT"},
            {70, "ROLLEN-FESTSTELL", "SCROLLLOCK"},
            {197, "PAUSE", "PAUSE"},
            {210, "EINF\xDCGEN", "INSERT"},
            {199, "POS1", "HOME"},
            {201, "BILD-AUF", "PAGE UP"},
            {211, "ENTFERNEN", "DELETE"},
            {207, "ENDE", "END"},
            {209, "BILD-AB", "PAGE DOWN"},
            {200, "NACH-OBEN", "CURSOR UP"},
            {203, "NACH-LINKS", "CURSOR LEFT"},
            {208, "NACH-UNTEN", "CURSOR DOWN"},
            {205, "NACH-RECHTS", "CURSOR RIGHT"},
            {69, "NUM-FESTSTELL", "NUMLOCK"},
            {181, "NUM DIV", "NUM DIV"},
            {55, "NUM MUL", "NUM MUL"},
            {74, "NUM SUB", "NUM SUB"},
            {71, "NUM 7", "NUM 7"},
            {72, "NUM 8", "NUM 8"},
            {73, "NUM 9", "NUM 9"},
            {75, "NUM 4", "NUM 4"},
            {76, "NUM 5", "NUM 5"},
            {77, "NUM 6", "NUM 6"},
            {79, "NUM 1", "NUM 1"},
            {80, "NUM 2", "NUM 2"},
            {81, "NUM 3", "NUM 3"},
            {82, "NUM 0", "NUM 0"},
            {83, "NUM ENTF", "NUM DEL"},
            {156, "NUM ENTER", "NUM ENTER"},
            {41, "ZIRKUMFLEX", "GRAVE ACCENT"},
            {2, "1", "1"},
            {3, "2", "2"},
            {4, "3", "3"},
            {5, "4", "4"},
            {6, "5", "5"},
            {7, "6", "6"},
            {8, "7", "7"},
            {9, "8", "8"},
            {10, "9", "9"},
            {11, "0", "0"},
            {12, "\xDF", "MINUS"},
            {13, "AKZENT", "EQUALS"},
            {14,
             "R\xDC"
             "CK",
             "BACKSPACE"},
            {15, "TABULATOR", "TAB"},
            {16, "Q", "Q"},
            {17, "W", "W"},
            {18, "E", "E"},
            {19, "R", "R"},
            {20, "T", "T"},
            {21, "Z", "Y"},
            {22, "U", "U"},
            {23, "I", "I"},
            {24, "O", "O"},
            {25, "P", "P"},
            {26, "\xDC", "LEFT BRACKET"},
            {27, "PLUS", "RIGHT BRACKET"},
            {28, "ENTER", "ENTER"},
            {58, "FESTSTELL", "CAPS LOCK"},
            {30, "A", "A"},
            {31, "S", "S"},
            {32, "D", "D"},
            {33, "F", "F"},
            {34, "G", "G"},
            {35, "H", "H"},
            {36, "J", "J"},
            {37, "K", "K"},
            {38, "L", "L"},
            {39, "\xD6", "SEMICOLON"},
            {40, "\xC4", "APOSTROPHE"},
            {43, "RAUTE", "BACKSLASH"},
            {42, "UMSCHALT LINKS", "LEFT SHIFT"},
            {86, "KLEINER-ALS", nullptr},
            {44, "Y", "Z"},
            {45, "X", "X"},
            {46, "C", "C"},
            {47, "V", "V"},
            {48, "B", "B"},
            {49, "N", "N"},
            {50, "M", "M"},
            {51, "KOMMA", "COMMA"},
            {52, "PUNKT", "PERIOD"},
            {53, "MINUS", "SLASH"},
            {54, "UMSCHALT RECHTS", "RIGHT SHIFT"},
            {29, "STRG LINKS", "LEFT CTRL"},
            {219, "OS-LOGO LINKS", "LEFT OS KEY"},
            {56, "ALT", "LEFT ALT"},
            {57, "LEERTASTE", "SPACE"},
            {184, "ALT GR", "RIGHT ALT"},
            {220, "OS-LOGO RECHTS", "RIGHT OS KEY"},
            {221, "KONTEXT", "CONTEXT"},
            {157, "STRG RECHTS", "RIGHT CTRL"},
            {532, "JOY-LINKS", "JOY LEFT"},
            {533, "JOY-RECHTS", "JOY RIGHT"},
            {534, "JOY-OBEN", "JOY UP"},
            {535, "JOY-UNTEN", "JOY DOWN"},
            {536, "SCHUBREGLER AUF", "THROTTLE UP"},
            {537, "SCHUBREGLER AB", "THROTTLE DOWN"},
            {538, "RUDER LINKS", "RUDDER LEFT"},
            {539, "RUDER RECHTS", "RUDDER RIGHT"},
            {540, "POV-LINKS", "POV-LEFT"},
            {541, "POV-RECHTS", "POV-RIGHT"},
            {542, "POV-OBEN", "POV-UP"},
            {543, "POV-UNTEN", "POV-DOWN"},
        };
        return r;
    }();
    return rows;
}

// Raw bytes in the form the ini functions exchange: compared whole with the entry and written back
// unchanged when an unusable value is replaced.
constexpr uint8_t kLayoutGerman[4] = {0x00, 0x00, 0x04, 0x07};
constexpr uint8_t kLayoutUS[4] = {0x00, 0x02, 0x04, 0x09};
int germanLayout = -1;  // -1: not read yet

// Reads [GAME] keyboardLayout: the German or the US-International layout.
// The game's texts are English, so are its key names, unless the ini names
// the German layout or, without an entry, the system reports a German
// keyboard; a missing entry stays missing, so the names follow the system's
// keyboard from run to run. Any other value is reported and replaced by the
// layout the system's keyboard gives, which is written back.
int ReadKeyboardLayout() {
    const int system = plat::IsSystemKeyboardGerman() ? 1 : 0;
    if (!zoptions || !zoptions->EntryExists(zOPT_SEC_GAME, "keyboardLayout")) return system;
    const zSTRING text = zoptions->GetString(zOPT_SEC_GAME, "keyboardLayout");
    if (text.IsEmpty()) return system;
    uint8_t* bytes = nullptr;
    const int count = zoptions->GetRawBytes(zOPT_SEC_GAME, "keyboardLayout", bytes);
    // Stays -1 when the entry matches neither layout. The length is tested before memcmp, so a
    // shorter entry is not read past its end.
    int named = -1;
    if (count == 4 && std::memcmp(bytes, kLayoutUS, 4) == 0) named = 0;
    else if (count == 4 && std::memcmp(bytes, kLayoutGerman, 4) == 0) named = 1;
    delete[] bytes;
    if (named >= 0) return named;
    const uint8_t* used = system ? kLayoutGerman : kLayoutUS;
    // Reports the text fetched earlier; the entry itself is overwritten only afterwards.
    zoptions->ReportUnusableValue(zOPT_SEC_GAME, "keyboardLayout", text, system ? "00000407" : "00020409");
    zoptions->SetRawBytes(zOPT_SEC_GAME, "keyboardLayout", used, 4);
    return system;
}

}  // namespace

// ---------------------------------------------------------------------------
// zCInput

zCInput::zCInput() {
    // The order has to be set before the first binding is inserted or searched for.
    bindings.SetCompare(&CompareBindings);
    BuildKeyNameTable();
}

// The list holds plain pointers and owns the records, so they are deleted one by one. The global
// is cleared only if it names this object; destroying another input object leaves it alone.
zCInput::~zCInput() {
    for (int i = 0; i < bindings.GetNum(); ++i) delete bindings[i];
    bindings.EmptyList();
    if (zinput == this) zinput = nullptr;
}

// Searches with a temporary record that has only its id filled in, which is enough because
// CompareBindings looks at nothing else. The result still belongs to the list; null means the id
// is not bound.
zTKeyBinding* zCInput::FindBindingRecord(int logicalId) const {
    zTKeyBinding key;
    key.logicalId = static_cast<uint16_t>(logicalId);
    zTKeyBinding* keyPtr = &key;
    const int index = bindings.BinaryFind(keyPtr);
    return index >= 0 ? bindings[index] : nullptr;
}

// The pointer is good only until the same id is bound again, because rebinding deletes the old
// record.
const zTKeyBinding* zCInput::GetBinding(int logicalId) const { return FindBindingRecord(logicalId); }

void zCInput::ResetForcedStates() {
    for (int i = 0; i < bindings.GetNum(); ++i) bindings[i]->forcedState = 0;
}

// Builds a complete new record and puts it in place of any old one. That keeps one record per id,
// resets forcedState to 0 and makes pointers to the former record stale.
void zCInput::BindLogicalKey(const zSTRING& iniKey, int logicalId, const zCArray<uint16_t>& defaults) {
    auto* binding = new zTKeyBinding;
    binding->logicalId = static_cast<uint16_t>(logicalId);
    ReadCodes(zOPT_SEC_KEYS, iniKey, defaults, binding->codes);
    zTKeyBinding key;
    key.logicalId = binding->logicalId;
    zTKeyBinding* keyPtr = &key;
    const int index = bindings.BinaryFind(keyPtr);
    if (index >= 0) {
        delete bindings[index];
        // The remaining records must stay sorted, or later binary searches would miss bindings.
        bindings.RemoveAtKeepOrder(index);
    }
    bindings.InsertOrdered(binding);
}

// The list is both input and output: it comes in with the built-in codes, which are also what a
// missing entry is written with.
void ReadDefaultBinding(int layout, const zSTRING& iniKey, zCArray<uint16_t>& codes) {
    if (layout != 0 && layout != 1) return;
    // A separate list, because ReadCodes empties its output before it looks at the defaults.
    zCArray<uint16_t> read;
    const int count = ReadCodes(layout == 0 ? zOPT_SEC_KEYS_DEFAULT0 : zOPT_SEC_KEYS_DEFAULT1, iniKey, codes, read);
    if (count >= 1) {
        codes.EmptyList();
        for (int i = 0; i < read.GetNum(); ++i) codes.Append(read[i]);
    }
}

// Each source overrides the one before it: the built-in codes, then the defaults section of the
// layout, then [KEYS]. For keySneak in layout 1 the start is 45 and 55; an entry in [KEYSDEFAULT1]
// replaces these, and an entry in [KEYS] decides in the end.
void zCInput::BindKeys(int layout) {
    for (const zTLogicalKeyRow& row : LogicalKeyRows()) {
        zCArray<uint16_t> codes;
        const bool same = row.layout1.empty();
        const std::vector<uint16_t>* src = nullptr;
        // Any other layout gets built-in codes only for rows that are the same in both layouts.
        // With layout 2, keyAction still starts from 29 and 524, while keyUp starts empty and
        // depends on its [KEYS] entry.
        if (layout == 0) src = &row.layout0;
        else if (layout == 1) src = same ? &row.layout0 : &row.layout1;
        else if (same) src = &row.layout0;
        if (src)
            for (uint16_t c : *src) codes.Append(c);
        const zSTRING key(row.iniKey);
        ReadDefaultBinding(layout, key, codes);
        BindLogicalKey(key, row.id, codes);
    }
}

// An id without a binding answers 0, just like a code that is not in the list.
int zCInput::FindBinding(int logicalId, int code) const {
    const zTKeyBinding* b = FindBindingRecord(logicalId);
    if (!b) return 0;
    for (int i = 0; i < b->codes.GetNum(); ++i)
        if (b->codes[i] == code) return 1;
    return 0;
}

int zCInput::IsBindingPressed(int logicalId, int code) {
    if (!FindBinding(logicalId, code)) return 0;
    // A key that stays down answers 1 here when it is first handed out, which takes the press. Its
    // repeats then find no press but a non-zero state, and so fall through to the final 0.
    if (IsLogicalKeyPressed(logicalId)) return 1;
    // A key handed out while its logical key is no longer held was tapped
    // between two polls of the devices: its press is fresh (a repeat comes
    // only while the key is held).
    if (GetLogicalKeyState(logicalId) == 0.0f) {
        TakeKeyToggle(code);
        return 1;
    }
    return 0;
}

// A code may belong to several logical keys, and the lowest id wins. With the built-in codes of
// layout 1, 211 is bound to both GAME_STRAFELEFT (18) and GAME_ACTIONLEFT (26), and the answer is
// 18.
int zCInput::GetLogicalKeyOfCode(int code) const {
    for (int i = 0; i < bindings.GetNum(); ++i) {
        const zTKeyBinding* b = bindings[i];
        for (int k = 0; k < b->codes.GetNum(); ++k)
            if (b->codes[k] == code) return b->logicalId;
    }
    return 0;
}

int zCInput::IsGermanLayout() {
    if (germanLayout < 0) germanLayout = ReadKeyboardLayout();
    return germanLayout;
}

void zCInput::BuildKeyNameTable() {
    // Reads the setting afresh instead of using the cached value, so names and IsGermanLayout
    // agree after each rebuild.
    germanLayout = ReadKeyboardLayout();
    keyNameTable.EmptyList();
    for (const zTKeyNameRow& row : KeyNameRows()) {
        const char* name = germanLayout ? row.german : row.english;
        // A key without an English name, such as 86, is left out of the English table, and
        // GetKeyName then returns an empty string for it.
        if (!name) continue;
        zTKeyName entry;
        entry.name = zSTRING(name);
        entry.code = row.code;
        keyNameTable.Append(entry);
    }
    // The joystick buttons are named alike in both languages: "JOY BTN 1" is code 544 and "JOY BTN
    // 32" is 575.
    for (int i = 0; i < 32; ++i) {
        zTKeyName entry;
        entry.name = zSTRING("JOY BTN " + std::to_string(i + 1));
        entry.code = static_cast<uint16_t>(JOY_BUTTON_1 + i);
        keyNameTable.Append(entry);
    }
}

zSTRING zCInput::GetKeyName(int code) {
    for (int i = 0; i < keyNameTable.GetNum(); ++i)
        if (keyNameTable[i].code == code) return keyNameTable[i].name;
    return zSTRING();
}

// The answer depends on the layout the table was built for: "Z" is 21 with German names and 44
// with English ones. No table entry has code 0, so 0 clearly means an unknown name.
int zCInput::GetKeyCodeByName(const zSTRING& name) {
    for (int i = 0; i < keyNameTable.GetNum(); ++i)
        if (keyNameTable[i].name == name) return keyNameTable[i].code;
    return 0;
}

// ---------------------------------------------------------------------------
// zCInputCallback

zCLinkList<zCInputCallback*> zCInputCallback::handlerList;

namespace {

// The walks of DispatchKey in progress (nested when a handler dispatches):
// a node that is unlinked while a walk is about to visit it is skipped.
struct zTDispatchWalk {
    // The node to visit after the current handler returns; Unlink moves it on when that very node
    // is removed.
    zCLinkList<zCInputCallback*>* next;
    // The walk that was interrupted by this one, or null for the outermost.
    zTDispatchWalk* outer;
};
// Innermost walk, the head of a chain of records that live on the stack of their DispatchKey
// calls; null when none runs.
zTDispatchWalk* activeWalks = nullptr;

// The nodes come from the shared node pool, which is torn down at exit:
// the list gives its nodes back before that.
void FreeHandlerList() { zCInputCallback::handlerList.FreeAll(); }
// The static is initialised once, so the cleanup is registered once however often this is called.
// Exit handlers run in reverse order of registration, which is why callers insert their node
// first: the pool is then already in use, and the list is freed before it goes.
void RegisterExitCleanup() {
    static const bool registered = (std::atexit(&FreeHandlerList), true);
    (void)registered;
}

}  // namespace

// Without this the list would keep a pointer to a destroyed handler.
zCInputCallback::~zCInputCallback() { Unlink(); }

void zCInputCallback::Unlink() {
    // The static list object is only the head and carries no handler; starting from it lets the
    // first real node be removed like any other.
    zCLinkList<zCInputCallback*>* prev = &handlerList;
    for (zCLinkList<zCInputCallback*>* n = prev->next; n; prev = n, n = n->next) {
        if (n->data != this) continue;
        // All nested walks are corrected, not just the innermost. With handlers A, B, C, if A
        // removes B while being asked, the walk's next node changes from B to C instead of
        // pointing to a deleted node.
        for (zTDispatchWalk* w = activeWalks; w; w = w->outer)
            if (w->next == n) w->next = n->next;
        prev->next = n->next;
        n->next = nullptr;
        delete n;
        // One removal is enough, since EnableInputHandler and MoveHandlerToFront never list a
        // handler twice.
        return;
    }
}

void zCInputCallback::EnableInputHandler(int on) {
    if (!on) {
        Unlink();
        return;
    }
    if (IsInputHandlerEnabled()) return;
    handlerList.InsertFront(this);
    RegisterExitCleanup();
}

// Also enables a handler that was not listed. When called during a dispatch, the handler lands
// behind the walk's position, so if it had not been asked yet it is not offered the current key by
// that walk.
void zCInputCallback::MoveHandlerToFront() {
    Unlink();
    handlerList.InsertFront(this);
    RegisterExitCleanup();
}

bool zCInputCallback::IsInputHandlerEnabled() const { return handlerList.InList(const_cast<zCInputCallback*>(this)); }

void zCInputCallback::DispatchKey() {
    if (!zinput) return;
    const uint16_t code = zinput->GetNextKey(1, 1);
    if (code) {
        zTDispatchWalk walk{handlerList.next, activeWalks};
        activeWalks = &walk;
        while (walk.next) {
            zCInputCallback* handler = walk.next->data;
            // Steps on before the call, because the handler may remove or delete itself; after the
            // call neither its node nor the object is used again.
            walk.next = walk.next->next;
            if (handler->HandleInput(code)) break;
        }
        // The record is about to go out of scope, so the enclosing walk has to become the active
        // one again.
        activeWalks = walk.outer;
    }
    // Runs whether or not there was a key and whether or not a handler took it.
    zinput->ProcessInputEvents();
}
