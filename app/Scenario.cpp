/*
 * Turns the text of a scenario into a list of steps and refuses the whole text at the first line
 * it cannot read. ReadScenario passes the text to ReadSteps, which cuts it into lines; SplitWords
 * cuts a line into words, and ReadStep and ReadCheck take these through a LineReader into a Step.
 * The LineReader keeps the position in the line and the reason of a failure, so its readers must
 * be called in the order the words stand. Raw key names become key codes here, while a logical key
 * keeps its id until the step is played.
 */
#include "app/Scenario.h"

#include "engine/ui/zInput.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace scenario {

namespace {

struct NamedCode {
    const char* name;
    int code;
};

// The codes here are ids in the key bindings, not scan codes. LogicalKeyOfName returns 0 for an
// unknown name, so an entry with the code 0 could not be told from a missing one.
constexpr NamedCode kLogicalKeys[] = {
    {"keyUp", GAME_UP},
    {"keyDown", GAME_DOWN},
    {"keyLeft", GAME_LEFT},
    {"keyRight", GAME_RIGHT},
    {"keyStrafeLeft", GAME_STRAFELEFT},
    {"keyStrafeRight", GAME_STRAFERIGHT},
    {"keyAction", GAME_ACTION},
    {"keySlow", GAME_SLOW},
    {"keySMove", GAME_SMOVE},
    {"keyWeapon", GAME_WEAPON},
    {"keySneak", GAME_SNEAK},
    {"keyLook", GAME_LOOK},
    {"keyLookFP", GAME_LOOK_FP},
    {"keyEnd", GAME_END},
    {"keyInventory", GAME_INVENTORY},
    {"keyShowStatus", GAME_SCREEN_STATUS},
    {"keyShowLog", GAME_SCREEN_LOG},
    {"keyShowMap", GAME_SCREEN_MAP},
    {"keyActionLeft", GAME_ACTIONLEFT},
    {"keyActionRight", GAME_ACTIONRIGHT},
    {"keyParade", GAME_PARADE},
    {"keyLockTarget", GAME_LOCK_TARGET},
    {"keyPotion", GAME_POTION},
    {"keyHeal", GAME_HEAL},
};

// The names stand without "KEY_", which RawKeyOfName cuts off first. F11 and F12 need entries of
// their own because their codes, 87 and 88, do not follow on from F10 at 68; F1 to F10 are
// computed.
constexpr NamedCode kRawKeys[] = {
    {"ESCAPE", KEY_ESCAPE},
    {"RETURN", KEY_RETURN},
    {"UP", KEY_UPARROW},
    {"DOWN", KEY_DOWNARROW},
    {"LEFT", KEY_LEFTARROW},
    {"RIGHT", KEY_RIGHTARROW},
    {"SPACE", KEY_SPACE},
    {"TAB", KEY_TAB},
    {"BACKSPACE", KEY_BACKSPACE},
    {"LSHIFT", KEY_LSHIFT},
    {"LCTRL", KEY_LCTRL},
    {"DELETE", 211},
    {"F11", 87},
    {"F12", 88},
};

// The classic scan codes of the rows of letters and of the digits.
constexpr const char* kLetterRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
// The code of the first letter in each row of kLetterRows; the codes run on without a gap along a
// row. Both arrays must keep the same order and length.
constexpr int kLetterRowStart[] = {16, 30, 44};

// Finds the letter in its row and adds its place to the row's first code: 'S' becomes 's', stands
// at place 1 of the second row and gives 30 + 1 = 31. Returns 0 for a character in none of the
// rows.
int LetterCode(char c) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int row = 0; row < 3; ++row)
        for (int i = 0; kLetterRows[row][i]; ++i)
            if (kLetterRows[row][i] == lower) return kLetterRowStart[row] + i;
    return 0;
}

// The zero stands after the nine on the keyboard: '1' gives 2, '9' gives 10 and '0' gives 11. The
// caller must pass a digit, as other characters are not refused.
int DigitCode(char c) { return c == '0' ? 11 : 2 + (c - '1'); }

// The key (and shift) that types a character on the usual layout; false
// for a character the scenario cannot type.
bool TypedKeyOf(char c, TypedKey& out) {
    out = {};
    if (std::isalpha(static_cast<unsigned char>(c))) {
        out.code = LetterCode(c);
        out.shift = std::isupper(static_cast<unsigned char>(c)) != 0;
        // isalpha follows the locale and may accept a letter outside the three rows; LetterCode
        // then gives 0 and the character is refused.
        return out.code != 0;
    }
    if (c >= '0' && c <= '9') {
        out.code = DigitCode(c);
        return true;
    }
    // A character that shares its key with another one is told apart by the shift: '!' is the key
    // of '1', code 2, with shift held.
    switch (c) {
    case ' ': out.code = KEY_SPACE; return true;
    case '-': out.code = 12; return true;
    case '.': out.code = 52; return true;
    case ',': out.code = 51; return true;
    case '\'': out.code = 40; return true;
    case '!': out = {2, true}; return true;
    case '?': out = {53, true}; return true;
    default: return false;
    }
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The words of a line: blank-separated, or a double-quoted text (without
// the quotes); "#" outside quotes ends the line.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::vector<bool>& quoted, std::string& error) {
    // `words` and `quoted` grow together, one flag for each word. LineReader uses one index for
    // both, so a push to one without the other would shift the flags.
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Tested only where a word would begin. A "#" in the middle of an unquoted word remains
        // part of that word.
        if (c == '#') break;
        if (c == '"') {
            // There is no escape for a quote inside a text: the next quote ends it. The flag lets
            // LineReader tell the text "5" from the number 5.
            const size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) {
                error = "a text without its closing quote";
                return false;
            }
            words.emplace_back(line.substr(i + 1, end - i - 1));
            quoted.push_back(true);
            i = end + 1;
            continue;
        }
        size_t end = i;
        // A quote also ends an unquoted word, so abc"de" gives two words, abc and the quoted de.
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '"')
            ++end;
        words.emplace_back(line.substr(i, end - i));
        quoted.push_back(false);
        i = end;
    }
    return true;
}

// A cursor over the words of one line. The readers return false and set `error` when a word does
// not fit, so callers chain them with || and stop at the first fault. It refers to the caller's
// vectors without copying them, so both must outlive it.
class LineReader {
public:
    LineReader(const std::vector<std::string>& w, const std::vector<bool>& q) : words(w), quoted(q) {}

    bool AtEnd() const { return at >= words.size(); }
    // The next word, unquoted; false (with the reason) when there is none.
    bool Word(const char* what, std::string& out) {
        if (AtEnd()) return Fail(std::string("missing ") + what);
        if (quoted[at]) return Fail(std::string("expected ") + what + ", found a quoted text");
        out = words[at++];
        return true;
    }
    bool Text(const char* what, std::string& out) {
        if (AtEnd()) return Fail(std::string("missing ") + what);
        if (!quoted[at]) return Fail(std::string("expected ") + what + " in double quotes");
        out = words[at++];
        // The word is already taken and copied to `out` before the tests, so after a failure `out`
        // may hold a refused text. That does no harm here, since ReadSteps drops the step.
        if (out.size() > kMaxTextBytes) return Fail(std::string(what) + " is longer than 64 characters");
        // The cast matters where char is signed: a byte above 127 would otherwise be negative. The
        // accepted range is 32 to 126, so a tab or a UTF-8 letter is refused.
        for (const char c : out)
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
                return Fail(std::string(what) + " holds a character that is not printable");
        return true;
    }
    // Takes unquoted words only, made of letters, digits and underscores. A name with a blank or a
    // hyphen therefore cannot be written in a step.
    bool Name(const char* what, std::string& out) {
        if (!Word(what, out)) return false;
        if (out.empty() || out.size() > kMaxNameBytes) return Fail(std::string("a wrong ") + what + " '" + out + "'");
        for (const char c : out)
            if (!IsNameChar(c)) return Fail(std::string("a wrong ") + what + " '" + out + "'");
        return true;
    }
    bool Integer(const char* what, long low, long high, long& out) {
        std::string word;
        if (!Word(what, word)) return false;
        long value = 0;
        // from_chars takes a leading minus but no plus sign, and it ignores the locale. It stops
        // at the first character that does not fit, so "12x" is caught by comparing `end` with the
        // end of the word; a number too large for a long sets `ec`.
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (ec != std::errc() || end != word.data() + word.size() || value < low || value > high)
            return Fail(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", not '" + word + "'");
        out = value;
        return true;
    }
    bool Distance(double& out) {
        std::string word;
        if (!Word("a distance", word)) return false;
        double value = 0.0;
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        // from_chars also reads "inf" and "nan" as numbers. A nan compares false with both bounds,
        // so without the isfinite test it would pass them.
        if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value) || value < 0.0 ||
            value > kMaxDistance)
            return Fail("a distance must be a number from 0 to 1000000, not '" + word + "'");
        out = value;
        return true;
    }
    bool Operator(Compare& out) {
        std::string word;
        if (!Word("a comparison", word)) return false;
        static constexpr struct {
            const char* text;
            Compare op;
        } kOps[] = {{"<", Compare::Less},      {"<=", Compare::LessEqual},    {"=", Compare::Equal},
                    {"!=", Compare::NotEqual}, {">=", Compare::GreaterEqual}, {">", Compare::Greater}};
        // Whole words are compared, so the order of the table is free and "<=" cannot be taken for
        // "<". A comparison needs blanks around it: ">=5" is one word and is refused.
        for (const auto& o : kOps)
            if (word == o.text) {
                out = o.op;
                return true;
            }
        return Fail("a comparison must be one of < <= = != >= >, not '" + word + "'");
    }
    bool KeyName(Key& out) {
        std::string word;
        if (!Word("a key", word)) return false;
        out.name = word;
        // A code of 0 means an unknown name in both lookups. The two kinds cannot clash, since raw
        // names begin with "KEY_" and the logical ones with a lower-case "key".
        if (const int id = LogicalKeyOfName(word)) {
            out.logical = true;
            out.code = id;
            return true;
        }
        if (const int code = RawKeyOfName(word)) {
            out.logical = false;
            out.code = code;
            return true;
        }
        return Fail("an unknown key '" + word + "'");
    }
    // An optional "within N" at the end.
    bool Within(long& out) {
        // Without "within" the 0 stays, and RunStep then gives a check a single look, while a face
        // step falls back to its default limit.
        out = 0;
        if (AtEnd()) return true;
        std::string word;
        if (!Word("within", word)) return false;
        if (word != "within") return Fail("unexpected '" + word + "'");
        return Integer("the frames of within", 1, kMaxFrames, out);
    }
    bool End() {
        if (!AtEnd()) return Fail("unexpected '" + words[at] + "' at the end");
        return true;
    }
    // Returns false so that a reader can set the reason and leave in one statement.
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }

    std::string error;

private:
    const std::vector<std::string>& words;
    const std::vector<bool>& quoted;
    size_t at = 0;
};

// Reads the words after "check". The branches fill the shared fields of Step with what their kind
// needs, and RunCheck must read the same fields back. Arguments are read from left to right and
// the first fault ends the line.
bool ReadCheck(LineReader& r, Step& step) {
    std::string kind;
    if (!r.Word("a check", kind)) return false;
    if (kind == "moved") {
        step.check = CheckKind::Moved;
        if (!r.Distance(step.distance)) return false;
    } else if (kind == "near") {
        step.check = CheckKind::Near;
        if (!r.Name("object name", step.name) || !r.Distance(step.distance)) return false;
    } else if (kind == "dialogue") {
        step.check = CheckKind::Dialogue;
        if (!r.Word("running or ended", step.text)) return false;
        if (step.text != "running" && step.text != "ended")
            return r.Fail("a dialogue is running or ended, not '" + step.text + "'");
    } else if (kind == "topic") {
        step.check = CheckKind::Topic;
        if (!r.Text("the topic", step.name) || !r.Text("the entry", step.text)) return false;
        if (step.name.empty()) return r.Fail("an empty topic");
    } else if (kind == "items" || kind == "hitpoints") {
        step.check = kind == "items" ? CheckKind::Items : CheckKind::Hitpoints;
        if (!r.Name("instance name", step.name) || !r.Operator(step.op) ||
            !r.Integer("the value", -kMaxValue, kMaxValue, step.value))
            return false;
    } else if (kind == "bodystate") {
        step.check = CheckKind::BodyState;
        if (!r.Name("instance name", step.name) || !r.Integer("the body state", 0, 255, step.value)) return false;
    } else if (kind == "gone") {
        step.check = CheckKind::Gone;
        if (!r.Name("instance name", step.name)) return false;
    } else if (kind == "slot") {
        step.check = CheckKind::Slot;
        if (!r.Integer("the slot", 0, kMaxSlot, step.value) || !r.Text("the title", step.text)) return false;
    } else if (kind == "restored") {
        step.check = CheckKind::Restored;
    } else if (kind == "clock") {
        // The time is stored as minutes of the day, so that the runner can compare it like any
        // other number.
        step.check = CheckKind::Clock;
        std::string time;
        if (!r.Operator(step.op) || !r.Word("a time HH:MM", time)) return false;
        int hour = 0, minute = 0;
        const char* p = time.data();
        const char* end = time.data() + time.size();
        const auto h = std::from_chars(p, end, hour);
        // The test for the end must come before `*h.ptr` is read, as "12" leaves nothing to look
        // at. The hour may have one digit: 7:05 is accepted.
        if (h.ec != std::errc() || h.ptr == end || *h.ptr != ':' || h.ptr - p > 2)
            return r.Fail("a time is HH:MM, not '" + time + "'");
        const auto m = std::from_chars(h.ptr + 1, end, minute);
        // The distance of 3 is the colon and two characters, so "7:5" is refused with a distance
        // of 2. A minus sign counts as a character: "12:-5" has the right length and is caught by
        // the range of the minute.
        if (m.ec != std::errc() || m.ptr != end || m.ptr - h.ptr != 3 || hour < 0 || hour > 23 || minute < 0 ||
            minute > 59)
            return r.Fail("a time is HH:MM, not '" + time + "'");
        // 7:05 is stored as 7 * 60 + 5 = 425.
        step.value = hour * 60 + minute;
    } else if (kind == "mana" || kind == "gold") {
        step.check = kind == "mana" ? CheckKind::Mana : CheckKind::Gold;
        if (!r.Name("instance name", step.name) || !r.Operator(step.op) ||
            !r.Integer("the value", -kMaxValue, kMaxValue, step.value))
            return false;
    } else if (kind == "fightmode") {
        step.check = CheckKind::FightMode;
        if (!r.Name("instance name", step.name) || !r.Operator(step.op) ||
            !r.Integer("the fight mode", 0, 7, step.value))
            return false;
    } else if (kind == "equipped" || kind == "readied" || kind == "locked") {
        step.check = kind == "equipped"  ? CheckKind::Equipped
                     : kind == "readied" ? CheckKind::Readied
                                         : CheckKind::Locked;
        // A lock belongs to an object in the world, the other two checks to an item instance; the
        // choice of words only changes the error message.
        if (!r.Name(kind == "locked" ? "object name" : "instance name", step.name) || !r.Word("yes or no", step.text))
            return false;
        if (step.text != "yes" && step.text != "no") return r.Fail("yes or no, not '" + step.text + "'");
    } else if (kind == "selected" || kind == "focus") {
        step.check = kind == "selected" ? CheckKind::Selected : CheckKind::Focus;
        if (!r.Name(kind == "selected" ? "instance name" : "object name", step.name)) return false;
    } else if (kind == "state") {
        step.check = CheckKind::State;
        if (!r.Name("object name", step.name) || !r.Operator(step.op) ||
            !r.Integer("the state", -kMaxValue, kMaxValue, step.value))
            return false;
    } else if (kind == "contains") {
        step.check = CheckKind::Contains;
        // The one check with two names: the chest goes into `name` and the item instance into
        // `text`.
        if (!r.Name("object name", step.name) || !r.Name("instance name", step.text) || !r.Operator(step.op) ||
            !r.Integer("the value", -kMaxValue, kMaxValue, step.value))
            return false;
    } else if (kind == "cutscene") {
        step.check = CheckKind::Cutscene;
        std::string state;
        if (!r.Name("cutscene name", step.name) || !r.Word("running or ended", step.text)) return false;
        if (step.text != "running" && step.text != "ended")
            return r.Fail("a cutscene is running or ended, not '" + step.text + "'");
    } else if (kind == "shown") {
        step.check = CheckKind::Shown;
        if (!r.Text("the text", step.text)) return false;
        if (step.text.empty()) return r.Fail("an empty text");
    } else if (kind == "strikes") {
        step.check = CheckKind::Strikes;
        if (!r.Word("hit, parade or level", step.text)) return false;
        // RunCheck counts a word that is neither "hit" nor "parade" as "level", so a wrong word
        // has to be stopped here.
        if (step.text != "hit" && step.text != "parade" && step.text != "level")
            return r.Fail("strikes are hit, parade or level, not '" + step.text + "'");
        if (!r.Operator(step.op) || !r.Integer("the value", 0, kMaxValue, step.value)) return false;
    } else {
        return r.Fail("an unknown check '" + kind + "'");
    }
    // Reached by every kind of check that was read without a fault, so "within N" is allowed after
    // all of them, and nothing may follow it.
    return r.Within(step.frames) && r.End();
}

// Reads the first word of the line and then the arguments of that step. ReadCheck tests the end of
// its line itself; the other steps come to the End call below, which refuses left-over words.
bool ReadStep(LineReader& r, Step& step) {
    std::string command;
    if (!r.Word("a step", command)) return false;
    if (command == "wait" || command == "at") {
        step.kind = command == "wait" ? StepKind::Wait : StepKind::At;
        // "wait" must let at least one frame pass, while "at" names a frame counted from the start
        // of the run and so may be 0 and go up to 10000000.
        const long high = command == "wait" ? kMaxFrames : kMaxFrameNumber;
        if (!r.Integer("the frames", command == "wait" ? 1 : 0, high, step.frames)) return false;
    } else if (command == "press" || command == "down" || command == "up") {
        step.kind = command == "press" ? StepKind::Press : command == "down" ? StepKind::Down : StepKind::Up;
        if (!r.KeyName(step.key)) return false;
    } else if (command == "hold") {
        step.kind = StepKind::Hold;
        if (!r.KeyName(step.key) || !r.Integer("the frames", 1, kMaxFrames, step.frames)) return false;
    } else if (command == "type") {
        step.kind = StepKind::Type;
        if (!r.Text("the text", step.text)) return false;
        // Refusing a character here reports it with its line before the game plays anything. One
        // key is stored for each character, so typed[i] belongs to text[i], which the runner
        // relies on.
        for (const char c : step.text) {
            TypedKey key;
            if (!TypedKeyOf(c, key)) return r.Fail(std::string("the character '") + c + "' cannot be typed");
            step.typed.push_back(key);
        }
    } else if (command == "face") {
        step.kind = StepKind::Face;
        if (!r.Name("object name", step.name) || !r.Within(step.frames)) return false;
    } else if (command == "mark") {
        step.kind = StepKind::Mark;
    } else if (command == "place") {
        step.kind = StepKind::Place;
        if (!r.Name("waypoint name", step.name)) return false;
    } else if (command == "check") {
        step.kind = StepKind::Check;
        return ReadCheck(r, step);
    } else {
        return r.Fail("an unknown step '" + command + "'");
    }
    return r.End();
}

}  // namespace

// Evaluates "value OP reference" with the game's value on the left. The last return is reached
// only by a value outside the enum.
bool Holds(long value, Compare op, long reference) {
    switch (op) {
    case Compare::Less: return value < reference;
    case Compare::LessEqual: return value <= reference;
    case Compare::Equal: return value == reference;
    case Compare::NotEqual: return value != reference;
    case Compare::GreaterEqual: return value >= reference;
    case Compare::Greater: return value > reference;
    }
    return false;
}

int LogicalKeyOfName(std::string_view name) {
    for (const NamedCode& k : kLogicalKeys)
        if (name == k.name) return k.code;
    return 0;
}

int RawKeyOfName(std::string_view name) {
    // substr(0, 4) shortens itself for a short name, but substr(4) throws when the name has fewer
    // than four characters, so this test must come first.
    if (name.substr(0, 4) != "KEY_") return 0;
    const std::string_view rest = name.substr(4);
    for (const NamedCode& k : kRawKeys)
        if (rest == k.name) return k.code;
    // Only a single capital letter counts, so KEY_A gives 30 and KEY_a is unknown.
    if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z') return LetterCode(rest[0]);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return DigitCode(rest[0]);
    if (rest.size() >= 2 && rest.size() <= 3 && rest[0] == 'F') {
        int n = 0;
        const auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), n);
        // F1 to F10 have consecutive codes from 59 on: F5 gives 58 + 5 = 63. F11 and F12 were
        // found in the table above, and a higher number falls through to 0.
        if (ec == std::errc() && end == rest.data() + rest.size() && n >= 1 && n <= 10) return 58 + n;
    }
    return 0;
}

namespace {

bool ReadSteps(std::string_view text, Scenario& out, std::string& error) {
    if (text.size() > kMaxFileBytes) {
        error = "the scenario is larger than 256 KiB";
        return false;
    }
    int lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. `start` then goes one past the end of the text,
        // which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Counted before anything is skipped, so blank lines and comments count and the number
        // agrees with what an editor shows.
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.size() > kMaxLineBytes) {
            error = where + "longer than 512 characters";
            return false;
        }
        if (line.find('\0') != std::string_view::npos) {
            error = where + "a zero byte";
            return false;
        }
        std::vector<std::string> words;
        std::vector<bool> quoted;
        std::string why;
        if (!SplitWords(line, words, quoted, why)) {
            error = where + why;
            return false;
        }
        // Stands before the limit, so that blank and comment lines do not use up the number of
        // steps.
        if (words.empty()) continue;
        if (out.steps.size() >= kMaxSteps) {
            error = where + "more than 5000 steps";
            return false;
        }
        // The reader refers to the two vectors of this turn of the loop, so it is made anew for
        // each line.
        LineReader reader(words, quoted);
        Step step;
        step.line = lineNumber;
        if (!ReadStep(reader, step)) {
            error = where + reader.error;
            return false;
        }
        out.steps.push_back(std::move(step));
    }
    // The runner takes the last step for its messages without asking whether there is one, so a
    // text of comments alone must not pass.
    if (out.steps.empty()) {
        error = "the scenario has no steps";
        return false;
    }
    return true;
}

}  // namespace

bool ReadScenario(std::string_view text, Scenario& out, std::string& error) {
    // The old steps go first, because ReadSteps appends to the list and measures its length
    // against the limit.
    out.steps.clear();
    if (ReadSteps(text, out, error)) return true;
    // A refused scenario leaves no steps behind.
    out.steps.clear();
    return false;
}

}  // namespace scenario
