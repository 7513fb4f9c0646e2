// Code generation: the bytes each construct emits, member accesses, hidden
// string constants, instance code, generation errors, and the example
// programs compiled and run.
#include "engine/script/tests/zCompiler_testsupport.h"
#include "engine/script/tests/zParserAccess_testsupport.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

using CodeTest = CompilerTest;
using Bytes = std::vector<uint8_t>;

// Spells out the expected bytes by hand, opcode by opcode, so that a test compares the compiler's
// output with a fixed sequence and not with another run of the compiler.
struct Emit {
    Bytes b;
    Emit& Op(uint8_t op) {
        b.push_back(op);
        return *this;
    }
    Emit& Op(uint8_t op, int32_t v) {
        b.push_back(op);
        dat::PutInt(b, v);
        return *this;
    }
    Emit& Arr(int32_t sym, uint8_t k) {
        Op(dat::PUSHARR, sym);
        b.push_back(k);
        return *this;
    }
};

// The code from a function's code position to the end of the code, or its
// first n bytes.
Bytes CodeOf(zCScriptParser& p, const char* function, size_t n = SIZE_MAX) {
    const zCScriptSymbol* fn = p.FindSymbol(function);
    // An unknown function gives no bytes, so the comparison in the test fails instead of reading
    // through a null pointer.
    if (!fn) return {};
    const uint8_t* code = p.GetCodeStack().GetBuffer();
    // A function's symbol holds where its code starts but not where it ends, hence the count runs
    // to the end of all code. Callers pass n unless their function comes last.
    const size_t all = static_cast<size_t>(p.GetCodeStack().GetSize() - fn->GetValueWord());
    return Bytes(code + fn->GetValueWord(), code + fn->GetValueWord() + std::min(n, all));
}

int Idx(const zCScriptParser& p, const char* name) { return p.FindSymbolIndex(name); }

TEST_F(CodeTest, EmittedCodeOfStatements) {
    // One program covers all the cases below. VALUES is declared last on purpose of its check,
    // which compares everything up to the end of the code.
    zCScriptParser p;
    ASSERT_TRUE(Build(p,
                      "VAR INT X; VAR INT Y; VAR INT A; VAR INT B; VAR INT ARR[300];\n"
                      "CLASS C { VAR INT HP; }; INSTANCE I (C); VAR FUNC CB;\n"
                      "FUNC VOID ASSIGN() { X = Y + 1; };\n"
                      "FUNC VOID COND() { IF A == 0 { B = 1; }; };\n"
                      "FUNC INT F(VAR INT P, VAR STRING S) { RETURN P; };\n"
                      "FUNC VOID CALLS() { F(3, \"x\"); F(4, \"x\"); };\n"
                      "FUNC VOID ELEMS() { ARR[0] = ARR[1] + ARR[255]; };\n"
                      "FUNC VOID ELSES() { IF A { X = 1; } ELSE IF B { X = 2; } ELSE { X = 3; }; };\n"
                      "FUNC VOID VALUES() { X = I; CB = VALUES; };\n"))
        << LastError();
    const auto at = [&](const char* fn, size_t n) { return CodeOf(p, fn, n); };
    Emit assign;
    // The right operand is pushed before the left one: Y + 1 pushes 1, then Y. The target of the
    // assignment comes after the finished value.
    assign.Op(dat::PUSHINT, 1).Op(dat::PUSHVAR, Idx(p, "Y")).Op(dat::ADD).Op(dat::PUSHVAR, Idx(p, "X")).Op(dat::ASSIGN).Op(dat::RET);
    EXPECT_EQ(at("ASSIGN", assign.b.size()), assign.b);

    // Jump targets are absolute positions, so the function's start is added to the distance.
    const int cond = p.FindSymbol("COND")->GetValueWord();
    Emit c;
    // The condition takes 5 + 5 + 1 bytes and the jump 5, which makes 16; the body adds 5 + 5 + 1
    // = 11. The jump therefore lands at 27, on the closing RET.
    c.Op(dat::PUSHINT, 0).Op(dat::PUSHVAR, Idx(p, "A")).Op(dat::EQ).Op(dat::JUMPF, cond + 27);
    c.Op(dat::PUSHINT, 1).Op(dat::PUSHVAR, Idx(p, "B")).Op(dat::ASSIGN).Op(dat::RET);
    EXPECT_EQ(at("COND", c.b.size()), c.b);

    Emit f;
    // The function starts by popping its parameters, S before P because the last argument is on
    // top. The string needs an assignment opcode of its own.
    f.Op(dat::PUSHVAR, Idx(p, "F.S")).Op(dat::ASSIGNSTR).Op(dat::PUSHVAR, Idx(p, "F.P")).Op(dat::ASSIGN);
    // The first RET belongs to the RETURN statement, the second closes the function whether or not
    // it can be reached.
    f.Op(dat::PUSHVAR, Idx(p, "F.P")).Op(dat::RET).Op(dat::RET);
    EXPECT_EQ(at("F", f.b.size()), f.b);

    // Each literal makes a hidden constant of its own, numbered from 10000.
    const int lit = Idx(p, "\xFF" "10000");
    ASSERT_GT(lit, 0);
    // Both calls pass the same text "x", yet the second literal has a symbol of its own right
    // after the first. The string here is split after \xFF because the digits would otherwise be
    // read as part of the hex escape.
    EXPECT_EQ(Idx(p, "\xFF" "10001"), lit + 1);
    EXPECT_EQ(p.GetStringElement(lit + 1, 0), "x");
    EXPECT_TRUE(p.FindSymbol("\xFF" "10001")->HasFlag(zPAR_FLAG_CONST));
    const int fpos = p.FindSymbol("F")->GetValueWord();
    Emit calls;
    // Arguments go on the stack from left to right. The operand of CALL is the code position of F,
    // not its symbol index.
    calls.Op(dat::PUSHINT, 3).Op(dat::PUSHVAR, lit).Op(dat::CALL, fpos);
    calls.Op(dat::PUSHINT, 4).Op(dat::PUSHVAR, lit + 1).Op(dat::CALL, fpos).Op(dat::RET);
    EXPECT_EQ(at("CALLS", calls.b.size()), calls.b);

    Emit e;
    // Element 0 is reached by a plain PUSHVAR; elements 1 and 255 need the element push. As
    // before, the right operand ARR[255] comes first.
    e.Arr(Idx(p, "ARR"), 255).Arr(Idx(p, "ARR"), 1).Op(dat::ADD).Op(dat::PUSHVAR, Idx(p, "ARR")).Op(dat::ASSIGN);
    EXPECT_EQ(at("ELEMS", e.b.size()), e.b);

    // An instance in an int expression and a function as a value stand for
    // their symbol indices.
    Emit v;
    // Both values travel as PUSHINT; the assignment opcode differs, ASSIGN for the int and
    // ASSIGNFUNC for the function variable.
    v.Op(dat::PUSHINT, Idx(p, "I")).Op(dat::PUSHVAR, Idx(p, "X")).Op(dat::ASSIGN);
    v.Op(dat::PUSHINT, Idx(p, "VALUES")).Op(dat::PUSHVAR, Idx(p, "CB")).Op(dat::ASSIGNFUNC).Op(dat::RET);
    EXPECT_EQ(CodeOf(p, "VALUES"), v.b);

    // Every jump goes forward, so the interpreter accepts the code.
    EXPECT_EQ(zCScriptParserTestAccess::VerifyCode(p), 1);
    EXPECT_EQ(Fatals(), 0);
}

// The same member name occurs in two classes, and the accesses are made both inside an instance
// and inside a plain function, where the emitted code differs.
TEST_F(CodeTest, MemberAccessesSelectTheirInstance) {
    zCScriptParser p;
    ASSERT_TRUE(Build(p,
                      "CLASS C { VAR INT HP; };\n"
                      "CLASS D { VAR INT HP; };\n"
                      "VAR C SELF; VAR C OTHER; VAR D THIRD;\n"
                      "FUNC VOID TAKE(VAR C WHO) {};\n"
                      "INSTANCE I (C) { HP = 1; OTHER.HP = 2; THIRD.HP = 3; TAKE(SELF); TAKE(NULL); TAKE(OTHER); };\n"
                      "FUNC VOID FN() { SELF.HP = 4; };\n"))
        << LastError();
    // C and D each have their own HP symbol, so the index in the code shows which class was
    // picked.
    const int chp = Idx(p, "C.HP"), dhp = Idx(p, "D.HP");
    const int take = p.FindSymbol("TAKE")->GetValueWord();
    Emit i;
    // The instance's own HP needs no SETINST, and none is expected for OTHER.HP either, where
    // OTHER has the same class C.
    i.Op(dat::PUSHINT, 1).Op(dat::PUSHVAR, chp).Op(dat::ASSIGN);
    i.Op(dat::PUSHINT, 2).Op(dat::PUSHVAR, chp).Op(dat::ASSIGN);
    // THIRD has class D, so its object is selected first. SETINST stands after the value and
    // directly before the member it applies to.
    i.Op(dat::PUSHINT, 3).Op(dat::SETINST, Idx(p, "THIRD")).Op(dat::PUSHVAR, dhp).Op(dat::ASSIGN);
    i.Op(dat::PUSHINST, Idx(p, "I")).Op(dat::CALL, take);
    // NULL is pushed as symbol index 0.
    i.Op(dat::PUSHINST, 0).Op(dat::CALL, take);
    i.Op(dat::PUSHINST, Idx(p, "OTHER")).Op(dat::CALL, take).Op(dat::RET);
    EXPECT_EQ(CodeOf(p, "I", i.b.size()), i.b);
    Emit fn;
    // A function has no instance of its own, so SELF is an ordinary variable here and has to be
    // selected like any other.
    fn.Op(dat::PUSHINT, 4).Op(dat::SETINST, Idx(p, "SELF")).Op(dat::PUSHVAR, chp).Op(dat::ASSIGN).Op(dat::RET);
    EXPECT_EQ(CodeOf(p, "FN"), fn.b);
}

TEST_F(CodeTest, InstancesRunTheirPrototypeFirst) {
    zCScriptParser p;
    ASSERT_TRUE(Build(p,
                      "CLASS C { VAR INT HP; };\n"
                      "PROTOTYPE P (C) { HP = 1; };\n"
                      "INSTANCE X (P);\n"
                      "INSTANCE A, B (P) { HP = 2; };\n"
                      "INSTANCE Y (C);\n"))
        << LastError();
    const int ppos = p.FindSymbol("P")->GetValueWord();
    Emit x;
    // An instance without a body still gets code: the five-byte call of its prototype and a RET,
    // six bytes together.
    x.Op(dat::CALL, ppos).Op(dat::RET);
    EXPECT_EQ(CodeOf(p, "X", 6), x.b);
    // Names listed first run the prototype once more for each following name.
    Emit ab;
    // A starts at the first call and B at the second; the body after them is shared. Running A
    // therefore executes the prototype twice, running B once.
    ab.Op(dat::CALL, ppos).Op(dat::CALL, ppos).Op(dat::PUSHINT, 2).Op(dat::PUSHVAR, Idx(p, "C.HP")).Op(dat::ASSIGN).Op(dat::RET);
    EXPECT_EQ(CodeOf(p, "A", ab.b.size()), ab.b);
    // Five bytes is the length of one CALL with its operand.
    EXPECT_EQ(p.FindSymbol("B")->GetValueWord(), p.FindSymbol("A")->GetValueWord() + 5);
    // With a class as parent there is no prototype to call, which leaves the RET alone. Y is
    // declared last, so no length is needed.
    EXPECT_EQ(CodeOf(p, "Y"), Bytes{dat::RET});
}

TEST_F(CodeTest, ExternalsAreCalledByTheirSymbol) {
    zCScriptParser p;
    // The return type is given first, then the two parameter types. Popping yields the last
    // argument first, so b is read before a.
    p.RegisterExternal("ADDX", []() {
        zCScriptParser* cur = zCScriptParser::GetCurrent();
        int a, b;
        cur->PopInt(b);
        cur->PopInt(a);
        cur->ReturnInt(a * 10 + b);
        return 0;
    }, zPAR_TYPE_INT, zPAR_TYPE_INT, zPAR_TYPE_INT);
    ASSERT_TRUE(Build(p, "FUNC INT T() { RETURN ADDX(1, 2); };")) << LastError();
    Emit t;
    // CALLEXT carries the symbol index of the external, where CALL carries a code position.
    t.Op(dat::PUSHINT, 1).Op(dat::PUSHINT, 2).Op(dat::CALLEXT, Idx(p, "ADDX")).Op(dat::RET).Op(dat::RET);
    EXPECT_EQ(CodeOf(p, "T"), t.b);
    // The order of the arguments shows in the result: 1 * 10 + 2 = 12, while swapped ones would
    // give 21.
    EXPECT_EQ(*p.CallScriptFunction(Idx(p, "T")), 12);
    EXPECT_EQ(p.FindSymbol("ADDX")->GetValueWord(), 1);  // the registration's handle, untouched
}

// These errors appear when the code is generated: CompileSourceText accepts each source and
// LinkCode then fails. The messages give the file name but no line.
TEST_F(CodeTest, GenerationErrorsNameTheFile) {
    struct Case {
        std::string source;
        std::string error;
    };
    // Each source has one fault, and the expected message is compared in full. The limits are
    // tried at both ends: -1 and the element count itself, and 256 for an array that is larger
    // than that.
    const Case cases[] = {
        {"VAR INT A[4]; FUNC VOID G() { A[4] = 1; };",
         "T.D: Buuuuhhhh, Pfiffe, Unmut : Array-Index out of Range : A[ 4 ]"},
        {"VAR INT A[4]; FUNC VOID G() { A[-1] = 1; };",
         "T.D: Buuuuhhhh, Pfiffe, Unmut : Array-Index out of Range : A[ -1 ]"},
        {"VAR INT A; FUNC VOID G() { A[1] = 1; };", "T.D: Buuuuhhhh, Pfiffe, Unmut : Array-Index out of Range : A[ 1 ]"},
        // The element push holds the index in one byte.
        {"VAR INT A[300]; FUNC VOID G() { A[256] = 1; };",
         "T.D: Buuuuhhhh, Pfiffe, Unmut : Array-Index out of Range : A[ 256 ]"},
        {"FUNC VOID F(VAR INT X) { X[1] = 1; };", "T.D: Buuuuhhhh, Pfiffe, Unmut : Array-Index out of Range : F.X[ 1 ]"},
        {"VAR STRING S; VAR INT X; FUNC VOID G() { X = S; };", "T.D: Wrong type : S"},
        {"VAR INT X; FUNC VOID G() { X = G; };", "T.D: Wrong type : G"},
        {"VAR INT X; FUNC VOID G() { X = Y + 1; };", "T.D: Unknown identifier : Y"},
        {"VAR FUNC CB; VAR INT X; FUNC VOID G() { CB = X; };", "T.D: Wrong type : X"},
        {"VAR FUNC CB; FUNC VOID G() { CB = NOPE; };", "T.D: Unknown identifier : NOPE"},
        {"CLASS C { VAR INT HP; }; CLASS D { VAR INT HP; }; VAR D OTHER; FUNC VOID T(VAR C WHO) {};\n"
         "FUNC VOID G() { T(OTHER); };",
         "T.D: Wrong type OTHER - Expected C"},
        {"CLASS C { VAR INT HP; }; FUNC VOID T(VAR C WHO) {}; VAR INT X; FUNC VOID G() { T(X); };",
         "T.D: Wrong type : X"},
        {"CLASS C { VAR INT HP; }; FUNC VOID T(VAR C WHO) {}; FUNC VOID G() { T(NOBODY); };",
         "T.D: Unknown identifier : NOBODY"},
        {"CLASS C { VAR INT HP; }; VAR INT X; FUNC VOID G() { X = C.HP; };", "T.D: Unknown identifier : C.HP"},
        // A member named through no instance at all.
        {"CLASS C { VAR INT HP; }; VAR INT X; FUNC VOID G() { X = NOPE.C.HP; };",
         "T.D: Unknown identifier : NOPE.C.HP"},
    };
    // Bytes of a damaged file in a name are shown escaped, not as they are.
    {
        // Clears the last error, so that text left by an earlier case cannot be taken for this
        // one's.
        zScriptNoteError(zSTRING());
        zCScriptParser p;
        ASSERT_EQ(p.CompileSourceText("T.D", "VAR INT X; FUNC VOID G() { X = Ya\xe4\xff + 1; };"), 0) << LastError();
        EXPECT_EQ(p.LinkCode(), -1);
        const std::string error = LastError();
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // test of the prefix. The name appears in capitals, as names are kept.
        EXPECT_EQ(error.rfind("T.D: Unknown identifier : YA\\x", 0), 0u) << error;
        EXPECT_NE(error.find("\\xFF"), std::string::npos) << error;
        // The whole message must be printable ASCII, so no raw byte of the name may slip through
        // anywhere.
        for (const char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << error;
    }
    for (const Case& c : cases) {
        // Every case gets a fresh parser, because an error stays with the parser it occurred in.
        zScriptNoteError(zSTRING());
        zCScriptParser p;
        ASSERT_EQ(p.CompileSourceText("T.D", c.source), 0) << c.source << " " << LastError();
        EXPECT_EQ(p.LinkCode(), -1) << c.source;
        EXPECT_EQ(LastError(), c.error) << c.source;
        EXPECT_EQ(p.HasErrors(), 1);
        // A second attempt must fail as well: the error is not forgotten after it was reported
        // once.
        EXPECT_EQ(p.LinkCode(), -1) << c.source;
    }
}

// ---------------------------------------------------------------------------
// Programs

class ProgramTest : public CodeTest {
protected:
    // Compiles the common program into p before each test. If that fails, the assertion ends the
    // set-up with a fatal failure and the test body is not run.
    void SetUp() override {
        // The base fixture has to be ready before anything is compiled.
        CodeTest::SetUp();
        ASSERT_TRUE(Build(p,
                          "FUNC INT SUB(VAR INT A, VAR INT B) { RETURN A - B; };\n"
                          "FUNC INT P1() { RETURN 2 + 3 * 4; };\n"
                          "FUNC INT P2() { RETURN 8 - 2 - 1; };\n"
                          "FUNC INT P3() { RETURN 1 | 2 & 3; };\n"
                          "FUNC INT P4() { RETURN 7 / -2; };\n"
                          "FUNC INT P5() { RETURN -7 >> 1; };\n"
                          "FUNC INT SIGN(VAR INT X) { IF X < 0 { RETURN -1; } ELSE IF X == 0 { RETURN 0; } ELSE { "
                          "RETURN 1; }; RETURN 99; };\n"
                          "FUNC INT FACT(VAR INT N) { IF N <= 1 { RETURN 1; }; RETURN N * FACT(N - 1); };\n"
                          "CLASS C_THING { VAR INT HP; VAR STRING NAME; VAR INT TAB[3]; };\n"
                          "PROTOTYPE P_THING (C_THING) { HP = 10; NAME = \"Base\"; };\n"
                          "INSTANCE I_ONE (P_THING) { HP = HP + 5; TAB[2] = 7; };\n"
                          "CONST INT A[3] = {1, 2, 1+2}; CONST INT B = A * 2 + 1;\n"
                          "VAR STRING OUT; VAR FLOAT FL;\n"
                          "FUNC STRING GREET(VAR STRING WHO) { RETURN WHO; };\n"
                          "FUNC VOID SAY() { OUT = GREET(\"Hello\"); FL = 2.5; };\n"
                          "VAR INT COUNT; FUNC VOID BUMP() { COUNT += 1; COUNT *= 10; COUNT -= 4; COUNT /= 3; };\n"))
            << LastError();
    }
    // Dereferences the result without a check, so the name must be that of a function in the
    // program. For VOID functions the tests ignore the value.
    int Call(const char* fn) { return *p.CallScriptFunction(p.FindSymbolIndex(fn)); }
    template <class... A>
    int Call(const char* fn, A... args) {
        return *p.CallScriptFunction(p.FindSymbolIndex(fn), args...);
    }
    // Created anew for each test, so variables changed by one test do not carry over into another.
    zCScriptParser p;
};

TEST_F(ProgramTest, ExampleProgramsGiveTheirResults) {
    // Subtraction shows mixed-up arguments at once: swapping them would turn 7 into -7.
    EXPECT_EQ(Call("SUB", 10, 3), 7);
    EXPECT_EQ(Call("SUB", 3, 10), -7);
    const zCScriptSymbol* sub = p.FindSymbol("SUB");
    // For a function these are the number of parameters, CONST | RETURN = 1 + 2, and the return
    // type INT.
    EXPECT_EQ(sub->GetElementCount(), 2);
    EXPECT_EQ(sub->GetFlags(), 3);
    EXPECT_EQ(sub->GetAddressWord(), 2);
    Emit code;
    code.Op(dat::PUSHVAR, Idx(p, "SUB.B")).Op(dat::ASSIGN).Op(dat::PUSHVAR, Idx(p, "SUB.A")).Op(dat::ASSIGN);
    code.Op(dat::PUSHVAR, Idx(p, "SUB.B")).Op(dat::PUSHVAR, Idx(p, "SUB.A")).Op(dat::SUB).Op(dat::RET).Op(dat::RET);
    // Two parameters at 5 + 1 bytes make 12; two pushes, SUB and two RETs make another 13.
    EXPECT_EQ(code.b.size(), 25u);
    EXPECT_EQ(CodeOf(p, "SUB", 25), code.b);

    // Multiplication binds tighter: 2 + 12.
    EXPECT_EQ(Call("P1"), 14);
    // Subtraction groups from the left, (8 - 2) - 1 = 5; from the right it would be 7.
    EXPECT_EQ(Call("P2"), 5);
    EXPECT_EQ(Call("P3"), 3);
    // Division cuts toward zero, so -3.5 becomes -3.
    EXPECT_EQ(Call("P4"), -3);
    // The shift keeps the sign and rounds down: -7 >> 1 is -4, where a division by 2 would give
    // -3.
    EXPECT_EQ(Call("P5"), -4);
    // The three calls take the three branches in turn; a result of 99 would mean that a RETURN did
    // not leave the function.
    EXPECT_EQ(Call("SIGN", -5), -1);
    EXPECT_EQ(Call("SIGN", 0), 0);
    EXPECT_EQ(Call("SIGN", 7), 1);
    // No call frames: the left operand N is read through its reference
    // after the recursive call has changed it.
    EXPECT_EQ(Call("FACT", 3), 1);
    EXPECT_EQ(Call("FACT", 1), 1);
    // An array without an index means its element 0, so B is 1 * 2 + 1.
    EXPECT_EQ(IntOf(p, "B"), 3);
    Call("SAY");
    // The text passes through a parameter and a return value, and keeps its small letters although
    // names do not.
    EXPECT_EQ(p.GetStringElement(p.FindSymbolIndex("OUT"), 0), "Hello");
    float fl;
    p.FindSymbol("FL")->GetFloatValue(fl, 0);
    // Exact comparison works because 2.5 has an exact binary form.
    EXPECT_EQ(fl, 2.5f);
    Call("BUMP");
    // Starting from 0, the four statements give 1, 10, 6 and 2.
    EXPECT_EQ(IntOf(p, "COUNT"), 2);
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(ProgramTest, InstancesInitialiseTheirObjects) {
    // HP takes 4 bytes, NAME 20 and TAB 3 * 4.
    EXPECT_EQ(p.GetClassSize("C_THING"), 36);
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "C_THING.HP"), 0);
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "C_THING.NAME"), 4);
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "C_THING.TAB"), 24);
    zCScriptBlock block(36);
    EXPECT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &block), 1);
    // The prototype sets 10 and the instance then adds 5, which works only in that order.
    EXPECT_EQ(block.GetInt(0), 15);
    EXPECT_EQ(block.GetString(4), "Base");
    // The second argument picks the element. TAB[0] and TAB[1] are not assigned by the scripts and
    // must stay zero.
    EXPECT_EQ(block.GetInt(24, 0), 0);
    EXPECT_EQ(block.GetInt(24, 1), 0);
    EXPECT_EQ(block.GetInt(24, 2), 7);
    zCScriptBlock other(36);
    // A prototype is no instance, so it cannot initialise an object and 0 comes back.
    EXPECT_EQ(p.InitInstanceObject(zSTRING("P_THING"), &other), 0);
    EXPECT_EQ(Fatals(), 0);
}

}  // namespace

namespace {

// The fuzz target's seeds are programs of every construct; each compiles to
// code the interpreter accepts and to a compiled file that loads again.
TEST_F(CodeTest, FuzzSeedsCompileToSoundCode) {
    const std::filesystem::path dir = std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "fuzz" /
                                      "corpus" / "script_compile";
    // Counts the files that went through all steps; see the check after the loop.
    int seeds = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        zCScriptParser p;
        // Externals must be known before the source that calls them is compiled. Here too the
        // return type comes first, then the parameters.
        p.RegisterExternal("EXT_INT", []() { return 0; }, zPAR_TYPE_INT, zPAR_TYPE_INT, zPAR_TYPE_STRING);
        p.RegisterExternal("EXT_FLOAT", []() { return 0; }, zPAR_TYPE_FLOAT, zPAR_TYPE_FLOAT, zPAR_TYPE_FUNC);
        p.RegisterExternal("EXT_INST", []() { return 0; }, zPAR_TYPE_INSTANCE, zPAR_TYPE_INSTANCE);
        if (e.path().filename().string() == "items.d") continue;  // needs the classes of classes.d
        EXPECT_TRUE(Build(p, text)) << e.path() << ": " << LastError();
        EXPECT_EQ(zCScriptParserTestAccess::VerifyCode(p), 1) << e.path();
        std::vector<uint8_t> bytes;
        // Stops at once on failure, since there would be no sound bytes to load below.
        ASSERT_EQ(p.WriteCompiledToMemory(bytes), 0);
        zCScriptParser loaded;
        EXPECT_EQ(loaded.ReadCompiledFromMemory(bytes.data(), bytes.size()), 0) << e.path();
        ++seeds;
    }
    // Without this, an empty or nearly empty folder would let the test pass having checked
    // nothing.
    EXPECT_GE(seeds, 4);
}

}  // namespace
