/*
 * Checks which script variables a savegame keeps, and what happens when the script has changed or
 * the savegame is damaged by the time they are read. The symbols are made by hand or by
 * registering externals, without compiling a script. One parser writes its globals through an
 * archiver into a memory buffer, inside a chunk, and a second parser, which may declare the same
 * names differently, takes them from there by name. The ASCII form of the archive lets a test
 * search the stored entries or change them before reading.
 */
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

zCScriptSymbol* AddSymbol(zCScriptParser& parser, const char* name, int type, int count, int flags = 0) {
    auto* sym = new zCScriptSymbol(name, type, count, flags);
    sym->AllocSpace();
    // The table holds this same symbol, so a value set later through the returned pointer is the
    // one that gets saved.
    parser.GetSymbolTable().Insert(sym);
    return sym;
}

int IntOf(zCScriptParser& parser, const char* name, int k = 0) {
    // Makes a read that stored nothing show up as -1, since 0 is a value the tests expect.
    int v = -1;
    parser.FindSymbol(name)->GetIntValue(v, k);
    return v;
}

// Writes the globals of `from` in a mode and reads them into `to`.
void RoundTrip(zCScriptParser& from, zCScriptParser& to, int mode, zSTRING* text = nullptr) {
    // The buffer has to outlive both archivers. Reading is not told the mode, so the archive
    // itself has to make it known.
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
    ASSERT_NE(out, nullptr);
    // A savegame keeps the globals inside a chunk of its own.
    out->WriteChunkStart("globals", 0);
    from.WriteGlobalsToArchive(*out);
    out->WriteChunkEnd();
    // Taken while the archiver is still open.
    if (text) out->GetBufferString(*text);
    out->Close();
    out->Release();
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->ReadChunkStart("globals"));
    to.ReadGlobalsFromArchive(*in);
    in->ReadChunkEnd();
    in->Close();
    in->Release();
}

}  // namespace

// Of the four symbols only A and B are written; the float and the constant are left out, so B is
// number 1 in the list. A is a string in the loading parser, and its two values must be passed
// over so that B still gets its 7.
TEST(ScriptGlobals, PlainIntVariablesAreSavedByNameInEveryMode) {
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        zCScriptParser saved;
        zCScriptSymbol* a = AddSymbol(saved, "A", zPAR_TYPE_INT, 2);
        a->SetIntValue(5, 0);
        a->SetIntValue(6, 1);
        AddSymbol(saved, "F", zPAR_TYPE_FLOAT, 1);
        AddSymbol(saved, "C", zPAR_TYPE_INT, 1, zPAR_FLAG_CONST)->SetIntValue(9);
        AddSymbol(saved, "B", zPAR_TYPE_INT, 1)->SetIntValue(7);

        zCScriptParser loaded;  // A became a string, B stays, C is a constant
        AddSymbol(loaded, "A", zPAR_TYPE_STRING, 2);
        AddSymbol(loaded, "B", zPAR_TYPE_INT, 1);
        AddSymbol(loaded, "C", zPAR_TYPE_INT, 1, zPAR_FLAG_CONST)->SetIntValue(1);
        zSTRING text;
        RoundTrip(saved, loaded, mode, mode == zARC_MODE_ASCII ? &text : nullptr);
        EXPECT_EQ(IntOf(loaded, "B"), 7) << mode;
        EXPECT_EQ(IntOf(loaded, "C"), 1) << mode;
        if (mode == zARC_MODE_ASCII) {
            for (const char* line : {"numSymbols=int:2", "symName0=string:A", "symName0cnt=int:2", "symValue0_0=int:5",
                                     "symValue0_1=int:6", "symName1=string:B", "symName1cnt=int:1",
                                     "symValue1_0=int:7"})
                EXPECT_NE(text.FindText(line), -1) << line;
            EXPECT_EQ(text.FindText("symName2"), -1);
        }
    }
}

// A shrinks from five elements to three and keeps 10, 11 and 12. The 13 and 14 must still be
// passed over, or B would not get its 3. B grows to two elements, and the second keeps the 99 it
// had.
TEST(ScriptGlobals, ElementCountsThatChangedKeepWhatFits) {
    zCScriptParser saved;
    zCScriptSymbol* a = AddSymbol(saved, "A", zPAR_TYPE_INT, 5);
    for (int j = 0; j < 5; ++j) a->SetIntValue(10 + j, j);
    AddSymbol(saved, "B", zPAR_TYPE_INT, 1)->SetIntValue(3);

    zCScriptParser loaded;
    AddSymbol(loaded, "A", zPAR_TYPE_INT, 3);
    zCScriptSymbol* b = AddSymbol(loaded, "B", zPAR_TYPE_INT, 2);
    b->SetIntValue(99, 1);
    RoundTrip(saved, loaded, zARC_MODE_BINARY);
    EXPECT_EQ(IntOf(loaded, "A", 0), 10);
    EXPECT_EQ(IntOf(loaded, "A", 2), 12);
    EXPECT_EQ(IntOf(loaded, "B", 0), 3);
    EXPECT_EQ(IntOf(loaded, "B", 1), 99);

    loaded.ClearAllIntVariables();
    EXPECT_EQ(IntOf(loaded, "A", 2), 0);
    EXPECT_EQ(IntOf(loaded, "B", 1), 0);
}

// Registering an external makes a symbol for its parameter, here HLP_RANDOM.PAR0 in capitals, and
// the writer treats an int one like a plain int variable. The loading parser registers the same
// external so that the name is there to take the value.
TEST(ScriptGlobals, IntParametersOfExternalsAreSavedWithTheGlobals) {
    zCScriptParser saved;
    saved.RegisterExternal("Hlp_Random", +[]() { return 0; }, 2, 2, 0);
    saved.RegisterExternal("Print", +[]() { return 0; }, 0, 3, 1, 0);
    EXPECT_EQ(saved.FindSymbol("HLP_RANDOM.PAR0")->GetElementCount(), 1);
    saved.FindSymbol("HLP_RANDOM.PAR0")->SetIntValue(4);
    zCScriptParser loaded;
    loaded.RegisterExternal("Hlp_Random", +[]() { return 0; }, 2, 2, 0);
    zSTRING text;
    RoundTrip(saved, loaded, zARC_MODE_ASCII, &text);
    EXPECT_EQ(IntOf(loaded, "HLP_RANDOM.PAR0"), 4);
    for (const char* line : {"numSymbols=int:1", "symName0=string:HLP_RANDOM.PAR0", "symName0cnt=int:1"})
        EXPECT_NE(text.FindText(line), -1) << line;
    // String and float parameters are not saved.
    EXPECT_EQ(text.FindText("PRINT.PAR"), -1);
}

// Counts the rest of the savegame cannot hold refuse it at once (the reading
// does not go on for each promised entry), and a list whose names run out
// ends there.
TEST(ScriptGlobals, CountsBeyondTheArchiveAreRefusedAndAListEndsWithItsNames) {
    zCScriptParser saved;
    AddSymbol(saved, "A", zPAR_TYPE_INT, 1)->SetIntValue(5);
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 1);
    ASSERT_NE(out, nullptr);
    out->WriteChunkStart("globals", 0);
    saved.WriteGlobalsToArchive(*out);
    out->WriteChunkEnd();
    zSTRING written;
    out->GetBufferString(written);
    out->Close();
    out->Release();
    struct Case {
        const char* why;
        const char* from;
        const char* to;
        // The result is 1 for a list that was read and 0 for a refused one; a is the value of A
        // afterwards, still 0 after a refusal.
        int result, a;
    } cases[] = {
        {"a symbol count of two thousand million", "numSymbols=int:1", "numSymbols=int:2000000000", 0, 0},
        {"an element count of two thousand million", "symName0cnt=int:1", "symName0cnt=int:2000000000", 0, 0},
        {"more symbols than names: the list ends", "numSymbols=int:1", "numSymbols=int:3", 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string text(written.ToChar());
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.from), c.to);
        zCBuffer damaged(static_cast<int>(text.size()));
        damaged.WriteBytes(text.data(), static_cast<int>(text.size()));
        // Writing left the position at the end, and reading has to start at the beginning.
        damaged.Rewind();
        zCArchiver* in = zarcFactory.OpenReadBuffer(damaged);
        ASSERT_NE(in, nullptr);
        EXPECT_TRUE(in->ReadChunkStart("globals"));
        zCScriptParser loaded;
        AddSymbol(loaded, "A", zPAR_TYPE_INT, 1);
        EXPECT_EQ(loaded.ReadGlobalsFromArchive(*in), c.result);
        // A refusal marks the archive as damaged, but a list that ends early does not: with a
        // count of 3 and one name, A still gets its 5.
        EXPECT_EQ(in->IsDamaged(), c.result == 0);
        EXPECT_EQ(IntOf(loaded, "A"), c.a);
        in->Close();
        in->Release();
    }
}
