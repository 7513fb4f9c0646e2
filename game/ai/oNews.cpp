/*
 * Keeps what NPCs remember as news items and passes those items on to other NPCs through the
 * game's script. CreateNews puts an item into the witness's memory and asks the script for a
 * spread type; a nonzero answer starts a countdown there. CheckSpreadNews adds up frame time and
 * hands items that come due to SpreadNews, which picks listeners by guild and calls the script
 * once for each. Items hold references to their NPCs while these exist and fall back on stored
 * names after a load or a world change. Script calls and NPC releases can re-enter this code, so
 * lists are copied, unlinked or checked again around them.
 */
#include "game/ai/oNews.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/ui/zView.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>

// Pointers to the live items, not owned: the constructor adds an item and the destructor takes it
// out.
std::vector<oCNews*> oCNews::s_registry;

// Indexed by spread type, so the order must follow oTNewsSpreadType from 0 to 4.
const char* const oCNews::kSpreadTypeNames[5] = {"DONT SPREAD", "FR-VICTIM", "FR-WITNESS", "FR-OFFENDER",
                                                 "GUILD-VICTIM"};

namespace {

// Null while no game exists; callers then skip the script step.
zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// A null NPC still makes the bind call, with a null script block, instead of leaving the name to
// whatever an earlier call bound.
void BindNpc(zCScriptParser& parser, const char* name, oCNpc* npc) {
    parser.BindInstance(name, npc ? npc->GetScriptBlock() : nullptr);
}

}  // namespace

// ---- one item ---------------------------------------------------------------------------------

oCNews::oCNews() { s_registry.push_back(this); }

// Delegating to the default constructor registers the item. The name fields stay empty here; they
// are filled when the item is saved or its NPCs are dropped.
oCNews::oCNews(int newsId, bool isGossip, oCNpc* witnessNpc, oCNpc* offenderNpc, oCNpc* victimNpc, bool isGuildVictim)
    : oCNews() {
    news_id = newsId;
    gossip = isGossip ? 1 : 0;
    guildvictim = isGuildVictim ? 1 : 0;
    Hold(witness, witnessNpc);
    Hold(offender, offenderNpc);
    Hold(victim, victimNpc);
}

oCNews::~oCNews() {
    Hold(witness, nullptr);
    Hold(offender, nullptr);
    Hold(victim, nullptr);
    auto it = std::find(s_registry.begin(), s_registry.end(), this);
    // The item can be absent, because ResetRegistry empties the list while items may still live.
    // Removal moves the last entry into the gap, so the registry keeps no order.
    if (it != s_registry.end()) {
        *it = s_registry.back();
        s_registry.pop_back();
    }
}

// Makes the slot own one reference to the new NPC and gives up the one to the old. Passing null
// just lets go.
void oCNews::Hold(oCNpc*& slot, oCNpc* npc) {
    if (slot == npc) return;
    if (npc) npc->AddReference();
    if (slot) slot->Release();
    slot = npc;
}

int oCNews::DropHeldNpcs() {
    int holding = 0;
    // A copy: an NPC released here may end and delete news of its own.
    const std::vector<oCNews*> items = s_registry;
    for (oCNews* news : items) {
        // Compares the pointer against the live registry before anything is read through it, since
        // an earlier release in this loop may have deleted the item.
        if (std::find(s_registry.begin(), s_registry.end(), news) == s_registry.end()) continue;
        if (!news->witness && !news->offender && !news->victim) continue;
        ++holding;
        const auto drop = [](oCNpc*& slot, zSTRING& name) {
            if (!slot) return;
            // The name has to be taken before the release, while the NPC can still be asked. A
            // name already stored is kept.
            if (name.IsEmpty()) name = slot->GetObjectName();
            Hold(slot, nullptr);
        };
        drop(news->witness, news->witnessName);
        drop(news->offender, news->offenderName);
        drop(news->victim, news->victimName);
    }
    return holding;
}

// Fills an empty slot from its stored name. When there is no world, no such vob, or the vob is no
// NPC, the slot stays null and the next call tries again.
void oCNews::ResolveByName(oCNpc*& slot, const zSTRING& name) {
    if (slot || name.IsEmpty() || !ogame || !ogame->QueryWorld()) return;
    zCVob* vob = ogame->QueryWorld()->LookupVobByName(name);
    if (auto* npc = vob ? zDYNAMIC_CAST<oCNpc>(vob) : nullptr) Hold(slot, npc);
}

// Lookup waits until the data is asked for, as loading restores names but no pointers. The
// returned NPCs are borrowed: a caller that needs them beyond the item's life must add its own
// references.
void oCNews::GetNewsData(int& newsId, int& isGossip, oCNpc*& witnessNpc, oCNpc*& offenderNpc, oCNpc*& victimNpc) {
    newsId = news_id;
    isGossip = gossip;
    ResolveByName(witness, witnessName);
    ResolveByName(offender, offenderName);
    ResolveByName(victim, victimName);
    witnessNpc = witness;
    offenderNpc = offender;
    victimNpc = victim;
}

void oCNews::WriteToArchive(zCArchiver& arc) {
    arc.WriteBool("told", told);
    arc.WriteFloat("spread_time", spread_time);
    arc.WriteInt("spreadType", spreadType);
    arc.WriteInt("news_id", news_id);
    arc.WriteBool("gossip", gossip);
    arc.WriteBool("guildvictim", guildvictim);
    struct Named {
        const char* key;
        oCNpc*& npc;
        zSTRING& name;
    };
    // The members of Named are references, so although the entries are copied, changes to npc and
    // name reach the item itself. An entry without an NPC writes the name it already had, which
    // lets an unresolved item survive repeated saves.
    for (Named entry : {Named{"witnessName", witness, witnessName}, Named{"offenderName", offender, offenderName},
                        Named{"victimName", victim, victimName}}) {
        if (entry.npc) {
            entry.name = entry.npc->QueryInstanceName();
            // The NPC a level change carries on is not held across it.
            if (entry.npc == oCGame::GetExcludedNpc()) Hold(entry.npc, nullptr);
        }
        arc.WriteString(entry.key, entry.name);
    }
}

void oCNews::ReadFromArchive(zCArchiver& arc) {
    int value = 0;
    if (arc.ReadBool("told", value)) told = value ? 1 : 0;
    arc.ReadFloat("spread_time", spread_time);
    // Written as a negated range test so that NaN fails it too. Anything outside 0 to 60000
    // becomes 0, which means not pending.
    if (!(spread_time >= 0.0f && spread_time <= oCNewsManager::kSpreadDelay)) spread_time = 0.0f;
    arc.ReadInt("spreadType", spreadType);
    arc.ReadInt("news_id", news_id);
    if (arc.ReadBool("gossip", value)) gossip = value ? 1 : 0;
    if (arc.ReadBool("guildvictim", value)) guildvictim = value ? 1 : 0;
    arc.ReadString("witnessName", witnessName);
    arc.ReadString("offenderName", offenderName);
    arc.ReadString("victimName", victimName);
    // Emptying the slots matters because ResolveByName skips a filled one; otherwise the names
    // just read would be ignored.
    Hold(witness, nullptr);
    Hold(offender, nullptr);
    Hold(victim, nullptr);
}

// ---- memory -----------------------------------------------------------------------------------

oCNewsMemory::~oCNewsMemory() { ClearNews(); }

void oCNewsMemory::ClearNews() {
    // Items are taken out before they go: deleting one releases NPCs, which
    // may come back to this memory.
    while (!items.empty()) {
        oCNews* news = items.front();
        items.pop_front();
        delete news;
    }
    // With no items left, both clocks must return to 0, or old frame time would be charged to the
    // next item.
    elapsed = nextDue = 0.0f;
}

// Does nothing for an item that is not in this memory. The item is unlinked before it is deleted,
// for the same reason as in ClearNews.
void oCNewsMemory::DeleteNews(oCNews* news) {
    auto it = std::find(items.begin(), items.end(), news);
    if (it == items.end()) return;
    items.erase(it);
    delete news;
}

// Deleting shifts the numbers behind it: after number 2 goes, the former number 3 is number 2.
bool oCNewsMemory::DeleteNewsByNumber(int number) {
    oCNews* news = GetNews(number);
    if (!news) return false;
    DeleteNews(news);
    return true;
}

oCNews* oCNewsMemory::GetNews(int number) const {
    if (number < 1 || number > static_cast<int>(items.size())) return nullptr;
    auto it = items.begin();
    std::advance(it, number - 1);
    return *it;
}

// Matches the NPCs held at the moment, so an item whose offender is still just a name does not
// match a given offender.
int oCNewsMemory::SearchNews(int newsId, const oCNpc* offender, const oCNpc* victim) const {
    int number = 1;
    for (const oCNews* news : items) {
        if (news->GetID() == newsId && (!offender || news->GetOffender() == offender) &&
            (!victim || news->GetVictim() == victim))
            return number;
        ++number;
    }
    return 0;
}

// Unlike in SearchNews, null is no wildcard here: a null victim matches only an item that holds no
// victim.
oCNews* oCNewsMemory::FindSameEvent(int newsId, const oCNpc* offender, const oCNpc* victim) const {
    for (oCNews* news : items)
        if (news->GetID() == newsId && news->GetOffender() == offender && news->GetVictim() == victim) return news;
    return nullptr;
}

void oCNewsMemory::Insert(oCNews* news) {
    SettleSpreadTimes();
    items.push_front(news);
    if (news->GetSpreadTime() > 0.0f && (nextDue <= 0.0f || news->GetSpreadTime() < nextDue))
        nextDue = news->GetSpreadTime();
}

// Settling first keeps time that passed earlier from being charged to this item. With 20000 ms
// summed and an older item at 60000, the older one drops to 40000 and the sum to 0; the new item
// then starts at its full 60000 and nextDue stays 40000.
void oCNewsMemory::StartSpreading(oCNews* news, float millis) {
    SettleSpreadTimes();
    news->SetSpreadTime(millis);
    if (millis > 0.0f && (nextDue <= 0.0f || millis < nextDue)) nextDue = millis;
}

void oCNewsMemory::FindNextDue() {
    nextDue = 0.0f;
    for (const oCNews* news : items) {
        const float time = news->GetSpreadTime();
        if (time > 0.0f && (nextDue <= 0.0f || time < nextDue)) nextDue = time;
    }
}

// Between checks the sum stays below nextDue, and nextDue is no larger than any pending time, so
// settling here does not use up a countdown. Items at 0 are not pending and are skipped.
void oCNewsMemory::SettleSpreadTimes() {
    if (elapsed <= 0.0f) return;
    for (oCNews* news : items) {
        float time = news->GetSpreadTime();
        if (time <= 0.0f) continue;
        time -= elapsed;
        news->SetSpreadTime(time < 0.0f ? 0.0f : time);
    }
    elapsed = 0.0f;
    FindNextDue();
}

// Example: with items at 40000 and 60000, nextDue is 40000. Once the sum reaches 40016, the first
// item is cut to 0 and becomes due, the second keeps 19984, and that is the new nextDue.
void oCNewsMemory::CheckSpreadNews() {
    if (nextDue <= 0.0f) return;
    elapsed += ztimer.frameMillis;
    if (elapsed < nextDue) return;
    std::vector<oCNews*> due;
    for (oCNews* news : items) {
        float time = news->GetSpreadTime();
        if (time <= 0.0f) continue;
        time -= elapsed;
        if (time < 0.0f) time = 0.0f;
        news->SetSpreadTime(time);
        if (time == 0.0f) due.push_back(news);
    }
    // The clocks are brought up to date before any script runs, because a script that enters news
    // here gets to Insert, which would otherwise subtract the same sum again.
    elapsed = 0.0f;
    FindNextDue();
    if (due.empty()) return;
    // The manager has no data members, so a local one spreads just as well when the session offers
    // none.
    oCNewsManager local;
    oCNewsManager* manager = ogame && ogame->GetNewsRegistry() ? ogame->GetNewsRegistry() : &local;
    // The script may delete items of this memory while one is spread.
    for (oCNews* news : due)
        if (std::find(items.begin(), items.end(), news) != items.end()) manager->SpreadNews(news);
}

void oCNewsMemory::ShowDebugInfo() {
    SettleSpreadTimes();
    zCView* screen = zCView::screenView;
    if (!screen) return;
    screen->PrintChars(0, 0, "ID");
    screen->PrintChars(500, 0, "Witness");
    screen->PrintChars(2000, 0, "Offender");
    screen->PrintChars(3500, 0, "Victim");
    screen->PrintChars(5000, 0, "Type");
    screen->PrintChars(7500, 0, "Time");
    const int line = screen->GetLineHeight();
    int y = line;
    for (oCNews* news : items) {
        screen->PrintChars(0, y, zSTRING(news->GetID()));
        if (news->GetWitness()) screen->PrintChars(500, y, news->GetWitness()->GetName());
        if (news->GetOffender()) screen->PrintChars(2000, y, news->GetOffender()->GetName());
        if (news->GetVictim()) screen->PrintChars(3500, y, news->GetVictim()->GetName());
        const int type = news->GetSpreadType();
        // The type comes from the script or a savegame and may be any number, hence the range
        // check before indexing.
        zSTRING typeText = type >= 0 && type < 5 ? oCNews::kSpreadTypeNames[type] : "";
        if (news->IsGossip()) typeText += "  (G)";
        screen->PrintChars(5000, y, typeText);
        screen->PrintChars(7500, y, zSTRING(static_cast<int>(news->GetSpreadTime())));
        y += line;
    }
}

void oCNewsMemory::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    // The summed frame time is not saved, so it has to be worked into the items' own times first.
    SettleSpreadTimes();
    arc.WriteInt("NumOfEntries", static_cast<int>(items.size()));
    for (oCNews* news : items) news->WriteToArchive(arc);
}

void oCNewsMemory::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    ClearNews();
    int count = 0;
    zArcReadCount(arc, "NumOfEntries", count);
    // A memory never holds more than its cap; a damaged count reads no more.
    count = std::clamp(count, 0, kMaxNews);
    for (int i = 0; i < count; ++i) {
        auto* news = new oCNews();
        // The item is read before it is inserted, because Insert looks at its spread time to
        // update nextDue.
        news->ReadFromArchive(arc);
        Insert(news);
    }
    elapsed = 0.0f;
    FindNextDue();
}

// ---- manager ------------------------------------------------------------------------------------

void oCNewsManager::CreateNews(int newsId, bool gossip, oCNpc* witness, oCNpc* offender, oCNpc* victim,
                               bool guildVictim) {
    if (!witness) return;
    oCNewsMemory& memory = witness->GetNewsMemory();
    // A repeated event adds no second item. Hearing it as gossip turns the existing item into
    // gossip and cancels its countdown; nextDue may then be too early, which costs one extra scan
    // that finds the right value.
    if (oCNews* same = memory.FindSameEvent(newsId, offender, victim)) {
        if (gossip) {
            same->SetGossip(true);
            same->SetSpreadTime(0.0f);
        }
        return;
    }
    // Stands after the repeat check: a player character gets no new items, but one already in its
    // memory can still be turned into gossip.
    if (witness->IsAnyPlayer()) return;
    // A full memory makes room from the back of the list: at 200 items number 200 is deleted, and
    // the insert brings the count back to 200.
    auto* news = new oCNews(newsId, gossip, witness, offender, victim, guildVictim);
    while (memory.GetNumNews() >= oCNewsMemory::kMaxNews) memory.DeleteNews(memory.GetNews(memory.GetNumNews()));
    memory.Insert(news);
    if (gossip) return;

    zCScriptParser* parser = GameParser();
    const int function = parser ? parser->FindSymbolIndex("C_CANNEWSBESPREAD") : -1;
    if (function < 1) return;
    BindNpc(*parser, "SELF", witness);
    BindNpc(*parser, "OTHER", offender);
    BindNpc(*parser, "VICTIM", victim);
    const int* result = parser->CallScriptFunction(function);
    // No result counts as type 0, and the item then stays in memory without a countdown.
    const int type = result ? *result : 0;
    // The script may have dropped the item meanwhile.
    if (type != 0 && memory.FindSameEvent(newsId, offender, victim) == news) {
        news->SetSpreadType(type);
        memory.StartSpreading(news, kSpreadDelay);
    }
}

void oCNewsManager::SpreadNews(oCNews* news) {
    if (!news || news->IsGossip()) return;
    zCScriptParser* parser = GameParser();
    const int function = parser ? parser->FindSymbolIndex("B_SPREADANDMEMORIZE") : -1;
    if (function < 0) return;
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    if (!world) return;
    int newsId = 0, gossip = 0;
    oCNpc *witness = nullptr, *offender = nullptr, *victim = nullptr;
    // Resolves stored names as well, so an item loaded from a savegame can find its offender and
    // victim before listeners are chosen.
    news->GetNewsData(newsId, gossip, witness, offender, victim);
    const int type = news->GetSpreadType();

    // The listeners are chosen first and held: the script may change the
    // world's NPC list, and even delete the news, while it runs.
    std::vector<oCNpc*> listeners;
    const oCNpc* player = oCGame::GetHero();
    for (oCNpc* npc : world->GetNpcList()) {
        if (npc->IsLifeless() || npc == witness || npc == player || npc->IsAnyPlayer()) continue;
        bool qualifies = false;
        const int guild = npc->QueryTrueGuild();
        // The listener's true guild is tested against the NPC the type names. A missing NPC, or a
        // type outside 1 to 4, selects nobody.
        switch (type) {
        case oCNews::NEWS_SPREAD_NPC_FRIENDLY_TOWARDS_VICTIM:
            qualifies = victim && victim->IsGuildAttitude3(guild);
            break;
        case oCNews::NEWS_SPREAD_NPC_FRIENDLY_TOWARDS_WITNESS:
            qualifies = witness && witness->IsGuildAttitude3(guild);
            break;
        case oCNews::NEWS_SPREAD_NPC_FRIENDLY_TOWARDS_OFFENDER:
            qualifies = offender && offender->IsGuildAttitude3(guild);
            break;
        case oCNews::NEWS_SPREAD_NPC_SAME_GUILD_VICTIM: qualifies = victim && victim->QueryTrueGuild() == guild; break;
        default: break;
        }
        if (!qualifies) continue;
        npc->AddReference();
        listeners.push_back(npc);
    }
    // Offender and victim need references of their own, since the item's references go if the
    // script deletes it. From here on the item is not touched; the id was copied out above.
    if (offender) offender->AddReference();
    if (victim) victim->AddReference();
    for (oCNpc* listener : listeners) {
        // Bound anew for every listener, because the script may enter news while it runs, and
        // CreateNews binds the same three names.
        BindNpc(*parser, "OTHER", offender);
        BindNpc(*parser, "VICTIM", victim);
        BindNpc(*parser, "SELF", listener);
        parser->CallScriptFunction(function, newsId, 1);
    }
    for (oCNpc* listener : listeners) listener->Release();
    if (offender) offender->Release();
    if (victim) victim->Release();
}
