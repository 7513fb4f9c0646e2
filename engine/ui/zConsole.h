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
// The screen side (the view, drawing, keyboard focus among consoles and key
// handling) belongs to the interface and joins this class there; the
// position, size, title and line fields are kept for it.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class zCWorld;
class zCScriptParser;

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
};

// A handler: takes the command line and writes its reply; non-zero when it
// has dealt with the line (no further handler is asked then).
using zTConsoleEvalFunc = int (*)(const zSTRING& line, zSTRING& reply);
// Called with an entry's name when a variable was changed from the console.
using zTConsoleChangedFunc = void (*)(const zSTRING& name);
// Completes a script instance name in place; non-zero when exactly one
// instance name begins with the word. Installed by the script module.
using zTConsoleCompleteInstanceFunc = int (*)(zCScriptParser* parser, zSTRING& word);

class zCConsole {
public:
    static constexpr int MAX_HANDLERS = 14;
    static constexpr int HANDLER_SLOTS = 15;
    static constexpr int MAX_VISIBLE_LINES = 24;

    // Registers the console's own commands "SAVE INFOFILE" and "HELP".
    zCConsole();
    // A console of its own at a position with a title, width 4000 and a
    // height that follows its lines; registers no commands.
    zCConsole(int x, int y, const zSTRING& title);
    virtual ~zCConsole();
    zCConsole(const zCConsole&) = delete;
    zCConsole& operator=(const zCConsole&) = delete;

    // The console every subsystem registers its commands on.
    static zCConsole mainConsole;
    // All live consoles, newest first.
    static const std::vector<zCConsole*>& GetConsoleList();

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
    // 8 (backspace), 13 (return), 210 (insert: older history line) and
    // 211 (delete: empty the line). Close and scroll keys belong to the
    // screen side.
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

    const zSTRING& GetTitle() const { return title; }
    const zSTRING& GetEditLine() const { return editLine; }
    void SetEditLine(const zSTRING& text) { editLine = text; }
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
    void AddEntry(const zSTRING& command, const zSTRING& help, int kind);

    zSTRING title;
    zSTRING editLine;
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
};
