/*
 * Supplies what the sound classes share whichever system is active: the pointer to that system,
 * the cache limits, the reverb preset names and a word splitter for console lines. The cache
 * limits sit in file-level variables, so the first query settles them for later ones. The silent
 * system hands out a fresh effect per request and ignores the file name.
 */
#include "engine/audio/zSound.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "platform/system/system.h"

zCLASS_DEFINITION_ABSTRACT(zCSoundFX, zCResource, 5, 0)

zCSoundSystem* g_soundSystem = nullptr;

namespace {

bool g_cacheSettingsRead = false;
uint32_t g_cacheOutTime = 20000;
int32_t g_cacheSizeMax = 20000000;

const zSTRING kReverbPresetNames[zCSoundSystem::kNumReverbPresets] = {
    "GENERIC",   "PADDEDCELL", "ROOM",       "BATHROOM",  "LIVINGROOM",      "STONEROOM", "AUDITORIUM",
    "CONCERTHALL", "CAVE",     "ARENA",      "HANGAR",    "CARPETEDHALLWAY", "HALLWAY",   "STONECORRIDOR",
    "ALLEY",     "FOREST",     "CITY",       "MOUNTAINS", "QUARRY",          "PLAIN",     "PARKINGLOT",
    "SEWERPIPE", "UNDERWATER", "DRUGGED",    "DIZZY",     "PSYCHOTIC",
};

}  // namespace

int zCSoundFX::GetCacheSettings(uint32_t& cacheOutTimeMSec, int32_t& cacheSizeMaxBytes) {
    if (!g_cacheSettingsRead) {
        // Set before the work so that the scaling below happens once and cannot multiply limits
        // already scaled.
        g_cacheSettingsRead = true;
        if (zoptions) {
            g_cacheOutTime = zoptions->GetUnsigned("ENGINE", "zSndCacheOutTimeMSec", 20000);
            g_cacheSizeMax = static_cast<int32_t>(zoptions->GetUnsigned("ENGINE", "zSndCacheSizeMaxBytes", 20000000));
        }
        plat::MemoryStatus mem;
        if (plat::QueryMemoryStatus(mem)) {
            // Rounded up to whole megabytes, so 511.5 MB counts as 512 and gets factor 2, turning
            // 20000 ms into 40000 ms.
            const uint64_t mb = (mem.totalBytes + 0xFFFFF) >> 20;
            const int factor = mb > 512 ? 3 : mb > 256 ? 2 : 1;
            g_cacheOutTime *= static_cast<uint32_t>(factor);
            // Multiplied in 64 bits and capped, since 1000000000 bytes times 3 would not fit in an
            // int32_t.
            const int64_t size = static_cast<int64_t>(g_cacheSizeMax) * factor;
            g_cacheSizeMax = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
        }
    }
    cacheOutTimeMSec = g_cacheOutTime;
    cacheSizeMaxBytes = g_cacheSizeMax;
    return 1;
}

const zSTRING* zCSoundSystem::GetReverbPresetName(int index) const {
    if (index < 0 || index >= kNumReverbPresets) return nullptr;
    return &kReverbPresetNames[index];
}

zCSoundFX* zCSoundSystemDummy::CreateSoundFromFile(const zSTRING&) { return new zCSoundFXDummy; }

std::vector<zSTRING> zSplitConsoleWords(const zSTRING& lineIn) {
    const zSTRING line = lineIn.Upper();
    std::vector<zSTRING> words;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        // Trailing blanks leave j equal to i, so no empty word is stored.
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}
