// The quest log: the hero's missions and notes as topics, each with a
// section, a status and its entries in the order they were added. The game
// script fills it (Log_CreateTopic, Log_AddEntry, Log_SetTopicStatus), the
// log screen shows it, savegames keep it. The session owns the one log.
#pragma once

#include "engine/foundation/zString.h"

#include <list>
#include <memory>

class zCArchiver;

enum zELogSection : int {
    zELogSection_Missions = 0,
    zELogSection_Notes = 1,
    zELogSection_All = 2,
};

enum zELogTopicStatus : int {
    zELogTopicStatus_Free = 0,
    zELogTopicStatus_Running = 1,
    zELogTopicStatus_Success = 2,
    zELogTopicStatus_Failure = 3,
    zELogTopicStatus_Obsolete = 4,
};

class oCQuestLogTopic {
public:
    zSTRING description;  // the name, compared exactly
    int section = zELogSection_Missions;
    int status = zELogTopicStatus_Free;
    std::list<zSTRING> entries;  // in the order added

    // The entries as the log screen shows them: joined by a line of three
    // dashes, or "---" when there are none.
    zSTRING EntriesText() const;
};

class oCQuestLogManager {
public:
    // The most topics and entries per topic a savegame may hold.
    static constexpr int kMaxTopics = 10000;
    static constexpr int kMaxEntries = 10000;

    oCQuestLogTopic* FindTopic(const zSTRING& name) const;
    // A new topic at the front of the list (status free, no entries); an
    // existing one of that name stays as it is.
    void CreateTopic(const zSTRING& name, int section);
    // Appends the text unless the topic holds the same text already.
    static void AddEntryToTopic(oCQuestLogTopic& topic, const zSTRING& text);
    // By topic name; nothing without the topic.
    void AddEntry(const zSTRING& name, const zSTRING& text);
    void SetTopicStatus(const zSTRING& name, int status);
    void Clear() { topics.clear(); }

    // The savegame form. Reading adds to the topics present; a damaged or
    // implausible part is refused (false) and adds nothing.
    void WriteToArchive(zCArchiver& arc) const;
    bool ReadFromArchive(zCArchiver& arc);

    // Newest first.
    const std::list<std::unique_ptr<oCQuestLogTopic>>& GetTopics() const { return topics; }

private:
    std::list<std::unique_ptr<oCQuestLogTopic>> topics;
};
