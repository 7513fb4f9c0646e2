// Helpers of the script compiler tests: compiling texts, reading the parse
// tree back as text, and collecting the compiler's progress messages.
#pragma once

#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/tests/zScript_testsupport.h"

#include "engine/script/zParser_Compiler.h"
#include "engine/script/zParser_Tree.h"

#include <cstring>
#include <string>
#include <vector>

namespace ctest {

// A parse tree as text: leaves by name or value, operators with their
// operands in brackets, list elements separated by blanks; an operand that is
// a list of its own (a call) in braces, the head of a list spliced into
// another as "list".
inline std::string DumpList(const zCScriptTreeNode* n);

inline std::string DumpOperand(const zCScriptTreeNode* n) {
    if (n->kind == zCScriptTreeNode::LIST) return "{" + DumpList(n->next) + "}";
    return DumpList(n);
}

inline std::string DumpOne(const zCScriptTreeNode* n) {
    std::string s;
    switch (n->kind) {
    case zCScriptTreeNode::NUMBER: s = std::to_string(n->value); break;
    case zCScriptTreeNode::NAME:
        s = n->name;
        if (n->value) s += "[" + std::to_string(n->value) + "]";
        break;
    case zCScriptTreeNode::STRING: s = "\"" + n->name + "\""; break;
    case zCScriptTreeNode::LIST: s = "list"; break;
    case zCScriptTreeNode::JUMP: s = "jump" + std::to_string(n->value); break;
    case zCScriptTreeNode::JUMP_IF_FALSE: s = "jumpf" + std::to_string(n->value); break;
    case zCScriptTreeNode::LABEL: s = "label" + std::to_string(n->value); break;
    case zCScriptTreeNode::CALL: s = "call:" + n->name; break;
    case zCScriptTreeNode::RETURN: s = "ret"; break;
    case zCScriptTreeNode::FUNC_START: s = "func:" + n->name; break;
    case zCScriptTreeNode::FUNC_END: s = "end"; break;
    case zCScriptTreeNode::INSTANCE_START: s = "inst:" + n->name; break;
    case zCScriptTreeNode::INSTANCE_END: s = "iend"; break;
    case zCScriptTreeNode::INSTANCE: s = "i:" + n->name; break;
    case zCScriptTreeNode::FUNCVALUE: s = "f:" + n->name; break;
    default: {
        zSTRING op;
        zCScriptParser::GetOperatorText(n->kind, op);
        s = op;
        if (s[0] == ' ') s.erase(0, 1);
        if (n->kind >= 70 && n->kind <= 74) s = "assign" + std::to_string(n->kind);
        break;
    }
    }
    if (n->left || n->right) {
        s += "(";
        if (n->left) s += DumpOperand(n->left) + ",";
        if (n->right) s += DumpOperand(n->right);
        s += ")";
    }
    return s;
}

inline std::string DumpList(const zCScriptTreeNode* n) {
    std::string s;
    for (; n; n = n->next) {
        if (!s.empty()) s += " ";
        s += DumpOne(n);
    }
    return s;
}

// The statements of a file's list (the head node left out).
inline std::string FileTree(const zCScriptParser& p, int file = 0) {
    const zCScriptSourceFile* f = zCScriptCompilerAccess::GetSourceFile(p, file);
    if (!f || !f->GetParseTree()) return "<none>";
    return DumpList(f->GetParseTree()->next);
}

inline std::vector<std::string>& Messages() {
    static std::vector<std::string> list;
    return list;
}

inline void Observe(const zSTRING& text) { Messages().push_back(text); }

}  // namespace ctest

// Compiler tests: sources compiled from memory, errors captured.
class CompilerTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ctest::Messages().clear();
        zCScriptParserTestAccess::SetMessageObserver(&ctest::Observe);
    }
    void TearDown() override {
        zCScriptParserTestAccess::SetMessageObserver(nullptr);
        ScriptTest::TearDown();
    }

    // Parses the text as the file T.D; true when no error was reported.
    static bool Parse(zCScriptParser& p, const std::string& text, const char* name = "T.D") {
        return p.CompileSourceText(name, text) == 0 && Fatals() == 0;
    }
    // Parses and links; true when no error was reported.
    static bool Build(zCScriptParser& p, const std::string& text) {
        return Parse(p, text) && p.LinkCode() == 0 && Fatals() == 0;
    }
    static const zCScriptSymbol* Sym(const zCScriptParser& p, const char* name) { return p.FindSymbol(name); }
    static int IntOf(const zCScriptParser& p, const char* name, int k = 0) {
        const zCScriptSymbol* s = p.FindSymbol(name);
        int v = -12345;
        if (s) s->GetIntValue(v, k);
        return v;
    }
    static std::string Messages() {
        std::string all;
        for (const auto& m : ctest::Messages()) all += m + "\n";
        return all;
    }
};
