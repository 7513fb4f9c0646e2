/*
 * Runs a conversation between the hero and one NPC as a state machine that Update moves on by at
 * most one stage per call. SetNpc begins with the important infos; when these are told, the list
 * of normal infos opens, and a chosen info can lead to choices or to trading and back to the list.
 * The waiting flags are tested in a fixed order before the mode, so running speech and moving
 * views hold back the next stage. OnExit only requests the end; a later Update reaches
 * OnTermination, which frees the hero and forgets both speakers.
 */
#include "game/items/oDialogueManager.h"

#include "engine/camera/zAICamera.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDialog.h"
#include "engine/world/zEventManager.h"
#include "game/items/oMobInter.h"
#include "game/items/oViewDialogTrade.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oInfo.h"

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

namespace {

// Null while no game exists; callers have to test for it.
zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// Every dialogue manager, for the NPCs that go away while they talk.
std::vector<oCDialogueManager*>& LiveManagers() {
    // Made on first use and not deleted, so the list is still there for a manager destroyed late
    // in the program's shutdown.
    static auto* live = new std::vector<oCDialogueManager*>();
    return *live;
}

// The scripts may name the font; without a game or without the symbol the built-in name is used.
zSTRING DefaultFont() {
    zCScriptParser* parser = GameParser();
    zCPar_Symbol* symbol = parser ? parser->FindSymbol("TEXT_FONT_DEFAULT") : nullptr;
    if (!symbol) return "font_default.tga";
    zSTRING value;
    symbol->GetStringValue(value);
    return value;
}

void SetUpView(zCViewPrint* view, const char* texture, bool withMargins) {
    view->Setup(zCViewDraw::GetRootView(), 0, VIEW_FX_NONE, VIEW_FX_NONE, 0.0f, 0.0f, texture);
    if (withMargins) view->SetMargins(10, 10, 20, 10);
    view->SetFontByName(DefaultFont());
}

// Views open and close through their drawing; a view that nothing draws (no
// renderer, not in the screen tree) counts as open (or closed) at once.
bool FullyOpen(const zCViewFX* view) { return !zrenderer || !view->GetOwner() || view->IsOpen(); }
bool FullyClosed(const zCViewFX* view) { return !zrenderer || !view->GetOwner() || view->IsClosed(); }

// Fills labels with blanks to 23 characters so that the values line up: "Mode:" gets 18 blanks,
// "IsWaitingForSelection:" just one. A longer label stays as it is.
zSTRING Padded(const char* label) {
    std::string text(label);
    if (text.size() < 23) text.resize(23, ' ');
    return text;
}

const char* Truth(bool on) { return on ? "TRUE" : "FALSE"; }

}  // namespace

oCDialogueManager::oCDialogueManager() {
    LiveManagers().push_back(this);
    debugView = new zCViewDialogChoice();
    tradeView = new oCViewDialogTrade();
    choiceView = new zCViewDialogChoice();
    SetUpView(debugView, "DLG_CHOICE.TGA", true);
    debugView->SetVirtualOrigin(0, 2048);
    debugView->SetVirtualExtent(8192, 4096);
    SetUpView(choiceView, "DLG_CHOICE.TGA", true);
    SetUpView(tradeView, "DEFAULT.TGA", false);
    tradeView->SetVirtualOrigin(0, 0);
    tradeView->SetVirtualExtent(8192, 8192);
    debugView->SetActive(0);
    choiceView->SetActive(0);
    // Also gives the choice view its size and place, which is why only the other two views are
    // placed above.
    ApplyWindowAnimation();
    debugView->ClearChoices();
    choiceView->ClearChoices();
}

// Leaves the list of live managers first, so that ForgetNpc cannot reach a manager whose views are
// being released.
oCDialogueManager::~oCDialogueManager() {
    std::vector<oCDialogueManager*>& live = LiveManagers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    Step("Destructor");
    for (zCViewFX* view :
         {static_cast<zCViewFX*>(choiceView), static_cast<zCViewFX*>(tradeView), static_cast<zCViewFX*>(debugView)}) {
        // A view still in the screen tree is taken out of its owner before the manager gives up
        // its own reference.
        if (zCViewObject* owner = view->GetOwner()) owner->RemoveChild(view);
        view->Release();
    }
}

const char* oCDialogueManager::ModeName(int value) {
    switch (value) {
    case INFO_MGR_MODE_IMPORTANT: return "INFO_MGR_MODE_IMPORTANT";
    case INFO_MGR_MODE_INFO: return "INFO_MGR_MODE_INFO";
    case INFO_MGR_MODE_CHOICE: return "INFO_MGR_MODE_CHOICE";
    case INFO_MGR_MODE_TRADE: return "INFO_MGR_MODE_TRADE";
    default: return "INVALID";
    }
}

// ---- beginning -----------------------------------------------------------------------------------

void oCDialogueManager::SetNpc(oCNpc* speaker) {
    Step("SetNpc");
    // A running conversation is not interrupted; a request made meanwhile is dropped.
    if (!isDone) return;
    oCNpc* hero = oCGame::GetHero();
    if (!speaker || !hero) {
        // Nobody to talk with: the message that asked ends.
        zERR_WARNING("oCDialogueManager::SetNpc(): no hero or no NPC, no conversation");
        return;
    }
    npc = speaker;
    player = hero;
    // Held for the whole conversation; OnTermination gives it back.
    player->AssignMoveLock(true);
    player->CloseInventoryScreens();
    info = nullptr;
    isDone = false;
    // The flags are reset here because an ending can leave some set: after a speaker went away,
    // OnTermination runs without waiting for speech or for a closing view.
    isWaitingForEnd = isWaitingForScript = isWaitingForOpen = isWaitingForClose = isWaitingForSelection = false;
    mustOpen = false;
    indexBye = -1;
    importantCurrent = 0;
    mode = INFO_MGR_MODE_IMPORTANT;
    choiceView->SetActive(0);
    StartDialogueCamera();
    if (ogame) ogame->SetStatusBarsVisible(false);
    OnImportantBegin();
}

void oCDialogueManager::StartDialogueCamera() {
    zCAICamera* camera = ogame ? ogame->QueryCameraAI() : nullptr;
    if (!camera) return;
    // The longest time a float can hold, so the shot does not run out by itself; Update sets it
    // again at each step.
    camera->SetDialogShotTime(FLT_MAX);
    camera->SwitchMode("CAMMODDIALOG", {player, npc});
}

void oCDialogueManager::KeepDialogueShot() {
    if (zCAICamera* camera = ogame ? ogame->QueryCameraAI() : nullptr) camera->SetDialogShotTime(FLT_MAX);
}

void oCDialogueManager::OnImportantBegin() {
    Step("OnImportantBegin");
    // Makes the first steps wait until both speakers are idle, so that no info starts over
    // something they are still doing.
    isWaitingForScript = true;
    mode = INFO_MGR_MODE_IMPORTANT;
}

// ---- one step ------------------------------------------------------------------------------------

bool oCDialogueManager::SpeakersIdle() const {
    // Needs both speakers, which Update has checked. A speaker without an event manager counts as
    // idle; one with a cutscene does not, even if its queue is empty.
    for (oCNpc* speaker : {npc, player}) {
        zCEventManager* manager = speaker->GetEventManager(1);
        if (manager && (!manager->IsIdle(true) || manager->HasCutscene())) return false;
    }
    return true;
}

void oCDialogueManager::ForgetNpc(const oCNpc* gone) {
    if (!gone) return;
    for (oCDialogueManager* manager : LiveManagers()) {
        // Finished managers hold no speakers, and conversations between others go on untouched.
        if (manager->isDone || (manager->npc != gone && manager->player != gone)) continue;
        // The null pointer is what Update later recognises: it then skips all waiting and goes
        // straight to the termination.
        if (manager->npc == gone) manager->npc = nullptr;
        if (manager->player == gone) manager->player = nullptr;
        for (oCNpc* speaker : {manager->npc, manager->player})
            if (speaker && speaker->GetExchangePartner() == gone) speaker->SetExchangePartner(nullptr);
        // The views close now; the rest of the ending waits for the next step,
        // outside the NPC's deletion.
        manager->OnExit();
    }
}

void oCDialogueManager::Update() {
    Step("Update");
    if (isDone) return;
    if (!npc || !player) {
        // A speaker went away: the conversation can only end.
        if (isWaitingForEnd) OnTermination();
        return;
    }
    // Renewed at each step because others can release it meanwhile; closing the debug display does
    // so, for example.
    player->AssignMoveLock(true);
    KeepDialogueShot();

    // Speech comes before everything else, even a requested end, so the last lines are heard out.
    // The step that finds both speakers idle only clears the flag; the next stage starts with the
    // next call.
    if (isWaitingForScript) {
        Step("InfoWaitForEnd");
        if (SpeakersIdle()) isWaitingForScript = false;
        return;
    }
    if (isWaitingForClose) {
        if (mode == INFO_MGR_MODE_INFO || mode == INFO_MGR_MODE_CHOICE) {
            if (FullyClosed(choiceView)) isWaitingForClose = false;
        } else if (mode == INFO_MGR_MODE_TRADE) {
            if (FullyClosed(tradeView)) isWaitingForClose = false;
        }
        return;
    }
    // Set early, often while the info is still being spoken, but acted on only here, after speech
    // and the closing of the old list.
    if (!isWaitingForEnd && mustOpen) {
        if (mode == INFO_MGR_MODE_INFO || mode == INFO_MGR_MODE_CHOICE) choiceView->Activate();
        else if (mode == INFO_MGR_MODE_TRADE) tradeView->Activate();
        isWaitingForOpen = true;
        mustOpen = false;
        return;
    }
    if (isWaitingForOpen) {
        // The list stays inactive while it opens, so nothing can be chosen before it is fully
        // there.
        choiceView->SetActive(0);
        if (mode == INFO_MGR_MODE_INFO || mode == INFO_MGR_MODE_CHOICE) {
            if (FullyOpen(choiceView)) isWaitingForOpen = false;
        } else if (mode == INFO_MGR_MODE_TRADE) {
            // The trade screen's opening is not waited for: it counts as open one step after its
            // activation.
            isWaitingForOpen = false;
        }
        if (!isWaitingForOpen) {
            choiceView->SetActive(1);
            isWaitingForSelection = true;
        }
        return;
    }
    // Stands behind the waits for speech and closing, so a conversation with both speakers present
    // ends only after these.
    if (isWaitingForEnd) {
        OnTermination();
        return;
    }
    if (isWaitingForSelection) {
        if (mode == INFO_MGR_MODE_TRADE) {
            tradeView->ReclaimInput();
            isWaitingForSelection = !tradeView->IsFinished();
            if (!isWaitingForSelection) {
                // The partners are separated before the list is collected anew. OnInfoBegin also
                // sets the mode back to infos, so the wait for closing below looks at the choice
                // view.
                OnTradeEnd();
                OnInfoBegin();
            }
        } else if (mode == INFO_MGR_MODE_INFO || mode == INFO_MGR_MODE_CHOICE) {
            isWaitingForSelection = !choiceView->IsFinished();
        }
        // A choice is not acted on yet: the view is switched off and has to close first.
        if (!isWaitingForSelection) {
            choiceView->SetActive(0);
            isWaitingForClose = true;
        }
        return;
    }
    // Reached only with no wait pending. The selected index is read here, after the list has
    // closed, and is still valid because the list is not cleared before OnInfo or OnChoice refill
    // it. After a trade mustOpen is already set, so the list opens again instead of coming here.
    switch (mode) {
    case INFO_MGR_MODE_IMPORTANT: ProcessImportant(); break;
    case INFO_MGR_MODE_INFO: OnInfo(choiceView->GetSelectedIndex()); break;
    case INFO_MGR_MODE_CHOICE: OnChoice(choiceView->GetSelectedIndex()); break;
    default: break;
    }
}

// ---- important infos -----------------------------------------------------------------------------

void oCDialogueManager::ProcessImportant() {
    oCInfoManager* infos = ogame ? ogame->GetInfoList() : nullptr;
    // Zero marks the first step of the phase, the only one that counts the infos. With a count of
    // 2 the steps find 0, 1 and 2 here, and the third passes on to the normal infos, unless
    // choices of an important info took over before.
    if (importantCurrent == 0) {
        Step("ProcessImportant");
        isWaitingForScript = false;
        importantCurrent = 0;
        importantMax = infos ? infos->CountAvailableImportant(player, npc) : 0;
        Step("ProcessNextImportant");
        if (importantCurrent >= importantMax) {
            Step("OnImportantEnd");
            OnInfoBegin();
        }
    } else {
        Step("ProcessNextImportant");
        if (importantCurrent >= importantMax) {
            Step("OnImportantEnd");
            OnInfoBegin();
        }
    }
    // The count taken at the start bounds the phase; a told info leaves the
    // available set while the index keeps counting.
    info = infos ? infos->NthAvailableImportant(player, npc, importantCurrent) : nullptr;
    ++importantCurrent;
    if (info) OnInfo2(info);
}

// ---- normal infos --------------------------------------------------------------------------------

void oCDialogueManager::OnInfoBegin() {
    Step("OnInfoBegin");
    mode = INFO_MGR_MODE_INFO;
    // Has to come before CollectInfos: that may call OnExit, which clears the request again so
    // that no empty list opens.
    mustOpen = true;
    CollectInfos();
}

void oCDialogueManager::CollectInfos() {
    Step("CollectInfos");
    if (!npc) return;
    choiceView->ClearChoices();
    // With -1 no row ends the conversation; only the lone closing line below sets a real row.
    indexBye = -1;
    oCInfoManager* infos = ogame ? ogame->GetInfoList() : nullptr;
    // Rows are added in the order of the available infos, because OnInfo hands the row number back
    // to NthAvailableNormal to find the info.
    const int count = infos ? infos->CountAvailableNormal(player, npc) : 0;
    for (int i = 0; i < count; ++i)
        if (oCInfo* available = infos->NthAvailableNormal(player, npc, i))
            choiceView->AddChoice(available->MenuText(), 0);
    if (count == 0 && importantMax > 0) {
        // A conversation that began with important infos ends by itself.
        OnExit();
    } else if (count == 0) {
        // The closing line is the only row, hence index 0.
        indexBye = 0;
        choiceView->AddChoice("ENDE.", 0);
    }
}

void oCDialogueManager::OnInfo(int index) {
    Step("OnInfo");
    // Matches row 0 when only the closing line is shown. With infos in the list indexBye is -1, so
    // row 0 is an ordinary info.
    if (index == indexBye) {
        OnExit();
        return;
    }
    oCInfoManager* infos = ogame ? ogame->GetInfoList() : nullptr;
    oCInfo* chosen = infos ? infos->NthAvailableNormal(player, npc, index) : nullptr;
    if (!chosen) {
        // The line no longer names an available info (a condition changed
        // since the list was made): show the list as it stands now.
        OnInfoBegin();
        return;
    }
    OnInfo2(chosen);
    // Comes after OnInfo2, which has already set the mode for a list or for choices; trading must
    // overwrite it.
    if (chosen->OpensTrade()) OnTradeBegin();
}

void oCDialogueManager::BindSpeakers() {
    zCScriptParser* parser = GameParser();
    if (!parser) return;
    // Scripts see the NPC as SELF and the hero as OTHER. Bound anew before each condition or
    // function, since other scripts may have used these names in between.
    parser->BindInstance("SELF", npc ? npc->GetScriptBlock() : nullptr);
    parser->BindInstance("OTHER", player ? player->GetScriptBlock() : nullptr);
}

void oCDialogueManager::OnInfo2(oCInfo* which) {
    Step("OnInfo2");
    if (!which) return;
    zCScriptParser* parser = GameParser();
    if (!parser) return;
    BindSpeakers();
    // The condition is tested again right before the info runs, as the state may have changed
    // since the list was made.
    if (which->TestCondition(*parser)) {
        which->RunInformation(*parser);
        isWaitingForScript = true;
    }
    // Looked at after the script has run, so choices it adds to the info count at once.
    if (!which->GetChoices().empty()) {
        info = which;
        Step("OnChoiceBegin");
        if (CollectChoices(info)) {
            mode = INFO_MGR_MODE_CHOICE;
            mustOpen = true;
            return;
        }
        Step("OnChoiceEnd");
    } else if (which->GetImportance()) {
        // The mode stays as it is, so the next free step goes on to the following important info.
        return;
    }
    // The list is collected now but opens only when the speakers are done, since Update waits for
    // the script first.
    OnInfoBegin();
}

// ---- choices -------------------------------------------------------------------------------------

bool oCDialogueManager::CollectChoices(oCInfo* which) {
    Step("CollectChoices");
    // False tells the caller to go back to the infos; the view keeps its old rows in that case.
    if (!which || which->GetChoices().empty()) return false;
    choiceView->ClearChoices();
    for (const oCInfoChoice& choice : which->GetChoices()) choiceView->AddChoice(choice.text, 0);
    return true;
}

void oCDialogueManager::OnChoice(int index) {
    Step("OnChoice");
    // OnChoice2 removes the taken record from this info, so it has to be set.
    if (!info) return;
    const oCInfoChoice* taken = nullptr;
    int i = 0;
    // Rows follow the order of the info's choices, so index 1 takes the second record. An index
    // beyond the end takes nothing and the choices are shown again.
    for (const oCInfoChoice& choice : info->GetChoices())
        if (i++ == index) {
            taken = &choice;
            break;
        }
    if (taken) OnChoice2(taken);
    Step("OnChoiceBegin");
    // Collected anew because the taken choice is gone and its function may have changed the rest.
    // Of three choices two remain if the function leaves them alone; with none left the info list
    // returns.
    if (CollectChoices(info)) {
        mode = INFO_MGR_MODE_CHOICE;
        mustOpen = true;
    } else {
        Step("OnChoiceEnd");
        OnInfoBegin();
    }
}

void oCDialogueManager::OnChoice2(const oCInfoChoice* choice) {
    Step("OnChoice2");
    if (!choice) return;
    // The record goes with the removal: keep what is needed.
    const zSTRING text = choice->text;
    const int function = choice->function;
    // Removed before the function runs, so choices the function adds, even one with the same text,
    // are not hit by the removal.
    info->RemoveChoiceByText(text);
    BindSpeakers();
    if (zCScriptParser* parser = GameParser(); parser && function >= 0) parser->CallScriptFunction(function);
    // Holds the next list back until what the function made the speakers do is finished.
    isWaitingForScript = true;
}

// ---- trading -------------------------------------------------------------------------------------

void oCDialogueManager::OnTradeBegin() {
    Step("OnTradeBegin");
    mode = INFO_MGR_MODE_TRADE;
    mustOpen = true;
    // Each speaker gets the other as partner; OnTradeEnd undoes both sides. The screen itself
    // opens through mustOpen in Update.
    if (npc) npc->SetExchangePartner(player);
    if (player) player->SetExchangePartner(npc);
    tradeView->SetTrader(npc);
    tradeView->SetPlayer(player);
}

void oCDialogueManager::OnTradeEnd() {
    Step("OnTradeEnd");
    if (npc) npc->SetExchangePartner(nullptr);
    if (player) player->SetExchangePartner(nullptr);
}

// ---- ending --------------------------------------------------------------------------------------

void oCDialogueManager::Exit() {
    Step("Exit");
    // Without a conversation there is nothing to end, and Update would not act on the request.
    if (isDone) return;
    OnExit();
}

void oCDialogueManager::OnExit() {
    Step("OnExit");
    choiceView->Deactivate();
    tradeView->Deactivate();
    // Only a request: speakers, mode and camera stay until OnTermination. isWaitingForScript is
    // left alone, so lines already begun still finish.
    isWaitingForEnd = true;
    mustOpen = false;
    // The views close now: a list still opening would never finish its
    // opening, and nobody chooses from a closed one.
    isWaitingForOpen = false;
    isWaitingForSelection = false;
}

void oCDialogueManager::OnTermination() {
    Step("OnTermination");
    if (ogame) ogame->SetStatusBarsVisible(true);
    if (zCAICamera* camera = ogame ? ogame->QueryCameraAI() : nullptr) camera->SwitchMode("CAMMODNORMAL", {});
    // The hero can be missing here, when ForgetNpc has cleared the pointer.
    if (player) {
        player->AssignMoveLock(false);
        // The object the hero used goes one state back.
        if (oCMobInter* mob = player->QueryInteractMob()) {
            // A mob in state 1 is asked to go from 1 to 0. The event manager takes the message
            // over; without one it is released here.
            auto* message = new oCMobMsg(oCMobMsg::EV_STARTSTATECHANGE, player);
            message->from = mob->GetState();
            message->to = mob->GetState() - 1;
            if (zCEventManager* manager = mob->GetEventManager()) manager->ReceiveMessage(message, player);
            else message->Release();
        }
    }
    // Ended while trading: the screen gives up the keys and the exchange
    // containers, and the trade partners let go of each other.
    if (mode == INFO_MGR_MODE_TRADE) {
        if (tradeView->IsActive()) tradeView->EndTrade();
        // Has to run before the speakers are cleared below, as it reaches both through these
        // pointers.
        OnTradeEnd();
    }
    player = nullptr;
    npc = nullptr;
    info = nullptr;
    isWaitingForEnd = false;
    importantCurrent = 0;
    // Set last; from now on SetNpc accepts a new conversation and Update does nothing.
    isDone = true;
}

// ---- options and the debug display ---------------------------------------------------------------

void oCDialogueManager::ApplyWindowAnimation() {
    // Without options the windows are animated, the same as the default of the setting.
    const bool animated = !zoptions || zoptions->GetBool("GAME", "animatedWindows", true);
    if (animated) {
        debugView->SetEffects(VIEW_FX_FADE, VIEW_FX_FADE, 1.0f, 1.0f);
        choiceView->SetEffects(VIEW_FX_ZOOM, VIEW_FX_ZOOM, 500.0f, 500.0f);
        tradeView->SetEffects(VIEW_FX_ZOOM, VIEW_FX_ZOOM, 1.0f, 1.0f);
    } else {
        for (zCViewFX* view :
             {static_cast<zCViewFX*>(debugView), static_cast<zCViewFX*>(choiceView), static_cast<zCViewFX*>(tradeView)})
            view->SetEffects(VIEW_FX_NONE, VIEW_FX_NONE, 0.0f, 0.0f);
    }
    tradeView->ApplyWindowAnimation();
    // 800 x 150 pixels of an 800 x 600 screen, on the bottom edge.
    const zCViewBase* screen = zCView::screenView;
    // Without a screen the whole virtual range of 8192 stands in for both sides: w is 8192 and h
    // 8192 / 4 = 2048.
    const int w = screen ? screen->ToVirtualX(800) : 8192;
    const int h = (screen ? screen->ToVirtualY(600) : 8192) / 4;
    choiceView->SetVirtualExtent(w, h);
    // With those values the origin is 4100 - 4096 = 4 across and 8192 - 2048 = 6144 down, so the
    // lower edge lies at 8192.
    choiceView->SetVirtualOrigin(4100 - w / 2, 8192 - h);
}

void oCDialogueManager::ToggleDebugDisplay() {
    debugShown = !debugShown;
    oCNpc* hero = oCGame::GetHero();
    if (debugShown) {
        // The rows are filled before the view opens.
        PrintDebugState();
        debugView->Activate();
        // After Activate, so the display is visible but takes no choice.
        debugView->SetActive(0);
        if (hero) hero->AssignMoveLock(true);
    } else {
        debugView->Deactivate();
        // If a conversation is running, its next Update locks the hero again.
        if (hero) hero->AssignMoveLock(false);
    }
}

void oCDialogueManager::PrintDebugState() {
    // The old rows go first, so each print replaces the last one instead of adding to it.
    debugView->ClearChoices();
    const auto flag = [this](const char* label, bool on) { debugView->AddChoice(Padded(label) + Truth(on), 0); };
    const auto number = [this](const char* label, int value) {
        debugView->AddChoice(Padded(label) + std::to_string(value).c_str(), 0);
    };
    flag("IsDone:", isDone);
    flag("IsWaitingForEnd:", isWaitingForEnd);
    flag("IsWaitingForScript:", isWaitingForScript);
    flag("IsWaitingForOpen:", isWaitingForOpen);
    flag("IsWaitingForClose:", isWaitingForClose);
    flag("IsWaitingForSelection:", isWaitingForSelection);
    flag("MustOpen:", mustOpen);
    debugView->AddChoice(Padded("Mode:") + ModeName(mode), 0);
    number("IndexBye:", indexBye);
    number("ImportantCurrent:", importantCurrent);
    number("ImportantMax:", importantMax);
    // Speakers and info are null between conversations, so their rows appear only while they are
    // set.
    if (npc) debugView->AddChoice(zSTRING("Npc:\t\t\t\t\t ") + npc->GetName(), 0);
    if (player) debugView->AddChoice(zSTRING("Player:\t\t\t\t ") + player->GetName(), 0);
    if (info) debugView->AddChoice(zSTRING("Info:\t\t\t\t\t ") + info->MenuText(), 0);
    debugView->AddChoice(zSTRING("Last Method:\t\t\t ") + lastMethod, 0);
}
