// The script compiler's internal interface: the working state inside a
// zCScriptParser shared by the lexer (zParser_Lexer.cpp), the declaration
// and statement parsers (zParser_CompilerDecl.cpp, zParser_CompilerStmt.cpp),
// the code generation (zParser_CompilerCode.cpp) and the compile driver
// (zParser_CompilerDriver.cpp), the record of a source file, and the tests'
// access to the lexer. Only the script machine's own files include it (and
// its tests); the rest of the engine includes zParser.h.
//
// Every compile error is reported as a Fatal message, which ends the program.
// Where the fatal routine returns (tests, the fuzz target), the compiler must
// still stop at once and leave nothing half built behind: CompileError throws
// zTScriptCompileAbort, which the compiler's entry points catch. It never
// leaves the compiler, and nothing owned is kept in raw pointers while it can
// be thrown.
#pragma once

#include "engine/script/zParser.h"
#include "engine/script/zParser_Tree.h"

#include <cstdint>
#include <memory>
#include <vector>

struct zTScriptCompileAbort {};

struct zTScriptCompilerState {
    // Words are at most this long (the word buffer of the language's lexer).
    static constexpr int kMaxWord = 199;
    static constexpr int kHistory = 16;
    // Operand nesting of an expression and nesting of parentheses, unary
    // operators and calls while one is parsed: far beyond any script, and
    // small enough that walking a tree recursively is safe.
    static constexpr int kMaxTreeDepth = 2000;
    static constexpr int kMaxParseNesting = 1000;
    // First number of the hidden constants of string literals.
    static constexpr int kFirstStringConstant = 10000;

    // ---- lexer
    const char* textStart = nullptr;
    const char* readPos = nullptr;
    const char* textEnd = nullptr;
    int line = 1;
    int lineStart = 0;
    struct HistoryEntry {
        const char* pos = nullptr;
        int line = 1;
    };
    HistoryEntry history[kHistory];
    int historyIndex = 0;
    zSTRING token;   // the word most parse steps read into
    zSTRING scratch;

    // ---- declarations and statements
    zCScriptSymbol* owner = nullptr;       // function, prototype or instance whose body is parsed / generated
    zCScriptSymbol* currentClass = nullptr;
    bool memberMode = false;
    zCScriptTreeNode* listTail = nullptr;
    zCScriptTreeNode* funcStart = nullptr;  // start node of the function whose parameters are parsed
    std::unique_ptr<zCScriptTreeNode> pendingTree;  // the list of the file being parsed
    int memberInstance = -1;
    int labelCounter = 0;
    int fileIndex = -1;        // record of the file being parsed
    int nesting = 0;           // parse nesting (kMaxParseNesting)
    bool mergeMode = false;

    // ---- code generation
    std::vector<int32_t> labels;
    // Jumps generated from the current file's list: label number and the
    // code position of the operand to patch.
    struct PendingJump {
        int32_t label;
        int32_t operand;
    };
    std::vector<PendingJump> jumps;
    int currentFunction = -1;
    int stringCounter = kFirstStringConstant;

    // ---- driver
    bool parsed = false;        // a source file was parsed since the parser was cleared
    bool failed = false;        // a compile error stopped the compile
    std::vector<zSTRING> openLists;  // source lists being compiled, outermost first
    zSTRING sourceName;         // file being parsed
    std::vector<zSTRING> tracedFunctions;
    zSTRING traceFile;
    bool traceStarted = false;
};

// One source file of a script set compiled from sources: its text while it is
// parsed, its parse tree until it is linked. Parsed statements wait in packed
// form (zCScriptPackedStore); a parse cache's tree stays a tree.
class zCScriptSourceFile {
public:
    zCScriptSourceFile();
    ~zCScriptSourceFile();
    zCScriptSourceFile(const zCScriptSourceFile&) = delete;
    zCScriptSourceFile& operator=(const zCScriptSourceFile&) = delete;

    zSTRING GetName() const { return name; }
    // Takes the name and reads the file: -1 when it does not exist, 1 when
    // its parse cache was current and taken (symbols into the table, the
    // tree into the record), 0 when the text was read. time receives the
    // file's modification time when the parse cache is used.
    int LoadSource(const zSTRING& fileName, zTFileTime& time, zCScriptSymbolTable& table);
    // The parse cache of the file (see zParser_CompilerDriver.cpp). Writing
    // gives 1 when the file was written; reading gives 1 when the cache was
    // current and sound and its symbols and tree were taken, else 0 and
    // nothing changed.
    int WriteParseCache(int symbolCount, const zCScriptSymbol* first, const zTFileTime& time);
    int ReadParseCache(const zTFileTime& time, zCScriptSymbolTable& table);
    // The file's parse tree; statements still packed are unpacked into it
    // first (which only changes their form).
    const zCScriptTreeNode* GetParseTree() const;
    bool HasCodeToLink() const { return parseTree || !packed.Empty(); }
    void DropParseTree();

    int index = 0;              // position in the parser's file list
    zSTRING name;               // the path as given
    zSTRING key;                // the path as one absolute form, to know a file reached twice
    std::vector<char> text;     // the file's bytes followed by one zero byte
    int textSize = 0;           // file size + 1
    int labelCount = 0;         // labels of the file's IF statements
    int parseCache = 0;         // copied from the parser's parse-cache-read option
    mutable zCScriptTreeNode* parseTree = nullptr;  // owned; until the file is linked
    mutable zCScriptPackedStore packed;  // statements after those of parseTree
};

// The lexer and the compiler's records for tests: the parser keeps them
// private, since nothing outside a compile may use them.
class zCScriptCompilerAccess {
public:
    static void SetSourceText(zCScriptParser& p, const char* text, size_t size) { p.SetSourceText(text, size); }
    static void ReadWord(zCScriptParser& p, zSTRING& out) { p.ReadWord(out); }
    static void UnreadWord(zCScriptParser& p) { p.UnreadWord(); }
    static void SkipPastText(zCScriptParser& p, const char* text) { p.SkipPastText(text); }
    static void ExpectWord(zCScriptParser& p, const zSTRING& text) { p.ExpectWord(text); }
    static int ReadVarType(zCScriptParser& p) { return p.ReadVarType(); }
    static int ReadReturnType(zCScriptParser& p) { return p.ReadReturnType(); }
    static int ReadIntConstant(zCScriptParser& p) { return p.ReadIntConstant(); }
    static float ReadFloatConstant(zCScriptParser& p) { return p.ReadFloatConstant(); }
    static void ReadStringLiteral(zCScriptParser& p, zSTRING& out) { p.ReadStringLiteral(out); }
    static int ReadExprToken(zCScriptParser& p) { return p.ReadExprToken(); }
    static const zSTRING& GetCurrentToken(const zCScriptParser& p) { return p.GetCurrentToken(); }
    static int GetCurrentLine(const zCScriptParser& p) { return p.GetCurrentLine(); }
    static int ResolveName(zCScriptParser& p, zSTRING& name) { return p.ResolveName(name); }
    static int GetMemberInstance(const zCScriptParser& p) { return p.GetMemberInstance(); }
    static const zCScriptSourceFile* GetSourceFile(const zCScriptParser& p, int index) { return p.GetSourceFile(index); }
    static zCScriptParser::CompileState& GetCompileState(zCScriptParser& p) { return p.GetCompileState(); }
};
