/*
 * Fills the public fields with facts about the machine: processor, system and memory from the
 * platform layer, texture memory from the video hooks. The steps do not depend on each other, so
 * one failed query does not stop the rest. The platform queries read below procRoot, so
 * SetProcRoot must be called before the analysis to have an effect.
 */
#include "engine/foundation/zSysInfo.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zVideoHooks.h"
#include "platform/system/system.h"

namespace {

// Memory figures are 32-bit here; larger machines report the largest value
// instead of a truncated (possibly tiny) one.
uint32_t Saturate32(uint64_t bytes) { return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes); }

void ReportSysFault(const char* text, int line) {
    // The analysis reports its faults at fixed places of "zsysinfo".
    zerr.Report(zERR_TYPE_FAULT, 0, zSTRING(text), 0, 0, line, "zsysinfo", nullptr);
}

}  // namespace

zCSystemInfo::zCSystemInfo() = default;

zCSystemInfo::~zCSystemInfo() = default;

void zCSystemInfo::AnalyseSystem() {
    AnalyseCpu();
    AnalyseOperatingSystem();
    AnalyseMemory();
    AnalyseTextureMemory();
}

void zCSystemInfo::AnalyseCpu() {
    plat::ProcessorInfo cpu;
    if (!plat::QueryProcessorInfo(cpu, procRoot)) {
        ReportSysFault("B: SYS: Failed to analyse CPU", 49);
        return;
    }
    // A successful query may still lack either value; the missing one keeps what the field held,
    // at first 555 MHz and an empty vendor.
    if (cpu.hasMHz) cpuMHz = cpu.mhz;
    if (cpu.hasVendor) cpuVendor = zSTRING(cpu.vendor);
}

void zCSystemInfo::AnalyseOperatingSystem() {
    plat::OperatingSystemVersion os;
    if (!plat::QueryOperatingSystem(os, procRoot)) {
        ReportSysFault("B: SYS: Failed to analyse operating-system", 86);
    } else {
        // None of the listed families: the kernel's name and release stand
        // where the service pack would.
        servicePack = zSTRING(os.type + " " + os.release);
        osKind = OSKindFor(FAMILY_OTHER, 0, 0);
    }
    // Runs after a failure too: osKind is then unchanged, and its initial zSYS_OS_NONE yields
    // "unknown".
    osName = GetOSName(osKind);
}

void zCSystemInfo::AnalyseMemory() {
    plat::MemoryStatus mem;
    if (!plat::QueryMemoryStatus(mem, procRoot)) {
        zERR_FAULT("B: SYS: Failed to analyse memory");
        return;
    }
    // A machine with 8 GB reports 0xFFFFFFFF; plain truncation would give 0.
    memTotalBytes = Saturate32(mem.totalBytes);
    memAvailableBytes = Saturate32(mem.availableBytes);
}

void zCSystemInfo::AnalyseTextureMemory() {
    // Without video the hook is not called and the 33 MB default stays.
    if (zVideoPresent()) texMemoryBytes = zvideoHooks().textureMemoryTotal();
}

// The major version is ignored for the Windows 95 family and the minor version for NT.
int32_t zCSystemInfo::OSKindFor(Family family, uint32_t major, uint32_t minor) {
    switch (family) {
    case FAMILY_WIN31: return zSYS_OS_WIN31;
    case FAMILY_WIN95: return minor <= 9 ? zSYS_OS_WIN95 : (minor < 90 ? zSYS_OS_WIN98 : zSYS_OS_WIN98ME);
    case FAMILY_NT: return major < 5 ? zSYS_OS_WINNT : zSYS_OS_WIN2000;
    default: return zSYS_OS_OTHER;
    }
}

zSTRING zCSystemInfo::GetOSName(int32_t kind) {
    switch (kind) {
    case zSYS_OS_WIN31: return "Windows 3.1";
    case zSYS_OS_WIN95: return "Windows 95";
    case zSYS_OS_WIN98: return "Windows 98";
    case zSYS_OS_WIN98ME: return "Windows 98 ME";
    case zSYS_OS_WINNT: return "Windows NT";
    case zSYS_OS_WIN2000: return "Windows 2000";
    default: return "unknown";
    }
}
