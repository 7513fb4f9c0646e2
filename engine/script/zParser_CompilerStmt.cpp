// The script compiler's statements and expressions: blocks, IF/ELSE, RETURN,
// assignments and calls, parsed into the file's parse-tree list, and the
// evaluation of int constant expressions.
#include "engine/script/zParser_Compiler.h"

#include <algorithm>
#include <cstring>

namespace {

using Node = zCScriptTreeNode;
using NodePtr = std::unique_ptr<zCScriptTreeNode>;

// The token numbers are also the node kinds, so this test serves both the parser and
// EvalConstExpression. A token outside the ranges, such as the closing parenthesis 41, ends an
// expression.
bool IsBinaryOperator(int token) { return (token >= 0 && token <= 9) || (token >= 11 && token <= 22); }

// As Apply shows, 9 stores the right side as it is, and 19 to 22 first combine it with the old
// value by adding, subtracting, multiplying or dividing.
bool IsAssignment(int op) { return op == 9 || (op >= 19 && op <= 22); }

// A higher level binds tighter. ParseExpression continues only on a strictly higher level, so
// operators of equal level group from the left. Assignments have level 0, still above the -1 that
// whole expressions start with.
int OperatorLevel(int op) {
    switch (op) {
        case 2: case 3: case 4: return 11;
        case 0: case 1: return 10;
        case 13: case 14: return 9;
        case 7: case 8: case 15: case 18: return 8;
        case 16: case 17: return 7;
        case 6: return 6;
        case 5: return 4;
        case 12: return 3;
        case 11: return 2;
        default: return 0;  // assignments
    }
}

// Sums are formed unsigned and converted back, because overflow of signed integers is undefined in
// C++: 2147483647 + 1 gives -2147483648.
int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

// 32-bit results as the interpreter computes them: wrapping, division by 0
// giving 0, shifts by the right operand modulo 32.
int32_t Apply(int op, int32_t l, int32_t r) {
    switch (op) {
        case 0: case 19: return Wrap(uint32_t(l) + uint32_t(r));
        case 1: case 20: return Wrap(uint32_t(l) - uint32_t(r));
        case 2: case 21: return Wrap(uint32_t(l) * uint32_t(r));
        case 3: case 22:
            if (r == 0) return 0;
            // The smallest int divided by -1 does not fit into an int, so this case is computed as
            // a wrapping negation, which gives the smallest int again.
            if (r == -1) return Wrap(0u - uint32_t(l));
            return l / r;
        case 4:
            // The remainder by -1 is 0 for every left operand; dividing the smallest int that way
            // would be undefined.
            if (r == 0 || r == -1) return 0;
            return l % r;
        case 5: return l | r;
        case 6: return l & r;
        case 7: return l < r;
        case 8: return l > r;
        case 11: return l != 0 || r != 0;
        case 12: return l != 0 && r != 0;
        // A shift by 33 moves by 1, since 33 & 31 is 1.
        case 13: return Wrap(uint32_t(l) << (r & 31));
        case 14: return l >> (r & 31);
        case 15: return l <= r;
        case 16: return l == r;
        case 17: return l != r;
        case 18: return l >= r;
        default: return r;  // 9, plain assignment
    }
}

// Copies the bit pattern instead of converting the number, because a node holds its value as an
// int: 1.0 becomes 0x3F800000. The type stored in the node tells how to read it.
int32_t FloatBits(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Deepest node of the list that starts at n.
int32_t ListDepth(const Node* n) {
    // The depth of a node already covers its operands, so only the nodes along next need to be
    // compared.
    int32_t d = 0;
    for (; n; n = n->next) d = n->depth > d ? n->depth : d;
    return d;
}

}  // namespace

namespace {
// Counts one level of parse nesting for the time of a parse step.
struct NestingGuard {
    int& nesting;
    // Counting down in the destructor keeps the count right on every way out, including the
    // exception of a compile error.
    explicit NestingGuard(int& n) : nesting(n) { ++nesting; }
    ~NestingGuard() { --nesting; }
};
}  // namespace

// A macro because the guard has to live in the calling function until that returns. The functions
// using it share one counter, so an opening parenthesis costs two levels: one in ParseOperand and
// one in ParseExpression.
#define NESTING_GUARD()                    \
    NestingGuard nestingGuard(cc->nesting); \
    if (cc->nesting > zTScriptCompilerState::kMaxParseNesting) CompileError("Nesting too deep.")

// ---------------------------------------------------------------------------
// The list

zCScriptTreeNode* zCScriptParser::NewTreeNode(uint8_t kind, zCScriptTreeNode* behind) {
    // Without a predecessor the node goes to the end of the pending tree, which is created if
    // there is none; otherwise it is linked in directly behind the given one. The list owns the
    // node, and the pointer returned is for access only.
    if (!behind) {
        if (!cc->pendingTree) cc->pendingTree = std::make_unique<Node>(Node::LIST);
        behind = cc->pendingTree->GetLast();
    }
    auto* node = new Node(kind);
    node->next = behind->next;
    behind->next = node;
    return node;
}

void zCScriptParser::Append(std::unique_ptr<zCScriptTreeNode> node) {
    zTScriptCompilerState& s = *cc;
    if (!node) return;
    if (!s.listTail) {
        if (!s.pendingTree) s.pendingTree = std::make_unique<Node>(Node::LIST);
        s.listTail = s.pendingTree->GetLast();
    }
    // What is appended may be a chain: an argument that is just a call arrives as a LIST head with
    // the nodes of the call behind it. The tail therefore moves to the last node of the chain, or
    // the next Append would cut the rest off.
    zCScriptTreeNode* first = node.release();
    s.listTail->next = first;
    s.listTail = first->GetLast();
}

namespace {
NodePtr MakeNode(uint8_t kind, const zSTRING& name = zSTRING(), int32_t value = 0, int32_t type = 0) {
    return std::make_unique<Node>(kind, name, value, type);
}
}  // namespace

// Returns the index in brackets, or 0 when no bracket follows: "A[3]" gives 3 and "A" gives 0. The
// word that was looked at is put back in the second case. Since cc->token is overwritten, a caller
// that still needs the old word has to copy it first.
int zCScriptParser::ReadElementIndex() {
    ReadWord(cc->token);
    if (cc->token == "[") {
        const int k = ReadIntConstant();
        ExpectWord("]");
        return k;
    }
    UnreadWord();
    return 0;
}

// ---------------------------------------------------------------------------
// Blocks and statements

void zCScriptParser::ParseBlock() {
    NESTING_GUARD();
    zTScriptCompilerState& s = *cc;
    ExpectWord("{");
    zSTRING word;
    while (s.readPos < s.textEnd) {
        ReadWord(word);
        // An empty word, read at the end of the text, closes the block just as "}" does.
        if (word.empty() || word == "}") return;
        // A class body declares members; statements there would be code
        // outside any function.
        if (!s.owner && word != "CONST" && word != "VAR") CompileError("Syntax error : " + word);
        if (word == "CONST") ParseVarDecl(1);
        else if (word == "VAR") ParseVarDecl(0);
        else if (word == "RETURN") ParseReturn();
        else if (word == "IF") ParseIf();
        else ParseStatement(word);
        // Declarations and IF need the semicolon too; ParseIf puts back the one it has read so
        // that it is found here.
        ExpectWord(";");
    }
}

void zCScriptParser::ParseStatement(const zSTRING& firstWord) {
    // ResolveName gets a copy, while the nodes below carry the word as it stood in the source.
    zSTRING name = firstWord;
    const zCScriptSymbol* sym = symtab.GetSymbol(ResolveName(name));
    if (!sym) CompileError("Unknown identifier : " + firstWord);
    switch (sym->GetType()) {
        case zPAR_TYPE_FLOAT: {
            const int k = ReadElementIndex();
            ExpectWord("=");
            zSTRING word;
            ReadWord(word);
            // A float takes either the result of a call or a constant. The word is looked up to
            // tell them apart, and is put back if it is no function so that ReadFloatConstant sees
            // the whole number.
            const zCScriptSymbol* fn = symtab.Find(word);
            if (fn && fn->GetType() == zPAR_TYPE_FUNC) {
                ParseCall(word, zPAR_TYPE_FLOAT);
            } else {
                UnreadWord();
                Append(MakeNode(Node::NUMBER, zSTRING(), FloatBits(ReadFloatConstant()), zPAR_TYPE_FLOAT));
            }
            // The order is value, target, assignment, and it is the same for strings, functions
            // and instances.
            Append(MakeNode(Node::NAME, firstWord, k, zPAR_TYPE_FLOAT));
            Append(MakeNode(Node::ASSIGN_FLOAT));
            break;
        }
        case zPAR_TYPE_INT: {
            // For an int the assignment is an operator of the expression itself, so the name is
            // put back and "X = A + 1" is parsed as a single tree.
            UnreadWord();
            int token = ReadExprToken();
            Append(ParseExpression(token, -1));
            // The expression parser has read one token too far, here usually the semicolon, which
            // the caller expects to find.
            UnreadWord();
            break;
        }
        case zPAR_TYPE_STRING: {
            const int k = ReadElementIndex();
            ExpectWord("=");
            Append(ParseStringValue());
            Append(MakeNode(Node::NAME, firstWord, k, zPAR_TYPE_STRING));
            Append(MakeNode(Node::ASSIGN_STRING));
            break;
        }
        case zPAR_TYPE_FUNC:
            // A constant of this type is a function and is called, with 0 as the expected type so
            // that a result of whatever type is accepted. Otherwise the name is a variable that
            // holds a function.
            if (sym->HasFlag(zPAR_FLAG_CONST)) ParseCall(firstWord, 0);
            else ParseFuncVarAssign(firstWord);
            break;
        case zPAR_TYPE_INSTANCE: {
            ExpectWord("=");
            zSTRING fn;
            ReadWord(fn);
            ParseCall(fn, zPAR_TYPE_INSTANCE);
            Append(MakeNode(Node::INSTANCE, firstWord, 0, zPAR_TYPE_INSTANCE));
            Append(MakeNode(Node::ASSIGN_INSTANCE));
            break;
        }
        default: break;  // classes and prototypes: nothing to do
    }
}

void zCScriptParser::ParseFuncVarAssign(const zSTRING& target) {
    const int k = ReadElementIndex();
    ExpectWord("=");
    zSTRING fn;
    ReadWord(fn);
    // The name on the right is stored as it was read and is not looked up here.
    Append(MakeNode(Node::FUNCVALUE, fn));
    Append(MakeNode(Node::NAME, target, k, zPAR_TYPE_FUNC));
    Append(MakeNode(Node::ASSIGN_FUNC));
}

void zCScriptParser::ParseIf() {
    NESTING_GUARD();
    zTScriptCompilerState& s = *cc;
    // One end label serves the whole chain and is made at the first ELSE. "IF A {..} ELSE IF B
    // {..} ELSE {..};" gives JUMP_IF_FALSE 0, block, JUMP 1, LABEL 0, JUMP_IF_FALSE 2, block, JUMP
    // 1, LABEL 2, block, LABEL 1.
    int endLabel = -1;
    zSTRING word;
    for (;;) {
        int token = ReadExprToken();
        Append(ParseExpression(token, -1));
        const int label = s.labelCounter++;
        Append(MakeNode(Node::JUMP_IF_FALSE, zSTRING(), label));
        UnreadWord();
        ParseBlock();
        ReadWord(word);
        if (word == "ELSE") {
            if (endLabel < 0) endLabel = s.labelCounter++;
            // The jump has to stand before the label of the next branch, or a block that was run
            // would fall through into the ELSE part.
            Append(MakeNode(Node::JUMP, zSTRING(), endLabel));
            ReadWord(word);
            if (word == "{") {
                Append(MakeNode(Node::LABEL, zSTRING(), label));
                UnreadWord();
                ParseBlock();
                ReadWord(word);
                if (word != ";") CompileError("Expected ';'");
                break;
            }
            UnreadWord();
            ExpectWord("IF");
            Append(MakeNode(Node::LABEL, zSTRING(), label));
            continue;
        }
        Append(MakeNode(Node::LABEL, zSTRING(), label));
        if (word == ";") break;
        // Any other word is dropped and a further condition follows.
    }
    // Without an ELSE no jump to the end was made, and no end label is needed.
    if (endLabel >= 0) Append(MakeNode(Node::LABEL, zSTRING(), endLabel));
    // Puts back the semicolon that ParseBlock expects after the statement.
    UnreadWord();
}

void zCScriptParser::ParseReturn() {
    zTScriptCompilerState& s = *cc;
    if (!s.owner) CompileError("Unexpected 'return'");
    if (s.owner->HasFlag(zPAR_FLAG_RETURN)) {
        // For a function this word holds the type of its result. An int or string value is
        // appended ahead of the RETURN node.
        const int result = s.owner->GetAddressWord();
        if (result == zPAR_TYPE_INT) {
            int token = ReadExprToken();
            Append(ParseExpression(token, -1));
            UnreadWord();
        } else if (result == zPAR_TYPE_STRING) {
            Append(ParseStringValue());
        }
    }
    Append(MakeNode(Node::RETURN));
}

// ---------------------------------------------------------------------------
// Calls

void zCScriptParser::ParseCall(const zSTRING& function, int expectedType) {
    NESTING_GUARD();
    zTScriptCompilerState& s = *cc;
    // The index is kept because the parameters are found at index + 1 and following.
    const int index = symtab.FindIndex(function);
    const zCScriptSymbol* fn = symtab.GetSymbol(index);
    if (!fn || fn->GetType() != zPAR_TYPE_FUNC || !fn->HasFlag(zPAR_FLAG_CONST))
        CompileError("Undefined function : " + function);
    // An expected type of 0 skips the test, as for a call that stands alone as a statement. The
    // texts begin with the rest of the article: "a" and "n int" join to "an int".
    if (expectedType >= 1 && expectedType != fn->GetAddressWord()) {
        const char* what = expectedType == zPAR_TYPE_FLOAT    ? " float"
                           : expectedType == zPAR_TYPE_INT    ? "n int"
                           : expectedType == zPAR_TYPE_STRING ? " string"
                                                              : "n instance";
        CompileError(zSTRING("Func does not return a") + what);
    }
    ExpectWord("(");
    // The parameters follow their function in the table (script functions
    // and externals alike).
    const int count = fn->GetElementCount();
    for (int i = 0; i < count; ++i) {
        if (i > 0) ExpectWord(",");
        const zCScriptSymbol* par = symtab.GetSymbol(index + 1 + i);
        switch (par ? par->GetType() : -1) {
            case zPAR_TYPE_FLOAT: Append(ParseFloatValue()); break;
            case zPAR_TYPE_INT: {
                int token = ReadExprToken();
                Append(ParseExpression(token, -1));
                // Puts back the comma or closing parenthesis that ended the argument.
                UnreadWord();
                break;
            }
            case zPAR_TYPE_STRING: Append(ParseStringValue()); break;
            case zPAR_TYPE_FUNC: {
                zSTRING word;
                ReadWord(word);
                // NOFUNC is passed as the number -1 in place of a function.
                if (word == "NOFUNC") Append(MakeNode(Node::NUMBER, zSTRING(), -1));
                else Append(MakeNode(Node::FUNCVALUE, word));
                break;
            }
            case zPAR_TYPE_INSTANCE: {
                zSTRING word;
                ReadWord(word);
                // In the body of an instance SELF is the instance being declared, so its own name
                // and class go into the node. Elsewhere the word is kept as it is, with the class
                // of the parameter.
                if (word == "SELF" && s.owner && s.owner->GetType() == zPAR_TYPE_INSTANCE)
                    Append(MakeNode(Node::INSTANCE, s.owner->name, GetClassIndexOfSymbol(s.owner), zPAR_TYPE_INSTANCE));
                else
                    Append(MakeNode(Node::INSTANCE, word, GetClassIndexOfSymbol(par), zPAR_TYPE_INSTANCE));
                break;
            }
            default: CompileError("Parameters of this type not currently supported.");
        }
    }
    ExpectWord(")");
    // The call follows its arguments. With int parameters, F(1, G(2)) gives NUMBER 1, LIST, NUMBER
    // 2, CALL G, CALL F.
    Append(MakeNode(Node::CALL, function));

    for (const zSTRING& traced : s.tracedFunctions) {
        if (traced != function) continue;
        // The text of the source line of the call, control characters left out.
        zSTRING text;
        for (const char* p = s.textStart + s.lineStart; p < s.textEnd && *p != '\n'; ++p) {
            if (static_cast<uint8_t>(*p) >= 0x20 || *p == '\t') text += *p;
        }
        WriteCallTrace(text, s.line, s.lineStart);
        // One entry per call is enough, even if the function is listed twice.
        break;
    }
}

// ---------------------------------------------------------------------------
// Expressions

std::unique_ptr<zCScriptTreeNode> zCScriptParser::ParseExpression(int& token, int lowestLevel) {
    // On entry token is the first token of the expression, on return the first one behind it. In
    // "1 + 2 * 3" the right side is parsed with the level 10 of "+"; "*" has 11 and is taken in
    // there, giving 7. In "8 - 2 - 1" the second "-" is not above 10, so the right side is just 2
    // and the loop builds (8 - 2) - 1, giving 5.
    NESTING_GUARD();
    NodePtr left = ParseOperand(token);
    while (IsBinaryOperator(token) && OperatorLevel(token) > lowestLevel) {
        const int op = token;
        token = ReadExprToken();
        NodePtr right = ParseExpression(token, OperatorLevel(op));
        // Assignments do not chain: in "A = B = C" the left side of the second "=" is the finished
        // node for "A = B", which is not a name.
        if (IsAssignment(op) && left->kind != Node::NAME) CompileError("Assignment : Left operand is not a lvalue");
        NodePtr node = MakeNode(static_cast<uint8_t>(op));
        node->depth = 1 + std::max(left->depth, right->depth);
        // A long "1 + 1 + 1 ..." grows by one level per operator in this loop, while the nesting
        // counter does not rise. The depth of the tree therefore needs a limit of its own, for the
        // functions that recurse through it later.
        if (node->depth > zTScriptCompilerState::kMaxTreeDepth) CompileError("Nesting too deep.");
        node->left = left.release();
        node->right = right.release();
        left = std::move(node);
    }
    return left;
}

std::unique_ptr<zCScriptTreeNode> zCScriptParser::ParseOperand(int& token) {
    NESTING_GUARD();
    zTScriptCompilerState& s = *cc;
    switch (token) {
        case 0:
        case 1:
        case 30:
        case 31:
        case 32:
        case 33: {
            // Plus and minus have other node kinds as signs than between two operands: 0 becomes
            // 30 and 1 becomes 31.
            const int op = token == 0 ? 30 : token == 1 ? 31 : token;
            token = ReadExprToken();
            // A sign takes a single operand and not an expression, so "-A + B" is (-A) + B. It can
            // be repeated, as in "--A".
            NodePtr operand = ParseOperand(token);
            NodePtr node = MakeNode(static_cast<uint8_t>(op));
            node->depth = 1 + operand->depth;
            if (node->depth > zTScriptCompilerState::kMaxTreeDepth) CompileError("Nesting too deep.");
            node->right = operand.release();
            return node;
        }
        case 40: {
            token = ReadExprToken();
            // Within parentheses the level starts again at -1, so even an assignment may stand
            // there.
            NodePtr inner = ParseExpression(token, -1);
            if (token != 41) CompileError("Missing ')'");
            token = ReadExprToken();
            return inner;
        }
        case 51: {
            bool ok;
            NodePtr node = MakeNode(Node::NUMBER, zSTRING(), ReadDecimal(s.token, ok), zPAR_TYPE_INT);
            token = ReadExprToken();
            return node;
        }
        case 52: {
            // Copied because ReadElementIndex reads into the same s.token.
            const zSTRING name = s.token;
            const int k = ReadElementIndex();
            NodePtr node = MakeNode(Node::NAME, name, k, zPAR_TYPE_INT);
            token = ReadExprToken();
            return node;
        }
        case 92: {
            // The call is a list of its own, under a head that stands as the operand.
            const zSTRING name = s.token;
            NodePtr head = MakeNode(Node::LIST);
            // ParseCall appends to the current list, so the tail is pointed at the operand's own
            // head meanwhile. Otherwise the arguments would land in the statement list, ahead of
            // the expression they belong to. If ParseCall throws, the tail is left on a head that
            // is gone, until AbandonCompile clears it.
            zCScriptTreeNode* const outerTail = s.listTail;
            s.listTail = head.get();
            ParseCall(name, zPAR_TYPE_INT);
            s.listTail = outerTail;
            head->depth = ListDepth(head.get());
            if (head->depth > zTScriptCompilerState::kMaxTreeDepth) CompileError("Nesting too deep.");
            token = ReadExprToken();
            return head;
        }
        default: CompileError("Syntax error : " + s.token);
    }
}

std::unique_ptr<zCScriptTreeNode> zCScriptParser::ParseStringValue() {
    zTScriptCompilerState& s = *cc;
    ReadWord(s.token);
    if (s.token == "\"") {
        // The quote is put back because ReadStringLiteral reads the literal from its beginning.
        UnreadWord();
        zSTRING text;
        ReadStringLiteral(text);
        return MakeNode(Node::STRING, text, 0, zPAR_TYPE_STRING);
    }
    const zSTRING name = s.token;
    // Looks one word ahead to tell a call from a variable. It is read into scratch so that s.token
    // keeps the name.
    ReadWord(s.scratch);
    UnreadWord();
    if (s.scratch == "(") {
        NodePtr head = MakeNode(Node::LIST);
        zCScriptTreeNode* const outerTail = s.listTail;
        s.listTail = head.get();
        ParseCall(name, zPAR_TYPE_STRING);
        s.listTail = outerTail;
        head->depth = ListDepth(head.get());
        return head;
    }
    return MakeNode(Node::NAME, name, 0, zPAR_TYPE_STRING);
}

std::unique_ptr<zCScriptTreeNode> zCScriptParser::ParseFloatValue() {
    zTScriptCompilerState& s = *cc;
    ReadWord(s.token);
    bool sign = false;
    if (s.token == "-" || s.token == "+") {
        sign = true;
        ReadWord(s.token);
    }
    if (!s.token.empty() && s.token[0] >= '0' && s.token[0] <= '9') {
        UnreadWord();
        // The number and the sign before it are put back one after the other, so that
        // ReadFloatConstant reads both.
        if (sign) UnreadWord();
        return MakeNode(Node::NUMBER, zSTRING(), FloatBits(ReadFloatConstant()), zPAR_TYPE_FLOAT);
    }
    return MakeNode(Node::NAME, s.token, 0, zPAR_TYPE_FLOAT);
}

// ---------------------------------------------------------------------------
// Constant expressions

namespace {

// A class member's place in the block of the current instance: false while
// no living object is bound (or the member is no word of a class).
bool CurrentInstanceMember(const zCScriptSymbol* sym, zCScriptBlock*& block, uint32_t& offset) {
    block = zCScriptBlock::FromHandle(zCScriptSymbol::GetCurrentInstanceHandle());
    const zCScriptSymbol* cls = sym->GetParent();
    if (!block || !cls || cls->GetType() != zPAR_TYPE_CLASS || sym->GetType() == zPAR_TYPE_STRING) return false;
    // The offset is the address of the member less the base of its class: 120 and 100 give 20. It
    // is computed in 64 bits so that the difference cannot overflow before the range test.
    const int64_t at = int64_t(sym->GetAddressWord()) - cls->GetValueWord();
    if (at < 0 || at >= 0x7FFFFFFF) return false;
    offset = static_cast<uint32_t>(at);
    return true;
}

}  // namespace

// Works on the tree built by ParseExpression, recursing into the operands. CompileError does not
// return, which is why the function may end without a value.
int32_t zCScriptParser::EvalConstExpression(const zCScriptTreeNode* node, int parentOp) {
    (void)parentOp;  // assignments take their target below, by the operator
    if (!node) CompileError("Code - Error in Tree-Expression !");
    const int kind = node->kind;
    if (kind == Node::NUMBER) return node->value;
    if (kind == Node::NAME) {
        zSTRING name = node->name;
        const zCScriptSymbol* sym = symtab.GetSymbol(ResolveName(name));
        if (!sym) CompileError("Unknown Var '" + node->name + "'.");
        // A class member is read through the current instance; it has no
        // value while no object is bound.
        if (sym->HasFlag(zPAR_FLAG_CLASSVAR)) {
            zCScriptBlock* block = nullptr;
            uint32_t offset = 0;
            if (!CurrentInstanceMember(sym, block, offset) || node->value < 0) return 0;
            // The element index of the node selects the word within the member.
            return block->GetInt(offset, static_cast<uint32_t>(node->value));
        }
        int v;
        sym->GetIntValue(v, node->value);
        return v;
    }
    if (kind >= 30 && kind <= 33) {
        // ParseOperand puts the operand of a sign or negation into right, so left is not looked
        // at.
        const int32_t v = EvalConstExpression(node->right, -1);
        switch (kind) {
            case 30: return v;
            case 31: return Wrap(0u - uint32_t(v));
            case 32: return v == 0;
            default: return ~v;
        }
    }
    if (IsBinaryOperator(kind)) {
        if (IsAssignment(kind)) {
            // The left operand names the element that is written.
            const zCScriptTreeNode* target = node->left;
            if (!target || target->kind != Node::NAME) CompileError("Code - Error in Tree-Expression !");
            zSTRING name = target->name;
            zCScriptSymbol* sym = symtab.GetSymbol(ResolveName(name));
            if (!sym) CompileError("Unknown Var '" + target->name + "'.");
            // Evaluated before the old value is fetched, so a change the right side makes to the
            // same variable is already included.
            const int32_t r = EvalConstExpression(node->right, -1);
            if (sym->HasFlag(zPAR_FLAG_CLASSVAR)) {
                // Written through the current instance; without a bound
                // object there is nothing to write.
                zCScriptBlock* block = nullptr;
                uint32_t offset = 0;
                // The old value counts as 0 here: "X += 2" without an object gives 2 and stores
                // nothing.
                if (!CurrentInstanceMember(sym, block, offset) || target->value < 0) return Apply(kind, 0, r);
                const uint32_t k = static_cast<uint32_t>(target->value);
                const int32_t v = Apply(kind, block->GetInt(offset, k), r);
                block->SetInt(offset, v, k);
                return v;
            }
            if (sym->GetType() != zPAR_TYPE_INT && sym->GetType() != zPAR_TYPE_FLOAT)
                CompileError("Wrong type : " + target->name);
            int old;
            sym->GetIntValue(old, target->value);
            // With 1 in X, "X += 2" applies operator 19 to 1 and 2, stores 3 and also returns it
            // as the value of the expression.
            const int32_t v = Apply(kind, old, r);
            sym->SetIntValue(v, target->value);
            return v;
        }
        // Both sides are evaluated, left before right, even for 11 and 12 where the left one may
        // already decide the result. An assignment on the right is therefore carried out in either
        // case.
        const int32_t l = EvalConstExpression(node->left, kind);
        const int32_t r = EvalConstExpression(node->right, -1);
        return Apply(kind, l, r);
    }
    // A LIST as operand is a function call, which has no value while constants are being computed.
    if (kind == Node::LIST) CompileError("Error in EvalLeaf.");
    CompileError("Code - Error in Tree-Expression !");
}
