// What conversations and trade need of an NPC: the talk partner link, the
// yes/no question put to the player and its answer, the search for the line a
// speaker must wait for, stopping dialogue output, and the end of a trade
// exchange with the swap of the offered items.
#include "engine/audio/zSound.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/ai/oNpc_States.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oItemReact.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

int oCNpc::s_shownAnswer = -2;
bool oCNpc::s_answerKeyLatch = false;
bool oCNpc::s_talkBroadcastRunning = false;

namespace {

using Conv = oCMsgConversation;

const zRGBA kHighlighted(255, 255, 0, 255);
const zRGBA kPlain(192, 192, 192, 255);

oCMsgConversation* CurrentConversation(oCNpc& npc) {
    zCEventManager* events = npc.GetEventManager(1);
    return events ? zDYNAMIC_CAST<oCMsgConversation>(events->CurrentMessage()) : nullptr;
}

bool IsQuestion(const oCMsgConversation* msg) {
    return msg && (msg->GetSubType() == Conv::EV_ASK || msg->GetSubType() == Conv::EV_WAITFORQUESTION);
}

bool ActionKeyHeld() { return zinput && zinput->GetLogicalKeyState(humankeys::kKeyAction) != 0.0f; }

zCView* QuestionView() { return ogame ? ogame->GetGameView(oCGame::GAME_VIEW_CHOICE) : nullptr; }

// The answers' window closes with its text: it opened for the question alone.
void ForgetQuestionText() {
    if (zCView* view = QuestionView()) {
        view->ClearTextLines();
        view->ResetTextState();
        view->Close();
    }
}

// The yes-text above the no-text, centred in the question window, which opens
// sized to the longer of the two and stays until the question is over.
void ShowAnswers(const oCMsgConversation& msg, int answer) {
    zCView* view = QuestionView();
    if (!view) return;
    view->PrintTwoLines(msg.text, msg.name, answer == 1 ? kHighlighted : kPlain, answer == -1 ? kHighlighted : kPlain,
                        0.0f);
}

bool InTalkState(const oCNpc& npc) {
    const auto& state = npc.state.GetCurrentState();
    return state.valid && state.name == "ZS_TALK";
}

}  // namespace

// ---- the talk partner ------------------------------------------------------------------------------

// The link is kept on both sides only: an NPC that takes a new partner lets
// the old one go, so that no NPC is left naming one that may be destroyed.
void oCNpc::SetTalkPartner(oCNpc* other) {
    if (!other) return;
    for (oCNpc* side : {this, other}) {
        oCNpc* old = side->talkPartner;
        if (old && old != this && old != other && old->talkPartner == side) old->talkPartner = nullptr;
    }
    talkPartner = other;
    other->talkPartner = this;
}

void oCNpc::ClearTalkPartner() {
    if (talkPartner && talkPartner->talkPartner == this) talkPartner->talkPartner = nullptr;
    talkPartner = nullptr;
}

void oCNpc::ReleaseTalkLinks() {
    ClearTalkPartner();
    ForgetLookAndPoint();
}

// ---- questions ---------------------------------------------------------------------------------------

bool oCNpc::IsWaitingForAnswer() { return IsQuestion(CurrentConversation(*this)); }

int oCNpc::AskStep(oCMsgConversation& msg) {
    oCNpc* player = oCGame::GetHero();
    if (player && player->QueryFocusNpc() == this && IsInPerceptionRange(19, this, player)) {
        msg.SetInUse(1);
        return 0;
    }
    if (msg.IsInUse() && !ActionKeyHeld()) {
        // The player turned away: the question lapses unanswered.
        ForgetQuestionText();
        return 1;
    }
    return 0;
}

int oCNpc::WaitForQuestionStep(oCMsgConversation& msg) {
    msg.duration -= ztimer.frameMillis;
    if (msg.duration > 0.0f) return 0;
    if (ogame) {
        zCScriptParser& parser = ogame->GetGameParser();
        parser.BindInstance("SELF", GetScriptBlock());
        const int bye = parser.FindSymbolIndex("B_NPCBYE");
        if (bye >= 0) parser.CallScriptFunction(bye);
    }
    return 1;
}

int oCNpc::AnswerQuestion(int answer, bool keyHeld, zCVob* other) {
    const bool released = s_answerKeyLatch && !keyHeld;
    const bool pressedNow = keyHeld && !s_answerKeyLatch;
    s_answerKeyLatch = keyHeld;

    oCMsgConversation* msg = CurrentConversation(*this);
    if (!msg) return 0;
    int function = -1;
    if (msg->GetSubType() == Conv::EV_ASK) {
        if (!released) {
            if (pressedNow) {
                ShowAnswers(*msg, 0);
                s_shownAnswer = 0;
            } else if (!keyHeld) {
                ForgetQuestionText();
                return 0;
            }
        }
        if (answer != s_shownAnswer) {
            ShowAnswers(*msg, answer);
            s_shownAnswer = answer;
        }
        if (!msg->IsInUse() || (answer != 1 && answer != -1)) return 1;
        function = answer == 1 ? msg->paramB : msg->paramA;
    } else if (msg->GetSubType() == Conv::EV_WAITFORQUESTION && answer >= 1) {
        function = msg->paramB;
    } else {
        return 0;
    }

    const bool moving = other && other->IsInMovementPhase();
    if (moving) other->FinishMovementPhase();
    msg->AddReference();
    if (ogame) {
        zCScriptParser& parser = ogame->GetGameParser();
        auto* otherNpc = zDYNAMIC_CAST<oCNpc>(other);
        parser.BindInstance("SELF", GetScriptBlock());
        parser.BindInstance("OTHER", otherNpc ? otherNpc->GetScriptBlock() : nullptr);
        state.EndTalkAndCutscene();
        if (function > 0) parser.CallScriptFunction(function);
    }
    state.SetTimeInState(0);
    ForgetQuestionText();
    msg->MarkDeleted();
    msg->Release();
    s_shownAnswer = -2;
    s_answerKeyLatch = false;
    if (moving) other->StartMovementPhase();
    return 1;
}

// ---- waiting for and stopping speech -----------------------------------------------------------------------

zCEventMessage* oCNpc::FindOutputToWaitFor(oCNpc* addressed) {
    zCEventManager* events = GetEventManager(1);
    if (!events) return nullptr;
    zCEventMessage* remembered = nullptr;
    bool outputFound = false;
    for (int i = events->CountMessages() - 1; i >= 0; --i) {
        zCEventMessage* message = events->MessageAt(i);
        if (!remembered && !message->IsParallel()) remembered = message;
        auto* talk = zDYNAMIC_CAST<oCMsgConversation>(message);
        const bool output = talk && (talk->GetSubType() == Conv::EV_OUTPUT || talk->GetSubType() == Conv::EV_OUTPUTSVM);
        if (output && talk->targetVob.Get() == addressed) {
            if (remembered) return remembered;
            outputFound = true;
        }
    }
    return outputFound ? remembered : nullptr;
}

bool oCNpc::CanEndDialogueOutput() {
    if (IsQuestion(CurrentConversation(*this))) return true;
    zCEventManager* events = GetEventManager(1);
    if (InTalkState(*this)) return events && events->IsIdle(false) && !events->HasCutscene();
    if (!events || !events->HasCutscene()) return true;
    StopDialogueOutput();
    return true;
}

void oCNpc::StopDialogueOutput() {
    if (s_talkBroadcastRunning) return;
    if (zCEventManager* events = GetEventManager(1)) {
        bool stopped = false;
        for (int i = 0; i < events->CountMessages(); ++i) {
            auto* talk = zDYNAMIC_CAST<oCMsgConversation>(events->MessageAt(i));
            if (!talk || !talk->GetCutsceneFlag() || talk->GetSubType() != Conv::EV_PLAYANISOUND) continue;
            if (g_soundSystem && talk->soundHandle) g_soundSystem->Halt(talk->soundHandle);
            talk->MarkDeleted();
            stopped = true;
        }
        if (stopped) {
            for (int index : {oCGame::GAME_VIEW_NOISE, oCGame::GAME_VIEW_CONVERSATION, oCGame::GAME_VIEW_CINEMA}) {
                if (zCView* view = ogame ? ogame->GetGameView(index) : nullptr) {
                    view->ClearTextLines();
                    view->ResetTextState();
                    // The line's window goes with its text: reset, its
                    // timer would never close it and it would stay open,
                    // empty, for good.
                    if (!view->IsClosed() && !view->IsClosing()) view->Close();
                }
            }
            events->AssignCutscene(nullptr);
        }
    }
    if (zCModel* model = FetchModel()) {
        for (int i = model->GetNumActiveAnis() - 1; i >= 0; --i) {
            zCModelAniInst* inst = model->GetActiveAni(i);
            if (inst && inst->ani && inst->ani->GetAniName().find("DIALOGGESTURE_") != std::string::npos)
                model->HaltAniInst(inst);
        }
    }
    HaltHeadMorph("VISEME");
}

// ---- trade -----------------------------------------------------------------------------------------------

oCItem* oCNpc::GetOfferedItem() {
    return exchangeContainer && !exchangeContainer->IsEmpty() ? exchangeContainer->GetItem(0) : nullptr;
}

bool oCNpc::StartItemReactModules(oCNpc* other, oCItem* item) {
    oCItemReactManager* reactions = ogame ? ogame->GetItemReactions() : nullptr;
    // The receiver reacts: the modules name the NPC the item is handed to.
    oCItemReactModule* module = reactions && other && item ? reactions->FindModule(this, other, item) : nullptr;
    if (module && reactions->GetParser() && module->Run(*reactions->GetParser(), item->GetAmount())) {
        std::swap(exchangeContainer, other->exchangeContainer);
        for (oCNpc* side : {this, other}) {
            zCModel* model = side->QueryBodyState() == BS_STAND ? side->FetchModel() : nullptr;
            if (model) model->PlayAniByName("T_TRADEITEM");
        }
    }
    if (other) other->EndExchangeSession();
    EndExchangeSession();
    return module != nullptr;
}
