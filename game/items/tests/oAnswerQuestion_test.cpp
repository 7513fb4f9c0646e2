// The player answering a yes/no question of the NPC in focus through the
// human AI's action keys: yes by keyAction, nothing by keyEnd alone, nothing
// out of the asker's talk range.
#include "game/ai/oAIHuman.h"
#include "game/items/tests/oMob_testsupport.h"
#include "game/npc/oNpcMessages.h"

#include <gtest/gtest.h>

namespace {

using namespace mobtest;
using Conv = oCMsgConversation;

constexpr int kKeyEnd = 14;
constexpr int kPercAssessTalk = 19;

class AnswerTest : public MobTest {
protected:
    void SetUp() override {
        MobTest::SetUp();
        keptRange = oCNpc::QueryPerceptionRange(kPercAssessTalk);
        oCNpc::AssignPerceptionRange(kPercAssessTalk, 500.0f);
        oCNpc::s_shownAnswer = -2;
        oCNpc::s_answerKeyLatch = false;
    }
    void TearDown() override {
        oCNpc::AssignPerceptionRange(kPercAssessTalk, keptRange);
        oCNpc::s_shownAnswer = -2;
        oCNpc::s_answerKeyLatch = false;
        MobTest::TearDown();
    }
    // The NPC asks with OPENCHEST_S1 as yes and OPENCHEST_S2 as no; the
    // question already runs (the player faced the asker).
    Conv* Ask(oCNpc* asker) {
        auto* ask = new Conv(Conv::EV_ASK, game->GetGameParser().FindSymbolIndex("OPENCHEST_S1"),
                             game->GetGameParser().FindSymbolIndex("OPENCHEST_S2"), 20000.0f);
        ask->AddReference();
        asker->GetEventManager(0)->Enqueue(ask);
        ask->SetInUse(1);
        return ask;
    }
    float keptRange = 0.0f;
};

TEST_F(AnswerTest, TheActionKeyAnswersTheFocusNpcsQuestion) {
    struct Row {
        const char* what;
        std::set<int> held;
        float distance;
        bool answered;
        int log;
    } rows[] = {
        {"keyAction in range says yes", {kKeyAction}, 200.0f, true, 1},
        {"keyEnd alone gives no answer", {kKeyEnd}, 200.0f, false, 0},
        {"no key gives no answer", {}, 200.0f, false, 0},
        {"out of range nothing is answered", {kKeyAction}, 900.0f, false, 0},
    };
    for (const Row& r : rows) {
        oCNpc* player = Player(zVECTOR3(0, 0, 0));
        oCNpc* asker = Npc("NPC_TRADER", zVECTOR3(0, 0, r.distance));
        player->AssignFocusVob(asker);
        SetScriptInt("LOG", 0);
        Conv* ask = Ask(asker);
        oCAIHuman* ai = player->QueryAniCtrl();
        ASSERT_NE(ai, nullptr);
        ASSERT_EQ(ai->AskingFocus(), asker) << r.what;
        input.held = r.held;
        // The question takes the key; no interaction with the focus starts.
        input.pressed = {kKeyAction};
        ai->FocusActionKey();
        EXPECT_EQ(ask->IsMarkedDeleted(), r.answered) << r.what;
        EXPECT_EQ(ScriptInt("LOG"), r.log) << r.what;
        input.held.clear();
        input.pressed.clear();
        player->AssignFocusVob(nullptr);
        asker->GetEventManager(0)->ReleaseAllMessages();
        ask->Release();
        oCNpc::s_shownAnswer = -2;
        oCNpc::s_answerKeyLatch = false;
    }
}

}  // namespace
