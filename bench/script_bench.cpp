// The script machine against Lua 5.4: engine calls of a small script
// function that does integer arithmetic and calls one external function.
//
//   FUNC INT F(VAR INT A, VAR INT B) { RETURN EXT(A * B + A - B); };
//   function f(a, b) return ext(a * b + a - b) end
//
// Both sides call from C++ with two ints and read an int result; EXT / ext
// is a C++ function that adds 1 to its argument. BM_RatioToLua reports the
// ratio of the two times measured side by side (median, min and max of ten
// repetitions); the target is a ratio of at most 1.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#ifdef VELKOR_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

void PutInt(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

struct Sym {
    const char* name;
    int32_t address;
    int32_t descriptor;
    bool hasContents;
    int32_t contents;
    int32_t parent;
};

// A compiled script file with INSTANCE_HELP, EXT (external, one int), F with
// parameters A and B, and G (the same arithmetic without the external).
std::vector<uint8_t> BuildScript() {
    std::vector<uint8_t> code;
    auto op = [&code](uint8_t o) { code.push_back(o); };
    auto opi = [&code](uint8_t o, int32_t v) {
        code.push_back(o);
        PutInt(code, v);
    };
    enum { HELP, EXT, EXTPAR, F, FA, FB, G, GA, GB };
    auto body = [&](int a, int b, bool external) {
        opi(65, b), op(9), opi(65, a), op(9);                      // take the parameters
        opi(65, b), opi(65, a), opi(65, b), opi(65, a), op(2), op(0), op(1);  // A * B + A - B
        if (external) opi(62, EXT);
        op(60);
    };
    const int32_t fPos = 0;
    body(FA, FB, true);
    const int32_t gPos = static_cast<int32_t>(code.size());
    body(GA, GB, false);

    const Sym syms[] = {
        {"\xFF" "INSTANCE_HELP", 0, 0x7001, true, 0, -1},
        {"EXT", 2, 0x0B5001, true, 0, -1},
        {"EXT.PAR0", 0, 0x2000, false, 0, -1},
        {"F", 2, 0x035002, true, fPos, -1},
        {"F.A", 0, 0x2001, true, 0, -1},
        {"F.B", 0, 0x2001, true, 0, -1},
        {"G", 2, 0x035002, true, gPos, -1},
        {"G.A", 0, 0x2001, true, 0, -1},
        {"G.B", 0, 0x2001, true, 0, -1},
    };
    std::vector<uint8_t> out;
    out.push_back('2');
    PutInt(out, 9);
    for (int i : {EXT, EXTPAR, F, FA, FB, G, GA, GB, HELP}) PutInt(out, i);
    for (const Sym& s : syms) {
        PutInt(out, 1);
        out.insert(out.end(), s.name, s.name + std::strlen(s.name));
        out.push_back('\n');
        PutInt(out, s.address);
        PutInt(out, s.descriptor);
        for (int i = 0; i < 5; ++i) PutInt(out, 0);
        if (s.hasContents) PutInt(out, s.contents);
        PutInt(out, s.parent);
    }
    PutInt(out, static_cast<int32_t>(code.size()));
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

int ScriptExt() {
    zCScriptParser* p = zCScriptParser::GetCurrent();
    int x;
    p->PopInt(x);
    p->ReturnInt(x + 1);
    return 0;
}

void BM_ScriptCall(benchmark::State& state, const char* function) {
    zCScriptParser parser(100);
    parser.RegisterExternal("EXT", &ScriptExt, 2, 2, 0);
    const std::vector<uint8_t> bytes = BuildScript();
    if (parser.ReadCompiledFromMemory(bytes.data(), bytes.size()) != 0) {
        state.SkipWithError("script not loaded");
        return;
    }
    const int index = parser.FindSymbolIndex(function);
    int a = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        sum += *parser.CallScriptFunction(index, a, 3);
        ++a;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

#ifdef VELKOR_HAVE_LUA
int LuaExt(lua_State* L) {
    lua_pushinteger(L, luaL_checkinteger(L, 1) + 1);
    return 1;
}

void BM_LuaCall(benchmark::State& state, const char* function) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "ext", &LuaExt);
    if (luaL_dostring(L, "function f(a, b) return ext(a * b + a - b) end\n"
                         "function g(a, b) return a * b + a - b end\n") != LUA_OK) {
        state.SkipWithError("lua chunk failed");
        lua_close(L);
        return;
    }
    lua_getglobal(L, function);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_Integer a = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, a);
        lua_pushinteger(L, 3);
        lua_call(L, 2, 1);
        sum += lua_tointeger(L, -1);
        lua_pop(L, 1);
        ++a;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    lua_close(L);
}
BENCHMARK_CAPTURE(BM_LuaCall, arithmetic_and_external, "f")->Iterations(1000000);
BENCHMARK_CAPTURE(BM_LuaCall, arithmetic_only, "g")->Iterations(1000000);

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The ratio itself: blocks of calls of the script function and of the Lua
// function alternate in one loop, each block timed by the thread's CPU
// clock, so that both sides see the same machine load. "ratio" is the
// script's time over Lua's (below 1: the script machine is faster).
void BM_RatioToLua(benchmark::State& state, const char* function, const char* luaFunction) {
    zCScriptParser parser(100);
    parser.RegisterExternal("EXT", &ScriptExt, 2, 2, 0);
    const std::vector<uint8_t> bytes = BuildScript();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "ext", &LuaExt);
    if (parser.ReadCompiledFromMemory(bytes.data(), bytes.size()) != 0 ||
        luaL_dostring(L, "function f(a, b) return ext(a * b + a - b) end\n"
                         "function g(a, b) return a * b + a - b end\n") != LUA_OK) {
        state.SkipWithError("scripts not loaded");
        lua_close(L);
        return;
    }
    const int index = parser.FindSymbolIndex(function);
    lua_getglobal(L, luaFunction);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // Short blocks, so that a change of the machine's load falls on both
    // sides alike; the ratio of a repetition is the median of the blocks'.
    constexpr int kBlock = 1000;
    double scriptTime = 0, luaTime = 0;
    int64_t scriptSum = 0, luaSum = 0;
    std::vector<double> ratios;
    ratios.reserve(static_cast<size_t>(state.max_iterations));
    int a = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        for (int i = 0; i < kBlock; ++i) scriptSum += *parser.CallScriptFunction(index, a + i, 3);
        const double t1 = ThreadSeconds();
        for (int i = 0; i < kBlock; ++i) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            lua_pushinteger(L, a + i);
            lua_pushinteger(L, 3);
            lua_call(L, 2, 1);
            luaSum += lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
        const double t2 = ThreadSeconds();
        scriptTime += t1 - t0;
        luaTime += t2 - t1;
        if (t2 > t1) ratios.push_back((t1 - t0) / (t2 - t1));
        a += kBlock;
    }
    if (scriptSum != luaSum) state.SkipWithError("the two sides computed different results");
    const double calls = static_cast<double>(state.iterations()) * kBlock;
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["script_ns"] = scriptTime * 1e9 / calls;
    state.counters["lua_ns"] = luaTime * 1e9 / calls;
    lua_close(L);
}

double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double MaxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

BENCHMARK_CAPTURE(BM_RatioToLua, arithmetic_and_external, "F", "f")
    ->Iterations(1000)->Repetitions(10)->ComputeStatistics("min", MinOf)->ComputeStatistics("max", MaxOf);
BENCHMARK_CAPTURE(BM_RatioToLua, arithmetic_only, "G", "g")
    ->Iterations(1000)->Repetitions(10)->ComputeStatistics("min", MinOf)->ComputeStatistics("max", MaxOf);
#endif

BENCHMARK_CAPTURE(BM_ScriptCall, arithmetic_and_external, "F")->Iterations(1000000);
BENCHMARK_CAPTURE(BM_ScriptCall, arithmetic_only, "G")->Iterations(1000000);

}  // namespace
