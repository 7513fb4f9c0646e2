// zCSystemInfo: what the engine knows about the machine (operating system,
// processor vendor and speed, physical memory, texture memory). The game
// derives its performance auto-detection from it. Values that cannot be
// found keep their defaults.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

enum zTSystemOS : int32_t {
    zSYS_OS_NONE = 0,
    zSYS_OS_WIN31 = 1,
    zSYS_OS_WIN95 = 2,
    zSYS_OS_WIN98 = 3,
    zSYS_OS_WIN98ME = 4,
    zSYS_OS_WINNT = 5,
    zSYS_OS_WIN2000 = 6,
    zSYS_OS_OTHER = 7,
};

class zCSystemInfo {
public:
    zCSystemInfo();
    virtual ~zCSystemInfo();

    // Processor, operating system, memory status, texture memory.
    virtual void AnalyseSystem();
    void AnalyseCpu();
    void AnalyseOperatingSystem();
    void AnalyseMemory();
    void AnalyseTextureMemory();

    static zSTRING GetOSName(int32_t kind);

    // The kind for a platform family and version: the Windows 3.1 family 1;
    // the Windows 95 family 2, 3 or 4 by minor version (up to 9, 10 to 89,
    // 90 and more); the NT family 5 below major version 5, else 6; any other 7.
    enum Family { FAMILY_WIN31 = 0, FAMILY_WIN95 = 1, FAMILY_NT = 2, FAMILY_OTHER = 3 };
    static int32_t OSKindFor(Family family, uint32_t major, uint32_t minor);

    // Folder laid out like the proc file system ("/proc"); tests use a fixture.
    void SetProcRoot(const zSTRING& root) { procRoot = root; }

    int32_t osKind = zSYS_OS_NONE;
    zSTRING osName;
    zSTRING servicePack;
    int32_t reserved0 = 0;
    zSTRING cpuVendor;
    uint32_t cpuMHz = 555;
    uint32_t memTotalBytes = 128974848;   // 123 MB
    uint32_t memAvailableBytes = 0;
    zSTRING reserved1;
    uint32_t texMemoryBytes = 34603008;   // 33 MB

private:
    zSTRING procRoot = "/proc";
};
