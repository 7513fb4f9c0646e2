// The script compiler's declarations: constants, variables (arrays,
// parameters, class members), functions, classes, prototypes and instances,
// their symbols and source positions, and how a name written in the source
// finds its symbol.
#include "engine/script/zParser_Compiler.h"

namespace {

bool StartsWithDigit(const zSTRING& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// The assignment that takes a parameter of this type off the data stack.
uint8_t ParameterAssignment(int type) {
    // The result becomes the kind of the assignment node that ParseVarDecl puts behind the
    // parameter's own node. The 9 for int lies in the range of operator kinds, so GenerateCode
    // writes it to the code unchanged.
    switch (type) {
        case zPAR_TYPE_FLOAT: return zCScriptTreeNode::ASSIGN_FLOAT;
        case zPAR_TYPE_STRING: return zCScriptTreeNode::ASSIGN_STRING;
        case zPAR_TYPE_FUNC: return zCScriptTreeNode::ASSIGN_FUNC;
        case zPAR_TYPE_INSTANCE: return zCScriptTreeNode::ASSIGN_INSTANCE;
        default: return 9;  // int assignment
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

void zCScriptParser::InsertOrFail(std::unique_ptr<zCScriptSymbol>& sym) {
    // On success the table keeps the symbol and the caller's pointer is left empty, which is why
    // callers take the raw pointer before the call. On a duplicate name the symbol is freed here,
    // so its name is copied first for the message.
    if (!symtab.Insert(sym.get())) {
        const zSTRING name = sym->name;
        sym.reset();
        CompileError("Redefined identifier : " + name);
    }
    sym.release();
}

// Callers save line and lineStart before they parse a declaration and call this after it, so the
// span runs from there to the current read position.
void zCScriptParser::RecordPosition(zCScriptSymbol* sym, int line, int lineStart) {
    const zTScriptCompilerState& s = *cc;
    const int64_t lineCount = int64_t(s.line) - line + 1;
    const int64_t charCount = int64_t(s.readPos - s.textStart) - lineStart + 3;
    // The symbol keeps 31 bits of lines and of characters.
    if (line < 0 || lineCount < 0 || lineCount > INT32_MAX || lineStart < 0 || charCount < 0 || charCount > INT32_MAX)
        CompileError("Source file too long.");
    sym->SetPosition(line, static_cast<int>(lineCount), lineStart, static_cast<int>(charCount));
    if (s.fileIndex >= (1 << 19)) CompileError("Too many source files.");
    // A negative file index means that no file is recorded for the symbol.
    if (s.fileIndex >= 0) sym->SetFileIndex(s.fileIndex);
}

// ---------------------------------------------------------------------------
// Top level

void zCScriptParser::ParseTopLevel() {
    zTScriptCompilerState& s = *cc;
    zSTRING word;
    while (s.readPos < s.textEnd) {
        ReadWord(word);
        // Blank text after the last declaration yields an empty word although the end was not yet
        // reached when the loop tested it.
        if (word.empty()) break;
        if (word == "CONST") ParseVarDecl(1);
        else if (word == "VAR") ParseVarDecl(0);
        else if (word == "FUNC") ParseFunc();
        else if (word == "CLASS") ParseClass();
        else if (word == "INSTANCE") ParseInstance();
        else if (word == "PROTOTYPE") ParsePrototype();
        else CompileError("Syntax error : " + word);
        ExpectWord(";");
        // The declaration's statements wait for the link in packed form.
        PackParsedStatements();
    }
}

// ---------------------------------------------------------------------------
// Constants and variables

void zCScriptParser::ParseVarDecl(int isConst) {
    // The outer loop reads a type, the inner one the names that share it. What a name becomes
    // depends on the state the caller set: with an owner it is a local or, in memberMode, a
    // parameter; with only a class it is a member in memberMode; with neither it is global.
    zTScriptCompilerState& s = *cc;
    for (;;) {
        const int typeCode = ReadVarType();
        int type = typeCode;
        zCScriptSymbol* typeClass = nullptr;
        // A class type comes as zPAR_TYPE_INSTANCE plus the symbol index of the class: for the
        // class at index 12, subtracting the base gives 12 again.
        if (typeCode >= zPAR_TYPE_INSTANCE) {
            type = zPAR_TYPE_INSTANCE;
            typeClass = symtab.GetSymbol(typeCode - zPAR_TYPE_INSTANCE);
        }
        for (;;) {
            const int line = s.line;
            const int lineStart = s.lineStart;
            zSTRING name;
            ReadWord(name);
            int size = 1;
            ReadWord(s.token);
            if (s.token == "[") {
                size = ReadIntConstant();
                // The element count has 12 bits.
                if (size < 0 || size >= 4096) CompileError("ele < 4096");
                ExpectWord("]");
            } else {
                UnreadWord();
            }

            auto sym = std::make_unique<zCScriptSymbol>(zSTRING(), type, size, isConst ? zPAR_FLAG_CONST : 0);
            sym->SetParent(typeClass);
            bool parameter = false;
            bool member = false;
            // The owner is tested before the class because both are set inside prototypes and
            // instances, where a variable must be named after the prototype or instance and not
            // after its class.
            if (s.owner) {
                sym->name = s.owner->name + "." + name;
                if (s.memberMode) {
                    if (s.owner->GetElementCount() >= 4095) CompileError("in_func->ele < 4095");
                    parameter = true;
                }
            } else if (s.currentClass) {
                sym->name = s.currentClass->name + "." + name;
                if (s.memberMode) {
                    // The member count has 12 bits, as the parameter count.
                    if (s.currentClass->GetElementCount() >= 4095) CompileError("in_class->ele < 4095");
                    // The parent of a member is the class that holds it. GenerateName compares
                    // this parent with the current class to decide whether an instance has to be
                    // set before the member is pushed.
                    sym->SetParent(s.currentClass);
                    sym->SetFlag(zPAR_FLAG_CLASSVAR);
                    member = true;
                }
            } else {
                sym->name = name;
            }
            zCScriptSymbol* const var = sym.get();
            InsertOrFail(sym);

            if (parameter) {
                s.owner->SetElementCount(s.owner->GetElementCount() + 1);
                // The function takes its arguments off the data stack, the
                // last one first: each parameter's pair goes directly behind
                // the function start, and the body behind the first one's.
                std::unique_ptr<zCScriptTreeNode> target;
                // An instance target carries its class index as the node's value, and
                // GenerateInstance checks the symbol's class against it when it is above 0.
                if (type == zPAR_TYPE_INSTANCE)
                    target = std::make_unique<zCScriptTreeNode>(zCScriptTreeNode::INSTANCE, var->name,
                                                                GetClassIndexOfSymbol(var), zPAR_TYPE_INSTANCE);
                else
                    target = std::make_unique<zCScriptTreeNode>(zCScriptTreeNode::NAME, var->name, 0, type);
                auto assign = std::make_unique<zCScriptTreeNode>(ParameterAssignment(type));
                zCScriptTreeNode* last = assign.get();
                // For parameters a and b the list is first start, a, assign a; then b's pair goes
                // in behind the start: start, b, assign b, a, assign a. The tail moves for the
                // first parameter only, since a's assignment stays last and the body must follow
                // it.
                if (s.funcStart) {
                    assign->next = s.funcStart->next;
                    target->next = assign.release();
                    s.funcStart->next = target.release();
                    if (s.owner->GetElementCount() == 1) s.listTail = last;
                }
            }
            if (member) s.currentClass->SetElementCount(s.currentClass->GetElementCount() + 1);

            if (isConst) {
                ExpectWord("=");
                // Braces belong to lists of two or more values, so an array declared with [1]
                // takes its value without them.
                if (size >= 2) ExpectWord("{");
                // A function constant holds function symbol indices as ints.
                if (type == zPAR_TYPE_FUNC && !member) {
                    // The symbol was made with the function type, so its storage is made anew
                    // after the type changes. The local type keeps the declared one, and the
                    // switch below still reads function names.
                    var->SetType(zPAR_TYPE_INT);
                    var->FreeSpace();
                    var->AllocSpace();
                }
                for (int k = 0; k < size; ++k) {
                    if (k > 0) ExpectWord(",");
                    switch (type) {
                        case zPAR_TYPE_FLOAT: var->SetFloatValue(ReadFloatConstant(), k); break;
                        case zPAR_TYPE_INT: {
                            int token = ReadExprToken();
                            const std::unique_ptr<zCScriptTreeNode> tree = ParseExpression(token, -1);
                            var->SetIntValue(EvalConstExpression(tree.get(), -1), k);
                            // The expression ends at a token that is not part of it. Handing that
                            // token back lets the comma, closing brace or end of the declaration
                            // be read by the code that expects it.
                            UnreadWord();
                            break;
                        }
                        case zPAR_TYPE_STRING: {
                            zSTRING text;
                            ReadStringLiteral(text);
                            var->SetStringValue(text, k);
                            break;
                        }
                        case zPAR_TYPE_FUNC: {
                            zSTRING fn;
                            ReadWord(fn);
                            // The constant stores the index itself, so the function must already
                            // be found at this point; a name that is not found stops the compile.
                            const int index = FindSymbolIndex(fn);
                            if (index < 0) CompileError("Unknown identifier : " + fn);
                            var->SetIntValue(index, k);
                            break;
                        }
                        default: break;
                    }
                }
                if (size >= 2) ExpectWord("}");
                if (type == zPAR_TYPE_FUNC) var->SetType(zPAR_TYPE_INT);
            }
            // The position is taken after the value has been read, so the span of a constant
            // includes its initializer.
            RecordPosition(var, line, lineStart);

            ReadWord(s.token);
            if (s.token != ",") {
                // The word that ended the list goes back for the caller: ParseFunc expects the
                // closing parenthesis, ParseTopLevel the semicolon.
                UnreadWord();
                return;
            }
            // Inside bodies and parameter lists every declarator repeats
            // "VAR" and its type.
            if (s.owner) {
                ExpectWord("VAR");
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Functions, classes, prototypes, instances

void zCScriptParser::ParseFunc() {
    zTScriptCompilerState& s = *cc;
    const int line = s.line;
    const int lineStart = s.lineStart;
    const int result = ReadReturnType();
    zSTRING name;
    ReadWord(name);
    // The element count starts at 0 and ParseVarDecl raises it by one for each parameter. The
    // symbol goes into the table before the parameters are read, because their names are built
    // from its name.
    auto sym = std::make_unique<zCScriptSymbol>(name, zPAR_TYPE_FUNC, 0, zPAR_FLAG_CONST);
    zCScriptSymbol* const fn = sym.get();
    InsertOrFail(sym);
    s.owner = fn;

    zCScriptTreeNode* start = NewTreeNode(zCScriptTreeNode::FUNC_START, s.listTail);
    start->name = name;
    s.listTail = start;
    s.funcStart = start;
    if (result != zPAR_TYPE_VOID) fn->SetFlag(zPAR_FLAG_RETURN);
    // The return type is kept in the address word. The code position goes elsewhere, into the
    // value word, when GenerateStart reaches the start node at link time.
    fn->SetAddressWord(result);

    ExpectWord("(");
    ReadWord(s.token);
    if (s.token == "VAR") {
        s.memberMode = true;
        ParseVarDecl(0);
        // This must be off before the body is parsed, or the body's variables would be counted as
        // parameters and get assignments at the function start.
        s.memberMode = false;
        ExpectWord(")");
    } else if (s.token != ")") {
        CompileError("Expected ')'");
    }
    s.funcStart = nullptr;
    ParseBlock();
    RecordPosition(fn, line, lineStart);
    s.owner = nullptr;
    s.listTail = NewTreeNode(zCScriptTreeNode::FUNC_END, s.listTail);
}

void zCScriptParser::ParseClass() {
    zTScriptCompilerState& s = *cc;
    const int line = s.line;
    const int lineStart = s.lineStart;
    zSTRING name;
    ReadWord(name);
    // With memberMode on and no owner, ParseVarDecl makes each variable of the block a class
    // member and raises the element count of the class, which starts at 0. No start or end node is
    // added for a class.
    s.memberMode = true;
    auto sym = std::make_unique<zCScriptSymbol>(name, zPAR_TYPE_CLASS, 0, 0);
    zCScriptSymbol* const cls = sym.get();
    InsertOrFail(sym);
    s.currentClass = cls;
    ParseBlock();
    RecordPosition(cls, line, lineStart);
    s.currentClass = nullptr;
    s.memberMode = false;
}

void zCScriptParser::ParsePrototype() {
    zTScriptCompilerState& s = *cc;
    const int line = s.line;
    const int lineStart = s.lineStart;
    zSTRING name;
    ReadWord(name);
    if (StartsWithDigit(name)) CompileError("Syntax Error. First letter is a digit in prototypename.");
    ExpectWord("(");
    zSTRING className;
    ReadWord(className);
    zCScriptSymbol* cls = symtab.Find(className);
    // Only a class is accepted here, never another prototype. An instance is therefore at most two
    // steps from its class, and code that looks for the class, such as ResolveMemberName, needs to
    // skip just one prototype.
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS) CompileError("Not a valid class or prototype name :" + className);
    auto sym = std::make_unique<zCScriptSymbol>(name, zPAR_TYPE_PROTOTYPE, 0, 0);
    sym->SetParent(cls);
    zCScriptSymbol* const proto = sym.get();
    InsertOrFail(sym);
    s.owner = proto;
    s.currentClass = cls;
    ExpectWord(")");

    s.listTail = NewTreeNode(zCScriptTreeNode::INSTANCE_START, s.listTail);
    s.listTail->name = name;
    ParseBlock();
    RecordPosition(proto, line, lineStart);
    s.owner = nullptr;
    s.currentClass = nullptr;
    // The return ends the code that runs. The end node behind it writes no code and only clears
    // the owner and class that the start node set while linking.
    s.listTail = NewTreeNode(zCScriptTreeNode::RETURN, s.listTail);
    s.listTail = NewTreeNode(zCScriptTreeNode::INSTANCE_END, s.listTail);
}

void zCScriptParser::ParseInstance() {
    zTScriptCompilerState& s = *cc;
    const int line = s.line;
    const int lineStart = s.lineStart;
    std::vector<zSTRING> names;
    do {
        zSTRING name;
        ReadWord(name);
        if (StartsWithDigit(name)) CompileError("Syntax Error. First letter is a digit. Tnstancename : " + name);
        names.push_back(name);
        ReadWord(s.token);
    } while (s.token == ",");
    UnreadWord();
    ExpectWord("(");
    zSTRING parentName;
    ReadWord(parentName);
    zCScriptSymbol* parent = symtab.Find(parentName);
    if (!parent || (parent->GetType() != zPAR_TYPE_CLASS && parent->GetType() != zPAR_TYPE_PROTOTYPE))
        CompileError("Not a valid class or prototype name :" + parentName);
    ExpectWord(")");
    // Names in the body are looked up among the members of the class, so a prototype is replaced
    // by its class here. The symbol's parent stays the prototype, from which GenerateStart takes
    // the call to the prototype's code.
    s.currentClass = parent->GetType() == zPAR_TYPE_PROTOTYPE ? parent->GetParent() : parent;

    std::vector<zCScriptSymbol*> made;
    for (const zSTRING& name : names) {
        auto sym = std::make_unique<zCScriptSymbol>(name, zPAR_TYPE_INSTANCE, 0, 0);
        sym->SetParent(parent);
        zCScriptSymbol* inst = sym.get();
        if (symtab.Insert(inst)) {
            sym.release();
        } else {
            // While re-parsed instances are merged, an instance named again
            // takes over the existing one.
            sym.reset();
            inst = symtab.Find(name);
            if (!s.mergeMode || !inst || inst->GetType() != zPAR_TYPE_INSTANCE)
                CompileError("Redefined identifier : " + name);
            // At link time this flag makes GenerateStart write a call to the instance's previous
            // code before the new statements.
            inst->SetFlag(zPAR_FLAG_MERGED);
        }
        s.owner = inst;
        made.push_back(inst);
        // The start nodes of all names stand in a row before the one body. For A and B of a plain
        // class no code comes between them, so both get the same code position and share the body
        // and its return.
        s.listTail = NewTreeNode(zCScriptTreeNode::INSTANCE_START, s.listTail);
        s.listTail->name = name;
    }
    // This only looks ahead: the word is handed back, but the token still holds it for the test. A
    // semicolon means an instance without a body.
    ReadWord(s.token);
    UnreadWord();
    if (s.token != ";") {
        ParseBlock();
        s.owner->SetFlag(zPAR_FLAG_CONST);
    }
    for (zCScriptSymbol* inst : made) RecordPosition(inst, line, lineStart);
    s.owner = nullptr;
    s.currentClass = nullptr;
    s.listTail = NewTreeNode(zCScriptTreeNode::RETURN, s.listTail);
    s.listTail = NewTreeNode(zCScriptTreeNode::INSTANCE_END, s.listTail);
}

// ---------------------------------------------------------------------------
// Names

int zCScriptParser::ResolveMemberName(zSTRING& name) {
    // The search starts at the second character, so a point at the very front does not split the
    // name. The part before the first point has no further one to split at, so the nested
    // ResolveName call goes no deeper.
    const size_t dot = name.find('.', 1);
    if (dot == std::string::npos) return -1;
    zSTRING instance(name.substr(0, dot));
    // The caller's name is cut even when the lookup then fails, and ResolveName goes on with the
    // rest. The parameter F.X relies on this: F is a function and not an instance, so X is tried
    // next inside the owner F and found as F.X.
    name = zSTRING(name.substr(dot + 1));
    const int index = ResolveName(instance);
    // The index is noted before the checks. Names without a point leave the old value in place, so
    // GenerateName sets it to -1 before it resolves a name.
    cc->memberInstance = index;
    const zCScriptSymbol* sym = symtab.GetSymbol(index);
    if (!sym || sym->GetType() != zPAR_TYPE_INSTANCE) return -1;
    const zCScriptSymbol* cls = sym->GetParent();
    if (cls && cls->GetType() == zPAR_TYPE_PROTOTYPE) cls = cls->GetParent();
    if (!cls || cls->GetType() != zPAR_TYPE_CLASS) return -1;
    // Members are stored under their class: for an instance HERO of class C, the name HERO.HP is
    // looked up as C.HP.
    return symtab.FindIndex(cls->name + "." + name);
}

int zCScriptParser::ResolveName(zSTRING& name) {
    const zTScriptCompilerState& s = *cc;
    int index = ResolveMemberName(name);
    if (index >= 0) return index;
    // The nearest scope wins: a local hides a class member of the same name, and both hide a
    // global. The joined name is only built when the table says that the scope may hold it.
    if (s.owner && symtab.MayHoldInside(s.owner, name)) {
        index = symtab.FindIndex(s.owner->name + "." + name);
        if (index >= 0) return index;
    }
    if (s.currentClass && symtab.MayHoldInside(s.currentClass, name)) {
        index = symtab.FindIndex(s.currentClass->name + "." + name);
        if (index >= 0) return index;
    }
    return symtab.FindIndex(name);
}

int zCScriptParser::GetMemberInstance() const { return cc->memberInstance; }
