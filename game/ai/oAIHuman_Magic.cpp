// The magic mode of the human AI: investing mana into the selected spell
// while the cast animation loops, releasing it when the key is let go and
// casting it once the shooting loop runs. The player is driven by the
// action key ([GAME] useTarvos1Controls: action and forward together);
// NPCs by their cast order.
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/zInput.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/items/oItem.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

using namespace humankeys;

namespace {

constexpr int kReturnKeyCode = 28;

// Finishes the NPC's open movement phase and opens a new one when the
// scope ends, on every path.
class MovementPhaseScope {
public:
    explicit MovementPhaseScope(zCVob* vob) : vob_(vob) {
        if (vob_ && vob_->IsInMovementPhase()) vob_->FinishMovementPhase();
    }
    ~MovementPhaseScope() {
        if (vob_ && !vob_->IsInMovementPhase()) vob_->StartMovementPhase();
    }
    // A copy would end the scope twice and could open a phase too early.
    MovementPhaseScope(const MovementPhaseScope&) = delete;
    MovementPhaseScope& operator=(const MovementPhaseScope&) = delete;

private:
    // Not owned; it must outlive the scope. Null makes the scope do nothing.
    zCVob* vob_;
};

// In these states holding on adds no mana, as MagicInvest invests in STATUS_INVEST only. They end
// the hold in MagicMode and set `started` in CastSpellStep.
bool IsFinalStatus(int status) {
    return status == oCSpell::STATUS_NO_TARGET || status == oCSpell::STATUS_CAST || status == oCSpell::STATUS_STOP;
}

zSTRING SpellAniLetters(int number) {
    zCScriptParser* parser = ogame ? &ogame->GetGameParser() : nullptr;
    const int index = parser ? parser->FindSymbolIndex("spellFXAniLetters") : -1;
    if (index < 0) {
        zERR_FAULT("C: MagicMode: SpellAni Prefix not found!");
        return zSTRING();
    }
    const zCScriptSymbol* symbol = parser->GetSymbolByIndex(index);
    // A number outside the script array gives an empty string, not a read past its end.
    if (!symbol || number < 0 || number >= symbol->GetElementCount()) return zSTRING();
    return parser->GetStringElement(index, number);
}

}  // namespace

// ---- the player's magic step -------------------------------------------------------------------

int oCAIHuman::MagicMode() {
    if (!npc || ztimer.frameMillis == 0.0f) return 0;
    MovementPhaseScope phase(npc);
    oCSpellBook* book = npc->QuerySpellBook();
    oCSpell* spell = book ? book->GetSelectedSpell() : nullptr;
    if (!spell) return 0;
    // An effect still in one of these two phases means the book is not properly open yet, so it
    // gets its owner and is opened. The spell is fetched again because the selection may differ
    // afterwards.
    if (oCVisualFX* fx = spell->GetEffect();
        fx && (fx->GetPhase() == oCVisualFX::PHASE_NONE || fx->GetPhase() == oCVisualFX::PHASE_OPEN)) {
        book->SetOwner(npc);
        book->SetOpen(1);
        spell = book->GetSelectedSpell();
        if (!spell) return 0;
    }
    const bool classic = useTarvos1Controls != 0;
    // With the classic controls the action key alone turns the player to the enemy, while
    // investing also needs forward. With the newer ones he turns even when no key is held.
    if (spell->TurnsToEnemy() && (!classic || Held(kKeyAction))) npc->SwivelToEnemy();
    const bool held = Held(kKeyAction) && (!classic || Held(kKeyUp));
    int result = 0;
    if (!held) {
        // Letting go arms the next hold: it may cast again and may show the failed cast again.
        flags &= ~(FLAG_CAST_FAIL_SHOWN | FLAG_CAST_DONE);
    } else {
        // One hold gives one cast. After it no more mana goes in until the key is let go, but the
        // status is still processed.
        if (flags & FLAG_CAST_DONE) {
            MagicProcessStatus(0);
            return 0;
        }
        MagicInvest();
        result = 1;
        spell = book->GetSelectedSpell();
        // A spell that can take more mana leaves here. The scroll check below is thus reached when
        // the key is up, when the status is final or when no spell is selected any more.
        if (spell && !IsFinalStatus(spell->GetSpellStatus())) {
            MagicProcessStatus(1);
            return result;
        }
    }
    // A scroll of the spell that is used up by investing goes at the first step.
    oCItem* item = book->GetSelectedItem();
    spell = book->GetSelectedSpell();
    if (spell && item && spell->GetInvestedMana() >= 1 && spell->IsScrollConsumedOnInvest() && item->IsStackable()) {
        // Back at 0, the mana no longer meets the condition above, so the next frame does not take
        // a second piece for the same investment.
        spell->SetInvestedMana(0);
        spell->Setup(npc, nullptr, 0);
        // The piece read is gone, not left behind in the world's lists.
        oCSpellBook::DiscardUsedItem(npc->WithdrawFromInventory(item, 1));
        if (zCEventManager* events = npc->GetEventManager(0))
            events->ReceiveMessage(new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0), npc);
    }
    MagicProcessStatus(result);
    return result;
}

// Returns 1 only when mana was offered to the spell in this call. The player's step and the NPC's
// cast order both come through here, so the target is always taken from the focus.
int oCAIHuman::MagicInvest() {
    oCSpellBook* book = npc ? npc->QuerySpellBook() : nullptr;
    oCSpell* spell = book ? book->GetSelectedSpell() : nullptr;
    if (!spell) return 0;
    book->Setup(npc, npc->QueryFocusVob(), 0);
    const auto castFail = [&] {
        // Shown to players only, and once per hold: MagicMode clears the flag when the key is let
        // go.
        if (!npc->IsAnyPlayer() || (flags & FLAG_CAST_FAIL_SHOWN)) return;
        if (zCModel* model = Model()) model->PlayAniByName("T_CASTFAIL");
        flags |= FLAG_CAST_FAIL_SHOWN;
    };
    if (spell->GetSpellStatus() == oCSpell::STATUS_NO_TARGET && spell->GetInvestedMana() <= 0) castFail();
    if (IsInWalkLoop() || spell->GetSpellStatus() != oCSpell::STATUS_INVEST) return 0;
    SetupSpellAnis(npc->QueryFightMode(), SpellAniLetters(spell->GetSpellIndex()));
    book->Invest();
    // No mana after investing means the spell could not start, so this counts as a failed cast.
    if (spell->GetInvestedMana() <= 0) {
        castFail();
    } else if (spell->GetSpellStatus() != oCSpell::STATUS_NO_TARGET) {
        StartCast();
        npc->AssessCaster();
    }
    const int status = spell->GetSpellStatus();
    // At CAST or STOP there is nothing left to release. In the other states the flag is cleared,
    // so that MagicProcessStatus releases the mana once when the hold ends.
    if (status == oCSpell::STATUS_CAST || status == oCSpell::STATUS_STOP) flags |= FLAG_RELEASE_DONE;
    else flags &= ~FLAG_RELEASE_DONE;
    return 1;
}

// Carries the spell on from the status that investing left. A nonzero `holding` only matters in
// the default case, where it holds the release back. Returns 0 only without a selected spell.
int oCAIHuman::MagicProcessStatus(int holding) {
    oCSpellBook* book = npc ? npc->QuerySpellBook() : nullptr;
    oCSpell* spell = book ? book->GetSelectedSpell() : nullptr;
    if (!spell) return 0;
    switch (spell->GetSpellStatus()) {
    case oCSpell::STATUS_CAST: {
        oCVisualFX* fx = spell->GetEffect();
        // A cast without mana is dropped and the spell goes back to investing.
        if (spell->GetInvestedMana() <= 0) {
            spell->SetSpellStatus(oCSpell::STATUS_INVEST);
            EndCast();
        } else if (shootLoop < 0) {
            // Without a shoot loop the spell leaves at once.
            book->Cast();
            CastToShoot();
        } else if (IsActive(shootLoop)) {
            // An effect still at level 0 is raised before the spell leaves.
            if (fx && fx->GetLevel() == 0) fx->InvestNext();
            zCVob* focus = npc->QueryFocusVob();
            // The focus may have changed since the mana went in, so a projectile that allows it is
            // aimed anew before the cast.
            if (fx && spell->RetargetsWhileInvesting() && fx->IsProjectile() && fx->GetTarget() != focus)
                book->Setup(npc, focus, 1);
            book->Cast();
            flags |= FLAG_CAST_DONE;
            CastToShoot();
        } else {
            // The shoot loop is not running yet. Standing means the cast animation is over, so the
            // spell returns to investing; otherwise the status stays CAST and the next call tries
            // again.
            if (IsInStandPose()) spell->SetSpellStatus(oCSpell::STATUS_INVEST);
            else if (fx && fx->GetLevel() == 0) fx->InvestNext();
            CastToShoot();
        }
        break;
    }
    case oCSpell::STATUS_STOP:
        EndCast();
        // A stopped spell with mana in it is stowed and the one then selected is opened. Without
        // mana the same spell simply becomes ready again.
        if (spell->GetInvestedMana() >= 1) {
            book->StowSelectedSpell();
            if (oCSpell* fresh = book->GetSelectedSpell()) fresh->Open();
        } else {
            spell->SetSpellStatus(oCSpell::STATUS_INVEST);
        }
        break;
    default:
        // The flag lets the release happen once, not in every frame the key is up.
        if (holding || (flags & FLAG_RELEASE_DONE)) break;
        spell->ProcessManaRelease();
        flags |= FLAG_RELEASE_DONE;
        if (IsActive(shootLoop)) EndCast();
        break;
    }
    return 1;
}

int oCAIHuman::CheckEndTransform() {
    // The key is asked for last, so a frame without time leaves its press alone.
    if (!npc || !(ztimer.frameMillis > 0.0f) || !zinput || !zinput->TakeKeyToggle(kReturnKeyCode)) return 0;
    // Both ends count, and the first active spell found ends the search: one press ends one
    // transformation.
    for (int number = 47; number <= 58; ++number)
        if (oCSpell* spell = npc->FindActiveSpell(number)) {
            spell->EndTransform();
            return 1;
        }
    return 0;
}

// ---- the NPC's cast order --------------------------------------------------------------------

void oCAIHuman::CastSpellStep(zCVob* target, bool& started) {
    oCSpellBook* book = npc ? npc->QuerySpellBook() : nullptr;
    oCSpell* spell = book ? book->GetSelectedSpell() : nullptr;
    if (!spell) return;
    int holding = 0;
    // `started` belongs to the caller and must keep its value between calls. Once it is true no
    // more mana goes in, and each call only processes the status until the spell has left.
    if (!started) {
        // MagicInvest aims at the focus, so the target has to be put there first.
        npc->AssignFocusVob(target ? target : npc->QueryEnemy());
        const int invested = MagicInvest();
        spell = book->GetSelectedSpell();
        // The hold lasts up to and including the planned mana: with 10 planned, 10 invested still
        // holds and 11 lets go, which makes MagicProcessStatus release the spell.
        holding = spell && spell->GetInvestedMana() <= npc->QueryPlannedSpellMana() ? invested : 0;
        if (!spell || IsFinalStatus(spell->GetSpellStatus())) {
            started = true;
            holding = 0;
        }
    }
    MagicProcessStatus(holding);
}
