// Every loader of a file format, given a damaged file by name: whatever it
// logs as a Fault or a Warning names the file, so a user who reads the log
// knows which file to replace.
#include "engine/mesh/tests/zFileASC_testsupport.h"
#include "engine/mesh/tests/zModelFiles_testsupport.h"
#include "engine/mesh/zFileASC.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/ui/zFont.h"
#include "engine/world/zWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Gives each loader in a table one damaged file and checks that the Faults and Warnings it logs
// name that file. The fixture lends the loaders a renderer and the reader of ASC animations
// through globals. Some rows cut a sound file, made by the writers, in half; others use short
// hand-made bytes. For each row the file is written below the test's root, a log capture begins,
// the load runs and the captured messages are compared with the names the row allows.
class DamagedFilesTest : public modeltest::ModelFilesTest {
protected:
    void SetUp() override {
        ModelFilesTest::SetUp();
        zrenderer = &renderer;
        zCModelPrototype::s_ascAniLoader = &zModelLoadAscAni;
    }
    void TearDown() override {
        // Cleared before the base class takes its setup down and before the renderer member it
        // points to is destroyed.
        zrenderer = nullptr;
        ModelFilesTest::TearDown();
    }
    std::string Half(const std::string& bytes) const { return bytes.substr(0, bytes.size() / 2); }
    std::string Cut(const std::vector<uint8_t>& bytes) const { return Half(std::string(bytes.begin(), bytes.end())); }
    zCRnd_D3D renderer;
};

template <class T>
void Drop(T* object) {
    // A loader may return null for a damaged file, so null is let through.
    if (object) object->Release();
}
// Overload resolution prefers this plain function to the template, so model prototypes are given
// back with DropReference.
void Drop(zCModelPrototype* proto) {
    if (proto) proto->DropReference();
}

}  // namespace

TEST_F(DamagedFilesTest, EveryFaultAndWarningOfALoaderNamesTheFile) {
    // Sound material for the cuts: files as the writers make them.
    std::vector<uint8_t> msh;
    zCMesh* quad = zCMesh::MakeQuad(true);
    quad->SaveMSH(msh);
    quad->Release();
    std::string worldBytes;
    {
        auto* world = new zCWorld;
        ASSERT_EQ(world->WriteWorldFile("WHOLE.VLK", 1, 0, 0), 1);
        world->Release();
        worldBytes = disktest::Slurp(root / "Data" / "Saves" / "WHOLE.VLK");
        // Makes sure that a real world was written, so that its half is a cut file and not nearly
        // nothing.
        ASSERT_GT(worldBytes.size(), 40u);
    }
    // The length 18 has to be given: the first byte is zero, so without it the string would be
    // empty.
    const std::string tgaHeader("\0\0\2\0\0\0\0\0\0\0\0\0\x40\0\x40\0\x18\0", 18);  // 64x64, no pixels
    // A readable image without the grid of a font: 32x32, 32 bits, all clear.
    const std::string blankImage =
        std::string("\0\0\2\0\0\0\0\0\0\0\0\0\x20\0\x20\0\x20\x08", 18) + std::string(32 * 32 * 4, '\0');
    // The script ends inside the second of two open blocks.
    const std::string script =
        "Model (\"BROKEN\")\n{\n  aniEnum\n  {\n    ani (\"S_RUN\" 1 \"\" 0 0 M. \"X.ASC\" F 0 -1)\n";

    zCTexConGeneric exchange;
    // The loaders differ in what they return, so each row checks or releases its own result.
    const struct Case {
        const char* loader;
        const char* path;  // below the root
        std::string bytes;
        std::function<void()> load;
        // A compiled file may be named by itself or by the source name that was asked for.
        std::vector<std::string> names;  // what a message may call the file
    } cases[] = {
        {"world",
         "Data/Saves/CUT.VLK",
         Half(worldBytes),
         [] {
             auto* world = new zCWorld;
             EXPECT_EQ(world->OpenWorldFile("CUT.VLK", 0), 0);
             world->Release();
         },
         {"CUT.VLK"}},
        {"mesh source",
         "Data/Meshes/BROKEN.3DS",
         std::string("MM\xff\xff\xff\x7f==\x10\0\0\0", 12),
         [] { Drop(zCMesh::LoadByName("BROKEN.3DS")); },
         {"BROKEN.3DS"}},
        {"compiled mesh",
         "Data/Meshes/_compiled/CUT.MSH",
         Cut(msh),
         [] { Drop(zCMesh::LoadByName("CUT.3DS")); },
         {"CUT.MSH", "CUT.3DS"}},
        {"progressive mesh",
         "Data/Meshes/_compiled/CUTPM.MRM",
         std::string("\0\xb1\2\0\0\0\5\0", 8),
         [] { Drop(zCProgMeshProto::LoadByName("CUTPM.3DS")); },
         {"CUTPM.MRM", "CUTPM.3DS"}},
        {"model script",
         "Data/Anims/BROKEN.MDS",
         script,
         [] { Drop(zCModelPrototype::LoadByName("BROKEN.MDS")); },
         {"BROKEN.MDS"}},
        {"model source",
         "Data/Anims/CUT.ASC",
         Half(asctest::TwoBoneModel()),
         [] { Drop(zCModelPrototype::LoadByName("CUT.ASC")); },
         {"CUT.ASC"}},
        {"texture",
         "Data/Tex/BROKEN.TGA",
         tgaHeader,
         [&] {
             auto* format = new zCTextureFileFormatTGA;
             EXPECT_FALSE(format->LoadByName("BROKEN.TGA", &exchange));
             format->Release();
         },
         {"BROKEN.TGA"}},
        {"compiled texture",
         "Data/Tex/_compiled/BROKEN-C.TEX",
         std::string("ZTEX\0\0\0\0\xff\xff", 10),
         [&] {
             auto* format = new zCTextureFileFormatInternal;
             EXPECT_FALSE(format->LoadByName("BROKEN-C.TEX", &exchange));
             format->Release();
         },
         {"BROKEN-C.TEX"}},
        {"font",
         "Data/Tex/BLANK.TGA",
         blankImage,
         [] {
             zCTextFont font;
             EXPECT_EQ(font.Load("BLANK.TGA"), 0);
         },
         {"BLANK.TGA", "BLANK.FNT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loader);
        // The file must be in place before load runs; the capture starts after it, so only the
        // loader's own messages count.
        disktest::Touch(root / c.path, c.bytes);
        testsupport::LogCapture log;
        c.load();
        // Without this a loader that logs nothing would pass the check below.
        EXPECT_GT(log.CountType(zERR_TYPE_FAULT) + log.CountType(zERR_TYPE_WARN), 0) << "the damage goes unreported";
        EXPECT_EQ(log.ProblemsNotNaming(c.names), std::vector<std::string>());
    }
}
