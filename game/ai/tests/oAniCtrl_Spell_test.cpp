// The casting animations: the six names a spell tag gives, the start's
// fallback form, and the ways into the cast, to the shot and back.
#include "game/ai/tests/oAniCtrl_testsupport.h"

namespace {

using namespace aitest;

class SpellAniTest : public AniCtrlFixture {
protected:
    oCAIHuman* Caster(const std::vector<std::string>& anis) {
        static int models = 0;
        const std::string name = "CASTER" + std::to_string(++models);
        std::vector<std::string> all{"S_RUN"};
        all.insert(all.end(), anis.begin(), anis.end());
        MakeModel(name.c_str(), all);
        npc = Npc(name.c_str());
        oCAIHuman* ctrl = npc->QueryAniCtrl();
        EXPECT_EQ(ctrl->GetStandAni(), Id(npc, "S_RUN"));
        return ctrl;
    }
    oCNpc* npc = nullptr;
};

const std::vector<std::string> kFireball = {"T_MAGRUN_2_FBCAST", "S_FBCAST",  "T_FBCAST_2_FBSHOOT",
                                            "T_FBCAST_2_STAND",  "S_FBSHOOT", "T_FBSHOOT_2_STAND"};

TEST_F(SpellAniTest, TheSpellTagNamesSixAnimationsAndTheStartFallsBackToTheShootForm) {
    Compile("");
    oCAIHuman* full = Caster(kFireball);
    full->SetupSpellAnis(7, "FB");
    oCNpc* first = npc;
    struct Row {
        int slot;
        const char* name;
    };
    for (const Row& row : {Row{full->castStart, "T_MAGRUN_2_FBCAST"}, Row{full->castLoop, "S_FBCAST"},
                           Row{full->castToShoot, "T_FBCAST_2_FBSHOOT"}, Row{full->castToStand, "T_FBCAST_2_STAND"},
                           Row{full->shootLoop, "S_FBSHOOT"}, Row{full->shootToStand, "T_FBSHOOT_2_STAND"}}) {
        EXPECT_GE(row.slot, 0) << row.name;
        EXPECT_EQ(row.slot, Id(first, row.name)) << row.name;
    }
    // A healing tag without casting transition: the start's shoot form, the rest missing.
    oCAIHuman* heal = Caster({"T_MAGRUN_2_HEASHOOT", "S_HEASHOOT"});
    heal->SetupSpellAnis(7, "HEA");
    EXPECT_EQ(heal->castStart, Id(npc, "T_MAGRUN_2_HEASHOOT"));
    EXPECT_EQ(heal->shootLoop, Id(npc, "S_HEASHOOT"));
    for (int slot : {heal->castLoop, heal->castToShoot, heal->castToStand, heal->shootToStand}) EXPECT_EQ(slot, -1);
    // Setting up again forgets what another tag found.
    heal->SetupSpellAnis(7, "FB");
    EXPECT_EQ(heal->castStart, -1);
    EXPECT_EQ(heal->shootLoop, -1);
}

TEST_F(SpellAniTest, ACastStartsFromTheStandAndGoesOnToTheShot) {
    Compile("");
    oCAIHuman* ctrl = Caster(kFireball);
    ctrl->SetupSpellAnis(7, "FB");
    PlayAt(npc, "S_RUN", 0.0f);
    EXPECT_FALSE(ctrl->StartCast());  // the way into the loop is still running
    EXPECT_TRUE(Playing(npc, "T_MAGRUN_2_FBCAST"));
    PlayAt(npc, "S_FBCAST", 0.0f);
    EXPECT_TRUE(ctrl->StartCast());
    EXPECT_FALSE(ctrl->CastToShoot());
    EXPECT_TRUE(Playing(npc, "T_FBCAST_2_FBSHOOT"));
    // From the shoot loop the way back is chained to it.
    PlayAt(npc, "S_FBSHOOT", 0.0f);
    EXPECT_TRUE(ctrl->CastToShoot());
    zCModelAniInst* loop = ModelOf(npc)->FindActiveAniInst(Id(npc, "S_FBSHOOT"));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->nextAni, ModelOf(npc)->LookupAni(Id(npc, "T_FBSHOOT_2_STAND")));
}

TEST_F(SpellAniTest, ACastEndsThroughItsTransitionOrStraightInTheStand) {
    Compile("");
    struct Row {
        const char* what;
        std::vector<std::string> anis;
        const char* running;
        const char* plays;  // null: the stand at once
    };
    const Row rows[] = {
        {"from the shoot loop", kFireball, "S_FBSHOOT", "T_FBSHOOT_2_STAND"},
        {"from the shoot loop without transition", {"S_FBSHOOT", "S_FBCAST"}, "S_FBSHOOT", nullptr},
        {"from the cast loop", kFireball, "S_FBCAST", "T_FBCAST_2_STAND"},
        {"from the cast loop without transition", {"S_FBCAST", "S_FBSHOOT"}, "S_FBCAST", nullptr},
        {"from the start", kFireball, "T_MAGRUN_2_FBCAST", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCAIHuman* ctrl = Caster(row.anis);
        ctrl->SetupSpellAnis(7, "FB");
        PlayAt(npc, row.running, 0.0f);
        const bool standing = ctrl->EndCast();
        if (row.plays) {
            EXPECT_FALSE(standing);
            EXPECT_TRUE(Playing(npc, row.plays));
        } else {
            EXPECT_TRUE(standing);
        }
    }
}

// A model without the ways in: the loop starts at once, the shot follows
// the loop at once, and a start in its shoot form leads into the shot.
TEST_F(SpellAniTest, WithoutTransitionsTheCastGoesStraightIntoItsLoops) {
    Compile("");
    oCAIHuman* bare = Caster({"S_FBCAST", "S_FBSHOOT"});
    bare->SetupSpellAnis(7, "FB");
    PlayAt(npc, "S_RUN", 0.0f);
    EXPECT_TRUE(bare->StartCast());
    EXPECT_TRUE(bare->CastToShoot());

    oCAIHuman* heal = Caster({"T_MAGRUN_2_HEASHOOT", "S_HEASHOOT"});
    heal->SetupSpellAnis(7, "HEA");
    PlayAt(npc, "S_RUN", 0.0f);
    EXPECT_FALSE(heal->StartCast());
    zCModelAniInst* start = ModelOf(npc)->FindActiveAniInst(Id(npc, "T_MAGRUN_2_HEASHOOT"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->nextAni, ModelOf(npc)->LookupAni(Id(npc, "S_HEASHOOT")));
}

// Without a shoot loop the spell leaves at once; the cast then goes back
// to the stand rather than looping on (through the way back from the loop,
// straight from the start).
TEST_F(SpellAniTest, WithoutAShootLoopTheCastReturnsToTheStand) {
    Compile("");
    const std::vector<std::string> noShot = {"T_MAGRUN_2_SLECAST", "S_SLECAST", "T_SLECAST_2_SLESHOOT",
                                             "T_SLECAST_2_STAND"};
    struct Row {
        const char* running;
        const char* plays;  // null: the stand at once
    };
    for (const Row& row : {Row{"S_SLECAST", "T_SLECAST_2_STAND"}, Row{"T_MAGRUN_2_SLECAST", nullptr}}) {
        SCOPED_TRACE(row.running);
        oCAIHuman* ctrl = Caster(noShot);
        ctrl->SetupSpellAnis(7, "SLE");
        ASSERT_EQ(ctrl->shootLoop, -1);
        PlayAt(npc, row.running, 0.0f);
        EXPECT_FALSE(ctrl->CastToShoot());
        if (row.plays) EXPECT_TRUE(Playing(npc, row.plays));
        else EXPECT_TRUE(ctrl->IsActive(ctrl->GetStandAni()));
        EXPECT_FALSE(Playing(npc, "T_SLECAST_2_SLESHOOT"));
    }
}

}  // namespace
