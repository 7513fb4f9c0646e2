// The player's answer to a yes/no question of the focus NPC: while the NPC
// asks, the action key says yes and the end key says no, every frame the
// player stands unarmed.
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/npc/oNPC.h"

using namespace humankeys;

namespace {

constexpr int kKeyEnd = 14;
constexpr int kPercAssessTalk = 19;

}  // namespace

oCNpc* oCAIHuman::AskingFocus() const {
    oCNpc* focus = npc ? npc->QueryFocusNpc() : nullptr;
    return focus && focus != npc && focus->IsWaitingForAnswer() ? focus : nullptr;
}

bool oCAIHuman::AnswerFocusQuestion(oCNpc& asking) {
    if (!oCNpc::IsInPerceptionRange(kPercAssessTalk, &asking, npc)) {
        // Out of talk range: no answer, and the key counts as let go and
        // pressed again.
        asking.AnswerQuestion(0, false, npc);
        return asking.AnswerQuestion(0, true, npc) != 0;
    }
    const bool yes = Held(kKeyAction);
    const int answer = yes ? 1 : Held(kKeyEnd) ? -1 : 0;
    return asking.AnswerQuestion(answer, yes, npc) != 0;
}
