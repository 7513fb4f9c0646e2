// The cost of the external script functions against plain script code, and
// of the guild table against a plain byte array, each measured side by side
// in one run:
//
// - BM_ExternalsAgainstScriptFunctions: a compiled script function makes 100
//   calls of cheap externals ("Npc_GetTrueGuild", "ConcatStrings",
//   "IntToString"); the same function calling script-defined functions of
//   the same signatures is the reference. 10^4 runs each, 10^6 calls. The
//   target: the "ratio" counter at most 2.
// - BM_AttitudeAgainstByteArray: AttitudeBetween over a seeded sequence of
//   guild pairs against the same loop reading a plain 62 x 62 byte array.
//   The target: "ratio" at most 3.
#include "engine/foundation/zObjectFactory.h"
#include "engine/script/zParser.h"
#include "game/bindings/oGameExternal.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGuilds.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One loop body: the three calls of a group, repeated.
std::string Body(const char* guild, const char* concat, const char* itos) {
    std::string body;
    for (int i = 0; i < 100 / 4; ++i) {
        body += std::string("  R = ") + guild + "(N); R = " + guild + "(N);\n";
        body += std::string("  S = ") + concat + "(S, \"x\");\n";
        body += std::string("  S = ") + itos + "(R);\n";
    }
    return body;
}

std::string Script() {
    return std::string(
               "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT REST[134]; };\n"
               "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC); INSTANCE N(C_NPC);\n"
               "VAR INT R; VAR STRING S;\n"
               "FUNC INT S_GUILD(VAR C_NPC NPC) { RETURN 0; };\n"
               "FUNC STRING S_CONCAT(VAR STRING A, VAR STRING B) { RETURN A; };\n"
               "FUNC STRING S_ITOS(VAR INT I) { RETURN \"1\"; };\n"
               "FUNC VOID EXTERNALS() {\n") +
           Body("NPC_GETTRUEGUILD", "CONCATSTRINGS", "INTTOSTRING") + "};\nFUNC VOID SCRIPTED() {\n" +
           Body("S_GUILD", "S_CONCAT", "S_ITOS") + "};\n";
}

struct Session {
    Session() {
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        game = new oCGame();
        ogame = game;
        zCScriptParser& p = game->GetGameParser();
        oCGame::RegisterScriptFunctions(p);
        p.CompileSourceText("BENCH.D", Script());
        p.LinkCode();
        npc = new oCNpc;
        p.BindInstance("N", npc->GetScriptBlock());
        externals = p.FindSymbolIndex("EXTERNALS");
        scripted = p.FindSymbolIndex("SCRIPTED");
    }
    ~Session() {
        game->GetGameParser().BindInstance("N", nullptr);
        npc->Release();
        delete game;
        ogame = nullptr;
        oCGame::SetScriptFunctionRegistrar(nullptr);
    }
    double Seconds(int function, int runs) {
        zCScriptParser& p = game->GetGameParser();
        const auto start = Clock::now();
        for (int i = 0; i < runs; ++i) {
            // The string grows by one letter per call: start it afresh.
            p.FindSymbol("S")->SetStringValue("");
            p.CallScriptFunction(function);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    oCGame* game = nullptr;
    oCNpc* npc = nullptr;
    int externals = -1;
    int scripted = -1;
};

void BM_ExternalsAgainstScriptFunctions(benchmark::State& state) {
    Session session;
    constexpr int kRuns = 10000;  // x 100 calls
    double ext = 0, ref = 0;
    for (auto _ : state) {
        ext += session.Seconds(session.externals, kRuns);
        ref += session.Seconds(session.scripted, kRuns);
    }
    state.counters["ratio"] = ref > 0 ? ext / ref : 0;
    state.counters["ns_per_external"] = ext * 1e9 / (double(state.iterations()) * kRuns * 100);
}
BENCHMARK(BM_ExternalsAgainstScriptFunctions)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AttitudeAgainstByteArray(benchmark::State& state) {
    oCGuildAttitudeTable table(nullptr);
    std::array<uint8_t, 62 * 62> plain{};
    std::mt19937 random(20261216);
    for (int a = 0; a < 62; ++a)
        for (int b = 0; b < 62; ++b) {
            const int value = static_cast<int>(random() % 5);
            table.SetAttitude(a, b, value);
            plain[static_cast<size_t>(b * 62 + a)] = static_cast<uint8_t>(value);
        }
    std::vector<std::pair<int, int>> pairs(1 << 16);
    for (auto& [a, b] : pairs) {
        a = static_cast<int>(random() % 62);
        b = static_cast<int>(random() % 62);
    }
    constexpr int kRounds = 100;
    double tableSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        long long sum = 0;
        auto start = Clock::now();
        for (int r = 0; r < kRounds; ++r)
            for (const auto& [a, b] : pairs) sum += table.AttitudeBetween(a, b);
        tableSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(sum);
        start = Clock::now();
        for (int r = 0; r < kRounds; ++r)
            for (const auto& [a, b] : pairs) sum += plain[static_cast<size_t>(b * 62 + a)];
        plainSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ratio"] = plainSeconds > 0 ? tableSeconds / plainSeconds : 0;
}
BENCHMARK(BM_AttitudeAgainstByteArray)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
