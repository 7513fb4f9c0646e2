// News: events NPCs remember and pass on.
//
// oCNews is one remembered event: what happened (the script's news id), who
// knows it (the witness, whose memory holds it), who did it (offender) and
// to whom (victim). oCNewsMemory is one NPC's list of news, newest first,
// at most kMaxNews items. oCNewsManager (one per game, reached through the
// session) creates news and spreads them: an item that the script function
// "C_CANNEWSBESPREAD" lets spread is passed on after kSpreadDelay of frame
// time to every living NPC of the world in the right relation, through the
// script function "B_SPREADANDMEMORIZE". Gossip (heard, not seen) never
// spreads.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <list>
#include <vector>

class oCNpc;
class zCArchiver;

class oCNews {
public:
    enum oTNewsSpreadType : int {
        NEWS_DONT_SPREAD = 0,
        NEWS_SPREAD_NPC_FRIENDLY_TOWARDS_VICTIM = 1,
        NEWS_SPREAD_NPC_FRIENDLY_TOWARDS_WITNESS = 2,
        NEWS_SPREAD_NPC_FRIENDLY_TOWARDS_OFFENDER = 3,
        NEWS_SPREAD_NPC_SAME_GUILD_VICTIM = 4
    };
    static const char* const kSpreadTypeNames[5];

    oCNews();
    // Takes a reference to each NPC given.
    oCNews(int newsId, bool isGossip, oCNpc* witnessNpc, oCNpc* offenderNpc, oCNpc* victimNpc, bool isGuildVictim);
    virtual ~oCNews();
    oCNews(const oCNews&) = delete;
    oCNews& operator=(const oCNews&) = delete;

    virtual void WriteToArchive(zCArchiver& arc);
    virtual void ReadFromArchive(zCArchiver& arc);

    // The id and gossip flag; the NPCs, found again by their names where a
    // load left them unresolved.
    void GetNewsData(int& newsId, int& isGossip, oCNpc*& witnessNpc, oCNpc*& offenderNpc, oCNpc*& victimNpc);
    int GetID() const { return news_id; }
    bool IsGossip() const { return gossip != 0; }
    bool IsGuildVictim() const { return guildvictim != 0; }
    void SetGossip(bool on) { gossip = on ? 1 : 0; }
    void SetSpreadTime(float millis) { spread_time = millis; }
    float GetSpreadTime() const { return spread_time; }
    void SetSpreadType(int type) { spreadType = type; }
    int GetSpreadType() const { return spreadType; }
    // The NPCs as they are held now (null where unresolved).
    oCNpc* GetWitness() const { return witness; }
    oCNpc* GetOffender() const { return offender; }
    oCNpc* GetVictim() const { return victim; }
    const zSTRING& GetWitnessName() const { return witnessName; }
    const zSTRING& GetOffenderName() const { return offenderName; }
    const zSTRING& GetVictimName() const { return victimName; }

    // Live news items of the program.
    static int GetRegistryCount() { return static_cast<int>(s_registry.size()); }
    static void ResetRegistry() { s_registry.clear(); }
    // Every live news item lets go of the NPCs it holds, keeping their names
    // so that the item can find them again in a later world; answers how many
    // items held one. Used after a world was cleared, when no NPC may be held.
    static int DropHeldNpcs();

private:
    static void Hold(oCNpc*& slot, oCNpc* npc);
    void ResolveByName(oCNpc*& slot, const zSTRING& name);

    int32_t told = 0;
    float spread_time = 0.0f;
    int32_t spreadType = NEWS_DONT_SPREAD;
    int32_t news_id = 0;
    int32_t gossip = 0;
    oCNpc* witness = nullptr;  // one reference
    oCNpc* offender = nullptr;  // one reference
    oCNpc* victim = nullptr;  // one reference
    zSTRING witnessName;
    zSTRING offenderName;
    zSTRING victimName;
    int32_t guildvictim = 0;

    static std::vector<oCNews*> s_registry;
};

class oCNewsMemory {
public:
    static constexpr int kMaxNews = 200;

    oCNewsMemory() = default;
    virtual ~oCNewsMemory();
    oCNewsMemory(const oCNewsMemory&) = delete;
    oCNewsMemory& operator=(const oCNewsMemory&) = delete;

    virtual void WriteToArchive(zCArchiver& arc);
    virtual void ReadFromArchive(zCArchiver& arc);

    // Puts the item at the front (the memory owns it).
    void Insert(oCNews* news);
    // The item (of this memory) is spread after that many milliseconds of
    // frame time.
    void StartSpreading(oCNews* news, float millis);
    // Counts down the pending spreadings by the frame time; an item whose
    // time runs out now is spread. The frame times are summed and handed to
    // the items only when the earliest pending item is due (or when
    // SettleSpreadTimes asks), so a frame without a due item touches none.
    void CheckSpreadNews();
    // Hands the summed frame times to the pending items: their spread times
    // are exact afterwards.
    void SettleSpreadTimes();
    // The 1-based number of the first item with the id whose offender and
    // victim match (null matches any); 0 when none.
    int SearchNews(int newsId, const oCNpc* offender, const oCNpc* victim) const;
    // The item at the 1-based number; null outside the memory.
    oCNews* GetNews(int number) const;
    bool DeleteNewsByNumber(int number);
    void DeleteNews(oCNews* news);
    void ClearNews();
    int GetNumNews() const { return static_cast<int>(items.size()); }
    const std::list<oCNews*>& GetNewsList() const { return items; }
    // The item with the same event (id, offender and victim by identity).
    oCNews* FindSameEvent(int newsId, const oCNpc* offender, const oCNpc* victim) const;
    // One line per item on the screen view.
    void ShowDebugInfo();

private:
    void FindNextDue();

    std::list<oCNews*> items;  // owned, newest first
    // Frame time not yet handed to the items, and the smallest pending
    // spread time when it was last handed (0: nothing pending).
    float elapsed = 0.0f;
    float nextDue = 0.0f;
};

class oCNewsManager {
public:
    static constexpr float kSpreadDelay = 60000.0f;

    oCNewsManager() = default;
    virtual ~oCNewsManager() = default;

    // Enters the event into the witness's memory (see the source for the
    // rules of repeats, gossip, the player and a full memory).
    void CreateNews(int newsId, bool gossip, oCNpc* witness, oCNpc* offender, oCNpc* victim, bool guildVictim);
    // Tells the news to every NPC of the world its spread type selects.
    void SpreadNews(oCNews* news);
};
