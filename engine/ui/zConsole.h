// zCConsole: the developer console's commands and their evaluation.
//
// Every subsystem registers its commands with help texts on the one main
// console (zCConsole::mainConsole) and adds one evaluation function, a
// handler, that recognises its commands and answers with a short text. A
// line is evaluated by asking the handlers in the order they were added
// until one takes it; a line nobody takes is dropped without a message.
// The console also completes command words while typing, keeps a history of
// entered lines and writes all commands with their help texts to
// "Readme_Console.txt" ("SAVE INFOFILE").
//
// A console shows itself through a classic view on the screen view, takes
// the keyboard while shown (one console at a time is active) and hands it on
// when closed. Besides commands it can hold variables: entries that point at
// live int, float or string values, listed with their values and changed by
// typing "NAME = value"; the instance editor lists the members of a script
// instance that way and writes them into its script data block.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/ui/zInput.h"

#include <cstdint>
#include <vector>

class zCWorld;
class zCScriptParser;
class zCScriptBlock;
class zCView;

// One command or variable of a console.
struct zTConsoleEntry {
    zSTRING hlp;  // help text, as registered
    zSTRING name;  // upper case
    // Variables: the value type (0 int, 1 float, 2 zSTRING, 3 pointer to a
    // zSTRING). Commands: the word position at which a script instance name
    // may be completed, 0 for none.
    int kind = 0;
    void* value = nullptr;  // variable storage; null for a command
    int count = 0;  // array elements of a variable (1 for a scalar); 0 for a command
    int editable = 0;  // 1 for variables
    // Members of a script instance live in its data block: read and written
    // through the block's typed accessors at this offset and element.
    zCScriptBlock* block = nullptr;
    uint32_t blockOffset = 0;
    uint32_t blockElement = 0;
};

// A handler: takes the command line and writes its reply; non-zero when it
// has dealt with the line (no further handler is asked then).
using zTConsoleEvalFunc = int (*)(const zSTRING& line, zSTRING& reply);
// Called with an entry's name when a variable was changed from the console.
using zTConsoleChangedFunc = void (*)(const zSTRING& name);
// Completes a script instance name in place; non-zero when exactly one
// instance name begins with the word. Installed by the script module.
using zTConsoleCompleteInstanceFunc = int (*)(zCScriptParser* parser, zSTRING& word);

// Variable types of RegisterVariable.
enum zTConsoleValueType : int {
    zCON_TYPE_INT = 0,
    zCON_TYPE_FLOAT = 1,
    zCON_TYPE_STRING = 2,
    zCON_TYPE_STRING_POINTER = 3,
};

class zCConsole : public zCInputCallback {
public:
    static constexpr int MAX_HANDLERS = 14;
    static constexpr int HANDLER_SLOTS = 15;
    static constexpr int MAX_VISIBLE_LINES = 24;
    static constexpr int MAX_HISTORY = 100;

    // Registers the console's own commands "SAVE INFOFILE" and "HELP".
    zCConsole();
    // A console of its own at a position with a title, width 4000 and a
    // height that follows its lines; registers no commands.
    zCConsole(int x, int y, const zSTRING& title);
    ~zCConsole() override;
    zCConsole(const zCConsole&) = delete;
    zCConsole& operator=(const zCConsole&) = delete;

    // The console every subsystem registers its commands on.
    static zCConsole mainConsole;

    // Appends a command (there is no duplicate check by name).
    void AddCommand(const zSTRING& command, const zSTRING& help);
    // The same; the script instance name at word `wordPos` is completed.
    void AddSymbolCommand(const zSTRING& command, const zSTRING& help, int wordPos);
    // Stored while fewer than MAX_HANDLERS are; further handlers are ignored.
    void AddCommandHandler(zTConsoleEvalFunc handler);

    // Evaluates one line: 0 for an empty line, else 1.
    int RunCommandLine(const zSTRING& line);
    // Completes the words of the line in place.
    void AutoComplete(zSTRING& line);
    // One edit step: a typed character (typed != 0), or one of the keys
    // 1, 43, 60 (close), 8 (backspace), 13 (return), 201 and 209 (scroll),
    // 210 (insert: older history line) and 211 (delete: empty the line).
    void EditLine(int value, int typed);
    // Writes every entry with its help text; 0 when the file could not be written.
    int WriteInfoFile(const zSTRING& fileName);

    void SetPosition(int x, int y);
    void SetDimensions(int width, int height);
    void SetAutoComplete(int enable) { autoComplete = enable ? 1 : 0; }
    int IsAutoComplete() const { return autoComplete; }
    void AttachWorld(zCWorld* world) { this->world = world; }
    zCWorld* GetWorld() const { return world; }
    void AttachParser(zCScriptParser* parser) { this->parser = parser; }
    static void SetInstanceCompleter(zTConsoleCompleteInstanceFunc func);
    void SetChangedFunc(zTConsoleChangedFunc func) { changedFunc = func; }
    void SetChangedCallback(zTConsoleChangedFunc func) { changedFunc = func; }
    zCScriptParser* GetParser() const { return parser; }

    // ---- the screen side ---------------------------------------------------------
    // Creates or re-attaches the view, takes the keyboard and draws.
    void Show();
    // Takes the keyboard without showing anything.
    void Open();
    // Takes the view off the screen and hands the keyboard on.
    void Close();
    void Toggle();
    int IsShown() const;
    // Hands the keyboard to the newest shown console other than `skip`, else
    // to the shown main console, else to none.
    static void FocusNextConsole(zCConsole* skip);
    // Every console's handler acts on the active console.
    int HandleInput(int key) override;
    // Redraws the entries, the status line and the edit line.
    void Update();
    zCView* GetView() const { return view; }
    int GetVisibleLines() const { return visibleLines; }
    int GetScrollOffset() const { return scrollOffset; }
    static zCConsole* activeConsole;

    // ---- variables and the instance editor ---------------------------------------------------
    // Appends a variable (type zTConsoleValueType, count elements at `value`).
    void RegisterVariable(const zSTRING& help, const zSTRING& name, int type, void* value, int count = 1);
    // Performs an assignment "NAME = value"; nothing for an unknown name or
    // a line without "=".
    void SetVariable(const zSTRING& line);
    // Lists the float, int and string members of the script instance of
    // that symbol, bound to `object`, as variables; 1 when opened.
    int EditInstance(int symbolIndex, zCScriptBlock* object);
    int OpenInstanceEditor(const zSTRING& instanceName, zCScriptBlock* object);
    int GetEditedSymbol() const { return editSymbol; }
    zCScriptBlock* GetEditedObject() const { return editObject; }
    int IsEditor() const { return editorFlag; }
    // The value of a variable entry as the list shows it.
    static zSTRING ValueText(const zTConsoleEntry& entry);

    const zSTRING& GetTitle() const { return title; }
    const zSTRING& GetEditLine() const { return editLine; }
    void SetEditLine(const zSTRING& text) {
        editLine = text;
        typedLine = text;
    }
    const zSTRING& GetStatusLine() const { return statusLine; }
    const std::vector<zSTRING>& GetHistory() const { return history; }
    int GetHistoryPos() const { return historyPos; }
    const std::vector<zTConsoleEntry>& GetEntries() const { return entries; }
    int GetNumHandlers() const { return numHandlers; }
    int GetPosX() const { return posX; }
    int GetPosY() const { return posY; }
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    int GetAutoHeight() const { return autoHeight; }

private:
    friend struct zCConsoleTestAccess;
    // Every console, newest first.
    static std::vector<zCConsole*>& ConsoleList();
    void AddEntry(const zSTRING& command, const zSTRING& help, int kind);
    void AppendVariable(const zTConsoleEntry& entry);
    const zTConsoleEntry* FindEntry(const zSTRING& name) const;
    int TryVariableLine(const zSTRING& line);
    void OpenArray(const zTConsoleEntry& array);
    void RedrawEditLine();
    void HideView();
    // The edit line shows a completion that goes on beyond what was typed.
    bool ShowsCompletionOfTyped() const;

    zSTRING title;
    zSTRING editLine;
    zSTRING typedLine;  // what was typed of the edit line; the rest is completion
    zSTRING statusLine;  // the answer to the last command
    std::vector<zSTRING> history;
    int historyPos = 0;
    int posX = 0;
    int posY = 0;
    int width = 0;
    int height = 0;
    int visibleLines = 0;
    int scrollOffset = 0;
    int autoHeight = 0;
    int editorFlag = 0;  // variables or an instance editor exist
    int autoComplete = 1;
    std::vector<zTConsoleEntry> entries;  // registration order
    int numHandlers = 0;
    zTConsoleEvalFunc handlers[HANDLER_SLOTS] = {};
    zTConsoleChangedFunc changedFunc = nullptr;
    zCWorld* world = nullptr;
    zCScriptParser* parser = nullptr;
    int editSymbol = -1;
    zCScriptBlock* editObject = nullptr;
    zCView* view = nullptr;
};

// The instance editor's handler: "SAVE" writes the edited instance as
// script source; every other line is taken without effect.
int EditorSaveHandler(const zSTRING& line, zSTRING& result);
