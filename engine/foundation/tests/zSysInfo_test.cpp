/*
 * Checks zCSystemInfo against prepared proc folders, and once against the machine running the
 * tests. An analysis test points the object at a folder with SetProcRoot, calls AnalyseSystem and
 * compares the public fields, which keep their constructed values where a probe finds nothing.
 * Texture memory comes by another route, through the global zrenderer, so a test that wants it
 * must set that pointer first. The globals zrenderer and zerr outlive a test and are put back by
 * the test that changes them.
 */
#include "engine/foundation/zSysInfo.h"

#include "engine/foundation/zError.h"
#include "engine/render/tests/zRendererStub.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Reports 64 MiB, which differs from the 33 MiB default, so a test can tell that the renderer was
// really asked.
class TextureMemoryRenderer : public zCRendererStub {
public:
    void DrawScreenLine(float, float, float, float, zRGBA) override {}
    uint32_t GetTextureMemoryTotal() override { return 64u << 20; }
    void Vid_SelectScreenMode(int) override {}
};

// A scratch folder laid out like the proc file system.
class ScratchProc {
public:
    ScratchProc() {
        // Process id and test name keep parallel runs apart. The name comes from the running test,
        // so this can only be constructed inside one.
        root = std::filesystem::temp_directory_path() /
               ("velkor-proc-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    ~ScratchProc() { std::filesystem::remove_all(root); }
    void Write(const std::string& name, const std::string& text) {
        // An output stream does not create folders, so a name with a subfolder needs its parent
        // made first.
        std::filesystem::create_directories((root / name).parent_path());
        // The temporary stream closes at the end of this statement, so the text is complete before
        // anything reads it.
        std::ofstream(root / name) << text;
    }
    std::filesystem::path root;
};

}  // namespace

TEST(SystemInfoTest, DefaultsBeforeAnalysis) {
    const zCSystemInfo info;
    EXPECT_EQ(info.osKind, 0);
    EXPECT_TRUE(info.osName.IsEmpty());
    EXPECT_EQ(info.cpuMHz, 555u);
    EXPECT_EQ(info.memTotalBytes, 128974848u);
    EXPECT_EQ(info.texMemoryBytes, 34603008u);
    EXPECT_TRUE(info.cpuVendor.IsEmpty());
}

TEST(SystemInfoTest, AnalysedFromAProcFixture) {
    TextureMemoryRenderer renderer;
    zrenderer = &renderer;
    zCSystemInfo info;
    info.SetProcRoot(VELKOR_TEST_DATA "/proc");
    info.AnalyseSystem();
    // The renderer lives on this test's stack; a pointer left behind would dangle for later tests.
    zrenderer = nullptr;
    EXPECT_EQ(info.cpuVendor, "GenuineIntel");  // the first processor only
    EXPECT_EQ(info.cpuMHz, 2400u);
    EXPECT_EQ(info.osKind, zSYS_OS_OTHER);
    EXPECT_EQ(info.osName, "unknown");
    EXPECT_EQ(info.servicePack, "Linux 6.1.0-test");
    EXPECT_EQ(info.memTotalBytes, 2048000u * 1024u);
    EXPECT_EQ(info.memAvailableBytes, 1024000u * 1024u);
    EXPECT_EQ(info.texMemoryBytes, 64u << 20);
}

TEST(SystemInfoTest, MissingValuesKeepTheDefaults) {
    ScratchProc proc;
    // No speed and no vendor (as on some architectures), memory beyond 32 bits,
    // no MemAvailable line.
    proc.Write("cpuinfo", "processor\t: 0\nCPU implementer\t: 0x41\n");
    proc.Write("meminfo", "MemTotal:       33554432 kB\nMemFree:  4096 kB\n");
    zCSystemInfo info;
    info.SetProcRoot(proc.root.string());
    info.AnalyseSystem();  // no renderer: the texture memory stays
    EXPECT_EQ(info.cpuMHz, 555u);
    EXPECT_TRUE(info.cpuVendor.IsEmpty());
    // 33554432 kB is 32 GiB. The byte count stops at the 32-bit maximum, where plain wrapping
    // would give 0.
    EXPECT_EQ(info.memTotalBytes, 0xFFFFFFFFu);
    // MemFree stands in for the absent line.
    EXPECT_EQ(info.memAvailableBytes, 4096u * 1024u);
    EXPECT_EQ(info.texMemoryBytes, 34603008u);
    // No kernel version files: the query fails and the kind stays 0.
    EXPECT_EQ(info.osKind, 0);
    EXPECT_EQ(info.osName, "unknown");
}

TEST(SystemInfoTest, FailedProbesAreLoggedAsFaults) {
    ScratchProc proc;
    setenv("VELKOR_STATE_DIR", proc.root.c_str(), 1);
    zerr.Init("-ZLOG:0,F");
    zCSystemInfo info;
    info.SetProcRoot((proc.root / "missing").string());
    info.AnalyseSystem();
    // Taken as a copy before the next Init changes the log settings.
    const std::string logPath = zerr.GetLogFilePath();
    zerr.Init("-ZLOG:");  // back to no output
    unsetenv("VELKOR_STATE_DIR");
    EXPECT_EQ(info.cpuMHz, 555u);
    EXPECT_EQ(info.memTotalBytes, 128974848u);
    // Declared after proc, so it closes before the scratch folder is removed.
    std::ifstream in(logPath);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Fault: 0 B: SYS: Failed to analyse CPU .... <zsysinfo,#49>"), std::string::npos) << log;
    EXPECT_NE(log.find("B: SYS: Failed to analyse operating-system .... <zsysinfo,#86>"), std::string::npos);
    EXPECT_NE(log.find("B: SYS: Failed to analyse memory"), std::string::npos);
}

TEST(SystemInfoTest, KindsAndNames) {
    struct Case { zCSystemInfo::Family family; uint32_t major, minor; int kind; const char* name; };
    const Case cases[] = {
        {zCSystemInfo::FAMILY_WIN31, 3, 10, 1, "Windows 3.1"},
        {zCSystemInfo::FAMILY_WIN95, 4, 0, 2, "Windows 95"},
        {zCSystemInfo::FAMILY_WIN95, 4, 10, 3, "Windows 98"},
        {zCSystemInfo::FAMILY_WIN95, 4, 90, 4, "Windows 98 ME"},
        {zCSystemInfo::FAMILY_NT, 4, 0, 5, "Windows NT"},
        {zCSystemInfo::FAMILY_NT, 5, 1, 6, "Windows 2000"},
        {zCSystemInfo::FAMILY_OTHER, 6, 1, 7, "unknown"},
    };
    for (const Case& c : cases) {
        const int kind = zCSystemInfo::OSKindFor(c.family, c.major, c.minor);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(zCSystemInfo::GetOSName(kind), c.name);
    }
    EXPECT_EQ(zCSystemInfo::GetOSName(0), "unknown");
}

TEST(SystemInfoTest, ThisMachine) {
    zCSystemInfo info;
    info.AnalyseSystem();
    EXPECT_EQ(info.osKind, zSYS_OS_OTHER);
    EXPECT_GT(info.memTotalBytes, 0u);
    EXPECT_GT(info.memAvailableBytes, 0u);
    // Equality is allowed because a total beyond 32 bits is capped.
    EXPECT_LE(info.memAvailableBytes, info.memTotalBytes);
}
