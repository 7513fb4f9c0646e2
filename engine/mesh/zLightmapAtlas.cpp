// Lightmap pages: the small lightmap textures of a level are packed into
// shared 16-bit pages of at most 256 x 256 texels, lightmaps that lie close
// together in the world on the same page, each with a border of one texel
// that repeats its edge, and every lightmap's mapping is rewritten to
// address its rectangle on the page.
#include "engine/foundation/zAssert.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Cells per side: 256 texels, a border on each side.
constexpr int kCells = 258;
constexpr int kMaxPageSize = 256;

struct BySerial {
    bool operator()(const zCLightMap* a, const zCLightMap* b) const { return a->GetSerial() < b->GetSerial(); }
};

void TextureSize(const zCLightMap* lightmap, int& width, int& height) {
    zCTexture* texture = lightmap->GetTexture();
    const zTTexInfo info = texture ? texture->GetTextureInfo() : zTTexInfo();
    width = info.width;
    height = info.height;
}

int PowerOfTwoAtLeast(int n) {
    int size = 1;
    while (size < n && size < kMaxPageSize) size *= 2;
    return size;
}

}  // namespace

struct zCMesh::zTLightmapPage {
    struct Entry {
        zCLightMap* lightmap;
        int x, y;  // cell of the first inner texel (texel position + 1)
    };
    uint8_t occupancy[kCells * kCells] = {};
    int freeCells = kCells * kCells;
    std::vector<Entry> entries;
    zVECTOR3 origin{0, 0, 0};
};

namespace {

// Places a block of w x h cells (the lightmap with its border) at x, y when
// every cell is free.
bool PlaceAt(zCMesh::zTLightmapPage& page, zCLightMap* lightmap, int x, int y, int w, int h) {
    if (x < 0 || y < 0 || x + w > kCells || y + h > kCells) return false;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (page.occupancy[j * kCells + i]) return false;
    for (int j = y; j < y + h; ++j) std::memset(&page.occupancy[j * kCells + x], 1, static_cast<size_t>(w));
    page.freeCells -= w * h;
    page.entries.push_back({lightmap, x + 1, y + 1});
    return true;
}

}  // namespace

bool zCMesh::TryPlaceLightmap(zTLightmapPage& page, zCLightMap* lightmap, int x, int y) {
    int w, h;
    TextureSize(lightmap, w, h);
    return PlaceAt(page, lightmap, x, y, w + 2, h + 2);
}

bool zCMesh::FitLightmap(zTLightmapPage& page, zCLightMap* lightmap) {
    int w, h;
    TextureSize(lightmap, w, h);
    if (w < 1 || h < 1) return false;
    w += 2;
    h += 2;
    // A page without that many free cells has no place for it.
    if (w * h > page.freeCells) return false;
    // Growing squares from the page's corner: first along their lower edge,
    // then along their right edge.
    for (int s = std::min(w, h); s <= kCells; ++s) {
        for (int j = 0; j + w <= s; ++j)
            if (TryPlaceLightmap(page, lightmap, j, s - h)) return true;
        for (int k = 0; k + h < s; ++k)
            if (TryPlaceLightmap(page, lightmap, s - w, k)) return true;
    }
    return false;
}

void zCMesh::BuildLightmapPage(zTLightmapPage& page) {
    if (page.entries.empty() || !zrenderer) return;
    // The smallest power-of-two page that holds every lightmap's texels.
    int lastX = 0, lastY = 0;
    for (const zTLightmapPage::Entry& e : page.entries) {
        int w, h;
        TextureSize(e.lightmap, w, h);
        lastX = std::max(lastX, e.x - 1 + w - 1);
        lastY = std::max(lastY, e.y - 1 + h - 1);
    }
    const int pageW = PowerOfTwoAtLeast(lastX + 1);
    const int pageH = PowerOfTwoAtLeast(lastY + 1);

    zCTexConGeneric converter;
    zTTexInfo info;
    info.format = zTEXFMT_RGB565;
    info.width = pageW;
    info.height = pageH;
    info.mipCount = 1;
    void* pageBits = nullptr;
    int pagePitch = 0;
    bool success = converter.Lock(zTEX_LOCK_WRITE) && converter.SetTextureInfo(info) &&
                   converter.GetTextureBuffer(0, pageBits, pagePitch);
    zASSERT_REASON(success && pageBits, "success && data");
    auto* page16 = static_cast<uint8_t*>(pageBits);
    for (int y = 0; y < pageH; ++y) std::memset(page16 + y * pagePitch, 0, static_cast<size_t>(pageW) * 2);
    const auto texel = [&](int x, int y) { return reinterpret_cast<uint16_t*>(page16 + y * pagePitch) + x; };

    for (size_t n = page.entries.size(); n-- > 0;) {
        const zTLightmapPage::Entry& e = page.entries[n];
        zCLightMap* lightmap = e.lightmap;
        zCTexture* texture = lightmap->GetTexture();
        const int x0 = e.x - 1, y0 = e.y - 1;
        zTTexInfo sourceInfo = texture->GetTextureInfo();
        const int w = sourceInfo.width, h = sourceInfo.height;
        // Texels of another format are converted first.
        zCTexConGeneric temp;
        zCTextureExchange* source = texture;
        if (sourceInfo.format != zTEXFMT_RGB565) {
            zTTexInfo target = sourceInfo;
            target.format = zTEXFMT_RGB565;
            target.mipCount = 1;
            success = CopyTextureExchange(texture, &temp) && temp.ConvertTextureFormat(target);
            zASSERT_REASON(success, "success");
            source = &temp;
        }
        void* sourceBits = nullptr;
        int sourcePitch = 0;
        success = source->Lock(zTEX_LOCK_READ) && source->GetTextureBuffer(0, sourceBits, sourcePitch);
        zASSERT_REASON(success && sourceBits, "success && src_data");
        const auto* src = static_cast<const uint8_t*>(sourceBits);
        for (int y = 0; y < h; ++y) std::memcpy(texel(x0, y0 + y), src + y * sourcePitch, static_cast<size_t>(w) * 2);
        source->Unlock();
        // The border repeats the nearest edge texel where it lies on the page.
        for (int y = y0; y < y0 + h; ++y) {
            if (x0 > 0) *texel(x0 - 1, y) = *texel(x0, y);
            if (x0 + w < pageW) *texel(x0 + w, y) = *texel(x0 + w - 1, y);
        }
        for (int x = std::max(x0 - 1, 0); x <= std::min(x0 + w, pageW - 1); ++x) {
            if (y0 > 0) *texel(x, y0 - 1) = *texel(x, y0);
            if (y0 + h < pageH) *texel(x, y0 + h) = *texel(x, y0 + h - 1);
        }
        // The mapping addresses the rectangle on the page. The stored axes
        // are projections (coordinate = (p - origin) . axis): the first
        // goes with the height, the second with the width.
        const zVECTOR3 us = lightmap->vAxis * static_cast<float>(h);
        const zVECTOR3 vs = lightmap->uAxis * static_cast<float>(w);
        const float us2 = us * us, vs2 = vs * vs;
        zVECTOR3 origin = lightmap->origin;
        if (vs2 > 0.0f) origin -= vs * (static_cast<float>(x0) / vs2);
        if (us2 > 0.0f) origin -= us * (static_cast<float>(y0) / us2);
        lightmap->origin = origin;
        lightmap->vAxis = us * (1.0f / static_cast<float>(pageH));
        lightmap->uAxis = vs * (1.0f / static_cast<float>(pageW));
    }
    converter.Unlock();

    zCTexture* pageTexture = zrenderer->NewTexture();
    if (!pageTexture) return;
    CopyTextureExchange(&converter, pageTexture);
    pageTexture->SetCacheLocked(1);
    for (const zTLightmapPage::Entry& e : page.entries) e.lightmap->AttachTexture(pageTexture);
    pageTexture->Release();  // the lightmaps hold theirs
}

void zCMesh::CombineLightmaps() {
    std::set<zCLightMap*, BySerial> lightmaps;
    std::set<zCTexture*> textures;
    for (const zCPolygon* poly : polyList) {
        zCLightMap* lightmap = poly->GetLightMap();
        if (!lightmap || !lightmap->GetTexture()) continue;
        lightmaps.insert(lightmap);
        textures.insert(lightmap->GetTexture());
    }
    if (lightmaps.empty() || textures.size() < lightmaps.size()) return;

    std::vector<zTLightmapPage*> pages;
    std::vector<std::pair<float, zTLightmapPage*>> near;
    for (auto it = lightmaps.rbegin(); it != lightmaps.rend(); ++it) {
        zCLightMap* lightmap = *it;
        const zVECTOR3 at = lightmap->origin;
        const auto squaredDistance = [&](const zTLightmapPage* page) {
            const zVECTOR3 d = page->origin - at;
            return d * d;
        };
        // The nearest 100 pages within 2000 units, nearest first.
        near.clear();
        for (zTLightmapPage* page : pages) {
            const float d2 = squaredDistance(page);
            if (d2 < 4000000.0f) near.emplace_back(d2, page);
        }
        std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (near.size() > 100) near.resize(100);
        const float farthestTried = near.empty() ? 0.0f : near.back().first;
        bool placed = false;
        for (const auto& [d2, page] : near)
            if ((placed = FitLightmap(*page, lightmap))) break;
        // Then any page within 5000 units not nearer than those.
        for (size_t p = pages.size(); !placed && p-- > 0;) {
            const float d2 = squaredDistance(pages[p]);
            if (d2 >= farthestTried && d2 < 5000.0f * 5000.0f) placed = FitLightmap(*pages[p], lightmap);
        }
        if (!placed) {
            auto* page = new zTLightmapPage;
            page->origin = at;
            pages.push_back(page);
            const bool success = FitLightmap(*page, lightmap);
            zASSERT(success);
        }
    }
    for (size_t p = pages.size(); p-- > 0;) {
        BuildLightmapPage(*pages[p]);
        delete pages[p];
    }
}
