// The script compiler's working state inside a zCScriptParser, shared by the
// lexer (zParser_Lexer.cpp), the declaration and statement parsers
// (zParser_CompilerDecl.cpp, zParser_CompilerStmt.cpp), the code generation
// (zParser_CompilerCode.cpp) and the compile driver
// (zParser_CompilerDriver.cpp). Only these files include it (and the tests).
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
    std::vector<zCScriptTreeNode*> jumps;  // jumps generated from the current file's list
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
