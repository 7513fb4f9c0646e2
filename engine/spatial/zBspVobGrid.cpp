#include "engine/spatial/zBspVobGrid.h"

#include "engine/spatial/zBspTree.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// zTAlignedBox3D::IsIntersecting without the early outs: all six
// comparisons, combined (a box that is not a number meets nothing either
// way).
inline bool Meets(const zTAlignedBox3D& a, const zTAlignedBox3D& b) {
    return (a.maxs.x >= b.mins.x) & (a.mins.x <= b.maxs.x) & (a.maxs.y >= b.mins.y) & (a.mins.y <= b.maxs.y) &
           (a.maxs.z >= b.mins.z) & (a.mins.z <= b.maxs.z);
}

}  // namespace

uint64_t zCBspVobGrid::s_leafQueries = 0;
uint64_t zCBspVobGrid::s_visited = 0;
bool zCBspVobGrid::s_queriesUseGrids = true;

void zTBspVobGridDeleter::operator()(zCBspVobGrid* grid) const { delete grid; }

zCBspVobGrid::zCBspVobGrid(const zTAlignedBox3D& leafBox) {
    // The two longest axes of the leaf (x and z for a terrain cell).
    float extent[3];
    for (int i = 0; i < 3; ++i) {
        extent[i] = leafBox.maxs[i] - leafBox.mins[i];
        if (!std::isfinite(extent[i]) || extent[i] < 0) extent[i] = 0;
    }
    int shortest = 1;
    if (extent[0] < extent[shortest]) shortest = 0;
    if (extent[2] < extent[shortest]) shortest = 2;
    axisA = shortest == 0 ? 1 : 0;
    axisB = shortest == 2 ? 1 : 2;
    const auto setup = [&](int axis, int& count, float& origin, float& scale) {
        origin = std::isfinite(leafBox.mins[axis]) ? leafBox.mins[axis] : 0.0f;
        count = static_cast<int>(std::clamp(std::ceil(extent[axis] / kCellSize), 1.0f, static_cast<float>(kMaxCells)));
        scale = extent[axis] > 1e-3f ? static_cast<float>(count) / extent[axis] : 0.0f;
    };
    setup(axisA, cellsA, originA, scaleA);
    setup(axisB, cellsB, originB, scaleB);
    cells.resize(static_cast<size_t>(cellsA * cellsB));
}

int zCBspVobGrid::CellOf(int axis, float value) const {
    const bool isA = axis == axisA;
    const float t = isA ? (value - originA) * scaleA : (value - originB) * scaleB;
    const int last = (isA ? cellsA : cellsB) - 1;
    // Clamped, and monotonic in the value: boxes that overlap get cell
    // ranges that overlap. A value that is not a number lands in cell 0.
    if (!(t > 0.0f)) return 0;
    if (t >= static_cast<float>(last)) return last;
    return static_cast<int>(t);
}

uint32_t zCBspVobGrid::RangeOf(const zTAlignedBox3D& box) const {
    for (int i = 0; i < 3; ++i)
        if (std::isnan(box.mins[i]) || std::isnan(box.maxs[i])) return kWide;
    const int a0 = CellOf(axisA, box.mins[axisA]), a1 = CellOf(axisA, box.maxs[axisA]);
    const int b0 = CellOf(axisB, box.mins[axisB]), b1 = CellOf(axisB, box.maxs[axisB]);
    // An inverted box meets nothing; it is kept in the wide list.
    if (a1 < a0 || b1 < b0) return kWide;
    if ((a1 - a0 + 1) * (b1 - b0 + 1) > kWideCells) return kWide;
    return Pack(a0, a1, b0, b1);
}

void zCBspVobGrid::Insert(zCVob* vob, const zTAlignedBox3D& box, uint32_t range) {
    if (range == kWide) {
        wide.push_back(vob);
        return;
    }
    const int a0 = range & 0xFF, a1 = range >> 8 & 0xFF, b0 = range >> 16 & 0xFF, b1 = range >> 24 & 0xFF;
    for (int b = b0; b <= b1; ++b)
        for (int a = a0; a <= a1; ++a) cells[static_cast<size_t>(b * cellsA + a)].push_back(Entry{box, vob});
}

void zCBspVobGrid::Remove(zCVob* vob, uint32_t range) {
    // From the back: an object placed anew (a load inserting it, a move
    // closing its phase) leaves right after it was filed, so it is found at
    // once even in a cell that holds thousands (a leaf far larger than its
    // crowd files them all in a few cells). The order inside a cell does not
    // matter: queries hand their objects on in the leaf list's order.
    const auto take = [vob](auto& list, auto same) {
        for (size_t i = list.size(); i-- > 0;)
            if (same(list[i], vob)) {
                list[i] = list.back();
                list.pop_back();
                return;
            }
    };
    if (range == kWide) {
        take(wide, [](zCVob* entry, zCVob* v) { return entry == v; });
        return;
    }
    const int a0 = range & 0xFF, a1 = range >> 8 & 0xFF, b0 = range >> 16 & 0xFF, b1 = range >> 24 & 0xFF;
    for (int b = b0; b <= b1; ++b)
        for (int a = a0; a <= a1; ++a)
            take(cells[static_cast<size_t>(b * cellsA + a)],
                 [](const Entry& entry, zCVob* v) { return entry.vob == v; });
}

void zCBspVobGrid::Candidates(const zTAlignedBox3D& box, std::vector<zCVob*>& out) const {
    out.insert(out.end(), wide.begin(), wide.end());
    s_visited += wide.size();
    // Every object box that overlaps the box has a cell range that overlaps
    // this one (also for an inverted box, whose ends are taken in order).
    const auto span = [this](int axis, float lo, float hi, int& c0, int& c1) {
        c0 = CellOf(axis, lo), c1 = CellOf(axis, hi);
        if (c1 < c0) std::swap(c0, c1);
    };
    int a0, a1, b0, b1;
    span(axisA, box.mins[axisA], box.maxs[axisA], a0, a1);
    span(axisB, box.mins[axisB], box.maxs[axisB], b0, b1);
    // The entries of all cells are asked for before the first is read, so
    // that the processor fetches them together.
    for (int b = b0; b <= b1; ++b)
        for (int a = a0; a <= a1; ++a) {
            const std::vector<Entry>& cell = cells[static_cast<size_t>(b * cellsA + a)];
            if (!cell.empty()) __builtin_prefetch(cell.data());
        }
    // Which entries of a cell meet the box follows no pattern (a crowd over
    // trigger boxes fills the cells with entries that mostly do not), so
    // each entry is written out and kept or not without a branch on its
    // tests.
    for (int b = b0; b <= b1; ++b)
        for (int a = a0; a <= a1; ++a) {
            const std::vector<Entry>& cell = cells[static_cast<size_t>(b * cellsA + a)];
            s_visited += cell.size();
            if (cell.empty()) continue;
            const size_t before = out.size();
            out.resize(before + cell.size());
            zCVob** next = out.data() + before;
            for (const Entry& entry : cell) {
                // An object filed in several cells the box meets is taken in
                // the first of them only: the lowest cell of both ranges. Its
                // own range starts at or before this cell, so this is the
                // first unless the box's range starts before it too and the
                // object's does not start here.
                bool take = Meets(entry.box, box);
                if (a != a0) take &= CellOf(axisA, entry.box.mins[axisA]) == a;
                if (b != b0) take &= CellOf(axisB, entry.box.mins[axisB]) == b;
                *next = entry.vob;
                next += take;
            }
            out.resize(static_cast<size_t>(next - out.data()));
        }
}

void zCBspVobGrid::PrefetchCells(uint32_t range) const {
    if (range == kWide) return;
    const int a0 = range & 0xFF, a1 = range >> 8 & 0xFF, b0 = range >> 16 & 0xFF, b1 = range >> 24 & 0xFF;
    for (int b = b0; b <= b1; ++b) {
        __builtin_prefetch(&cells[static_cast<size_t>(b * cellsA + a0)]);
        __builtin_prefetch(&cells[static_cast<size_t>(b * cellsA + a1)]);
    }
}

void zCBspVobGrid::PrefetchEntries(uint32_t range) const {
    if (range == kWide) return;
    const int a0 = range & 0xFF, a1 = range >> 8 & 0xFF, b0 = range >> 16 & 0xFF, b1 = range >> 24 & 0xFF;
    // Every line of the cells' entries, up to a few: where trigger boxes
    // overlap and a crowd gathers, a cell holds more than the two entries
    // of its first line, and the query and the move's removal read them all.
    constexpr uintptr_t kMaxLines = 6;
    for (int b = b0; b <= b1; ++b)
        for (int a = a0; a <= a1; ++a) {
            const std::vector<Entry>& cell = cells[static_cast<size_t>(b * cellsA + a)];
            if (cell.empty()) continue;
            const auto first = reinterpret_cast<uintptr_t>(cell.data()) & ~uintptr_t{63};
            const auto last = (reinterpret_cast<uintptr_t>(cell.data() + cell.size()) - 1) & ~uintptr_t{63};
            const uintptr_t end = std::min(last, first + (kMaxLines - 1) * 64);
            for (uintptr_t line = first; line <= end; line += 64)
                __builtin_prefetch(reinterpret_cast<const void*>(line));
        }
}

namespace {

zTBspLeafRef* RefOf(zCVob* vob, const zTBspLeaf* leaf) {
    for (zTBspLeafRef& ref : zCBspTree::LeafRefsOf(vob))
        if (ref.leaf == leaf) return &ref;
    return nullptr;
}

}  // namespace

void zCBspVobGrid::BuildFor(zTBspLeaf* leaf) {
    auto* grid = new zCBspVobGrid(leaf->bbox);
    leaf->vobGrid.reset(grid);
    for (zCVob* vob : leaf->vobList) {
        zTBspLeafRef* ref = RefOf(vob, leaf);
        const zTAlignedBox3D& box = vob->GetBBox3DWorld();
        const uint32_t range = grid->RangeOf(box);
        if (ref) ref->cells = range;
        grid->Insert(vob, box, range);
    }
}

void zCBspVobGrid::OnAdded(zTBspLeaf* leaf, zCVob* vob) {
    if (zCBspVobGrid* grid = leaf->vobGrid.get()) {
        const zTAlignedBox3D& box = vob->GetBBox3DWorld();
        const uint32_t range = grid->RangeOf(box);
        zCBspTree::LeafRefsOf(vob).back().cells = range;
        grid->Insert(vob, box, range);
    } else if (leaf->vobList.size() >= kBuildAt) {
        BuildFor(leaf);
    }
}

void zCBspVobGrid::OnRemoved(zTBspLeaf* leaf, zCVob* vob, uint32_t range) {
    zCBspVobGrid* grid = leaf->vobGrid.get();
    if (!grid) return;
    // The list loses this entry right after.
    if (leaf->vobList.size() <= kDropAt) leaf->vobGrid.reset();
    else grid->Remove(vob, range);
}

// ---- the leaf part of the box queries ----------------------------------------------------------

int zCBspTree::GatherLeafVobs(const zTBspLeaf* leaf, const zTAlignedBox3D& box, std::vector<zCVob*>& found) {
    const size_t before = found.size();
    const zCBspVobGrid* grid = zCBspVobGrid::s_queriesUseGrids ? leaf->vobGrid.get() : nullptr;
    ++zCBspVobGrid::s_leafQueries;
    if (!grid) {
        zCBspVobGrid::s_visited += leaf->vobList.size();
        for (zCVob* vob : leaf->vobList) {
            if (vob->lastTimeCollected == s_queryStamp) continue;
            if (!vob->GetBBox3DWorld().IsIntersecting(box)) continue;
            vob->lastTimeCollected = s_queryStamp;
            found.push_back(vob);
        }
        return static_cast<int>(found.size() - before);
    }
    // Only the objects of the cells the box meets, tested like the plain
    // walk above and handed on in the order of the leaf's list. The working
    // lists are reused by every query (one query at a time).
    static std::vector<zCVob*> candidates;
    static std::vector<std::pair<uint32_t, zCVob*>> kept;
    candidates.clear();
    grid->Candidates(box, candidates);
    // The candidates' records are asked for together before they are read
    // one by one.
    for (zCVob* vob : candidates) __builtin_prefetch(&vob->lastTimeCollected);
    size_t taken = 0;
    for (zCVob* vob : candidates) {
        if (vob->lastTimeCollected == s_queryStamp) continue;
        if (!vob->GetBBox3DWorld().IsIntersecting(box)) continue;
        candidates[taken++] = vob;
    }
    // A single one needs no order, so its leaf list is not read; several
    // (a mover in overlapping trigger boxes) are put in the order of their
    // slots in the leaf's list, a handful by insertion.
    if (taken > 1) {
        kept.clear();
        for (size_t i = 0; i < taken; ++i) __builtin_prefetch(candidates[i]->vobLeafList.data());
        for (size_t i = 0; i < taken; ++i)
            for (const zTBspLeafRef& ref : candidates[i]->vobLeafList)
                if (ref.leaf == leaf) {
                    kept.emplace_back(ref.slot, candidates[i]);
                    break;
                }
        if (kept.size() <= 8) {
            for (size_t i = 1; i < kept.size(); ++i)
                for (size_t j = i; j > 0 && kept[j].first < kept[j - 1].first; --j) std::swap(kept[j], kept[j - 1]);
        } else {
            std::sort(kept.begin(), kept.end());
        }
        taken = kept.size();
        for (size_t i = 0; i < taken; ++i) candidates[i] = kept[i].second;
    }
    for (size_t i = 0; i < taken; ++i) {
        candidates[i]->lastTimeCollected = s_queryStamp;
        found.push_back(candidates[i]);
    }
    return static_cast<int>(found.size() - before);
}
