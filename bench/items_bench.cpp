// NPC inventories and their packed text.
//
// BM_PackWriteReadUnpack packs the inventories of N NPCs (50 stacks each),
// writes them to a savegame archive, reads them into other NPCs and unpacks
// them again, at N = 50 and 500: the cost per NPC should grow by at most 1.5x.
// BM_GetAmountInPackedText asks for the amount of an instance whose entry
// stands at the end of a packed text of E entries, at E = 100 and 1,000: the
// cost per entry should grow by at most 1.5x (no quadratic step).
#include "bench/item_session.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/tests/oItems_fixture.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const char* const kKinds[] = {"ITMW_SWORD",    "ITMW_AXE",    "ITRW_BOW",      "ITAR_LEATHER", "ITAR_HELMET",
                              "ITRU_FIREBOLT", "ITWR_LETTER", "ITMI_GOLDRING", "ITKE_KEY",     "ITLSTORCHBURNING"};

struct Session : itembench::ItemSession {
    oCNpc* NewNpc() { return static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1); }
    void Fill(oCNpc* npc) {
        for (int i = 0; i < 50; ++i) {
            zCVob* item = world->CreateVobFromInstance(oCWorld::kKindItem, kKinds[i % 10]);
            npc->QueryInventory().Insert(static_cast<oCItem*>(item));
            item->Release();
        }
    }
};

void BM_PackWriteReadUnpack(benchmark::State& state) {
    Session session;
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<oCNpc*> npcs, copies;
    for (size_t i = 0; i < n; ++i) {
        npcs.push_back(session.NewNpc());
        copies.push_back(session.NewNpc());
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (oCNpc* npc : npcs) session.Fill(npc);
        state.ResumeTiming();
        zCBuffer buffer(1 << 16);
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BIN_SAFE, 1, 0);
        for (size_t i = 0; i < n; ++i) {
            out->WriteChunkStart(("npc" + std::to_string(i)).c_str(), 0);
            npcs[i]->QueryInventory().WriteToArchive(*out);
            out->WriteChunkEnd();
        }
        out->Close();
        out->Release();
        buffer.Rewind();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        for (size_t i = 0; i < n; ++i) {
            in->ReadChunkStart(("npc" + std::to_string(i)).c_str());
            copies[i]->QueryInventory().ClearInventory();
            copies[i]->QueryInventory().ReadFromArchive(*in);
            copies[i]->QueryInventory().UnpackAll();
        }
        in->Close();
        in->Release();
        state.PauseTiming();
        for (size_t i = 0; i < n; ++i) {
            npcs[i]->QueryInventory().ClearInventory();
            copies[i]->QueryInventory().ClearInventory();
        }
        session.world->DeleteGameLists();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    for (oCNpc* npc : npcs) npc->Release();
    for (oCNpc* npc : copies) npc->Release();
}
BENCHMARK(BM_PackWriteReadUnpack)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_GetAmountInPackedText(benchmark::State& state) {
    Session session;
    const auto entries = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < entries - 1; ++i) text += std::string(kKinds[i % 10]) + ":1,";
    text += "ITMI_GOLD:5";
    const zSTRING packed(text.c_str());
    oCNpc* npc = session.NewNpc();
    oCNpcInventory& inv = npc->QueryInventory();
    const int gold = session.game->GetGameParser().FindSymbolIndex("ITMI_GOLD");
    for (auto _ : state) {
        inv.SetPacked(packed);
        benchmark::DoNotOptimize(inv.GetAmount(gold));
        inv.ClearInventory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * entries);
    npc->Release();
}
BENCHMARK(BM_GetAmountInPackedText)->Arg(100)->Arg(1000);

}  // namespace
