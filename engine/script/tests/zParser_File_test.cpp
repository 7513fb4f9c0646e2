// The compiled script file: its bytes, loading, writing back, and refusing
// files that are not sound.
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/tests/zScript_testsupport.h"

#include "engine/foundation/zDisk.h"
#include "engine/script/zParser_Bytes.h"
#include "platform/fs/fs.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using DatFileTest = ScriptTest;
using Bytes = std::vector<uint8_t>;

void Int(Bytes& b, int32_t v) { dat::PutInt(b, v); }
// Texts are stored without a length and end at the line feed, so a text that holds one has no
// valid form in the file.
void Text(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back('\n');
}

// A file with a symbol of every kind, the reserved bits of the position words
// set, and code that uses every operand form.
dat::Builder RichScript() {
    dat::Builder b;
    b.IntConst("C", {5});
    b.IntConst("TAB", {1, 2, 3});
    b.FloatConst("PI", {3.25f});
    b.FloatConst("FTAB", {0.5f, -1.0f, 2.0f});
    b.Var("NOTHING", dat::INT, 0);
    b.StringConst("TEXTS", {"Hello world", ""});
    // Member symbols follow their class directly: cls + 1 is HP, cls + 2 NAME and cls + 3 TAB.
    // Their offsets in an object are 0, 4 and 24, and with the three ints of TAB an object takes
    // 36 bytes.
    const int cls = b.Class("C_THING", 288, {{"HP", dat::INT, 1}, {"NAME", dat::STRING, 1}, {"TAB", dat::INT, 3}});
    const int proto = b.Prototype("P_THING", cls);
    const int inst = b.Instance("I_ONE", proto);
    b.Instance("SELF", cls, 0);
    b.Var("FREF", dat::FUNC);
    const int ext = b.External("ADDX", dat::INT, {dat::INT, dat::INT});
    const int f = b.Func("F", dat::INT, {{"A", dat::INT}});
    b[f].position[0] = 0xABC00001u;  // reserved bits above the file index
    b[f].position[1] = 0x80000007u;
    b[f].position[3] = 0xFF000010u;

    // The prototype's code has to come before the instance's, because the instance's CALL takes
    // its target from the prototype's value word at the moment it is emitted.
    b.Here(proto);
    b.Push(10).PushVar(cls + 1).Op(dat::ASSIGN).Ret();
    b.Here(inst);
    b.Op(dat::CALL, b[proto].words[0]).Push(7).PushArr(cls + 3, 2).Op(dat::ASSIGN).Ret();
    b.Here(f);
    // F passes its parameter and 2 to ADDX and returns 0 if the result is 0; otherwise it sets
    // I_ONE and returns 1. The jump's target is not known when it is emitted, so 0 is written and
    // patched below. The operand starts one byte after the instruction, hence jump + 1.
    b.TakeParams(f).Push(2).PushVar(f + 1).Op(dat::CALLEXT, ext);
    const int jump = b.Pos();
    b.Op(dat::JUMPF, 0).Op(dat::PUSHINST, inst).Op(dat::SETINST, inst).Push(1).Ret();
    b.Patch(jump + 1, b.Pos());
    b.Push(0).Ret();
    return b;
}

// The size check adds up like this: 1 version byte, 12 for the symbol count, sorted index and name
// flag, 15 for the name with its line feed, and 40 for the ten words from the address to the code
// length, 68 in all.
TEST_F(DatFileTest, ClearedParserWritesTheSmallestFile) {
    zCScriptParser p;
    Bytes expected;
    expected.push_back('2');
    Int(expected, 1);
    Int(expected, 0);
    Int(expected, 1);
    Text(expected, "\xFF" "INSTANCE_HELP");
    Int(expected, 0);
    Int(expected, 0x7001);  // one element, type instance; the storage bit is not written
    for (int i = 0; i < 5; ++i) Int(expected, 0);
    Int(expected, 0);   // value word
    Int(expected, -1);  // no parent
    Int(expected, 0);   // no code
    ASSERT_EQ(expected.size(), 68u);
    Bytes written;
    ASSERT_EQ(p.WriteCompiledToMemory(written), 0);
    EXPECT_EQ(written, expected);
}

TEST_F(DatFileTest, SymbolsOfEveryKindAreWrittenInTheirOrder) {
    zCScriptParser p;
    auto& t = p.GetSymbolTable();
    auto* c = new zCScriptSymbol("C", zPAR_TYPE_INT, 1, zPAR_FLAG_CONST);
    t.Insert(c);
    c->SetIntValue(5);
    auto* k = new zCScriptSymbol("K", zPAR_TYPE_CLASS, 1);
    t.Insert(k);
    auto* v = new zCScriptSymbol("K.V", zPAR_TYPE_INT, 1, zPAR_FLAG_CLASSVAR);
    v->SetParent(k);
    t.Insert(v);
    p.GetCodeStack().WriteByte(60);

    Bytes expected;
    expected.push_back('2');
    Int(expected, 4);
    // The sorted index lists table positions by name: C, K, K.V and last the help symbol, whose
    // first byte 0xFF sorts above the letters.
    for (int i : {1, 2, 3, 0}) Int(expected, i);
    // A descriptor has the element count in its low digits, the type in the next hex digit and the
    // flags above: 0x12001 is the constant flag 0x10000, type 2 (int) and one element. The lambda
    // stops before the contents, since their form depends on the symbol; the lines after each call
    // add them and the parent.
    auto header = [&](const std::string& name, int32_t address, int32_t descriptor) {
        Int(expected, 1);
        Text(expected, name);
        Int(expected, address);
        Int(expected, descriptor);
        for (int i = 0; i < 5; ++i) Int(expected, 0);
    };
    header("\xFF" "INSTANCE_HELP", 0, 0x7001);
    Int(expected, 0);
    Int(expected, -1);
    header("C", 0, 0x12001);
    Int(expected, 5);
    Int(expected, -1);
    header("K", 4, 0x4001);
    Int(expected, 0);  // class offset
    Int(expected, -1);
    header("K.V", 0, 0x42001);  // member: no contents
    Int(expected, 2);
    Int(expected, 1);
    expected.push_back(60);

    Bytes written;
    ASSERT_EQ(p.WriteCompiledToMemory(written), 0);
    EXPECT_EQ(written, expected);
}

// The comparison with the input covers the reserved bits that RichScript sets as well, so loading
// must keep them although nothing here reads them.
TEST_F(DatFileTest, LoadedFileIsWrittenBackByteForByte) {
    const Bytes original = RichScript().Build();
    zCScriptParser p;
    ASSERT_EQ(p.ReadCompiledFromMemory(original.data(), original.size()), 0) << LastError();
    EXPECT_TRUE(p.IsLoaded());
    EXPECT_EQ(p.GetInstanceHelpIndex(), 0);
    int v;
    p.FindSymbol("TAB")->GetIntValue(v, 2);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(p.GetStringElement(p.FindSymbolIndex("TEXTS"), 0), "Hello world");
    // The 4 bytes of HP and the 20 of NAME come before it.
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "C_THING.TAB"), 24);
    EXPECT_EQ(p.GetClassIndex(p.FindSymbolIndex("I_ONE")), p.FindSymbolIndex("C_THING"));
    // One step up: an instance's prototype, a prototype's or a bare instance's class; nothing
    // for other symbols (a member has its class as parent all the same) or bad indices.
    struct Parent {
        const char* symbol;
        const char* parent;
    };
    const Parent parents[] = {{"I_ONE", "P_THING"},    {"P_THING", "C_THING"}, {"SELF", "C_THING"},
                              {"C_THING.HP", nullptr}, {"C_THING", nullptr},   {"TAB", nullptr}};
    for (const Parent& c : parents)
        EXPECT_EQ(p.GetParentIndex(p.FindSymbolIndex(c.symbol)), c.parent ? p.FindSymbolIndex(c.parent) : -1)
            << c.symbol;
    EXPECT_EQ(p.GetParentIndex(-1), -1);
    EXPECT_EQ(p.GetParentIndex(p.GetSymbolTable().GetCount()), -1);
    EXPECT_EQ(p.FindSymbol("C_THING.HP")->GetParent(), p.FindSymbol("C_THING"));

    Bytes written;
    ASSERT_EQ(p.WriteCompiledToMemory(written), 0);
    EXPECT_EQ(written, original);

    // Through the file system as well, into a folder of its own.
    const auto dir = std::filesystem::temp_directory_path() / ("velkor_dat_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir / "Compiled");
    zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(dir.string()));
    zCScriptParserTestAccess::SetCompiledScriptsDirectory("\\COMPILED\\");
    ASSERT_EQ(p.WriteCompiled("ROUND.DAT"), 0);
    zCScriptParser q;
    ASSERT_EQ(q.ReadCompiled("ROUND.DAT"), 0);
    ASSERT_EQ(q.WriteCompiledToMemory(written), 0);
    EXPECT_EQ(written, original);

    // A script name loads the compiled file of its base name, whatever the
    // case of the file on disk.
    ASSERT_TRUE(std::filesystem::exists(dir / "Compiled" / "ROUND.DAT"));
    std::filesystem::rename(dir / "Compiled" / "ROUND.DAT", dir / "Compiled" / "round.dat");
    // The rename went past the program's own file layer, which could still remember the old name.
    plat::fs::ForgetCache();
    zCScriptParser r;
    EXPECT_EQ(r.CompileOrLoad("scripts\\Round.src"), 0);
    EXPECT_TRUE(r.IsLoaded());
    // This name is refused, and the script loaded before is gone afterwards, yet no fatal error is
    // counted.
    EXPECT_EQ(r.CompileOrLoad("ROUND"), -1);
    EXPECT_FALSE(r.IsLoaded());
    EXPECT_EQ(Fatals(), 0);
    std::filesystem::remove_all(dir);
    // The folder and the root are shared by the whole process, so they are reset for the tests
    // that follow.
    zCScriptParserTestAccess::SetCompiledScriptsDirectory("");
    plat::fs::ClearRoot();
    zFILE::rootDirectory.clear();
}

// The file gives NOREG the value word 0x41414141. Loading sets it to 0 and leaves it to the
// program to register a function. Until then a call is one fatal error and the script gets 0 as
// the result, so a number from the file is not used as an address.
TEST_F(DatFileTest, ExternalWordsFromTheFileAreNeverUsed) {
    dat::Builder b;
    b.External("NOREG", dat::INT, {}, 0x41414141);
    const int f = b.Func("F", dat::INT);
    b.Here(f);
    b.Op(dat::CALLEXT, 1).Ret();
    zCScriptParser p;
    Load(p, b);
    EXPECT_EQ(p.FindSymbol("NOREG")->GetValueWord(), 0);
    EXPECT_EQ(*p.CallScriptFunction(f), 0);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "External function not registered : NOREG ( line 0 )");
}

TEST_F(DatFileTest, WrongVersionIsRefusedWithTheKnownMessage) {
    zCScriptParser p;
    const Bytes v1 = RichScript().Build('1');
    EXPECT_EQ(p.ReadCompiledFromMemory(v1.data(), v1.size()), -1);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "Dat-File is not compatible. Please use the \"SRC\"-File. ( line 0 )");
    EXPECT_EQ(p.GetSymbolTable().GetCount(), 1);
    EXPECT_TRUE(p.HasErrors());

    // An empty buffer and a missing file are fatal errors too, one each, which brings the count to
    // three.
    EXPECT_EQ(p.ReadCompiledFromMemory(nullptr, 0), -1);
    zCScriptParserTestAccess::SetCompiledScriptsDirectory("\\NONEXISTENT-VELKOR-FOLDER\\");
    EXPECT_EQ(p.ReadCompiled("MISSING.DAT"), -1);
    zCScriptParserTestAccess::SetCompiledScriptsDirectory("");
    EXPECT_EQ(Fatals(), 3);
}

// C_THING was stored with the offset 288, so the same number passes in silence. With 300 the
// mismatch is reported and the members stay where they were, NAME at 4.
TEST_F(DatFileTest, ClassOffsetOfALoadedFileIsCheckedNotApplied) {
    zCScriptParser p;
    Load(p, RichScript());
    p.SetClassOffset("C_THING", 288);
    EXPECT_EQ(Fatals(), 0);
    p.SetClassOffset("C_THING", 300);
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "Dat-File is not compatible (Classoffset changed) ! Please reparse !");
    EXPECT_EQ(zCScriptParserTestAccess::MemberOffset(p, "C_THING.NAME"), 4);
    p.SetClassOffset("C_NONE", 1);  // no such class: nothing
    EXPECT_EQ(Fatals(), 1);
}

// Read back, this text would end after "two", and the rest would be taken for the fields that
// follow. The writer hands over nothing rather than part of a file.
TEST_F(DatFileTest, TextsWithLineFeedsAreNotWritten) {
    zCScriptParser p;
    auto* s = new zCScriptSymbol("S", zPAR_TYPE_STRING, 1, zPAR_FLAG_CONST);
    p.GetSymbolTable().Insert(s);
    s->SetStringValue("two\nlines");
    Bytes out;
    EXPECT_EQ(p.WriteCompiledToMemory(out), -1);
    EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------
// Damaged files

struct Damage {
    const char* what;
    std::function<void(dat::Builder&)> change;
};

TEST_F(DatFileTest, DamagedFilesAreRefusedAndTheOldScriptStays) {
    // Symbol 0 is the help symbol, so b[2] is TAB, b[3] is PI and "C" is the name of symbol 1. The
    // code changes are appended after F's last return, where a run would not get to them, so the
    // loader has to check the code as a whole. Position 1 lies inside the first instruction, a
    // push whose operand starts there. Jumps must go forward, and one to its own position counts
    // as backward.
    const Damage cases[] = {
        {"parent past the table", [](dat::Builder& b) { b[3].parent = 999; }},
        {"negative parent", [](dat::Builder& b) { b[3].parent = -7; }},
        {"duplicate names", [](dat::Builder& b) { b[2].name = "C"; }},
        {"jump past the end", [](dat::Builder& b) { b.Op(dat::JUMP, 100000); }},
        {"call into an operand", [](dat::Builder& b) { b.Op(dat::CALL, 1); }},
        {"negative code position", [](dat::Builder& b) { b.Op(dat::CALL, -5); }},
        {"jump backwards", [](dat::Builder& b) { b.Op(dat::JUMP, 0); }},
        {"jump to itself", [](dat::Builder& b) { b.Op(dat::JUMPF, b.Pos()); }},
        {"symbol index past the table", [](dat::Builder& b) { b.PushVar(5000); }},
        {"negative symbol index", [](dat::Builder& b) { b.Op(dat::SETINST, -1); }},
        {"external call of a script function", [](dat::Builder& b) { b.Op(dat::CALLEXT, 1); }},
        {"byte that is no instruction", [](dat::Builder& b) { b.Op(63); }},
        {"instruction cut off", [](dat::Builder& b) { b.Op(dat::PUSHINT); }},
        {"bad name flag", [](dat::Builder&) {}},
    };
    zCScriptParser p;
    Load(p, RichScript());
    const int f = p.FindSymbolIndex("F");
    for (const Damage& d : cases) {
        dat::Builder b = RichScript();
        d.change(b);
        Bytes bytes = b.Build();
        // The version byte, 4 bytes of symbol count and 4 for each entry of the sorted index come
        // before this flag, which is 1 for a symbol with a name. The change is made in the
        // finished bytes, hence the empty function in the table.
        if (std::string(d.what) == "bad name flag") bytes[5 + 4 * b.syms.size()] = 2;  // has-name of symbol 0
        const int fatalsBefore = Fatals();
        EXPECT_EQ(p.ReadCompiledFromMemory(bytes.data(), bytes.size()), -1) << d.what;
        EXPECT_EQ(Fatals(), fatalsBefore + 1) << d.what;
        EXPECT_EQ(LastError().rfind("Dat-File is damaged (", 0), 0u) << d.what << ": " << LastError();
        // The script loaded before still runs.
        EXPECT_EQ(p.FindSymbolIndex("F"), f);
    }
}

// The length has to match exactly: each shorter piece fails, and so does one byte too many.
TEST_F(DatFileTest, EveryTruncationAndOddCountIsRefused) {
    const Bytes good = RichScript().Build();
    zCScriptParser p;
    for (size_t n = 1; n < good.size(); ++n) {
        EXPECT_EQ(p.ReadCompiledFromMemory(good.data(), n), -1) << n;
    }
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(p.ReadCompiledFromMemory(longer.data(), longer.size()), -1);

    Bytes huge = good;
    // The count is stored low byte first from offset 1, so FF FF FF 7F is the largest positive
    // int.
    for (int i = 1; i <= 4; ++i) huge[static_cast<size_t>(i)] = i == 4 ? 0x7F : 0xFF;  // count 0x7FFFFFFF
    EXPECT_EQ(p.ReadCompiledFromMemory(huge.data(), huge.size()), -1);
    EXPECT_EQ(LastError(), "Dat-File is damaged (symbol count). Please use the \"SRC\"-File.");

    Bytes swapped = good;
    // Swaps the first two entries of the sorted index, at 5 and 9. Both symbols are still listed
    // once, so it takes the check of the names' order to notice.
    for (int i = 0; i < 4; ++i) std::swap(swapped[static_cast<size_t>(5 + i)], swapped[static_cast<size_t>(9 + i)]);
    EXPECT_EQ(p.ReadCompiledFromMemory(swapped.data(), swapped.size()), -1);
    EXPECT_EQ(LastError(), "Dat-File is damaged (order of the names). Please use the \"SRC\"-File.");

    // Element counts that the rest of the file cannot hold ask for no storage.
    dat::Builder big;
    const int many = big.StringConst("MANY", {});
    big[many].count = 4095;
    const Bytes bigBytes = big.Build();
    EXPECT_EQ(p.ReadCompiledFromMemory(bigBytes.data(), bigBytes.size()), -1);
    EXPECT_EQ(LastError(), "Dat-File is damaged (truncated contents of MANY). Please use the \"SRC\"-File.");

    Bytes twice = good;
    // The two low bytes are enough, as the indices of this small table need no more.
    twice[9] = twice[5];  // sorted index names one symbol twice
    twice[10] = twice[6];
    EXPECT_EQ(p.ReadCompiledFromMemory(twice.data(), twice.size()), -1);
    EXPECT_EQ(LastError(), "Dat-File is damaged (sorted index). Please use the \"SRC\"-File.");
    EXPECT_EQ(p.GetSymbolTable().GetCount(), 1);
}

// Single-byte changes anywhere in a file: each one is refused, or loads and
// then runs without touching memory outside the script machine's own data
// (the sanitizer build checks that).
TEST_F(DatFileTest, ChangedBytesAreRefusedOrRunSafely) {
    const Bytes good = RichScript().Build();
    // The fixed seed makes a failing round repeatable. The generator below gives values from 0 to
    // 32767.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 214013u + 2531011u;
        return (seed >> 16) & 0x7FFF;
    };
    int loaded = 0;
    // Room for one C_THING, 4 + 20 + 12 bytes, shared by the rounds as the object that instance
    // code writes to.
    zCScriptBlock block(36);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = good;
        const size_t at = next() % bytes.size();
        // One round in three flips a single bit, which stays close to the sound file. The others
        // put in a random byte, which may happen to equal the old one.
        bytes[at] = static_cast<uint8_t>(round % 3 == 0 ? bytes[at] ^ (1u << (next() % 8)) : next());
        zCScriptParser p;
        if (p.ReadCompiledFromMemory(bytes.data(), bytes.size()) != 0) continue;
        ++loaded;
        for (int i = 0; i < p.GetSymbolTable().GetCount(); ++i) {
            const zCScriptSymbol* sym = p.GetSymbolByIndex(i);
            if (sym->GetType() == zPAR_TYPE_FUNC) p.CallScriptFunction(i);
            if (sym->GetType() == zPAR_TYPE_INSTANCE) p.InitInstanceObjectAt(i, &block);
        }
        Bytes written;
        p.WriteCompiledToMemory(written);
    }
    // Without this the test would also pass if every change were refused and nothing ran.
    EXPECT_GT(loaded, 100);  // many changes (texts, values) leave a sound file
}

// The parse cache's symbol record stores contents only for constants.
TEST_F(DatFileTest, ParseCacheRecordsCarryOnlyConstantContents) {
    zCScriptParser p;
    auto& t = p.GetSymbolTable();
    auto* tab = new zCScriptSymbol("TAB", zPAR_TYPE_INT, 2, zPAR_FLAG_CONST);
    auto* var = new zCScriptSymbol("VAR", zPAR_TYPE_INT, 1);
    auto* txt = new zCScriptSymbol("TXT", zPAR_TYPE_STRING, 1, zPAR_FLAG_CONST);
    for (auto* s : {tab, var, txt}) t.Insert(s);
    tab->SetIntValue(4, 1);
    var->SetIntValue(9);
    txt->SetStringValue("abc");
    // The four values land in the last four position words; the first, the file index, stays 0.
    var->SetPosition(3, 1, 40, 7);

    Bytes out;
    for (auto* s : {tab, var, txt}) ASSERT_TRUE(s->WriteTre(out));
    Bytes expected;
    // Unlike a symbol in the compiled file, a record has no parent word.
    auto header = [&](const std::string& name, int32_t descriptor, std::vector<int32_t> pos) {
        Int(expected, 1);
        Text(expected, name);
        Int(expected, 0);
        Int(expected, descriptor);
        for (int32_t w : pos) Int(expected, w);
    };
    header("TAB", 0x12002, {0, 0, 0, 0, 0});
    Int(expected, 0);
    Int(expected, 4);
    header("VAR", 0x2001, {0, 3, 1, 40, 7});  // a variable: no contents
    header("TXT", 0x13001, {0, 0, 0, 0, 0});
    Text(expected, "abc");
    EXPECT_EQ(out, expected);

    // Nothing between the records tells where one ends, so they must be read in the order they
    // were written, and each read has to stop right where the next record begins.
    zCChunkReader in(out.data(), out.size());
    zCScriptSymbol a, b, c;
    zSTRING reason;
    ASSERT_TRUE(a.ReadTre(in, reason) && b.ReadTre(in, reason) && c.ReadTre(in, reason)) << reason;
    EXPECT_EQ(in.Left(), 0u);
    Bytes again;
    for (auto* s : {&a, &b, &c}) s->WriteTre(again);
    EXPECT_EQ(again, expected);
    // Takes off the c and the line feed of "abc". The first two records are whole and still read,
    // but the third lacks its end.
    zCChunkReader cut(out.data(), out.size() - 2);
    EXPECT_TRUE(a.ReadTre(cut, reason));
    EXPECT_TRUE(b.ReadTre(cut, reason));
    EXPECT_FALSE(c.ReadTre(cut, reason));
}

// With the program's own fatal routine the program ends, with the message.
TEST(ScriptDeathTest, WrongVersionEndsTheProgram) {
    // This style runs the death test in a newly started copy of the test program. The test has no
    // fixture, so the counting of fatal errors that the others rely on is not set up for it. The
    // expected text is a regular expression, hence the escaped brackets.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes v1 = RichScript().Build('1');
    EXPECT_EXIT(
        {
            zCScriptParser p;
            p.ReadCompiledFromMemory(v1.data(), v1.size());
        },
        ::testing::ExitedWithCode(1), "U:PAR: Dat-File is not compatible. Please use the \"SRC\"-File. \\( line 0 \\)");
}

}  // namespace
