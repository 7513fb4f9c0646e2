// A game session with the script classes the action-queue, lookup and info
// tests share: three NPCs A, B and HERO standing in the world, an item bound
// to ITEM, and a reader that writes an NPC's queue as text, one message per
// entry ("MOVE EV_GOROUTE name=WP"), fields only where they differ from a
// new message's.
#pragma once

#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "game/bindings/tests/oGameExternal_testsupport.h"
#include "game/items/oItem.h"
#include "game/npc/oNpcEventExec.h"
#include "game/npc/oNpcMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace bindingstest {

// The classes at the layouts the engine binds.
inline const std::string kQueueScriptClasses =
    kNpcClassScript +
    "CLASS C_ITEM { VAR INT ID; VAR STRING NAME; VAR STRING NAMEID; VAR INT HP; VAR INT HP_MAX;\n"
    "  VAR INT MAINFLAG; VAR INT FLAGS; VAR INT WEIGHT; VAR INT VALUE; VAR INT DAMAGETYPE;\n"
    "  VAR INT DAMAGETOTAL; VAR INT DAMAGE[8]; VAR INT WEAR; VAR INT PROTECTION[8]; VAR INT NUTRITION;\n"
    "  VAR INT COND_ATR[3]; VAR INT COND_VALUE[3]; VAR INT CHANGE_ATR[3]; VAR INT CHANGE_VALUE[3];\n"
    "  VAR INT MAG_CIRCLE; VAR FUNC ON_EQUIP; VAR FUNC ON_UNEQUIP; VAR FUNC ON_STATE[4]; VAR INT OWNER;\n"
    "  VAR INT OWNERGUILD; VAR INT DISGUISEGUILD; VAR STRING VISUAL; VAR STRING VISUAL_CHANGE;\n"
    "  VAR INT VISUAL_SKIN; VAR STRING SCEMENAME; VAR INT MATERIAL; VAR INT MUNITION; VAR INT SPELL;\n"
    "  VAR INT RANGE; VAR INT RESERVED; VAR STRING DESCRIPTION; VAR STRING TEXT[6]; VAR INT COUNT[6];\n"
    "  VAR INT INV_ZBIAS; VAR INT INV_ROTX; VAR INT INV_ROTY; VAR INT INV_ROTZ;\n"
    "  VAR INT INV_ANIMATE; };\n"
    "CLASS C_INFO { VAR INT NPC; VAR INT NR; VAR INT IMPORTANT; VAR FUNC CONDITION; VAR FUNC INFORMATION;\n"
    "  VAR STRING DESCRIPTION; VAR INT TRADE; VAR INT PERMANENT; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE NOBODY(C_NPC); INSTANCE WRONG(C_NPC); INSTANCE HERO(C_NPC); INSTANCE A(C_NPC); INSTANCE B(C_NPC);\n"
    "INSTANCE NPC_A(C_NPC) { ID = 1; }; INSTANCE NPC_B(C_NPC) { ID = 2; }; INSTANCE PC_HERO(C_NPC) { ID = 0; };\n"
    "INSTANCE ITFO_APPLE(C_ITEM) { MAINFLAG = 32; FLAGS = 2097152; };\n"
    "INSTANCE ITMW_SWORD(C_ITEM) { MAINFLAG = 2; FLAGS = 8192; };\n"
    "INSTANCE ITRW_BOW(C_ITEM) { MAINFLAG = 4; FLAGS = 524288; };\n"
    "INSTANCE ITAR_LEATHER(C_ITEM) { MAINFLAG = 16; };\n"
    "FUNC VOID PERC_ONE() {}; FUNC VOID PERC_TWO() {};\n"
    "VAR INT R;\n";

// A test calls Compile once with its own script text; that fills a, b, hero and apple. It then
// runs script functions through Call and compares QueueText of an NPC with the text it expects.
// The parser, the world and the list npcs come from GameTest.
class QueueTest : public GameTest {
protected:
    // Queues are emptied first, while the NPCs that own the event managers are still reachable
    // through npcs. The base teardown comes last because the loop needs what it holds.
    void TearDown() override {
        for (oCNpc* npc : npcs)
            if (zCEventManager* manager = npc->GetEventManager(1)) manager->ReleaseAllMessages();
        // Null when Compile stopped at one of its assertions before the apple was made.
        if (apple) apple->Release();
        GameTest::TearDown();
    }

    // The ASSERT macros leave this helper but not the test that called it: after a failed compile
    // the test goes on with a, b, hero and apple still null. The externals are registered before
    // compiling because the test's script calls them by name, and the classes go in front of the
    // script because it uses them.
    void Compile(const std::string& script) {
        zCScriptParser& p = Parser();
        oCGame::RegisterScriptFunctions(p);
        ASSERT_EQ(p.CompileSourceText("QUEUE.D", kQueueScriptClasses + script), 0) << zScriptLastError();
        ASSERT_GE(p.LinkCode(), 0);
        // The spots give each pair of NPCs a distance of its own: A to B is 200, A to HERO about
        // 510, B to HERO about 583.
        a = Place("NPC_A", "A", zVECTOR3(100, 0, 0));
        b = Place("NPC_B", "B", zVECTOR3(300, 0, 0));
        hero = Place("PC_HERO", "HERO", zVECTOR3(0, 0, 500));
        oplayer = hero;
        // The fixture keeps the reference that new gives and drops it in TearDown. Unlike the
        // NPCs, the apple is given a position but is not inserted into the world here.
        apple = new oCItem("ITFO_APPLE", 1);
        apple->SetObjectName("APPLE");
        apple->SetWorldPos(zVECTOR3(5, 0, 5));
        p.BindInstance("ITEM", apple->GetScriptBlock());
        // WRONG is declared as a C_NPC but bound to a block of another kind, so a test can hand an
        // external something that is not an NPC. NOBODY is left unbound for the case of no object
        // at all.
        p.BindInstance("WRONG", &wrongKind);
    }
    // Two symbols are involved: instance names the script instance the NPC is made from, name the
    // variable the script reaches it by. Place("NPC_A", "A", ...) looks up NPC_A and binds the
    // result to A. The object name is set to the same text, so QueueText shows this NPC as
    // "vob=A".
    oCNpc* Place(const char* instance, const char* name, const zVECTOR3& at) {
        oCNpc* npc = BoundNpc(Parser().FindSymbolIndex(instance));
        npc->SetObjectName(name);
        world->InsertVob(npc);
        npc->SetWorldPos(at);
        Parser().BindInstance(name, npc->GetScriptBlock());
        return npc;
    }
    // The script function hands its result back by assigning R. R is preset to -12345, so a
    // function that never assigns it gives that number and not the result of the call before.
    int Call(const std::string& function) {
        Parser().FindSymbol("R")->SetIntValue(-12345);
        Parser().CallScriptFunctionByName(function);
        // A value left on the data stack would otherwise be carried into the next call and show up
        // there.
        EXPECT_EQ(Parser().GetDataStack().GetCount(), 0) << function;
        int r = 0;
        Parser().FindSymbol("R")->GetIntValue(r);
        return r;
    }
    // Lets one test check several calls in turn, each starting from empty queues.
    void ClearQueues() {
        for (oCNpc* npc : npcs)
            if (zCEventManager* manager = npc->GetEventManager(1)) manager->ReleaseAllMessages();
    }
    // "{NAME}" in a text becomes the symbol index of NAME.
    std::string Expand(std::string text) {
        // The search starts again from the front after each replacement. It ends because the
        // number put in holds no brace. If ITFO_APPLE had index 57, "F({ITFO_APPLE})" would become
        // "F(57)". Each opening brace needs its closing one.
        for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{')) {
            const size_t close = text.find('}', open);
            const std::string name = text.substr(open + 1, close - open - 1);
            text.replace(open, close - open + 1, std::to_string(Parser().FindSymbolIndex(name.c_str())));
        }
        return text;
    }

    static std::string Name(const zCVob* vob) { return vob ? std::string(vob->GetObjectName()) : "-"; }
    // Coordinates are rounded to whole numbers, so 99.9996 reads as 100 and float noise does not
    // break a text comparison.
    static std::string Pos(const zVECTOR3& p) {
        return "(" + std::to_string(std::lround(p[0])) + "," + std::to_string(std::lround(p[1])) + "," +
               std::to_string(std::lround(p[2])) + ")";
    }
    // A subtype without a name is written as its number, so that two unnamed ones can still be
    // told apart.
    static std::string Sub(zCEventMessage& m) {
        const std::string name(m.SubTypeName(m.GetSubType()));
        return name.empty() ? std::to_string(m.GetSubType()) : name;
    }
    static void Field(std::string& out, const char* key, const std::string& value) {
        out += std::string(" ") + key + "=" + value;
    }
    // The casts are tried in order and the first match decides. A message class derived from one
    // of these would have to be tested before its base.
    static std::string Describe(zCEventMessage* msg) {
        std::string s;
        if (auto* m = zDYNAMIC_CAST<oCMsgMovement>(msg)) {
            s = "MOVE " + Sub(*m);
            if (!m->targetName.empty()) Field(s, "name", std::string(m->targetName));
            if (m->targetVob.Get()) Field(s, "vob", Name(m->targetVob.Get()));
            // The test is on the exact value but the text is rounded: a position of (0.2, 0, 0)
            // appears as "pos=(0,0,0)", while one exactly at the origin is left out.
            if (m->targetPos[0] != 0 || m->targetPos[1] != 0 || m->targetPos[2] != 0)
                Field(s, "pos", Pos(m->targetPos));
            if (m->targetMode != 0) Field(s, "mode", std::to_string(m->targetMode));
        } else if (auto* m = zDYNAMIC_CAST<oCMsgConversation>(msg)) {
            s = "CONV " + Sub(*m);
            if (!m->name.empty()) Field(s, "name", std::string(m->name));
            if (!m->text.empty()) Field(s, "text", std::string(m->text));
            // Unset is -1 here, so a number of 0 is printed.
            if (m->number != -1) Field(s, "number", std::to_string(m->number));
            if (m->targetVob.Get()) Field(s, "vob", Name(m->targetVob.Get()));
            if (m->paramA != 0) Field(s, "a", std::to_string(m->paramA));
            if (m->paramB != 0) Field(s, "b", std::to_string(m->paramB));
            if (m->duration != 0) Field(s, "t", std::to_string(std::lround(m->duration)));
            // A linked message is shown by its subtype alone; the text does not say whose queue it
            // stands in.
            if (auto* linked = zDYNAMIC_CAST<zCEventMessage>(m->linkedObject)) Field(s, "waits", Sub(*linked));
        } else if (auto* m = zDYNAMIC_CAST<oCMsgWeapon>(msg)) {
            s = "WEAPON " + Sub(*m);
            if (m->targetMode != 0) Field(s, "mode", std::to_string(m->targetMode));
            if (!m->GetObjectName().empty()) Field(s, "named", std::string(m->GetObjectName()));
        } else if (auto* m = zDYNAMIC_CAST<oCMsgAttack>(msg)) {
            s = "ATTACK " + Sub(*m);
            if (m->combo != 0) Field(s, "combo", std::to_string(m->combo));
            if (m->aniId != -1) Field(s, "ani", std::to_string(m->aniId));
            if (m->targetVob.Get()) Field(s, "vob", Name(m->targetVob.Get()));
        } else if (auto* m = zDYNAMIC_CAST<oCMsgManipulate>(msg)) {
            s = "MANIP " + Sub(*m);
            if (!m->schemeName.empty()) Field(s, "scheme", std::string(m->schemeName));
            if (m->targetState != -1) Field(s, "state", std::to_string(m->targetState));
            if (m->targetVob.Get()) Field(s, "vob", Name(m->targetVob.Get()));
        } else if (auto* m = zDYNAMIC_CAST<oCMsgState>(msg)) {
            s = "STATE " + Sub(*m);
            // The field hour is printed under the key func, with -1 as unset.
            if (m->hour != -1) Field(s, "func", std::to_string(m->hour));
            if (m->time != 0) Field(s, "time", std::to_string(std::lround(m->time)));
            if (!m->waypointName.empty()) Field(s, "wp", std::string(m->waypointName));
            // The two flags appear as bare words, without a key or value.
            if (m->endOldState) s += " end";
            if (m->inRoutine) s += " routine";
            if (m->other.Get()) Field(s, "other", Name(m->other.Get()));
            if (m->victim.Get()) Field(s, "victim", Name(m->victim.Get()));
            if (m->radius != 0) Field(s, "radius", std::to_string(m->radius));
        } else if (auto* m = zDYNAMIC_CAST<oCMsgMagic>(msg)) {
            s = "MAGIC " + Sub(*m);
            if (m->spellId != 0) Field(s, "spell", std::to_string(m->spellId));
            if (m->manaInvested != 0) Field(s, "mana", std::to_string(m->manaInvested));
        } else {
            s = "OTHER";
        }
        return s;
    }
    // The NPC's queue, first message first, joined by " | ".
    static std::string QueueText(oCNpc* npc) {
        // An NPC without an event manager gives the same empty text as one whose queue is empty.
        zCEventManager* manager = npc->GetEventManager(1);
        std::string out;
        for (int i = 0; manager && i < manager->CountMessages(); ++i) {
            if (!out.empty()) out += " | ";
            out += Describe(manager->MessageAt(i));
        }
        return out;
    }

    oCNpc* a = nullptr;
    oCNpc* b = nullptr;
    oCNpc* hero = nullptr;
    oCItem* apple = nullptr;
    // Gives wrongKind a real address to point to, so the block differs from an NPC's by its kind
    // and not by being null. Both are members, so the block bound to WRONG lives as long as the
    // fixture.
    int otherKind = 0;
    zCScriptBlock wrongKind{4, &otherKind, "another kind"};
};

}  // namespace bindingstest
