#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/tests/zScript_testsupport.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using SymbolTest = ScriptTest;

TEST_F(SymbolTest, TableOrdersNamesByUnsignedBytesAndRejectsDuplicates) {
    zCScriptSymbolTable t;
    const char* names[] = {"K.V", "\xFFHIDDEN", "K", "C", "AB", "A"};
    for (const char* n : names) EXPECT_EQ(t.Insert(new zCScriptSymbol(n, zPAR_TYPE_INT, 1)), 1);
    auto* dup = new zCScriptSymbol("K", zPAR_TYPE_INT, 1);
    EXPECT_EQ(t.Insert(dup), 0);
    delete dup;
    ASSERT_EQ(t.GetCount(), 6);
    // A prefix sorts first; the byte 0xFF sorts after every letter.
    const std::vector<int> expected = {5, 4, 3, 2, 0, 1};
    EXPECT_EQ(t.GetSortedIndex(), expected);
    for (int i = 0; i < t.GetCount(); ++i) EXPECT_EQ(t.FindIndex(t.GetSymbol(i)->name), i);
    EXPECT_EQ(t.FindIndex("k"), -1);  // exact, no case change
    EXPECT_EQ(t.FindIndex("B"), -1);
    // The same search over part of the sorted positions (clamped to the index).
    struct Range {
        const char* name;
        int first, last, index;
    };
    const Range ranges[] = {{"K", 0, 2, -1}, {"K", 3, 3, 2},          {"K", -5, 99, 2}, {"A", 1, 5, -1},
                            {"A", 0, 0, 5},  {"\xFFHIDDEN", 5, 5, 1}, {"K", 4, 3, -1},  {"k", 0, 5, -1}};
    for (const Range& c : ranges) EXPECT_EQ(t.FindIndexInRange(c.name, c.first, c.last), c.index) << c.name;
    EXPECT_EQ(zCScriptSymbolTable().FindIndexInRange("A", 0, 0), -1);  // an empty table
    // The declaration chain follows the insertion order.
    int n = 0;
    for (zCScriptSymbol* s = t.GetHeadSymbol(); s; s = s->next) EXPECT_EQ(s, t.GetSymbol(n++));
    EXPECT_EQ(n, 6);
}

// Lookups remember the names found last and skip most absent names by
// their hash: neither may outlive a change of the table. A name added again
// (unchecked) is found as its newest symbol, also right after the older one
// was found; a swap or a clear forgets what was found before.
TEST_F(SymbolTest, LookupsFollowEveryChangeOfTheTable) {
    zCScriptSymbolTable t, other;
    std::map<std::string, int> model;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "N" + std::to_string(i * 7 % 1000);
        if (model.count(name) == 0 || i % 5 == 0) {
            // Asked for just before it changes, so it is remembered.
            EXPECT_EQ(t.FindIndex(name), model.count(name) ? model[name] : -1) << name;
            model[name] = t.GetCount();
            t.InsertUnchecked(new zCScriptSymbol(name, zPAR_TYPE_INT, 1));
        }
        const std::string probe = "N" + std::to_string(i % 1300);  // every third name or so is absent
        ASSERT_EQ(t.FindIndex(probe), model.count(probe) ? model[probe] : -1) << probe;
    }
    other.InsertUnchecked(new zCScriptSymbol("N5", zPAR_TYPE_INT, 1));
    ASSERT_GT(t.FindIndex("N5"), 0);
    t.Swap(other);
    EXPECT_EQ(t.FindIndex("N5"), 0);
    EXPECT_EQ(t.FindIndex("N6"), -1);
    EXPECT_EQ(other.FindIndex("N5"), model["N5"]);
    t.Clear();
    EXPECT_EQ(t.FindIndex("N5"), -1);
    t.InsertUnchecked(new zCScriptSymbol("N6", zPAR_TYPE_INT, 1));
    EXPECT_EQ(t.FindIndex("N6"), 0);
    EXPECT_EQ(t.FindIndex("N5"), -1);
}

// Lookups try the symbols next to the one found last before the table: in
// the order a compile asks (neighbours, names far away, absent names) every
// answer is the table's, and once a name is added a second time its newest
// symbol is found even right next to the older one.
TEST_F(SymbolTest, LookupsNearTheLastFoundNameAgreeWithTheTable) {
    zCScriptSymbolTable t;
    const int n = 2000;
    auto name = [](int i) { return "S" + std::to_string(i); };
    for (int i = 0; i < n; ++i) ASSERT_EQ(t.Insert(new zCScriptSymbol(name(i), zPAR_TYPE_INT, 1)), 1);
    for (int i = 0; i < n; ++i) {
        for (const int j : {i, i - 1, i + 3, i - 2, i + 5, (i * 7919) % n}) {
            if (j >= 0 && j < n) {
                ASSERT_EQ(t.FindIndex(name(j)), j) << i << " " << j;
            }
        }
        ASSERT_EQ(t.FindIndex(name(n + i)), -1);
    }
    EXPECT_EQ(t.FindIndex(name(1000)), 1000);
    t.InsertUnchecked(new zCScriptSymbol(name(1001), zPAR_TYPE_INT, 1));
    EXPECT_EQ(t.FindIndex(name(1001)), n);
    EXPECT_EQ(t.FindIndex(name(1000)), 1000);
    EXPECT_EQ(t.FindIndex(name(1001)), n);
    zCScriptSymbolTable other;
    other.Insert(new zCScriptSymbol("A", zPAR_TYPE_INT, 1));
    other.Insert(new zCScriptSymbol("B", zPAR_TYPE_INT, 1));
    t.Swap(other);
    EXPECT_EQ(t.FindIndex("B"), 1);
    EXPECT_EQ(t.FindIndex(name(1)), -1);
    EXPECT_EQ(other.FindIndex(name(1001)), n);
}

// Names whose hashes are equal are told apart by their characters: equal
// lengths differing within the first characters or only after them,
// different lengths with the same beginning, names inside an owner, and
// names longer than any length kept beside the hash. Each pair is added in
// both orders among other names; the second is no duplicate of the first.
TEST_F(SymbolTest, NamesOfEqualHashAreToldApart) {
    const std::string longName(70000, 'L');
    const struct {
        std::string a, b;
        bool sameHash;
    } cases[] = {
        {"MD0RAA", "43CACA", true},
        {"LONG_NAME_MCYC", "LONG_NAME_12KD", true},
        {"LONG_NAME_A052", "LONG_NAME_DKAAA", true},
        {"_164R", "TBAAAA", true},
        {"F.U08CA", "F.IGLDA", true},
        {longName, longName + "L", false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(zCScriptSymbolTable::HashName(zSTRING(c.a)) == zCScriptSymbolTable::HashName(zSTRING(c.b)),
                  c.sameHash)
            << c.a.substr(0, 20);
        for (const bool swapped : {false, true}) {
            const std::string& first = swapped ? c.b : c.a;
            const std::string& second = swapped ? c.a : c.b;
            SCOPED_TRACE(first.substr(0, 20) + " then " + second.substr(0, 20));
            zCScriptSymbolTable t;
            ASSERT_EQ(t.Insert(new zCScriptSymbol("F", zPAR_TYPE_FUNC)), 1);
            for (int i = 0; i < 100; ++i) t.Insert(new zCScriptSymbol("X" + std::to_string(i), zPAR_TYPE_INT, 1));
            ASSERT_EQ(t.Insert(new zCScriptSymbol(first, zPAR_TYPE_INT, 1)), 1);
            const int firstIndex = t.GetCount() - 1;
            EXPECT_EQ(t.FindIndex(second), -1);
            EXPECT_EQ(t.FindIndex(first), firstIndex);
            EXPECT_EQ(t.FindIndex(second), -1);  // right after the other was found
            auto* sym = new zCScriptSymbol(second, zPAR_TYPE_INT, 1);
            ASSERT_EQ(t.Insert(sym), 1);
            EXPECT_EQ(t.FindIndex(second), firstIndex + 1);
            EXPECT_EQ(t.FindIndex(first), firstIndex);
            EXPECT_EQ(t.FindIndex("X50"), 51);
            EXPECT_EQ(t.FindIndex(second), firstIndex + 1);
            EXPECT_EQ(t.Find(first)->name, first);
        }
    }
}

// Names added one right after another, some of them again while the first
// is only a few symbols old: each lookup gives the newest symbol of its name,
// through the table's growth and a swap.
TEST_F(SymbolTest, NamesAddedInQuickSuccessionAreFoundAtOnce) {
    zCScriptSymbolTable t;
    std::map<std::string, int> model;
    auto name = [](int i) { return "Q" + std::to_string(i); };
    for (int i = 0; i < 600; ++i) {
        const std::string added = name(i % 5 == 4 ? i - 3 : i);
        model[added] = t.GetCount();
        t.InsertUnchecked(new zCScriptSymbol(added, zPAR_TYPE_INT, 1));
        for (int j = std::max(0, i - 10); j <= i + 1; ++j) {
            ASSERT_EQ(t.FindIndex(name(j)), model.count(name(j)) ? model[name(j)] : -1) << i << " " << name(j);
        }
    }
    zCScriptSymbolTable other;
    other.InsertUnchecked(new zCScriptSymbol("W", zPAR_TYPE_INT, 1));
    t.InsertUnchecked(new zCScriptSymbol("V", zPAR_TYPE_INT, 1));
    t.Swap(other);
    EXPECT_EQ(t.FindIndex("W"), 0);
    EXPECT_EQ(t.FindIndex("V"), -1);
    EXPECT_EQ(other.FindIndex("V"), 600);
    EXPECT_EQ(other.FindIndex(name(596)), model[name(596)]);
    EXPECT_EQ(other.FindIndex("W"), -1);
}

// The compiler skips a name inside a function or class when the table says
// it holds no such name: it must never say so of a name it holds (asked by
// the owner's name or by the owner symbol, through every regrowth of its
// filter, names with several points, a swap, a clear, a load from a compiled
// file, an owner added after its names, an owner added twice), and it should
// say so of most it does not.
TEST_F(SymbolTest, InnerNameFilterNeverMissesAHeldName) {
    zCScriptSymbolTable t;
    struct Inside {
        std::string owner, name;
    };
    std::vector<Inside> held;
    std::map<std::string, const zCScriptSymbol*> symbolOf;
    auto mayHold = [&](const zCScriptSymbolTable& table, const Inside& h) {
        const bool byName = table.MayHoldInside(h.owner, h.name);
        const auto sym = symbolOf.find(h.owner);
        return byName && (sym == symbolOf.end() || table.MayHoldInside(sym->second, h.name));
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string owner = "F_" + std::to_string(i);
        t.InsertUnchecked(new zCScriptSymbol(owner, zPAR_TYPE_FUNC));
        symbolOf[owner] = t.GetLastSymbol();
        if (i % 3 == 0) continue;  // an owner without names of its own
        for (const char* local : {"A", "B"}) {
            t.InsertUnchecked(new zCScriptSymbol(owner + "." + local, zPAR_TYPE_INT, 1));
            held.push_back({owner, local});
        }
        if (i % 128 == 0 || i == 4999) {
            for (const Inside& h : held) ASSERT_TRUE(mayHold(t, h)) << h.owner << " " << h.name << " after " << i;
        }
    }
    int told = 0, toldBySymbol = 0, asked = 0;
    for (int i = 0; i < 5000; ++i, asked += 2) {
        const std::string owner = "F_" + std::to_string(i);
        const std::string next = "F_" + std::to_string(i + 1);
        told += !t.MayHoldInside(owner, "LIMITS") + !t.MayHoldInside(owner, next);
        toldBySymbol += !t.MayHoldInside(symbolOf[owner], "LIMITS") + !t.MayHoldInside(symbolOf[owner], next);
    }
    EXPECT_GT(told, asked * 3 / 4);
    EXPECT_GT(toldBySymbol, asked * 3 / 4);
    // An owner added twice: names inside it are found for the older one too.
    EXPECT_TRUE(t.MayHoldInside(symbolOf["F_1"], "A"));  // the older F_1, asked for last
    t.InsertUnchecked(new zCScriptSymbol("F_1"));
    t.InsertUnchecked(new zCScriptSymbol("F_1.C"));
    EXPECT_TRUE(t.MayHoldInside(symbolOf["F_1"], "C"));
    held.push_back({"F_1", "C"});
    // A symbol of no table is asked about by its name.
    const zCScriptSymbol stranger("F_1");
    EXPECT_TRUE(t.MayHoldInside(&stranger, "A"));
    t.InsertUnchecked(new zCScriptSymbol(".LEADING"));
    EXPECT_TRUE(t.MayHoldInside("", "LEADING"));
    // A name with two points, split at either.
    zCScriptSymbolTable nested;
    nested.InsertUnchecked(new zCScriptSymbol("N"));
    nested.InsertUnchecked(new zCScriptSymbol("N.INNER.X"));
    EXPECT_TRUE(nested.MayHoldInside(nested.GetHeadSymbol(), "INNER.X"));
    EXPECT_TRUE(nested.MayHoldInside("N.INNER", "X"));
    // Names inside an owner that comes after them.
    zCScriptSymbolTable late;
    late.InsertUnchecked(new zCScriptSymbol("LATE.X"));
    late.InsertUnchecked(new zCScriptSymbol("LATE"));
    EXPECT_TRUE(late.MayHoldInside(late.GetLastSymbol(), "X"));
    for (const Inside& h : held) ASSERT_TRUE(mayHold(t, h)) << h.owner << " " << h.name;

    zCScriptSymbolTable other;
    other.Insert(new zCScriptSymbol("G"));
    other.Insert(new zCScriptSymbol("G.X"));
    t.Swap(other);
    EXPECT_TRUE(t.MayHoldInside("G", "X"));
    EXPECT_TRUE(t.MayHoldInside(t.GetHeadSymbol(), "X"));
    for (const Inside& h : held) ASSERT_TRUE(mayHold(other, h)) << h.owner << " " << h.name;
    t.Clear();
    EXPECT_FALSE(t.MayHoldInside("G", "X"));

    // A compiled file's symbols come in through their own path.
    zCScriptParser p(100);
    ASSERT_EQ(p.CompileSourceText("P.D", "FUNC INT F(VAR INT A) { VAR INT B; RETURN A + B; };\n"), 0);
    ASSERT_EQ(p.LinkCode(), 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(p.WriteCompiledToMemory(bytes), 0);
    zCScriptParser loaded;
    ASSERT_EQ(loaded.ReadCompiledFromMemory(bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(loaded.GetSymbolTable().MayHoldInside("F", "A"));
    EXPECT_TRUE(loaded.GetSymbolTable().MayHoldInside(loaded.FindSymbol("F"), "B"));
}

TEST_F(SymbolTest, ClearedParserHoldsOnlyTheHiddenInstanceHelper) {
    zCScriptParser p(100);
    EXPECT_EQ(p.GetSymbolTable().GetCount(), 1);
    EXPECT_EQ(p.GetInstanceHelpIndex(), 0);
    EXPECT_EQ(p.FindSymbolIndex("INSTANCE_HELP"), -1);
    int type = 9, count = 9;
    EXPECT_EQ(p.DescribeSymbol(-1, type, count), "");
    EXPECT_EQ(type, 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(p.GetSymbolByIndex(1), nullptr);
}

TEST_F(SymbolTest, MembersTakeConsecutiveOffsetsAndTheClassOffsetShiftsThem) {
    zCScriptParser p;
    auto& t = p.GetSymbolTable();
    auto* cls = new zCScriptSymbol("C_X", zPAR_TYPE_CLASS, 3);
    t.Insert(cls);
    const std::tuple<const char*, int, int> members[] = {
        {"C_X.A", zPAR_TYPE_INT, 1}, {"C_X.S", zPAR_TYPE_STRING, 2}, {"C_X.F", zPAR_TYPE_FLOAT, 1}};
    for (auto& [name, type, count] : members) {
        auto* m = new zCScriptSymbol(name, type, count, zPAR_FLAG_CLASSVAR);
        m->SetParent(cls);
        t.Insert(m);
    }
    EXPECT_EQ(t.Find("C_X.A")->GetAddressWord(), 0);
    EXPECT_EQ(t.Find("C_X.S")->GetAddressWord(), 4);
    EXPECT_EQ(t.Find("C_X.F")->GetAddressWord(), 44);
    EXPECT_EQ(cls->GetAddressWord(), 48);

    p.SetClassOffset("C_X", 288);
    EXPECT_EQ(t.Find("C_X.A")->GetAddressWord(), 288);
    EXPECT_EQ(t.Find("C_X.S")->GetAddressWord(), 292);
    EXPECT_EQ(t.Find("C_X.F")->GetAddressWord(), 332);
    // Engine code addresses members from the start of the block.
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "c_x.f"), 44);
    EXPECT_EQ(p.GetClassSize("C_X"), 48);
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "C_X"), -1);
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(SymbolTest, ElementAccessUsesTheValueWordForSingleElements) {
    zCScriptSymbol one("ONE", zPAR_TYPE_INT, 1);
    one.AllocSpace();
    one.SetIntValue(5, 0);
    int v = 0;
    one.GetIntValue(v, 3);
    EXPECT_EQ(v, 5);

    zCScriptSymbol arr("ARR", zPAR_TYPE_FLOAT, 3);
    arr.AllocSpace();
    arr.SetFloatValue(1.5f, 2);
    arr.SetFloatValue(9.0f, 3);  // outside: ignored
    float f = 0;
    arr.GetFloatValue(f, 2);
    EXPECT_FLOAT_EQ(f, 1.5f);
    arr.GetIntValue(v, 7);
    EXPECT_EQ(v, 0);

    zCScriptSymbol text("T", zPAR_TYPE_STRING, 2);
    text.AllocSpace();
    text.SetStringValue("b", 1);
    zSTRING s;
    text.GetStringValue(s, 1);
    EXPECT_EQ(s, "b");
    text.GetStringValue(s, 2);
    EXPECT_EQ(s, "");
    EXPECT_TRUE(text.HasStorage());
}

TEST_F(SymbolTest, PositionsKeepTheirBitsAndOutOfRangeValuesAreReported) {
    zCScriptSymbol s("S");
    s.SetPosition(7, 2, 100, 20);
    s.SetFileIndex(3);
    int l, lc, cp, cc;
    s.GetPosition(l, lc, cp, cc);
    EXPECT_EQ(l, 7);
    EXPECT_EQ(lc, 2);
    EXPECT_EQ(cp, 100);
    EXPECT_EQ(cc, 20);
    EXPECT_EQ(s.GetFileIndex(), 3);
    // Positions of any source below 2 GB are kept exactly.
    s.SetPosition(1 << 19, (1 << 30) + 5, 1 << 24, INT_MAX);
    s.GetPosition(l, lc, cp, cc);
    EXPECT_EQ(l, 1 << 19);
    EXPECT_EQ(lc, (1 << 30) + 5);
    EXPECT_EQ(cp, 1 << 24);
    EXPECT_EQ(cc, INT_MAX);
}

// A negative position is a failed consistency check: the assertion report
// ends the program.
TEST(ScriptSymbolDeathTest, NegativePositionEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velkor_sym_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    EXPECT_EXIT(
        {
            setenv("VELKOR_STATE_DIR", dir.c_str(), 1);
            zCScriptSymbol s("S");
            s.SetPosition(0, -1, 0, 0);
        },
        ::testing::ExitedWithCode(6), "0<= l2");
    std::filesystem::remove_all(dir);
}

TEST_F(SymbolTest, CurrentInstanceNeedsABoundInstance) {
    zCScriptBlock block(4);
    zCScriptSymbol inst("I", zPAR_TYPE_INSTANCE, 1);
    zCScriptSymbol var("V", zPAR_TYPE_INT, 1);
    zCScriptSymbol::SetCurrentInstance(&inst);
    EXPECT_EQ(zCScriptSymbol::GetCurrentInstance(), nullptr);
    inst.SetBoundObject(&block);
    zCScriptSymbol::SetCurrentInstance(&inst);
    EXPECT_EQ(zCScriptSymbol::GetCurrentInstance(), &inst);
    EXPECT_EQ(zCScriptSymbol::GetCurrentInstanceHandle(), block.GetHandle());
    EXPECT_EQ(inst.GetBoundObject(), &block);
    zCScriptSymbol::SetCurrentInstance(&var);
    EXPECT_EQ(zCScriptSymbol::GetCurrentInstance(), nullptr);
    EXPECT_EQ(var.GetBoundObject(), nullptr);
}

// ---------------------------------------------------------------------------
// Stacks

TEST_F(SymbolTest, CodeStackDoublesWhenFullAndKeepsItsCursor) {
    zCScriptCodeStack c(64000);
    for (int i = 0; i < 63998; ++i) c.WriteByte(0);
    c.SetPosition(100);
    c.WriteInt(0x01020304);
    EXPECT_EQ(c.GetCapacity(), 128000);
    EXPECT_EQ(c.GetSize(), 64002);
    EXPECT_EQ(c.GetPosition(), 100);
    c.SetPosition(63998);
    EXPECT_EQ(c.ReadInt(), 0x01020304);
    EXPECT_EQ(c.ReadByte(), 255);  // past the code: no instruction
    EXPECT_EQ(c.GetPosition(), 64002);

    const uint8_t code[3] = {64, 1, 2};
    c.Assign(code, 3);
    EXPECT_EQ(c.GetCapacity(), 3);
    EXPECT_EQ(c.GetPosition(), 0);
    c.WriteByte(0);
    EXPECT_EQ(c.GetCapacity(), 6);
    c.WriteByte(60);
    c.PatchInt(1, 7);
    EXPECT_EQ(c.ReadByte(), 64);
    EXPECT_EQ(c.ReadInt(), 7);
}

TEST_F(SymbolTest, DataStackHolds1024WordsAndReportsThe1025thPush) {
    auto ds = std::make_unique<zCPar_DataStack>();
    EXPECT_EQ(ds->Pop(), 0u);
    EXPECT_EQ(ds->PopFloat(), 0.0f);
    EXPECT_EQ(ds->GetCount(), 0);
    for (uint32_t i = 0; i < 1024; ++i) ds->Push(i);
    EXPECT_EQ(Fatals(), 0);
    ds->Push(77);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "C: zCPar_DataStack :: Push(): stack overflow!!!");
    EXPECT_EQ(ds->GetCount(), 1024);
    EXPECT_EQ(ds->Pop(), 1023u);
}

TEST_F(SymbolTest, OperandReadersFollowTheTags) {
    zCScriptParser p;
    auto& ds = p.GetDataStack();
    // Tag 66 is no operand: 0, and the string's word stays.
    ds.Push(1234);
    ds.Push(zPAR_TAG_STRING);
    EXPECT_EQ(p.PopDataValue(), 0);
    EXPECT_EQ(ds.GetCount(), 1);
    ds.Clear();

    ds.Push(static_cast<uint32_t>(dat::FloatBits(2.5f)));
    ds.Push(zPAR_TAG_VALUE);
    EXPECT_FLOAT_EQ(p.PopFloatValue(), 2.5f);

    EXPECT_EQ(p.PopDataValue(), 0);
    EXPECT_EQ(p.PopFloatValue(), 0.0f);
    zSTRING s("unchanged");
    p.PopString(s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(p.PopInstance(), nullptr);
    EXPECT_EQ(ds.GetCount(), 0);
    EXPECT_EQ(Fatals(), 0);

    // An assignment's target: a reference gives the element it names.
    ASSERT_EQ(p.GetSymbolTable().Insert(new zCScriptSymbol("X", zPAR_TYPE_INT, 3)), 1);
    const int x = p.FindSymbolIndex("X");
    ds.Push(zParRef::MakeSymbol(static_cast<uint32_t>(x), 2));
    ds.Push(zPAR_TAG_REFERENCE);
    zTScriptVarRef target;
    ASSERT_TRUE(p.PopVarAddress(target));
    target.SetInt(77);
    int v = 0;
    p.FindSymbol("X")->GetIntValue(v, 2);
    EXPECT_EQ(v, 77);
    EXPECT_EQ(ds.GetCount(), 0);
    EXPECT_EQ(Fatals(), 0);
    // Any other tag: one more word goes, no target, and the run is stopped with an error.
    ds.Push(5);
    ds.Push(1234);
    ds.Push(zPAR_TAG_VALUE);
    EXPECT_FALSE(p.PopVarAddress(target));
    EXPECT_FALSE(target.IsValid());
    EXPECT_EQ(ds.GetCount(), 1);
    EXPECT_EQ(ds.Pop(), 5u);
    EXPECT_EQ(Fatals(), 1);
}

}  // namespace
