/*
 * Exercises a script memory block through typed reads and writes at byte offsets, through copies,
 * handles and owner tags. Each test builds its own blocks and reads back what it wrote, at times
 * as raw bytes. The fixture replaces the fatal routine with a counting one, so a test can also
 * show that no fatal error was raised.
 */
#include "engine/script/zScriptBlock.h"

#include "engine/script/tests/zScript_testsupport.h"

#include <cstring>
#include <memory>

namespace {

struct Npc {
    static inline const char kind = 0;
    // Both kind members hold 0, so only their addresses tell the owner types apart.
    zCScriptBlock block{36, this, &kind};
};
struct Item {
    static inline const char kind = 0;
};

using ScriptBlockTest = ScriptTest;

TEST_F(ScriptBlockTest, TypedMembersKeepTheScriptLayout) {
    zCScriptBlock b(36);
    b.SetInt(0, -15);
    b.SetFloat(24, 2.5f, 1);
    b.SetString(4, "Base");
    // Element 0 is the same slot as the line before, so the text is replaced and the slot still
    // holds handle 1.
    b.SetString(4, "Second", 0);
    EXPECT_EQ(b.GetInt(0), -15);
    EXPECT_FLOAT_EQ(b.GetFloat(24, 1), 2.5f);
    EXPECT_EQ(b.GetString(4), "Second");
    EXPECT_EQ(b.GetString(4 + 20), "");  // never written

    // Ints are little-endian words; a string slot holds the handle 1 and zeros.
    const uint8_t* raw = b.GetBytes();
    const uint8_t minus15[4] = {0xF1, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(raw, minus15, 4), 0);
    const uint8_t slot[20] = {1};
    EXPECT_EQ(std::memcmp(raw + 4, slot, 20), 0);
}

TEST_F(ScriptBlockTest, AccessOutsideTheBlockChangesNothing) {
    zCScriptBlock b(8);
    b.SetInt(8, 1);
    // Element 2 starts at 0 + 2 * 4 = 8, just past the last byte.
    b.SetInt(0, 1, 2);
    // 0xFFFFFFFC + 8 wraps to 4, which lies inside the block; the later read of offset 4 would
    // expose such a write.
    b.SetInt(0xFFFFFFFCu, 1, 2);  // offset + element wraps in 32 bits
    b.SetString(0, "x");          // 20 bytes do not fit
    EXPECT_EQ(b.GetInt(6), 0);
    EXPECT_EQ(b.GetInt(0xFFFFFFFFu), 0);
    EXPECT_EQ(b.GetString(0), "");
    EXPECT_EQ(b.GetInt(0), 0);
    EXPECT_EQ(b.GetInt(4), 0);
    EXPECT_EQ(b.WordAt(5), nullptr);
    EXPECT_EQ(b.StringAt(0), nullptr);
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(ScriptBlockTest, CopiesCarryTextsButNotBindings) {
    zCScriptBlock a(24);
    a.SetString(4, "Bob");
    a.SetInt(0, 3);
    const uint32_t ha = a.GetHandle();

    zCScriptBlock b(a);
    EXPECT_EQ(b.GetString(4), "Bob");
    EXPECT_EQ(b.PeekHandle(), 0u);
    b.SetString(4, "Eve");
    EXPECT_EQ(a.GetString(4), "Bob");

    zCScriptBlock c(4);
    const uint32_t hc = c.GetHandle();
    // Assignment takes over size and texts, growing c from 4 to 24 bytes, while c keeps the handle
    // it already gave out.
    c = b;
    EXPECT_EQ(c.GetSize(), 24u);
    EXPECT_EQ(c.GetString(4), "Eve");
    EXPECT_EQ(c.GetHandle(), hc);
    EXPECT_EQ(zCScriptBlock::FromHandle(ha), &a);
}

TEST_F(ScriptBlockTest, HandleOfADestroyedBlockResolvesToNothing) {
    auto block = std::make_unique<zCScriptBlock>(4);
    const uint32_t h = block->GetHandle();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(zCScriptBlock::FromHandle(h), block.get());
    block.reset();
    EXPECT_EQ(zCScriptBlock::FromHandle(h), nullptr);

    // The slot is used again, under a new generation.
    zCScriptBlock other(4);
    // Asking for this handle first puts a live block in the slot before the stale one is tried
    // again.
    EXPECT_NE(other.GetHandle(), h);
    EXPECT_EQ(zCScriptBlock::FromHandle(h), nullptr);
    EXPECT_EQ(zCScriptBlock::FromHandle(0), nullptr);
    EXPECT_EQ(zCScriptBlock::FromHandle(0xFFFFFFFFu), nullptr);
}

TEST_F(ScriptBlockTest, OwnerIsGivenOnlyToTheRightKind) {
    Npc npc;
    EXPECT_EQ(npc.block.GetOwnerAs<Npc>(&Npc::kind), &npc);
    EXPECT_EQ(npc.block.GetOwnerAs<Item>(&Item::kind), nullptr);
}

TEST_F(ScriptBlockTest, ResizeKeepsTheFrontAndZeroesTheRest) {
    zCScriptBlock b(4);
    b.SetInt(0, 9);
    b.Resize(8);
    EXPECT_EQ(b.GetInt(0), 9);
    EXPECT_EQ(b.GetInt(4), 0);
    b.Clear();
    EXPECT_EQ(b.GetInt(0), 0);
}

}  // namespace
