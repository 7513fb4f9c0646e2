/*
 * Checks the NPC message classes from four sides: what each subtype answers about itself, how an
 * event manager queues, flushes and releases them, what archives and copies keep, and what the
 * packed form carries from one host to another. Messages are reference counted, so most tests hold
 * them through Held, while the queue tests add a reference of their own and read the count to see
 * when the manager lets go. The queue tests use an NPC that records messages instead of executing
 * them. Archive checks go through ArchiveText and ReadBack, packing checks through PackAndUnpack.
 * The sound system and the current game are process-wide pointers, which a test that sets them
 * must reset before its objects die.
 */
#include "game/npc/oNpcMessages.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/world/tests/zEventMessage_testsupport.h"
#include "engine/world/zVob.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/items/oDialogueManager.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reports 1500 ms for "SOUND.WAV".
class LengthSounds : public zCSoundSystemDummy {
public:
    // A length of 0 stands for a sound without a known length, which sends MinimumDuration to the
    // text instead.
    float GetWaveLengthMs(const zSTRING& name) override { return name == "SOUND.WAV" ? 1500.0f : 0.0f; }
};

// Puts its own sound system in place for one scope. The destructor's body runs before the member
// sounds is destroyed, so the global pointer does not outlive what it points to. Scopes may nest,
// as each restores what it found.
struct SoundScope {
    SoundScope() : saved(g_soundSystem) { g_soundSystem = &sounds; }
    ~SoundScope() { g_soundSystem = saved; }
    LengthSounds sounds;
    zCSoundSystem* saved;
};

// Messages are reference counted: tests hold theirs through this.
struct Releaser {
    void operator()(zCObject* object) const { object->Release(); }
};
// Takes over the creating reference without adding one, so a lone Held destroys its message when
// it goes out of scope. An empty Held releases nothing.
template <class T>
using Held = std::unique_ptr<T, Releaser>;
// The arguments are forwarded with their deduced types, so a literal 0 arrives as an int and
// cannot be taken for a null pointer when the constructor is chosen.
template <class T, class... Args>
Held<T> New(Args&&... args) {
    return Held<T>(new T(std::forward<Args>(args)...));
}

// Builds the message through its class definition, without constructor arguments, so its fields
// hold their defaults. Unlike New it returns a plain pointer that the caller has to release or put
// into a Held.
template <class T>
T* Make(int subType) {
    auto* message = zDYNAMIC_CAST<T>(T::GetStaticClassDef()->CreateNewInstance());
    message->SetSubType(static_cast<uint16_t>(subType));
    return message;
}

// ---- the subtype answers ---------------------------------------------------------

struct ClassAnswers {
    // Each answer string has one character per subtype number and two more for the numbers count
    // and count + 1, which lie past the last subtype. For damage, "0100" reads: 0 is not parallel,
    // 1 is, and the out-of-range 2 and 3 are not. A new subtype needs a new entry in the names and
    // in each string.
    zCClassDef* classDef;
    int count;
    std::vector<const char*> names;  // for 0 .. count + 1
    const char* parallel;
    const char* urgent;
    const char* queuedJob;
    const char* oneShot;
    const char* ignoresCutscene;
    // The digit itself is the expected TimingKind: '2' stands for the value 2.
    const char* timing;
    std::vector<float> duration;  // empty: 0 for every number
    const char* referenced;  // 'T': targetVobName, '-': empty
};

TEST(NpcMessages, EverySubtypeAnswersByItsTable) {
    SoundScope sound;
    const float d3 = 3.0f, d6 = 6.0f;
    const ClassAnswers classes[] = {
        {oCMsgDamage::GetStaticClassDef(),
         2,
         {"EV_DAMAGE_ONCE", "EV_DAMAGE_PER_FRAME", "", ""},
         "0100",
         "1111",
         "1111",
         "0000",
         "0000",
         "0000",
         {},
         "----"},
        {oCMsgWeapon::GetStaticClassDef(),
         14,
         {"EV_DRAWWEAPON", "EV_DRAWWEAPON1", "EV_DRAWWEAPON2", "EV_REMOVEWEAPON", "EV_REMOVEWEAPON1",
          "EV_REMOVEWEAPON2", "EV_CHOOSEWEAPON", "EV_FORCEREMOVEWEAPON", "EV_ATTACK", "EV_EQUIPBESTWEAPON",
          "EV_EQUIPBESTARMOR", "EV_UNEQUIPWEAPONS", "EV_UNEQUIPARMOR", "EV_EQUIPARMOR", "", ""},
         "0000000000000000",
         "0000000000000000",
         "1111111111111111",
         "1110000011111111",
         "0001111100000000",
         "0000000000000000",
         {},
         "----------------"},
        {oCMsgMovement::GetStaticClassDef(),
         18,
         {"EV_ROBUSTTRACE", "EV_GOTOPOS",   "EV_GOTOVOB",   "EV_GOROUTE", "EV_TURN",
          "EV_TURNTOPOS",   "EV_TURNTOVOB", "EV_TURNAWAY",  "EV_JUMP",    "EV_SETWALKMODE",
          "EV_WHIRLAROUND", "EV_STANDUP",   "EV_CANSEENPC", "EV_STRAFE",  "EV_GOTOFP",
          "EV_DODGE",       "EV_BEAMTO",    "EV_ALIGNTOFP", "",           ""},
         "00000000000000000000",
         "00000000000000000000",
         "11111111111111111111",
         "11111111111111111111",
         "00000000000000000000",
         "02220000202200200000",
         std::vector<float>(20, d3),
         "TTT-TTTTTTTTTT-T-TTT"},
        {oCMsgAttack::GetStaticClassDef(),
         12,
         {"EV_ATTACKFORWARD", "EV_ATTACKLEFT", "EV_ATTACKRIGHT", "EV_ATTACKRUN", "EV_ATTACKFINISH", "EV_PARADE",
          "EV_AIMAT", "EV_SHOOTAT", "EV_STOPAIM", "EV_DEFEND", "", "", "", ""},
         "00000010010000",
         "00000000000000",
         "11111111111111",
         "11111111111111",
         "00000000000000",
         "00000000000000",
         {},
         "--------------"},
        {oCMsgUseItem::GetStaticClassDef(), 0, {"", ""}, "00", "00", "11", "11", "00", "00", {}, "--"},
        {oCMsgState::GetStaticClassDef(),
         5,
         {"EV_STARTSTATE", "EV_WAIT", "EV_SETNPCSTOSTATE", "EV_SETTIME", "EV_APPLYTIMEDOVERLAY", "", ""},
         "0000100",
         "0000000",
         "1111111",
         "1111111",
         "0000000",
         "1111111",
         {0, 2.5f, 0, 0, d3, d3, d3},
         "-------"},
        {oCMsgManipulate::GetStaticClassDef(),
         18,
         {"EV_TAKEVOB",
          "EV_DROPVOB",
          "EV_THROWVOB",
          "EV_EXCHANGE",
          "EV_USEMOB",
          "EV_USEITEM",
          "EV_INSERTINTERACTITEM",
          "EV_REMOVEINTERACTITEM",
          "EV_CREATEINTERACTITEM",
          "EV_DESTROYINTERACTITEM",
          "EV_PLACEINTERACTITEM",
          "EV_EXCHANGEINTERACTITEM",
          "EV_USEMOBWITHITEM",
          "EV_CALLSCRIPT",
          "EV_EQUIPITEM",
          "EV_USEITEMTOSTATE",
          "EV_TAKEMOB",
          "EV_DROPMOB",
          "",
          ""},
         "00000000000000000000",
         "00000000000000000000",
         "11111111111111111111",
         "11111111111111111111",
         "00000000000000000000",
         "22202200000000022200",
         std::vector<float>(20, d6),
         "T-TT--TTTTTTTT----TT"},
        {oCMsgConversation::GetStaticClassDef(),
         24,
         {"EV_PLAYANISOUND",
          "EV_PLAYANI",
          "EV_PLAYSOUND",
          "EV_LOOKAT",
          "EV_OUTPUT",
          "EV_OUTPUTSVM",
          "EV_CUTSCENE",
          "EV_WAITTILLEND",
          "EV_ASK",
          "EV_WAITFORQUESTION",
          "EV_STOPLOOKAT",
          "EV_STOPPOINTAT",
          "EV_POINTAT",
          "EV_QUICKLOOK",
          "EV_PLAYANI_NOOVERLAY",
          "EV_PLAYANI_FACE",
          "EV_PROCESSINFOS",
          "EV_STOPPROCESSINFOS",
          "EV_OUTPUTSVM_OVERLAY",
          "EV_SNDPLAY",
          "",
          "",
          "",
          "",
          "",
          ""},
         "11110000000011011010100000",
         "00000000000000000000000000",
         "11111111111111111111111111",
         "11111111111111111111111111",
         "00000000000000000000000000",
         "11132222223331000000000000",
         {1.5f, d3, 1.5f, 1, 2, 2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 0, 0},
         "TTTTTTTTTTTTTTTTTTTTTTTTTT"},
        {oCMsgMagic::GetStaticClassDef(),
         11,
         {"EV_OPEN", "EV_CLOSE", "EV_MOVE", "EV_INVEST", "EV_CAST", "EV_SETLEVEL", "EV_SHOWSYMBOL", "EV_SETFRONTSPELL",
          "EV_CASTSPELL", "EV_READY", "EV_UNREADY", "", ""},
         "0000000000000",
         "1111111101111",
         "0000000010000",
         "1111111111111",
         "0000000000000",
         "0000000000000",
         {},
         "-------------"},
    };
    for (const ClassAnswers& c : classes) {
        const std::string className = c.classDef->GetClassName().ToChar();
        // One message per class is enough, because SetSubType switches its answers from round to
        // round.
        auto* message = zDYNAMIC_CAST<oCNpcMessage>(c.classDef->CreateNewInstance());
        ASSERT_NE(message, nullptr) << className;
        EXPECT_EQ(message->CountSubTypes(), c.count) << className;
        // Stops before the loop would index past the names. The answer strings are indexed the
        // same way and must have the same length, count + 2. For a count of 0, as in oCMsgUseItem,
        // that is still two entries.
        ASSERT_EQ(c.names.size(), static_cast<size_t>(c.count + 2)) << className;
        // Gives the answers something to show: the name that the 'T' entries return, 2500 ms that
        // EV_WAIT reports as 2.5 seconds, and the sound whose 1500 ms become the 1.5 of
        // EV_PLAYANISOUND, EV_PLAYSOUND and EV_SNDPLAY.
        message->targetVobName = "TARGET";
        if (auto* state = zDYNAMIC_CAST<oCMsgState>(message)) state->time = 2500.0f;
        if (auto* talk = zDYNAMIC_CAST<oCMsgConversation>(message)) talk->name = "SOUND.WAV";
        for (int n = 0; n < c.count + 2; ++n) {
            const size_t i = static_cast<size_t>(n);
            message->SetSubType(static_cast<uint16_t>(n));
            const std::string where = className + " subtype " + std::to_string(n);
            EXPECT_EQ(std::string(message->SubTypeName(n).ToChar()), c.names[i]) << where;
            EXPECT_EQ(message->IsParallel(), c.parallel[i] == '1') << where;
            EXPECT_EQ(message->IsUrgent(), c.urgent[i] == '1') << where;
            EXPECT_EQ(message->IsQueuedJob(), c.queuedJob[i] == '1') << where;
            EXPECT_EQ(message->IsOneShot(), c.oneShot[i] == '1') << where;
            EXPECT_EQ(message->IgnoresCutsceneState(), c.ignoresCutscene[i] == '1') << where;
            EXPECT_EQ(message->TimingKind(), c.timing[i] - '0') << where;
            EXPECT_FLOAT_EQ(message->MinimumDuration(), c.duration.empty() ? 0.0f : c.duration[i]) << where;
            EXPECT_EQ(std::string(message->ReferencedVobName().ToChar()), c.referenced[i] == 'T' ? "TARGET" : "")
                << where;
        }
        message->Release();
    }
}

TEST(NpcMessages, ConversationLengthFallsBackToTheTextWithoutASound) {
    auto message = New<oCMsgConversation>(oCMsgConversation::EV_PLAYSOUND, "OTHER.WAV", "123456789012");
    {
        SoundScope sound;
        EXPECT_FLOAT_EQ(message->MinimumDuration(), 3.0f);  // 12 characters / 6 + 1
        // With a sound of known length the text no longer counts: 1500 ms give 1.5 seconds,
        // although the twelve characters would give 3.
        message->name = "SOUND.WAV";
        EXPECT_FLOAT_EQ(message->MinimumDuration(), 1.5f);
    }
    // The scope above has ended, so this saves the sound system that was there before the test.
    // The name is still "SOUND.WAV", yet without a sound system the text decides again.
    zCSoundSystem* saved = g_soundSystem;
    g_soundSystem = nullptr;
    EXPECT_FLOAT_EQ(message->MinimumDuration(), 3.0f);
    g_soundSystem = saved;
}

TEST(NpcMessages, ConstructorsSetTheirFields) {
    // The defaults from the plain constructor come first. The constructor with arguments below
    // must leave firstTime and openCircle just as true.
    oCMsgWeapon* created = Make<oCMsgWeapon>(0);
    EXPECT_TRUE(created->firstTime);
    EXPECT_TRUE(created->openCircle);
    EXPECT_FALSE(created->duringRun || created->initDone || created->allowFist);
    EXPECT_EQ(created->targetMode, 0);
    created->Release();
    auto weapon = New<oCMsgWeapon>(oCMsgWeapon::EV_DRAWWEAPON, 5, 1);
    EXPECT_EQ(weapon->targetMode, 5);
    EXPECT_TRUE(weapon->allowFist && weapon->firstTime && weapon->openCircle);

    zCVob* vob = new zCVob();
    zMATRIX4 place = zMATRIX4::Identity;
    place.SetPosition(zVECTOR3(1, 2, 3));
    vob->SetWorldMatrix(place);
    auto toVob = New<oCMsgMovement>(oCMsgMovement::EV_GOTOVOB, vob);
    EXPECT_EQ(toVob->targetVob.Get(), vob);
    // The constructor copies the object's position as well as the reference, so z is the 3 from
    // the matrix set above.
    EXPECT_FLOAT_EQ(toVob->targetPos.z, 3.0f);
    auto aim = New<oCMsgAttack>(oCMsgAttack::EV_AIMAT, vob, 3000.0f);
    EXPECT_EQ(aim->aniId, -1);
    EXPECT_FLOAT_EQ(aim->aimTime, 3000.0f);
    auto interact = New<oCMsgManipulate>(oCMsgManipulate::EV_CREATEINTERACTITEM, zSTRING("ITEM"), zSTRING("SLOT"));
    // The constructors differ in their default: with an item and a slot targetState is 0, with the
    // subtype alone it is -1.
    EXPECT_EQ(interact->targetState, 0);
    EXPECT_EQ(New<oCMsgManipulate>(oCMsgManipulate::EV_USEMOB)->targetState, -1);
    auto start = New<oCMsgState>(oCMsgState::EV_STARTSTATE, 42, 1, "WP_A");
    // The function index 42 is stored in hour, the same field that EV_SETTIME reads as the hour of
    // the day. One field thus has two meanings, depending on the subtype.
    EXPECT_EQ(start->hour, 42);
    EXPECT_TRUE(start->endOldState);
    EXPECT_FALSE(start->inRoutine);
    auto ask = New<oCMsgConversation>(oCMsgConversation::EV_ASK, 7, 8, 20000.0f);
    // The arguments go in crosswise: the first, 7, to paramB and the second, 8, to paramA.
    EXPECT_EQ(ask->paramB, 7);
    EXPECT_EQ(ask->paramA, 8);

    // Object fields never dangle: a destroyed target reads as null.
    auto look = New<oCMsgConversation>(oCMsgConversation::EV_LOOKAT, vob);
    EXPECT_EQ(look->targetVob.Get(), vob);
    // The test holds the last reference, so this destroys the object. The three messages that
    // point at it do not keep it alive, and their fields turn null instead.
    vob->Release();
    EXPECT_EQ(look->targetVob.Get(), nullptr);
    EXPECT_EQ(toVob->targetVob.Get(), nullptr);
    EXPECT_EQ(aim->targetVob.Get(), nullptr);
}

// ---- posting through the event manager ---------------------------------------------

class RecordingNpc : public oCNpc {
public:
    // Keeps the bare pointers without a reference, so they serve for comparison and must not be
    // followed once a message may be gone. The cast requires that just NPC messages are posted
    // here.
    void HandleEventMessage(zCEventMessage* message, zCVob*) override {
        handled.push_back(message);
        if (finish) static_cast<oCNpcMessage*>(message)->MarkDeleted();
    }
    std::vector<zCEventMessage*> handled;
    // When false, handled messages stay unfinished, as if their action were still going on, and so
    // remain in the queue.
    bool finish = true;
};

class PostingTest : public testing::Test {
protected:
    // The manager is made by the test for this NPC, apart from the one the NPC's own
    // GetEventManager would give. A plain world is enough, because no message is really executed.
    void SetUp() override {
        world = new zCWorld();
        npc = new RecordingNpc();
        world->InsertVob(npc);
        manager = new zCEventManager(npc);
    }
    void TearDown() override {
        manager->Release();
        // One test takes the NPC out of the world itself, and then there is nothing left to
        // detach.
        if (npc->GetHomeWorld()) world->DetachVob(npc);
        npc->Release();
        world->Release();
    }
    // Posts with a look of the test's own, to see when the manager lets go.
    template <class T>
    T* Post(T* message) {
        // Must come before ReceiveMessage. The manager takes over the creating reference and may
        // drop it before the call returns, which would destroy the message under the test's hands.
        // A count of 1 afterwards means that the manager no longer holds it.
        message->AddReference();
        manager->ReceiveMessage(message, nullptr);
        return message;
    }
    zCWorld* world = nullptr;
    RecordingNpc* npc = nullptr;
    zCEventManager* manager = nullptr;
};

TEST_F(PostingTest, MagicRunsAtOnceDamageWaitsAtTheHeadAndSurvivesFlushes) {
    npc->finish = false;
    auto* walk = Post(new oCMsgMovement(oCMsgMovement::EV_GOROUTE, zSTRING("WP")));
    auto* move = Post(new oCMsgMagic(oCMsgMagic::EV_MOVE));
    // The walk was posted first but waits in the queue, while the magic message went straight to
    // the NPC. As EV_MOVE is no queued job, it was also let go at once, although the NPC did not
    // finish it.
    ASSERT_EQ(npc->handled.size(), 1u);
    EXPECT_EQ(npc->handled[0], move);
    EXPECT_EQ(move->GetRefCtr(), 1);  // only the test's look is left
    move->Release();

    oTDamageDescriptor hit;
    auto* damage = Post(new oCMsgDamage(oCMsgDamage::EV_DAMAGE_ONCE, hit));
    EXPECT_TRUE(damage->highPriority);
    auto* remove = Post(new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0));
    auto* force = Post(new oCMsgWeapon(oCMsgWeapon::EV_FORCEREMOVEWEAPON, 0, 0));
    auto* draw = Post(new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, 0, 0));
    // The five are damage, walk, remove, force and draw. Damage was posted after the walk and
    // still went in front of it.
    ASSERT_EQ(manager->CountMessages(), 5);
    EXPECT_EQ(manager->MessageAt(0), damage);
    EXPECT_EQ(manager->MessageAt(1), walk);

    // The survivors are the messages whose IsOneShot is 0 in the table: damage and the two weapon
    // removals. Walk and draw answer 1 and are dropped, which leaves 3 of 5.
    manager->FlushMessages();
    EXPECT_EQ(walk->GetRefCtr(), 1);
    EXPECT_EQ(draw->GetRefCtr(), 1);
    EXPECT_EQ(manager->CountMessages(), 3);
    EXPECT_TRUE(manager->ContainsMessage(damage));
    EXPECT_TRUE(manager->ContainsMessage(remove));
    EXPECT_TRUE(manager->ContainsMessage(force));
    // The list is spelled with the base type because the pointers have different classes.
    for (oCNpcMessage* m : std::initializer_list<oCNpcMessage*>{walk, draw}) m->Release();

    // The weapon removals run although their cutscene flag differs from the
    // manager's state; the others wait.
    for (int i = 0; i < manager->CountMessages(); ++i) manager->MessageAt(i)->SetCutsceneFlag(true);
    npc->handled.clear();
    npc->finish = true;
    // Four passes for three messages give each one that may run its turn. The counts of exactly 1
    // also show that a finished removal is not handed out again, and the 0 that damage is held
    // back by the flag.
    for (int pass = 0; pass < 4; ++pass) manager->ProcessQueue();
    EXPECT_EQ(std::count(npc->handled.begin(), npc->handled.end(), remove), 1);
    EXPECT_EQ(std::count(npc->handled.begin(), npc->handled.end(), force), 1);
    EXPECT_EQ(std::count(npc->handled.begin(), npc->handled.end(), damage), 0);
    for (oCNpcMessage* m : std::initializer_list<oCNpcMessage*>{damage, remove, force}) m->Release();
}

TEST_F(PostingTest, ProcessInfosStaysQueuedUntilTheDialogueHasFinished) {
    oCGame game;
    ogame = &game;
    game.GetDialogueManager()->SetFinished(false);
    // The cast selects the constructor that takes an object. A bare nullptr would not say which
    // pointer or string is meant.
    auto* infos = Post(new oCMsgConversation(oCMsgConversation::EV_PROCESSINFOS, static_cast<zCVob*>(nullptr)));
    // The recording NPC would finish whatever it is given, as finish is true here. Still the
    // message is neither marked nor removed as long as the dialogue manager reports an unfinished
    // dialogue.
    for (int pass = 0; pass < 3; ++pass) manager->ProcessQueue();
    EXPECT_TRUE(manager->ContainsMessage(infos));
    EXPECT_FALSE(infos->IsMarkedDeleted());
    game.GetDialogueManager()->SetFinished(true);
    // Two passes leave room for the message to be finished in one and taken out in the next.
    for (int pass = 0; pass < 2; ++pass) manager->ProcessQueue();
    EXPECT_FALSE(manager->ContainsMessage(infos));
    EXPECT_EQ(infos->GetRefCtr(), 1);
    infos->Release();
    // The game is a local object, so the pointer has to be cleared before the fixture's TearDown
    // runs without it.
    ogame = nullptr;
}

TEST_F(PostingTest, EveryMessageToAnNpcInNoWorldIsReleased) {
    world->DetachVob(npc);
    oTDamageDescriptor hit;
    // The mixture covers the ways a message can be treated on arrival: damage is urgent and
    // queued, EV_OPEN is urgent and not queued, and the weapon removal, EV_CASTSPELL and the
    // output are queued without being urgent. In no world each of them loses the manager's
    // reference during the call.
    std::vector<oCNpcMessage*> posted = {
        new oCMsgDamage(oCMsgDamage::EV_DAMAGE_PER_FRAME, hit),
        new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON2, 0, 0),
        new oCMsgMagic(oCMsgMagic::EV_CASTSPELL),
        new oCMsgMagic(oCMsgMagic::EV_OPEN),
        new oCMsgConversation(oCMsgConversation::EV_OUTPUT, zSTRING("DIA_1")),
    };
    for (oCNpcMessage* message : posted) {
        Post(message);
        EXPECT_EQ(message->GetRefCtr(), 1) << message->GetClassDescriptor()->GetClassName().ToChar();
        message->Release();
    }
    EXPECT_EQ(manager->CountMessages(), 0);
    EXPECT_TRUE(npc->handled.empty());
}

// ---- archives and copies ---------------------------------------------------------------

std::string ArchiveText(zCObject* object, int mode, bool saveGame) {
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame ? 1 : 0);
    // ReadBack asks for the same entry name, "msg", so the two have to be changed together. The
    // archiver is closed before the buffer is read.
    out->WriteObject("msg", object);
    out->Close();
    out->Release();
    // Copied with an explicit length, because binary archives can contain zero bytes that would
    // end a C string early.
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

// Reads the first object of an archive's bytes: a new object, or null.
zCObject* ReadBack(const std::string& bytes) {
    zCBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    // Writing leaves the position at the end, and reading has to start at the front. No mode is
    // passed on, so the reader must recognise the format from the bytes.
    buffer.Rewind();
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    if (!in) return nullptr;
    zCObject* read = in->ReadObject("msg", nullptr);
    in->Close();
    in->Release();
    return read;
}

template <class T>
Held<T> RoundTrip(T* message, int mode, bool saveGame) {
    zCObject* read = ReadBack(ArchiveText(message, mode, saveGame));
    // An object of another class is released here, since no Held would take charge of it. The
    // result is then empty.
    T* typed = zDYNAMIC_CAST<T>(read);
    if (!typed && read) read->Release();
    return Held<T>(typed);
}

// Sets all three flags against their defaults, so that a reader that skips them can be told from
// one that restores them. deleted is written directly instead of through MarkDeleted.
void SetFlags(oCNpcMessage* message) {
    message->SetHighPriority(1);
    message->SetInUse(1);
    message->deleted = true;
}

TEST(NpcMessages, ArchiveRoundTripsInEveryMode) {
    oTDamageDescriptor hit;
    hit.damage[oEDamageIndex_Edge] = 33;
    hit.flags = oTDamageDescriptor::FLAG_VICTIM_DIES;
    hit.timeInterval = 500.0f;
    // Set only to see that it does not come back: the archived descriptor is read with an empty
    // effect name.
    hit.visualFxName = "VOB_BURN";
    auto damage = New<oCMsgDamage>(oCMsgDamage::EV_DAMAGE_PER_FRAME, hit);
    auto weapon = New<oCMsgWeapon>(oCMsgWeapon::EV_REMOVEWEAPON, 4, 1);
    // Both bits are turned against their constructed values, true and false. Otherwise a mode that
    // leaves them out would look the same as one that carries them.
    weapon->firstTime = false;
    weapon->duringRun = true;
    auto gotoVob = New<oCMsgMovement>(oCMsgMovement::EV_GOTOVOB, zSTRING("WP_X"));
    gotoVob->targetVobName = "CHEST";
    auto turn = New<oCMsgMovement>(oCMsgMovement::EV_TURN, 0);
    turn->angle = 90.0f;
    auto jump = New<oCMsgMovement>(oCMsgMovement::EV_JUMP, zVECTOR3(1, 2, 3));
    auto attack = New<oCMsgAttack>(oCMsgAttack::EV_ATTACKLEFT, 7, 2);
    attack->enableNextHit = true;
    auto use = Held<oCMsgUseItem>(Make<oCMsgUseItem>(0));
    auto wait = New<oCMsgState>(oCMsgState::EV_WAIT, 2500.0f);
    auto setTime = New<oCMsgState>(oCMsgState::EV_SETTIME, 13);
    setTime->minute = 45;
    auto useMob = New<oCMsgManipulate>(oCMsgManipulate::EV_USEMOB, zSTRING("BENCH"), 2);
    auto take = New<oCMsgManipulate>(oCMsgManipulate::EV_TAKEVOB, 0);
    take->targetVobName = "ITEM_1";
    // Written in lower case on purpose, since the name comes back as "T_STAND".
    auto playAni = New<oCMsgConversation>(oCMsgConversation::EV_PLAYANI, zSTRING("t_stand"));
    auto lookAt = New<oCMsgConversation>(oCMsgConversation::EV_LOOKAT, zSTRING("ignored"));
    lookAt->targetVobName = "FRIEND";
    auto output = New<oCMsgConversation>(oCMsgConversation::EV_OUTPUT, zSTRING("DIA_1"));
    output->number = 3;
    auto magic = New<oCMsgMagic>(oCMsgMagic::EV_OPEN, 7, 1);
    magic->level = -1;
    magic->spellId = 12;  // not archived
    std::vector<oCNpcMessage*> all = {damage.get(), weapon.get(),  gotoVob.get(), turn.get(),    jump.get(),
                                      attack.get(), use.get(),     wait.get(),    setTime.get(), useMob.get(),
                                      take.get(),   playAni.get(), lookAt.get(),  output.get(),  magic.get()};
    for (oCNpcMessage* message : all) SetFlags(message);

    // Four formats, each as a plain archive and as a savegame, make eight rounds over fifteen
    // messages. The generic checks come first, then the fields that belong to single subtypes.
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_ASCII_PROPS, zARC_MODE_BIN_SAFE}) {
        for (bool saveGame : {false, true}) {
            const bool props = mode == zARC_MODE_ASCII_PROPS;
            const std::string where = "mode " + std::to_string(mode) + (saveGame ? " savegame" : "");
            for (oCNpcMessage* message : all) {
                const std::string what = where + " " + message->GetClassDescriptor()->GetClassName().ToChar() + " " +
                                         message->SubTypeName(message->GetSubType()).ToChar();
                zCObject* read = ReadBack(ArchiveText(message, mode, saveGame));
                auto* copy = zDYNAMIC_CAST<oCNpcMessage>(read);
                ASSERT_NE(copy, nullptr) << what;
                EXPECT_EQ(copy->GetClassDescriptor(), message->GetClassDescriptor()) << what;
                EXPECT_EQ(copy->GetSubType(), message->GetSubType()) << what;
                // The three state flags are archived in savegames alone. From other archives the
                // copy gets false, although SetFlags had set them.
                EXPECT_EQ(copy->highPriority, saveGame) << what;
                EXPECT_EQ(copy->inUse, saveGame) << what;
                EXPECT_EQ(copy->deleted, saveGame) << what;
                read->Release();
            }
            auto d = RoundTrip(damage.get(), mode, saveGame);
            EXPECT_EQ(d->descriptor.damage[oEDamageIndex_Edge], 33u) << where;
            EXPECT_EQ(d->descriptor.flags, oTDamageDescriptor::FLAG_VICTIM_DIES) << where;
            EXPECT_FLOAT_EQ(d->descriptor.timeInterval, 500.0f) << where;
            EXPECT_TRUE(d->descriptor.visualFxName.empty()) << where;
            auto w = RoundTrip(weapon.get(), mode, saveGame);
            EXPECT_EQ(w->targetMode, 4) << where;
            // firstTime was set to false, so false means it was read and true means the
            // constructor's value stayed. For duringRun on the next line it is the other way
            // round.
            EXPECT_EQ(w->firstTime, props) << where;  // properties keep the bits as constructed
            EXPECT_EQ(w->duringRun, !props) << where;
            EXPECT_TRUE(w->openCircle) << where;
            auto g = RoundTrip(gotoVob.get(), mode, saveGame);
            EXPECT_EQ(g->targetVobName, "CHEST") << where;
            // The name given to the constructor is not carried for EV_GOTOVOB. The target object's
            // name travels instead.
            EXPECT_TRUE(g->targetName.empty()) << where;
            EXPECT_FLOAT_EQ(RoundTrip(turn.get(), mode, saveGame)->angle, 90.0f) << where;
            EXPECT_FLOAT_EQ(RoundTrip(jump.get(), mode, saveGame)->targetPos.y, 2.0f) << where;
            auto a = RoundTrip(attack.get(), mode, saveGame);
            EXPECT_EQ(a->combo, 2) << where;
            // Written with animation 7 and read with none: the id is not archived, while combo is.
            EXPECT_EQ(a->aniId, -1) << where;
            EXPECT_EQ(a->enableNextHit, !props) << where;
            EXPECT_FLOAT_EQ(RoundTrip(wait.get(), mode, saveGame)->time, 2500.0f) << where;
            auto t = RoundTrip(setTime.get(), mode, saveGame);
            EXPECT_EQ(t->hour, 13) << where;
            EXPECT_EQ(t->minute, 45) << where;
            auto m = RoundTrip(useMob.get(), mode, saveGame);
            EXPECT_EQ(m->schemeName, "BENCH") << where;
            EXPECT_EQ(m->targetState, 2) << where;
            EXPECT_EQ(RoundTrip(take.get(), mode, saveGame)->targetVobName, "ITEM_1") << where;
            EXPECT_EQ(RoundTrip(playAni.get(), mode, saveGame)->name, "T_STAND") << where;
            auto l = RoundTrip(lookAt.get(), mode, saveGame);
            EXPECT_EQ(l->targetVobName, "FRIEND") << where;
            // For EV_LOOKAT the target's name also fills name, so the text "ignored" from the
            // constructor is gone.
            EXPECT_EQ(l->name, "FRIEND") << where;
            EXPECT_EQ(RoundTrip(output.get(), mode, saveGame)->number, 3) << where;
            auto g2 = RoundTrip(magic.get(), mode, saveGame);
            EXPECT_EQ(g2->what, 7) << where;
            EXPECT_EQ(g2->level, -1) << where;
            EXPECT_EQ(g2->removeSymbol, 1) << where;
            EXPECT_EQ(g2->spellId, 0) << where;
        }
    }
    // The properties list the object's name, never the object.
    const std::string props = ArchiveText(gotoVob.get(), zARC_MODE_ASCII_PROPS, false);
    EXPECT_NE(props.find("targetVobName="), std::string::npos);
    // The space at the end of the search text matters: it keeps the object entry apart from the
    // targetVobName entry found above.
    EXPECT_EQ(props.find("[targetVob "), std::string::npos);
    EXPECT_EQ(props.find("highPriority"), std::string::npos);
    // The message has no object set, and still the plain text archive contains the object's entry.
    // The format decides this, not the content.
    EXPECT_NE(ArchiveText(gotoVob.get(), zARC_MODE_ASCII, false).find("[targetVob "), std::string::npos);
    EXPECT_NE(ArchiveText(gotoVob.get(), zARC_MODE_ASCII, true).find("highPriority="), std::string::npos);
}

TEST(NpcMessages, DamageDescriptorEntriesOfAnotherLengthAreRefused) {
    oTDamageDescriptor hit;
    hit.damage[oEDamageIndex_Fire] = 5;
    auto damage = New<oCMsgDamage>(oCMsgDamage::EV_DAMAGE_ONCE, hit);
    const std::string text = ArchiveText(damage.get(), zARC_MODE_ASCII, false);
    const size_t at = text.find("damage_descriptor=raw:");
    ASSERT_NE(at, std::string::npos);
    const size_t value = at + std::string("damage_descriptor=raw:").size();
    const size_t end = text.find('\n', value);
    // Two hex digits per byte make this a descriptor of 208 bytes. A change to its size moves the
    // number, and entries of the former length would then be refused.
    ASSERT_EQ(end - value, 416u);
    // Three kinds of damage to the entry: 200 characters are too few, 416 + 4 = 420 are too many,
    // and 416 times 'z' has the right length but no hex digits.
    for (const std::string& replaced :
         {text.substr(value, 200), text.substr(value).substr(0, 416) + "0000", std::string(416, 'z')}) {
        testsupport::LogCapture log;
        std::string changed = text;
        // Replaces the value up to the line's end and keeps the line break, so the rest of the
        // archive stays readable.
        changed.replace(value, end - value, replaced);
        zCObject* read = ReadBack(changed);
        auto* message = zDYNAMIC_CAST<oCMsgDamage>(read);
        ASSERT_NE(message, nullptr);
        // A refused entry leaves the whole descriptor at its defaults, with damage 0 and
        // multiplier 1, and nothing from the readable part is applied. The message itself is still
        // created, so loading goes on.
        EXPECT_EQ(message->descriptor.damage[oEDamageIndex_Fire], 0u);
        EXPECT_FLOAT_EQ(message->descriptor.damageMultiplier, 1.0f);
        EXPECT_GE(log.Count("refused a damage descriptor"), 1);
        read->Release();
    }
    // Unchanged it reads.
    auto good = zDYNAMIC_CAST<oCMsgDamage>(ReadBack(text));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->descriptor.damage[oEDamageIndex_Fire], 5u);
    good->Release();
}

TEST(NpcMessages, ObjectCopiesKeepOnlyWhatTheArchiveCarries) {
    zCVob* vob = new zCVob();
    auto movement = New<oCMsgMovement>(oCMsgMovement::EV_TURN, vob);
    // Of the fields set from here on, angle and the two flags are expected in the copy. The
    // animation id, timer, target name, route and object are not.
    movement->angle = 45.0f;
    movement->aniId = 12;
    movement->timer = 300.0f;
    movement->targetName = "WP";
    movement->AssignRoute(new zCRoute());
    movement->SetHighPriority(1);
    movement->SetInUse(1);
    auto copied = Held<oCMsgMovement>(zDYNAMIC_CAST<oCMsgMovement>(movement->CreateCopy()));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetSubType(), oCMsgMovement::EV_TURN);
    // The copy keeps these flags as a savegame would. deleted stays false because it was false in
    // the source; the talk message below shows it being copied as true.
    EXPECT_TRUE(copied->highPriority && copied->inUse);
    EXPECT_FALSE(copied->deleted);
    EXPECT_FLOAT_EQ(copied->angle, 45.0f);
    EXPECT_EQ(copied->aniId, -1);
    EXPECT_FLOAT_EQ(copied->timer, 0.0f);
    EXPECT_TRUE(copied->targetName.empty());
    EXPECT_EQ(copied->GetRoute(), nullptr);
    // A copy arrives without its object, so whoever copies a message has to set the object again
    // before posting it.
    EXPECT_EQ(copied->targetVob.Get(), nullptr);
    copied->SetReferencedVob(vob);  // as a cutscene does before posting
    EXPECT_EQ(copied->targetVob.Get(), vob);

    auto talk = New<oCMsgConversation>(oCMsgConversation::EV_PLAYANI, zSTRING("T_WAVE"));
    talk->linkedObject = vob;
    talk->aniId = 4;
    talk->soundHandle = 9;
    talk->number = 2;
    talk->deleted = true;
    auto talkCopy = Held<oCMsgConversation>(zDYNAMIC_CAST<oCMsgConversation>(talk->CreateCopy()));
    ASSERT_NE(talkCopy, nullptr);
    EXPECT_EQ(talkCopy->name, "T_WAVE");
    EXPECT_TRUE(talkCopy->deleted);
    EXPECT_EQ(talkCopy->linkedObject, nullptr);
    EXPECT_EQ(talkCopy->aniId, -1);
    EXPECT_EQ(talkCopy->soundHandle, 0);
    // For EV_PLAYANI the number falls back to -1, whereas EV_OUTPUT carries it through an archive,
    // as the round trip above shows.
    EXPECT_EQ(talkCopy->number, -1);

    auto attack = New<oCMsgAttack>(oCMsgAttack::EV_ATTACKRIGHT, 5, 3);
    attack->finishFlag = true;
    attack->aimTime = 100.0f;
    auto attackCopy = Held<oCMsgAttack>(zDYNAMIC_CAST<oCMsgAttack>(attack->CreateCopy()));
    EXPECT_EQ(attackCopy->combo, 3);
    EXPECT_EQ(attackCopy->aniId, -1);
    EXPECT_FALSE(attackCopy->finishFlag);
    EXPECT_FLOAT_EQ(attackCopy->aimTime, 0.0f);
    vob->Release();
}

// ---- packed form ------------------------------------------------------------------------

TEST(NpcMessagePacking, SelfTestPassesAndNonPackingClassesWriteNothing) {
    {
        testsupport::LogCapture log;
        EXPECT_EQ(testsupport::TestMessageClasses(), 0);
        EXPECT_EQ(log.Count("oCMsg"), 0);
        EXPECT_EQ(log.Count("oCNpcMessage"), 0);
    }
    zCVob* host = new zCVob();
    zCEventManager* manager = new zCEventManager(host);
    for (zCClassDef* classDef :
         {oCMsgDamage::GetStaticClassDef(), oCMsgWeapon::GetStaticClassDef(), oCMsgMovement::GetStaticClassDef(),
          oCMsgState::GetStaticClassDef(), oCMsgConversation::GetStaticClassDef(), oCNpcMessage::GetStaticClassDef()}) {
        auto* message = zDYNAMIC_CAST<zCEventMessage>(classDef->CreateNewInstance());
        // A class without counted subtypes is still packed once, with subtype 0.
        for (int type = 0; type < std::max(1, message->CountSubTypes()); ++type) {
            message->SetSubType(static_cast<uint16_t>(type));
            zCBuffer buffer(64);
            message->Pack(buffer, manager);
            // Position and used size are checked separately. The position alone could be back at 0
            // after something had been written.
            EXPECT_EQ(buffer.GetPosBits(), 0u) << classDef->GetClassName().ToChar() << " " << type;
            EXPECT_EQ(buffer.GetUsedBits(), 0u);
        }
        message->Release();
    }
    manager->Release();
    host->Release();
}

template <class T>
Held<T> PackAndUnpack(T* message, zCEventManager* from, zCEventManager* to, uint32_t* bits = nullptr) {
    zCBuffer buffer(1024);
    zCEventMessage::PackWithHeader(message, buffer, from);
    // Has to be read before Rewind, which sets the position back to 0.
    if (bits) *bits = buffer.GetPosBits();
    buffer.Rewind();
    // Switches the buffer from writing to reading. The new message is then made from the header
    // alone, without being told its class, and the result is empty if that class is not T.
    buffer.SwitchAccessMode(1);
    return Held<T>(zDYNAMIC_CAST<T>(zCEventMessage::CreateFromBuffer(buffer, to)));
}

TEST(NpcMessagePacking, FieldsTravelAndUnknownObjectsStayEmpty) {
    zCVob* host = new zCVob();
    zCEventManager* manager = new zCEventManager(host);
    auto magic = New<oCMsgMagic>(oCMsgMagic::EV_READY, 3, 1);
    magic->level = 2;
    magic->manaInvested = 40;
    magic->investParam = -7;
    magic->spellId = 19;
    magic->targetPos = zVECTOR3(1, -2, 3.5f);
    uint32_t bits = 0;
    auto m = PackAndUnpack(magic.get(), manager, manager, &bits);
    ASSERT_NE(m, nullptr);
    // 48 bits come before the fields. Six numbers of 32 bits follow, from what to spellId, then 32
    // for the object's id and 96 for the three coordinates, together 368 bits or 46 bytes.
    EXPECT_EQ(bits, 32u + 16 + 6 * 32 + 32 + 96);
    EXPECT_EQ(m->GetSubType(), oCMsgMagic::EV_READY);
    EXPECT_EQ(m->what, 3);
    EXPECT_EQ(m->removeSymbol, 1);
    EXPECT_EQ(m->level, 2);
    EXPECT_EQ(m->manaInvested, 40);
    EXPECT_EQ(m->investParam, -7);
    EXPECT_EQ(m->spellId, 19);
    EXPECT_FLOAT_EQ(m->targetPos.z, 3.5f);
    EXPECT_EQ(m->targetVob.Get(), nullptr);

    auto manipulate =
        New<oCMsgManipulate>(oCMsgManipulate::EV_CREATEINTERACTITEM, zSTRING("ITFO_BEER"), zSTRING("ZS_RIGHTHAND"));
    manipulate->packedValue = -5;
    auto p = PackAndUnpack(manipulate.get(), manager, manager);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSubType(), oCMsgManipulate::EV_CREATEINTERACTITEM);
    EXPECT_EQ(p->schemeName, "ITFO_BEER");
    EXPECT_EQ(p->slotName, "ZS_RIGHTHAND");
    EXPECT_EQ(p->targetState, 0);
    EXPECT_EQ(p->packedValue, -5);

    // An object id no world knows leaves the field empty.
    zCBuffer buffer(64);
    // Read as two 32-bit numbers with the lowest byte first: 77 is the object's id and 2 the
    // phase. There is no header, because Unpack is called on a message that already exists.
    const uint8_t packet[] = {77, 0, 0, 0, 2, 0, 0, 0};
    buffer.WriteBytes(packet, sizeof(packet));
    buffer.Rewind();
    buffer.SwitchAccessMode(1);
    auto use = Held<oCMsgUseItem>(Make<oCMsgUseItem>(0));
    use->Unpack(buffer, manager);
    EXPECT_EQ(use->item.Get(), nullptr);
    EXPECT_EQ(use->phase, 2);

    // A text cut short by the packet's end ends there.
    zCBuffer cut(64);
    // The first four bytes set combo to 1, eight zero bytes follow for the next fields, and the
    // text begins at byte 12. It has no closing zero, so the reader must stop at the packet's end.
    const uint8_t cutPacket[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'T', '_', 'X'};
    cut.WriteBytes(cutPacket, sizeof(cutPacket));
    cut.Rewind();
    cut.SwitchAccessMode(1);
    auto attack = New<oCMsgAttack>(oCMsgAttack::EV_ATTACKFORWARD, 4, 0);
    attack->Unpack(cut, manager);
    EXPECT_EQ(attack->combo, 1);
    EXPECT_EQ(attack->aniId, 4);  // no NPC host: left as it was
    manager->Release();
    host->Release();
}

// An NPC whose model has the given animations (and optionally an overlay
// that redefines one of them).
struct ModelNpc {
    // The overlay is prepared and tied to the base prototype before the model gets it. Its
    // animation shares a name with one of the base but is a separate object, kept in overlayAni so
    // that a test can tell which version the model plays.
    ModelNpc(const std::vector<const char*>& names, const char* overlayName) {
        auto* proto = new zCModelPrototype;
        proto->SetModelProtoName("HUMANS");
        modeltest::MakeSkeleton(*proto, 2);
        for (const char* name : names) proto->AddAni(modeltest::MakeAni(*proto, name, 2, modeltest::Pose(0)));
        proto->PrepareAnis();
        model = new zCModel(proto);
        if (overlayName) {
            overlay = new zCModelPrototype;
            overlay->SetModelProtoName("HUMANS_SPRINT");
            overlayAni = modeltest::MakeAni(*proto, overlayName, 3, modeltest::Pose(0.5f));
            overlay->AddAni(overlayAni);
            overlay->PrepareAnis();
            overlay->InitAsOverlay(proto);
            model->AddOverlay(overlay);
        }
        npc = new oCNpc();
        npc->SetVisual(model);
        manager = new zCEventManager(npc);
    }
    // Takes things down from the user to the used: the manager before its NPC, the NPC before its
    // model, and the overlay after the model that plays it. Without an overlay the last step is
    // skipped.
    ~ModelNpc() {
        manager->Release();
        npc->Release();
        model->Release();
        if (overlay) overlay->DropReference();
    }
    zCModel* model = nullptr;
    zCModelPrototype* overlay = nullptr;
    zCModelAni* overlayAni = nullptr;
    oCNpc* npc = nullptr;
    zCEventManager* manager = nullptr;
};

TEST(NpcMessagePacking, AttackAnimationsTravelByName) {
    // The two models number the same animation differently: "T_HIT" is 2 for the sender and 0 for
    // the receiver. The receiver has just two animations, so a transmitted number 2 would name
    // nothing there.
    ModelNpc sender({"S_A", "S_B", "T_HIT", "T_OTHER"}, "T_HIT");
    ModelNpc receiver({"T_HIT", "T_ZZZ"}, nullptr);
    const int senderHit = sender.model->ResolveAniName("T_HIT");
    ASSERT_EQ(senderHit, 2);
    // The id comes from the base prototype although the overlay's animation plays. The sender must
    // therefore be able to find the name from the id with an overlay in place.
    ASSERT_EQ(sender.model->LookupAni(senderHit), sender.overlayAni);  // the overlay's version plays

    auto attack = New<oCMsgAttack>(oCMsgAttack::EV_ATTACKFORWARD, senderHit, 2);
    attack->enableNextHit = true;
    attack->aimTime = 250.0f;
    auto read = PackAndUnpack(attack.get(), sender.manager, receiver.manager);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->aniId, 0);  // the receiver's base id of "T_HIT"
    EXPECT_EQ(read->combo, 2);
    EXPECT_TRUE(read->enableNextHit);
    EXPECT_FLOAT_EQ(read->aimTime, 250.0f);

    struct Case {
        int aniId;
        zCEventManager* from;
        int expected;
    };
    zCVob* plain = new zCVob();
    zCEventManager* plainManager = new zCEventManager(plain);
    // A name that cannot be found, or was not sent, ends as -1 and not as the sender's number. The
    // last case uses a valid id, so just the missing model can be the cause.
    const Case cases[] = {
        {3, sender.manager, -1},  // "T_OTHER": the receiver has none
        {-1, sender.manager, -1},  // no animation
        {99, sender.manager, -1},  // no prototype has it
        {senderHit, plainManager, -1},  // a host without model sends no name
    };
    for (const Case& c : cases) {
        // The same message serves each case with another id. The receiver stays the same as well,
        // so a result depends on nothing but the id and the sending host.
        attack->aniId = c.aniId;
        auto back = PackAndUnpack(attack.get(), c.from, receiver.manager);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->aniId, c.expected) << c.aniId;
    }
    plainManager->Release();
    plain->Release();
}

}  // namespace
