// The script compiler's code generation: the parse-tree lists of all parsed
// files become byte code on the code stack, file by file, at link time.
#include "engine/script/zParser_Compiler.h"

#include "engine/foundation/zError.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using Node = zCScriptTreeNode;

// Opcodes the generator writes.
enum : uint8_t {
    OP_RET = 60, OP_CALL = 61, OP_CALLEXTERN = 62, OP_PUSHINT = 64, OP_PUSHVAR = 65,
    OP_PUSHINST = 67, OP_SETINSTANCE = 80, OP_PUSHARRAY = 245,
};

// The most room the link makes for a file's code ahead of it.
constexpr size_t kMaxCodeReserve = size_t{1} << 28;

bool IsOperatorKind(int kind) { return (kind >= 0 && kind <= 9) || (kind >= 11 && kind <= 22) || (kind >= 30 && kind <= 33); }

// The file name without directory and extension.
zSTRING BaseName(const zSTRING& path) {
    size_t start = path.find_last_of("\\/:");
    start = start == std::string::npos ? 0 : start + 1;
    zSTRING name(path.substr(start));
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// The names a statement's code looks up (its operands' below it).
void PrefetchNames(const Node* node, const zCScriptSymbolTable& table) {
    for (const Node* n = node; n; n = n->next) {
        if (!n->name.empty()) table.Prefetch(n->name);
        if (n->left) PrefetchNames(n->left, table);
        if (n->right) PrefetchNames(n->right, table);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes

zCScriptTreeNode* zCScriptParser::GenerateCode(zCScriptTreeNode* node) {
    zTScriptCompilerState& s = *cc;
    // Operands first, the right one before the left one: the interpreter
    // pops the left operand first.
    for (Node* n = node->right; n;) n = GenerateCode(n);
    for (Node* n = node->left; n;) n = GenerateCode(n);

    const int kind = node->kind;
    if (IsOperatorKind(kind)) {
        code.WriteByte(static_cast<uint8_t>(kind));
        return node->next;
    }
    switch (kind) {
        case Node::NUMBER:
            code.WriteByte(OP_PUSHINT);
            code.WriteInt(node->value);
            break;
        case Node::NAME: GenerateName(node); break;
        case Node::RETURN:
        case Node::FUNC_END: code.WriteByte(OP_RET); break;
        case Node::CALL: {
            const int index = symtab.FindIndex(node->name);
            const zCScriptSymbol* fn = symtab.GetSymbol(index);
            if (!fn || fn->GetType() != zPAR_TYPE_FUNC) CompileError("Undefined function : " + node->name);
            if (fn->HasFlag(zPAR_FLAG_EXTERNAL)) {
                code.WriteByte(OP_CALLEXTERN);
                code.WriteInt(index);
            } else {
                code.WriteByte(OP_CALL);
                code.WriteInt(fn->GetValueWord());
            }
            break;
        }
        case Node::INSTANCE: GenerateInstance(node); break;
        case Node::FUNCVALUE: {
            code.WriteByte(OP_PUSHINT);
            zSTRING name = node->name;
            const int index = ResolveName(name);
            const zCScriptSymbol* sym = symtab.GetSymbol(index);
            if (!sym) CompileError("Unknown identifier : " + node->name);
            const int t = sym->GetType();
            if (t != zPAR_TYPE_FUNC && t != zPAR_TYPE_PROTOTYPE && t != zPAR_TYPE_INSTANCE)
                CompileError("Wrong type : " + node->name);
            code.WriteInt(index);
            break;
        }
        case Node::ASSIGN_STRING:
        case Node::ASSIGN_FUNC:
        case Node::ASSIGN_FLOAT:
        case Node::ASSIGN_INSTANCE: code.WriteByte(static_cast<uint8_t>(kind)); break;
        case Node::JUMP:
        case Node::JUMP_IF_FALSE:
            code.WriteByte(static_cast<uint8_t>(kind));
            node->type = code.GetSize();
            code.WriteInt(0);
            s.jumps.push_back({node->value, node->type});
            break;
        case Node::LIST: break;
        case Node::LABEL:
            if (node->value < 0 || node->value >= static_cast<int>(s.labels.size()))
                CompileError("Error : Push on Stack.");
            s.labels[static_cast<size_t>(node->value)] = code.GetSize();
            break;
        case Node::FUNC_START:
        case Node::INSTANCE_START: GenerateStart(node); break;
        case Node::INSTANCE_END:
            s.currentFunction = -1;
            s.owner = nullptr;
            s.currentClass = nullptr;
            break;
        case Node::STRING: {
            // Every literal becomes a constant of its own; its name begins
            // with a byte that no source name contains. A number taken by a
            // loaded script is passed over.
            zSTRING hidden;
            do {
                hidden = zSTRING('\xFF') + zSTRING(s.stringCounter++);
            } while (symtab.FindIndex(hidden) >= 0);
            auto sym = std::make_unique<zCScriptSymbol>(hidden, zPAR_TYPE_STRING, 1, zPAR_FLAG_CONST);
            const int index = symtab.GetCount();
            symtab.InsertUnchecked(sym.get());
            if (symtab.GetSymbol(index) != sym.get()) CompileError("Too many symbols.");
            zCScriptSymbol* text = sym.release();
            if (!node->name.empty()) text->SetStringValue(node->name, 0);
            code.WriteByte(OP_PUSHVAR);
            code.WriteInt(index);
            break;
        }
        default: CompileError("Error : Push on Stack.");
    }
    return node->next;
}

void zCScriptParser::GenerateName(const zCScriptTreeNode* node) {
    zTScriptCompilerState& s = *cc;
    zSTRING name = node->name;
    s.memberInstance = -1;
    const int index = ResolveName(name);
    const zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (!sym) CompileError("Unknown identifier : " + node->name);
    // A member of another class than the instance's is read in the object
    // of the instance named before the point.
    if (sym->HasFlag(zPAR_FLAG_CLASSVAR) && sym->GetParent() != s.currentClass) {
        if (s.memberInstance < 0) CompileError("Unknown identifier : " + node->name);
        code.WriteByte(OP_SETINSTANCE);
        code.WriteInt(s.memberInstance);
    }
    const int t = node->type;
    const int st = sym->GetType();
    if (t == zPAR_TYPE_INT && (st == zPAR_TYPE_INSTANCE || st == zPAR_TYPE_PROTOTYPE)) {
        code.WriteByte(OP_PUSHINT);
        code.WriteInt(index);
    } else if (t == zPAR_TYPE_FUNC && (st == zPAR_TYPE_PROTOTYPE || st == zPAR_TYPE_INSTANCE)) {
        code.WriteByte(OP_PUSHVAR);
        code.WriteInt(index);
    } else if (t == st) {
        const int k = node->value;
        // The element push holds the index in one byte.
        if (k < 0 || k >= sym->GetElementCount() || k > static_cast<int>(zParRef::kMaxElement))
            CompileError("Buuuuhhhh, Pfiffe, Unmut : Array-Index out of Range : " + sym->name + "[ " + zSTRING(k) +
                         " ]");
        if (k == 0) {
            code.WriteByte(OP_PUSHVAR);
            code.WriteInt(index);
        } else {
            code.WriteByte(OP_PUSHARRAY);
            code.WriteInt(index);
            code.WriteByte(static_cast<uint8_t>(k));
        }
    } else {
        CompileError("Wrong type : " + node->name);
    }
}

void zCScriptParser::GenerateInstance(const zCScriptTreeNode* node) {
    if (node->name == "NULL") {
        code.WriteByte(OP_PUSHINST);
        code.WriteInt(0);
        return;
    }
    zSTRING name = node->name;
    const int index = ResolveName(name);
    const zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (!sym) CompileError("Unknown identifier : " + node->name);
    if (sym->GetType() != node->type) CompileError("Wrong type : " + node->name);
    if (node->value > 0) {
        const zCScriptSymbol* cls = sym->GetParent();
        if (cls && cls->GetType() == zPAR_TYPE_PROTOTYPE) cls = cls->GetParent();
        const zCScriptSymbol* expected = symtab.GetSymbol(node->value);
        if (cls != expected)
            CompileError("Wrong type " + node->name + " - Expected " + (expected ? expected->name : zSTRING()));
    }
    code.WriteByte(OP_PUSHINST);
    code.WriteInt(index);
}

void zCScriptParser::GenerateStart(const zCScriptTreeNode* node) {
    zTScriptCompilerState& s = *cc;
    const int index = symtab.FindIndex(node->name);
    zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (!sym) CompileError("Unknown identifier : " + node->name);
    const int t = sym->GetType();
    s.currentFunction = index;
    s.owner = sym;
    compileState.functionName = sym->name;
    if (node->kind == Node::FUNC_START) {
        if (t != zPAR_TYPE_FUNC) CompileError("Wrong type : " + node->name);
        if (!sym->HasFlag(zPAR_FLAG_EXTERNAL)) sym->SetValueWord(code.GetSize());
        return;
    }
    if (t != zPAR_TYPE_PROTOTYPE && t != zPAR_TYPE_INSTANCE) CompileError("Wrong type : " + node->name);
    const int32_t old = sym->GetValueWord();
    sym->SetValueWord(code.GetSize());
    zCScriptSymbol* parent = sym->GetParent();
    s.currentClass = parent;
    const bool prototypeParent = parent && parent->GetType() == zPAR_TYPE_PROTOTYPE;
    if (s.mergeMode && sym->HasFlag(zPAR_FLAG_MERGED)) {
        // The new code first runs the instance's previous code, which also
        // ran its prototype's; a merge re-runs only what follows this call.
        code.WriteByte(OP_CALL);
        code.WriteInt(old);
        if (prototypeParent) s.currentClass = parent->GetParent();
    } else if (prototypeParent) {
        code.WriteByte(OP_CALL);
        code.WriteInt(parent->GetValueWord());
        s.currentClass = parent->GetParent();
    }
}

void zCScriptParser::PatchJumps(zCScriptTreeNode* first) {
    // Every jump of the list and of the trees below it was generated from it
    // and noted then, with the position of its operand.
    (void)first;
    zTScriptCompilerState& s = *cc;
    for (const auto& jump : s.jumps) {
        const int label = jump.label;
        const int32_t target =
            label >= 0 && label < static_cast<int>(s.labels.size()) ? s.labels[static_cast<size_t>(label)] : -1;
        // Labels always follow their jumps: the language has no loops, and
        // the interpreter refuses a jump backwards.
        if (target <= jump.operand) CompileError("Error : Push on Stack.");
        code.PatchInt(jump.operand, target);
    }
    s.jumps.clear();
}

void zCScriptParser::GetOperatorText(int op, zSTRING& out) {
    static const char* const kText[34] = {
        " +", " -", " *", " /", " %", " |", " &", " <", " >", " =", "??", "||", "&&", "<<", ">>", "<=", "==",
        "!=", ">=", "+=", "-=", "*=", "/=", "??", "??", "??", "??", "??", "??", "??", " +", " -", " !", " ~",
    };
    out += op >= 0 && op <= 33 ? kText[op] : "??";
}

// ---------------------------------------------------------------------------
// Linking

int zCScriptParser::LinkCodeInner() {
    zTScriptCompilerState& s = *cc;
    for (auto& file : files) {
        if (!file->HasCodeToLink()) continue;
        compileState.fileIndex = file->index;
        // Not yet placed labels are -1, so a jump to one is caught.
        s.labels.assign(static_cast<size_t>(file->labelCount), -1);
        s.jumps.clear();
        s.owner = nullptr;
        s.currentClass = nullptr;
        s.currentFunction = -1;
        // Each statement is deleted as soon as its code is written, while it
        // is still at hand; the record keeps the rest of the list.
        while (Node* n = file->parseTree) {
            file->parseTree = GenerateCode(n);
            n->next = nullptr;
            delete n;
        }
        // Packed statements come one at a time, each unpacked one step
        // ahead: the names of the next one are fetched from the symbol
        // table's memory while this one's code is written.
        // A file's code takes about two thirds of its packed statements'
        // bytes: room for as many is made at once, so that a large file's
        // code is not copied over and over as it grows.
        code.Reserve(static_cast<int>(std::min<size_t>(file->packed.GetPendingBytes(), kMaxCodeReserve)));
        std::unique_ptr<Node> next{file->packed.TakeNext()};
        while (next) {
            const std::unique_ptr<Node> n = std::move(next);
            next.reset(file->packed.TakeNext());
            if (next) PrefetchNames(next.get(), symtab);
            GenerateCode(n.get());
        }
        file->DropParseTree();
        PatchJumps(nullptr);
        s.labels.clear();
    }
    compileState.fileIndex = -1;
    s.owner = nullptr;
    s.currentClass = nullptr;
    s.currentFunction = -1;
    return 0;
}

int zCScriptParser::LinkCode() {
    zTScriptCompilerState& s = *cc;
    if (s.failed) return -1;
    errorFlag = 0;
    const int loadedAtEntry = loaded;
    double seconds = 0.0;
    if (loaded) {
        ReportMessage("Linking skipped.");
    } else {
        ReportMessage("Linking ...");
        const auto start = std::chrono::steady_clock::now();
        try {
            LinkCodeInner();
        } catch (const zTScriptCompileAbort&) {
            AbandonCompile();
            return -1;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    compileState.fileIndex = -1;
    ReportMessage("Symbols   : " + zSTRING(symtab.GetCount()));
    ReportMessage("Code Size : " + zSTRING(code.GetSize()) + " bytes.");
    ReportMessage("Linking ok (" + zSTRING(static_cast<float>(seconds), 2) + "s).");
    int result = 0;
    if (!loadedAtEntry && s.parsed && !scriptName.empty()) result = WriteCompiled(BaseName(scriptName) + ".DAT");
    loaded = 1;
    return result;
}
