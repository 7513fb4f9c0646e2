// Dialogue infos and the info manager on a compiled script: the list's sort
// order, which infos an NPC offers the hero, choices, the told state (also
// asked from inside the info's own information function) and the savegame
// entries read back by a script with other instances.
#include "game/bindings/tests/oGameExternal_queuesupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "game/session/oInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using bindingstest::QueueTest;

const char* const kInfos =
    "FUNC INT YES() { return 1; }; FUNC INT TWO() { return 2; };\n"
    "VAR INT KNOWN_INSIDE;\n"
    "FUNC VOID TELL_C() { KNOWN_INSIDE = NPC_KNOWSINFO(HERO, INFO_C); };\n"
    "INSTANCE INFO_A(C_INFO) { NPC = NPC_A; NR = 5; CONDITION = YES; DESCRIPTION = \"Tell me.\"; TRADE = 1; };\n"
    "INSTANCE INFO_B(C_INFO) { NPC = NPC_A; NR = 1; CONDITION = YES; };\n"
    "INSTANCE INFO_C(C_INFO) { NPC = NPC_A; NR = 5; CONDITION = YES; INFORMATION = TELL_C; };\n"
    "INSTANCE INFO_TWO(C_INFO) { NPC = NPC_A; NR = 7; CONDITION = TWO; };\n"
    "INSTANCE INFO_IMP(C_INFO) { NPC = NPC_A; NR = 8; IMPORTANT = 1; CONDITION = YES; };\n"
    "INSTANCE INFO_TWOIMP(C_INFO) { NPC = NPC_A; NR = 9; IMPORTANT = 2; CONDITION = YES; };\n"
    "INSTANCE INFO_REP(C_INFO) { NPC = NPC_A; NR = 10; CONDITION = YES; PERMANENT = 1; };\n"
    "INSTANCE INFO_OTHERNPC(C_INFO) { NPC = NPC_B; NR = 20; CONDITION = YES; };\n"
    "FUNC VOID CHOOSE() { INFO_ADDCHOICE(INFO_A, \"A\", YES); INFO_ADDCHOICE(INFO_A, \"B\", YES);\n"
    "  INFO_ADDCHOICE(INFO_A, \"C\", TWO); INFO_ADDCHOICE(12345, \"nowhere\", YES); };\n"
    "FUNC VOID CLEAR() { INFO_CLEARCHOICES(INFO_A); };\n"
    "FUNC VOID KNOWS_C() { R = NPC_KNOWSINFO(HERO, INFO_C); };\n"
    "FUNC VOID KNOWS_REP() { R = NPC_KNOWSINFO(HERO, INFO_REP); };\n"
    "FUNC VOID CHECK_IMP() { R = NPC_CHECKINFO(A, 1); };\n"
    "FUNC VOID GIVE_IMP() { R = NPC_GIVEINFO(A, 1); };\n"
    "FUNC VOID FINISHED() { R = INFOMANAGER_HASFINISHED(); };\n";

class InfoTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        Compile(kInfos);
        game->RebuildInfoList();
        infos = game->GetInfoList();
        ASSERT_NE(infos, nullptr);
    }
    oCInfo* Info(const char* name) { return infos->FindByInstanceIndex(Parser().FindSymbolIndex(name)); }
    static std::string Names(const oCInfoManager& list) {
        std::string out;
        for (int i = 0; i < list.GetCount(); ++i) out += (i ? " " : "") + std::string(list.GetAt(i)->GetInstanceName());
        return out;
    }
    std::string Offered(int importance) {
        std::string out;
        for (int n = 0;; ++n) {
            oCInfo* info =
                importance ? infos->NthAvailableImportant(hero, a, n) : infos->NthAvailableNormal(hero, a, n);
            if (!info) return out;
            out += (n ? " " : "") + std::string(info->GetInstanceName());
        }
    }
    static std::string Choices(const oCInfo& info) {
        std::string out;
        for (const oCInfoChoice& c : info.GetChoices()) out += (out.empty() ? "" : " ") + std::string(c.text);
        return out;
    }

    oCInfoManager* infos = nullptr;
};

// Sorted by key; equal keys keep the order of their instance symbols. The
// script fills the block (text, trade flag); no script gives no infos.
TEST_F(InfoTest, InfosAreListedBySortKeyAndFilledByTheirInstances) {
    EXPECT_EQ(Names(*infos), "INFO_B INFO_A INFO_C INFO_TWO INFO_IMP INFO_TWOIMP INFO_REP INFO_OTHERNPC");
    EXPECT_EQ(std::string(Info("INFO_A")->MenuText()), "Tell me.");
    EXPECT_TRUE(Info("INFO_A")->OpensTrade());
    EXPECT_EQ(Info("INFO_A")->GetSpeakerInstance(), Parser().FindSymbolIndex("NPC_A"));
    EXPECT_EQ(oCInfoManager(nullptr).GetCount(), 0);
    zCScriptParser without;
    EXPECT_EQ(oCInfoManager(&without).GetCount(), 0);
}

// What A offers the hero: condition exactly 1, his own infos, the asked
// importance (2 is found but counted as neither), untold unless repeatable.
TEST_F(InfoTest, AvailabilityFollowsConditionImportanceSpeakerAndToldState) {
    EXPECT_EQ(Offered(0), "INFO_B INFO_A INFO_C INFO_REP");
    EXPECT_EQ(infos->CountAvailableNormal(hero, a), 4);
    EXPECT_EQ(Offered(1), "INFO_IMP");
    EXPECT_EQ(infos->CountAvailableImportant(hero, a), 1);
    EXPECT_EQ(infos->FindAvailableInfo(hero, a, 2), Info("INFO_TWOIMP"));
    EXPECT_EQ(infos->FindAvailableInfo(hero, b, 0), Info("INFO_OTHERNPC"));
    EXPECT_EQ(infos->FindAvailableInfo(hero, nullptr, 0), nullptr);

    // Told inside its own information function: not yet known there.
    Parser().FindSymbol("KNOWN_INSIDE")->SetIntValue(-1);
    Info("INFO_C")->RunInformation(Parser());
    int inside = -1;
    Parser().FindSymbol("KNOWN_INSIDE")->GetIntValue(inside);
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(Call("KNOWS_C"), 1);
    // A repeatable info stays offered and never counts as known.
    Info("INFO_REP")->RunInformation(Parser());
    EXPECT_EQ(Offered(0), "INFO_B INFO_A INFO_REP");
    EXPECT_EQ(Call("KNOWS_REP"), 0);

    // Checking and giving the important info through the script.
    EXPECT_EQ(Call("CHECK_IMP"), 1);
    EXPECT_EQ(Call("GIVE_IMP"), 1);
    EXPECT_TRUE(Info("INFO_IMP")->WasTold());
    EXPECT_EQ(Call("CHECK_IMP"), 0);
    EXPECT_EQ(Call("GIVE_IMP"), 0);
    EXPECT_EQ(Call("FINISHED"), 1);
}

// Choices go to the front; removal takes the first exact match.
TEST_F(InfoTest, ChoicesArePushedToTheFrontAndRemovedByExactText) {
    Call("CHOOSE");
    oCInfo& info = *Info("INFO_A");
    EXPECT_EQ(Choices(info), "C B A");
    info.RemoveChoiceByText("b");
    EXPECT_EQ(Choices(info), "C B A") << "case counts";
    info.RemoveChoiceByText("B");
    EXPECT_EQ(Choices(info), "C A");
    info.PushChoice("A", Parser().FindSymbolIndex("TWO"));
    info.RemoveChoiceByText("A");
    ASSERT_EQ(Choices(info), "C A");
    EXPECT_EQ(info.GetChoices().back().function, Parser().FindSymbolIndex("YES")) << "the front one went";
    Call("CLEAR");
    EXPECT_EQ(Choices(info), "");
}

// The savegame entries: a list written by a script with three infos and
// read by one with five holds the three, told as written, valued by the
// reading script; a name the script does not know (or that names no info)
// stays a never-available info that is written again; none empties the list;
// outside savegames nothing is written or read.
TEST_F(InfoTest, SavegameEntriesComeBackThroughTheCurrentScript) {
    const std::string cls =
        "CLASS C_INFO { VAR INT NPC; VAR INT NR; VAR INT IMPORTANT; VAR FUNC CONDITION; VAR FUNC INFORMATION;\n"
        "  VAR STRING DESCRIPTION; VAR INT TRADE; VAR INT PERMANENT; };\n"
        "FUNC INT NOTINFO() { return 1; };\n";
    zCScriptParser three;
    ASSERT_EQ(three.CompileSourceText("THREE.D", cls + "INSTANCE D_A(C_INFO) { NR = 3; };\n"
                                                       "INSTANCE D_B(C_INFO) { NR = 2; };\n"
                                                       "INSTANCE D_GONE(C_INFO) { NR = 1; };\n"),
              0);
    three.LinkCode();
    zCScriptParser five;
    ASSERT_EQ(five.CompileSourceText("FIVE.D", cls + "INSTANCE D_A(C_INFO) { NR = 30; DESCRIPTION = \"new\"; };\n"
                                                     "INSTANCE D_B(C_INFO) { NR = 20; };\n"
                                                     "INSTANCE D_C(C_INFO) { NR = 1; };\n"
                                                     "INSTANCE D_D(C_INFO) { NR = 2; };\n"
                                                     "INSTANCE D_E(C_INFO) { NR = 4; };\n"),
              0);
    five.LinkCode();

    // The written bytes, in a buffer of their own.
    const auto copy = [](zCBuffer& written) {
        auto buffer = std::make_unique<zCBuffer>(static_cast<int>(written.GetUsedBytes()));
        buffer->WriteBytes(written.GetDataPtr(), static_cast<int>(written.GetUsedBytes()));
        return buffer;
    };
    const auto write = [&copy](const oCInfoManager& list, int saveGame) {
        zCBuffer written(1024);
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&written, zARC_MODE_BIN_SAFE, saveGame, 0);
        list.WriteToArchive(*arc);
        arc->Close();
        arc->Release();
        return copy(written);
    };
    const auto read = [](oCInfoManager& list, zCBuffer& buffer) {
        buffer.Rewind();
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(arc, nullptr);
        list.ReadFromArchive(*arc);
        arc->Close();
        arc->Release();
    };

    oCInfoManager old(&three);
    ASSERT_EQ(Names(old), "D_GONE D_B D_A");
    old.FindByInstanceIndex(three.FindSymbolIndex("D_B"))->RunInformation(three);
    const auto saved = write(old, 1);
    oCInfoManager current(&five);
    ASSERT_EQ(current.GetCount(), 5);
    read(current, *saved);
    // D_GONE keeps its name and told flag and the values of a new info.
    EXPECT_EQ(Names(current), "D_GONE D_B D_A");
    const oCInfo* gone = current.GetAt(0);
    EXPECT_EQ(gone->GetInstanceIndex(), -1);
    EXPECT_EQ(gone->GetSpeakerInstance(), -1);
    EXPECT_EQ(gone->GetConditionFunction(), -1);
    EXPECT_TRUE(current.GetAt(1)->WasTold());
    EXPECT_FALSE(current.GetAt(2)->WasTold());
    EXPECT_EQ(std::string(current.GetAt(2)->MenuText()), "new");
    EXPECT_EQ(current.GetAt(2)->GetSortKey(), 30);
    // Written again, the unknown info comes along.
    const auto again = write(current, 1);
    oCInfoManager reread(&five);
    read(reread, *again);
    EXPECT_EQ(Names(reread), "D_GONE D_B D_A");

    // A name that is a symbol of the script but no info binds nothing.
    {
        zCBuffer buffer(1024);
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BIN_SAFE, 1, 0);
        arc->WriteInt("NumOfEntries", 1);
        arc->WriteBool("Told", 1);
        arc->WriteString("InstName", "NOTINFO");
        arc->Close();
        arc->Release();
        oCInfoManager list(&five);
        read(list, *copy(buffer));
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetAt(0)->GetInstanceIndex(), -1);
        EXPECT_EQ(std::string(list.GetAt(0)->GetInstanceName()), "NOTINFO");
    }

    // No entries: an empty list.
    oCInfoManager none(nullptr);
    const auto empty = write(none, 1);
    oCInfoManager emptied(&five);
    read(emptied, *empty);
    EXPECT_EQ(emptied.GetCount(), 0);

    // Outside savegames the list is neither written nor read.
    const auto plain = write(old, 0);
    oCInfoManager untouched(&five);
    read(untouched, *plain);
    EXPECT_EQ(untouched.GetCount(), 5);
}

}  // namespace
