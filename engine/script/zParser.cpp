// The parser as a container: symbols, queries, the compiled script file,
// class offsets and the registration of external functions.
#include "engine/script/zParser.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser_Bytes.h"
#include "engine/script/zParser_Compiler.h"

#include <cstring>
#include <iterator>
#include <memory>

zCScriptParser* zCScriptParser::current = nullptr;

zCScriptParser& zGameScriptParser() {
    static zCScriptParser* game = new zCScriptParser(1000);
    return *game;
}

namespace {
// Made during static initialisation, so that it exists before main().
[[maybe_unused]] zCScriptParser& gameParserAtStart = zGameScriptParser();
}  // namespace

namespace {

const char kInstanceHelpName[] = "\xFF" "INSTANCE_HELP";
// Follows "Dat-File" and the file's name, when known.
const char kIncompatible[] = " is not compatible. Please use the \"SRC\"-File.";

bool reparse = false;

// The file name without directory and extension.
zSTRING BaseNamePart(const zSTRING& path) {
    size_t start = path.find_last_of("\\/:");
    start = start == std::string::npos ? 0 : start + 1;
    zSTRING name(path.substr(start));
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

void (*zCScriptParser::messageObserver)(const zSTRING&) = nullptr;

zSTRING& zCScriptParser::CompiledScriptsDirectory() {
    static zSTRING dir;
    return dir;
}

// The engine path of a file in the compiled-scripts folder: below the folder
// set for the parsers when there is one, else in DIR_COMPILED_SCRIPTS of the
// option object (which becomes the engine's current directory), else in the
// current directory. The file layer matches the case and keeps the path
// below the root.
zSTRING zCScriptParser::CompiledScriptFile(const zSTRING& fileName) {
    zSTRING dir = CompiledScriptsDirectory();
    if (!dir.empty()) {
        if (dir.back() != '\\' && dir.back() != '/') dir += "\\";
        return dir + fileName;
    }
    if (zoptions) zoptions->ChangeDir(DIR_COMPILED_SCRIPTS);
    return fileName;
}

namespace {

}  // namespace

// ---------------------------------------------------------------------------
// Construction and clearing

zCScriptParser::zCScriptParser(int reserve)
    : cc(std::make_unique<zTScriptCompilerState>()), symtab(reserve), code(64000) {
    datastack.SetHaltFlag(&runFlags);
    frames.reserve(64);
    ClearAll();
}

zCScriptParser::~zCScriptParser() {
    if (debugWindowOpen) StopDebugStepping();
    if (current == this) current = nullptr;
}

bool zCScriptParser::RefuseWhileRunning(const char* what) {
    if (runDepth == 0) return false;
    // The interpreter holds positions in the code and symbols of the table
    // until the run ends: replacing either under it would run stale bytes.
    ReportError(zSTRING("Error DoStack. ") + what + " while the script runs.", 0);
    return true;
}

void zCScriptParser::ClearAll() {
    if (RefuseWhileRunning("The parser cannot be cleared")) return;
    loaded = 0;
    parseCacheWrite = parseCacheRead = 0;
    errorFlag = 0;
    instanceHelpIndex = -1;
    progressBar = nullptr;
    if (debugWindowOpen) StopDebugStepping();
    SetStepping(false);
    compileState = CompileState();
    *cc = zTScriptCompilerState();
    files.clear();
    symtab.Clear();
    externals.clear();
    code.Clear();
    datastack.Clear();
    codeStarts.clear();
    program.clear();

    auto* help = new zCScriptSymbol(kInstanceHelpName, zPAR_TYPE_INSTANCE, 1, 0);
    symtab.Insert(help);
    instanceHelpIndex = symtab.FindIndex(kInstanceHelpName);
}

// ---------------------------------------------------------------------------
// Symbol queries

int zCScriptParser::FindSymbolIndex(const zSTRING& name) const { return symtab.FindIndex(name.Upper()); }

zCScriptSymbol* zCScriptParser::FindSymbol(const zSTRING& name) const { return symtab.Find(name.Upper()); }

zSTRING zCScriptParser::DescribeSymbol(int index, int& type, int& elementCount) const {
    const zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (!sym) {
        type = 0;
        elementCount = -1;
        return zSTRING();
    }
    type = sym->GetType();
    elementCount = sym->GetElementCount();
    return sym->name;
}

int zCScriptParser::GetClassIndexOfSymbol(const zCScriptSymbol* sym) const {
    if (!sym) return -1;
    if (sym->GetType() == zPAR_TYPE_INSTANCE) {
        sym = sym->GetParent();
        if (!sym) return -1;
    }
    if (sym->GetType() == zPAR_TYPE_PROTOTYPE) {
        sym = sym->GetParent();
        if (!sym) return -1;
    }
    return symtab.FindIndex(sym->name);
}

int zCScriptParser::GetClassIndex(int index) const { return GetClassIndexOfSymbol(symtab.GetSymbol(index)); }

// no caller here: one step of the class search, offered with it; the game asks for an instance's class, not its parent
int zCScriptParser::GetParentIndex(int index) const {
    const zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (!sym) return -1;
    const int t = sym->GetType();
    if ((t != zPAR_TYPE_PROTOTYPE && t != zPAR_TYPE_INSTANCE) || !sym->GetParent()) return -1;
    return symtab.FindIndex(sym->GetParent()->name);
}

zSTRING zCScriptParser::GetStringElement(int index, int element) const {
    zSTRING text;
    const zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (sym && sym->GetType() == zPAR_TYPE_STRING) sym->GetStringValue(text, element);
    return text;
}

int zCScriptParser::CompleteInstanceName(zSTRING& prefix) const {
    const zSTRING key = prefix.Upper();
    const zCScriptSymbol* match = nullptr;
    for (int i = 0; i < symtab.GetCount(); ++i) {
        const zCScriptSymbol* sym = symtab.GetSymbol(i);
        if (sym->GetType() != zPAR_TYPE_INSTANCE || sym->name.compare(0, key.size(), key) != 0) continue;
        if (match) return 0;
        match = sym;
    }
    if (!match) return 0;
    prefix = match->name;
    return 1;
}

zSTRING zCScriptParser::GetSourceFileName(int file) const {
    if (file < 0 || file >= static_cast<int>(files.size())) return zSTRING();
    return files[static_cast<size_t>(file)]->name;
}

int zCScriptParser::GetClassSize(const zSTRING& className) const {
    const zCScriptSymbol* sym = FindSymbol(className);
    return sym && sym->GetType() == zPAR_TYPE_CLASS ? sym->GetAddressWord() : -1;
}

// ---------------------------------------------------------------------------
// Messages

namespace {

// Bytes of a damaged script that reach a message are shown as "\xNN": the
// message box and the log get text, not whatever the file held (the
// messages' own line breaks stay).
zSTRING EscapedScriptBytes(const zSTRING& text) {
    static const char hex[] = "0123456789ABCDEF";
    zSTRING out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 0x20 && u < 0x7F) || c == '\n') {
            out += c;
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

}  // namespace

void zCScriptParser::ReportError(const zSTRING& rawText, int line) {
    errorFlag = 1;
    const zSTRING text = EscapedScriptBytes(rawText);
    zSTRING msg;
    if (compileState.fileIndex >= 0) {
        msg = GetSourceFileName(compileState.fileIndex) + ": " + text;
        errorLine = line;
    } else if (line < 0) {
        msg = text;
    } else {
        msg = text + " ( line " + zSTRING(compileState.line) + " )";
        errorLine = compileState.line;
    }
    zScriptNoteError(msg);
    Halt();
    // The log names the file the compiler is reading (or the class check
    // is about) when the message does not; the noted text stays as it is.
    if (compileState.fileIndex < 0 && cc && cc->fileIndex >= 0) {
        const zSTRING file = GetSourceFileName(cc->fileIndex);
        if (!file.empty()) msg += " (in " + file + ")";
    }
    zerr.Report(zERR_TYPE_FATAL, 0, "U:PAR: " + msg, -1, 0, __LINE__, "zParser", nullptr);
}

void zCScriptParser::ReportMessage(const zSTRING& text) {
    zerr.DebugText("U:PAR: " + text);
    if (messageObserver) messageObserver(text);
}

void zCScriptParser::SetProgress(int percent) {
    if (progressBar) progressBar->SetProgress(percent);
}

void zCScriptParser::SetReparse(bool on) { reparse = on; }

bool zCScriptParser::GetReparse() { return reparse; }

// ---------------------------------------------------------------------------
// Compiled script file

int zCScriptParser::CompileOrLoad(const zSTRING& name) {
    if (RefuseWhileRunning("The script cannot be reloaded")) return -1;
    zSTRING upper = name.Upper();
    scriptName = upper;
    loaded = 0;
    const int src = upper.FindText(".SRC");
    if (reparse) {
        if (src > 0) return CompileSourceList(upper);
        if (upper.FindText(".D") > 0) return CompileFile(upper);
    }
    const zSTRING sourceList = upper;
    if (src > 0) upper.PutTextAt(static_cast<unsigned>(src), ".DAT");
    if (upper.FindText(".DAT") <= 0) return -1;
    const zSTRING fileName = BaseNamePart(upper) + ".DAT";
    if (src <= 0) {
        loaded = 1;
        return ReadCompiled(fileName);
    }

    // A compiled file that is missing, of another version or damaged is
    // built again from its source list when the list is there.
    zerr.DebugText("U:PAR: Loading " + fileName);
    zSTRING bytes;
    const bool present = ReadCompiledBytes(fileName, bytes);
    zSTRING problem;
    if (!present || bytes.empty()) {
        problem = "missing";
    } else if (static_cast<uint8_t>(bytes[0]) != static_cast<uint8_t>(kDatVersion)) {
        problem = "of another version";
    } else {
        zSTRING reason;
        if (ReadCompiledChecked(reinterpret_cast<const uint8_t*>(bytes.data()) + 1, bytes.size() - 1, reason) == 0)
            return 0;
        problem = "damaged (" + reason + ")";
    }
    if (SourceListPresent(sourceList)) {
        zerr.Report(zERR_TYPE_WARN, 0, "U:PAR: " + fileName + " is " + problem + ": compiling " + sourceList, 0, 0,
                    __LINE__, "zParser", nullptr);
        loaded = 0;
        return CompileSourceList(sourceList);
    }
    loaded = 1;
    return ReadCompiledFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fileName);
}

bool zCScriptParser::ReadCompiledBytes(const zSTRING& fileName, zSTRING& bytes) {
    bytes.clear();
    // Through the factory's file object: a compiled script may stand in a
    // volume as well as on the disk.
    std::unique_ptr<zFILE> file(zNewFileObject(CompiledScriptFile(fileName)));
    if (!file->IsPresent() || file->Open(false) != 0) return false;
    const bool ok = file->ReadWholeFile(bytes) == 0;
    file->Close();
    if (!ok) bytes.clear();
    return ok;
}

int zCScriptParser::ReadCompiled(const zSTRING& fileName) {
    zerr.DebugText("U:PAR: Loading " + fileName);
    zSTRING bytes;
    ReadCompiledBytes(fileName, bytes);
    return ReadCompiledFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fileName);
}

int zCScriptParser::ReadCompiledFromMemory(const uint8_t* data, size_t size, const zSTRING& fileName) {
    if (RefuseWhileRunning("The script cannot be reloaded")) return -1;
    // The file's name, when known, goes into the message.
    const zSTRING file = fileName.empty() ? zSTRING("Dat-File") : "Dat-File " + fileName;
    if (!data || size < 1 || data[0] != static_cast<uint8_t>(kDatVersion)) {
        ReportError(file + kIncompatible, 0);
        return -1;
    }
    zSTRING reason;
    if (ReadCompiledChecked(data + 1, size - 1, reason) != 0) {
        ReportError(file + " is damaged (" + reason + "). Please use the \"SRC\"-File.", -1);
        return -1;
    }
    return 0;
}

int zCScriptParser::ReadCompiledChecked(const uint8_t* data, size_t size, zSTRING& reason) {
    zCChunkReader r(data, size);
    // Every symbol takes at least its sorted-index entry, name flag, seven
    // words and parent: 40 bytes.
    int32_t n;
    if (!r.Get(n) || n < 0 || static_cast<size_t>(n) > r.Left() / 40 ||
        static_cast<uint32_t>(n) >= zParRef::kMaxSymbols) {
        reason = "symbol count";
        return -1;
    }
    const size_t count = static_cast<size_t>(n);
    std::vector<int> sorted(count);
    std::vector<uint8_t> seen(count, 0);
    for (size_t i = 0; i < count; ++i) {
        int32_t v = -1;
        r.Get(v);  // room for all entries was checked with the count
        if (v < 0 || v >= n || seen[static_cast<size_t>(v)]) {
            reason = "sorted index";
            return -1;
        }
        seen[static_cast<size_t>(v)] = 1;
        sorted[i] = v;
    }

    std::unique_ptr<zCScriptSymbol[]> block(new zCScriptSymbol[count]);
    for (size_t i = 0; i < count; ++i) {
        zCScriptSymbol& sym = block[i];
        if (!sym.ReadDat(r, reason)) return -1;
        int32_t p;
        if (!r.Get(p)) {
            reason = "truncated symbol " + sym.name;
            return -1;
        }
        if (p < -1 || p >= n) {
            reason = "parent of " + sym.name;
            return -1;
        }
        // A parent that is not declared before the symbol is none.
        sym.SetParent(p >= 0 && static_cast<size_t>(p) < i ? &block[static_cast<size_t>(p)] : nullptr);
    }
    for (size_t i = 1; i < count; ++i) {
        if (zCScriptSymbolTable::CompareNames(block[static_cast<size_t>(sorted[i - 1])].name,
                                              block[static_cast<size_t>(sorted[i])].name) >= 0) {
            reason = "order of the names";
            return -1;
        }
    }
    int32_t codeSize;
    if (!r.Get(codeSize) || codeSize < 0 || static_cast<size_t>(codeSize) != r.Left()) {
        reason = "code size";
        return -1;
    }
    const uint8_t* codeBytes = r.Here();

    zCScriptSymbolTable table;
    table.Adopt(std::move(block), n, std::move(sorted));
    std::vector<uint64_t> starts;
    reason = VerifyCodeBytes(codeBytes, codeSize, table, starts);
    if (!reason.empty()) return -1;

    // Accepted: keep the functions of the externals registered so far.
    std::vector<std::pair<zSTRING, zTScriptExternal>> registered;
    for (int i = 0; i < symtab.GetCount(); ++i) {
        const zCScriptSymbol* sym = symtab.GetSymbol(i);
        const int32_t h = sym->GetValueWord();
        if (sym->GetType() == zPAR_TYPE_FUNC && sym->HasFlag(zPAR_FLAG_EXTERNAL) && h > 0 &&
            h <= static_cast<int32_t>(externals.size())) {
            registered.emplace_back(sym->name, externals[static_cast<size_t>(h - 1)]);
        }
    }
    symtab.Swap(table);
    externals.clear();
    for (const auto& [name, fn] : registered) {
        zCScriptSymbol* sym = symtab.Find(name);
        if (sym && sym->GetType() == zPAR_TYPE_FUNC && sym->HasFlag(zPAR_FLAG_EXTERNAL)) {
            externals.push_back(fn);
            sym->SetValueWord(static_cast<int32_t>(externals.size()));
        }
    }
    code.Assign(codeBytes, codeSize);
    code.MarkVerified();
    codeStarts = std::move(starts);
    program.clear();
    datastack.Clear();
    instanceHelpIndex = symtab.FindIndex(kInstanceHelpName);
    loaded = 1;
    return 0;
}

int zCScriptParser::WriteCompiledToMemory(std::vector<uint8_t>& out) const {
    zCChunkWriter w(out);
    out.clear();
    out.push_back(static_cast<uint8_t>(kDatVersion));
    const int n = symtab.GetCount();
    w.I32(n);
    for (int index : symtab.GetSortedIndex()) w.I32(index);
    for (int i = 0; i < n; ++i) {
        const zCScriptSymbol* sym = symtab.GetSymbol(i);
        if (!sym->WriteDat(out)) {
            // One line per text: a line feed inside would shift every later
            // field of the file.
            zerr.Report(zERR_TYPE_FAULT, 0, "U:PAR: Text with a line feed cannot be stored : " + sym->name, 0, 0,
                        __LINE__, "zParser", nullptr);
            out.clear();
            return -1;
        }
        const zCScriptSymbol* parent = sym->GetParent();
        w.I32(parent ? symtab.FindIndex(parent->name) : -1);
    }
    const int size = code.GetSize();
    w.I32(size);
    out.insert(out.end(), code.GetBuffer(), code.GetBuffer() + size);
    return 0;
}

int zCScriptParser::WriteCompiled(const zSTRING& fileName) {
    zerr.DebugText("U:PAR: Saving " + fileName);
    std::vector<uint8_t> bytes;
    if (WriteCompiledToMemory(bytes) != 0) return -1;
    std::unique_ptr<zFILE> file(zNewFileObject(CompiledScriptFile(fileName)));
    bool ok = file->Create() == 0;
    if (ok) {
        ok = file->Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
        ok = file->Close() == 0 && ok;
    }
    if (!ok) {
        zerr.Report(zERR_TYPE_FAULT, 0, "U:PAR: Cannot write " + fileName, 0, 0, __LINE__, "zParser", nullptr);
        return -1;
    }
    return 0;
}

void zCScriptParser::SetClassOffset(const zSTRING& className, int offset) {
    zCScriptSymbol* cls = symtab.Find(className);
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS) return;
    if (loaded) {
        if (cls->GetValueWord() != offset)
            ReportError("Dat-File is not compatible (Classoffset changed) ! Please reparse !", -1);
        return;
    }
    cls->StoreFieldOffset(offset);
    zCScriptSymbol* member = cls->next;
    for (int i = 0; i < cls->GetElementCount() && member; ++i, member = member->next) {
        if (member->HasFlag(zPAR_FLAG_CLASSVAR))
            member->SetAddressWord(static_cast<int32_t>(uint32_t(member->GetAddressWord()) + uint32_t(offset)));
    }
}

// ---------------------------------------------------------------------------
// External functions

void zCScriptParser::RegisterExternalList(const zSTRING& name, zTScriptExternal function, int returnType,
                                          const int* params) {
    const zSTRING upper = name.Upper();
    auto* sym = new zCScriptSymbol(upper, zPAR_TYPE_FUNC, 0,
                                   zPAR_FLAG_CONST | zPAR_FLAG_EXTERNAL | (returnType ? zPAR_FLAG_RETURN : 0));
    sym->SetAddressWord(returnType);
    if (!symtab.Insert(sym)) {
        delete sym;
        sym = symtab.Find(upper);
        if (!loaded || !sym || sym->GetType() != zPAR_TYPE_FUNC || !sym->HasFlag(zPAR_FLAG_EXTERNAL)) {
            ReportError("Redefined External . " + name, 0);
            return;
        }
    }
    const int32_t h = sym->GetValueWord();
    if (h > 0 && h <= static_cast<int32_t>(externals.size())) {
        externals[static_cast<size_t>(h - 1)] = function;
    } else {
        externals.push_back(function);
        sym->SetValueWord(static_cast<int32_t>(externals.size()));
    }
    if (loaded) return;
    for (const int* p = params; p && *p; ++p) {
        // One element, like any parameter: an int parameter is a plain int
        // variable and is saved with the script globals.
        auto* par = new zCScriptSymbol(upper + ".PAR" + zSTRING(sym->GetElementCount()), *p, 1, 0);
        if (!symtab.Insert(par)) {
            delete par;
            ReportError("Redefined External . " + name, 0);
            return;
        }
        sym->SetElementCount(sym->GetElementCount() + 1);
    }
}
