#include "engine/ui/zConsole.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"
#include "engine/script/zScriptBlock.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

const zSTRING kWordDelimiter(" ");
const char* const kInfoFileName = "Readme_Console.txt";

zTConsoleCompleteInstanceFunc completeInstanceName = nullptr;

zSTRING WordOf(const zSTRING& text, int n) { return text.GetWord(n, kWordDelimiter, zSTRING("\r\t ")); }

}  // namespace

zCConsole zCConsole::mainConsole;
zCConsole* zCConsole::activeConsole = nullptr;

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
    if (IsShown()) {
        HideView();
        FocusNextConsole(this);
    }
    if (activeConsole == this) activeConsole = nullptr;
    delete view;
    view = nullptr;
    std::vector<zCConsole*>& list = ConsoleList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The list lives until every console is gone, the static ones included.
std::vector<zCConsole*>& zCConsole::ConsoleList() {
    static std::vector<zCConsole*> list;
    return list;
}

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
    if (editorFlag && TryVariableLine(line)) return 1;
    if (numHandlers == 0) return 1;

    zSTRING result;
    if (line.FindText("SAVE INFOFILE") >= 0) {
        if (WriteInfoFile(kInfoFileName)) result = "File saved (DIR_CONFIG : Readme_Console.txt)";
        else result = "File not saved (DIR_CONFIG : Readme_Console.txt)";
    } else if (line == "HELP" || line == "HELP ") {
        // The commands this console knows, in the order they came.
        for (const zTConsoleEntry& e : entries) {
            if (e.count != 0) continue;
            result += result.IsEmpty() ? "Commands: " : ", ";
            result += e.name;
        }
        if (result.IsEmpty()) result = "This console has no commands.";
    } else {
        for (int i = 0; i < HANDLER_SLOTS && handlers[i]; ++i)
            if (handlers[i](line, result)) break;
    }
    if (!result.IsEmpty()) {
        if (!autoHeight && view) view->AppendWrappedText(result + "\n");
        statusLine = result;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Completion

void zCConsole::AutoComplete(zSTRING& line) {
    const zSTRING upperLine = line.Upper();
    zSTRING completed;
    bool anyCompleted = false;
    const zTConsoleEntry* lastMatch = nullptr;

    for (int pos = 1;; ++pos) {
        const zSTRING typedWord = WordOf(upperLine, pos);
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
            for (int i = 1; i < pos && sameStart; ++i) sameStart = WordOf(entry.name, i) == WordOf(upperLine, i);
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

bool zCConsole::ShowsCompletionOfTyped() const {
    if (!autoComplete || typedLine.size() >= editLine.size()) return false;
    return editLine.Upper().rfind(typedLine.Upper(), 0) == 0;
}

void zCConsole::EditLine(int value, int typed) {
    const int historyLength = static_cast<int>(history.size());
    if (typed) {
        if (value == ' ' && editLine.IsEmpty()) return;
        const char c = static_cast<char>(value);
        if (ShowsCompletionOfTyped()) {
            // The line completes what was typed: a character that goes on
            // along the completion is taken by it (so typing a whole word
            // after its first letters gives the word once), and a blank
            // accepts a completion that ends in one. Any other character
            // accepts the completion and follows it.
            const bool along = std::toupper(static_cast<unsigned char>(editLine[typedLine.size()])) ==
                               std::toupper(static_cast<unsigned char>(c));
            if (along || (c == ' ' && editLine.back() == ' ')) {
                typedLine = along ? typedLine + zSTRING::Repeat(c, 1) : editLine;
                historyPos = static_cast<int>(history.size());
                RedrawEditLine();
                return;
            }
        }
        editLine += c;
        typedLine = editLine;
        if (autoComplete) AutoComplete(editLine);
        historyPos = static_cast<int>(history.size());
        RedrawEditLine();
        return;
    }
    switch (value) {
    case 1:
    case 43:
    case 60:
        if (IsShown()) {
            HideView();
            FocusNextConsole(this);
        }
        changedFunc = nullptr;
        return;
    case 8:
        if (!editLine.IsEmpty()) editLine.RemoveLast(1);
        typedLine = editLine;
        historyPos = historyLength;
        break;
    case 13: {
        editLine.MakeUpperCase();
        const zSTRING line = editLine;
        if (RunCommandLine(line)) {
            if (editorFlag) Update();
            if (!line.IsEmpty()) {
                history.push_back(line);
                // The history keeps its newest lines.
                if (static_cast<int>(history.size()) > MAX_HISTORY)
                    history.erase(history.begin(), history.end() - MAX_HISTORY);
            }
            editLine.Clear();
        }
        typedLine = editLine;
        historyPos = static_cast<int>(history.size());
        break;
    }
    case 201:
    case 209: {
        scrollOffset += value == 201 ? -1 : 1;
        scrollOffset = std::max(scrollOffset, 0);
        scrollOffset = std::min(scrollOffset, std::max(0, static_cast<int>(entries.size()) - visibleLines));
        Update();
        break;
    }
    case 210:
        // Walks back to the oldest line and stays there.
        if (!history.empty() && historyPos > 0) {
            --historyPos;
            editLine = history[static_cast<size_t>(historyPos)].Lower();
        }
        typedLine = editLine;
        break;
    case 211:
        editLine.Clear();
        typedLine.Clear();
        historyPos = historyLength;
        break;
    default: return;
    }
    RedrawEditLine();
}

// ---------------------------------------------------------------------------
// The info file

int zCConsole::WriteInfoFile(const zSTRING& fileName) {
    // In DIR_SYSTEM by its path from the directory table (the current
    // directory is left alone), through the file layer.
    const zSTRING dir = zoptions ? zoptions->GetDirectoryText(DIR_SYSTEM) : zSTRING();
    std::unique_ptr<zFILE> file(zNewFileObject(dir + fileName));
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

// ---------------------------------------------------------------------------
// The screen side

namespace {

// The line step of a view, at least 1 so that layouts never divide by 0.
int LineHeightOf(const zCView* v) { return v ? std::max(1, v->GetLineHeight()) : 1; }

// The row of the edit line: the view's last line, raised where rounding
// would let its glyphs reach past the view's last pixel row, so that the
// whole prompt is always shown.
int EditLineY(const zCView& v) {
    const int y = 8191 - v.GetLineHeight();
    const zCTextFont* font = v.GetTextFont();
    int px = 0, py = 0, pw = 0, ph = 0;
    v.GetPixelRect(px, py, pw, ph);
    if (!font || ph <= 0) return y;
    const int top = ph - font->GetHeight();
    if (top <= 0) return 0;
    // Truncated: the row converts back to a pixel row no lower than top.
    return std::min(y, static_cast<int>(static_cast<int64_t>(top) * 8192 / ph));
}

}  // namespace

int zCConsole::IsShown() const { return view && zCView::screenView && view->IsChildOf(zCView::screenView); }

void zCConsole::HideView() {
    if (activeConsole) activeConsole->EnableInputHandler(0);
    activeConsole = nullptr;
    if (zCView::screenView && view) zCView::screenView->RemoveChild(view);
}

void zCConsole::RedrawEditLine() {
    if (!view) return;
    zSTRING text = ": " + editLine;
    if (activeConsole == this) text += "|";
    view->WriteText(0, EditLineY(*view), text);
}

void zCConsole::Open() {
    if (activeConsole && activeConsole != this) activeConsole->EnableInputHandler(0);
    activeConsole = this;
    EnableInputHandler(1);
    MoveHandlerToFront();
}

void zCConsole::Show() {
    if (!zCView::screenView) return;
    visibleLines = std::min(static_cast<int>(entries.size()), MAX_VISIBLE_LINES);
    scrollOffset = 0;
    if (!view) {
        const int h = LineHeightOf(zCView::screenView);
        if (autoHeight) {
            if (visibleLines + 3 > 8192 / h) visibleLines = std::max(0, 8192 / h - 3);
            height = h * (visibleLines + 3);
        } else {
            if (width < 0) width = 4000;
            if (height < 0) height = 2000;
        }
        view = new zCView(posX, posY, posX + width, posY + height, VIEW_WINDOW);
        zCView::screenView->AddChild(view);
        if (!view->GetTextFont()) view->SelectFont(zCView::screenView->GetTextFont());
        view->SetBackgroundTexture("CONSOLE.TGA");
        view->ClearFlags(zCView::FLAG_CENTER_LINES);
        view->SetOpacity(150);
        view->SetBlendMode(2);
    } else if (!IsShown()) {
        zCView::screenView->AddChild(view);
    }
    Open();
    view->SetTextArea(0, 0, 8191, 8191 - view->GetLineHeight());
    Update();
}

void zCConsole::Close() {
    if (!IsShown()) return;
    HideView();
    FocusNextConsole(this);
}

void zCConsole::Toggle() {
    if (!IsShown()) Show();
    else Close();
}

void zCConsole::FocusNextConsole(zCConsole* skip) {
    if (activeConsole) activeConsole->EnableInputHandler(0);
    activeConsole = nullptr;
    zCConsole* next = nullptr;
    for (zCConsole* c : ConsoleList())
        if (c != skip && c->IsShown()) {
            next = c;
            break;
        }
    if (!next && mainConsole.IsShown()) next = &mainConsole;
    if (!next) return;
    activeConsole = next;
    next->EnableInputHandler(1);
    next->MoveHandlerToFront();
    next->Update();
}

int zCConsole::HandleInput(int key) {
    if (!activeConsole) return 0;
    switch (key) {
    case 1:
    case 43:
    case 60:
    case 201:
    case 209:
    case 210:
    case 211: activeConsole->EditLine(key, 0); return 1;
    default: break;
    }
    // Backspace and Return edit; other keys bring the character the user's
    // keyboard layout typed.
    if (key == 14 || key == 28 || key == 156) {
        activeConsole->EditLine(key == 14 ? 8 : 13, 0);
        return 1;
    }
    const unsigned char c = zinput ? zinput->GetTypedCharacter() : 0;
    if (c >= 32) {
        activeConsole->EditLine(c, 1);
        return 1;
    }
    return 0;
}

zSTRING zCConsole::ValueText(const zTConsoleEntry& e) {
    char buffer[64];
    if (e.block) {
        switch (e.kind) {
        case zCON_TYPE_INT: return zSTRING(std::to_string(e.block->GetInt(e.blockOffset, e.blockElement)));
        case zCON_TYPE_FLOAT:
            std::snprintf(buffer, sizeof buffer, "%.9g",
                          static_cast<double>(e.block->GetFloat(e.blockOffset, e.blockElement)));
            return buffer;
        case zCON_TYPE_STRING: return e.block->GetString(e.blockOffset, e.blockElement);
        default: return zSTRING();
        }
    }
    if (!e.value) return zSTRING();
    switch (e.kind) {
    case zCON_TYPE_INT: return zSTRING(std::to_string(*static_cast<const int32_t*>(e.value)));
    case zCON_TYPE_FLOAT:
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(*static_cast<const float*>(e.value)));
        return buffer;
    case zCON_TYPE_STRING: return *static_cast<const zSTRING*>(e.value);
    case zCON_TYPE_STRING_POINTER: {
        const zSTRING* const* p = static_cast<const zSTRING* const*>(e.value);
        return *p ? **p : zSTRING();
    }
    default: return zSTRING();
    }
}

void zCConsole::Update() {
    if (entries.empty() || !view) return;
    const int step = view->GetLineHeight();
    int y = 0;
    if (!title.IsEmpty()) {
        view->WriteTextCenteredX(y, title);
        y = step;
    }
    int drawn = 0;
    for (size_t i = static_cast<size_t>(std::max(0, scrollOffset)); i < entries.size() && drawn < visibleLines; ++i) {
        const zTConsoleEntry& e = entries[i];
        if (!e.value && !e.block) continue;
        if (!e.hlp.IsEmpty()) {
            view->WriteText(0, y, e.hlp);
            view->WriteText(4000, y, e.name);
        } else {
            view->WriteText(0, y, e.name);
        }
        view->WriteText(6000, y, e.count < 2 ? ":  " + ValueText(e) : ":  (" + std::to_string(e.count) + ")");
        y += step;
        ++drawn;
    }
    if (autoHeight) view->WriteText(0, 8191 - 2 * step, statusLine);
    RedrawEditLine();
}
