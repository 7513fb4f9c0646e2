// oCStatisticsLog: the hero's development over game time. Once per game hour
// a tab-separated line with the game time, level, experience, learning
// points, guild, main attributes and talent skills is collected; the lines
// travel with every savegame as "log.sav" in the slot directory and are read
// back when a savegame is loaded, so the log of a game continues across
// saving and loading. A new game keeps the lines collected so far.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

// The hero's figures one line records.
struct oTStatisticsFigures {
    int32_t level = 0;
    uint32_t experience = 0;
    uint32_t learnPoints = 0;
    zSTRING guild;
    int32_t strength = 0;
    int32_t dexterity = 0;
    int32_t maxHitpoints = 0;
    int32_t maxMana = 0;
    // Skills of the talents one-handed, two-handed, bow, crossbow, circle,
    // pick lock, pickpocket, sneak and acrobatics.
    int32_t oneHanded = 0;
    int32_t twoHanded = 0;
    int32_t bow = 0;
    int32_t crossbow = 0;
    int32_t circle = 0;
    int32_t picklock = 0;
    int32_t pickpocket = 0;
    int32_t sneak = 0;
    int32_t acrobatic = 0;
};

class oCStatisticsLog {
public:
    // The first line of "log.sav".
    static const char* const kHeader;
    static const char* const kFileName;  // "log.sav"
    // Most lines and bytes a "log.sav" may hold (many years of game time).
    static constexpr int kMaxLines = 200000;
    static constexpr int kMaxFileBytes = 32 * 1024 * 1024;

    // Appends a line when the game hour differs from the last one logged.
    // Always false (the frame step goes on).
    bool AppendStatisticsLine(const oTStatisticsFigures& hero, int day, int hour, int minute);
    // Writes "log.sav" into the directory (a path ending with a backslash):
    // the header, then every line. False when the file could not be written
    // whole (an old file keeps its content then).
    bool WriteStatisticsLog(const zSTRING& directory) const;
    // Replaces the lines by those of the directory's "log.sav" (empty lines
    // dropped); false (and an empty log) when there is none or it cannot be
    // read.
    bool ReadStatisticsLog(const zSTRING& directory);
    // No lines, no hour logged.
    // no caller here: the log lives as long as the program, a new game keeps it.
    void Clear();

    // One line of figures: 21 values, each followed by a tab, then a line feed.
    static zSTRING FormatLine(const oTStatisticsFigures& hero, int day, int hour, int minute);

    const std::vector<zSTRING>& GetLines() const { return lines; }
    int GetLastLoggedHour() const { return lastLoggedHour; }
    bool IsEnabled() const { return enabled; }
    void SetEnabled(bool on) { enabled = on; }

private:
    std::vector<zSTRING> lines;
    int lastLoggedHour = 0;
    bool enabled = true;
};
