// Route search on a generated grid net of 100 x 100 waypoints (4-neighbour
// ways, a little height noise so that costs differ), compared in the same
// run with a plain Dijkstra over the same graph using std::priority_queue.
// Both answer the same fixed list of random start/target pairs; the way net
// also builds the route object. Target: the net at most 1.5x the Dijkstra.
#include "engine/world/zWaynet.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int kSide = 100;

struct Grid {
    Grid() {
        net = new zCWayNet();
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(0, 30);
        wps.resize(kSide * kSide);
        for (int i = 0; i < kSide; ++i) {
            for (int j = 0; j < kSide; ++j) {
                auto* wp = new zCWaypoint();
                wp->SetName("WP_" + std::to_string(i) + "_" + std::to_string(j));
                wp->SetPositionWorld(zVECTOR3(i * 100.0f, static_cast<float>(noise(rng)), j * 100.0f));
                net->InsertWaypoint(wp);
                wps[static_cast<size_t>(i * kSide + j)] = wp;
            }
        }
        for (int i = 0; i < kSide; ++i) {
            for (int j = 0; j < kSide; ++j) {
                if (i + 1 < kSide) net->CreateWay(At(i, j), At(i + 1, j));
                if (j + 1 < kSide) net->CreateWay(At(i, j), At(i, j + 1));
            }
        }
        // The same graph as adjacency lists, in the way lists' order.
        std::unordered_map<const zCWaypoint*, int> index;
        for (size_t k = 0; k < wps.size(); ++k) index[wps[k]] = static_cast<int>(k);
        adj.resize(wps.size());
        for (size_t k = 0; k < wps.size(); ++k)
            for (zCWay* way : wps[k]->GetWayList())
                adj[k].push_back({index[way->GetGoalWaypoint(wps[k])], way->GetCost()});
        std::uniform_int_distribution<int> pick(0, kSide * kSide - 1);
        for (int q = 0; q < 64; ++q) queries.push_back({pick(rng), pick(rng)});
    }
    ~Grid() { net->Release(); }
    zCWaypoint* At(int i, int j) { return wps[static_cast<size_t>(i * kSide + j)]; }

    zCWayNet* net;
    std::vector<zCWaypoint*> wps;
    std::vector<std::vector<std::pair<int, int>>> adj;
    std::vector<std::pair<int, int>> queries;
};

Grid& TheGrid() {
    static Grid grid;
    return grid;
}

void BM_WaynetRouteSearch(benchmark::State& state) {
    Grid& g = TheGrid();
    size_t q = 0;
    for (auto _ : state) {
        const auto [from, to] = g.queries[q++ % g.queries.size()];
        zCRoute* route = nullptr;
        if (g.net->SearchRoute(g.wps[static_cast<size_t>(from)], g.wps[static_cast<size_t>(to)], nullptr))
            route = g.net->CreateRoute(g.wps[static_cast<size_t>(to)]);
        benchmark::DoNotOptimize(route);
        delete route;
    }
}
BENCHMARK(BM_WaynetRouteSearch);

void BM_PlainDijkstra(benchmark::State& state) {
    Grid& g = TheGrid();
    const size_t n = g.wps.size();
    std::vector<int> dist(n);
    std::vector<int> parent(n);
    size_t q = 0;
    for (auto _ : state) {
        const auto [from, to] = g.queries[q++ % g.queries.size()];
        std::fill(dist.begin(), dist.end(), std::numeric_limits<int>::max());
        using Item = std::pair<int, int>;  // distance, node
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        dist[static_cast<size_t>(from)] = 0;
        parent[static_cast<size_t>(from)] = -1;
        open.push({0, from});
        while (!open.empty()) {
            const auto [d, node] = open.top();
            open.pop();
            if (node == to) break;
            if (d > dist[static_cast<size_t>(node)]) continue;
            for (const auto& [next, cost] : g.adj[static_cast<size_t>(node)]) {
                const int nd = d + cost;
                if (nd < dist[static_cast<size_t>(next)]) {
                    dist[static_cast<size_t>(next)] = nd;
                    parent[static_cast<size_t>(next)] = node;
                    open.push({nd, next});
                }
            }
        }
        // The route as a list of nodes, as the way net builds its route.
        std::vector<int> route;
        for (int node = to; node >= 0 && dist[static_cast<size_t>(to)] != std::numeric_limits<int>::max();
             node = parent[static_cast<size_t>(node)])
            route.push_back(node);
        benchmark::DoNotOptimize(route.data());
    }
}
BENCHMARK(BM_PlainDijkstra);

}  // namespace

BENCHMARK_MAIN();
