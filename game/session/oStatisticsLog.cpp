/*
 * Builds the hero's statistics lines, holds them in memory and moves them to and from the log file
 * in a savegame directory. AppendStatisticsLine adds a formatted line to `lines` when the hour
 * changes, WriteStatisticsLog puts the header and that list on disk, and ReadStatisticsLog
 * replaces the list by the file's content. Lines keep their closing line feed in memory, so
 * writing needs no further formatting.
 */
#include "game/session/oStatisticsLog.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"

#include <cstdio>
#include <memory>

const char* const oCStatisticsLog::kHeader =
    "minutes\tday\thour\tminute\tlevel\texperience\tlearnpoints\tguild\tstrength\tdexterity\tmax.hitpoints\t"
    "max.mana\t1handed\t2handed\tbow\tcrossbow\tcircle\tpicklock\tpickpocket\tsneak\tacrobatic\t\n";
const char* const oCStatisticsLog::kFileName = "log.sav";

// Day 1, 9:30 gives 1440 + 540 + 30 - 480 = 1530 minutes; times before 8:00 on day 0 come out
// negative. The value order must match the column names in kHeader.
zSTRING oCStatisticsLog::FormatLine(const oTStatisticsFigures& hero, int day, int hour, int minute) {
    // Game minutes since day 0, 8:00.
    const float minutes = static_cast<float>(static_cast<int64_t>(day) * 1440 + hour * 60 + minute - 480);
    char number[32];
    // Nine significant digits are enough to give any float back exactly.
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(minutes));
    zSTRING line;
    auto add = [&line](const zSTRING& value) {
        line += value;
        line += '\t';
    };
    add(number);
    add(zSTRING(day));
    add(zSTRING(hour));
    add(zSTRING(minute));
    add(zSTRING(hero.level));
    add(zSTRING(std::to_string(hero.experience)));
    add(zSTRING(std::to_string(hero.learnPoints)));
    add(hero.guild);
    for (int32_t v : {hero.strength, hero.dexterity, hero.maxHitpoints, hero.maxMana, hero.oneHanded, hero.twoHanded,
                      hero.bow, hero.crossbow, hero.circle, hero.picklock, hero.pickpocket, hero.sneak, hero.acrobatic})
        add(zSTRING(v));
    line += '\n';
    return line;
}

bool oCStatisticsLog::AppendStatisticsLine(const oTStatisticsFigures& hero, int day, int hour, int minute) {
    if (hour == lastLoggedHour) return false;
    lastLoggedHour = hour;
    // At the limit new lines are dropped and the old ones stay, while the hour is still
    // remembered.
    if (static_cast<int>(lines.size()) < kMaxLines) lines.push_back(FormatLine(hero, day, hour, minute));
    return false;
}

bool oCStatisticsLog::WriteStatisticsLog(const zSTRING& directory) const {
    const zSTRING path = directory + kFileName;
    zFILE* file = zCreateFileBeside(path);
    if (!file) {
        zERR_WARNING("U: SAVE: the statistics log " + path + " could not be created");
        return false;
    }
    // After the first failed write && skips the rest, and zReplaceWithFile is told of the failure
    // through `ok`.
    bool ok = file->Write(kHeader) == 0;
    for (const zSTRING& line : lines) ok = ok && file->Write(line) == 0;
    const bool replaced = zReplaceWithFile(file, path, ok);
    if (!replaced) zERR_WARNING("U: SAVE: the statistics log " + path + " could not be written");
    return replaced && ok;
}

bool oCStatisticsLog::ReadStatisticsLog(const zSTRING& directory) {
    lines.clear();
    const zSTRING path = directory + kFileName;
    std::unique_ptr<zFILE> file(zNewFileObject(path));
    // A missing file is no error worth a warning; the lines are already cleared by then.
    if (!file->IsPresent() || file->Open(false) != 0) return false;
    const int size = file->GetFileSize();
    zSTRING data;
    // The size is checked first, so an oversized file is never loaded.
    const bool ok = size >= 0 && size <= kMaxFileBytes && file->ReadWholeFile(data) == 0;
    file->Close();
    if (!ok) {
        zERR_WARNING("U: SAVE: the statistics log " + path + " could not be read");
        return false;
    }
    // The first line is the header.
    size_t pos = data.find('\n');
    // Without any line feed the whole content counts as header and no lines follow.
    pos = pos == zSTRING::npos ? data.size() : pos + 1;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == zSTRING::npos) end = data.size();
        size_t stop = end;
        if (stop > pos && data[stop - 1] == '\r') --stop;
        if (stop > pos) {
            if (static_cast<int>(lines.size()) >= kMaxLines) {
                zERR_WARNING("U: SAVE: the statistics log " + path + " is cut after " + zSTRING(kMaxLines) + " lines");
                break;
            }
            // The line feed cut off by the split is put back, so loaded lines have the same form
            // as those of FormatLine.
            lines.push_back(zSTRING(data.substr(pos, stop - pos)) + "\n");
        }
        pos = end + 1;
    }
    return true;
}

void oCStatisticsLog::Clear() {
    lines.clear();
    lastLoggedHour = 0;
}
