// A writer of small levels in the published BSP format of version 29, for
// tests and fuzz seeds: vertices, planes, edges, surface edges, faces, one
// world model and an entity text, in Quake space.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bsplevel {

struct Face {
    uint16_t plane = 0;
    int16_t side = 0;
    std::vector<int32_t> surfEdges;
};

struct Level {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 4>> planes;  // normal, distance
    std::vector<std::array<uint16_t, 2>> edges{{0, 0}};  // edge 0 is never used
    std::vector<Face> faces;
    std::string entities;

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> lumps[15];
        for (const auto& p : planes) {
            for (float f : p) F32(lumps[1], f);
            U32(lumps[1], 0);
        }
        for (const auto& v : vertices)
            for (float f : v) F32(lumps[3], f);
        std::vector<int32_t> surfEdges;
        for (const Face& f : faces) {
            U16(lumps[7], f.plane);
            U16(lumps[7], static_cast<uint16_t>(f.side));
            U32(lumps[7], static_cast<uint32_t>(surfEdges.size()));
            U16(lumps[7], static_cast<uint16_t>(f.surfEdges.size()));
            U16(lumps[7], 0);
            U32(lumps[7], 0);
            U32(lumps[7], 0xFFFFFFFFu);
            surfEdges.insert(surfEdges.end(), f.surfEdges.begin(), f.surfEdges.end());
        }
        for (const auto& e : edges) {
            U16(lumps[12], e[0]);
            U16(lumps[12], e[1]);
        }
        for (int32_t e : surfEdges) U32(lumps[13], static_cast<uint32_t>(e));
        // The world model: box, origin, head nodes, leaf count, faces.
        for (int i = 0; i < 9; ++i) F32(lumps[14], 0.0f);
        for (int i = 0; i < 5; ++i) U32(lumps[14], 0);
        U32(lumps[14], 0);
        U32(lumps[14], static_cast<uint32_t>(faces.size()));
        lumps[0].assign(entities.begin(), entities.end());
        std::vector<uint8_t> out;
        U32(out, 29);
        uint32_t at = 4 + 15 * 8;
        for (const auto& lump : lumps) {
            U32(out, at);
            U32(out, static_cast<uint32_t>(lump.size()));
            at += static_cast<uint32_t>(lump.size());
        }
        for (const auto& lump : lumps) out.insert(out.end(), lump.begin(), lump.end());
        return out;
    }

    static void U16(std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void U32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static void F32(std::vector<uint8_t>& out, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(out, bits);
    }
};

// A floor square at z = 0 facing up, a wall at x = 100 facing +x, a wall at
// y = 100 facing -y (its plane's back side), and two light entities (one
// without a "light" key).
inline Level Room() {
    Level level;
    level.vertices = {{0, 0, 0},     {100, 0, 0},     {100, 100, 0}, {0, 100, 0},
                      {100, 0, 100}, {100, 100, 100}, {0, 100, 100}};
    level.planes = {{0, 0, 1, 0}, {1, 0, 0, 100}, {0, 1, 0, 100}};
    // Floor outline v0 v1 v2 v3; wall x: v1 v4 v5 v2; wall y: v2 v5 v6 v3.
    level.edges.push_back({0, 1});  // 1
    level.edges.push_back({1, 2});  // 2
    level.edges.push_back({2, 3});  // 3
    level.edges.push_back({3, 0});  // 4
    level.edges.push_back({1, 4});  // 5
    level.edges.push_back({4, 5});  // 6
    level.edges.push_back({5, 2});  // 7
    level.edges.push_back({5, 6});  // 8
    level.edges.push_back({6, 3});  // 9
    // Seen from the front the corners run clockwise: v0 v3 v2 v1.
    level.faces.push_back({0, 0, {-1, -4, -3, -2}});
    level.faces.push_back({1, 0, {5, 6, 7, -2}});
    level.faces.push_back({2, 1, {-7, 8, 9, -3}});
    level.entities =
        "{\n\"classname\" \"worldspawn\"\n}\n"
        "{\n\"classname\" \"light\"\n\"origin\" \"10 20 30\"\n\"light\" \"300\"\n}\n"
        "{\n\"classname\" \"light\"\n\"origin\" \"-10 0 5\"\n}\n";
    return level;
}

}  // namespace bsplevel
