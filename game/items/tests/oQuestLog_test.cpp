// The quest log: topics by exact name, entries without repeats in the order
// added, the newest topic first, and the savegame form that keeps both
// orders and refuses what cannot be a quest log.
#include "game/items/oQuestLog.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Keeps the order of the log's own list, so the tests can compare order and content in one step.
std::vector<std::string> TopicNames(const oCQuestLogManager& log) {
    std::vector<std::string> names;
    for (const auto& topic : log.GetTopics()) names.push_back(topic->description.ToChar());
    return names;
}

// Copies the entries into plain strings, which can be compared with a literal list and are printed
// readably on a mismatch.
std::vector<std::string> Entries(const oCQuestLogTopic& topic) {
    return std::vector<std::string>(topic.entries.begin(), topic.entries.end());
}

// The log written into an archive of the mode, in memory.
std::string Written(const oCQuestLogManager& log, int mode) {
    zCBuffer buffer(4096);
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 1, 0);
    out->WriteChunkStart("savedat", 0);
    log.WriteToArchive(*out);
    // A marker right behind the log in the same chunk. It reads back as 7 only if loading the log
    // consumed exactly what saving it wrote.
    out->WriteInt("after", 7);
    out->WriteChunkEnd();
    out->Close();
    out->Release();
    // Built with an explicit length, because the binary modes may contain zero bytes that would
    // end a C string early.
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

// Reads a log from the bytes into `log`; `after` is the entry behind it.
bool ReadInto(oCQuestLogManager& log, const std::string& bytes, int* after = nullptr) {
    zCBuffer in(static_cast<int>(bytes.size()));
    in.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    in.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(in);
    if (!arc) return false;
    // The log is not touched if the chunk cannot be opened. The marker is read afterwards in
    // either case, but the return value speaks for the chunk and the log only.
    const bool read = arc->ReadChunkStart("savedat") && log.ReadFromArchive(*arc);
    if (after) arc->ReadInt("after", *after);
    arc->Close();
    arc->Release();
    return read;
}

}  // namespace

TEST(QuestLog, TopicsByExactNameEntriesOnceInTheirOrder) {
    oCQuestLogManager log;
    log.CreateTopic("Bram's ring", zELogSection_Missions);
    log.CreateTopic("Bram's ring", zELogSection_Notes);  // exists: the first section stays
    log.CreateTopic("BRAM'S RING", zELogSection_Notes);  // another name
    log.CreateTopic("Notes", zELogSection_Notes);
    // Four calls leave three topics, since the repeated name adds none. The newest stands first,
    // and names differing only in case are separate topics.
    EXPECT_EQ(TopicNames(log), (std::vector<std::string>{"Notes", "BRAM'S RING", "Bram's ring"}));
    oCQuestLogTopic* ring = log.FindTopic("Bram's ring");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->section, zELogSection_Missions);
    EXPECT_EQ(ring->status, zELogTopicStatus_Free);
    // A topic without entries still yields text, namely the bare separator.
    EXPECT_EQ(ring->EntriesText(), "---");

    log.AddEntry("Bram's ring", "He lost it.");
    log.AddEntry("Bram's ring", "It lies by the room.");
    log.AddEntry("Bram's ring", "He lost it.");  // held already
    log.AddEntry("Nobody's topic", "Lost.");  // no topic: nothing
    log.SetTopicStatus("Bram's ring", zELogTopicStatus_Running);
    log.SetTopicStatus("Nobody's topic", zELogTopicStatus_Success);
    EXPECT_EQ(Entries(*ring), (std::vector<std::string>{"He lost it.", "It lies by the room."}));
    // Between entries the separator stands on a line of its own, with none before the first or
    // after the last.
    EXPECT_EQ(ring->EntriesText(), "He lost it.\n---\nIt lies by the room.");
    EXPECT_EQ(ring->status, zELogTopicStatus_Running);
    // Neither adding an entry nor setting a status creates a missing topic, so the count below
    // stays at three.
    EXPECT_EQ(log.FindTopic("Nobody's topic"), nullptr);
    EXPECT_EQ(log.GetTopics().size(), 3u);
}

TEST(QuestLog, ASaveAndLoadKeepsTopicAndEntryOrderInEveryArchiveMode) {
    oCQuestLogManager log;
    // Created as A, B, C and therefore listed as C, B, A. A loader that simply put each topic it
    // read at the front would turn the list round, which the name check below would catch.
    for (const char* name : {"A", "B", "C"}) log.CreateTopic(name, zELogSection_Notes);
    log.SetTopicStatus("B", zELogTopicStatus_Failure);
    for (const char* text : {"first", "second", "third"}) log.AddEntry("B", text);
    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        SCOPED_TRACE(mode);
        oCQuestLogManager read;
        // Starts at a value other than the marker, so a 7 can only come from the archive.
        int after = 0;
        ASSERT_TRUE(ReadInto(read, Written(log, mode), &after));
        EXPECT_EQ(after, 7);
        EXPECT_EQ(TopicNames(read), (std::vector<std::string>{"C", "B", "A"}));
        const oCQuestLogTopic* b = read.FindTopic("B");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->section, zELogSection_Notes);
        EXPECT_EQ(b->status, zELogTopicStatus_Failure);
        EXPECT_EQ(Entries(*b), (std::vector<std::string>{"first", "second", "third"}));
        EXPECT_TRUE(read.FindTopic("A")->entries.empty());
    }
}

// Counts a savegame cannot mean, and a log cut short, add nothing (the
// savegame's binary-safe archive).
TEST(QuestLog, ImplausibleOrCutSavegamesAreRefused) {
    // Writes one topic whose claimed entry count may differ from the number of entries that really
    // follow. The claim is stored under both count names.
    const auto Topic = [](zCArchiver& arc, int entries, int written) {
        arc.WriteString("TOPICDESCRIPTION", "Kept");
        arc.WriteEnum("TOPICSECTION", "", 1);
        arc.WriteEnum("TOPICSTATUS", "", 0);
        arc.WriteInt("LOGTOPICENTRYCOUNT", entries);
        arc.WriteInt("LOGMANAGERENTRYCOUNT", entries);
        for (int e = 0; e < written; ++e) arc.WriteString("ENTRYDESCRIPTION", "entry");
    };
    struct Case {
        const char* what;
        int topics;
        int entries, writtenEntries;
    };
    // The claimed topic count varies, but exactly one topic is written each time. "More topics
    // than written" claims 5, and "more entries than written" claims 3 entries where 1 follows.
    const Case cases[] = {
        {"negative topic count", -1, 0, 0},     {"huge topic count", 2000000000, 0, 0},
        {"huge entry count", 1, 2000000000, 1}, {"more topics than written", 5, 1, 1},
        {"more entries than written", 1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zCBuffer buffer(4096);
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BIN_SAFE, 1, 0);
        out->WriteChunkStart("savedat", 0);
        out->WriteInt("LOGMANAGERTOPICCOUNT", c.topics);
        Topic(*out, c.entries, c.writtenEntries);
        out->WriteChunkEnd();
        out->Close();
        out->Release();
        oCQuestLogManager read;
        // The log is not empty before the load, so the check below shows two things: the refused
        // load kept the old topic, and it left nothing of "Kept" behind, even where that topic
        // could be read before the data ran out.
        read.CreateTopic("Present", zELogSection_Missions);
        EXPECT_FALSE(
            ReadInto(read, std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes())));
        EXPECT_EQ(TopicNames(read), std::vector<std::string>{"Present"});
    }
}

// The seeds of the fuzz target: a small log in each archive mode.
TEST(QuestLog, WritesTheQuestLogFuzzSeeds) {
    const char* out = std::getenv("VELKOR_WRITE_QUESTLOG_SEEDS");
    // The skip also returns from the test, so an ordinary run writes no files.
    if (!out) GTEST_SKIP() << "set VELKOR_WRITE_QUESTLOG_SEEDS to a folder to write the seeds";
    oCQuestLogManager log;
    log.CreateTopic("Bram's ring", zELogSection_Missions);
    log.SetTopicStatus("Bram's ring", zELogTopicStatus_Running);
    log.AddEntry("Bram's ring", "Lost near the room.");
    log.AddEntry("Bram's ring", "Found.");
    log.CreateTopic("Notes", zELogSection_Notes);
    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        // One file per mode, named after it. The folder must exist already, as the stream does not
        // create it, and binary mode keeps the bytes free of line-end conversion.
        std::ofstream file(std::string(out) + "/questlog_" + zARC_MODE_NAMES[mode].ToChar(), std::ios::binary);
        file << Written(log, mode);
    }
}
