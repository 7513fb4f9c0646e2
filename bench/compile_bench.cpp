// The script compiler: source lines compiled and linked per second on a
// generated script set of a class, a prototype, and thousands of functions
// (locals, IF/ELSE chains, calls) and instances (members, strings, function
// references), about 52,000 lines in all.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kUnits = 2600;

std::string GenerateSource(int& lines) {
    std::string s;
    s += "CLASS C_NPC\n{\n    VAR INT HP;\n    VAR INT ATTR[8];\n    VAR STRING NAME;\n    VAR FUNC DAILY;\n};\n";
    s += "PROTOTYPE P_NPC (C_NPC)\n{\n    HP = 10;\n    NAME = \"npc\";\n};\n";
    s += "CONST INT LIMITS[4] = {10, 20, 30, 10 * 4};\n";
    for (int i = 0; i < kUnits; ++i) {
        const std::string n = std::to_string(i);
        s += "// unit " + n + "\n";
        s += "FUNC INT F_" + n + "(VAR INT A, VAR INT B)\n{\n";
        s += "    VAR INT T;\n";
        s += "    T = A * 3 + B - " + n + ";\n";
        s += "    IF T > LIMITS[3]\n    {\n        T = T / 2;\n    }\n";
        s += "    ELSE IF T < 0\n    {\n        T = -T;\n    }\n";
        s += "    ELSE\n    {\n        T += 1;\n    };\n";
        s += i > 0 ? "    RETURN T + F_" + std::to_string(i - 1) + "(A, 1);\n" : "    RETURN T;\n";
        s += "};\n";
        s += "INSTANCE NPC_" + n + " (P_NPC)\n{\n";
        s += "    HP = " + n + ";\n";
        s += "    ATTR[3] = F_" + n + "(2, 3);\n";
        s += "    NAME = \"Npc number " + n + "\";\n";
        s += "    DAILY = F_" + n + ";\n";
        s += "};\n";
    }
    lines = 0;
    for (char c : s) lines += c == '\n';
    return s;
}

void IgnoreFatal() {}

void BM_CompileAndLink(benchmark::State& state) {
    int lines = 0;
    const std::string source = GenerateSource(lines);
    zerr.onFatal = &IgnoreFatal;
    for (auto _ : state) {
        zCScriptParser parser(1000);
        if (parser.CompileSourceText("BENCH.D", source) != 0 || parser.LinkCode() != 0) {
            state.SkipWithError(zCScriptParser::GetLastErrorText().c_str());
            break;
        }
        benchmark::DoNotOptimize(parser.GetCodeStack().GetSize());
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompileAndLink)->Unit(benchmark::kMillisecond);

}  // namespace
