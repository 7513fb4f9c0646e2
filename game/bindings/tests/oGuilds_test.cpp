// The guild attitude table: filling from the script, bounds, the stored byte,
// the savegame entry and the script functions that read and change it.
#include "game/session/oGuilds.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the place of zerr.onFatal while damaged entries load, so a fatal report comes back to the
// test instead of running the usual handler.
void IgnoreFatal() {}

// A parser whose GIL_ATTITUDES holds `count` elements, element k = (k * 7) % 5.
std::string AttitudeScript(int count) {
    std::string s = "CONST INT GIL_ATTITUDES[" + std::to_string(count) + "] = {";
    // The values cycle 0, 2, 4, 1, 3, so an element read one place off gives a different number.
    for (int k = 0; k < count; ++k) s += (k ? "," : "") + std::to_string((k * 7) % 5);
    return s + "};\n";
}

struct ScriptParser {
    explicit ScriptParser(const std::string& source) {
        // Linking runs only after a clean compile; ok stays false if either step fails.
        ok = p.CompileSourceText("G.D", source) == 0 && p.LinkCode() == 0;
    }
    zCScriptParser p;
    bool ok = false;
};

template <class F>
std::string Written(F&& write) {
    // The archiver is closed before the bytes are copied out. The string is built with an explicit
    // length because the binary data may hold zero bytes.
    zCBuffer buffer(16);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BIN_SAFE, 1);
    write(*arc);
    arc->Close();
    arc->Release();
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

std::string Save(const oCGuildAttitudeTable& t) {
    return Written([&](zCArchiver& arc) { t.WriteToArchive(arc); });
}

void Load(oCGuildAttitudeTable& t, const std::string& bytes) {
    zCBuffer buffer(static_cast<int>(bytes.size()));
    buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    // Writing left the position at the end, so reading has to start over from the front.
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    // A failed ASSERT leaves only Load, not the calling test.
    ASSERT_NE(arc, nullptr);
    t.ReadFromArchive(*arc);
    arc->Close();
    arc->Release();
}

TEST(GuildTable, FilledRowByRowFromAFullScriptArray) {
    ScriptParser s(AttitudeScript(256));
    ASSERT_TRUE(s.ok) << zScriptLastError();
    oCGuildAttitudeTable t(&s.p);
    for (int a = 0; a < 62; ++a)
        for (int b = 0; b < 62; ++b) {
            // The script array is 16 guilds wide, the table 62. Guild 2 towards 3 is element 35,
            // so 245 % 5 = 0; from guild 16 on the default 3 stays.
            const int expected = a < 16 && b < 16 ? ((a * 16 + b) * 7) % 5 : 3;
            ASSERT_EQ(t.AttitudeBetween(a, b), expected) << a << "," << b;
        }
    // Not symmetric unless the array is: element 1 is guild 0 towards 1.
    EXPECT_EQ(t.AttitudeBetween(0, 1), 2);
    EXPECT_EQ(t.AttitudeBetween(1, 0), (16 * 7) % 5);
    // Entry (A, B) lives at B * 62 + A.
    EXPECT_EQ(t.GetEntries()[1 * 62 + 0], 2);
}

TEST(GuildTable, AShortOrMissingArrayFillsOnlyWhatItHolds) {
    // Twenty elements are row 0 and the first four of row 1.
    ScriptParser s(AttitudeScript(20));
    ASSERT_TRUE(s.ok);
    oCGuildAttitudeTable t(&s.p);
    EXPECT_EQ(t.AttitudeBetween(1, 3), (19 * 7) % 5);  // element 19
    EXPECT_EQ(t.AttitudeBetween(1, 4), 3);  // element 20: not in the array
    EXPECT_EQ(t.AttitudeBetween(15, 15), 3);

    ScriptParser none("CONST INT OTHER = 1;\n");
    ASSERT_TRUE(none.ok);
    oCGuildAttitudeTable u(&none.p);
    for (int a = 0; a < 62; ++a) EXPECT_EQ(u.AttitudeBetween(a, 61 - a), 3);
    // A fill that finds no array must leave earlier changes alone, not reset them to 3.
    u.SetAttitude(2, 3, 0);
    u.FillFromScript("GIL_ATTITUDES", &none.p);
    EXPECT_EQ(u.AttitudeBetween(2, 3), 0);
}

TEST(GuildTable, GuildsOutsideTheTableReadTwoAndWriteNothing) {
    oCGuildAttitudeTable t(nullptr);
    const int outside[][2] = {{62, 0}, {0, 62}, {-1, 5}, {5, -1}, {1000, 1000}, {-2147483647 - 1, 0}};
    // The whole table is compared because a missing bounds check could hit a valid entry: (62, 0)
    // would land at index 62, which belongs to (0, 1).
    const std::vector<uint8_t> before(t.GetEntries(), t.GetEntries() + 62 * 62);
    for (const auto& g : outside) {
        EXPECT_EQ(t.AttitudeBetween(g[0], g[1]), 2);
        t.SetAttitude(g[0], g[1], 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(t.GetEntries(), t.GetEntries() + 62 * 62), before);
    // Entries are unsigned bytes: 260 wraps to 4, and -1 reads back as 255.
    t.SetAttitude(61, 0, 260);
    EXPECT_EQ(t.AttitudeBetween(61, 0), 4);
    t.SetAttitude(0, 61, -1);
    EXPECT_EQ(t.AttitudeBetween(0, 61), 255);
}

TEST(GuildTable, ASavegameKeepsScriptChangesAndADamagedEntryKeepsTheValues) {
    oCGuildAttitudeTable saved(nullptr);
    saved.SetAttitude(4, 9, 0);
    // Guilds above 15 lie beyond the script's array but are saved too.
    saved.SetAttitude(40, 50, 1);
    const std::string bytes = Save(saved);

    oCGuildAttitudeTable loaded(nullptr);
    Load(loaded, bytes);
    EXPECT_EQ(std::vector<uint8_t>(loaded.GetEntries(), loaded.GetEntries() + 62 * 62),
              std::vector<uint8_t>(saved.GetEntries(), saved.GetEntries() + 62 * 62));

    // An entry of another length: the table keeps its values.
    const auto oldFatal = zerr.onFatal;
    zerr.onFatal = &IgnoreFatal;
    // A full table is 62 * 62 = 3844 bytes, so the last two lengths miss by one either way.
    for (const uint32_t length : {0u, 100u, 3843u, 3845u}) {
        // Filled with 1, which neither checked entry holds, so a partial copy would show at (0,
        // 0).
        const std::vector<uint8_t> raw(length, 1);
        const std::string damaged = Written([&](zCArchiver& arc) { arc.WriteRaw("guildTable", raw.data(), length); });
        oCGuildAttitudeTable t(nullptr);
        t.SetAttitude(7, 7, 0);
        Load(t, damaged);
        EXPECT_EQ(t.AttitudeBetween(7, 7), 0) << length;
        EXPECT_EQ(t.AttitudeBetween(0, 0), 3) << length;
    }
    // zerr is shared with the other tests, so the handler must be put back.
    zerr.onFatal = oldFatal;
}

}  // namespace
