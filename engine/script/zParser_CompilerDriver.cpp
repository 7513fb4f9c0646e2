// The script compile driver: source lists (".SRC") of source files (".D"),
// one parse per source file, the parse cache (".TRE"), the call trace and
// merging re-parsed instances into a running script set.
//
// The parse cache of a source file lives in "_WORK" below the scripts
// directory. Its name is made from the source's whole path, so two sources
// of the same name in different directories never share one, and it records
// the source's path, size and modification time: a cache that differs in any
// of them, or that is not sound, is not used and the source is parsed.
// Reading and writing it is off unless the owner of the parser switches it on.
#include "engine/script/zParser_Compiler.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser_Bytes.h"
#include "platform/fs/fs.h"

#include <algorithm>
#include <memory>

namespace {

using Node = zCScriptTreeNode;

}  // namespace

// The folder is a function-local static shared by all parsers and handed out by reference, so a
// caller sets it by assigning to the result. An empty string means that no folder was given, which
// is what EnterScriptsDirectory tests.
zSTRING& zCScriptParser::ScriptsDirectory() {
    static zSTRING dir;
    return dir;
}

// A folder given to the parser comes first; otherwise the option object's
// "DIR_SCRIPTS" while the engine runs.
void zCScriptParser::EnterScriptsDirectory() {
    // With neither a folder nor an option object, the current directory is left as it is.
    if (!ScriptsDirectory().empty()) {
        zFILE_FILE dir(ScriptsDirectory());
        dir.ChangeDirectory();
    } else if (zoptions) {
        zoptions->ChangeDir(DIR_SCRIPTS);
    }
}

namespace {

// The absolute engine form of a path, "." and ".." folded away.
zSTRING SourceKey(const zSTRING& path) {
    zFILE_FILE file(path);
    const zSTRING absolute = file.DiskAbsolutePath();
    std::vector<std::string> parts;
    size_t pos = 0;
    // The last piece has no separator behind it: end becomes the size, and pos then steps to size
    // + 1, which ends the loop.
    while (pos <= absolute.size()) {
        size_t end = absolute.find('\\', pos);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(pos, end - pos);
        if (part == "..") {
            // The first piece is kept however many ".." follow it, so "C:\..\A" gives "C:\A" and
            // not "A".
            if (parts.size() > 1) parts.pop_back();
        } else if (part != "." && !(part.empty() && !parts.empty())) {
            // An empty piece is kept in first place only, so a leading separator survives while
            // doubled ones collapse: "\A\\B" is cut into "", "A", "" and "B" and becomes "\A\B".
            parts.push_back(part);
        }
        pos = end + 1;
    }
    zSTRING key;
    for (size_t i = 0; i < parts.size(); ++i) key += (i ? "\\" : "") + parts[i];
    return key;
}

// The cache's file name inside "_WORK": the source's path below the root,
// each separator spelt "#S", each colon "#C" and each "#" "##", so that no
// two paths give one name. Empty for a path too long for a file name.
zSTRING CacheFileName(const zSTRING& key) {
    zSTRING path = key;
    const zSTRING& root = zFILE::rootDirectory;
    // The separator behind the root is checked as well, so with the root "C:\GAME" a source in
    // "C:\GAME2" is not taken to lie below it. The separator itself stays: "C:\GAME\A\B.D" is cut
    // to "\A\B.D" and ends as "_WORK\#SA#SB.D.TRE".
    if (!root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '\\')
        path.erase(0, root.size());
    zSTRING name;
    for (char c : static_cast<const std::string&>(path)) {
        // Doubling the "#" keeps the spelling reversible: a "#S" that is part of a directory's
        // name becomes "##S", while a separator becomes "#S".
        if (c == '#') name += "##";
        else if (c == '\\' || c == '/') name += "#S";
        else if (c == ':') name += "#C";
        else name += c;
    }
    // The limit applies to the spelt-out name, where one character may have become two. On the
    // empty result both WriteParseCache and ReadParseCache return 0, so such a source is simply
    // parsed on each run.
    if (name.size() > 200) return zSTRING();
    return "_WORK\\" + name + ".TRE";
}

bool SameTime(const zTFileTime& a, const zTFileTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

bool IsKnownKind(int kind) {
    // The ranges are the operators, whose token numbers serve as node kinds: 0 to 9 and 11 to 22
    // take two operands, 30 to 33 take one. An operator added to the expression parser has to be
    // added here too, or caches that contain it are refused.
    if ((kind >= 0 && kind <= 9) || (kind >= 11 && kind <= 22) || (kind >= 30 && kind <= 33)) return true;
    switch (kind) {
        case Node::NUMBER: case Node::NAME: case Node::RETURN: case Node::CALL: case Node::INSTANCE:
        case Node::FUNCVALUE: case Node::ASSIGN_STRING: case Node::ASSIGN_FUNC: case Node::ASSIGN_FLOAT:
        case Node::ASSIGN_INSTANCE: case Node::JUMP: case Node::JUMP_IF_FALSE: case Node::LIST: case Node::LABEL:
        case Node::FUNC_START: case Node::FUNC_END: case Node::INSTANCE_START: case Node::INSTANCE_END:
        case Node::STRING:
            return true;
        default: return false;
    }
}

// Operands nest no deeper than the parser lets them (the recursion here is
// bounded by the same limit).
bool NestingWithinLimit(const Node* n, int depth) {
    // Siblings are walked by the loop and stay at the same depth; only left and right go one level
    // down. A list of thousands of statements therefore costs no stack, and the recursion ends one
    // level past the limit.
    for (; n; n = n->next) {
        if (depth > zTScriptCompilerState::kMaxTreeDepth) return false;
        if (n->left && !NestingWithinLimit(n->left, depth + 1)) return false;
        if (n->right && !NestingWithinLimit(n->right, depth + 1)) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The directory script of the option object

bool zCScriptParser::ReadDirectoryScript(const zSTRING& fileName, const zSTRING& sourceText,
                                         zCArray<zTScriptTextConstant>& constants) {
    // The script is compiled in a parser of its own, so its symbols go into a separate table that
    // disappears on return; names and values are copied out before that.
    zCScriptParser parser(100);
    if (parser.CompileSourceText(fileName, sourceText) != 0) return false;
    const zCScriptSymbolTable& table = parser.GetSymbolTable();
    for (int i = 0; i < table.GetCount(); ++i) {
        const zCScriptSymbol* sym = table.GetSymbol(i);
        // Symbols without a name, or with a name that starts with the byte 0xFF, are not passed
        // on.
        if (sym->name.empty() || static_cast<uint8_t>(sym->name[0]) == 0xFF) continue;
        zTScriptTextConstant constant;
        constant.name = sym->name;
        // A symbol that is not a string constant is still appended, by name, with its value left
        // as constructed. For a constant array the element at index 0 is taken.
        if (sym->GetType() == zPAR_TYPE_STRING && sym->HasFlag(zPAR_FLAG_CONST)) sym->GetStringValue(constant.value, 0);
        constants.Append(constant);
    }
    return true;
}

namespace {
// The option object reads "paths.d" through the script machine.
[[maybe_unused]] const bool directoryReaderInstalled =
    (zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript), true);
}  // namespace

// ---------------------------------------------------------------------------
// Settings

const zCScriptSourceFile* zCScriptParser::GetSourceFile(int index) const {
    return index >= 0 && index < static_cast<int>(files.size()) ? files[static_cast<size_t>(index)].get() : nullptr;
}

// ParseCall comes here for calls of traced functions. Without a trace file nothing is done, and a
// file that cannot be opened ends the entry quietly, so tracing does not stop a compile.
void zCScriptParser::WriteCallTrace(const zSTRING& sourceLine, int line, int lineStart) {
    zTScriptCompilerState& s = *cc;
    if (s.traceFile.empty()) return;
    // Beside the compiled scripts, through the file layer; the first entry of
    // a compile starts the file anew.
    std::unique_ptr<zFILE> out(zNewFileObject(CompiledScriptFile(s.traceFile)));
    // An entry is appended only when this compile has already started the file and it still
    // exists; otherwise the file is created, which also covers one that was deleted in between.
    const bool open = s.traceStarted && out->IsPresent() ? out->Open(true) == 0 && out->SeekToEnd() == 0
                                                          : out->Create() == 0;
    s.traceStarted = true;
    if (!open) return;
    out->Write("FILE   { " + s.sourceName + " }\n" + "SYMBOL { " + sourceLine + " }\n" + "LINE   { " +
               zSTRING(line) + " }\n" + "FILEPOS{ " + zSTRING(lineStart) + " }\n\n");
    out->Close();
}

// ---------------------------------------------------------------------------
// Entry points

void zCScriptParser::AbandonCompile() {
    // Reached from the catch handlers of the entry points, with the parser stopped at an arbitrary
    // place. The failed flag makes later calls of those entry points return -1 at once. Symbols
    // that were already inserted stay in the table; what goes is the text, the trees and the parse
    // position.
    zTScriptCompilerState& s = *cc;
    s.failed = true;
    s.pendingTree.reset();
    // The tail may point into the tree just freed, or to the list head of an operand that was
    // destroyed while the exception unwound, so it must not be kept.
    s.listTail = nullptr;
    s.funcStart = nullptr;
    s.owner = nullptr;
    s.currentClass = nullptr;
    s.memberMode = false;
    s.nesting = 0;
    s.labels.clear();
    s.jumps.clear();
    s.openLists.clear();
    // These point into a file's text, which is freed below, or into the caller's string.
    s.textStart = s.readPos = s.textEnd = nullptr;
    // The records themselves stay in the list, so file indices held elsewhere keep their meaning.
    for (auto& file : files) {
        file->text.clear();
        file->text.shrink_to_fit();
        file->DropParseTree();
    }
    compileState.fileIndex = -1;
}

// Returns 0 on success and -1 on failure. CompileError leaves the parse by an exception, which is
// caught here so that it does not reach the caller.
int zCScriptParser::CompileSourceList(const zSTRING& name) {
    if (cc->failed) return -1;
    try {
        return CompileSourceListInner(name);
    } catch (const zTScriptCompileAbort&) {
        AbandonCompile();
        return -1;
    }
}

int zCScriptParser::CompileFile(const zSTRING& name) {
    if (cc->failed) return -1;
    try {
        EnterScriptsDirectory();
        return CompileFileInner(name, nullptr);
    } catch (const zTScriptCompileAbort&) {
        AbandonCompile();
        return -1;
    }
}

// The text is already in memory, so the scripts directory is not entered. The name still
// identifies the source: outside a merge, a second call with the same name returns 0 without
// parsing.
int zCScriptParser::CompileSourceText(const zSTRING& name, const zSTRING& text) {
    if (cc->failed) return -1;
    try {
        return CompileFileInner(name, &text);
    } catch (const zTScriptCompileAbort&) {
        AbandonCompile();
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Source lists

bool zCScriptParser::SourceListPresent(const zSTRING& name) {
    EnterScriptsDirectory();
    std::unique_ptr<zFILE> list(zNewFileObject(name));
    return list && list->IsPresent();
}

int zCScriptParser::CompileSourceListInner(const zSTRING& path) {
    zTScriptCompilerState& s = *cc;
    EnterScriptsDirectory();
    // Names in a list are relative to the list's own directory, so that part is kept with its
    // separator: the line "C.D" in "A\B.SRC" is compiled as "A\C.D".
    const size_t cut = path.find_last_of("\\/:");
    const zSTRING dir = cut == std::string::npos ? zSTRING() : zSTRING(path.substr(0, cut + 1));

    std::unique_ptr<zFILE> list(zNewFileObject(path));
    zSTRING data;
    if (!list->IsPresent() || list->Open(false) != 0 || list->ReadWholeFile(data) != 0)
        CompileError("Source-File " + path + " not found.");
    list->Close();
    // A list that names itself, directly or through others, would never end.
    const zSTRING key = SourceKey(path);
    // The vector holds only the lists that are being worked on now. A list is taken off when it is
    // done, so naming it twice in a row is allowed while naming it from within itself is an error.
    if (std::find(s.openLists.begin(), s.openLists.end(), key) != s.openLists.end())
        CompileError("Source-File " + path + " names itself.");
    s.openLists.push_back(key);

    auto process = [this, &dir](const zSTRING& name) {
        // The extension is looked for anywhere in the name. ".SRC" has to be tested first, because
        // a list called "MY.DATA.SRC" also contains ".D". A line with neither, such as an empty
        // one, is passed over.
        if (name.FindText(".SRC") >= 0) CompileSourceListInner(dir + name);
        else if (name.FindText(".D") >= 0) CompileFileInner(dir + name, nullptr);
    };

    size_t pos = 0;
    for (;;) {
        // A line counts only when a line break ends it.
        const size_t lf = data.find('\n', pos);
        if (lf == std::string::npos) break;
        zSTRING line(data.substr(pos, lf - pos));
        pos = lf + 1;
        while (!line.empty() && static_cast<uint8_t>(line.back()) <= 0x20) line.pop_back();
        // process looks for upper-case extensions, so the line is folded before it is used.
        line.MakeUpperCase();

        const size_t wild = line.find_first_of("*?");
        if (wild == std::string::npos || wild == 0) {
            process(line);
            continue;
        }
        // The pattern applies to the file name alone: "NPC\AB*.D" is split into the prefix "NPC\"
        // and the pattern "AB*.D".
        const size_t slash = line.find_last_of('\\');
        const zSTRING prefix = slash == std::string::npos ? zSTRING() : zSTRING(line.substr(0, slash + 1));
        const std::string pattern = line.substr(prefix.size());
        std::vector<zSTRING> matches;
        zFILE_FILE where(dir + prefix);
        std::string host;
        std::vector<plat::fs::FileInfo> entries;
        // A directory that cannot be resolved or listed leaves matches empty and so ends in the
        // same error as a pattern that fits nothing.
        if (zFILE_FILE::ResolveHost(where.DiskAbsolutePath(), "CompileSourceList", dir + prefix, host) &&
            plat::fs::List(host, entries)) {
            for (const plat::fs::FileInfo& e : entries) {
                // The prefix is put back because process adds only the list's directory, and the
                // name is folded to upper case like a line of the list.
                if (!e.directory && plat::fs::MatchesPattern(e.name, pattern)) matches.push_back((prefix + zSTRING(e.name)).Upper());
            }
        }
        if (matches.empty()) CompileError("Found no matching File : " + line);
        zSTRING previous;
        for (const zSTRING& name : matches) {
            // Two entries that differ only in case are the same name after folding. Only
            // neighbours are compared here; the key test in CompileFileInner catches repeats
            // further apart.
            if (name == previous) continue;
            previous = name;
            process(name);
        }
    }
    s.openLists.pop_back();
    return 0;
}

// ---------------------------------------------------------------------------
// Source files

int zCScriptParser::CompileFileInner(const zSTRING& name, const zSTRING* text) {
    zTScriptCompilerState& s = *cc;
    const zSTRING key = SourceKey(name);
    // Each file is parsed once, however it was named; a merge parses anew.
    if (!s.mergeMode) {
        for (const auto& file : files) {
            if (file->key == key) return 0;
        }
    }
    s.sourceName = name;

    auto record = std::make_unique<zCScriptSourceFile>();
    // The index must be the place the record gets in files below, because PackParsedStatements
    // finds the record through it.
    record->index = static_cast<int>(files.size());
    record->parseCache = parseCacheRead;
    record->key = key;
    zTFileTime time;
    int loadResult;
    // Taken before loading or parsing, so that the difference to the later count is the number of
    // symbols this source added. With 500 before and 512 after, WriteParseCache gets 12 symbols,
    // starting at index 500.
    const int countBefore = symtab.GetCount();
    if (text) {
        // The caller's text is parsed where it is (it ends with a zero byte).
        record->name = name;
        // The zero byte is counted, as LoadSource does for a file.
        record->textSize = static_cast<int>(text->size() + 1);
        loadResult = 0;
    } else {
        loadResult = record->LoadSource(name, time, symtab);
    }
    if (loadResult < 0) CompileError("File " + name + " not found.");
    // The reference stays valid after the move and when files grows, since the vector holds
    // pointers and the record itself does not move.
    zCScriptSourceFile& file = *record;
    files.push_back(std::move(record));
    // A result of 1 means that the cache supplied both tree and symbols, so there is no text to
    // parse.
    if (loadResult == 1) {
        ReportMessage(name + " : Load...");
        return 0;
    }

    ReportMessage(name + " : Parse...");
    s.parsed = true;
    ParseSourceText(file, text);
    // Text from the caller has no file behind it, hence no time to compare, and is not cached. The
    // time used was read before the source was, so if the source changes during the parse, its
    // newer time no longer matches the cache.
    if (parseCacheWrite && !text)
        file.WriteParseCache(symtab.GetCount() - countBefore, symtab.GetSymbol(countBefore), time);
    return 0;
}

void zCScriptParser::ParseSourceText(zCScriptSourceFile& file, const zSTRING* text) {
    zTScriptCompilerState& s = *cc;
    // An empty buffer gets its zero byte here, because size() - 1 below would wrap around on an
    // empty vector.
    if (!text && file.text.empty()) file.text.push_back('\0');
    file.DropParseTree();
    s.pendingTree = std::make_unique<Node>(Node::LIST);
    s.listTail = s.pendingTree.get();
    // Label numbers start at 0 in each source file, so they mean something only together with the
    // file they belong to.
    s.labelCounter = 0;
    s.fileIndex = file.index;
    s.owner = nullptr;
    s.currentClass = nullptr;
    s.memberMode = false;
    s.nesting = 0;
    if (text) SetSourceText(text->c_str(), text->size());
    else SetSourceText(file.text.data(), file.text.size() - 1);
    ParseTopLevel();
    s.textStart = s.readPos = s.textEnd = nullptr;
    s.fileIndex = -1;
    file.text.clear();
    file.text.shrink_to_fit();
    // Stored because the cache reader accepts jumps and labels only below this count.
    file.labelCount = s.labelCounter;
    // PackParsedStatements does nothing while the file index is -1, so the index is set again for
    // the length of that call.
    s.fileIndex = file.index;
    PackParsedStatements();
    s.fileIndex = -1;
    file.parseTree = s.pendingTree.release();  // the list's head; the statements are packed
    s.listTail = nullptr;
}

void zCScriptParser::PackParsedStatements() {
    zTScriptCompilerState& s = *cc;
    if (!s.pendingTree || s.fileIndex < 0 || s.fileIndex >= static_cast<int>(files.size())) return;
    zCScriptSourceFile& file = *files[static_cast<size_t>(s.fileIndex)];
    Node* head = s.pendingTree.get();
    // Each statement is unlinked before it is packed and deleted, so neither step touches the
    // statements behind it. The head stays as the start for further ones.
    while (Node* n = head->next) {
        head->next = n->next;
        n->next = nullptr;
        file.packed.Add(n);
        delete n;
    }
    // The old tail was deleted with the statements; leaving it would make the next Append write
    // into freed memory.
    s.listTail = head;
}

zCScriptSourceFile::zCScriptSourceFile() = default;

zCScriptSourceFile::~zCScriptSourceFile() { delete parseTree; }

const zCScriptTreeNode* zCScriptSourceFile::GetParseTree() const {
    // With nothing packed the tree is returned as it is, which is null before a parse or after
    // DropParseTree.
    if (packed.Empty()) return parseTree;
    if (!parseTree) parseTree = new Node(Node::LIST);
    Node* tail = parseTree->GetLast();
    // Although const, this turns the packed statements back into nodes, behind those already in
    // the tree. The record keeps ownership of the result.
    while (Node* n = packed.TakeNext()) {
        tail->next = n;
        tail = n;
    }
    return parseTree;
}

void zCScriptSourceFile::DropParseTree() {
    // Both forms of the statements go together. The pointer is cleared because the destructor
    // deletes it as well.
    delete parseTree;
    parseTree = nullptr;
    packed.Clear();
}

// Returns -1 when the source cannot be read, 1 when the cache supplied everything and 0 when text
// holds the source. The caller's time is filled in for a cache written later.
int zCScriptSourceFile::LoadSource(const zSTRING& fileName, zTFileTime& time, zCScriptSymbolTable& table) {
    std::unique_ptr<zFILE> file(zNewFileObject(fileName));
    if (!file->IsPresent()) return -1;
    DropParseTree();
    name = fileName;
    zTFileInfo info;
    if (file->GetTimeStamp(info) == 0) time = info.modified;
    // Set before the cache is tried, because ReadParseCache compares the stored size with textSize
    // - 1.
    textSize = info.size + 1;
    if (parseCache && ReadParseCache(time, table)) return 1;
    zSTRING data;
    if (file->Open(false) != 0 || file->ReadWholeFile(data) != 0) {
        file->Close();
        return -1;
    }
    file->Close();
    text.assign(data.begin(), data.end());
    // ParseSourceText counts on this byte and passes the size without it.
    text.push_back('\0');
    textSize = static_cast<int>(text.size());
    return 0;
}

// ---------------------------------------------------------------------------
// Parse cache

void zCScriptParser::WriteTreeNode(std::vector<uint8_t>& out, const zCScriptTreeNode* node) {
    zCChunkWriter w(out);
    // Pre-order: a node, then its left, right and next records.
    std::vector<const Node*> pending;
    if (node) pending.push_back(node);
    while (!pending.empty()) {
        const Node* n = pending.back();
        pending.pop_back();
        w.I32(n->name.empty() ? 0 : 1);
        if (!n->name.empty()) w.Line(n->name);
        out.push_back(n->kind);
        w.I32(n->value);
        w.I32(n->type);
        w.I32(n->left ? 1 : 0);
        w.I32(n->right ? 1 : 0);
        w.I32(n->next ? 1 : 0);
        // Pushed in reverse, so the left branch is popped first and is written completely before
        // the right one and the successor. The stack is a vector, as a long chain of next links
        // would otherwise mean equally deep recursion.
        for (const Node* c : {n->next, n->right, n->left}) {
            if (c) pending.push_back(c);
        }
    }
}

zCScriptTreeNode* zCScriptParser::ReadTreeNode(zCChunkReader& in, zSTRING& reason) {
    std::unique_ptr<Node> root;
    Node* rootNode = nullptr;
    // Each slot is a link still waiting for its record. The slots are used in the order the writer
    // popped its nodes, so no positions need to be stored in the file.
    std::vector<Node**> slots{&rootNode};
    while (!slots.empty()) {
        Node** slot = slots.back();
        slots.pop_back();
        int32_t hasName, value, type, links[3];
        zSTRING name;
        if (!in.Get(hasName) || (hasName != 0 && hasName != 1) || (hasName && !zScriptReadLine(in, name))) {
            reason = "truncated node";
            return nullptr;
        }
        uint8_t kind;
        if (!in.Get(kind) || !in.Get(value) || !in.Get(type) || !in.Get(links[0]) || !in.Get(links[1]) ||
            !in.Get(links[2])) {
            reason = "truncated node";
            return nullptr;
        }
        Node* n = new Node(kind, name, value, type);
        *slot = n;
        // From here root owns the nodes, and later ones are linked in as soon as they exist, so an
        // early return frees what was read so far.
        if (!root) root.reset(n);
        // Runs from next down to left, so that the slot for left lies on top and takes the
        // following record.
        for (int i = 2; i >= 0; --i) {
            if (links[i]) slots.push_back(i == 0 ? &n->left : i == 1 ? &n->right : &n->next);
        }
    }
    return root.release();
}

int zCScriptSourceFile::WriteParseCache(int symbolCount, const zCScriptSymbol* first, const zTFileTime& time) {
    const zSTRING fileName = CacheFileName(key);
    if (fileName.empty()) return 0;
    std::vector<uint8_t> out;
    out.reserve(4096);
    zCChunkWriter w(out);
    // The order of these fields is the file format: ReadParseCache reads them in the same
    // sequence, so a change here needs the same change there.
    w.Time(time);
    out.push_back(static_cast<uint8_t>(zCScriptParser::kDatVersion));
    w.I32(textSize - 1);
    w.Line(key);
    w.I32(labelCount);
    w.I32(symbolCount);
    const zCScriptSymbol* sym = first;
    for (int i = 0; i < symbolCount && sym; ++i, sym = sym->next) {
        // Everything is collected in memory first, so a symbol that cannot be written gives up
        // before a file is created.
        if (!sym->WriteTre(out)) return 0;
        const zCScriptSymbol* parent = sym->GetParent();
        w.I32(parent ? 1 : 0);
        if (parent) w.Line(parent->name);
    }
    zCScriptParser::WriteTreeNode(out, GetParseTree());

    zCScriptParser::EnterScriptsDirectory();
    zFILE_FILE work("_WORK\\");
    if (!work.HasDirectory()) work.MakeDirectory();
    std::unique_ptr<zFILE> file(zNewFileObject(fileName));
    if (file->Create() != 0) return 0;
    const bool written = file->Write(out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
    // The result of Close counts as well, so data lost at that point is reported as a failure.
    return file->Close() == 0 && written ? 1 : 0;
}

// Returns 1 when the cache was taken over. Each refusal returns 0 and leaves symbol table and tree
// as they were, after which LoadSource reads the text.
int zCScriptSourceFile::ReadParseCache(const zTFileTime& time, zCScriptSymbolTable& table) {
    const zSTRING fileName = CacheFileName(key);
    if (fileName.empty()) return 0;
    zCScriptParser::EnterScriptsDirectory();
    std::unique_ptr<zFILE> file(zNewFileObject(fileName));
    if (!file->IsPresent()) return 0;
    zSTRING data;
    const bool read = file->Open(false) == 0 && file->ReadWholeFile(data) == 0;
    file->Close();
    if (!read) return 0;

    zCChunkReader in(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    zTFileTime stored;
    int32_t size, labels, count;
    zSTRING path;
    uint8_t version;
    if (!in.Get(stored) || !SameTime(stored, time) || !in.Get(version) ||
        version != static_cast<uint8_t>(zCScriptParser::kDatVersion))
        return 0;
    // Both counts are bounded by the size of the data. For count this must happen before the
    // vector below is sized from it, or a damaged file could demand a huge allocation.
    if (!in.Get(size) || size != textSize - 1 || !zScriptReadLine(in, path) || path != key || !in.Get(labels) ||
        labels < 0 || static_cast<size_t>(labels) > data.size() || !in.Get(count) || count < 0 ||
        static_cast<size_t>(count) > in.Left() / 36)
        return 0;

    // Everything is read and checked before anything is taken over.
    struct Entry {
        std::unique_ptr<zCScriptSymbol> sym;
        zSTRING parent;
    };
    std::vector<Entry> entries(static_cast<size_t>(count));
    std::vector<zSTRING> names;
    zSTRING reason;
    for (Entry& e : entries) {
        e.sym = std::make_unique<zCScriptSymbol>();
        int32_t hasParent;
        if (!e.sym->ReadTre(in, reason) || !in.Get(hasParent) || (hasParent != 0 && hasParent != 1) ||
            (hasParent && !zScriptReadLine(in, e.parent)))
            return 0;
        // A source file declares no externals, and names are unique.
        if (e.sym->HasFlag(zPAR_FLAG_EXTERNAL) || e.sym->name.empty() || table.FindIndex(e.sym->name) >= 0 ||
            std::find(names.begin(), names.end(), e.sym->name) != names.end())
            return 0;
        // A parent has to be in the table already or come earlier in this cache. A cache can
        // therefore be refused merely because the source that declares the parent has not been
        // loaded yet.
        if (hasParent && table.FindIndex(e.parent) < 0 &&
            std::find(names.begin(), names.end(), e.parent) == names.end())
            return 0;
        // Added after the parent test, so a symbol cannot pass as its own parent.
        names.push_back(e.sym->name);
    }
    std::unique_ptr<Node> tree(zCScriptParser::ReadTreeNode(in, reason));
    // Bytes left over after the tree count as damage, like a wrong head or nesting that is too
    // deep.
    if (!tree || tree->kind != Node::LIST || in.Left() != 0 || !NestingWithinLimit(tree.get(), 1)) return 0;
    std::vector<const Node*> pending{tree.get()};
    while (!pending.empty()) {
        const Node* n = pending.back();
        pending.pop_back();
        if (!IsKnownKind(n->kind)) return 0;
        // With a label count of 2 the values 0 and 1 are accepted.
        if ((n->kind == Node::JUMP || n->kind == Node::JUMP_IF_FALSE || n->kind == Node::LABEL) &&
            (n->value < 0 || n->value >= labels))
            return 0;
        for (const Node* c : {n->left, n->right, n->next}) {
            if (c) pending.push_back(c);
        }
    }

    DropParseTree();
    parseTree = tree.release();
    labelCount = labels;
    // Inserted in file order, so a parent from this cache is already in the table when its
    // children look it up.
    for (Entry& e : entries) {
        zCScriptSymbol* sym = e.sym.get();
        sym->SetParent(e.parent.empty() ? nullptr : table.Find(e.parent));
        // A member takes its place in its class again as it is inserted.
        if (sym->HasFlag(zPAR_FLAG_CLASSVAR)) sym->FreeSpace();
        sym->SetFileIndex(index);
        // The table owns the symbol once Insert accepts it; otherwise the entry keeps it and frees
        // it.
        if (table.Insert(sym)) e.sym.release();
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Merging re-parsed instances

int zCScriptParser::MergeReparsedInstance(const zSTRING& name) {
    zTScriptCompilerState& s = *cc;
    if (s.failed) return 1;
    // Merge mode lets CompileFileInner parse a source again whose key is already in files.
    s.mergeMode = true;
    errorFlag = 0;
    // The cache is not written during a merge, and writing stays off afterwards.
    parseCacheWrite = 0;
    const int compiled = CompileOrLoad(name);
    if (compiled == 0 && !errorFlag && !s.failed) {
        LinkCode();
        // A script error raised while one body runs ends the loop, so the instances behind it are
        // not applied.
        for (int i = 0; i < symtab.GetCount() && !errorFlag; ++i) {
            zCScriptSymbol* sym = symtab.GetSymbol(i);
            if (sym->GetType() != zPAR_TYPE_INSTANCE || !sym->HasFlag(zPAR_FLAG_MERGED) || !sym->GetBoundObject())
                continue;
            // Past the leading call of the previous code: only the
            // re-parsed body is applied to the bound object.
            zCScriptSymbol::SetCurrentInstance(sym);
            DoStack(sym->GetValueWord() + 5);
            ReportMessage("Instance " + sym->name + " merged.");
        }
    }
    parseCacheWrite = 0;
    s.mergeMode = false;
    return errorFlag;
}
