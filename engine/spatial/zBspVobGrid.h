// zCBspVobGrid: the objects of a crowded BSP leaf filed in a grid of cells,
// so that a box query visits only the objects whose cells it meets instead
// of the whole list of the leaf.
//
// Outdoor leafs are large (about 1000 x 1000 units), and a crowd of objects
// on the terrain shares a few of them: without the grid every collision
// query would test each object of each leaf its box meets. A leaf gets a
// grid once its list grows past kBuildAt objects and loses it again below
// kDropAt (the gap keeps a leaf at the border from building and dropping
// it every frame).
//
// The grid spans the two longest axes of the leaf's box in cells of about
// kCellSize units (at most kMaxCells along an axis); object boxes reaching beyond the leaf's box are clamped into the
// border cells, so every object lands in at least one cell and a query box
// meets the cells of every object box it overlaps. An object is filed in
// every cell its box covers at the time it is placed (the same box that
// chose its leafs), together with that box; the cell range is kept in the
// object's leaf reference
// (zTBspLeafRef::cells) so that it leaves exactly the cells it entered.
// Objects whose box covers more than kWideCells cells, and objects with a
// box that is not a number, sit in one list that every query scans.
//
// The leaf's vobList stays the order of record: a query takes the
// candidates of its cells, tests them like the plain list walk and hands on
// the ones it keeps in the order of their slots in that list, so answers
// are the same, in the same order, with and without a grid.
#pragma once

#include "engine/spatial/zBBox3D.h"

#include <cstdint>
#include <vector>

class zCVob;
struct zTBspLeaf;

class zCBspVobGrid {
public:
    // Units, unless the leaf needs more than kMaxCells. Cells twice or three
    // times the size of a small object: a crowd over a large terrain reads
    // the cell records and entries of every grid each frame, and with
    // smaller cells those alone outgrow the processor's cache (each object
    // is filed in more cells, and each cell is a record and a list of its
    // own).
    static constexpr float kCellSize = 64.0f;
    static constexpr int kMaxCells = 32;  // per axis
    static constexpr size_t kBuildAt = 48;  // objects in a leaf that make it build a grid
    static constexpr size_t kDropAt = 16;  // objects below which it drops the grid
    static constexpr int kWideCells = 64;  // more cells than this: the wide list
    // Cell range code of an object in the wide list.
    static constexpr uint32_t kWide = 0xFFFFFFFFu;

    explicit zCBspVobGrid(const zTAlignedBox3D& leafBox);

    // The packed cell range of a box (x0, x1, y0, y1 a byte each, over the
    // grid's two axes), or kWide.
    uint32_t RangeOf(const zTAlignedBox3D& box) const;
    // Files the object with its box under the box's range (from RangeOf,
    // kept by the caller).
    void Insert(zCVob* vob, const zTAlignedBox3D& box, uint32_t range);
    // Takes the object out of the cells of its range.
    void Remove(zCVob* vob, uint32_t range);

    // Appends every object filed in the cells the box meets whose filed box
    // meets the box, and every wide one, each once.
    void Candidates(const zTAlignedBox3D& box, std::vector<zCVob*>& out) const;

    // Ask the processor to fetch the cells of a range (from RangeOf) ahead
    // of their use, in two steps: the cell records, and (once those are
    // near) the entries filed in them. Neither changes anything.
    void PrefetchCells(uint32_t range) const;
    void PrefetchEntries(uint32_t range) const;
    // Statistics since the program started: leafs the box queries and the
    // rays gathering objects looked into, and the entries they read there
    // (of the grid's cells and wide list, or of the plain list).
    static uint64_t s_leafQueries;
    static uint64_t s_visited;
    // While cleared, the queries walk the leafs' plain lists (the grids are
    // kept up to date all the same): for comparisons and measurements.
    static bool s_queriesUseGrids;

    // Builds the grid of a leaf over its present list (the leaf owns it).
    static void BuildFor(zTBspLeaf* leaf);
    // A new entry of the leaf's list (already appended to vobList and to the
    // object's leaf list): filed in the grid, or the grid is built when the
    // list has grown enough.
    static void OnAdded(zTBspLeaf* leaf, zCVob* vob);
    // The object leaves the leaf (before its entry is taken out of the
    // leaf's list); the grid goes when the list has shrunk enough.
    static void OnRemoved(zTBspLeaf* leaf, zCVob* vob, uint32_t range);

private:
    friend struct zCBspVobGridTestAccess;

    static constexpr uint32_t Pack(int a0, int a1, int b0, int b1) {
        return static_cast<uint32_t>(a0) | static_cast<uint32_t>(a1) << 8 | static_cast<uint32_t>(b0) << 16 |
               static_cast<uint32_t>(b1) << 24;
    }
    int CellOf(int axis, float value) const;

    // The box is the object's box when it was filed, which is its box as
    // long as it stays placed (a changed box is placed anew), kept here so
    // that a query passes over the objects of its cells without reading them.
    // Its first cells follow from it (RangeOf of the same box), so an entry
    // is 32 bytes, two to a cache line.
    struct Entry {
        zTAlignedBox3D box;
        zCVob* vob;
    };
    int axisA = 0, axisB = 2;  // the grid's two axes
    int cellsA = 1, cellsB = 1;  // cells along them
    float originA = 0, originB = 0;  // leaf box minimum on them
    float scaleA = 0, scaleB = 0;  // cells per unit (0 for a flat axis)
    std::vector<std::vector<Entry>> cells;  // cellsA x cellsB, row by row along B
    std::vector<zCVob*> wide;
};

struct zTBspVobGridDeleter {
    void operator()(zCBspVobGrid* grid) const;
};

struct zTBspBase;

// The pending nodes of a tree walk: on the walker's own stack while the
// tree is not deeper than kLocal, on the heap beyond.
class zCBspWalkStack {
public:
    void Push(zTBspBase* node) {
        if (count < kLocal && more.empty()) local[count++] = node;
        else more.push_back(node);
    }
    bool Empty() const { return count == 0 && more.empty(); }
    zTBspBase* Pop() {
        if (!more.empty()) {
            zTBspBase* node = more.back();
            more.pop_back();
            return node;
        }
        return local[--count];
    }

private:
    static constexpr int kLocal = 64;
    zTBspBase* local[kLocal];
    int count = 0;
    std::vector<zTBspBase*> more;
};
