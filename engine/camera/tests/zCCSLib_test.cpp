// The output-unit library: name order, lookup with and without holes, the
// archive form in both file modes, dropped non-blocks and the event pump.
#include "engine/camera/tests/zCCSTestSupport.h"

#include "engine/camera/tests/zCCSLib_testaccess.h"
#include "engine/camera/zCCSLib.h"
#include "engine/foundation/zArchiver.h"

#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cstest;
using testsupport::LogCapture;

namespace {

// The pump is set as a plain function pointer that carries no state, so the count lives at file
// level and SetUp resets it for each test.
int pumps = 0;
void CountPump() { ++pumps; }

// The single line is tagged with the name of its block, so a test can tell whether a unit still
// has its own line after sorting. The caller owns the returned reference.
zCCSBlock* Unit(const std::string& name) {
    auto* block = new zCCSBlock();
    block->SetBlockName(name);
    zCCSAtomicBlock* line = NewAtomic(name.c_str(), 1);
    block->InsertChild(line, 0);
    line->Release();
    return block;
}

zCCSLib* NewLibrary(const std::vector<std::string>& names) {
    auto* lib = new zCCSLib();
    // Has to come before the first Add, because a library that is not loaded refuses units and
    // returns -1. The units stay in the order given until the library is written and read back.
    lib->SetLoaded(true);
    for (const std::string& name : names) {
        zCCSBlock* block = Unit(name);
        lib->Add(block);
        block->Release();
    }
    return lib;
}

// Written and read back (sorted, compact).
zCCSLib* Reread(zCCSLib* lib, int mode, std::string* bytes = nullptr) {
    // The library passed in stays with the caller, who also has to release the one returned. The
    // result is null if the archive does not yield a library.
    const std::string written = WriteArchive(lib, mode, false);
    if (bytes) *bytes = written;
    return zDYNAMIC_CAST<zCCSLib>(ReadArchive(written));
}

std::vector<std::string> Names(zCCSLib* lib) {
    std::vector<std::string> names;
    // Holes count towards the number in the list, so they show up as "-" at their index.
    for (int i = 0; i < lib->GetNumInList(); ++i)
        names.push_back(lib->GetItem(i) ? lib->GetItem(i)->GetBlockName().ToChar() : "-");
    return names;
}

class LibTest : public testing::Test {
protected:
    void SetUp() override {
        pumps = 0;
        zCCSLibTestAccess::SetEventPump(&CountPump);
    }
    // The pump is static and would outlive the test, so null puts the system pump back.
    void TearDown() override { zCCSLibTestAccess::SetEventPump(nullptr); }
    Stage stage;  // the factory for the tests that play
};

TEST_F(LibTest, HolesAreWrittenCompactAndReadBackSorted) {
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        SCOPED_TRACE(mode);
        zCCSLib* lib = NewLibrary({"SVM_5_ATTACK", "DIA_HELLO_1", "DIA_HELLO_0", "Dia_lower", "B"});
        // With five units the last index is 4, and that is what adding null returns.
        EXPECT_EQ(lib->Add(nullptr), 4);  // nothing appended
        // With false the slot is emptied but kept, so B stays at index 4.
        lib->RemoveItem(3, false);
        lib->RemoveItem(9, false);  // outside: nothing
        EXPECT_EQ(Names(lib), (std::vector<std::string>{"SVM_5_ATTACK", "DIA_HELLO_1", "DIA_HELLO_0", "-", "B"}));
        std::string bytes;
        zCCSLib* read = Reread(lib, mode, &bytes);
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->HasContent());
        EXPECT_FALSE(read->IsChanged());
        EXPECT_EQ(Names(read), (std::vector<std::string>{"B", "DIA_HELLO_0", "DIA_HELLO_1", "SVM_5_ATTACK"}));
        // The count written is that of the units left, four, and not the five slots.
        if (mode == zARC_MODE_ASCII) EXPECT_NE(bytes.find("NumOfItems=int:4"), std::string::npos);
        // The rewrite is the same file, and the units keep their lines.
        zCCSLib* again = Reread(read, mode);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(WriteArchive(read, mode, false), WriteArchive(again, mode, false));
        again->Release();
        // SVM_5_ATTACK was first in the source and is last after sorting; its line must have moved
        // with it. The iterator needs a name of its own because NextCommand advances it.
        zCCSBlockIterator it = read->GetItem(3)->ListBlocks();
        EXPECT_EQ(static_cast<zCCSTestMessage*>(zCCSBlockBase::NextCommand(it))->tag, zSTRING("SVM_5_ATTACK"));
        lib->Release();
        read->Release();
    }
}

TEST_F(LibTest, SearchFindsEveryStoredNameAlsoAroundHoles) {
    zCCSLib* empty = new zCCSLib();
    EXPECT_EQ(empty->Search("A"), -1);
    zCCSBlock* unit = Unit("A");
    EXPECT_EQ(empty->Add(unit), -1);  // not loaded: refused
    EXPECT_EQ(empty->GetNumInList(), 0);
    unit->Release();
    empty->Release();

    // Given out of order on purpose: reading back sorts them to B, D, F at 0, 1, 2. The cases
    // below then ask before, between and after these names, and for "b", which does not match
    // because case counts.
    zCCSLib* source = NewLibrary({"F", "B", "D"});
    zCCSLib* lib = Reread(source, zARC_MODE_BIN_SAFE);
    source->Release();
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"A", -1}, {"B", 0}, {"C", -1}, {"D", 1}, {"E", -1}, {"F", 2}, {"G", -1}, {"", -1}, {"b", -1}};
    for (const Case& c : cases) EXPECT_EQ(lib->Search(c.name), c.index) << c.name;
    // A hole in the middle must hide only D. F is still found behind it, at its old index.
    lib->RemoveItem(1, false);
    EXPECT_EQ(lib->Search("B"), 0);
    EXPECT_EQ(lib->Search("D"), -1);
    EXPECT_EQ(lib->Search("F"), 2);
    lib->Release();

    // Many names with holes in every region: each stored name keeps its index.
    std::vector<std::string> names;
    // Multiplying by 7 shuffles the names: i = 1 gives OU_1007 and i = 143 gives OU_1001. As 7 and
    // 1000 share no factor, the 200 names are all different, and they stay between OU_1000 and
    // OU_1999.
    for (int i = 0; i < 200; ++i) names.push_back("OU_" + std::to_string(1000 + i * 7 % 1000));
    source = NewLibrary(names);
    lib = Reread(source, zARC_MODE_BIN_SAFE);
    source->Release();
    // The holes cover both ends, the middle and runs of neighbours, where a search that halves its
    // interval would land on empty slots.
    for (int hole : {0, 1, 2, 50, 51, 99, 100, 101, 150, 198, 199}) lib->RemoveItem(hole, false);
    for (int i = 0; i < lib->GetNumInList(); ++i) {
        zCCSBlock* block = lib->GetItem(i);
        if (block) EXPECT_EQ(lib->Search(block->GetBlockName()), i) << i;
    }
    EXPECT_EQ(lib->Search("OU_0999"), -1);
    EXPECT_EQ(lib->Search("OU_2000"), -1);
    // Compacting keeps the order: every name is found at its new index.
    lib->RemoveItem(0, true);
    for (int i = 0; i < lib->GetNumInList(); ++i)
        if (zCCSBlock* block = lib->GetItem(i)) EXPECT_EQ(lib->Search(block->GetBlockName()), i) << i;
    lib->Release();
}

TEST_F(LibTest, ReadingDropsNonBlocksAndPumpsEvery250Entries) {
    std::vector<std::string> names;
    for (int i = 0; i < 501; ++i) names.push_back("U" + std::to_string(i));
    zCCSLib* source = NewLibrary(names);
    std::string bytes = WriteArchive(source, zARC_MODE_ASCII, false);
    source->Release();
    // One entry becomes an object of another class.
    const std::string block = " zCCSBlock 0 ";
    // Starts 40 characters before the name of U7 to reach the class entry in front of it. The
    // newline in the search text keeps U70 from matching.
    const size_t at = bytes.find(block, bytes.find("blockName=string:U7\n") - 40);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, block.size(), " zCCSProps 0 ");
    auto* read = zDYNAMIC_CAST<zCCSLib>(ReadArchive(bytes));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetNumInList(), 500);
    // The dropped entry counts too. Without it there would be only 500 entries, the last at index
    // 500 would not exist, and the pump would run twice.
    EXPECT_EQ(pumps, 3);  // after the entries 0, 250 and 500
    EXPECT_EQ(read->Search("U7"), -1);
    EXPECT_GE(read->Search("U8"), 0);
    // The count read beyond what the archive holds sizes nothing.
    const size_t count = bytes.find("NumOfItems=int:501");
    ASSERT_NE(count, std::string::npos);
    // Exactly the 18 characters of the old count are replaced, so the rest of the archive is
    // unchanged.
    bytes.replace(count, 18, "NumOfItems=int:2000000000");
    read->Release();
    // A count beyond the entries held sizes nothing; the archive reports the
    // entries missing and the read stops.
    LogCapture log;
    zCObject* damaged = ReadArchive(bytes);
    EXPECT_GE(log.CountType(zERR_TYPE_FAULT), 1);
    // Both outcomes are accepted, no object or a partly filled library. It can hold at most 500
    // units, because the entry for U7 is still of the wrong class.
    if (auto* lib = zDYNAMIC_CAST<zCCSLib>(damaged)) EXPECT_LE(lib->GetNumInList(), 500);
    if (damaged) damaged->Release();
}

TEST_F(LibTest, ClearEmptiesAndUnloads) {
    zCCSLib* lib = NewLibrary({"A", "B"});
    EXPECT_TRUE(lib->IsChanged());
    // Clear also resets the changed mark that the two additions set, and an index that existed
    // before now gives null.
    lib->Clear();
    EXPECT_EQ(lib->GetNumInList(), 0);
    EXPECT_FALSE(lib->HasContent());
    EXPECT_FALSE(lib->IsChanged());
    EXPECT_EQ(lib->GetItem(0), nullptr);
    lib->Release();
}

}  // namespace
