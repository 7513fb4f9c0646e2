#include "engine/ui/zConsole.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const zSTRING kWordDelimiter(" ");
const char* const kInfoFileName = "Readme_Console.txt";

zTConsoleCompleteInstanceFunc completeInstanceName = nullptr;

// The list lives until every console is gone, the static ones included.
std::vector<zCConsole*>& ConsoleList() {
    static std::vector<zCConsole*> list;
    return list;
}

zSTRING WordOf(const zSTRING& text, int n) { return text.GetWord(n, kWordDelimiter, zSTRING("\r\t ")); }

}  // namespace

zCConsole zCConsole::mainConsole;

zCConsole::zCConsole() : width(8191), height(1500) {
    ConsoleList().insert(ConsoleList().begin(), this);
    AddCommand("SAVE INFOFILE", "save infofile with current console-commands");
    AddCommand("HELP", "list commands on watch");
}

zCConsole::zCConsole(int x, int y, const zSTRING& title)
    : title(title),
      posX(x),
      posY(y),
      width(4000),
      height(0),
      autoHeight(1) {
    ConsoleList().insert(ConsoleList().begin(), this);
}

zCConsole::~zCConsole() {
    std::vector<zCConsole*>& list = ConsoleList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::vector<zCConsole*>& zCConsole::GetConsoleList() { return ConsoleList(); }

void zCConsole::SetInstanceCompleter(zTConsoleCompleteInstanceFunc func) { completeInstanceName = func; }

void zCConsole::SetPosition(int x, int y) {
    posX = x;
    posY = y;
}

void zCConsole::SetDimensions(int w, int h) {
    width = w;
    height = h;
    autoHeight = 0;
}

// ---------------------------------------------------------------------------
// Registration

void zCConsole::AddEntry(const zSTRING& command, const zSTRING& help, int kind) {
    zTConsoleEntry entry;
    entry.hlp = help;
    entry.name = command.Upper();
    entry.kind = kind;
    entries.push_back(entry);
}

void zCConsole::AddCommand(const zSTRING& command, const zSTRING& help) { AddEntry(command, help, 0); }

void zCConsole::AddSymbolCommand(const zSTRING& command, const zSTRING& help, int wordPos) {
    AddEntry(command, help, wordPos);
}

void zCConsole::AddCommandHandler(zTConsoleEvalFunc handler) {
    if (!handler || numHandlers >= MAX_HANDLERS) return;
    handlers[numHandlers++] = handler;
}

// ---------------------------------------------------------------------------
// Evaluation

int zCConsole::RunCommandLine(const zSTRING& line) {
    statusLine.Clear();
    if (line.IsEmpty()) return 0;
    // Variable assignments are tried first once the console has variables;
    // they come with the variable editor.
    if (numHandlers == 0) return 1;

    zSTRING result;
    if (line.FindText("SAVE INFOFILE") >= 0) {
        if (WriteInfoFile(kInfoFileName)) result = "File saved (DIR_CONFIG : Readme_Console.txt)";
        else result = "File not saved (DIR_CONFIG : Readme_Console.txt)";
    } else if (line == "HELP" || line == "HELP ") {
        // The command list is the info file; HELP answers nothing.
    } else {
        for (int i = 0; i < HANDLER_SLOTS && handlers[i]; ++i)
            if (handlers[i](line, result)) break;
    }
    if (!result.IsEmpty()) statusLine = result;
    return 1;
}

// ---------------------------------------------------------------------------
// Completion

void zCConsole::AutoComplete(zSTRING& line) {
    const zSTRING typedLine = line.Upper();
    zSTRING completed;
    bool anyCompleted = false;
    const zTConsoleEntry* lastMatch = nullptr;

    for (int pos = 1;; ++pos) {
        const zSTRING typedWord = WordOf(typedLine, pos);
        if (typedWord.IsEmpty()) {
            if (anyCompleted) {
                line = completed;
                if (editorFlag && lastMatch && lastMatch->value && lastMatch->count == 1) line += "= ";
            }
            return;
        }

        zSTRING candidate;
        const zTConsoleEntry* candidateEntry = nullptr;
        for (const zTConsoleEntry& entry : entries) {
            bool sameStart = true;
            for (int i = 1; i < pos && sameStart; ++i) sameStart = WordOf(entry.name, i) == WordOf(typedLine, i);
            if (!sameStart) continue;

            if (!editorFlag && !entry.value && entry.kind == pos && parser) {
                // This word names a script instance: the parser completes it,
                // and completion ends here either way.
                zSTRING word = typedWord;
                if (completeInstanceName && completeInstanceName(parser, word)) line = completed + word.Lower() + " ";
                return;
            }

            const zSTRING entryWord = WordOf(entry.name, pos);
            if (entryWord.FindText(typedWord.c_str()) != 0 || entryWord == candidate) continue;
            if (candidateEntry) return;  // ambiguous: the line stays as typed
            candidate = entryWord;
            candidateEntry = &entry;
        }
        if (!candidateEntry) return;
        completed += candidate.Lower() + " ";
        anyCompleted = true;
        lastMatch = candidateEntry;
    }
}

// ---------------------------------------------------------------------------
// Editing

void zCConsole::EditLine(int value, int typed) {
    const int historyLength = static_cast<int>(history.size());
    if (typed) {
        if (value == ' ' && editLine.IsEmpty()) return;
        editLine += static_cast<char>(value);
        if (autoComplete) AutoComplete(editLine);
        historyPos = static_cast<int>(history.size());
        return;
    }
    switch (value) {
    case 8:
        if (!editLine.IsEmpty()) editLine.RemoveLast(1);
        historyPos = historyLength;
        break;
    case 13: {
        editLine.MakeUpperCase();
        const zSTRING line = editLine;
        if (RunCommandLine(line)) {
            if (!line.IsEmpty()) history.push_back(line);
            editLine.Clear();
        }
        historyPos = static_cast<int>(history.size());
        break;
    }
    case 210:
        // Walks back to the oldest line and stays there.
        if (!history.empty() && historyPos > 0) {
            --historyPos;
            editLine = history[static_cast<size_t>(historyPos)].Lower();
        }
        break;
    case 211:
        editLine.Clear();
        historyPos = historyLength;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The info file

int zCConsole::WriteInfoFile(const zSTRING& fileName) {
    // In DIR_SYSTEM, through the file layer (and whatever file object the
    // factory makes).
    if (zoptions) zoptions->ChangeDir(DIR_SYSTEM);
    std::unique_ptr<zFILE> file(zNewFileObject(fileName));
    if (file->Create() != 0) {
        zERR_WARNING("D: CON: could not create " + fileName);
        return 0;
    }
    bool ok = true;
    for (const zTConsoleEntry& entry : entries) {
        zSTRING line = entry.name;
        const int tabs = 3 - entry.name.Length() / 8;
        if (tabs > 0) line += zSTRING::Repeat('\t', static_cast<unsigned int>(tabs));
        line += ": " + entry.hlp + "\n";
        ok = ok && file->Write(line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
    }
    ok = (file->Close() == 0) && ok;
    if (!ok) zERR_WARNING("D: CON: could not write " + fileName);
    return ok ? 1 : 0;
}
