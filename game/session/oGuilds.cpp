#include "game/session/oGuilds.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverBinSafe.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "game/session/oGame.h"

#include <cstring>

namespace {

constexpr uint32_t kTableBytes = oCGuildAttitudeTable::kNumGuilds * oCGuildAttitudeTable::kNumGuilds;
constexpr uint8_t kMarker = 0xA5;

zCScriptParser* ParserOrSession(zCScriptParser* parser) {
    if (parser) return parser;
    return ogame ? &ogame->GetGameParser() : nullptr;
}

}  // namespace

oCGuildAttitudeTable::oCGuildAttitudeTable(zCScriptParser* parser) : entries(kTableBytes, kDefaultAttitude) {
    FillFromScript("GIL_ATTITUDES", parser);
}

void oCGuildAttitudeTable::SetAttitude(int a, int b, int attitude) {
    if (!IsGuild(a) || !IsGuild(b)) return;
    entries[static_cast<size_t>(b * kNumGuilds + a)] = static_cast<uint8_t>(attitude & 0xFF);
}

void oCGuildAttitudeTable::FillFromScript(const zSTRING& arrayName, zCScriptParser* parser) {
    parser = ParserOrSession(parser);
    // Before the scripts are loaded there is nothing to look for: the
    // defaults stand until they are.
    if (!parser || parser->GetSymbolTable().GetCount() == 0) return;
    const int index = parser ? parser->FindSymbolIndex(arrayName) : -1;
    const zCScriptSymbol* sym = index >= 0 ? parser->GetSymbolByIndex(index) : nullptr;
    if (!sym) {
        zERR_WARNING("U:GUILDS:Guild-Attitudes not found :" + arrayName);
        return;
    }
    const int count = sym->GetElementCount();
    if (count != kScriptGuilds * kScriptGuilds)
        zERR_WARNING("U:GUILDS:Guild-attitude-table size mismatch : Size has to be " + zSTRING(kNumGuilds));
    // A one-element symbol stands for every element; a shorter array fills
    // only what it holds, the other entries keep their values.
    for (int a = 0; a < kScriptGuilds; ++a) {
        for (int b = 0; b < kScriptGuilds; ++b) {
            const int element = a * kScriptGuilds + b;
            if (count > 1 && element >= count) continue;
            int value = 0;
            sym->GetIntValue(value, element);
            SetAttitude(a, b, value);
        }
    }
}

void oCGuildAttitudeTable::WriteToArchive(zCArchiver& arc) const {
    arc.WriteRaw("guildTable", entries.data(), kTableBytes);
}

void oCGuildAttitudeTable::ReadFromArchive(zCArchiver& arc) {
    // Archivers that read raw bytes without a stored length get exactly the
    // table's size; the values change only when the read completes.
    if (!dynamic_cast<zCArchiverBinSafe*>(&arc)) {
        std::vector<uint8_t> copy = entries;
        arc.ReadRaw("guildTable", copy.data(), kTableBytes);
        entries.swap(copy);
        return;
    }
    // The savegame archiver stores the length: the entry is read into a
    // buffer one byte longer than the table and filled with a marker, so a
    // longer entry overwrites the extra byte and a shorter (or missing) one
    // leaves the marker in the last table byte. A table whose entry (61, 61)
    // really holds the marker value is refused too; scripts use 0 to 4.
    std::vector<uint8_t> buffer(kTableBytes + 1, kMarker);
    arc.ReadRaw("guildTable", buffer.data(), kTableBytes + 1);
    if (buffer[kTableBytes] != kMarker || buffer[kTableBytes - 1] == kMarker) {
        zERR_FAULT("U:GUILDS: the saved guild table has another size than " + zSTRING(int(kTableBytes)) +
                   " bytes; the table keeps its values");
        return;
    }
    std::memcpy(entries.data(), buffer.data(), kTableBytes);
}
