// Mapping an engine path to its host file and opening it: the host-path
// layer (case matching from the cached listings, the real-location check
// against the root, the open beneath the root) against the standard
// library's plain open of the same host path, which does none of that.
#include "platform/fs/fs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace stdfs = std::filesystem;

// A root with a file six folders deep.
struct Tree {
    Tree() {
        root = stdfs::temp_directory_path() / "velkor-fs-bench";
        stdfs::remove_all(root);
        file = root / "Data" / "Worlds" / "North" / "Caves" / "Deep" / "Level.vlk";
        stdfs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "x";
        plat::fs::SetRoot(root.string(), "C:\\GAME");
    }
    ~Tree() {
        plat::fs::ClearRoot();
        stdfs::remove_all(root);
    }
    stdfs::path root, file;
};

void BM_EnginePathOpen(benchmark::State& state) {
    Tree tree;
    for (auto _ : state) {
        std::string host;
        plat::fs::ToHostPath("\\DATA\\WORLDS\\NORTH\\CAVES\\DEEP\\LEVEL.VLK", host);
        std::FILE* f = plat::fs::OpenStream(host, "rb");
        benchmark::DoNotOptimize(f);
        if (f) std::fclose(f);
    }
}
BENCHMARK(BM_EnginePathOpen);

void BM_PlainOpenReference(benchmark::State& state) {
    Tree tree;
    const std::string host = tree.file.string();
    for (auto _ : state) {
        std::FILE* f = std::fopen(host.c_str(), "rb");
        benchmark::DoNotOptimize(f);
        if (f) std::fclose(f);
    }
}
BENCHMARK(BM_PlainOpenReference);

}  // namespace
