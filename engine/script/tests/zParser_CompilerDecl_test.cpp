// Declarations: the symbols that constants, variables, functions, classes,
// prototypes and instances make, their scopes and positions, constant
// values, and the errors of declarations.
#include "engine/script/tests/zCompiler_testsupport.h"
#include "engine/script/tests/zParserAccess_testsupport.h"

#include <climits>

namespace {

using DeclTest = CompilerTest;

// One expected symbol. The parent is given by name, so the lists below do not depend on its index.
struct Expect {
    const char* name;
    int type;
    int count;
    int flags;
    const char* parent;  // "" for none
};

// The symbols from index `first` on, as the table holds them.
void ExpectSymbols(const zCScriptParser& p, int first, const std::vector<Expect>& list) {
    // The exact total catches a symbol too many as well as one missing, and keeps the loop within
    // the table. A failure leaves this helper, not the test that called it.
    ASSERT_EQ(p.GetSymbolTable().GetCount(), first + static_cast<int>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        const zCScriptSymbol* s = p.GetSymbolByIndex(first + static_cast<int>(i));
        const Expect& e = list[i];
        EXPECT_EQ(s->name, e.name) << i;
        EXPECT_EQ(s->GetType(), e.type) << e.name;
        EXPECT_EQ(s->GetElementCount(), e.count) << e.name;
        EXPECT_EQ(s->GetFlags(), e.flags) << e.name;
        EXPECT_EQ(s->GetParent() ? std::string(s->GetParent()->name) : std::string(), e.parent) << e.name;
    }
}

// The sources are written in mixed case while the expected names are all capitals.
TEST_F(DeclTest, SymbolsOfEveryDeclaration) {
    zCScriptParser p;
    ASSERT_TRUE(Parse(p,
                      "const int c = 1, d[2] = {2, 3};\n"
                      "var string s, t[3];\n"
                      "class C_Thing { var int v[4]; var string name; var func cb; var C_Thing other; };\n"
                      "var C_Thing self;\n"
                      "func int F(var int x, var string s, var C_Thing who) { var int loc; const int k = 2; };\n"
                      "func void G() { var int a, var float b; };\n"
                      "prototype P_Thing (C_Thing) { var int pl; };\n"
                      "instance A, B (P_Thing) { v[1] = 2; };\n"
                      "instance X (C_Thing);\n"))
        << LastError();
    using namespace dat;
    // Index 0 is already taken, so the list starts at 1. Parameters and locals follow their
    // function as plain symbols, but the function's count covers the parameters alone: F has 3, G
    // has 0. A variable of a class type becomes an INSTANCE whose parent is the class. Of the
    // instances, B, the last name before the body, carries CONST; A before it and X without a body
    // do not.
    ExpectSymbols(p, 1,
                  {
                      {"C", INT, 1, CONST, ""},
                      {"D", INT, 2, CONST, ""},
                      {"S", STRING, 1, 0, ""},
                      {"T", STRING, 3, 0, ""},
                      {"C_THING", CLASS, 4, 0, ""},
                      {"C_THING.V", INT, 4, CLASSVAR, "C_THING"},
                      {"C_THING.NAME", STRING, 1, CLASSVAR, "C_THING"},
                      {"C_THING.CB", FUNC, 1, CLASSVAR, "C_THING"},
                      {"C_THING.OTHER", INSTANCE, 1, CLASSVAR, "C_THING"},
                      {"SELF", INSTANCE, 1, 0, "C_THING"},
                      {"F", FUNC, 3, CONST | RETURN, ""},
                      {"F.X", INT, 1, 0, ""},
                      {"F.S", STRING, 1, 0, ""},
                      {"F.WHO", INSTANCE, 1, 0, "C_THING"},
                      {"F.LOC", INT, 1, 0, ""},
                      {"F.K", INT, 1, CONST, ""},
                      {"G", FUNC, 0, CONST, ""},
                      {"G.A", INT, 1, 0, ""},
                      {"G.B", FLOAT, 1, 0, ""},
                      {"P_THING", PROTOTYPE, 0, 0, "C_THING"},
                      {"P_THING.PL", INT, 1, 0, ""},
                      {"A", INSTANCE, 0, 0, "P_THING"},
                      {"B", INSTANCE, 0, CONST, "P_THING"},
                      {"X", INSTANCE, 0, 0, "C_THING"},
                  });
    // A function's address word holds its return type.
    EXPECT_EQ(p.FindSymbol("F")->GetAddressWord(), INT);
    EXPECT_EQ(p.FindSymbol("G")->GetAddressWord(), VOID);
    // Members take consecutive places: 4 ints, a 20-byte string, a function, an instance.
    EXPECT_EQ(p.GetClassSize("C_THING"), 16 + 20 + 4);
    // The four ints of V take 4 * 4 = 16 bytes, and the string after them 20 more, so CB follows
    // at 36.
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "C_THING.NAME"), 16);
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "C_THING.CB"), 36);
    int a[4], b[4];
    p.FindSymbol("A")->GetPosition(a[0], a[1], a[2], a[3]);
    p.FindSymbol("B")->GetPosition(b[0], b[1], b[2], b[3]);
    // A and B come from one declaration and share its position.
    EXPECT_TRUE(std::equal(a, a + 4, b));
    // The instance declaration stands on the eighth line of the source.
    EXPECT_EQ(a[0], 8);
}

TEST_F(DeclTest, SourcePositionsOfDeclarations) {
    zCScriptParser p;
    ASSERT_TRUE(Parse(p, "VAR INT A;\nFUNC VOID F()\n{\n};\nCONST STRING S = \"x\";"))
        << LastError();
    // A second source in the same parser gets file index 1, and its lines and characters are
    // counted from the start again.
    ASSERT_TRUE(Parse(p, "VAR INT B;", "SECOND.D"));
    // Lines count from 1, characters from 0. charCount is the distance from the first character to
    // just past the last token, plus 3: VAR INT A ends at 9, which gives 12.
    struct Case {
        const char* name;
        int line, lineCount, charPos, charCount, file;
    };
    const Case cases[] = {
        {"A", 1, 1, 0, 9 + 3, 0},           // ends at the ";" after A
        {"F", 2, 3, 11, 28 - 11 + 3, 0},    // FUNC on line 2 to the "}" on line 4
        {"S", 5, 1, 30, 50 - 30 + 3, 0},    // to the closing quotation mark
        {"B", 1, 1, 0, 12, 1},
    };
    for (const Case& c : cases) {
        const zCScriptSymbol* s = p.FindSymbol(c.name);
        ASSERT_NE(s, nullptr);
        int line, count, pos, chars;
        s->GetPosition(line, count, pos, chars);
        EXPECT_EQ(line, c.line) << c.name;
        EXPECT_EQ(count, c.lineCount) << c.name;
        EXPECT_EQ(pos, c.charPos) << c.name;
        EXPECT_EQ(chars, c.charCount) << c.name;
        EXPECT_EQ(s->GetFileIndex(), c.file) << c.name;
    }
    EXPECT_EQ(p.GetSourceFileName(1), "SECOND.D");
}

TEST_F(DeclTest, PositionsBeyondHalfAMillionLinesAreKept) {
    // 2^19 lines and 2^24 characters were once the end of a source file.
    const int lines = (1 << 19) + 10;
    std::string text(static_cast<size_t>(lines), '\n');
    text.insert(0, std::string(1 << 24, ' '));
    text += "VAR INT A;\nVAR INT B;";
    zCScriptParser p;
    ASSERT_TRUE(Parse(p, text.c_str())) << LastError();
    int line, count, pos, chars;
    p.FindSymbol("B")->GetPosition(line, count, pos, chars);
    // A stands on line lines + 1, after that many newlines, and B one line further.
    EXPECT_EQ(line, lines + 2);
    EXPECT_EQ(count, 1);
    // The spaces, the newlines and the 11 characters of the line declaring A come before B.
    EXPECT_EQ(pos, (1 << 24) + lines + 11);
    EXPECT_EQ(chars, 12);
}

// Nothing is linked or run here; the values must be in the symbols as soon as the source is
// parsed. Later constants read earlier ones, so the order of the declarations matters.
TEST_F(DeclTest, ConstantValuesAreFoldedAtCompileTime) {
    zCScriptParser p;
    ASSERT_TRUE(Parse(p,
                      "CONST INT A[3] = {1, 2, 1+2};\n"
                      "CONST INT B = A;\n"
                      "CONST INT B2 = A * 2 + 1;\n"
                      "CONST INT PREC = 2 + 3 * 4 - 8 / 2 % 3;\n"
                      "CONST INT NEG = -A[2] * -(1 + 1);\n"
                      "CONST INT BITS = 1 | 2 & 3;\n"
                      "CONST INT CMP[6] = {1 < 2, 2 <= 1, 3 == 3, 3 != 3, 2 > 1 && 0, 0 || 7};\n"
                      "CONST INT UN[3] = {!0, !5, ~0};\n"
                      "CONST INT SH[3] = {1 << 33, -7 >> 1, 1 << 31};\n"
                      "CONST INT DIV[6] = {7 / -2, 7 % -2, 7 / 0, 7 % 0, -2147483648 / -1, -2147483648 % -1};\n"
                      "CONST INT WRAP[2] = {2147483647 + 1, 65536 * 65536};\n"
                      "VAR INT V;\n"
                      "CONST INT SET = V = 5;\n"
                      "CONST INT ADD = V += 2;\n"
                      "CONST FLOAT F[2] = {1.5, -2};\n"
                      "CONST STRING S[2] = {\"a\", \"Bc\"};\n"
                      "CONST STRING ONE = \"One\";\n"
                      "FUNC VOID G() {};\n"
                      "CONST FUNC FN[2] = {G, g};\n"))
        << LastError();
    struct Case {
        const char* name;
        std::vector<int> values;
    };
    // Some results worth following: PREC is 2 + 12 - 4 % 3 = 13, and NEG is -3 * -2 = 6. A shift
    // by 33 acts as a shift by 1. Dividing by zero yields 0, and INT_MIN / -1 stays INT_MIN. Sums
    // and products wrap at 32 bits. SET and ADD assign to V on the way, so V goes to 5 and then to
    // 7, while each constant keeps the value its own expression had.
    const Case cases[] = {
        {"A", {1, 2, 3}},
        {"B", {1}},
        {"B2", {3}},
        {"PREC", {2 + 12 - 4 % 3}},
        {"NEG", {6}},
        {"BITS", {3}},
        {"CMP", {1, 0, 1, 0, 0, 1}},
        {"UN", {1, 0, -1}},
        {"SH", {2, -4, INT_MIN}},
        {"DIV", {-3, 1, 0, 0, INT_MIN, 0}},
        {"WRAP", {INT_MIN, 0}},
        {"V", {7}},
        {"SET", {5}},
        {"ADD", {7}},
    };
    for (const Case& c : cases) {
        // Compares as many elements as the case lists; B, for one, has just the first element of
        // A.
        for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(IntOf(p, c.name, static_cast<int>(k)), c.values[k]) << c.name << "[" << k << "]";
    }
    float f0, f1;
    p.FindSymbol("F")->GetFloatValue(f0, 0);
    p.FindSymbol("F")->GetFloatValue(f1, 1);
    EXPECT_EQ(f0, 1.5f);
    // The literal -2 is written without a decimal point and still ends up as a float.
    EXPECT_EQ(f1, -2.0f);
    EXPECT_EQ(p.GetStringElement(p.FindSymbolIndex("S"), 0), "a");
    EXPECT_EQ(p.GetStringElement(p.FindSymbolIndex("S"), 1), "Bc");
    EXPECT_EQ(p.GetStringElement(p.FindSymbolIndex("ONE"), 0), "One");
    // A function constant holds function symbol indices, as an int.
    const zCScriptSymbol* fn = p.FindSymbol("FN");
    EXPECT_EQ(fn->GetType(), zPAR_TYPE_INT);
    EXPECT_EQ(IntOf(p, "FN", 0), p.FindSymbolIndex("G"));
    // The second element was written as g and resolves to the same function.
    EXPECT_EQ(IntOf(p, "FN", 1), p.FindSymbolIndex("G"));
}

// A class member in a constant expression is read and written through the
// current instance's object.
TEST_F(DeclTest, ConstantExpressionsReachClassMembersThroughTheCurrentInstance) {
    // Twelve bytes hold HP at offset 0 and the two elements of ARR at offset 4.
    zCScriptBlock block(12);
    block.SetInt(0, 21);
    // This symbol belongs to no parser and is not named THING. The expressions reach the block
    // because it is bound to the current instance.
    zCScriptSymbol inst("I", zPAR_TYPE_INSTANCE, 1);
    inst.SetBoundObject(&block);
    // The current instance is shared by all parsers, so it has to be set before the source is
    // parsed.
    zCScriptSymbol::SetCurrentInstance(&inst);
    zCScriptParser p;
    // The result is kept and asserted later: a failing assertion here would leave the test with
    // the current instance still pointing at the local symbol.
    const bool parsed = Parse(p,
                              "CLASS C_THING { VAR INT HP; VAR INT ARR[2]; };\n"
                              "INSTANCE THING(C_THING);\n"
                              "CONST INT X = THING.HP * 2;\n"
                              "CONST INT Y = THING.ARR[1] = 9;\n"
                              "CONST INT Z = THING.HP += 1;\n");
    // Must come before the assertions, for the reason above.
    zCScriptSymbol::SetCurrentInstance(nullptr);
    ASSERT_TRUE(parsed) << LastError();
    // HP was set to 21 before parsing, and 21 * 2 = 42.
    EXPECT_EQ(IntOf(p, "X", 0), 42);
    EXPECT_EQ(IntOf(p, "Y", 0), 9);
    // The assignment inside the constant's expression has changed the object as well, at element 1
    // of the array at offset 4.
    EXPECT_EQ(block.GetInt(4, 1), 9);
    // The value of += is the sum, 21 + 1, and the object holds the same number afterwards.
    EXPECT_EQ(IntOf(p, "Z", 0), 22);
    EXPECT_EQ(block.GetInt(0), 22);
}

TEST_F(DeclTest, NamesAreCaseInsensitiveAndLocalsHideGlobals) {
    zCScriptParser p;
    ASSERT_TRUE(Build(p,
                      "var int Counter;\n"
                      "var int x;\n"
                      "Func Int Bump(Var Int X) { COUNTER = counter + x; x = 100; return CoUnTeR; };\n"))
        << LastError();
    // COUNTER starts at 0 and keeps its value between the calls: 0 + 5 = 5, then 5 + 2 = 7.
    EXPECT_EQ(*p.CallScriptFunction(p.FindSymbolIndex("bump"), 5), 5);
    EXPECT_EQ(*p.CallScriptFunction(p.FindSymbolIndex("BUMP"), 2), 7);
    EXPECT_EQ(IntOf(p, "X"), 0);      // the global x was never touched
    // A parameter is a symbol like any other, so the 100 assigned in the body is still there after
    // the call.
    EXPECT_EQ(IntOf(p, "BUMP.X"), 100);
}

TEST_F(DeclTest, ParametersArePoppedLastFirst) {
    zCScriptParser p;
    ASSERT_TRUE(Parse(p,
                      "CLASS C { VAR INT HP; };\n"
                      "FUNC INT F(VAR INT X, VAR STRING S, VAR FLOAT G, VAR FUNC H, VAR C I) { RETURN X; };\n"))
        << LastError();
    EXPECT_EQ(ctest::FileTree(p), "func:F i:F.I assign74 F.H assign72 F.G assign73 F.S assign70 F.X = X ret end");
}

// An empty error text means that the source must compile and link.
struct ErrorCase {
    std::string source;
    std::string error;
};

void ExpectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        zScriptNoteError(zSTRING());
        zCScriptParser p;
        // Gives the table an external, so that a script function of the same name can be refused
        // as a redefinition.
        p.RegisterExternal("EXT", []() { return 0; }, 0, zPAR_TYPE_INT);
        const int r = p.CompileSourceText("T.D", c.source);
        // Linking is tried only after a successful compilation, because an error message may come
        // from either step.
        const int linked = r == 0 ? p.LinkCode() : -1;
        EXPECT_EQ(zScriptLastError(), c.error) << c.source;
        // Both sides are truth values: success is demanded exactly where no error is expected.
        EXPECT_EQ(r == 0 && linked == 0, c.error.empty()) << c.source;
        // Nothing more is compiled or linked after an error.
        if (!c.error.empty()) {
            EXPECT_EQ(p.LinkCode(), -1) << c.source;
            // This source has no fault of its own, so the refusal can come from the earlier error
            // alone.
            EXPECT_EQ(p.CompileSourceText("U.D", "VAR INT OK;"), -1) << c.source;
        }
    }
}

TEST_F(DeclTest, DeclarationErrors) {
    const std::string cls = "CLASS C { VAR INT HP; };\nPROTOTYPE P (C) {};\n";
    // 4096 parameters, P0 to P4095, go past the limit on a function's parameter count. Written as
    // a loop, since the list is far too long to spell out.
    std::string manyParams = "FUNC VOID F(";
    for (int i = 0; i < 4096; ++i) manyParams += (i ? ", VAR INT P" : "VAR INT P") + std::to_string(i);
    manyParams += ") {};";
    // Most messages end with the line where the parser stopped. An instance may be derived from a
    // prototype, but a prototype may not, hence the error for Q. Negative array sizes are refused
    // with the same text as those that are too large.
    ExpectErrors({
        {"FUNC VOID F() { X = 1; };", "Unknown identifier : X ( line 1 )"},
        {"FUNC VOID F() {\n VAR INT A, B; };", "Expected 'VAR' ( line 2 )"},
        {"VAR INT A;\n\nvar int a;", "Redefined identifier : A ( line 3 )"},
        {"FUNC VOID F(VAR INT X) {};\nVAR INT F.X;", "Redefined identifier : F.X ( line 2 )"},
        {"FUNC VOID EXT() {};", "Redefined identifier : EXT ( line 1 )"},
        {cls + "INSTANCE 9X (C);", "Syntax Error. First letter is a digit. Tnstancename : 9X ( line 3 )"},
        {cls + "PROTOTYPE 9P (C) {};", "Syntax Error. First letter is a digit in prototypename. ( line 3 )"},
        {cls + "INSTANCE X (NOPE);", "Not a valid class or prototype name :NOPE ( line 3 )"},
        {cls + "PROTOTYPE Q (P) {};", "Not a valid class or prototype name :P ( line 3 )"},
        {cls + "INSTANCE A (P); INSTANCE A (C);", "Redefined identifier : A ( line 3 )"},
        {"FUNC VOID F(INT X) {};", "Expected ')' ( line 1 )"},
        {"FOO;", "Syntax error : FOO ( line 1 )"},
        {"VAR INT A", "Expected ';' ( line 1 )"},
        {"VAR NOPE X;", "Syntax error : NOPE ( line 1 )"},
        {"FUNC NOPE F() {};", "Syntax error : NOPE ( line 1 )"},
        {"FUNC FUNC F() {};", "Syntax error : FUNC ( line 1 )"},
        {"CONST FUNC G = NOPE;", "Unknown identifier : NOPE ( line 1 )"},
        {"CONST INT A = B;", "Unknown Var 'B'. ( line 1 )"},
        {"FUNC INT F() { RETURN 1; };\nCONST INT A = 1 + F();", "Error in EvalLeaf. ( line 2 )"},
        {"CONST STRING T = \"x\"; CONST INT A = T = 1;", "Wrong type : T ( line 1 )"},
        {"CONST INT A[2] = {1, 2;", "Expected '}' ( line 1 )"},
        {"CONST INT A[2] = 1, 2;", "Expected '{' ( line 1 )"},
        {"CONST INT A = ;", "Syntax error : ; ( line 1 )"},
        {"CONST STRING A = B;", "Expected '\"' ( line 1 )"},
        {"VAR INT A[4096];", "ele < 4096 ( line 1 )"},
        {"VAR INT A[-1];", "ele < 4096 ( line 1 )"},
        {"VAR INT A[2;", "Expected ']' ( line 1 )"},
        {manyParams, "in_func->ele < 4095 ( line 1 )"},
        {"CLASS C { HP = 1; };", "Syntax error : HP ( line 1 )"},
        {"CLASS C { VAR INT HP; } VAR INT X;", "Expected ';' ( line 1 )"},
    });
}

TEST_F(DeclTest, ArraySizesFromConstants) {
    zCScriptParser p;
    // A failure is wanted here. A[N] gets 3 elements; B[-N] asks for -3 and stops the compilation,
    // so Z is not reached.
    ASSERT_TRUE(Parse(p, "CONST INT N = 3; VAR INT A[N]; VAR INT B[-N]; VAR STRING Z[0];") == false);
    EXPECT_EQ(LastError(), "ele < 4096 ( line 1 )");
    // What was declared before the error remains in the table.
    EXPECT_EQ(p.FindSymbol("A")->GetElementCount(), 3);

    zCScriptParser q;
    // A size may be a number or a constant, with a minus sign if need be, but not a sum: after N
    // the parser wants the closing bracket.
    ASSERT_TRUE(Parse(q, "CONST INT N = 3; VAR STRING Z[0]; VAR INT B[N + 1];") == false);
    EXPECT_EQ(LastError(), "Expected ']' ( line 1 )");
    // A size of 0 is accepted and gives a symbol without elements.
    EXPECT_EQ(q.FindSymbol("Z")->GetElementCount(), 0);
}

}  // namespace
