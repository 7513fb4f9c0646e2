// How characters drive their spell book through magic messages: open and
// close it, turn the circle, select a spell and cast on an order.
#include "game/ai/oAIHuman.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"

namespace {

// The guild whose casters count as moving while their magic stand plays.
constexpr int kMagicRunGuild = 33;

oCMsgMagic* AsMagic(zCEventMessage& message) { return zDYNAMIC_CAST<oCMsgMagic>(&message); }

int Open(oCNpc& npc, zCEventMessage& message) {
    oCSpellBook* book = npc.QuerySpellBook();
    oCMsgMagic* magic = AsMagic(message);
    if (!book || !magic) return 1;
    book->SetOwner(&npc);
    book->Open(magic->removeSymbol);
    return 1;
}

int Close(oCNpc& npc, zCEventMessage& message) {
    oCSpellBook* book = npc.QuerySpellBook();
    oCMsgMagic* magic = AsMagic(message);
    if (book && magic) book->StartClose(magic->removeSymbol);
    return 1;
}

// Left (a negative direction) turns to the next spell.
int Move(oCNpc& npc, zCEventMessage& message) {
    oCSpellBook* book = npc.QuerySpellBook();
    oCMsgMagic* magic = AsMagic(message);
    if (!book || !magic) return 1;
    book->SetSelection(magic->spellId);
    if (magic->level < 0) book->NextSpell();
    else book->PreviousSpell();
    return 1;
}

int SetFrontSpell(oCNpc& npc, zCEventMessage& message) {
    oCSpellBook* book = npc.QuerySpellBook();
    oCMsgMagic* magic = AsMagic(message);
    if (book && magic) book->SetSelection(magic->what);
    return 1;
}

// Invests up to the readied mana, releases and casts; the order is done
// when the caster starts moving, or once the spell has left (or was put
// away) and the caster is back in its stand.
int CastSpell(oCNpc& npc, zCEventMessage& message) {
    oCMsgMagic* magic = AsMagic(message);
    oCAIHuman* ai = npc.EnsureHumanAI();
    oCSpellBook* book = npc.QuerySpellBook();
    if (!magic || !ai || !book || !book->GetSelectedSpell()) return 1;
    bool started = magic->IsInUse();
    ai->CastSpellStep(magic->targetVob.Get(), started);
    if (started) magic->SetInUse(1);
    const bool moving = npc.QueryTrueGuild() == kMagicRunGuild ? ai->IsActiveByName("S_MAGRUN")
                                                               : ai->IsInRunCycle() || ai->IsInWalkLoop();
    if (moving) return 1;
    return magic->IsInUse() && ai->IsInStandPose() ? 1 : 0;
}

}  // namespace

oTNpcMsgHandler oNpcInternal::MagicHandlerFor(int subType) {
    switch (subType) {
    case oCMsgMagic::EV_OPEN: return &Open;
    case oCMsgMagic::EV_CLOSE: return &Close;
    case oCMsgMagic::EV_MOVE: return &Move;
    case oCMsgMagic::EV_SETFRONTSPELL: return &SetFrontSpell;
    case oCMsgMagic::EV_CASTSPELL: return &CastSpell;
    default: return nullptr;
    }
}
