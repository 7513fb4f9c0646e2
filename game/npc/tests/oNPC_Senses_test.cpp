// The NPC's senses: perceptions, detection and enemies, the player's focus,
// and the fight modes with their weapon queries.
#include "game/npc/tests/oNpcWorld_testsupport.h"

#include "engine/mesh/tests/zMorphMesh_testsupport.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oStealContainer.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGuilds.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using npcworld::NpcWorldTest;

// Reactions that write what they were bound to: OTHER's level per kind,
// ITEM's id, VICTIM's level.
class SensesTest : public NpcWorldTest {
protected:
    // The reactions each write a variable of their own, so one perception pass that fires several
    // of them can be read back kind by kind. PLAYER_PERC_ASSESSMAGIC starts at 0 and is given a
    // function index by the test that needs it. ZS_MAGICFREEZE has an empty body and loop, so it
    // can run as a script state without side effects.
    std::string ExtraScript() const override {
        return "VAR INT P; VAR INT E; VAR INT F; VAR INT B; VAR INT I;\n"
               "FUNC VOID R_PLAYER() { P = OTHER.LEVEL; };\n"
               "FUNC VOID R_ENEMY() { E = OTHER.LEVEL; };\n"
               "FUNC VOID R_FIGHTER() { F = OTHER.LEVEL; };\n"
               "FUNC VOID R_BODY() { B = OTHER.LEVEL; };\n"
               "FUNC VOID R_ITEM() { I = ITEM.ID; };\n"
               "CONST INT PLAYER_PERC_ASSESSMAGIC = 0; VAR INT OWN;\n"
               "FUNC VOID R_OWN() { OWN = OWN + 1; };\n"
               "FUNC VOID ZS_MAGICFREEZE() { }; FUNC INT ZS_MAGICFREEZE_LOOP() { return 0; };\n";
    }
    void SetUp() override {
        // The base set-up comes first because the guild table is fetched from the game right after
        // it.
        NpcWorldTest::SetUp();
        table = game->GetGuildTable();
        // Each pair of guilds, a guild with itself included, starts at attitude 2. Hostility (0)
        // therefore exists in a test only where the test sets it, and no default of the table can
        // turn a bystander into an enemy.
        for (int a = 0; a < table->GetSize(); ++a)
            for (int b = 0; b < table->GetSize(); ++b) table->SetAttitude(a, b, 2);
    }
    // An NPC of the guild (its true and its script guild) and level.
    oCNpc* Member(const zVECTOR3& at, int guild, int level) {
        oCNpc* npc = Npc(at);
        npc->AssignTrueGuild(guild);
        npc->AssignGuild(guild);
        npc->AssignLevel(level);
        return npc;
    }
    // The player is an ordinary NPC that the global oplayer points to. Code that treats the player
    // differently compares with that pointer, so a test without this call has no player among its
    // own NPCs.
    oCNpc* MakePlayer(const zVECTOR3& at) {
        oCNpc* hero = Npc(at);
        oplayer = hero;
        return hero;
    }
    // Gives the position in the list, or -1 if the vob is not in it. Tests use it both ways: a
    // result of at least 0 means the vob is contained, and two results compared tell which vob
    // comes first.
    static int IndexIn(const std::vector<zCVob*>& list, const zCVob* vob) {
        const auto it = std::find(list.begin(), list.end(), vob);
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }

    // Borrowed from the game in SetUp and not released here; it is null until then.
    oCGuildAttitudeTable* table = nullptr;
};

// ---- perceptions -------------------------------------------------------------------------

TEST_F(SensesTest, AFreedPairIsReusedFirstAndALowerIntervalTrimsTheTimer) {
    oCNpc* npc = Npc({0, 0, 0});
    npc->EnablePerception(1, Index("R_REACT"));
    npc->EnablePerception(2, Index("R_REACT"));
    npc->EnablePerception(3, Index("R_REACT"));
    // The pair in the middle is freed, not the last one, so that the count below tells reuse from
    // appending: a new pair at the end would leave a count other than 3 or the wrong pair filled.
    npc->DisablePerception(2);
    EXPECT_EQ(npc->QueryPerceptionFunction(2), -1);
    npc->EnablePerception(5, Index("R_OTHER"));
    EXPECT_EQ(npc->QueryPercCount(), 3) << "the freed middle pair took kind 5";
    EXPECT_EQ(npc->QueryPerceptionFunction(5), Index("R_OTHER"));

    // The timer is cut only when it is greater than the new interval. 3500 with 1000 leaves the
    // remainder 500, and 3500 with 5000 stays. 1000 with 1000 stays 1000, where a plain remainder
    // would give 0. An interval of 0 gives 0 and must not lead to a division.
    struct Row {
        float timer, interval, expected;
    };
    const Row rows[] = {{3500, 1000, 500}, {3500, 5000, 3500}, {1000, 1000, 1000}, {3500, 0, 0}};
    for (const Row& row : rows) {
        oCNpc* quiet = Npc({5000, 0, 5000});
        // With an interval this long, the single pass below just adds the frame time to the timer
        // of a new NPC. The timer then holds exactly row.timer when the interval under test is
        // assigned.
        quiet->AssignPerceptionInterval(100000.0f);
        ztimer.frameMillis = row.timer;
        quiet->PerceiveActive();
        quiet->AssignPerceptionInterval(row.interval);
        EXPECT_FLOAT_EQ(quiet->QueryPercTimer(), row.expected) << row.timer << " / " << row.interval;
    }
}

// The debug display lists the perceptions in kind order, three to a row,
// under the NPC's name; a disabled kind is gone.
TEST_F(SensesTest, PerceptionDebugRowsListTheKindsInOrder) {
    oCNpc* npc = Npc({0, 0, 0});
    // Without any perception the rows still hold the heading.
    EXPECT_EQ(npc->GetPerceptionDebugRows().size(), 1u);
    // The kinds are enabled out of order, so sorted rows cannot come from the order of enabling.
    // With 2 disabled, kinds 1, 5 and 19 fill one row and 22 begins the next.
    for (const int kind : {22, 5, 19, 2, 1}) npc->EnablePerception(kind, Index("R_REACT"));
    npc->DisablePerception(2);
    const auto name = [](int kind) { return zSTRING(oCNpc::kPerceptionNames[kind]); };
    const std::vector<std::vector<zSTRING>> expected = {
        {"Perc: " + npc->QueryInstanceName()}, {name(1), name(5), name(19)}, {name(22)}};
    EXPECT_EQ(npc->GetPerceptionDebugRows(), expected);
    // There is nothing to compare here; the call just has to return with a null view.
    npc->GetDebugText(nullptr);  // without a screen view: nothing drawn
}

// Each candidate gets a level of its own, and the reactions copy that level out, so the numbers
// read back at the end name the NPC that was picked for each kind. The scene holds a winner for
// each kind together with rivals that must lose by distance, attitude, weapon or flag.
TEST_F(SensesTest, TheActivePassPicksTheNearestOfEachKindAndDropsTheRest) {
    oCNpc* self = Member({0, 0, 0}, 1, 0);
    table->SetAttitude(1, 3, 0);  // guild 3 is hostile to guild 1
    oCNpc* hero = MakePlayer({800, 0, 0});
    // Guild 2 keeps the neutral attitude towards guild 1, so the hero can count as the player but
    // not as an enemy.
    hero->AssignLevel(11);
    hero->AssignGuild(2);
    oCNpc* farFoe = Member({0, 0, 300}, 3, 21);
    oCNpc* nearFoe = Member({0, 0, -200}, 3, 22);
    oCNpc* fighter = Member({400, 0, 0}, 2, 31);
    // The drawn weapon is what sets this neutral NPC apart from the bystander, who has the same
    // guild and no weapon out and so fits none of the five kinds.
    fighter->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    oCNpc* bystander = Member({-300, 0, 0}, 2, 32);
    oCNpc* bodyA = Member({0, 0, 600}, 2, 41);
    oCNpc* bodyB = Member({0, 0, -600}, 2, 42);
    // Two ways to be a body: no hitpoints left, or the unconscious state -4. Both lie 600 units
    // away.
    bodyA->SetHitpoints(0);
    bodyB->AssignAIStateIndex(-4);
    oCItem* sword = ItemAt("ITMW_SWORD", {100, 0, 100});
    // The bow lies nearer than the sword, about 71 units against 141. Its ITEM_INSLOT flag marks
    // it as carried, so it must not win by distance.
    oCItem* held = ItemAt("ITRW_BOW", {50, 0, 50}, oCItem::ITEM_INSLOT);
    // An enemy 2500 units away, outside the 2000 units of the list gathered below.
    oCNpc* tooFar = Member({0, 0, 2500}, 3, 23);
    (void)tooFar;

    for (auto [kind, name] : {std::pair{1, "R_PLAYER"}, {2, "R_ENEMY"}, {3, "R_FIGHTER"}, {4, "R_BODY"}, {5, "R_ITEM"}})
        self->EnablePerception(kind, Index(name));
    // The two bodies lie equally far: the one met first in the walk (from
    // the list's end) stays.
    self->CreateVobList(2000.0f);
    // The order has to be read before PerceiveActive, which drops entries from the list. A higher
    // index means that the body is met earlier in a walk from the end.
    const auto& gathered = self->QueryVobList();
    const oCNpc* firstBody = IndexIn(gathered, bodyA) > IndexIn(gathered, bodyB) ? bodyA : bodyB;

    // One frame of 5000 ms is long enough for the single call below to run the pass instead of
    // merely adding to the timer.
    ztimer.frameMillis = 5000.0f;
    self->PerceiveActive();
    EXPECT_EQ(ScriptInt("P"), 11);
    EXPECT_EQ(ScriptInt("E"), 22) << "the nearer of two enemies";
    EXPECT_EQ(ScriptInt("F"), 31);
    EXPECT_EQ(ScriptInt("B"), firstBody->QueryLevel());
    EXPECT_EQ(ScriptInt("I"), 1);
    const auto& kept = self->QueryVobList();
    for (zCVob* vob : {static_cast<zCVob*>(hero), static_cast<zCVob*>(nearFoe), static_cast<zCVob*>(fighter),
                       static_cast<zCVob*>(sword)})
        EXPECT_GE(IndexIn(kept, vob), 0);
    for (zCVob* vob : {static_cast<zCVob*>(farFoe), static_cast<zCVob*>(bystander), static_cast<zCVob*>(held)})
        EXPECT_EQ(IndexIn(kept, vob), -1);
    // One vob for each enabled kind: the hero, the near enemy, the fighter, one of the two bodies
    // and the sword.
    EXPECT_EQ(kept.size(), 5u);

    // Only kind 5: no NPC is a candidate and none stays perceived.
    oCNpc* collector = Member({0, 0, 50}, 1, 0);
    collector->EnablePerception(5, Index("R_ITEM"));
    collector->PerceiveActive();
    // Asserted, not expected, because the next line reads the first element.
    ASSERT_EQ(collector->QueryVobList().size(), 1u);
    EXPECT_EQ(collector->QueryVobList()[0], sword);
}

// The broadcast goes out as kind 12 from the sender's position. The receivers differ from one
// another in one point each, so a wrong count in CALLS can be traced to one condition by the
// checks on the reaction functions below.
TEST_F(SensesTest, BroadcastsSkipThePlayerTheDeadAndTheSenderButReachTheUnconscious) {
    oCNpc* sender = Npc({0, 0, 0});
    oCNpc* hero = MakePlayer({100, 0, 0});
    oCNpc* dead = Npc({-100, 0, 0});
    dead->SetHitpoints(0);
    oCNpc* unconscious = Npc({0, 0, 100});
    unconscious->AssignAIStateIndex(-4);
    oCNpc* awake = Npc({0, 0, -100});
    oCNpc* deaf = Npc({100, 0, 100});
    oCNpc* distant = Npc({0, 0, 2000});
    // Only the deaf NPC is left out. The sender, the hero, the dead and the distant one do have a
    // reaction, so their silence comes from the broadcast's own choice of receivers.
    for (oCNpc* npc : {sender, hero, dead, unconscious, awake, distant}) npc->EnablePerception(12, Index("R_REACT"));

    sender->ObserveIntruder();
    EXPECT_EQ(ScriptInt("CALLS"), 2);
    for (oCNpc* npc : {unconscious, awake}) {
        EXPECT_EQ(npc->QueryReactionFunction(), Index("R_REACT"));
        // A receiver also takes the sender into its perceived list, though it gathered no list
        // itself in this test.
        EXPECT_GE(IndexIn(npc->QueryVobList(), sender), 0);
    }
    // 0 is the value of an NPC for which no reaction has begun.
    for (oCNpc* npc : {sender, hero, dead, deaf, distant}) EXPECT_EQ(npc->QueryReactionFunction(), 0);
    EXPECT_EQ(Bound("OTHER"), sender->GetScriptBlock());
    EXPECT_EQ(sender->AssessFakeGuild(), 0) << "only the player sends it";
}

TEST_F(SensesTest, ThePlayersMagicReactionServesEveryCastUntilAScriptStateOwnsHim) {
    // The function index goes into the script constant before InitPerceptions runs, so that the
    // initialisation finds the new value and not the 0 of the script text.
    SetScriptInt("PLAYER_PERC_ASSESSMAGIC", Index("R_REACT"));
    oCNpc::InitPerceptions();
    oCNpc* hero = MakePlayer({0, 0, 0});
    oCNpc* caster = Npc({100, 0, 0});
    // The hero has an entry of his own for kind 27 from the start. OWN staying at 0 thus shows
    // that the entry was passed over, not that it was missing.
    hero->EnablePerception(27, Index("R_OWN"));
    EXPECT_EQ(hero->AssessMagic(caster), 1);
    EXPECT_EQ(hero->AssessMagic(caster), 1);
    EXPECT_EQ(ScriptInt("CALLS"), 2) << "the player's magic reaction, both times";
    EXPECT_EQ(ScriptInt("OWN"), 0);
    // BeginState alone is followed by DoAIState, and the state counts as running after that. The
    // assertion guards the second half of the test, which means nothing without a running script
    // state.
    hero->state.BeginState(Index("ZS_MAGICFREEZE"), false, false);
    hero->state.DoAIState();
    ASSERT_TRUE(hero->state.IsRunningState(Index("ZS_MAGICFREEZE")));
    hero->EnablePerception(27, Index("R_OWN"));  // a state begins with a fresh list
    EXPECT_EQ(hero->AssessMagic(caster), 1);
    EXPECT_EQ(ScriptInt("CALLS"), 2);
    EXPECT_EQ(ScriptInt("OWN"), 1) << "a script state: the player's own list";
}

TEST_F(SensesTest, AFalseGuildIsAnnouncedToEveryoneAroundAsTheirState) {
    oCNpc* hero = MakePlayer({0, 0, 0});
    oCNpc* near = Npc({200, 0, 0});
    oCNpc* dead = Npc({-200, 0, 0});
    dead->SetHitpoints(0);
    // The hero and the dead NPC can react too, so the single call counted below shows that the
    // announcement leaves them out.
    for (oCNpc* npc : {hero, near, dead}) npc->EnablePerception(21, Index("R_REACT"));
    // With an empty list on the player's side, the receivers cannot have come from what he
    // perceived earlier; the announcement has to find those around him itself.
    ASSERT_TRUE(hero->QueryVobList().empty()) << "nobody perceived by the player beforehand";
    oCItem* cloak = Item("ITAR_ARMOR", oCItem::ITEM_ARMOR);
    // The false guild is written into the item before it is put on, because EquipItem is the call
    // that sends the announcement.
    cloak->GetScriptBlock()->SetInt(oCItem::OFS_FAKE_GUILD, 7);
    hero->EquipItem(cloak);
    EXPECT_EQ(ScriptInt("CALLS"), 1);
    EXPECT_EQ(near->QueryReactionFunction(), Index("R_REACT")) << "begun as the receiver's state";
    EXPECT_GE(IndexIn(near->QueryVobList(), hero), 0);
    EXPECT_EQ(Bound("OTHER"), hero->GetScriptBlock());
    EXPECT_EQ(dead->QueryReactionFunction(), 0);
    EXPECT_EQ(hero->QueryReactionFunction(), 0);
}

// The throttle is seen from outside by counting script calls frame by frame. With 100 ms a frame,
// a second is ten frames, so 25 calls run the reaction at frames 0, 10 and 20.
TEST_F(SensesTest, TheThreatThrottleFiresAtOnceThenOncePerSecond) {
    oCNpc* a = Npc({0, 0, 0});
    oCNpc* b = Npc({100, 0, 0});
    for (oCNpc* npc : {a, b}) npc->EnablePerception(10, Index("R_REACT"));
    ztimer.frameMillis = 100.0f;
    std::vector<int> fired;
    for (int frame = 0; frame < 25; ++frame) {
        const int before = ScriptInt("CALLS");
        // The result is 1 in the throttled frames as well, so a caller cannot tell from it whether
        // the script function ran.
        EXPECT_EQ(a->AssessThreat(b), 1);
        if (ScriptInt("CALLS") > before) fired.push_back(frame);
    }
    EXPECT_EQ(fired, (std::vector<int>{0, 10, 20}));
    // The first NPC last fired at frame 20 and would still be waiting. The fourth call therefore
    // comes from a timer that belongs to the other NPC.
    b->AssessThreat(a);
    EXPECT_EQ(ScriptInt("CALLS"), 4) << "another NPC starts its own throttle at once";
}

TEST_F(SensesTest, PositionPerceptionsBindBySourceKind) {
    oCNpc* listener = Npc({0, 0, 0});
    listener->EnablePerception(13, Index("R_REACT"));
    listener->EnablePerception(14, Index("R_REACT"));
    oCNpc* fighter = Npc({200, 0, 0});
    oCNpc* victim = Npc({300, 0, 0});
    oCItem* stone = ItemAt("ITMW_SWORD", {-200, 0, 0});
    // The columns give the source and victim passed in, the sound wanted, and the instances and
    // position expected afterwards. An NPC as source is bound to OTHER, an item to ITEM, and a
    // missing source leaves both null.
    struct Row {
        zCVob* source;
        zCVob* victim;
        bool quiet;
        zCScriptBlock* other;
        zCScriptBlock* item;
        zCScriptBlock* boundVictim;
        zVECTOR3 heard;
    };
    // The same spot is passed in each row but is expected back just where there is no source.
    // Otherwise the position of the source replaces it.
    const zVECTOR3 spot(50, 0, 50);
    // The third row passes an item as the victim, and VICTIM ends up null: the binding is for
    // NPCs, not for whatever vob is handed in.
    const Row rows[] = {
        {fighter, victim, false, fighter->GetScriptBlock(), nullptr, victim->GetScriptBlock(), fighter->GetWorldPos()},
        {stone, victim, false, nullptr, stone->GetScriptBlock(), victim->GetScriptBlock(), stone->GetWorldPos()},
        {nullptr, stone, false, nullptr, nullptr, nullptr, spot},
        {fighter, nullptr, true, fighter->GetScriptBlock(), nullptr, listener->GetScriptBlock(),
         fighter->GetWorldPos()},
    };
    for (const Row& row : rows) {
        // VICTIM is set to the listener before each call, so a fight sound has to overwrite it,
        // with null too, while the quiet sound can be seen to leave it as it was.
        Parser().BindInstance("VICTIM", listener->GetScriptBlock());
        if (row.quiet) listener->AssessQuietSound(row.source, spot);
        else listener->AssessFightSound(row.source, spot, row.victim);
        EXPECT_EQ(Bound("OTHER"), row.other);
        EXPECT_EQ(Bound("ITEM"), row.item);
        EXPECT_EQ(Bound("VICTIM"), row.boundVictim) << "the quiet sound leaves VICTIM alone";
        EXPECT_EQ(listener->QuerySoundVob(), row.source);
        EXPECT_EQ(listener->GetLastSoundPosition(), row.heard);
    }
    // The flag is static and shared by all NPCs, so it must be down again once the quiet sound has
    // been handled.
    EXPECT_FALSE(oCNpc::IsQuietSoundRunning());
}

TEST_F(SensesTest, RangesOfUnknownKindsAreIgnored) {
    oCNpc* a = Npc({0, 0, 0});
    oCNpc* b = Npc({300, 0, 0});
    // A and b stand 300 units apart. Had the range of 10000 been stored for kind 40, the test
    // below would report them in range.
    oCNpc::AssignPerceptionRange(40, 10000.0f);
    oCNpc::AssignPerceptionRange(-1, 10000.0f);
    EXPECT_FALSE(oCNpc::IsInPerceptionRange(40, a, b));
    EXPECT_TRUE(oCNpc::IsInPerceptionRange(2, a, b));
    // One unit less than the distance between the two is enough to fail.
    oCNpc::AssignPerceptionRange(2, 299.0f);
    EXPECT_FALSE(oCNpc::IsInPerceptionRange(2, a, b));
    // The ranges are static and outlive this test's NPCs, so kind 2 is not left with the narrow
    // 299.
    oCNpc::AssignPerceptionRange(2, 500.0f);
}

// ---- detection and enemies -----------------------------------------------------------------

TEST_F(SensesTest, AnNpcInABarrelIsNotSeenButSensedByRange) {
    // The third argument selects the sense. With 1 the watcher depends on sight; with 4 the other
    // NPC senses by range alone, and the barrel makes no difference to it.
    oCNpc* watcher = Npc({0, 0, 0}, 1000, 1);
    oCNpc* smeller = Npc({0, 0, -100}, 1000, 4);
    oCNpc* hider = Npc({0, 0, 400});
    // The barrel stands where the hider stands, and the hider is its user. Both stay as they are
    // through the rows, so the change in the result comes from the state of the barrel: 1 hides
    // him, 0 shows him.
    auto* barrel = VobAt<oCMobInter>({0, 0, 400});
    barrel->SetScemeName("BARREL");
    hider->AssignInteractMob(barrel);
    struct Row {
        int state;
        bool seen;
    };
    for (const Row& row : {Row{1, false}, Row{0, true}}) {
        barrel->SetState(row.state);
        EXPECT_EQ(watcher->CanSee(hider, false), row.seen) << row.state;
        EXPECT_EQ(watcher->CanSense(hider), row.seen) << row.state;
        EXPECT_TRUE(smeller->CanSense(hider)) << row.state;
    }
    // Behind the watcher (more than 90 degrees) only the angle-free test sees it.
    oCNpc* behind = Npc({0, 0, -400});
    EXPECT_FALSE(watcher->CanSee(behind, false));
    EXPECT_TRUE(watcher->CanSee(behind, true));
    // An NPC does not sense itself.
    EXPECT_FALSE(watcher->CanSense(watcher));
}

TEST_F(SensesTest, ThePlayerDetectsNothingThroughThePerceivedList) {
    oCNpc* hero = MakePlayer({0, 0, 0});
    oCNpc* npc = Npc({100, 0, 0});
    oCItem* sword = ItemAt("ITMW_SWORD", {0, 0, 100}, oCItem::ITEM_MELEE);
    // Both lists are gathered in the same way and at the same range, so the empty results of the
    // hero come from his being the player and not from an empty list.
    for (oCNpc* looker : {hero, npc}) looker->CreateVobList(1000.0f);
    EXPECT_EQ(hero->DetectItem(oCItem::ITEM_MELEE), nullptr);
    EXPECT_EQ(hero->DetectNpc(-1, -1, -1, true), nullptr);
    EXPECT_FALSE(hero->HasNearbyVob(npc));
    EXPECT_EQ(npc->DetectItem(oCItem::ITEM_MELEE), sword);
    // The list holds one item, and its category is melee, so asking for another category finds
    // nothing.
    EXPECT_EQ(npc->DetectItem(oCItem::ITEM_RANGED), nullptr);
    EXPECT_EQ(npc->DetectPlayer(), hero);
    EXPECT_EQ(npc->DetectNpcEx(-1, -1, -1, true, true, false), nullptr) << "the only NPC is the player";
    EXPECT_TRUE(npc->HasNearbyVob(sword));
}

// Fitness is tested through the pair AssignEnemy and QueryEnemy. Both hitpoints and state are
// written in each row, so nothing carries over, and the last row shows that the same foe is
// accepted again once he is fit.
TEST_F(SensesTest, EnemiesMustBeFitForAction) {
    oCNpc* self = Npc({0, 0, 0});
    oCNpc* foe = Npc({100, 0, 0});
    self->AssignEnemy(foe);
    EXPECT_EQ(self->QueryEnemy(), foe);
    struct Row {
        const char* what;
        int hitpoints, state;
        oCNpc* expected;
    };
    const Row rows[] = {{"unconscious", 10, -4, nullptr},
                        {"fading away", 10, -5, nullptr},
                        {"dead", 0, 0, nullptr},
                        {"fit", 10, 0, foe}};
    for (const Row& row : rows) {
        foe->SetHitpoints(row.hitpoints);
        foe->AssignAIStateIndex(row.state);
        self->AssignEnemy(foe);
        EXPECT_EQ(self->QueryEnemy(), row.expected) << row.what;
    }
    // The last row left the foe as enemy. Null here means that assigning oneself also clears the
    // enemy held before.
    self->AssignEnemy(self);
    EXPECT_EQ(self->QueryEnemy(), nullptr);
}

TEST_F(SensesTest, StrengthWithNobodyOnEitherSideIsOurs) {
    oCNpc* self = Member({0, 0, 0}, 1, 3);
    oCNpc* other = Member({100, 0, 0}, 2, 3);
    // Levels are equal and no third NPC was placed, so neither side has anything to add, and the
    // tie goes to the caller.
    EXPECT_EQ(self->AreWeStronger(other), 1);
}

// ---- the player's focus ---------------------------------------------------------------------

class FocusTest : public SensesTest {
protected:
    void SetUp() override {
        SensesTest::SetUp();
        hero = MakePlayer({0, 0, 0});
        // The active focus mode is static, so a mode chosen by another test would still be in
        // force. Each focus test starts from mode 0.
        oCFocusMode::Activate(0);
    }
    // A point at the distance and azimuth (degrees, positive to the right of +z).
    static zVECTOR3 Ahead(float distance, float azimuth) {
        // An azimuth of 0 lies on +z and 90 on +x. Ahead(500, 40), for example, gives about (321,
        // 0, 383).
        const float r = azimuth * 3.14159265f / 180.0f;
        return zVECTOR3(distance * std::sin(r), 0.0f, distance * std::cos(r));
    }
    oCNpc* hero = nullptr;
};

TEST_F(FocusTest, PrioritiesRangesAndAzimuthsDecide) {
    // With the NPC priority 2 and the item priority 1, an NPC at 40 degrees
    // beats an item at 5 degrees.
    oCNpc* npc = Npc(Ahead(500, 40));
    oCItem* item = ItemAt("ITMW_SWORD", Ahead(300, 5));
    // The argument true collects at once. With false the call waits for the search interval, as a
    // later test checks.
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), npc);
    EXPECT_EQ(hero->QueryEnemy(), npc) << "a focused NPC fit for action is the enemy";

    struct Row {
        const char* what;
        zVECTOR3 npcAt;
        zCVob* expected;
    };
    // The same NPC is moved from row to row while the item stays at 300 units. An azimuth of 70 or
    // a distance of 1200 rules the NPC out before priorities count. At 900 units ahead he wins
    // again, although the item is three times nearer.
    const Row rows[] = {{"NPC outside its azimuth", Ahead(500, 70), item},
                        {"NPC out of range", Ahead(1200, 0), item},
                        {"NPC ahead", Ahead(900, 0), npc}};
    for (const Row& row : rows) {
        StandAt(npc, row.npcAt);
        hero->CollectFocusVob(true);
        EXPECT_EQ(hero->QueryFocusVob(), row.expected) << row.what;
    }
}

// 12.9 and -12.2 degrees both become 12 once the sign and the fraction are gone. Compared as
// floats, the left NPC would win whatever the order, so the test pins down both the truncation and
// the rule that a later equal candidate does not replace an earlier one.
TEST_F(FocusTest, EqualTruncatedAzimuthsKeepTheFirstInListOrder) {
    oCNpc* right = Npc(Ahead(500, 12.9f));
    oCNpc* left = Npc(Ahead(500, -12.2f));
    // The list is gathered here with the mode's own range just to learn the order of the two NPCs,
    // which depends on the world and not on the order of creation assumed by a reader.
    hero->CreateVobList(oCFocusMode::GetCurrent()->GetMaxRange());
    const auto& order = hero->QueryVobList();
    oCNpc* first = IndexIn(order, right) < IndexIn(order, left) ? right : left;
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), first);
}

TEST_F(FocusTest, AnUnconsciousNpcIsTheMeleeFocusOnlyWhenNothingElseQualifies) {
    // Changing the fight mode also changes the focus mode, which the next line confirms.
    hero->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    EXPECT_EQ(oCFocusMode::GetModeName(), "FOCUS_MELEE");
    // The unconscious NPC is nearer and straight ahead, so by distance and azimuth he would win.
    // He is passed over as long as a standing one qualifies.
    oCNpc* down = Npc(Ahead(300, 0));
    down->AssignAIStateIndex(-4);
    oCNpc* standing = Npc(Ahead(600, 20));
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), standing);
    // Without hitpoints the standing NPC drops out, which leaves the unconscious one as the
    // fallback.
    standing->SetHitpoints(0);
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), down);
    EXPECT_EQ(hero->QueryEnemy(), nullptr) << "an unconscious NPC is no enemy";
}

TEST_F(FocusTest, TheTargetLockHoldsTheFocusWithinItsRangeBehindAWall) {
    // Here a wall crosses the line of sight along +z: a target at 400 units is in view, one at 900
    // is hidden behind it.
    StandAt(hero, {kWallX, 0, 0});
    oCNpc* target = Npc({kWallX, 0, 400});
    hero->CollectFocusVob(true);
    ASSERT_EQ(hero->QueryFocusVob(), target);
    StandAt(target, {kWallX, 0, 900});
    // The lock is set after the target has become the focus, since it holds an existing focus and
    // does not look for one.
    oCNpc::SetTargetLock(true);
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), target) << "locked behind the wall";
    oCNpc::SetTargetLock(false);
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), nullptr) << "unlocked, the wall hides it";

    // Unlocked and back in view, the target is focused again, so that the lock has something to
    // hold when he is moved to 2100 units.
    StandAt(target, {kWallX, 0, 400});
    hero->CollectFocusVob(true);
    StandAt(target, {kWallX, 0, 2100});
    oCNpc::SetTargetLock(true);
    hero->CollectFocusVob(true);
    EXPECT_FALSE(oCNpc::IsTargetLockOn()) << "beyond 2000 units the lock lets go";
    EXPECT_FALSE(oCGame::IsTargetLocked()) << "the session shows the same switch";

    // The session's lock key flips the very switch the focus reads.
    StandAt(target, {kWallX, 0, 400});
    // The lock let go above, so the focus has to be won once more by a free collection before the
    // session's switch is tried.
    hero->CollectFocusVob(true);
    StandAt(target, {kWallX, 0, 900});
    oCGame::SetTargetLocked(true);
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), target);
}

// The argument picks the side: true looks to the left, false to the right. Nobody stands left of
// the NPC ahead, so the first switch changes nothing, and the second moves both focus and enemy to
// the NPC at 25 degrees.
TEST_F(FocusTest, SwitchingWithNoCandidateOnTheWantedSideKeepsFocusAndEnemy) {
    oCNpc* ahead = Npc(Ahead(500, 0));
    oCNpc* right = Npc(Ahead(500, 25));
    hero->CollectFocusVob(true);
    ASSERT_EQ(hero->QueryFocusVob(), ahead);
    hero->SwitchFocus(true);
    EXPECT_EQ(hero->QueryFocusVob(), ahead);
    EXPECT_EQ(hero->QueryEnemy(), ahead);
    hero->SwitchFocus(false);
    EXPECT_EQ(hero->QueryFocusVob(), right);
    EXPECT_EQ(hero->QueryEnemy(), right);
}

TEST_F(FocusTest, TheSearchWaitsForItsInterval) {
    oCNpc* npc = Npc(Ahead(500, 0));
    ztimer.frameMillis = 100.0f;
    hero->CollectFocusVob(false);
    hero->CollectFocusVob(false);
    EXPECT_EQ(hero->QueryFocusVob(), nullptr) << "200 of 250 ms";
    // This call brings the sum to 300 ms and still finds nothing. That fits a check on the time
    // gathered by the earlier calls: 200 ms before the third call, 300 ms before the fourth, which
    // collects.
    hero->CollectFocusVob(false);
    EXPECT_EQ(hero->QueryFocusVob(), nullptr);
    hero->CollectFocusVob(false);
    EXPECT_EQ(hero->QueryFocusVob(), npc);
    // Mode number 6 ends up on the normal mode.
    oCFocusMode::Activate(6);
    EXPECT_EQ(oCFocusMode::GetModeName(), "FOCUS_NORMAL");
}

// Each mode's own priorities, ranges and azimuths: the items the normal mode
// finds are nothing to the weapon modes, the ranged mode reaches farther
// within a narrower angle, and a mode the script lacks finds nothing.
TEST_F(FocusTest, EachModeFindsWithItsOwnPrioritiesRangesAndAzimuths) {
    oCNpc* npc = Npc(Ahead(500, 0));
    // The item stays in place for all rows. In those that expect null it is still lying ahead
    // within 300 units, which shows that the mode ignores items.
    oCItem* item = ItemAt("ITMW_SWORD", Ahead(300, 5));
    struct Row {
        int mode;
        zVECTOR3 npcAt;
        zCVob* expected;
    };
    const Row rows[] = {
        {0, Ahead(1200, 0), item},  // normal: the NPC is out of range, the item is found
        {1, Ahead(1200, 0), nullptr},  // melee: items count for nothing
        {1, Ahead(900, 55), npc},  // melee: 60 degrees either side
        {2, Ahead(2500, 0), npc},  // ranged: 3000 units ...
        {2, Ahead(800, 35), nullptr},  // ... within 30 degrees
        {2, Ahead(800, -30.9f), npc},  // the azimuth is truncated before the test
        {5, Ahead(1900, -40), npc},  // magic: 2000 units within 45 degrees
        {5, Ahead(2100, 0), nullptr},  // ... and no farther
        {3, Ahead(500, 0), nullptr},  // missing from the script: zero ranges
    };
    for (const Row& row : rows) {
        // The focus mode is activated directly, without changing the fight mode, so mode 5 is
        // tried here by its table alone and no spell has a say.
        oCFocusMode::Activate(row.mode);
        StandAt(npc, row.npcAt);
        hero->CollectFocusVob(true);
        EXPECT_EQ(hero->QueryFocusVob(), row.expected) << "mode " << row.mode;
        // The enemy follows the focus: it is the NPC when he is focused, and null when the focus
        // is an item or empty, even though the row before may have set it.
        EXPECT_EQ(hero->QueryEnemy(), row.expected == npc ? npc : nullptr) << "mode " << row.mode;
    }
}

// With magic drawn, a candidate must also be one the selected spell would
// take: in its range, of its target kinds; without a selected spell
// nothing is focused. Other fight modes do not ask the spell.
TEST_F(FocusTest, WithMagicDrawnTheSelectedSpellMustTakeTheTarget) {
    oCNpc* near = Npc(Ahead(600, 20));
    oCNpc* far = Npc(Ahead(1500, 0));
    oCItem* rune = Item("ITMW_SWORD");
    // The spell number in the script data is what makes this sword item usable as a spell item for
    // the book.
    rune->GetScriptBlock()->SetInt(oCItem::OFS_SPELL, 12);
    oCSpellBook* book = hero->EnsureSpellBook();
    ASSERT_NE(book->InsertSpellItem(rune), 0);
    // The selection is made before the spell is fetched, because GetSelectedSpell answers for the
    // current selection.
    book->SetSelection(0);
    oCSpell* spell = book->GetSelectedSpell();
    ASSERT_NE(spell, nullptr);
    hero->AssignFightMode(oCNpc::NPC_WEAPON_MAG);
    ASSERT_EQ(oCFocusMode::GetModeName(), "FOCUS_MAGIC");
    spell->Setup(hero, nullptr, 0);  // as readying the spell does
    ASSERT_EQ(spell->GetCasterNpc(), hero);

    struct Row {
        const char* what;
        int algorithm, kinds, range;
        zCVob* expected;
    };
    // Both NPCs are within the magic mode's range and angle. The first row takes the far one, at 0
    // degrees against 20. A spell range of 1000 removes him at 1500 units. Kinds 2 excludes NPCs,
    // and algorithm 1 wants the caster, who is no candidate for his own focus.
    const Row rows[] = {
        {"every living NPC in range: the smaller azimuth", 4, 4, 10000, far},
        {"the far one is out of the spell's range", 4, 4, 1000, near},
        {"items only", 4, 2, 10000, nullptr},
        {"the caster only", 1, 4, 10000, nullptr},
    };
    for (const Row& row : rows) {
        spell->SetSetting(oCSpell::OFS_TARGET_ALGORITHM, row.algorithm);
        spell->SetSetting(oCSpell::OFS_TARGET_KINDS, row.kinds);
        spell->SetSetting(oCSpell::OFS_TARGET_RANGE, row.range);
        hero->CollectFocusVob(true);
        EXPECT_EQ(hero->QueryFocusVob(), row.expected) << row.what;
    }

    // These settings refuse the far NPC, as the second row showed. If he is focused below all the
    // same, the spell was not consulted.
    spell->SetSetting(oCSpell::OFS_TARGET_ALGORITHM, 4);
    spell->SetSetting(oCSpell::OFS_TARGET_KINDS, 4);
    spell->SetSetting(oCSpell::OFS_TARGET_RANGE, 1000);
    // The magic mode's table with fists: the spell is not asked.
    hero->AssignFightMode(oCNpc::NPC_WEAPON_NONE);
    // This has to follow AssignFightMode, which selects a focus mode itself and would replace mode
    // 5.
    oCFocusMode::Activate(5);
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), far);
    // Magic without a selected spell.
    book->SetSelection(-1);
    hero->AssignFightMode(oCNpc::NPC_WEAPON_MAG);
    hero->CollectFocusVob(true);
    EXPECT_EQ(hero->QueryFocusVob(), nullptr);
}

// ---- fight modes and weapons ------------------------------------------------------------------

TEST_F(SensesTest, TwoWeaponModesPassThroughNoWeapon) {
    oCNpc* npc = Npc({0, 0, 0});
    // The flag 0x4000 next to ITEM_MELEE makes this a one-handed weapon, which fits mode 3.
    oCItem* sword = Item("ITMW_SWORD", oCItem::ITEM_MELEE | 0x4000);
    npc->PutInSlot("ZS_SWORD", sword, true);
    // Switching moves the item as well as the mode: from the slot where it is carried to the right
    // hand, and back again when the mode returns to none.
    npc->SwitchFightMode(oCNpc::NPC_WEAPON_1HS);
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_1HS);
    EXPECT_EQ(npc->QueryInSlot("ZS_RIGHTHAND"), sword);
    EXPECT_EQ(npc->QueryInSlot("ZS_SWORD"), nullptr);
    EXPECT_EQ(npc->QueryHandWeapon(), sword);
    // A request for another weapon while one is drawn is ignored, not queued. A caller has to go
    // to NPC_WEAPON_NONE first.
    npc->SwitchFightMode(oCNpc::NPC_WEAPON_BOW);
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_1HS) << "3 to 5 changes nothing";
    npc->SwitchFightMode(oCNpc::NPC_WEAPON_NONE);
    EXPECT_EQ(npc->QueryInSlot("ZS_SWORD"), sword);
    EXPECT_EQ(npc->QueryMeleeWeapon(), sword);
    EXPECT_EQ(npc->QueryHandWeapon(), nullptr);

    struct Row {
        const char* name;
        int mode;
    };
    // Case does not matter and a shortened name is enough: 1HS and 1h both give 3. DAG and the
    // empty name give 0.
    const Row names[] = {{"1HS", 3}, {"1h", 3}, {"2H", 4}, {"DAG", 0}, {"FIST", 1}, {"CBOW", 6}, {"MAG", 7}, {"", 0}};
    for (const Row& row : names) EXPECT_EQ(oCNpc::FightModeFromName(row.name), row.mode) << row.name;
}

// A bow whose visual is a morph mesh relaxes its string ("S_RELAX", held)
// when it is put away, not when it is drawn.
TEST_F(SensesTest, PuttingAMorphBowAwayRelaxesItsString) {
    morphtest::FillTable();
    // The loader is a static pointer shared by all morph meshes. It is replaced so that the meshes
    // come from the test's table, and it is set back to null at the end.
    zCMorphMeshProto::s_animatedMeshLoader = &morphtest::LoadFromTable;
    auto* proto = new zCMorphMeshProto;
    ASSERT_TRUE(
        proto->ParseMorphScript("morphRef (\"head.asc\")\nmorphAni (\"S_RELAX\" 1 0 -1 0 \"\" \"jaw.asc\" 0 0)\n"));
    auto* morph = new zCMorphMesh(proto);
    // The mesh keeps the prototype alive from here on, so the reference held by the test is given
    // up.
    proto->DropReference();
    oCNpc* npc = Npc({0, 0, 0});
    oCItem* bow = Item("ITRW_BOW", oCItem::ITEM_BOW);
    bow->SetVisual(morph);
    npc->PutInSlot("ZS_BOW", bow, true);
    // Looks through the running animations by name. An entry may have no animation attached, hence
    // the null test before the name is read.
    const auto relaxing = [morph] {
        for (const zTMorphAniEntry* entry : morph->GetActiveAnis())
            if (entry->ani && entry->ani->aniName == "S_RELAX") return true;
        return false;
    };
    npc->SwitchFightMode(oCNpc::NPC_WEAPON_BOW);
    // The bow is drawn into the left hand. The check matters for the next line, since a bow that
    // had not moved would not be relaxing either.
    ASSERT_EQ(npc->QueryInSlot("ZS_LEFTHAND"), bow);
    EXPECT_FALSE(relaxing());
    npc->SwitchFightMode(oCNpc::NPC_WEAPON_NONE);
    EXPECT_EQ(npc->QueryInSlot("ZS_BOW"), bow);
    EXPECT_TRUE(relaxing());
    // Gives up the test's own reference; the lambda must not be called after this.
    morph->Release();
    zCMorphMeshProto::s_animatedMeshLoader = nullptr;
}

TEST_F(SensesTest, NextFightModeFindsTheNextUsableModeAndEndsOnTheFist) {
    // Mode and step are the starting mode and the direction of the search, and expected is the
    // mode it ends on.
    struct Row {
        const char* what;
        uint32_t melee;  // 0: none
        bool bowWithArrows;
        int mode, step, allowFist, expected;
        int drawn = 0;  // the fight mode whose weapon is in the hand, not where it is carried
    };
    // The search wraps around. From 7 upwards it passes 1, which is skipped while a melee weapon
    // is there and the fist is not allowed, and stops at 2 for the dagger. From 1 downwards it
    // passes 7 and 6, for which the NPC has nothing, and stops at 5. With no usable weapon it ends
    // on 1.
    const Row rows[] = {
        {"dagger after magic", oCItem::ITEM_MELEE | 0x2000, false, 7, +1, 0, 2},
        {"no melee weapon", 0, false, 7, +1, 0, 1},
        {"fist allowed", oCItem::ITEM_MELEE | 0x2000, false, 7, +1, 1, 1},
        {"one-handed axe", oCItem::ITEM_MELEE | 0x4000, false, 1, +1, 0, 3},
        {"two-handed", oCItem::ITEM_MELEE | 0x10000, false, 1, +1, 0, 4},
        {"backwards to the bow", oCItem::ITEM_MELEE | 0x2000, true, 1, -1, 0, 5},
        {"unknown melee kind, nothing else", oCItem::ITEM_MELEE, false, 1, +1, 0, 1},
        {"a drawn dagger still skips the fist", oCItem::ITEM_MELEE | 0x2000, true, 2, -1, 0, 5, 2},
        {"a drawn bow still counts", oCItem::ITEM_MELEE | 0x2000, true, 4, +1, 0, 5, 5},
    };
    for (const Row& row : rows) {
        oCNpc* npc = Npc({0, 0, 0});
        // Modes 2 to 4 have their weapon in the right hand; the bow, mode 5, is handled separately
        // with the left hand.
        const bool meleeDrawn = row.drawn >= oCNpc::NPC_WEAPON_DAG && row.drawn <= oCNpc::NPC_WEAPON_2HS;
        if (row.melee) npc->PutInSlot(meleeDrawn ? "ZS_RIGHTHAND" : "ZS_SWORD", Item("ITMW_SWORD", row.melee), true);
        if (row.bowWithArrows) {
            // ITEM_INFINITE lets the bow count as supplied, although no arrows are placed
            // anywhere.
            oCItem* bow = Item("ITRW_BOW", oCItem::ITEM_RANGED | oCItem::ITEM_BOW | oCItem::ITEM_INFINITE);
            npc->PutInSlot(row.drawn == oCNpc::NPC_WEAPON_BOW ? "ZS_LEFTHAND" : "ZS_BOW", bow, true);
        }
        // The weapon was put into the hand directly above, so the mode is assigned as it is and no
        // switch is needed.
        if (row.drawn) npc->AssignFightMode(row.drawn);
        EXPECT_EQ(npc->NextFightMode(row.mode, row.step, row.allowFist), row.expected) << row.what;
    }
}

TEST_F(SensesTest, MunitionInAHandCountsAndOnlyThePlayerIsToldItIsMissing) {
    oCNpc* npc = Npc({0, 0, 0});
    oCNpc* hero = MakePlayer({500, 0, 0});
    oCItem* crossbow = Item("ITRW_BOW", oCItem::ITEM_RANGED | oCItem::ITEM_CROSSBOW);
    crossbow->SetMunitionInstance(Index("ITRW_BOLT"));
    // The bolt exists in the hand and nowhere else. The inventory count of 0 below confirms that
    // the positive answer came from the slot.
    npc->PutInSlot("ZS_LEFTHAND", Item("ITRW_BOLT"), true);
    EXPECT_EQ(npc->HasAmmunitionFor(crossbow), 1);
    EXPECT_EQ(npc->QueryInventory().GetNumItems(), 0);
    EXPECT_EQ(npc->HasAmmunitionFor(nullptr), 0);

    // Counts the waiting messages, and takes an NPC without an event manager as having none.
    const auto queued = [](oCNpc* who) {
        zCEventManager* events = who->GetEventManager(1);
        return events ? events->CountMessages() : 0;
    };
    oCNpc* empty = Npc({0, 0, 300});
    EXPECT_EQ(empty->HasAmmunitionFor(crossbow), 0);
    EXPECT_EQ(queued(empty), 0);
    // The same question, with the same lack of bolts, as for the NPC before. The one difference is
    // that the hero is the player, and he gets a message that calls a script function.
    EXPECT_EQ(hero->HasAmmunitionFor(crossbow), 0);
    ASSERT_EQ(queued(hero), 1);
    auto* message = zDYNAMIC_CAST<oCMsgManipulate>(hero->GetEventManager(1)->MessageAt(0));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetSubType(), oCMsgManipulate::EV_CALLSCRIPT);
}

TEST_F(SensesTest, HitMaterialsWithAndWithoutArmourAndWeapon) {
    oCNpc* npc = Npc({0, 0, 0});
    // Both start at -1, a value that none of the checks expect, so an output left unwritten would
    // show.
    int isWeapon = -1, material = -1;
    npc->QueryArmorMaterial(isWeapon, material);
    EXPECT_EQ(isWeapon, 0);
    EXPECT_EQ(material, 3);
    // Without a weapon the strike reports material 1, while the unarmoured body above reported 3;
    // the two queries have different defaults.
    npc->QueryStrikeMaterial(isWeapon, material, "ZS_JAWS");
    EXPECT_EQ(isWeapon, 0);
    EXPECT_EQ(material, 1);
    oCItem* sword = Item("ITMW_SWORD", oCItem::ITEM_MELEE);
    // The material is written into the item's script data, and the query is expected to return it
    // once the sword is in the hand and the fight mode is one-handed.
    sword->GetScriptBlock()->SetInt(oCItem::OFS_MATERIAL, 5);
    npc->PutInSlot("ZS_RIGHTHAND", sword, true);
    npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    npc->QueryStrikeMaterial(isWeapon, material, "BIP01 R HAND");
    EXPECT_EQ(isWeapon, 1);
    EXPECT_EQ(material, 5);
}

// The player's focus step: while the action key is held the focus stays on
// what it holds (a nearer, better candidate waits); released, the next
// collection switches to it.
class HeldKeys : public zCInput {
public:
    // The previous input is saved before the global is replaced. The order matters: read
    // afterwards, the saved pointer would be this object.
    HeldKeys() : saved(zinput) { zinput = this; }
    // Restoring in the destructor also covers a test that leaves early through a failed assertion.
    ~HeldKeys() override { zinput = saved; }
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    int IsLogicalKeyPressed(int) override { return 0; }
    // Does nothing, so the held set changes only when a test writes to it.
    void ProcessInputEvents() override {}
    std::set<int> held;
    zCInput* saved;
};
// The numbers are the logical key ids that the focus step passes to GetLogicalKeyState.
constexpr int kKeyLeft = 1;
constexpr int kKeyRight = 2;
constexpr int kKeyAction = 5;

TEST_F(FocusTest, HoldingTheActionKeyKeepsTheFocus) {
    HeldKeys keys;
    // The human AI has to exist before it is fetched, since UpdateFocus is called on it.
    hero->EnsureHumanAI();
    oCAIHuman* ai = hero->QueryAniCtrl();
    ASSERT_NE(ai, nullptr);
    oCItem* item = ItemAt("ITMW_SWORD", Ahead(300, 5));
    hero->CollectFocusVob(true);
    ASSERT_EQ(hero->QueryFocusVob(), item);
    // An NPC outranks the item; the step collects every 250 ms.
    oCNpc* npc = Npc(Ahead(500, 10));
    ztimer.frameMillis = 100.0f;
    keys.held = {kKeyAction};
    // Ten frames of 100 ms cover several search intervals, so the focus is kept by the key and not
    // by a timer that has yet to run out.
    for (int i = 0; i < 10; ++i) ai->UpdateFocus(false);
    EXPECT_EQ(hero->QueryFocusVob(), item) << "held";
    keys.held.clear();
    // Four frames of 100 ms are enough for the 250 ms interval to pass and the collection to run.
    for (int i = 0; i < 4; ++i) ai->UpdateFocus(false);
    EXPECT_EQ(hero->QueryFocusVob(), npc) << "released";
}

// The fight's enemy search collects the focus at once, not on the timer's
// next turn: a fallen enemy's successor is taken in the same frame.
TEST_F(FocusTest, TheEnemySearchCollectsTheFocusAtOnce) {
    HeldKeys keys;
    hero->EnsureHumanAI();
    oCAIHuman* ai = hero->QueryAniCtrl();
    ASSERT_NE(ai, nullptr);
    oCItem* item = ItemAt("ITMW_SWORD", Ahead(300, 5));
    hero->CollectFocusVob(true);
    ASSERT_EQ(hero->QueryFocusVob(), item);
    oCNpc* npc = Npc(Ahead(500, 10));
    // A frame of 10 ms is far below the interval, so the first call leaves the item in focus and
    // the change after the second is due to its argument.
    ztimer.frameMillis = 10.0f;
    ai->UpdateFocus(false);
    EXPECT_EQ(hero->QueryFocusVob(), item) << "on the timer";
    ai->UpdateFocus(true);
    EXPECT_EQ(hero->QueryFocusVob(), npc) << "at once";
}

// keyAction with a side key moves the player's focus to the next candidate
// on that side and turns his head to it, unarmed and with a ranged weapon or
// magic; with a melee weapon the focus stays on its target. While the
// plunder screen is open nothing moves.
TEST_F(FocusTest, TheActionKeyWithASideKeyMovesThePlayersFocus) {
    HeldKeys keys;
    hero->EnsureHumanAI();
    oCAIHuman* ai = hero->QueryAniCtrl();
    ASSERT_NE(ai, nullptr);
    oCNpc* ahead = Npc(Ahead(500, 0));
    oCNpc* right = Npc(Ahead(500, 25));
    struct Row {
        int fightMode, key;
        oCNpc* focus;
    };
    const Row rows[] = {
        {0, kKeyRight, right}, {0, kKeyLeft, ahead},  // nothing further left
        {5, kKeyRight, right}, {7, kKeyRight, right}, {3, kKeyRight, ahead},  // melee keeps its target
        {0, 0, ahead},  // keyAction alone keeps the focus
    };
    for (const Row& row : rows) {
        // Each row starts unarmed, with the focus on the NPC ahead and the head turned to nothing.
        // The row's fight mode is assigned after that, so the starting focus does not depend on
        // the weapon.
        hero->AssignFightMode(0);
        hero->CollectFocusVob(true);
        ASSERT_EQ(hero->QueryFocusVob(), ahead);
        ai->EndLookAt();
        hero->AssignFightMode(row.fightMode);
        keys.held = {kKeyAction};
        if (row.key) keys.held.insert(row.key);
        ai->UpdateFocus(false);
        EXPECT_EQ(hero->QueryFocusVob(), row.focus) << row.fightMode << " " << row.key;
        // The head gets a target only when the focus has moved. In the rows that keep the NPC
        // ahead, the look target stays null, as EndLookAt left it.
        EXPECT_EQ(ai->GetLookTargetVob(), row.focus == ahead ? nullptr : row.focus) << row.fightMode << " " << row.key;
    }
    hero->AssignFightMode(0);
    hero->CollectFocusVob(true);
    // The session is shared, so its mode is put back right after the step and before the check.
    // The keys are those of the first row, which moved the focus to the right.
    oCStealContainer::Session().mode = oTPlunderSession::MODE_PLUNDER;
    keys.held = {kKeyAction, kKeyRight};
    ai->UpdateFocus(false);
    oCStealContainer::Session().mode = oTPlunderSession::MODE_NONE;
    EXPECT_EQ(hero->QueryFocusVob(), ahead);
}

}  // namespace
