/*
 * Keeps the quest log's topics and moves them to and from savegames. Changes by name go through
 * FindTopic and do nothing when the topic is unknown. Topics stand newest first and entries oldest
 * first, and the archive code has to preserve both orders. Reading builds a separate list and
 * joins it to the log only after the last check.
 */
#include "game/items/oQuestLog.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"

namespace {

// The names follow the enum values from 0 upwards; keep both lists in step with the enums in the
// header.
const char* const kSectionNames = "zELogSection_Missions;zELogSection_Notes;zELogSection_All";
const char* const kStatusNames =
    "zELogTopicStatus_Free;zELogTopicStatus_Running;zELogTopicStatus_Success;zELogTopicStatus_Failure;"
    "zELogTopicStatus_Obsolete";

}  // namespace

zSTRING oCQuestLogTopic::EntriesText() const {
    if (entries.empty()) return "---";
    zSTRING text;
    for (const zSTRING& entry : entries) {
        if (!text.empty()) text += "\n---\n";
        text += entry;
    }
    return text;
}

// The pointer stays good until Clear, since each topic has its own allocation and list changes do
// not move it.
oCQuestLogTopic* oCQuestLogManager::FindTopic(const zSTRING& name) const {
    for (const auto& topic : topics)
        if (topic->description == name) return topic.get();
    return nullptr;
}

void oCQuestLogManager::CreateTopic(const zSTRING& name, int section) {
    if (FindTopic(name)) return;
    auto topic = std::make_unique<oCQuestLogTopic>();
    topic->description = name;
    topic->section = section;
    topics.push_front(std::move(topic));
}

void oCQuestLogManager::AddEntryToTopic(oCQuestLogTopic& topic, const zSTRING& text) {
    // Compares with every entry, not just the last, so a repeated script call adds nothing.
    for (const zSTRING& entry : topic.entries)
        if (entry == text) return;
    topic.entries.push_back(text);
}

void oCQuestLogManager::AddEntry(const zSTRING& name, const zSTRING& text) {
    if (oCQuestLogTopic* topic = FindTopic(name)) AddEntryToTopic(*topic, text);
}

void oCQuestLogManager::SetTopicStatus(const zSTRING& name, int status) {
    if (oCQuestLogTopic* topic = FindTopic(name)) topic->status = status;
}

// Back to front, so that a reader putting each record at the front restores
// both orders.
void oCQuestLogManager::WriteToArchive(zCArchiver& arc) const {
    arc.WriteInt("LOGMANAGERTOPICCOUNT", static_cast<int>(topics.size()));
    // A log showing C, B, A is written as A, B, C; putting each at the front on reading gives C,
    // B, A again.
    for (auto it = topics.rbegin(); it != topics.rend(); ++it) {
        const oCQuestLogTopic& topic = **it;
        arc.WriteString("TOPICDESCRIPTION", topic.description);
        arc.WriteEnum("TOPICSECTION", kSectionNames, topic.section);
        arc.WriteEnum("TOPICSTATUS", kStatusNames, topic.status);
        const int count = static_cast<int>(topic.entries.size());
        arc.WriteInt("LOGTOPICENTRYCOUNT", count);
        arc.WriteInt("LOGMANAGERENTRYCOUNT", count);
        for (auto entry = topic.entries.rbegin(); entry != topic.entries.rend(); ++entry)
            arc.WriteString("ENTRYDESCRIPTION", *entry);
    }
}

bool oCQuestLogManager::ReadFromArchive(zCArchiver& arc) {
    int count = 0;
    if (!arc.ReadInt("LOGMANAGERTOPICCOUNT", count)) return true;  // a savegame from before the log
    if (count < 0 || count > kMaxTopics) {
        zERR_FAULT("U: LOG: the quest log of the savegame claims " + zSTRING(count) + " topics; it is not read");
        return false;
    }
    std::list<std::unique_ptr<oCQuestLogTopic>> read;
    bool whole = true;
    // Entries are found by name: a log cut short would meet its earlier
    // entries again, so every entry read must lie behind the one before.
    int position = arc.GetReadPosition();
    // Call it once after each string read, as it also moves the mark. A read ending at 120 after
    // one at 500 gives false, and the whole log is refused.
    const auto Advanced = [&] {
        const int now = arc.GetReadPosition();
        const bool ahead = now > position;
        position = now;
        return ahead;
    };
    for (int i = 0; i < count && whole; ++i) {
        auto topic = std::make_unique<oCQuestLogTopic>();
        int entries = 0, repeated = 0;
        whole = arc.ReadString("TOPICDESCRIPTION", topic->description) && Advanced() &&
                arc.ReadEnum("TOPICSECTION", topic->section) && arc.ReadEnum("TOPICSTATUS", topic->status) &&
                arc.ReadInt("LOGTOPICENTRYCOUNT", entries);
        // The count again: read only to pass it in archives that cannot skip.
        if (whole) arc.ReadInt("LOGMANAGERENTRYCOUNT", repeated);
        // Checked before the loop, so a wild count costs no reading. The log itself is still
        // untouched here.
        if (whole && (entries < 0 || entries > kMaxEntries)) {
            zERR_FAULT("U: LOG: a topic of the savegame's quest log claims " + zSTRING(entries) +
                       " entries; the quest log is not read");
            return false;
        }
        for (int e = 0; e < entries && whole; ++e) {
            zSTRING text;
            whole = arc.ReadString("ENTRYDESCRIPTION", text) && Advanced();
            // A failed read still adds its text, but the list is then dropped as a whole.
            topic->entries.push_front(text);
        }
        read.push_front(std::move(topic));
    }
    if (!whole || arc.IsDamaged()) {
        zERR_FAULT("U: LOG: the quest log of the savegame is damaged; it is not read");
        return false;
    }
    // Moves the finished list in front of the topics already present, without copying.
    topics.splice(topics.begin(), read);
    return true;
}
