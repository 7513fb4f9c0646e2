// oCGuildAttitudeTable: how the NPCs of one guild regard those of another.
// The session builds it after the game script is loaded, fills it from the
// script array "GIL_ATTITUDES", keeps it in every savegame and deletes it
// with the session. NPC code asks it whenever an NPC's own attitude values do
// not decide.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class zCArchiver;
class zCScriptParser;

class oCGuildAttitudeTable {
public:
    static constexpr int kNumGuilds = 62;
    // Guilds 0 to kScriptGuilds - 1 are filled from the script array.
    static constexpr int kScriptGuilds = 16;
    static constexpr uint8_t kDefaultAttitude = 3;
    // The answer for a guild number outside the table.
    static constexpr int kOutsideAttitude = 2;

    // Every entry 3, then filled from "GIL_ATTITUDES" of the parser (the
    // session's game parser when none is given; nothing without either).
    explicit oCGuildAttitudeTable(zCScriptParser* parser = nullptr);

    // Attitude of guild a towards guild b; 2 when either lies outside 0..61.
    int AttitudeBetween(int a, int b) const {
        return IsGuild(a) && IsGuild(b) ? entries[static_cast<size_t>(b * kNumGuilds + a)] : kOutsideAttitude;
    }
    // Stores the low byte of the attitude; guilds outside 0..61 change nothing.
    void SetAttitude(int a, int b, int attitude);

    // Copies the 16 x 16 script array of that name, row by row (element
    // a * 16 + b is guild a's attitude towards guild b). An unknown name
    // changes nothing; a shorter array fills only the entries it covers.
    void FillFromScript(const zSTRING& arrayName, zCScriptParser* parser = nullptr);

    // The raw savegame entry "guildTable": the 3844 entry bytes in index order.
    void WriteToArchive(zCArchiver& arc) const;
    // Reads "guildTable" back. An entry of another length is refused with a
    // Fault and the table keeps its values.
    void ReadFromArchive(zCArchiver& arc);

    int GetSize() const { return kNumGuilds; }
    const uint8_t* GetEntries() const { return entries.data(); }

private:
    static bool IsGuild(int g) { return g >= 0 && g < kNumGuilds; }

    std::vector<uint8_t> entries;
};
