// Running byte code: operators, assignments, jumps, calls, strings, instances
// and external functions, on hand-built compiled files.
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/tests/zScript_testsupport.h"

#include <climits>
#include <limits>
#include <memory>

namespace {

using InterpreterTest = ScriptTest;
using dat::Builder;

// ---------------------------------------------------------------------------
// Operators

struct BinaryCase {
    // The fields follow the source order, left op right. On the stack the order is the other way
    // round: right is pushed first and left last.
    uint8_t op;
    int32_t left, right, expected;
};

TEST_F(InterpreterTest, BinaryOperatorsTakeTheLastPushedValueAsLeftOperand) {
    // Several rows fix choices that are easy to get wrong. DIV rounds toward zero (7 / -2 is -3)
    // and MOD takes the sign of the left operand, while SHR keeps the sign and rounds down (-7 >>
    // 1 is -4). Shift counts use their low five bits, so 33 shifts by 1. LAND and LOR give 0 or 1:
    // LAND of 2 and 3 is 1, where AND would give 2.
    const BinaryCase cases[] = {
        {dat::SUB, 10, 3, 7},       {dat::ADD, -4, 9, 5},       {dat::MUL, -6, 7, -42},
        {dat::DIV, 7, -2, -3},      {dat::MOD, 7, -2, 1},       {dat::MOD, -7, 2, -1},
        {dat::SHR, -7, 1, -4},      {dat::SHL, 1, 33, 2},       {dat::SHL, 1, 31, INT_MIN},
        {dat::OR, 1, 2, 3},         {dat::AND, 6, 3, 2},        {dat::LT, -1, 0, 1},
        {dat::GT, -1, 0, 0},        {dat::LE, 3, 3, 1},         {dat::GE, 2, 3, 0},
        {dat::EQ, 4, 4, 1},         {dat::NE, 4, 4, 0},         {dat::LOR, 0, 5, 1},
        {dat::LOR, 0, 0, 0},        {dat::LAND, 2, 3, 1},       {dat::LAND, 3, 0, 0},
        // Results that would trap or be undefined in C++ are defined here.
        {dat::DIV, 7, 0, 0},        {dat::MOD, 7, 0, 0},        {dat::DIV, INT_MIN, -1, INT_MIN},
        {dat::MOD, INT_MIN, -1, 0}, {dat::ADD, INT_MAX, 1, INT_MIN}, {dat::MUL, 65536, 65536, 0},
        {dat::SUB, INT_MIN, 1, INT_MAX},
    };
    Builder b;
    std::vector<int> fn;
    for (const auto& c : cases) {
        // The number of functions made so far gives each one its own name, and fn keeps the symbol
        // index at the same position as its case.
        const int f = b.Func("F" + std::to_string(fn.size()), dat::INT);
        b.Here(f);
        b.Push(c.right).Push(c.left).Op(c.op).Ret();
        fn.push_back(f);
    }
    zCScriptParser p;
    Load(p, b);
    for (size_t i = 0; i < fn.size(); ++i) {
        const auto& c = cases[i];
        // The call returns a pointer to the integer result, so it is read at once, before the next
        // call can replace it.
        EXPECT_EQ(*p.CallScriptFunction(fn[i]), c.expected)
            << "op " << int(c.op) << " with " << c.left << ", " << c.right;
    }
    EXPECT_EQ(Fatals(), 0);
}

// The interpreter runs a push and the instruction that takes its operand as
// one step; every form of operand must give what the plain instructions give.
TEST_F(InterpreterTest, OperandsFromVariablesAndValuesInEveryCombination) {
    // Mostly operators where swapped operands would change the result, plus the ones with special
    // rules for overflow and shift counts. Eight cases in seven forms make 56 functions.
    const BinaryCase cases[] = {
        {dat::SUB, 10, 3, 7}, {dat::DIV, 7, -2, -3}, {dat::MOD, INT_MIN, -1, 0}, {dat::SHL, 1, 33, 2},
        {dat::LT, -1, 0, 1},  {dat::GE, 2, 3, 0},    {dat::LOR, 0, 5, 1},       {dat::MUL, 65536, 65536, 0},
    };
    Builder b;
    const int l = b.Var("L", dat::INT);
    const int r = b.Var("R", dat::INT);
    // Two elements, with the operand kept in the second one, so that code which ignores the
    // element index would read 0 instead of the right operand.
    const int arr = b.Var("ARR", dat::INT, 2);
    const int out = b.Var("OUT", dat::INT);
    struct Fn {
        int index;
        size_t c;
    };
    // One case yields several functions, so the position in this list no longer tells the case;
    // its index is stored beside the function.
    std::vector<Fn> fns;
    for (size_t c = 0; c < std::size(cases); ++c) {
        const auto& k = cases[c];
        // Opens a function and emits the shared start that loads L, R and ARR[1]. The caller then
        // goes on writing the body into the same builder. The letters in a form name follow the
        // push order: in VI the right operand comes from a variable and the left one is an
        // immediate value.
        const auto fn = [&](const std::string& form) {
            const int f = b.Func("F" + form + std::to_string(c), dat::INT);
            b.Here(f);
            // L = left; R = right; ARR[1] = right;
            b.Push(k.left).PushVar(l).Op(dat::ASSIGN).Push(k.right).PushVar(r).Op(dat::ASSIGN);
            b.Push(k.right).PushArr(arr, 1).Op(dat::ASSIGN);
            fns.push_back({f, c});
            return f;
        };
        // The comma operator finishes fn() before the rest is evaluated, so the body lands behind
        // the shared start.
        fn("VV"), b.PushVar(r).PushVar(l).Op(k.op).Ret();
        fn("IV"), b.Push(k.right).PushVar(l).Op(k.op).Ret();
        fn("VI"), b.PushVar(r).Push(k.left).Op(k.op).Ret();
        fn("AV"), b.PushArr(arr, 1).PushVar(l).Op(k.op).Ret();
        // Two variable pushes in a row, both left on the stack for later.
        fn("2V"), b.PushVar(r).PushVar(l).Push(0).Push(0).Op(dat::ADD).Op(dat::ADD).Op(k.op).Ret();
        // OUT = L op R, then OUT read back.
        fn("ST"), b.PushVar(r).PushVar(l).Op(k.op).PushVar(out).Op(dat::ASSIGN).PushVar(out).Ret();
        // A jump to the second push of a pair: R comes from the stack.
        fn("JV");
        // The jump leads to the instruction right behind it and changes nothing in the result. It
        // separates the two pushes, so the run arrives at PushVar(l) by a jump, with the right
        // operand already on the stack. The operand to patch starts one byte after the opcode.
        b.Push(k.right);
        const int jump = b.Pos() + 1;
        b.Op(dat::JUMP, 0);
        b.Patch(jump, b.Pos());
        b.PushVar(l).Op(k.op).Ret();
    }
    zCScriptParser p;
    Load(p, b);
    for (const Fn& f : fns) {
        const auto& k = cases[f.c];
        EXPECT_EQ(*p.CallScriptFunction(f.index), k.expected)
            << p.GetSymbolByIndex(f.index)->name << ": op " << int(k.op) << " with " << k.left << ", " << k.right;
    }
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(InterpreterTest, APairOfPushesThatWouldOverflowTheStackIsReported) {
    Builder b;
    // An external is declared in the compiled file without code. Its C++ function is supplied by
    // RegisterExternal(), here after the load.
    const int fill = b.External("FILL", dat::VOID, {});
    const int x = b.Var("X", dat::INT);
    const int f = b.Func("F", dat::INT);
    b.Here(f);
    b.Op(dat::CALLEXT, fill).PushVar(x).PushVar(x).Op(dat::ADD).Ret();
    zCScriptParser p;
    Load(p, b);
    p.RegisterExternal("FILL", +[]() {
        // The unary plus turns the lambda into a plain function pointer, which rules out captures.
        // Externals therefore reach the parser through GetCurrent(), and in other tests they share
        // data through static or global variables.
        zCPar_DataStack& ds = zCScriptParser::GetCurrent()->GetDataStack();
        while (ds.GetCount() < zCPar_DataStack::kSlots - 3) ds.Push(0);
        return 0;
    }, 0, 0);
    // FILL stops three slots below the limit, so the stack is not yet full when the pair of
    // variable pushes begins. The overflow must still be noticed inside the pair, end the run with
    // result 0 and be reported once.
    EXPECT_EQ(*p.CallScriptFunction(f), 0);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "C: zCPar_DataStack :: Push(): stack overflow!!!");
}

TEST_F(InterpreterTest, UnaryOperators) {
    // NOT is the logical operator and gives 0 or 1, while NEG flips all bits, so 0 becomes -1.
    // MINUS of INT_MIN has no positive counterpart in 32 bits and wraps to itself.
    const std::tuple<uint8_t, int32_t, int32_t> cases[] = {
        {dat::PLUS, 5, 5}, {dat::MINUS, 5, -5}, {dat::MINUS, INT_MIN, INT_MIN},
        {dat::NOT, 0, 1},  {dat::NOT, 7, 0},    {dat::NEG, 0, -1},
    };
    Builder b;
    for (const auto& [op, v, expected] : cases) {
        b.Here(b.Func("U" + std::to_string(b.syms.size()), dat::INT));
        b.Push(v).Op(op).Ret();
    }
    zCScriptParser p;
    Load(p, b);
    // Symbol 0 is the built-in helper instance, so the first function has index 1. The functions
    // take no parameters, so their indexes follow one another without gaps.
    int i = 1;
    for (const auto& [op, v, expected] : cases) {
        EXPECT_EQ(*p.CallScriptFunction(i++), expected) << int(op);
    }
}

TEST_F(InterpreterTest, AssignmentsAndArrayElements) {
    Builder b;
    const int x = b.Var("X", dat::INT);
    const int a = b.Var("A", dat::INT, 3);
    const int fl = b.Var("FL", dat::FLOAT);
    const int fv = b.Var("FV", dat::FUNC);
    const int f = b.Func("F", dat::INT);
    b.Here(f);
    // The value is pushed first and the target last. X runs through 5, 8, 16 and 12 and ends at 2,
    // since 12 / 5 drops the remainder.
    b.Push(5).PushVar(x).Op(dat::ASSIGN);        // X = 5
    b.Push(3).PushVar(x).Op(dat::ADDEQ);         // X += 3
    b.Push(2).PushVar(x).Op(dat::MULEQ);         // X *= 2
    b.Push(4).PushVar(x).Op(dat::SUBEQ);         // X -= 4
    b.Push(5).PushVar(x).Op(dat::DIVEQ);         // X /= 5
    b.Push(7).PushArr(a, 2).Op(dat::ASSIGN);     // A[2] = 7
    b.PushArr(a, 2).PushArr(a, 0).Op(dat::ASSIGN);  // A[0] = A[2]
    // A float travels on the stack as its bit pattern. ASSIGNFLOAT stores these bits as they are;
    // a conversion from integer would give a huge number instead of 2.5.
    b.Push(dat::FloatBits(2.5f)).PushVar(fl).Op(dat::ASSIGNFLOAT);
    // A function variable holds the symbol index of the function and not its code address, which
    // is why the check below compares it with f.
    b.Push(f).PushVar(fv).Op(dat::ASSIGNFUNC);
    b.PushVar(x).Ret();
    const int g = b.Func("G", dat::FLOAT);
    b.Here(g);
    b.PushVar(fl).Ret();
    zCScriptParser p;
    Load(p, b);
    EXPECT_EQ(*p.CallScriptFunction(f), 2);
    int v;
    // A[0] was filled from A[2], so the 7 here proves both the write to an element and the read of
    // one.
    p.GetSymbolByIndex(a)->GetIntValue(v, 0);
    EXPECT_EQ(v, 7);
    p.GetSymbolByIndex(fv)->GetIntValue(v, 0);
    EXPECT_EQ(v, f);
    // G reads what F stored in the call before, so the order of the two calls matters. The float
    // result is fetched through the test access and not through the returned integer pointer.
    p.CallScriptFunction(g);
    EXPECT_FLOAT_EQ(zCScriptParserTestAccess::CallResultFloat(), 2.5f);
    EXPECT_EQ(Fatals(), 0);
}

// ---------------------------------------------------------------------------
// Jumps and calls

TEST_F(InterpreterTest, ConditionalJumps) {
    // SIGN(X): IF X < 0 { RETURN -1; } ELSE IF X == 0 { RETURN 0; } ELSE { RETURN 1; };
    Builder b;
    const int sign = b.Func("SIGN", dat::INT, {{"X", dat::INT}});
    // Parameter symbols follow directly behind their function, so the first one is always the
    // function's index plus 1.
    const int x = sign + 1;
    b.Here(sign);
    // TakeParams() emits the assignments that move the arguments from the stack into the parameter
    // symbols, as the head of a script function does.
    b.TakeParams(sign).Push(0).PushVar(x).Op(dat::LT);
    // Forward jumps are written with target 0 and patched once the target is known. Pos() gives
    // the place of the opcode; the target operand begins one byte later.
    const int j1 = b.Pos();
    // JUMPF jumps when the value it takes from the stack is 0. For X = 7 both comparisons give 0,
    // both jumps are taken, and JUMP then skips the 99. For X = 0 the first one jumps and the
    // second falls through to RETURN 0.
    b.Op(dat::JUMPF, 0).Push(-1).Ret();
    b.Patch(j1 + 1, b.Pos());
    b.Push(0).PushVar(x).Op(dat::EQ);
    const int j2 = b.Pos();
    b.Op(dat::JUMPF, 0).Push(0).Ret();
    b.Patch(j2 + 1, b.Pos());
    const int j3 = b.Pos();
    b.Op(dat::JUMP, 0).Push(99).Ret();  // skipped
    b.Patch(j3 + 1, b.Pos());
    b.Push(1).Ret();
    zCScriptParser p;
    Load(p, b);
    EXPECT_EQ(*p.CallScriptFunction(sign, -5), -1);
    EXPECT_EQ(*p.CallScriptFunction(sign, 0), 0);
    EXPECT_EQ(*p.CallScriptFunction(sign, 7), 1);
}

TEST_F(InterpreterTest, ScriptCallsShareTheParameterSymbols) {
    Builder b;
    // FUNC INT SUB(VAR INT A, VAR INT B) { RETURN A - B; }, as the compiler emits it.
    const int sub = b.Func("SUB", dat::INT, {{"A", dat::INT}, {"B", dat::INT}});
    b.Here(sub);
    // The arguments lie on the stack in call order, so the last one is on top. B has to be taken
    // before A; the other order would swap them and turn 10 - 3 into -7.
    b.PushVar(sub + 2).Op(dat::ASSIGN).PushVar(sub + 1).Op(dat::ASSIGN);
    b.PushVar(sub + 2).PushVar(sub + 1).Op(dat::SUB).Ret().Ret();
    // Four variable pushes of 5 bytes, three operators and two returns of 1 byte: 20 + 3 + 2 = 25.
    // The second return is the one that closes the function and is not reached here.
    EXPECT_EQ(b.code.size(), 25u);

    // FUNC INT FACT(VAR INT N) { IF N <= 1 { RETURN 1; }; RETURN N * FACT(N - 1); }
    const int fact = b.Func("FACT", dat::INT, {{"N", dat::INT}});
    const int n = fact + 1;
    b.Here(fact);
    b.TakeParams(fact).Push(1).PushVar(n).Op(dat::LE);
    const int j = b.Pos();
    b.Op(dat::JUMPF, 0).Push(1).Ret();
    b.Patch(j + 1, b.Pos());
    // The right operand FACT(N - 1) is worked out first and N is pushed after it. By then the
    // inner calls have written their own values into the one symbol N. FACT(3) therefore computes
    // 1 * 1 at every level and returns 1 instead of 6.
    b.Push(1).PushVar(n).Op(dat::SUB).Op(dat::CALL, b[fact].words[0]).PushVar(n).Op(dat::MUL).Ret();

    // FUNC INT T() { RETURN SUB(20, 8) + SUB(3, 10); }
    const int t = b.Func("T", dat::INT);
    b.Here(t);
    // The right operand of the sum is called first and leaves 3 - 10 = -7 on the stack. It has to
    // stay there during the second call, which gives 20 - 8 = 12, so the sum is 5.
    b.Push(3).Push(10).Op(dat::CALL, b[sub].words[0]);
    b.Push(20).Push(8).Op(dat::CALL, b[sub].words[0]).Op(dat::ADD).Ret();

    zCScriptParser p;
    Load(p, b);
    EXPECT_EQ(*p.CallScriptFunction(sub, 10, 3), 7);
    EXPECT_EQ(*p.CallScriptFunction(sub, 3, 10), -7);
    // No call frames: N is read after the inner calls have set it to 1.
    EXPECT_EQ(*p.CallScriptFunction(fact, 3), 1);
    EXPECT_EQ(*p.CallScriptFunction(t), 5);
    EXPECT_EQ(*p.CallScriptFunctionByName("SUB"), 0);  // no arguments: both 0
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(InterpreterTest, EngineCallsSetParametersBeforeTheBodyRuns) {
    // Static, because the external is a plain function pointer and cannot capture locals of the
    // test.
    static int seenInt;
    static float seenFloat;
    static zSTRING seenText;
    Builder b;
    const int probe = b.External("PROBE", dat::VOID, {});
    const int f = b.Func("F", dat::INT, {{"I", dat::INT}, {"F", dat::FLOAT}, {"S", dat::STRING}});
    b.Here(f);
    // PROBE runs before TakeParams(), so what it sees was put into the parameter symbols by the
    // engine call itself. TakeParams() still needs the same values on the stack, so the engine has
    // to supply them in both places.
    b.Op(dat::CALLEXT, probe).TakeParams(f).PushVar(f + 1).Ret();
    zCScriptParser p;
    p.RegisterExternal("PROBE", +[]() {
        zCScriptParser* cur = zCScriptParser::GetCurrent();
        // A parameter is found by the name of its function, a dot and its own name.
        cur->FindSymbol("F.I")->GetIntValue(seenInt, 0);
        cur->FindSymbol("F.F")->GetFloatValue(seenFloat, 0);
        cur->FindSymbol("F.S")->GetStringValue(seenText, 0);
        return 0;
    }, 0);
    Load(p, b);
    EXPECT_EQ(*p.CallScriptFunction(f, 7, 2.5f, zSTRING("x")), 7);
    EXPECT_EQ(seenInt, 7);
    EXPECT_FLOAT_EQ(seenFloat, 2.5f);
    EXPECT_EQ(seenText, "x");
    // A double and a plain C string are accepted as well and reach the float and the string
    // parameter in the right form.
    EXPECT_EQ(*p.CallScriptFunction(f, 8, 1.0, "abc"), 8);
    EXPECT_EQ(seenText, "abc");

    // No function there: a quiet 0.
    EXPECT_EQ(*p.CallScriptFunction(-1), 0);
    // PROBE exists as a symbol but is an external, and the engine call runs script functions, so
    // it gives 0 here without an error.
    EXPECT_EQ(*p.CallScriptFunction(probe), 0);
    EXPECT_EQ(Fatals(), 0);
}

// ---------------------------------------------------------------------------
// Strings and external functions

TEST_F(InterpreterTest, ExternalsGetTheirArgumentsLastFirstAndReturnResults) {
    Builder b;
    const int addx = b.External("ADDX", dat::INT, {dat::INT, dat::INT});
    const int concat = b.External("CONCAT", dat::STRING, {dat::STRING, dat::STRING});
    const int len = b.External("LEN", dat::INT, {dat::STRING});
    const int hello = b.StringConst("HELLO", {"Hallo"});
    // The literal is split because a hex escape takes in every hex digit that follows. Written in
    // one piece, the digits of 10000 would become part of the escape.
    const int one = b.StringConst("\xFF" "10000", {"1"});
    const int two = b.StringConst("\xFF" "10001", {"2"});
    const int t = b.Var("T", dat::STRING);
    const int fa = b.Func("FA", dat::INT);
    b.Here(fa);
    b.Push(1).Push(2).Op(dat::CALLEXT, addx).Ret();  // ADDX(1, 2)
    const int fs = b.Func("FS", dat::VOID);
    b.Here(fs);
    // T = CONCAT(CONCAT(HELLO, "1"), CONCAT(HELLO, "2"));
    b.PushVar(hello).PushVar(one).Op(dat::CALLEXT, concat);
    b.PushVar(hello).PushVar(two).Op(dat::CALLEXT, concat);
    // Both inner results are on the stack at this point, so the string from the first CONCAT must
    // not be overwritten by the second. A shared result buffer would give Hallo2Hallo2.
    b.Op(dat::CALLEXT, concat).PushVar(t).Op(dat::ASSIGNSTR).Ret();
    const int fl = b.Func("FL", dat::INT, {{"S", dat::STRING}});
    b.Here(fl);
    b.TakeParams(fl).PushVar(fl + 1).Op(dat::CALLEXT, len).Ret();

    zCScriptParser p;
    // Registered before loading: the functions survive the load.
    p.RegisterExternal("AddX", +[]() {
        int x, y;
        // The last argument is on top, so y is popped first. ADDX(1, 2) gives 1 * 10 + 2 = 12;
        // with the order reversed it would be 21.
        zCScriptParser::GetCurrent()->PopInt(y);
        zCScriptParser::GetCurrent()->PopInt(x);
        zCScriptParser::GetCurrent()->ReturnInt(x * 10 + y);
        return 0;
    }, 2, 2, 2, 0);
    // Before a script is loaded, registering creates the function and its parameter symbols from
    // the type list: result type first, then the parameters, closed by 0. The mixed case name is
    // found in capitals.
    EXPECT_EQ(p.FindSymbol("ADDX.PAR1")->GetType(), zPAR_TYPE_INT);
    Load(p, b);
    p.RegisterExternal("CONCAT", +[]() {
        zSTRING x, y;
        zCScriptParser::GetCurrent()->PopString(y);
        zCScriptParser::GetCurrent()->PopString(x);
        zCScriptParser::GetCurrent()->ReturnString(x + y);
        return 0;
    }, 3, 3, 3, 0);
    p.RegisterExternal("LEN", +[]() {
        zSTRING s;
        zCScriptParser::GetCurrent()->PopString(s);
        zCScriptParser::GetCurrent()->ReturnInt(s.Length());
        return 0;
    }, 2, 3, 0);
    // Taken after all three registrations, so that the repeated one further down can be shown to
    // add no symbols.
    const int count = p.GetSymbolTable().GetCount();

    EXPECT_EQ(*p.CallScriptFunction(fa), 12);
    EXPECT_EQ(zCScriptParser::GetCurrent(), &p);
    p.CallScriptFunction(fs);
    EXPECT_EQ(p.GetStringElement(t, 0), "Hallo1Hallo2");
    EXPECT_EQ(*p.CallScriptFunction(fl, "four"), 4);

    // On a loaded parser a second registration only replaces the function.
    p.RegisterExternal("ADDX", +[]() {
        // This version does not pop its two arguments, so it clears the stack before it leaves its
        // result.
        zCScriptParser::GetCurrent()->GetDataStack().Clear();
        zCScriptParser::GetCurrent()->ReturnInt(-1);
        return 0;
    }, 2, 2, 2, 0);
    EXPECT_EQ(p.GetSymbolTable().GetCount(), count);
    EXPECT_EQ(*p.CallScriptFunction(fa), -1);
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(InterpreterTest, RegisteringOnAnEmptyParserMakesParameterSymbols) {
    zCScriptParser p;
    p.RegisterExternal("Hlp_Random", +[]() { return 0; }, 2, 2, 0);
    const int f = p.FindSymbolIndex("HLP_RANDOM");
    // The helper instance takes index 0 even in an empty parser, so the first registered function
    // gets 1 and its parameter 2.
    ASSERT_EQ(f, 1);
    const zCScriptSymbol* sym = p.GetSymbolByIndex(f);
    EXPECT_EQ(sym->GetFlags(), zPAR_FLAG_CONST | zPAR_FLAG_RETURN | zPAR_FLAG_EXTERNAL);
    EXPECT_EQ(sym->GetElementCount(), 1);
    EXPECT_EQ(sym->GetAddressWord(), 2);
    EXPECT_EQ(p.GetSymbolByIndex(2)->name, "HLP_RANDOM.PAR0");
    EXPECT_EQ(p.GetSymbolByIndex(2)->GetType(), zPAR_TYPE_INT);
    // Without a loaded script a second registration under the same name counts as a redefinition
    // and is reported. On a loaded parser the same call quietly replaces the function.
    p.RegisterExternal("HLP_RANDOM", +[]() { return 0; }, 2, 2, 0);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "Redefined External . HLP_RANDOM ( line 0 )");
}

// ---------------------------------------------------------------------------
// Instances

struct ThingScript {
    // The builder stays open after the constructor, so a test can add further symbols before it
    // loads the script. The integers beside it are symbol indexes and stay valid after the load.
    Builder b;
    int cls, hp, name, tab, proto, one, self, other, unbound;
    int readHp, copyHp, copyInst, dummy, rebind, getThing, getHp, withReturned, passSelf;

    ThingScript() {
        // CLASS C_THING { VAR INT HP; VAR STRING NAME; VAR INT TAB[3]; };  (class offset 288)
        cls = b.Class("C_THING", 288, {{"HP", dat::INT, 1}, {"NAME", dat::STRING, 1}, {"TAB", dat::INT, 3}});
        // Members follow their class symbol in declaration order. In a script block of 36 bytes HP
        // lies at 0, NAME at 4 and TAB at 24; the class offset of 288 is not part of these block
        // offsets.
        hp = cls + 1;
        name = cls + 2;
        tab = cls + 3;
        const int base = b.StringConst("\xFF" "10000", {"Base"});
        proto = b.Prototype("P_THING", cls);
        // The parent of I_ONE is the prototype and not the class, so anything that asks for its
        // class has to go through P_THING.
        one = b.Instance("I_ONE", proto);
        // The 0 means no flags, which makes SELF, OTHER and NOBODY instance variables. They have
        // no initialiser and refer to nothing until an object is bound to them.
        self = b.Instance("SELF", cls, 0);
        other = b.Instance("OTHER", cls, 0);
        unbound = b.Instance("NOBODY", cls, 0);
        rebind = b.External("REBIND", dat::VOID, {});
        getThing = b.External("GETTHING", dat::INSTANCE, {});
        getHp = b.External("GETHP", dat::INT, {dat::INSTANCE});
        // PROTOTYPE P_THING (C_THING) { HP = 10; NAME = "Base"; };
        b.Here(proto);
        // There is no SETINST in this body. The members belong to whichever instance is current
        // when the code runs, so the same prototype can fill any object.
        b.Push(10).PushVar(hp).Op(dat::ASSIGN).PushVar(base).PushVar(name).Op(dat::ASSIGNSTR).Ret();
        // INSTANCE I_ONE (P_THING) { HP = HP + 5; TAB[2] = 7; };
        b.Here(one);
        // The instance body begins with a call of its prototype. HP is 10 after it, and the next
        // line can raise it to 15.
        b.Op(dat::CALL, b[proto].words[0]);
        b.Push(5).PushVar(hp).Op(dat::ADD).PushVar(hp).Op(dat::ASSIGN);
        b.Push(7).PushArr(tab, 2).Op(dat::ASSIGN).Ret();
        readHp = Fn("READHP", dat::INT);
        b.Op(dat::SETINST, self).PushVar(hp).Ret();
        copyHp = Fn("COPYHP", dat::VOID);  // OTHER.HP = SELF.HP;
        // HP is pushed twice with a different current instance. The first reference has to keep
        // SELF although OTHER is current by the time ASSIGN runs.
        b.Op(dat::SETINST, self).PushVar(hp).Op(dat::SETINST, other).PushVar(hp).Op(dat::ASSIGN).Ret();
        copyInst = Fn("COPYINST", dat::VOID);  // OTHER = SELF;
        b.Op(dat::PUSHINST, self).Op(dat::PUSHINST, other).Op(dat::ASSIGNINST).Ret();
        dummy = Fn("DUMMY", dat::INT);  // a member write without instance is lost
        // NOBODY is not bound, so the 99 goes nowhere and reading HP back gives 0.
        b.Op(dat::SETINST, unbound).Push(99).PushVar(hp).Op(dat::ASSIGN).PushVar(hp).Ret();
        withReturned = Fn("WITHRET", dat::INT);  // OTHER = GETTHING(); RETURN OTHER.HP;
        b.Op(dat::CALLEXT, getThing).Op(dat::PUSHINST, other).Op(dat::ASSIGNINST);
        b.Op(dat::SETINST, other).PushVar(hp).Ret();
        passSelf = Fn("PASSSELF", dat::INT);  // RETURN GETHP(SELF);
        b.Op(dat::PUSHINST, self).Op(dat::CALLEXT, getHp).Ret();
        const int afterExt = Fn("AFTEREXT", dat::INT);  // SELF current, external rebinds SELF
        // SETINST is not repeated after the external. The member read must still use the object
        // that SELF is bound to by then.
        b.Op(dat::SETINST, self).Op(dat::CALLEXT, rebind).PushVar(hp).Ret();
        (void)afterExt;
    }
    // Opens a function without parameters at the current code position; the caller has to emit its
    // body before the next one is opened.
    int Fn(const std::string& n, int ret) {
        const int f = b.Func(n, ret);
        b.Here(f);
        return f;
    }
};

TEST_F(InterpreterTest, InstanceInitialisersFillTheScriptBlock) {
    ThingScript s;
    zCScriptParser p;
    Load(p, s.b);
    zCScriptBlock block(36);
    zSTRING name("i_one");
    EXPECT_EQ(p.VerifyClassSizeByName("C_THING", 36), 1);
    EXPECT_EQ(p.InitInstanceObject(name, &block), 1);
    // The name is changed in place to the spelling of the symbol table, so a caller gets its own
    // string back in capitals.
    EXPECT_EQ(name, "I_ONE");
    EXPECT_EQ(block.GetInt(0), 15);
    EXPECT_EQ(block.GetString(4), "Base");
    // TAB[0] was never assigned and stays 0, which shows that the write to TAB[2] hit its own
    // element.
    EXPECT_EQ(block.GetInt(24, 0), 0);
    EXPECT_EQ(block.GetInt(24, 2), 7);
    // Initialising has a lasting effect: I_ONE stays the current instance and stays bound to the
    // block after the call has returned.
    EXPECT_EQ(zCScriptSymbol::GetCurrentInstance(), p.GetSymbolByIndex(s.one));
    EXPECT_EQ(p.GetSymbolByIndex(s.one)->GetBoundObject(), &block);

    zCScriptBlock untouched(36);
    // A prototype has code too, but it is not an instance and cannot be initialised by itself. It
    // is refused before its code runs, so HP stays 0 and does not become 10.
    EXPECT_EQ(p.InitInstanceObject(zSTRING("P_THING"), &untouched), 0);
    EXPECT_EQ(p.InitInstanceObjectAt(-1, &untouched), 0);
    EXPECT_EQ(untouched.GetInt(0), 0);

    EXPECT_EQ(*p.CallScriptFunction(s.dummy), 0);
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(InterpreterTest, MemberReferencesKeepTheInstanceOfTheirPush) {
    ThingScript s;
    zCScriptParser p;
    Load(p, s.b);
    zCScriptBlock a(36), b(36);
    a.SetInt(0, 15);
    b.SetInt(0, 3);
    EXPECT_EQ(p.BindInstance("self", &a), 1);
    EXPECT_EQ(p.BindInstance("other", &b), 1);
    // A class symbol cannot hold an object, so the binding is refused.
    EXPECT_EQ(p.BindInstance("C_THING", &b), 0);
    EXPECT_EQ(*p.CallScriptFunction(s.readHp), 15);
    p.CallScriptFunction(s.copyHp);
    // If the pushed value followed the current instance, OTHER.HP would be copied onto itself and
    // stay 3.
    EXPECT_EQ(b.GetInt(0), 15);

    // OTHER = SELF copies the binding.
    b.SetInt(0, 1);
    p.CallScriptFunction(s.copyInst);
    // After the assignment OTHER refers to the same object as SELF. The values are not copied, so
    // b keeps its HP of 1.
    EXPECT_EQ(p.GetSymbolByIndex(s.other)->GetBoundObject(), &a);
    EXPECT_EQ(Fatals(), 0);
}

// The object the externals below return or bind. It is global because they cannot capture, and a
// test has to set it before it runs a script that uses them.
zCScriptBlock* g_thing = nullptr;

TEST_F(InterpreterTest, InstancesPassToAndFromExternals) {
    ThingScript s;
    zCScriptParser p;
    Load(p, s.b);
    zCScriptBlock a(36), b(36);
    a.SetInt(0, 15);
    b.SetInt(0, 42);
    g_thing = &b;
    p.RegisterExternal("GETTHING", +[]() {
        zCScriptParser::GetCurrent()->ReturnInstance(g_thing);
        return 0;
    }, 7, 0);
    p.RegisterExternal("GETHP", +[]() {
        zCScriptBlock* thing = zCScriptParser::GetCurrent()->PopInstance();
        // An unbound instance arrives as a null pointer, so -1 tells that case from an object
        // whose HP is 0.
        zCScriptParser::GetCurrent()->ReturnInt(thing ? thing->GetInt(0) : -1);
        return 0;
    }, 2, 7, 0);
    p.RegisterExternal("REBIND", +[]() {
        zCScriptParser::GetCurrent()->BindInstance("SELF", g_thing);
        return 0;
    }, 0, 0);
    p.BindInstance("SELF", &a);
    // The returned object is assigned to OTHER first, and HP is then read through OTHER. The
    // result is b's 42 and the binding stays after the run.
    EXPECT_EQ(*p.CallScriptFunction(s.withReturned), 42);
    EXPECT_EQ(p.GetSymbolByIndex(s.other)->GetBoundObject(), &b);
    EXPECT_EQ(*p.CallScriptFunction(s.passSelf), 15);
    // The current instance is taken again from its symbol after an external.
    EXPECT_EQ(*p.CallScriptFunctionByName("AFTEREXT"), 42);
    p.BindInstance("SELF", nullptr);
    EXPECT_EQ(*p.CallScriptFunction(s.passSelf), -1);
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(InterpreterTest, NullInstanceArgumentsBindNothing) {
    ThingScript s;
    // FUNC VOID TAKE(VAR C_THING X) { }  and  FUNC VOID PASSNULL() { TAKE(NULL); OTHER = NULL; }
    const int take = s.b.Func("TAKE", dat::VOID, {{"X", dat::INSTANCE}});
    s.b.Here(take);
    // The argument is already on the stack when TAKE starts, so its head pushes just the target,
    // the parameter symbol behind the function.
    s.b.Op(dat::PUSHINST, take + 1).Op(dat::ASSIGNINST).Ret();
    const int passNull = s.b.Func("PASSNULL", dat::VOID);
    s.b.Here(passNull);
    // NULL is passed as symbol 0, the helper instance.
    s.b.Op(dat::PUSHINST, 0).Op(dat::CALL, s.b[take].words[0]);
    s.b.Op(dat::PUSHINST, 0).Op(dat::PUSHINST, s.other).Op(dat::ASSIGNINST).Ret();
    zCScriptParser p;
    Load(p, s.b);
    zCScriptBlock thing(36), before(36);
    g_thing = &thing;
    p.RegisterExternal("GETTHING", +[]() {
        zCScriptParser::GetCurrent()->ReturnInstance(g_thing);
        return 0;
    }, 7, 0);
    // An external result leaves its object on the helper instance.
    EXPECT_EQ(*p.CallScriptFunction(s.withReturned), 0);
    EXPECT_EQ(p.GetSymbolByIndex(s.other)->GetBoundObject(), &thing);
    // Both targets hold an object before the call, OTHER from the call above and X from this line,
    // so a null afterwards can only come from the assignments. The helper instance may still carry
    // the last external result, and a NULL taken from it must not hand that object on.
    p.BindInstanceAt(take + 1, &before);
    p.CallScriptFunction(passNull);
    EXPECT_EQ(p.GetSymbolByIndex(take + 1)->GetBoundObject(), nullptr);
    EXPECT_EQ(p.GetSymbolByIndex(s.other)->GetBoundObject(), nullptr);
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(InterpreterTest, InitialisingAnInstanceVariableRunsNothing) {
    ThingScript s;
    // The parent is a prototype with code. Even so, nothing of it may run for an instance that has
    // no body of its own.
    s.b.Instance("I_NOBODY", s.proto, 0);  // declared without body
    zCScriptParser p;
    Load(p, s.b);
    zCScriptBlock block(36);
    block.SetInt(0, 3);
    for (const char* name : {"SELF", "I_NOBODY"}) {
        EXPECT_EQ(p.InitInstanceObject(zSTRING(name), &block), 0) << name;
        EXPECT_EQ(p.FindSymbol(name)->GetBoundObject(), nullptr) << name;
    }
    // Running the prototype would have set HP to 10; the 3 shows that the block was not touched.
    EXPECT_EQ(block.GetInt(0), 3);
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(InterpreterTest, FloatArgumentsForIntParametersAreClampedNotUndefined) {
    Builder b;
    const int f = b.Func("F", dat::INT, {{"A", dat::INT}});
    b.Here(f);
    b.TakeParams(f).PushVar(f + 1).Ret();
    zCScriptParser p;
    Load(p, b);
    // Fractions are cut toward zero, and values beyond the integer range go to the nearest limit.
    // 2147483648 is one more than INT_MAX and is clamped, while -2147483648 is exactly INT_MIN.
    // NaN has no nearest value and becomes 0.
    const std::pair<float, int32_t> cases[] = {
        {2.9f, 2},          {-2.9f, -2},         {1e30f, INT_MAX},        {-1e30f, INT_MIN},
        {2147483648.0f, INT_MAX}, {-2147483648.0f, INT_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), INT_MAX},
    };
    // The first call finds the function, the later ones take what it kept.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [arg, expected] : cases) EXPECT_EQ(*p.CallScriptFunction(f, arg), expected) << arg;
    }
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(InterpreterTest, RepeatedCallsSeeParametersAndCodeOfTheirTime) {
    Builder b;
    const int f = b.Func("F", dat::INT, {{"I", dat::INT}, {"X", dat::FLOAT}});
    b.Here(f);
    b.TakeParams(f).PushVar(f + 1).Ret();
    const int g = b.Func("G", dat::INT, {{"I", dat::INT}, {"X", dat::FLOAT}});
    b.Here(g);
    // G takes the same parameters as F but returns a fixed -1, so the result tells which of the
    // two bodies has run.
    b.TakeParams(g).Push(-1).Ret();
    zCScriptParser p;
    Load(p, b);
    float x = 0;
    // The values change with every round, so a later call that reused the arguments of the first
    // would be noticed. The floats run from 2.5 to 4.5 in whole steps and can be compared exactly.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*p.CallScriptFunction(f, 7 + i, 2.5f + static_cast<float>(i)), 7 + i);
        p.GetSymbolByIndex(f + 2)->GetFloatValue(x);
        EXPECT_EQ(x, 2.5f + static_cast<float>(i));
    }
    // An int argument for the float parameter, a float one for the int.
    EXPECT_EQ(*p.CallScriptFunction(f, 9.75f, 4), 9);
    // The integer 4 must arrive as 4.0. Its bits stored unconverted would read as a number close
    // to 0.
    p.GetSymbolByIndex(f + 2)->GetFloatValue(x);
    EXPECT_EQ(x, 4.0f);
    // The function moved to other code: the call follows it.
    p.GetSymbolByIndex(f)->SetValueWord(p.GetSymbolByIndex(g)->GetValueWord());
    // The symbol of F now holds the address of G. A kept address would still run the old code and
    // return 1.
    EXPECT_EQ(*p.CallScriptFunction(f, 1, 1.0f), -1);
    // Too few arguments: the warning path, the missing one is 0.
    EXPECT_EQ(*p.CallScriptFunction(g, 1), -1);
    EXPECT_EQ(Fatals(), 0);
}

// The compiled bytes of a second script. Global, so that the RELOAD external can try to load them
// in the middle of a run.
std::vector<uint8_t> g_otherScript;

TEST_F(InterpreterTest, ReloadingOrClearingTheRunningParserIsRefused) {
    Builder other;
    other.Here(other.Func("OTHER", dat::INT));
    other.Push(99).Ret();
    g_otherScript = other.Build();

    Builder b;
    const int reload = b.External("RELOAD", dat::INT, {});
    const int clear = b.External("CLEAR", dat::INT, {});
    const int f = b.Func("F", dat::INT);
    b.Here(f);
    // If the run went on after the refused reload, this would return 41 + 1 = 42. The refusal is
    // an error that ends the run, so the caller sees 0.
    b.Op(dat::CALLEXT, reload).Push(1).Op(dat::ADD).Ret();
    const int g = b.Func("G", dat::INT);
    b.Here(g);
    b.Op(dat::CALLEXT, clear).Ret();
    const int h = b.Func("H", dat::INT);
    b.Here(h);
    b.Push(5).Ret();
    zCScriptParser p;
    Load(p, b);
    static int refused;
    refused = 0;
    p.RegisterExternal("RELOAD", +[]() {
        zCScriptParser* cur = zCScriptParser::GetCurrent();
        // The attempt is made from inside a running function, whose code and symbols would be
        // replaced under it. It returns -1 to the external, which itself still finishes normally.
        refused = cur->ReadCompiledFromMemory(g_otherScript.data(), g_otherScript.size());
        cur->ReturnInt(41);
        return 0;
    }, 2, 0);
    p.RegisterExternal("CLEAR", +[]() {
        zCScriptParser::GetCurrent()->ClearAll();
        return 0;
    }, 2, 0);
    const int symbols = p.GetSymbolTable().GetCount();
    EXPECT_EQ(*p.CallScriptFunction(f), 0);
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "Error DoStack. The script cannot be reloaded while the script runs. ( line 0 )");
    EXPECT_EQ(*p.CallScriptFunction(g), 0);
    EXPECT_EQ(Fatals(), 2);
    EXPECT_EQ(LastError(), "Error DoStack. The parser cannot be cleared while the script runs. ( line 0 )");
    // The script is the one loaded before, and runs again.
    EXPECT_EQ(p.GetSymbolTable().GetCount(), symbols);
    EXPECT_EQ(*p.CallScriptFunction(h), 5);
    // The same bytes load without trouble once no script is running, so the refusal depends on the
    // run and not on the data.
    EXPECT_EQ(p.ReadCompiledFromMemory(g_otherScript.data(), g_otherScript.size()), 0);
    EXPECT_EQ(*p.CallScriptFunctionByName("OTHER"), 99);
    EXPECT_EQ(Fatals(), 2);
}

TEST_F(InterpreterTest, AnInstanceWhoseObjectDiedIsAnErrorNotAMemoryAccess) {
    ThingScript s;
    zCScriptParser p;
    Load(p, s.b);
    // Held by a pointer so that the test can destroy the block while SELF is still bound to it.
    auto block = std::make_unique<zCScriptBlock>(36);
    block->SetInt(0, 5);
    p.BindInstance("SELF", block.get());
    EXPECT_EQ(*p.CallScriptFunction(s.readHp), 5);
    block.reset();
    EXPECT_EQ(p.GetSymbolByIndex(s.self)->GetBoundObject(), nullptr);
    // This differs from an instance that was never bound, where a member quietly reads as 0. Here
    // an object was bound and has died, so the access is reported and the run ends.
    EXPECT_EQ(*p.CallScriptFunction(s.readHp), 0);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "Error DoStack. Instance SELF is bound to an object that no longer exists. ( line 0 )");
    // A block too small for the class is refused member by member.
    zCScriptBlock small(8);
    p.BindInstance("SELF", &small);
    // HP takes the first four of the eight bytes, so reading it through SELF is allowed. OTHER is
    // not bound and the write is lost quietly, so the error count stays at 1.
    EXPECT_EQ(*p.CallScriptFunction(s.copyHp), 0);
    EXPECT_EQ(Fatals(), 1);
    p.BindInstance("OTHER", &small);
    zCScriptBlock full(36);
    // The prototype's HP = 10 fits, NAME does not: the run stops there.
    EXPECT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &small), 1);
    // NAME starts at byte 4 and reaches up to TAB at 24, well past the eight bytes. The call still
    // returns 1, so its result does not tell that the body was cut short. HP is 10 and not 15,
    // because I_ONE's own lines are never reached.
    EXPECT_EQ(Fatals(), 2);
    EXPECT_EQ(small.GetInt(0), 10);
    // The next engine call runs normally.
    EXPECT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &full), 1);
    EXPECT_EQ(full.GetInt(24, 2), 7);
    EXPECT_EQ(Fatals(), 2);
}

TEST_F(InterpreterTest, InstanceAndClassQueries) {
    ThingScript s;
    s.b.Instance("I_NOBODY", s.proto, 0);        // declared without body
    // A local instance of a function, recognisable by the dot in its name. It carries the const
    // flag, and the search below still passes over it.
    s.b.Instance("F.LOCAL", s.cls, zPAR_FLAG_CONST);
    const int two = s.b.Instance("I_TWO", s.cls);
    zCScriptParser p;
    Load(p, s.b);
    // The search starts at the given index and includes it, so going on after a hit means passing
    // that hit plus 1. Prototypes, instance variables and declarations without a body are passed
    // over; from I_ONE + 1 the next hit is I_TWO.
    EXPECT_EQ(p.FindInstanceOfClass(s.cls, 0), s.one);
    EXPECT_EQ(p.FindInstanceOfClass(s.cls, s.one + 1), two);
    EXPECT_EQ(p.FindInstanceOfClass(s.cls, two + 1), -1);
    EXPECT_EQ(p.FindInstanceOfClass(-1, 0), -1);
    EXPECT_EQ(p.IsInstanceOfClass(s.one, "c_thing"), 1);
    EXPECT_EQ(p.IsInstanceOfClass(s.proto, "C_THING"), 1);
    EXPECT_EQ(p.IsInstanceOfClass(s.one, "C_OTHER"), 0);
    std::vector<int> all;
    // The return value is not the number of hits but the size of the symbol table, and it is
    // negative for an unknown class. The hits are in the vector, which takes in more than
    // FindInstanceOfClass() finds, such as SELF and F.LOCAL.
    EXPECT_EQ(p.CollectInstancesOfClass("C_THING", all), p.GetSymbolTable().GetCount());
    EXPECT_EQ(all.size(), 7u);  // I_ONE, SELF, OTHER, NOBODY, I_NOBODY, F.LOCAL, I_TWO
    EXPECT_LT(p.CollectInstancesOfClass("C_NONE", all), 0);
    zSTRING prefix("i_t");
    // I_T fits one instance and is completed to its full name. I_ fits several, so there is no
    // completion.
    EXPECT_EQ(p.CompleteInstanceName(prefix), 1);
    EXPECT_EQ(prefix, "I_TWO");
    prefix = "I_";
    EXPECT_EQ(p.CompleteInstanceName(prefix), 0);

    zCScriptBlock a(36), b(36);
    p.BindInstance("SELF", &a);
    p.BindInstance("OTHER", &b);
    // The list may hold symbols that are not instances and indexes outside the table; they are
    // skipped without an error. OTHER is listed too but keeps its object, because it is bound to b
    // and not to a.
    p.UnbindObject({s.self, s.other, s.hp, 9999}, &a);
    EXPECT_EQ(p.GetSymbolByIndex(s.self)->GetBoundObject(), nullptr);
    EXPECT_EQ(p.GetSymbolByIndex(s.other)->GetBoundObject(), &b);
    EXPECT_EQ(p.ClearInstanceBindings(), 1);
    EXPECT_EQ(p.GetSymbolByIndex(s.other)->GetBoundObject(), nullptr);

    // A symbol that is no class gives 0 without a message, while a class whose size differs from
    // the C++ side is reported with both sizes.
    EXPECT_EQ(p.VerifyClassSize(s.hp, 4), 0);
    EXPECT_EQ(Fatals(), 0);
    EXPECT_EQ(p.VerifyClassSize(s.cls, 40), 0);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "Class - size not compatible : C_THING\nCPP - size : 40\nScript - size : 36");
}

// ---------------------------------------------------------------------------
// Runs that cannot go on

TEST_F(InterpreterTest, RunsStopSafelyAndTheNextCallStartsAfresh) {
    Builder b;
    const int ok = b.Func("OK", dat::INT);
    b.Here(ok);
    b.Push(1).Ret();
    const int deep = b.Func("DEEP", dat::INT);  // calls itself without end
    b.Here(deep);
    // Pos() is evaluated before the instruction is written, so it is the address of this very
    // CALL. Every pass nests one level deeper and none returns.
    b.Op(dat::CALL, b.Pos()).Ret();
    const int flood = b.Func("FLOOD", dat::INT);  // 600 values: more than the stack holds
    b.Here(flood);
    for (int i = 0; i < 600; ++i) b.Push(i);
    b.Ret();
    const int noTarget = b.Func("NOTARGET", dat::INT);
    b.Here(noTarget);
    // ASSIGN expects a reference on top of the stack and finds the plain value 2.
    b.Push(1).Push(2).Op(dat::ASSIGN).Push(5).Ret();
    const int strToInt = b.Func("STRTOINT", dat::INT);
    const int text = b.StringConst("TXT", {"a"});
    b.Here(strToInt);
    // The target is a string constant, which an integer assignment must not write to.
    b.Push(1).PushVar(text).Op(dat::ASSIGN).Ret();
    const int outside = b.Func("OUTSIDE", dat::INT);
    const int arr = b.Var("ARR", dat::INT, 2);
    b.Here(outside);
    // ARR has the elements 0 and 1, so index 2 is one past its end.
    b.PushArr(arr, 2).Ret();
    const int offEnd = b.Func("OFFEND", dat::INT);  // the last code has no return
    b.Here(offEnd);
    // This has to stay the last code of the script. With another function behind it, the run would
    // go on into that one instead of leaving the code.
    b.Push(3);
    zCScriptParser p;
    Load(p, b);

    const std::pair<int, const char*> cases[] = {
        {deep, "Error DoStack. Script calls nested too deeply. ( line 0 )"},
        {flood, "C: zCPar_DataStack :: Push(): stack overflow!!!"},
        {noTarget, "Error DoStack. Assignment without target. ( line 0 )"},
        {strToInt, "Error DoStack. Invalid reference on the data stack. ( line 0 )"},
        {outside, "Error DoStack. Invalid reference on the data stack. ( line 0 )"},
        {offEnd, "Error DoStack. Code position outside the code : "},
    };
    int expected = 0;
    for (const auto& [fn, message] : cases) {
        EXPECT_EQ(*p.CallScriptFunction(fn), 0) << message;
        EXPECT_EQ(Fatals(), ++expected) << message;
        // Compares just the beginning, because the message for OFFEND goes on with text that is
        // not listed in the table.
        EXPECT_EQ(LastError().rfind(message, 0), 0u) << LastError();
        // A good call after every failure shows that no values, call levels or error state are
        // left over from the stopped run.
        EXPECT_EQ(*p.CallScriptFunction(ok), 1) << message;
    }
    // Function words from outside the code are checked before running.
    zCScriptSymbol* okSym = p.GetSymbolByIndex(ok);
    // OK starts at 0 and its Push takes the bytes 0 to 4, so address 1 lies inside an operand and
    // not at the start of an instruction.
    okSym->SetValueWord(1);
    EXPECT_EQ(*p.CallScriptFunction(ok), 0);
    EXPECT_EQ(Fatals(), ++expected);
}

int g_nested = 0;

TEST_F(InterpreterTest, ExternalsCallingBackIntoScriptsAreLimited) {
    Builder b;
    const int again = b.External("AGAIN", dat::INT, {});
    const int f = b.Func("F", dat::INT);
    b.Here(f);
    b.Op(dat::CALLEXT, again).Ret();
    zCScriptParser p;
    Load(p, b);
    p.RegisterExternal("AGAIN", +[]() {
        ++g_nested;
        zCScriptParser* cur = zCScriptParser::GetCurrent();
        // F calls AGAIN and AGAIN calls F, so each round adds a run of its own on the C++ stack.
        // The limit on script calls inside one run does not cover this.
        const int r = *cur->CallScriptFunctionByName("F");
        cur->ReturnInt(r + 1);
        return 0;
    }, 2, 0);
    g_nested = 0;
    EXPECT_EQ(*p.CallScriptFunction(f), 0);
    // Every permitted run enters AGAIN once. The last of them asks for one run too many and is
    // refused, so the count equals the limit. The outermost result is 0 and not a sum of the r + 1
    // steps, and the error is reported once although many levels unwind.
    EXPECT_EQ(g_nested, zCScriptParser::kMaxNestedRuns);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "Error DoStack. Too many nested script calls. ( line 0 )");
}

// An external that calls a script function while its caller's expression is
// half done: the operand pushed before the external stays for the operator
// after it, and the called function's result comes back as well.
TEST_F(InterpreterTest, AnExternalCallingBackKeepsTheCallersOperands) {
    Builder b;
    const int back = b.External("BACK", dat::INT, {});
    const int two = b.Func("TWO", dat::INT);
    b.Here(two);
    b.Push(2).Ret();
    const int f = b.Func("F", dat::INT);  // 5 + BACK()
    b.Here(f);
    b.Push(5).Op(dat::CALLEXT, back).Op(dat::ADD).Ret();
    zCScriptParser p;
    Load(p, b);
    p.RegisterExternal(
        "BACK",
        +[]() {
            zCScriptParser* cur = zCScriptParser::GetCurrent();
            const int r = *cur->CallScriptFunctionByName("TWO");
            // TWO gives 2, so BACK returns 3, and the 5 that was waiting on the stack makes it 8.
            // A nested run that cleared the stack at its start or end would lose the 5.
            cur->ReturnInt(r + 1);
            return 0;
        },
        2, 0);
    EXPECT_EQ(*p.CallScriptFunction(f), 8);
    EXPECT_EQ(*p.CallScriptFunction(f), 8);  // the second run through the kept call
    EXPECT_EQ(Fatals(), 0);
}

// ---------------------------------------------------------------------------
// Listing and the single-step debugger

TEST_F(InterpreterTest, ByteCodeListingLines) {
    Builder b;
    const int a = b.Var("A", dat::INT, 4);
    const int x = b.IntConst("X", {3});
    const int f = b.Func("F", dat::VOID);
    b.Here(f);
    // The listed positions follow from the instruction sizes: 5 bytes with an operand, 6 for an
    // array push with its element index, 1 without operand. The array push at 12 thus puts OR at
    // 18. CALL 0 is listed as F because the code of F starts at 0.
    b.Push(5).Ret().Ret().PushVar(x).PushArr(a, 3).Op(dat::OR).Op(dat::LOR).Op(dat::CALL, 0);
    b.Op(dat::SETINST, 0).Op(dat::JUMPF, 35).Op(dat::ASSIGNSTR).Ret();
    zCScriptParser p;
    Load(p, b);
    const char* expected[] = {
        "0.Push 5", "5.Ret", "6.Ret", "7.Push X                 (3)", "12.Push A[3]", "18.Op  |", "19.Op ||",
        "20.Call F", "25.Set In : \xFFINSTANCE_HELP", "30.Jumpf 35", "35.String =", "36.Ret",
    };
    zSTRING line;
    // Each ListByteCode() call decodes one instruction and moves the position behind it, so the
    // loop has to start at 0 and ends exactly at the end of the code.
    p.GetCodeStack().SetPosition(0);
    for (const char* e : expected) {
        p.ListByteCode(line);
        EXPECT_EQ(line, e);
    }
    EXPECT_EQ(p.GetCodeStack().GetPosition(), p.GetCodeStack().GetSize());
}

// A screen and keyboard for the debugger: each shown frame takes the next key
// of a script; the key is down only after the first event pump (F5 at once).
class FakeDebugHost : public zCScriptDebugHost {
public:
    explicit FakeDebugHost(std::vector<int> keys) : script(std::move(keys)) {}
    void OpenWindow() override { open = true; }
    void CloseWindow() override { open = false; }
    int GetMaxLines() override { return 4; }
    void ClearLines() override { lines.clear(); }
    void AppendText(const zSTRING& text) override { lines.push_back(text); }
    void PresentFrame() override {
        // When the keys run out F5 is given, which ends stepping. A stepper that shows more frames
        // than planned then fails the frame count instead of waiting for a key for ever.
        key = frames < script.size() ? script[frames] : zCScriptParser::kKeyF5;
        ++frames;
        // The new key reads as up until events are pumped, so a frame cannot be answered by the
        // key state of the frame before.
        pumped = false;
        // The first line is the heading and the second the current instruction, which is what the
        // test compares.
        shown.push_back(lines.size() > 1 ? lines[1] : zSTRING());
    }
    bool IsKeyDown(int code) override {
        if (code == zCScriptParser::kKeyF5) return key == code;
        return pumped && key == code;
    }
    void PumpEvents() override { pumped = true; }

    std::vector<int> script;
    // lines holds the text being built for the current frame; shown keeps the instruction line of
    // every frame presented so far.
    std::vector<zSTRING> lines, shown;
    size_t frames = 0;
    int key = 0;
    bool pumped = false;
    bool open = false;
};

TEST_F(InterpreterTest, SingleStepperStepsOverOrIntoCalls) {
    Builder b;
    const int sub = b.Func("SUBF", dat::INT);
    b.Here(sub);
    b.Push(7).Ret();
    const int main = b.Func("MAINF", dat::INT);
    b.Here(main);
    // SUBF takes six bytes, a Push of 5 and a Ret of 1, so MAINF starts at 6, the position seen in
    // the listed lines.
    b.Op(dat::CALL, b[sub].words[0]).Ret();
    zCScriptParser p;
    Load(p, b);

    p.StartDebugStepping(main);  // no screen: nothing happens
    EXPECT_FALSE(p.IsStepping());

    constexpr int F10 = zCScriptParser::kKeyF10, F11 = zCScriptParser::kKeyF11;
    struct Case {
        // One key for each expected frame. F10 on the call runs SUBF unseen and stops at MAINF's
        // own Ret, which makes two frames. F11 goes into SUBF and adds its Push and its Ret, which
        // makes four.
        std::vector<int> keys;
        size_t frames;
    } cases[] = {
        {{F10, F10}, 2},            // the call runs unseen
        {{F11, F10, F10, F10}, 4},  // into SUBF: its two instructions are shown
    };
    for (const Case& c : cases) {
        FakeDebugHost host(c.keys);
        zCScriptParser::SetDebugHost(&host);
        p.StartDebugStepping(main);
        EXPECT_TRUE(host.open);
        ASSERT_FALSE(host.lines.empty());
        EXPECT_EQ(host.lines[0], ":: " + zSTRING() + " ::\n");
        // The first instruction is already listed when StartDebugStepping() returns, before the
        // function has been called.
        EXPECT_EQ(host.lines[1], "6.Call SUBF\n");
        EXPECT_EQ(*p.CallScriptFunction(main), 7);
        EXPECT_EQ(host.frames, c.frames);
        EXPECT_EQ(host.shown[0], "6.Call SUBF\n");
        if (c.frames == 4) {
            EXPECT_EQ(host.shown[1], "0.Push 7\n");
        }
        p.StopDebugStepping();
        EXPECT_FALSE(host.open);
    }
    // F5 ends stepping and takes the window away.
    FakeDebugHost host({zCScriptParser::kKeyF5});
    zCScriptParser::SetDebugHost(&host);
    p.StartDebugStepping(main);
    EXPECT_EQ(*p.CallScriptFunction(main), 7);
    // After F5 the rest of the function runs without a stop, so the result is still 7 although a
    // single frame was shown.
    EXPECT_EQ(host.frames, 1u);
    EXPECT_FALSE(p.IsStepping());
    EXPECT_FALSE(host.open);
    // The host is a local object and the parser keeps a static pointer to it, so the pointer has
    // to be cleared before the test ends.
    zCScriptParser::SetDebugHost(nullptr);
    EXPECT_EQ(Fatals(), 0);
}

}  // namespace
