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

// One source file of a script set compiled from sources.
class zCScriptSourceFile {
public:
    zSTRING GetName() const { return name; }

    zSTRING name;
    std::vector<char> text;   // the file's bytes followed by one zero byte
    int parseCache = 0;       // copied from the parser's parse-cache-read option
};

class zCArchiver;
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
    int GetClassIndexOfInstance(int index) const { return GetClassIndex(index); }
    int GetParentIndex(int index) const;
    zSTRING GetStringElement(int index, int element) const;
    zSTRING GetSymbolText(int index, int element) const { return GetStringElement(index, element); }
    int CompleteInstanceName(zSTRING& prefix) const;
    zSTRING GetSourceFileName(int file) const;
    zCScriptSymbolTable& GetSymbolTable() { return symtab; }
    const zCScriptSymbolTable& GetSymbolTable() const { return symtab; }
    // Offset of a class member (name "CLASS.MEMBER") inside the script data
    // block, -1 when there is no such member of a class.
    int GetMemberOffset(const zSTRING& memberName) const;
    // Size of a script class in bytes, -1 when there is no such class.
    int GetClassSize(const zSTRING& className) const;

    // ---- state
    static zCScriptParser* GetCurrent() { return current; }
    static char GetDatVersion() { return kDatVersion; }
    void ReportError(const zSTRING& text, int line);
    void ReportMessage(const zSTRING& text);
    int HasErrors() const { return errorFlag; }
    int GetErrorLine() const { return errorLine; }
    // The text of the last error of the script machine: a parser's error
    // without its "U:PAR: " prefix, or the data stack's overflow message.
    static const zSTRING& GetLastErrorText();
    static void ClearLastErrorText();
    void EnableParseCacheWrite(int on) { parseCacheWrite = on; }
    void EnableParseCacheRead(int on) { parseCacheRead = on; }
    void SetProgress(int percent);
    void ReportLoadProgress(int percent) { SetProgress(percent); }
    int IsLoaded() const { return loaded; }
    int GetInstanceHelpIndex() const { return instanceHelpIndex; }

    // The program-wide reparse switch ("ZREPARSE" on the command line).
    static void SetReparse(bool on);
    static bool GetReparse();
    // Host folder of "DIR_COMPILED_SCRIPTS" (set by the engine start-up).
    static void SetCompiledScriptsDirectory(const zSTRING& hostDirectory);

    // ---- compiled script file
    int CompileOrLoad(const zSTRING& name);
    int ReadCompiled(const zSTRING& fileName);
    int WriteCompiled(const zSTRING& fileName);
    // The same on bytes in memory: 0 on success, -1 when refused.
    int ReadCompiledFromMemory(const uint8_t* data, size_t size);
    int WriteCompiledToMemory(std::vector<uint8_t>& out) const;
    void SetClassOffset(const zSTRING& className, int offset);

    // ---- compiling from sources (the script compiler)
    int CompileSourceList(const zSTRING& name);
    int CompileFile(const zSTRING& name);
    int LinkCode();

    // ---- the code and the interpreter
    zCScriptCodeStack& GetCodeStack() { return code; }
    zCPar_DataStack& GetDataStack() { return datastack; }
    void DoStack(int position);
    // Checks the byte code (decoding pass); 1 when it may run. The interpreter
    // calls it by itself whenever the code changed.
    int VerifyCode();
    void StartDebugStepping(int symbolIndex);
    void StopDebugStepping();
    void ShowCodeWindow(int position);
    int IsStepping() const { return (runFlags & kStepBit) != 0; }
    void ListByteCode(zSTRING& line);

    // ---- script globals in savegames: the plain int variables (type int, no
    // flags, at least one element) as named entries, restored by name.
    int WriteGlobalsToArchive(zCArchiver& arc);
    int ReadGlobalsFromArchive(zCArchiver& arc);
    int ClearAllIntVariables();
    static void SetDebugHost(zCScriptDebugHost* host);

    // ---- operand readers (the last operand on the data stack). A reference
    // that does not resolve is reported as an error and reads as 0 / none.
    int32_t PopDataValue();
    float PopFloatValue();
    zTScriptVarRef PopVarAddress();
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
    static float GetCallResultFloat();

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

    // The compiler's working state that run-time messages refer to.
    struct CompileState {
        int fileIndex = -1;            // source file being compiled, -1 none
        int line = 0;                  // current line
        zSTRING functionName;          // function being compiled
    };
    CompileState& GetCompileState() { return compileState; }

private:
    struct Frame {
        int returnPos;
        uint8_t savedStep;
        uint8_t stepInto;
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

    void Run(int position);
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
    bool PopTarget(zTScriptVarRef& out);
    void ReportBadReference();
    void ClearInstanceHelp();
    int ReadCompiledChecked(const uint8_t* data, size_t size, zSTRING& reason);
    zSTRING VerifyCodeBytes(const uint8_t* bytes, int size, const zCScriptSymbolTable& table,
                            std::vector<uint64_t>& starts) const;

    std::vector<std::unique_ptr<zCScriptSourceFile>> files;
    zCScriptSymbolTable symtab;
    zCScriptCodeStack code;
    zCPar_DataStack datastack;
    zSTRING scriptName;
    int loaded = 0;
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
    std::unique_ptr<ResultRing> results;

    static zCScriptParser* current;
};

// The older name of the class in engine code.
using zCParser = zCScriptParser;

// The game's script parser: one program-wide object, made before main() with
// room for 1000 symbols. The other script sets own parsers of their own.
zCScriptParser& zGameScriptParser();
