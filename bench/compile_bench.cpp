// The script compiler against Lua 5.4's parser (luaL_loadbuffer) on an
// equivalent program: a class, a prototype and, per unit, a function (a
// local, arithmetic, an IF / ELSE IF / ELSE chain, a call of the previous
// unit's function) and an instance (members, a string, a function
// reference). Scale 1 is 2,600 units; the benchmarks report the real line
// counts of both programs.
//
//   BM_CompileAndLink/N   compile and link at scale N (1, 4, 16)
//   BM_LuaLoad/N          luaL_loadbuffer of the Lua program at scale N
//   BM_CompileRatio/N     both, alternating, timed by the thread's CPU clock:
//                         "ratio" = compile time / Lua's (target: at most 2),
//                         "peak_ratio" = peak heap bytes / Lua's (at most 3)
//   BM_CompileGrowth      compile times at scales 1, 4 and 16 in each
//                         iteration: "growth4" = time(4) / time(1),
//                         "growth16" = time(16) / time(4), medians with
//                         their min and max (target: at most 4.3 each);
//                         "lua_growth4/16" the same of Lua's loads
//   BM_FreshProcess/N     one compile in a new process of this program, page
//                         faults of a fresh heap included, beside one Lua load
//                         in a new process of its own (three of each,
//                         alternating; medians). Both read their source from
//                         a file into a buffer of its size; "peak_MB" is the
//                         process's peak resident size (VmHWM) above its
//                         resident size before the compile, "peak_ratio"
//                         ours / Lua's.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#ifdef VELKOR_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

// ---------------------------------------------------------------------------
// Heap accounting: live bytes and their peak, for this program's allocations.

namespace {
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void NoteAlloc(int64_t n) {
    const int64_t now = liveBytes.fetch_add(n, std::memory_order_relaxed) + n;
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Every block carries its size in front of it.
constexpr size_t kHeader = alignof(std::max_align_t);

void* CountedAlloc(size_t n) {
    void* p = std::malloc(n + kHeader);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    NoteAlloc(static_cast<int64_t>(n));
    return static_cast<char*>(p) + kHeader;
}

void CountedFree(void* p) {
    if (!p) return;
    char* base = static_cast<char*>(p) - kHeader;
    NoteAlloc(-static_cast<int64_t>(*reinterpret_cast<size_t*>(base)));
    std::free(base);
}
}  // namespace

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

constexpr int kUnits = 2600;

int CountLines(const std::string& s) {
    int lines = 0;
    for (char c : s) lines += c == '\n';
    return lines;
}

std::string GenerateSource(int units) {
    std::string s;
    s += "CLASS C_NPC\n{\n    VAR INT HP;\n    VAR INT ATTR[8];\n    VAR STRING NAME;\n    VAR FUNC DAILY;\n};\n";
    s += "PROTOTYPE P_NPC (C_NPC)\n{\n    HP = 10;\n    NAME = \"npc\";\n};\n";
    s += "CONST INT LIMITS[4] = {10, 20, 30, 10 * 4};\n";
    for (int i = 0; i < units; ++i) {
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
    return s;
}

// The same program in Lua: the prototype and instances are tables.
std::string GenerateLua(int units) {
    std::string s;
    s += "local C_NPC = {\n    HP = 0,\n    ATTR = {},\n    NAME = \"\",\n    DAILY = nil,\n}\n";
    s += "local P_NPC = {\n    HP = 10,\n    NAME = \"npc\",\n}\n";
    s += "LIMITS = {10, 20, 30, 10 * 4}\n";
    for (int i = 0; i < units; ++i) {
        const std::string n = std::to_string(i);
        s += "-- unit " + n + "\n";
        s += "function F_" + n + "(a, b)\n";
        s += "    local t\n";
        s += "    t = a * 3 + b - " + n + "\n";
        s += "    if t > LIMITS[4]\n    then\n        t = t // 2\n";
        s += "    elseif t < 0\n    then\n        t = -t\n";
        s += "    else\n        t = t + 1\n    end\n";
        s += i > 0 ? "    return t + F_" + std::to_string(i - 1) + "(a, 1)\n" : "    return t\n";
        s += "end\n";
        s += "NPC_" + n + " = setmetatable(\n{\n";
        s += "    HP = " + n + ",\n";
        s += "    ATTR = {\n        [4] = F_" + n + "(2, 3)\n    },\n";
        s += "    NAME = \"Npc number " + n + "\",\n";
        s += "    DAILY = F_" + n + ",\n";
        s += "},\n{ __index = P_NPC }\n)\n";
    }
    return s;
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void IgnoreFatal() {}

// One compile and link; false (and the error in the state) on failure.
bool CompileOnce(const zSTRING& source, benchmark::State* state) {
    zerr.onFatal = &IgnoreFatal;
    zCScriptParser parser(1000);
    if (parser.CompileSourceText("BENCH.D", source) != 0 || parser.LinkCode() != 0) {
        if (state) state->SkipWithError(zScriptLastError().c_str());
        return false;
    }
    benchmark::DoNotOptimize(parser.GetCodeStack().GetSize());
    return true;
}

// Peak heap bytes of a call, above what was live before it.
template <class F>
int64_t PeakOf(F&& f) {
    const int64_t before = liveBytes.load();
    peakBytes.store(before);
    f();
    return peakBytes.load() - before;
}

void BM_CompileAndLink(benchmark::State& state) {
    const zSTRING source = GenerateSource(kUnits * static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!CompileOnce(source, &state)) break;
    }
    state.counters["lines"] = CountLines(source);
    state.counters["lines/s"] = benchmark::Counter(CountLines(source), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompileAndLink)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// The fresh-process run: the program started again with these variables set
// reads the named source file, compiles it once (or loads it as Lua) and
// writes its CPU seconds, its resident size before the compile and its peak
// resident size (kB, from /proc/self/status) to the output file.
int64_t StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atoll(line.c_str() + n + 1);
    return -1;
}

int RunFreshChild(const char* job, const char* source, const char* out) {
    std::ifstream in(source, std::ios::binary | std::ios::ate);
    const std::streamsize size = in.tellg();
    if (!in || size < 0) return 1;
    std::string text(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), size)) return 1;
    double seconds = -1;
    const int64_t before = StatusKilobytes("VmRSS");
    if (job[0] == 'C') {
        const zSTRING zsource(std::move(text));
        const double t0 = ThreadSeconds();
        if (CompileOnce(zsource, nullptr)) seconds = ThreadSeconds() - t0;
    }
#ifdef VELKOR_HAVE_LUA
    if (job[0] == 'L') {
        const double t0 = ThreadSeconds();
        lua_State* L = luaL_newstate();
        if (luaL_loadbuffer(L, text.data(), text.size(), "bench") == LUA_OK) seconds = ThreadSeconds() - t0;
        lua_close(L);
    }
#endif
    std::ofstream(out) << seconds << " " << before << " " << StatusKilobytes("VmHWM") << "\n";
    return seconds < 0 ? 1 : 0;
}

std::string selfPath;

struct FreshResult {
    double seconds = -1;
    double peakMB = -1;  // peak resident size above the size before the compile
};

FreshResult RunFresh(char kind, const std::string& sourceFile) {
    if (selfPath.empty()) {
        char buf[4096];
        std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
        const size_t n = f ? std::fread(buf, 1, sizeof(buf) - 1, f) : 0;
        if (f) std::fclose(f);
        buf[n] = 0;
        selfPath = buf;
    }
    const std::string out = "/tmp/velkor_compile_once_" + std::to_string(std::rand()) + ".txt";
    const std::string cmd = "VELKOR_COMPILE_ONCE=" + std::string(1, kind) + " VELKOR_COMPILE_ONCE_SOURCE='" +
                            sourceFile + "' VELKOR_COMPILE_ONCE_OUT=" + out + " '" + selfPath + "' >/dev/null 2>&1";
    FreshResult r;
    if (std::system(cmd.c_str()) == 0) {
        int64_t before = 0, peak = 0;
        std::ifstream(out) >> r.seconds >> before >> peak;
        r.peakMB = static_cast<double>(peak - before) * 1024.0 / 1e6;
    }
    std::remove(out.c_str());
    return r;
}

#ifdef VELKOR_HAVE_LUA
// Lua's allocator with the same accounting.
void* LuaAlloc(void*, void* ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        if (ptr) NoteAlloc(-static_cast<int64_t>(osize));
        std::free(ptr);
        return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    if (p) NoteAlloc(static_cast<int64_t>(nsize) - (ptr ? static_cast<int64_t>(osize) : 0));
    return p;
}

bool LuaLoadOnce(const std::string& source) {
    lua_State* L = lua_newstate(&LuaAlloc, nullptr);
    const bool ok = luaL_loadbuffer(L, source.data(), source.size(), "bench") == LUA_OK;
    lua_close(L);
    return ok;
}

void BM_LuaLoad(benchmark::State& state) {
    const std::string source = GenerateLua(kUnits * static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!LuaLoadOnce(source)) {
            state.SkipWithError("lua program not loaded");
            break;
        }
    }
    state.counters["lines"] = CountLines(source);
}
BENCHMARK(BM_LuaLoad)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_CompileRatio(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    const zSTRING source = GenerateSource(kUnits * scale);
    const std::string lua = GenerateLua(kUnits * scale);
    std::vector<double> ratios;
    int64_t peak = 0, luaPeak = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        peak = PeakOf([&] { CompileOnce(source, &state); });
        const double t1 = ThreadSeconds();
        luaPeak = PeakOf([&] { LuaLoadOnce(lua); });
        const double t2 = ThreadSeconds();
        ratios.push_back((t1 - t0) / (t2 - t1));
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["lua_peak_MB"] = static_cast<double>(luaPeak) / 1e6;
    state.counters["peak_ratio"] = static_cast<double>(peak) / static_cast<double>(luaPeak);
    state.counters["lines"] = CountLines(source);
    state.counters["lua_lines"] = CountLines(lua);
}
BENCHMARK(BM_CompileRatio)->Arg(1)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileRatio)->Arg(4)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileRatio)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

// Median, min and max of a list, as counters named after it.
void ReportSpread(benchmark::State& state, const std::string& name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    state.counters[name] = v[v.size() / 2];
    state.counters[name + "_min"] = v.front();
    state.counters[name + "_max"] = v.back();
}

void BM_CompileGrowth(benchmark::State& state) {
    const zSTRING sources[3] = {GenerateSource(kUnits), GenerateSource(kUnits * 4), GenerateSource(kUnits * 16)};
#ifdef VELKOR_HAVE_LUA
    const std::string lua[3] = {GenerateLua(kUnits), GenerateLua(kUnits * 4), GenerateLua(kUnits * 16)};
    std::vector<double> luaGrowth4, luaGrowth16;
#endif
    // Each iteration compiles all three sizes (and loads the Lua programs of
    // the same sizes), so its ratios come from times taken close together.
    std::vector<double> growth4, growth16;
    for (auto _ : state) {
        double times[3];
        for (int i = 0; i < 3; ++i) {
            const double t0 = ThreadSeconds();
            CompileOnce(sources[i], &state);
            times[i] = ThreadSeconds() - t0;
        }
        growth4.push_back(times[1] / times[0]);
        growth16.push_back(times[2] / times[1]);
#ifdef VELKOR_HAVE_LUA
        for (int i = 0; i < 3; ++i) {
            const double t0 = ThreadSeconds();
            LuaLoadOnce(lua[i]);
            times[i] = ThreadSeconds() - t0;
        }
        luaGrowth4.push_back(times[1] / times[0]);
        luaGrowth16.push_back(times[2] / times[1]);
#endif
    }
    ReportSpread(state, "growth4", growth4);
    ReportSpread(state, "growth16", growth16);
#ifdef VELKOR_HAVE_LUA
    ReportSpread(state, "lua_growth4", luaGrowth4);
    ReportSpread(state, "lua_growth16", luaGrowth16);
#endif
    state.counters["lines1"] = CountLines(sources[0]);
    state.counters["lines4"] = CountLines(sources[1]);
    state.counters["lines16"] = CountLines(sources[2]);
}
BENCHMARK(BM_CompileGrowth)->Iterations(7)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_FreshProcess(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    const zSTRING source = GenerateSource(kUnits * scale);
    const std::string tag = std::to_string(std::rand());
    const std::string ourFile = "/tmp/velkor_compile_source_" + tag + ".d";
    std::ofstream(ourFile, std::ios::binary) << static_cast<const std::string&>(source);
#ifdef VELKOR_HAVE_LUA
    const std::string lua = GenerateLua(kUnits * scale);
    const std::string luaFile = "/tmp/velkor_compile_source_" + tag + ".lua";
    std::ofstream(luaFile, std::ios::binary) << lua;
#endif
    std::vector<double> compile, compilePeak;
    [[maybe_unused]] std::vector<double> luaTime, luaPeak;
    for (auto _ : state) {
        for (int run = 0; run < 3; ++run) {
            const FreshResult c = RunFresh('C', ourFile);
            compile.push_back(c.seconds);
            compilePeak.push_back(c.peakMB);
#ifdef VELKOR_HAVE_LUA
            const FreshResult l = RunFresh('L', luaFile);
            luaTime.push_back(l.seconds);
            luaPeak.push_back(l.peakMB);
#endif
        }
    }
    std::remove(ourFile.c_str());
#ifdef VELKOR_HAVE_LUA
    std::remove(luaFile.c_str());
#endif
    const double c = Median(compile), cp = Median(compilePeak);
    if (c < 0) state.SkipWithError("the fresh process failed");
    state.counters["lines"] = CountLines(source);
    state.counters["compile_ms"] = c * 1e3;
    state.counters["peak_MB"] = cp;
#ifdef VELKOR_HAVE_LUA
    const double l = Median(luaTime), lp = Median(luaPeak);
    state.counters["lua_lines"] = CountLines(lua);
    state.counters["lua_ms"] = l * 1e3;
    state.counters["lua_peak_MB"] = lp;
    if (l > 0) state.counters["ratio"] = c / l;
    if (lp > 0) state.counters["peak_ratio"] = cp / lp;
#endif
}
BENCHMARK(BM_FreshProcess)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const char* job = std::getenv("VELKOR_COMPILE_ONCE");
    const char* source = std::getenv("VELKOR_COMPILE_ONCE_SOURCE");
    const char* out = std::getenv("VELKOR_COMPILE_ONCE_OUT");
    if (job && source && out) return RunFreshChild(job, source, out);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
