// Statements and expressions: the parse trees they make (precedence,
// associativity, IF/ELSE labels, assignments of every type, calls) and their
// errors.
#include "engine/script/tests/zCompiler_testsupport.h"

namespace {

using StmtTest = CompilerTest;

const char kPrelude[] =
    "VAR INT X; VAR INT Y; VAR INT A; VAR INT B; VAR INT C1; VAR INT C2; VAR INT ARR[3];\n"
    "VAR FLOAT FL; VAR FLOAT G; VAR STRING S; VAR STRING T; VAR FUNC CB;\n"
    "CLASS C { VAR INT HP; };\n"
    "VAR C INST;\n"
    "FUNC FLOAT HALF() {};\n"
    "FUNC STRING NAME() { RETURN \"n\"; };\n"
    "FUNC INT THREE(VAR INT P, VAR INT Q, VAR INT R) { RETURN P; };\n";

// The tree of the statements of FUNC VOID F() { <body> }; after the prelude.
std::string BodyTree(const std::string& body, std::string* error = nullptr) {
    // A new parser for each body keeps the symbols and label numbers of one case out of the next.
    // The externals are there for their return types; this code is compiled but not run.
    zCScriptParser p;
    p.RegisterExternal("GETINST", []() { return 0; }, zPAR_TYPE_INSTANCE);
    p.RegisterExternal("FLOATOF", []() { return 0; }, zPAR_TYPE_FLOAT, zPAR_TYPE_INT);
    // The last error lives outside the parser. Emptying it keeps a failure without a message from
    // showing the text of an earlier case.
    zScriptNoteError(zSTRING());
    std::string source = kPrelude;
    source.append("FUNC VOID F() {\n").append(body).append("\n};");
    if (p.CompileSourceText("T.D", source) != 0) {
        if (error) *error = zScriptLastError();
        return "<error>";
    }
    std::string all = ctest::FileTree(p);
    // Cuts up to and including the tag, six characters long, so that the prelude's functions stay
    // out of the expected trees.
    all.erase(0, all.find("func:F") + 6);
    all.erase(all.size() - 3);  // "end"
    while (!all.empty() && all.front() == ' ') all.erase(0, 1);
    while (!all.empty() && all.back() == ' ') all.pop_back();
    return all;
}

// An operator is printed before its operands, so the nesting shows the grouping: 8 - 2 - 1 gives
// -(-(8,2),1), which is 5, while grouping from the right would give 7. The long case has one
// operator from each of nine levels and fixes their order, from || (loosest) to * (tightest).
// Arguments stand before their call tag, so an inner call is complete before the outer one.
TEST_F(StmtTest, ExpressionTrees) {
    struct Case {
        const char* body;
        const char* tree;
    };
    const Case cases[] = {
        {"x = 1 + 2 * 3;", "=(X,+(1,*(2,3)))"},
        {"x = 8 - 2 - 1;", "=(X,-(-(8,2),1))"},
        {"x = -a * b;", "=(X,*(-(A),B))"},
        {"x = !x == 0;", "=(X,==(!(X),0))"},
        {"x = ~+a;", "=(X,~(+(A)))"},
        {"x = (1 + 2) * 3;", "=(X,*(+(1,2),3))"},
        {"x = a || b && c1 | c2 & 1 == 2 < 3 << 4 + 5 * 6;",
         "=(X,||(A,&&(B,|(C1,&(C2,==(1,<(2,<<(3,+(4,*(5,6))))))))))"},
        {"x = a * b + c1 == c2 || y;", "=(X,||(==(+(*(A,B),C1),C2),Y))"},
        {"x += 2; y -= 1; a *= 3; b /= 4;", "+=(X,2) -=(Y,1) *=(A,3) /=(B,4)"},
        {"x = arr[2] + arr;", "=(X,+(ARR[2],ARR))"},
        // Any int expression that begins with a name is a statement.
        {"x + 1;", "+(X,1)"},
        {"x = three(1, a + 1, three(2, 3, 4));", "=(X,{1 +(A,1) list 2 3 4 call:THREE call:THREE})"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(BodyTree(c.body, &error), c.tree) << c.body << " " << error;
    }
    EXPECT_EQ(Fatals(), 0);
}

// Labels are numbered as the parser comes to need them. In the chain with two conditions and a
// final ELSE, 0 is where a false first condition goes, 1 is the common end, taken at the first
// ELSE, and 2 is where a false second condition goes. Without the final ELSE, labels 2 and 1 stand
// side by side at the end.
TEST_F(StmtTest, IfElseChainsTakeLabelsInOrder) {
    struct Case {
        const char* body;
        const char* tree;
    };
    const Case cases[] = {
        {"IF x {y = 1;};", "X jumpf0 =(Y,1) label0"},
        {"IF (x) {y = 1;} ELSE {y = 2;};", "X jumpf0 =(Y,1) jump1 label0 =(Y,2) label1"},
        {"IF c1 {y = 1;} ELSE IF c2 {y = 2;} ELSE {y = 3;};",
         "C1 jumpf0 =(Y,1) jump1 label0 C2 jumpf2 =(Y,2) jump1 label2 =(Y,3) label1"},
        {"IF c1 {y = 1;} ELSE IF c2 {y = 2;};", "C1 jumpf0 =(Y,1) jump1 label0 C2 jumpf2 =(Y,2) label2 label1"},
        {"IF a { IF b { x = 1; }; };", "A jumpf0 B jumpf1 =(X,1) label1 label0"},
        {"IF a {}; IF b {};", "A jumpf0 label0 B jumpf1 label1"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(BodyTree(c.body, &error), c.tree) << c.body << " " << error;
    }
}

// Unlike int assignments, these put the value first, then the target, then a tag whose number goes
// with the target's type: 73 float, 70 string, 72 func, 74 instance. A float constant is printed
// as the int with the same 32 bits: 1.5 is 0x3FC00000, or 1069547520, and the -2 written as an int
// is converted to 0xC0000000.
TEST_F(StmtTest, AssignmentsOfEveryType) {
    struct Case {
        const char* body;
        const char* tree;
    };
    const Case cases[] = {
        {"fl = 1.5;", "1069547520 FL assign73"},
        {"fl = -2;", "-1073741824 FL assign73"},
        {"fl = half();", "call:HALF FL assign73"},
        {"fl = floatof(x + 1);", "+(X,1) call:FLOATOF FL assign73"},
        {"s = \"Hi There\";", "\"Hi There\" S assign70"},
        {"s = t;", "T S assign70"},
        {"s = name();", "list call:NAME S assign70"},
        {"cb = name;", "f:NAME CB assign72"},
        {"inst = getinst();", "call:GETINST i:INST assign74"},
        {"c;", ""},
        {"three(1, 2, 3);", "1 2 3 call:THREE"},
        {"half();", "call:HALF"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(BodyTree(c.body, &error), c.tree) << c.body << " " << error;
    }
}

TEST_F(StmtTest, StatementErrors) {
    struct Case {
        const char* body;
        const char* error;
    };
    // The body starts on line 9.
    const Case cases[] = {
        {"a = b = 1;", "Assignment : Left operand is not a lvalue ( line 9 )"},
        {"1 = a;", "Unknown identifier : 1 ( line 9 )"},
        {"x = (1 + 2;", "Missing ')' ( line 9 )"},
        {"x = 1 +;", "Syntax error : ; ( line 9 )"},
        {"x = [;", "Syntax Error. ( line 9 )"},
        {"fl = g;", "Syntax error : G ( line 9 )"},
        {"s = arr[1];", "Expected ';' ( line 9 )"},
        {"x = name();", "Func does not return an int ( line 9 )"},
        {"fl = name();", "Func does not return a float ( line 9 )"},
        {"s = half();", "Func does not return a string ( line 9 )"},
        {"inst = half();", "Func does not return an instance ( line 9 )"},
        {"x = three(1, 2);", "Expected ',' ( line 9 )"},
        {"x = three(1, 2, 3, 4);", "Expected ')' ( line 9 )"},
        {"x = nope(1);", "Undefined function : NOPE ( line 9 )"},
        {"x = cb(1);", "Undefined function : CB ( line 9 )"},
        {"nope = 1;", "Unknown identifier : NOPE ( line 9 )"},
        {";", "Unknown identifier : ; ( line 9 )"},
        {"x = 1", "Expected ';' ( line 10 )"},
        // A word after the block other than ELSE or ";" is dropped and a
        // further condition expected.
        {"IF x { y = 1; }", "Syntax error : ; ( line 10 )"},
        {"IF x { y = 1; } ELSE y = 2;", "Expected 'IF' ( line 9 )"},
        {"IF x { y = 1; } ELSE { y = 2; } x = 1;", "Expected ';' ( line 9 )"},
        {"RETURN 1;", "Expected ';' ( line 9 )"},
        {"x = a[;", "Unknown identifier : ; ( line 9 )"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(BodyTree(c.body, &error), "<error>") << c.body;
        EXPECT_EQ(error, c.error) << c.body;
    }
}

// RETURN does not end the parsing of an instance body: the assignment after it is kept, and a
// further ret is added before iend.
TEST_F(StmtTest, ReturnOutsideABodyAndInInstances) {
    zCScriptParser p;
    ASSERT_TRUE(Parse(p, "CLASS C { VAR INT HP; }; INSTANCE I (C) { HP = 1; RETURN; HP = 2; };")) << LastError();
    EXPECT_EQ(ctest::FileTree(p), "inst:I =(HP,1) ret =(HP,2) ret iend");
    zCScriptParser q;
    EXPECT_FALSE(Parse(q, "CLASS C { RETURN; };"));
    EXPECT_EQ(LastError(), "Syntax error : RETURN ( line 1 )");
}

// The cases lie on both sides of limits that they do not pin down. A sum without brackets counts
// as nesting too, because grouping from the left puts each further + one level above the last: 1 +
// 1 + 1 is +(+(1,1),1). Of these, 1500 pass and 2500 fail, while 1000 nested IF blocks are already
// too many.
TEST_F(StmtTest, DeepNestingIsRefusedBeforeItCanExhaustTheStack) {
    const struct {
        std::string body;
        bool ok;
    } cases[] = {
        {"x = " + std::string(300, '(') + "1" + std::string(300, ')') + ";", true},
        {"x = " + std::string(5000, '(') + "1" + std::string(5000, ')') + ";", false},
        {"x = " + std::string(5000, '-') + "1;", false},
        {"x = 1" + [] {
             std::string s;
             for (int i = 0; i < 1500; ++i) s += " + 1";
             return s;
         }() + ";",
         true},
        {"x = 1" + [] {
             std::string s;
             for (int i = 0; i < 2500; ++i) s += " + 1";
             return s;
         }() + ";",
         false},
        {[] {
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "IF x {";
             for (int i = 0; i < 1000; ++i) s += "};";
             return s;
         }(),
         false},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string tree = BodyTree(c.body, &error);
        EXPECT_EQ(tree != "<error>", c.ok) << c.body.substr(0, 40);
        if (!c.ok) {
            EXPECT_EQ(error, "Nesting too deep. ( line 9 )") << c.body.substr(0, 40);
        }
    }
}

}  // namespace

namespace {

// A long file's statements wait for the link in many blocks; a statement
// larger than a block takes one of its own. Every statement comes back once
// and in order, both as a tree and as code.
TEST_F(StmtTest, LongFilesKeepEveryStatementInOrder) {
    // Half as long again as a block, so the statement that holds it cannot fit into an ordinary
    // one.
    const std::string big(zCScriptPackedStore::kBlockSize * 3 / 2, 'q');
    std::string body, tree;
    int sum = 0;
    for (int i = 0; i < 12000; ++i) {
        const std::string k = std::to_string(i % 97);
        body.append("x = x + ").append(k).append(";\n");
        tree.append(i ? " =(X,+(X," : "=(X,+(X,").append(k).append("))");
        // Comes to 575034: 123 full runs of 0 to 96 at 4656 each, plus 2346 for the last 69
        // rounds.
        sum += i % 97;
        if (i == 6000) {
            body.append("s = \"").append(big).append("\";\n");
            tree.append(" \"").append(big).append("\" S assign70");
        }
    }
    EXPECT_EQ(BodyTree(body), tree);

    // The sum cannot show the order, which the tree has done, but it would show a non-zero
    // addition that was lost or run twice.
    zCScriptParser p;
    ASSERT_TRUE(Build(p, "VAR INT X; VAR STRING S;\nFUNC VOID F() {\n" + body + "};\n")) << LastError();
    p.CallScriptFunction(p.FindSymbolIndex("F"));
    EXPECT_EQ(IntOf(p, "X"), sum);
    zSTRING s;
    p.FindSymbol("S")->GetStringValue(s, 0);
    EXPECT_EQ(s, big);
    EXPECT_EQ(Fatals(), 0);
}

}  // namespace
