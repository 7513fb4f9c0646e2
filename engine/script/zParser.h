// zCScriptParser: one script set (game, menus, camera, music, sound, particle
// and visual effects, fight AI) with its symbols, byte code, operand stack and
// the virtual machine that runs it.
//
// Life of a parser: construct (or ClearAll), register the external functions,
// CompileOrLoad the script, declare the class offsets of the script classes
// that map engine objects (SetClassOffset) and check their sizes
// (VerifyClassSize), then call script functions and bind objects to instances.
//
// Engine objects meet scripts through script data blocks (zScriptBlock.h):
// binding, initialising and external functions pass zCScriptBlock pointers,
// and an instance symbol keeps only the block's handle.
//
// Compiled script files are not trusted: loading checks every count, index,
// parent and code position and one decoding pass over the byte code; a damaged
// file is refused and the parser keeps what it held before. Function words
// stored in a file are never used: an external function exists only once the
// program registers it, and calling one that it did not register is an error.
//
// Errors of the script machine are Fatal log messages beginning "U:PAR: ". When
// the fatal routine returns (tests install such a routine), the run in
// progress stops at once: every level of the interpreter returns, an engine
// call gives the result 0, and the next engine call starts afresh.
//
// Everything here runs on the main thread; the current parser, the current
// instance and the engine-call result word are program-wide.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/script/zParser_Stack.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/script/zScriptBlock.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

// The program's function behind an external script function: no arguments
// (it pops them from zCScriptParser::GetCurrent()'s data stack, the last
// argument first, and pushes its result); the return value is ignored.
using zTScriptExternal = int (*)();

// One argument of an engine call into a script function.
struct zTScriptArg {
    enum Kind : uint8_t { INT, FLOAT, STRING, CHARS };
    Kind kind = INT;
    int32_t i = 0;
    float f = 0.0f;
    const std::string* s = nullptr;   // STRING
    const char* c = nullptr;          // CHARS

    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    zTScriptArg(T v) : kind(INT), i(static_cast<int32_t>(v)) {}
    template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    zTScriptArg(T v) : kind(FLOAT), f(static_cast<float>(v)) {}
    zTScriptArg(const std::string& v) : kind(STRING), s(&v) {}
    zTScriptArg(const char* v) : kind(CHARS), c(v) {}
    bool IsText() const { return kind == STRING || kind == CHARS; }
};

// A resolved reference to one element of a script variable: the 4 bytes of an
// int, float or function element, or a string. Both null: no target.
struct zTScriptVarRef {
    uint8_t* word = nullptr;
    zSTRING* text = nullptr;

    bool IsValid() const { return word || text; }
    int32_t GetInt() const;
    void SetInt(int32_t v) const;
    float GetFloat() const;
    void SetFloat(float v) const;
};

// What the single-step debugger needs of the screen and the keyboard. The
// interface subsystem installs it (zCScriptParser::SetDebugHost); without a
// host the debugger does not start.
class zCScriptDebugHost {
public:
    virtual ~zCScriptDebugHost() = default;
    // Show the code window over the top of the screen (created on first use),
    // and remove it again.
    virtual void OpenWindow() = 0;
    virtual void CloseWindow() = 0;
    // Lines that fit into the window.
    virtual int GetMaxLines() = 0;
    virtual void ClearLines() = 0;
    // Appends text that breaks at the window width and at line feeds.
    virtual void AppendText(const zSTRING& text) = 0;
    // Clears the screen to colour 0, draws the view tree, shows the frame.
    virtual void PresentFrame() = 0;
    virtual bool IsKeyDown(int keyCode) = 0;
    virtual void PumpEvents() = 0;
};

class zCScriptTreeNode;
class zCScriptSymbolTable;
class zCChunkReader;
struct zTFileTime;
struct zTScriptCompilerState;
struct zTScriptTextConstant;
template <class T>
class zCArray;

// A source file of a script set compiled from sources (zParser_Compiler.h).
class zCScriptSourceFile;
class zCScriptCompilerAccess;

class zCArchiver;

// What shows the progress that script code reports: the load screen's bar
// while a world's start-up function runs.
class zCScriptProgress {
public:
    virtual ~zCScriptProgress() = default;
    virtual void SetProgress(int percent) = 0;
};

class zCScriptParser {
public:
    static constexpr char kDatVersion = '2';
    // Nested script calls (one function calling the next) of one parser.
    static constexpr int kMaxCallDepth = 4096;
    // Nested runs of the interpreter (engine calls from external functions).
    static constexpr int kMaxNestedRuns = 256;
    // Key codes of the single-step debugger.
    static constexpr int kKeyF5 = 63, kKeyF10 = 68, kKeyF11 = 87;

    explicit zCScriptParser(int reserve = 0);
    virtual ~zCScriptParser();
    zCScriptParser(const zCScriptParser&) = delete;
    zCScriptParser& operator=(const zCScriptParser&) = delete;

    void ClearAll();

    // ---- symbols
    int FindSymbolIndex(const zSTRING& name) const;
    zCScriptSymbol* FindSymbol(const zSTRING& name) const;
    zCScriptSymbol* GetSymbolByIndex(int index) const { return symtab.GetSymbol(index); }
    zSTRING DescribeSymbol(int index, int& type, int& elementCount) const;
    int GetClassIndexOfSymbol(const zCScriptSymbol* sym) const;
    int GetClassIndex(int index) const;
    // The parent of a prototype or instance; -1 for other symbols and for
    // one without parent.
    int GetParentIndex(int index) const;
    int GetClassIndexOfInstance(int index) const { return GetClassIndex(index); }
    zSTRING GetStringElement(int index, int element) const;
    zSTRING GetSymbolText(int index, int element) const { return GetStringElement(index, element); }
    int CompleteInstanceName(zSTRING& prefix) const;
    zSTRING GetSourceFileName(int file) const;
    zCScriptSymbolTable& GetSymbolTable() { return symtab; }
    const zCScriptSymbolTable& GetSymbolTable() const { return symtab; }
    // Size of a script class in bytes, -1 when there is no such class.
    int GetClassSize(const zSTRING& className) const;

    // ---- state
    static zCScriptParser* GetCurrent() { return current; }
    static char GetDatVersion() { return kDatVersion; }
    void ReportError(const zSTRING& text, int line);
    void ReportMessage(const zSTRING& text);
    int HasErrors() const { return errorFlag; }
    int GetErrorLine() const { return errorLine; }
    void EnableParseCacheWrite(int on) { parseCacheWrite = on; }
    void EnableParseCacheRead(int on) { parseCacheRead = on; }
    // Passes the percent on to the progress bar handed to the parser, if any.
    void SetProgress(int percent);
    void ReportLoadProgress(int percent) { SetProgress(percent); }
    // Not owned; null takes it back.
    void SetProgressBar(zCScriptProgress* bar) { progressBar = bar; }
    zCScriptProgress* GetProgressBar() const { return progressBar; }
    int IsLoaded() const { return loaded; }
    int GetInstanceHelpIndex() const { return instanceHelpIndex; }

    // The program-wide reparse switch ("ZREPARSE" on the command line).
    static void SetReparse(bool on);
    static bool GetReparse();
    // The engine path of a file in the compiled-scripts folder (changes to
    // DIR_COMPILED_SCRIPTS when no folder is set and an option object exists).
    // Every access goes through the file layer.
    static zSTRING CompiledScriptFile(const zSTRING& fileName);
    // The source list exists (looked up as CompileSourceList would).
    bool SourceListPresent(const zSTRING& name);

    // ---- compiled script file
    // Without the reparse switch a source list's compiled file is loaded;
    // when that file is missing, of another version or damaged and the list
    // exists, the list is compiled instead (a warning names the file) and
    // LinkCode writes the compiled file anew.
    int CompileOrLoad(const zSTRING& name);
    int ReadCompiled(const zSTRING& fileName);
    int WriteCompiled(const zSTRING& fileName);
    // The same on bytes in memory: 0 on success, -1 when refused. The file
    // name, when given, is named in the error message.
    int ReadCompiledFromMemory(const uint8_t* data, size_t size, const zSTRING& fileName = zSTRING());
    int WriteCompiledToMemory(std::vector<uint8_t>& out) const;
    void SetClassOffset(const zSTRING& className, int offset);

    // ---- compiling from sources (the script compiler)
    //
    // Every compile error is a Fatal "U:PAR: " message, with the line while a
    // file is parsed and with the file's name while code is generated. When
    // the fatal routine returns, the compile stops at once: the entry point
    // gives -1, nothing of the failed file is linked, and the parser refuses
    // to compile or link again until ClearAll.
    //
    // Source lists (".SRC") name source files (".D") relative to the list;
    // relative names count from the scripts directory.
    int CompileSourceList(const zSTRING& name);
    // Parses one source file; a file already parsed by this parser (under any
    // relative path) gives 0 at once.
    int CompileFile(const zSTRING& name);
    // Parses a text held in memory as the source file of that name.
    int CompileSourceText(const zSTRING& name, const zSTRING& text);
    // Generates the byte code of every parsed file and writes the compiled
    // script file named after the script name of CompileOrLoad (none without
    // one); after a link, or on a loaded parser, it only reports. -1 when a
    // compile error stopped the compile.
    int LinkCode();
    // Re-parses a source file in merge mode (instances named again take over
    // the existing ones) and re-runs the re-parsed bodies of bound instances.
    int MergeReparsedInstance(const zSTRING& name);
    int GetSourceFileCount() const { return static_cast<int>(files.size()); }
    // Appends the listing text of an operator code ("??" for none).
    static void GetOperatorText(int op, zSTRING& out);
    // The option object's reader of its directory script ("paths.d"), which
    // the script machine installs: compiles the text and appends every
    // symbol, string constants with their text. False on a compile error.
    static bool ReadDirectoryScript(const zSTRING& fileName, const zSTRING& sourceText,
                                    zCArray<zTScriptTextConstant>& constants);

    // ---- the code and the interpreter
    zCScriptCodeStack& GetCodeStack() { return code; }
    zCPar_DataStack& GetDataStack() { return datastack; }
    void DoStack(int position);
    void StartDebugStepping(int symbolIndex);
    void StopDebugStepping();
    void ShowCodeWindow(int position);
    int IsStepping() const { return (runFlags & kStepBit) != 0; }
    void ListByteCode(zSTRING& line);
    // Lists up to 40 instructions from a function's start as debug text; the
    // read position stays where the listing ended.
    void ListFunction(const zSTRING& name);
    // Writes an instance's declaration back into its source file with the
    // bound object's current values (the instance editor); 1 when the file
    // was rewritten. Needs a script set compiled from its sources.
    int WriteInstanceSource(int instanceIndex, const zCScriptBlock* object);

    // ---- script globals in savegames: the plain int variables (type int, no
    // flags, at least one element) as named entries, restored by name.
    int WriteGlobalsToArchive(zCArchiver& arc);
    int ReadGlobalsFromArchive(zCArchiver& arc);  // 0 when the archive was refused
    int ClearAllIntVariables();
    static void SetDebugHost(zCScriptDebugHost* host);

    // ---- operand readers (the last operand on the data stack). A reference
    // that does not resolve is reported as an error and reads as 0 / none.
    int32_t PopDataValue();
    float PopFloatValue();
    // The target of an assignment: the tag, then a reference's target (true);
    // another tag pops one more word, reports the assignment without target
    // and gives no target (false).
    bool PopVarAddress(zTScriptVarRef& out);
    zSTRING* PopStringPointer();

    // ---- engine calls into scripts
    template <class... A>
    int* CallScriptFunction(int index, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            return CallScriptFunctionArgs(index, nullptr, 0);
        } else {
            const zTScriptArg list[] = {zTScriptArg(args)...};
            return CallScriptFunctionArgs(index, list, static_cast<int>(sizeof...(A)));
        }
    }
    int* CallScriptFunctionArgs(int index, const zTScriptArg* args, int count);
    int* CallScriptFunctionByName(const zSTRING& name);
    static int32_t GetCallResult();

    // Binds the block to the instance, makes it current and runs the
    // instance's initialiser. The first form upper-cases the caller's name in
    // place; the second works on a copy.
    int InitInstanceObject(zSTRING& name, zCScriptBlock* object);
    int InitInstanceObject(const zSTRING& name, zCScriptBlock* object);
    int InitInstanceObjectAt(int index, zCScriptBlock* object);
    int BindInstance(const zSTRING& name, zCScriptBlock* object);
    int BindInstanceAt(int index, zCScriptBlock* object);
    void UnbindObject(const std::vector<int>& indices, const zCScriptBlock* object);
    int ClearInstanceBindings();
    int FindInstanceOfClass(int classIndex, int start) const;
    int IsInstanceOfClass(int index, const zSTRING& className) const;
    int CollectInstancesOfClass(const zSTRING& className, std::vector<int>& out) const;
    int VerifyClassSize(int classIndex, int size);
    int VerifyClassSizeByName(const zSTRING& className, int size);

    // ---- external functions
    template <class... P>
    void RegisterExternal(const zSTRING& name, zTScriptExternal function, int returnType, P... paramTypes) {
        const int list[] = {static_cast<int>(paramTypes)..., 0};
        RegisterExternalList(name, function, returnType, list);
    }
    // Parameter types end with 0.
    void RegisterExternalList(const zSTRING& name, zTScriptExternal function, int returnType, const int* params);
    void PopInt(int& out);
    void PopFloat(float& out);
    void PopString(zSTRING& out);
    zCScriptBlock* PopInstance();
    void ReturnInt(int value);
    void ReturnFloat(float value);
    void ReturnString(const zSTRING& text);
    void ReturnInstance(zCScriptBlock* object);


private:
    friend class zCScriptSourceFile;
    friend class zCScriptCompilerAccess;
    friend struct zCScriptParserTestAccess;

    // Folders that stand in for the option object's DIR_SCRIPTS and
    // DIR_COMPILED_SCRIPTS when set (empty: the option object's folders).
    static zSTRING& ScriptsDirectory();
    static zSTRING& CompiledScriptsDirectory();
    // The compile driver makes the scripts folder the current directory.
    static void EnterScriptsDirectory();
    // Progress texts of the compiler go to the log and, when set, here.
    static void (*messageObserver)(const zSTRING& text);

    // The bytes of a compiled file; false when it is missing or unreadable.
    static bool ReadCompiledBytes(const zSTRING& fileName, zSTRING& bytes);
    // The compiler's working state that run-time messages refer to.
    struct CompileState {
        int fileIndex = -1;            // source file being compiled, -1 none
        int line = 0;                  // current line
        zSTRING functionName;          // function being compiled
    };
    CompileState& GetCompileState() { return compileState; }

    // ---- the compiler's lexer, on the text of the file being parsed. Only
    // for use inside a compile: an error unwinds to the compile's entry point
    // (tests reach it through zCScriptCompilerAccess, zParser_Compiler.h).
    void SetSourceText(const char* text, size_t size);
    void ReadWord(zSTRING& out);
    void UnreadWord();
    void SkipPastText(const char* text);
    void ExpectWord(const zSTRING& text);
    int ReadVarType();
    int ReadReturnType();
    int ReadIntConstant();
    float ReadFloatConstant();
    void ReadStringLiteral(zSTRING& out);
    int ReadExprToken();
    const zSTRING& GetCurrentToken() const;
    int GetCurrentLine() const;
    // Resolves a name written in the source to a symbol index (-1 none); the
    // name loses an instance part before a point.
    int ResolveName(zSTRING& name);
    int GetMemberInstance() const;

    const zCScriptSourceFile* GetSourceFile(int index) const;
    void WriteCallTrace(const zSTRING& sourceLine, int line, int lineStart);

    // ---- the compiler (zParser_Lexer.cpp, zParser_Compiler*.cpp)
    [[noreturn]] void CompileError(const zSTRING& text);
    int ReadDecimal(const zSTRING& word, bool& ok) const;
    void ParseTopLevel();
    void ParseVarDecl(int isConst);
    void ParseFunc();
    void ParseClass();
    void ParsePrototype();
    void ParseInstance();
    int ResolveMemberName(zSTRING& name);
    void RecordPosition(zCScriptSymbol* sym, int line, int lineStart);
    void InsertOrFail(std::unique_ptr<zCScriptSymbol>& sym);
    void ParseBlock();
    void ParseStatement(const zSTRING& firstWord);
    void ParseFuncVarAssign(const zSTRING& target);
    void ParseIf();
    void ParseReturn();
    void ParseCall(const zSTRING& function, int expectedType);
    std::unique_ptr<zCScriptTreeNode> ParseExpression(int& token, int lowestLevel);
    std::unique_ptr<zCScriptTreeNode> ParseOperand(int& token);
    std::unique_ptr<zCScriptTreeNode> ParseStringValue();
    std::unique_ptr<zCScriptTreeNode> ParseFloatValue();
    zCScriptTreeNode* NewTreeNode(uint8_t kind, zCScriptTreeNode* behind);
    void Append(std::unique_ptr<zCScriptTreeNode> node);
    // Moves the statements parsed so far into the file's packed form.
    void PackParsedStatements();
    int32_t EvalConstExpression(const zCScriptTreeNode* node, int parentOp);
    int ReadElementIndex();
    zCScriptTreeNode* GenerateCode(zCScriptTreeNode* node);
    void PatchJumps(zCScriptTreeNode* first);
    void GenerateName(const zCScriptTreeNode* node);
    void GenerateInstance(const zCScriptTreeNode* node);
    void GenerateStart(const zCScriptTreeNode* node);
    int CompileSourceListInner(const zSTRING& name);
    int CompileFileInner(const zSTRING& name, const zSTRING* text);
    void ParseSourceText(zCScriptSourceFile& file, const zSTRING* text = nullptr);
    int LinkCodeInner();
    void AbandonCompile();
    static void WriteTreeNode(std::vector<uint8_t>& out, const zCScriptTreeNode* node);
    static zCScriptTreeNode* ReadTreeNode(zCChunkReader& in, zSTRING& reason);

    struct Frame {
        int returnInsn;     // instruction index to continue at
        uint8_t savedStep;
        uint8_t stepInto;
    };
    // The code as the interpreter runs it: one entry per instruction of the
    // code stack, in code order, made when the code was checked, with its
    // operands resolved (symbols, variable storage, jump targets as entry
    // indices). A handler may cover this instruction and the next one; the
    // single-step debugger runs the plain handler of each instruction.
    struct Insn {
        uint8_t op;         // handler
        uint8_t plain;      // handler of this instruction alone
        uint8_t k;          // element of a variable push
        uint8_t unused = 0;
        int32_t arg;        // value, symbol index, reference word or entry index
        int32_t pos;        // code position
        int32_t length;     // bytes of the instruction
        union {
            uint8_t* word;          // resolved storage of a pushed variable
            zCScriptSymbol* sym;    // resolved symbol
        };
    };
    // Texts returned by external functions stay on the data stack until the
    // calling code consumes them; each lives in a slot of this ring, and a
    // slot's generation tells a reference to an overwritten text from a live one.
    struct ResultRing {
        static constexpr uint32_t kSize = 256;
        zSTRING text[kSize];
        uint32_t generation[kSize] = {};
        uint32_t next = 0;
    };
    static constexpr uint8_t kStepBit = 1;
    static constexpr uint8_t kHaltBit = zCPar_DataStack::kHaltBit;

    void Enter(int position);
    void ReportBadEntry(int position);
    void PassStringArgument(int parIndex, const zTScriptArg* a);
    void ReportUnsupportedParameter(const zCScriptSymbol* fn);
    void Run(int entry);
    bool ProgramCurrent() const {
        return !program.empty() && !code.IsDirty() && programTable == symtab.GetChangeCount();
    }
    void BuildProgram();
    int EntryAt(int pos) const;
    void Halt() { runFlags |= kHaltBit; }
    bool Halted() const { return runFlags & kHaltBit; }
    void SetStepping(bool on) { runFlags = on ? (runFlags | kStepBit) : (runFlags & ~kStepBit); }
    void SingleStep(int pc, uint8_t& stepInto);
    bool IsCodeStart(int pos) const;
    bool EnsureVerified();
    void PushValue(int32_t v);
    void PushSymbolReference(int index, int k);
    void PushMemberReference(zCScriptSymbol* sym, int k);
    int32_t PopOperand();
    int32_t PopOperandSlow(uint32_t tag);
    bool Resolve(uint32_t word, int slot, zTScriptVarRef& out);
    void ReportBadReference();
    void ClearInstanceHelp();
    // True (after a script error) when the interpreter is running this
    // parser's code: what would replace the code or the symbols is refused.
    bool RefuseWhileRunning(const char* what);
    int ReadCompiledChecked(const uint8_t* data, size_t size, zSTRING& reason);
    zSTRING VerifyCodeBytes(const uint8_t* bytes, int size, const zCScriptSymbolTable& table,
                            std::vector<uint64_t>& starts) const;

    std::unique_ptr<zTScriptCompilerState> cc;
    std::vector<std::unique_ptr<zCScriptSourceFile>> files;
    zCScriptSymbolTable symtab;
    zCScriptCodeStack code;
    zCPar_DataStack datastack;
    zSTRING scriptName;
    int loaded = 0;
    zCScriptProgress* progressBar = nullptr;
    int parseCacheWrite = 0;
    int parseCacheRead = 0;
    int errorFlag = 0;
    int errorLine = 0;
    int instanceHelpIndex = -1;
    bool debugWindowOpen = false;
    uint8_t runFlags = 0;          // kStepBit, kHaltBit
    int runDepth = 0;
    CompileState compileState;

    std::vector<Frame> frames;
    std::vector<zTScriptExternal> externals;
    std::vector<uint64_t> codeStarts;   // one bit per code byte: an instruction starts there
    std::vector<uint32_t> startsBefore; // instructions before each word of codeStarts
    std::vector<Insn> program;          // empty: to be made from the checked code
    std::vector<uint8_t*> wordOf;       // storage of element 0 of each word symbol, else null
    uint8_t* const* wordOfData = nullptr;
    uint32_t wordOfCount = 0;
    uint32_t programTable = 0;          // symbol table change count the program was made for
    uint32_t programBuilds = 0;
    struct EntrySlot {
        int pos = -1;
        int entry = 0;
    };
    static constexpr uint32_t kEntryCacheSize = 64;
    EntrySlot entryCache[kEntryCacheSize];
    struct CallSlot {
        static constexpr int kMaxParams = 4;
        int index = -1;
        // The function as it was: its code position, descriptor and return type.
        zCScriptSymbol* fn = nullptr;
        int position = 0;
        uint32_t descriptor = 0;
        int32_t returnType = 0;
        uint32_t builds = 0;
        int entry = 0;
        // Where the call starts when the function begins by taking its
        // parameters off the stack into their variables (the call puts them
        // there itself); -1 when it does not.
        int bodyEntry = -1;
        int params = 0;
        uint32_t floatMask = 0;
        bool returnsWord = false;
        uint8_t* word[kMaxParams] = {};
    };
    static constexpr uint32_t kCallCacheSize = 32;
    CallSlot callCache[kCallCacheSize];
    void RememberCall(int index, zCScriptSymbol* fn, int position, bool returnsWord);
    std::unique_ptr<ResultRing> results;

    static zCScriptParser* current;
};

// The older name of the class in engine code.
using zCParser = zCScriptParser;

// The game's script parser: one program-wide object, made before main() with
// room for 1000 symbols. The other script sets own parsers of their own.
zCScriptParser& zGameScriptParser();
