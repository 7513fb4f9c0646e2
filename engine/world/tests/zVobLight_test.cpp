// Lights: switching, the range and colour animation, the colour sum, the
// text forms of the animation keys, the archive entries and the presets.
#include "engine/world/zVobLight.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/render/zLensFlare.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

using namespace wtest;

namespace {

// Makes a light at the origin. The range given here is also the full range that OnTrigger restores
// and that the animation keys scale. The caller owns the reference and must release it.
zCVobLight* NewLight(float range, bool isStatic = false) {
    auto* light = new zCVobLight();
    light->SetIsStatic(isStatic);
    light->ChangeRange(range, true);
    return light;
}

TEST(VobLight, SwitchingRestoresTheRangeAndStaticLightsIgnoreIt) {
    zCVobLight* light = NewLight(300.0f);
    EXPECT_EQ(light->GetVobType(), zVOB_TYPE_LIGHT);
    EXPECT_FALSE(light->GetCollDetStat());
    // Switching off sets the range to 0 but keeps the full one aside. The inverse of a zero range
    // is held as FLT_MAX, since 1 / 0 has no usable value.
    light->OnUntrigger(nullptr, nullptr);
    EXPECT_EQ(light->GetRange(), 0.0f);
    EXPECT_EQ(light->GetLightData().rangeInv, FLT_MAX);
    EXPECT_FALSE(light->GetLightData().turnedOn);
    light->OnTrigger(nullptr, nullptr);
    EXPECT_FLOAT_EQ(light->GetRange(), 300.0f);
    // The bounding box follows the range, so it must have grown back to 300 around the origin.
    EXPECT_FLOAT_EQ(light->GetBBox3DWorld().maxs.x, 300.0f);
    light->Release();

    zCVobLight* fixed = NewLight(200.0f, true);
    // A static light takes no notice of the trigger messages and keeps its 200.
    fixed->OnUntrigger(nullptr, nullptr);
    EXPECT_FLOAT_EQ(fixed->GetRange(), 200.0f);
    fixed->Release();
}

TEST(VobLight, RangeAndColourAnimation) {
    zCVobLight* light = NewLight(400.0f);
    zCVobLightData& d = light->GetLightData();
    // Keys are factors of the full range, not distances. Position 0.25 lies a quarter of the way
    // from 1 to 0, which gives 0.75 * 400 = 300.
    d.rangeAniScaleList = {1.0f, 0.0f};
    d.rangeAniFPS = 0.001f;  // one key per second
    struct Case {
        float position;
        float range;
    };
    // Half way between the keys, and half way from the last back to the first.
    for (const Case& c : {Case{0.5f, 200.0f}, Case{1.5f, 200.0f}, Case{1.0f, 0.0f}, Case{0.25f, 300.0f}}) {
        d.rangeAniActFrame = c.position;
        // A step of zero milliseconds evaluates the position as set, without moving it on.
        light->DoAnimation(0.0f);
        EXPECT_FLOAT_EQ(light->GetRange(), c.range) << c.position;
    }
    // 1.5 plus 1000 ms at 0.001 keys per millisecond is 2.5, and with two keys that wraps to 0.5.
    d.rangeAniActFrame = 1.5f;
    light->DoAnimation(1000.0f);  // wraps past the end
    EXPECT_FLOAT_EQ(d.rangeAniActFrame, 0.5f);
    // Without smoothing, position 0.5 uses key 0 alone, so the range is the full 400 and not 200.
    d.rangeAniSmooth = false;
    d.rangeAniActFrame = 0.5f;
    light->DoAnimation(0.0f);
    EXPECT_FLOAT_EQ(light->GetRange(), 400.0f);

    d.colorAniList = {zRGBA(0, 0, 0), zRGBA(255, 100, 0)};
    d.colorAniFPS = 0.001f;
    // The blend is done in integers: 255 * 128 / 256 is 127.5 and is cut to 127, while 100 * 128 /
    // 256 is exactly 50.
    d.colorAniActFrame = 0.5f;  // w = 128
    light->DoAnimation(0.0f);
    EXPECT_EQ(light->GetColor().r, 127);
    EXPECT_EQ(light->GetColor().g, 50);
    EXPECT_EQ(light->GetColor().b, 0);
    d.colorAniActFrame = 1.5f;  // from (255, 100, 0) back to black
    light->DoAnimation(0.0f);
    EXPECT_EQ(light->GetColor().r, 127);
    EXPECT_EQ(light->GetColor().g, 50);
    light->Release();
}

TEST(VobLight, ColourSumFadesWithDistanceAndStopsAtWalls) {
    zCWorld* world = new zCWorld();
    zCMaterial* stone = new zCMaterial("STONE");
    Ground ground;
    // A wall plane at x = 150 facing the light.
    zCPolygon* wall = ground.AddSquare(0, 1000, true, stone);
    wall->SetVertices({zVECTOR3(150, -1000, -1000), zVECTOR3(150, -1000, 1000), zVECTOR3(150, 1000, 1000),
                       zVECTOR3(150, 1000, -1000)});
    // The range of 93.75 is 15/16 of 100, chosen so that the estimated distance to the second
    // point lands exactly on the edge of this light.
    zCVobLight* red = NewLight(93.75f);
    red->GetLightData().color = zRGBA(255, 0, 0);
    zCVobLight* white = NewLight(200.0f);
    world->InsertVob(red);
    world->InsertVob(white);
    // An empty list of lights gives black.
    EXPECT_EQ(zCVobLight::SumLightColor({}, zVECTOR3(0, 0, 0), false).r, 0);
    struct Case {
        zVECTOR3 point;
        int r, g;
    };
    // At full strength a channel gives 255 * 255 >> 8 = 254, not 255. At 100 the white light's
    // factor is 1 - 93.75 / 200 = 0.53125, so 135 * 255 >> 8 = 134. Green comes from the white
    // light alone.
    const Case cases[] = {
        {zVECTOR3(0, 0, 0), 254 + 254, 254},             // both at full strength (clamped)
        // Distances are estimated (15/16 of 100): red is exactly at its
        // range and gives 0, white gives round(0.53125 * 255) * 255 >> 8.
        {zVECTOR3(100, 0, 0), 134, 134},
        {zVECTOR3(0, 0, 250), 0, 0},                     // beyond both
    };
    for (const Case& c : cases) {
        const zRGBA sum = zCVobLight::SumLightColor({red, white}, c.point, false);
        EXPECT_EQ(sum.r, std::min(c.r, 255)) << c.point.x << " " << c.point.z;
        EXPECT_EQ(sum.g, c.g) << c.point.x << " " << c.point.z;
        EXPECT_EQ(sum.alpha, 255);
    }
    // A point that is no place is lit by nothing.
    EXPECT_EQ(zCVobLight::SumLightColor({red, white}, zVECTOR3(std::nanf(""), 0, 0), false).r, 0);
    // The sums with the last argument true look for walls between point and light, so the tree
    // holding the wall has to be built before them.
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), ground.Polys());
    // The distance of 190 is estimated as 178.125, which leaves 0.109375 of 255, rounded to 28,
    // and 28 * 255 >> 8 = 27. The wall at 150 is ignored because the last argument is false.
    EXPECT_EQ(zCVobLight::SumLightColor({white}, zVECTOR3(190, 0, 0), false).g, 27);
    EXPECT_EQ(zCVobLight::SumLightColor({white}, zVECTOR3(190, 0, 0), true).g, 0);  // behind the wall
    // The same distance along z does not cross the wall, so the light arrives in full. This shows
    // that the 0 before came from the wall and not from the range.
    EXPECT_EQ(zCVobLight::SumLightColor({white}, zVECTOR3(0, 0, 190), true).g, 27);
    for (zCObject* o : {static_cast<zCObject*>(red), static_cast<zCObject*>(white)}) o->Release();
    world->Release();
    stone->Release();
}

TEST(VobLight, SubtreeReferencesMarkTheLightsBelowAsMovable) {
    zCWorld* world = new zCWorld();
    zCVobLight* top = NewLight(100.0f);
    zCVobLight* child = NewLight(100.0f);
    zCVobLight* leaf = NewLight(100.0f);
    world->InsertVob(top);
    world->InsertVobBelow(child, top);
    world->InsertVobBelow(leaf, child);
    // Marks the lights below the top one as movable, while the top one itself is marked only when
    // the second argument is true.
    top->AddRefSubtree();  // the own light stays as it is without the flag
    EXPECT_FALSE(top->GetLightData().canMove);
    EXPECT_TRUE(child->GetLightData().canMove);
    EXPECT_TRUE(leaf->GetLightData().canMove);
    // Each AddRefSubtree needs its ReleaseSubtree, or the references it took on the whole subtree
    // would stay behind.
    top->ReleaseSubtree();
    top->AddRefSubtree(nullptr, true);
    EXPECT_TRUE(top->GetLightData().canMove);
    top->ReleaseSubtree();
    // The two left are the one from NewLight and the one held through the world, so both pairs of
    // calls balanced out.
    EXPECT_EQ(leaf->GetRefCtr(), 2);
    world->Release();
    for (zCVobLight* l : {leaf, child, top}) l->Release();
}

TEST(VobLight, KeyListsAsText) {
    // Numbers are written with two significant digits, so 0.125 becomes 0.12 and 1234 becomes
    // 1.2e+03. A space follows each key, the last one included.
    EXPECT_EQ(zCVobLightData::RangeAniScaleToText({1.0f, 0.5f, 0.125f, 1234.0f}), "1 0.5 0.12 1.2e+03 ");
    // Repeated spaces make no empty key, but a word that is no number still takes a place in the
    // list, as 0.
    EXPECT_EQ(zCVobLightData::RangeAniScaleFromText("1  0.5 junk 2"), (std::vector<float>{1.0f, 0.5f, 0.0f, 2.0f}));
    // Unlike in the range list, the stray x makes no key here, so four remain. A single number
    // outside brackets is a grey key and fills red, green and blue alike.
    const std::vector<zRGBA> keys = zCVobLightData::ColorAniListFromText("(255 0 0) 128 x .5 (1 2");
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].r, 255);
    EXPECT_EQ(keys[0].g, 0);
    EXPECT_EQ(keys[1].r, 128);
    EXPECT_EQ(keys[1].b, 128);
    EXPECT_EQ(keys[1].alpha, 255);
    EXPECT_EQ(keys[2].r, 0);  // ".5" is a grey key of value 0
    EXPECT_EQ(keys[3].g, 2);  // a cut-off key gets 0 for what is missing
    // A colour with three equal channels is written in the short grey form, and the text read back
    // and written again must come out the same.
    EXPECT_EQ(zCVobLightData::ColorAniListToText({zRGBA(255, 0, 0), zRGBA(128, 128, 128)}), "(255 0 0) 128 ");
    EXPECT_EQ(zCVobLightData::ColorAniListToText(zCVobLightData::ColorAniListFromText("(255 0 0) 128 ")),
              "(255 0 0) 128 ");
    EXPECT_EQ(zCVobLightData::ColorAniListFromText("(999 -4 7)")[0].r, 255);  // clamped to a byte
}

// Builds the head of a text archive by hand, with the number of objects the body is going to hold.
std::string kHeader(int objects) {
    return "Velkor Archive\nver 1\nzCArchiverGeneric\nASCII\nsaveGame 0\nEND\nobjects " + std::to_string(objects) +
           "\nEND\n\n";
}

// Feeds the text to the preset reader through a memory buffer. False means either that the archive
// could not be opened or that the presets were refused. The presets read stay loaded after the
// archive is gone.
bool ReadPresets(const std::string& text) {
    zCBuffer buffer(static_cast<int>(text.size()));
    buffer.WriteBytes(text.data(), static_cast<int>(text.size()));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return false;
    const bool ok = zCVobLight::ReadLightPresets(*arc);
    arc->Close();
    arc->Release();
    return ok;
}

TEST(VobLight, PresetsLoadFromTextAndLightsCopyThem) {
    // The first preset is dynamic and carries the further indented group from turnedOn to canMove.
    // The second is static and ends before it, so the reader has to decide by lightStatic whether
    // that group follows.
    const std::string presets = kHeader(2) +
                                "numVobLightPresets=int:2\n"
                                "[% zCVobLightPreset 0 0]\n"
                                "\tpresetName=string:TORCH\n"
                                "\tlightType=enum:0\n"
                                "\trange=float:500\n"
                                "\tcolor=color:255 200 100 255\n"
                                "\tspotConeAngle=float:0\n"
                                "\tlightStatic=bool:0\n"
                                "\tlightQuality=enum:1\n"
                                "\tlensflareFX=string:\n"
                                "\t\tturnedOn=bool:1\n"
                                "\t\trangeAniScale=string:1 0.8 \n"
                                "\t\trangeAniFPS=float:2\n"
                                "\t\trangeAniSmooth=bool:1\n"
                                "\t\tcolorAniList=string:(255 0 0) 128 \n"
                                "\t\tcolorAniFPS=float:0\n"
                                "\t\tcolorAniSmooth=bool:0\n"
                                "\t\tcanMove=bool:1\n"
                                "[]\n"
                                "[% zCVobLightPreset 0 1]\n"
                                "\tpresetName=string:Static\n"
                                "\tlightType=enum:1\n"
                                "\trange=float:-5\n"
                                "\tcolor=color:10 20 30 255\n"
                                "\tspotConeAngle=float:30\n"
                                "\tlightStatic=bool:1\n"
                                "\tlightQuality=enum:0\n"
                                "\tlensflareFX=string:\n"
                                "[]\n";
    ASSERT_TRUE(ReadPresets(presets));
    ASSERT_EQ(zCVobLight::GetNumLightPresets(), 2);
    zCVobLight* light = NewLight(10.0f);
    // A name that is not found returns 0 and must leave the light as it was, here with its range
    // of 10.
    EXPECT_EQ(light->SetByPreset("torch"), 0);  // case-sensitive
    EXPECT_EQ(light->SetByPreset(""), 0);
    EXPECT_FLOAT_EQ(light->GetRange(), 10.0f);
    ASSERT_EQ(light->SetByPreset("TORCH"), 1);
    const zCVobLightData& d = light->GetLightData();
    EXPECT_EQ(light->GetLightPresetInUse(), "TORCH");
    EXPECT_FLOAT_EQ(d.rangeBackup, 500.0f);
    EXPECT_EQ(d.color.g, 200);
    EXPECT_FALSE(d.lightStatic);
    EXPECT_EQ(d.lightQuality, 1);
    EXPECT_EQ(d.rangeAniScaleList, (std::vector<float>{1.0f, 0.8f}));
    // The file gives 2 keys per second, and the light keeps the rate per millisecond.
    EXPECT_FLOAT_EQ(d.rangeAniFPS, 0.002f);
    ASSERT_EQ(d.colorAniList.size(), 2u);
    EXPECT_TRUE(d.canMove);
    // Applied over the torch on the same light, so the keys copied before have to be cleared and
    // not merely left alone.
    ASSERT_EQ(light->SetByPreset("Static"), 1);
    EXPECT_EQ(light->GetRange(), 0.0f);  // -5 read as 0
    EXPECT_EQ(light->GetLightData().rangeInv, FLT_MAX);
    EXPECT_EQ(light->GetLightData().lightType, 1);
    EXPECT_TRUE(light->GetLightData().rangeAniScaleList.empty());  // static: no dynamic group
    light->Release();

    // A file holding another object is refused and leaves no presets.
    const size_t second = presets.find("[% zCVobLightPreset 0 1]");
    // The first preset stays intact and only the second entry has the wrong class, so the reader
    // fails after it has already taken one.
    const std::string damaged[] = {
        presets.substr(0, second) + "[% zCVobLight 0 1]\n[]\n",
    };
    for (const std::string& text : damaged) {
        // Good presets are loaded first, so a count of 0 afterwards shows that the refused file
        // also removed the earlier list. The log capture starts after this load and sees only the
        // bad one.
        ASSERT_TRUE(ReadPresets(presets));
        testsupport::LogCapture log;
        EXPECT_FALSE(ReadPresets(text));
        EXPECT_EQ(zCVobLight::GetNumLightPresets(), 0);
        EXPECT_EQ(log.Count("D: zCVobLight: light presets damaged, none loaded (1 of ? read)"), 1);
    }
    // The preset list belongs to the class and not to a light, so it is emptied here to keep it
    // from reaching other tests.
    zCVobLight::ReleaseLightPresets();
}

TEST(VobLight, ArchiveRoundTripOfADynamicLight) {
    zCVobLight* light = NewLight(250.0f);
    zCVobLightData& d = light->GetLightData();
    d.color = zRGBA(1, 2, 3, 255);
    d.rangeAniScaleList = {0.5f, 1.0f};
    d.colorAniList = {zRGBA(255, 0, 0), zRGBA(9, 9, 9)};
    d.colorAniFPS = 0.004f;
    // The lens flare is found by name with its place in the list of sets.
    auto* other = new zCLensFlareFX();
    // This set is created before TORCH and so takes place 0, which makes the expected index 1
    // differ from a plain default of 0.
    other->SetObjectName("OTHER");
    auto* torch = new zCLensFlareFX();
    torch->SetObjectName("TORCH");
    // Only the name is set on the source, not the flare itself, so the pointer in the loaded light
    // must come from a lookup. That lookup ignores case, unlike the one for presets.
    d.lensFlareName = "torch";
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0, zARC_FLAG_BRIEF_HEADER);
    out->WriteObject("light", light);
    out->Close();
    out->Release();
    // Reading starts at the current position, which writing left at the end.
    buffer.Rewind();
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    ASSERT_NE(in, nullptr);
    auto* read = in->ReadObjectAs<zCVobLight>("light");
    in->Close();
    in->Release();
    ASSERT_NE(read, nullptr);
    const zCVobLightData& r = read->GetLightData();
    // The range of 250 given to NewLight has to come back as the full range, the one that
    // switching and animation work from.
    EXPECT_FLOAT_EQ(r.rangeBackup, 250.0f);
    EXPECT_EQ(r.color.b, 3);
    EXPECT_EQ(r.rangeAniScaleList, d.rangeAniScaleList);
    ASSERT_EQ(r.colorAniList.size(), 2u);
    EXPECT_EQ(r.colorAniList[1].g, 9);
    EXPECT_FLOAT_EQ(r.colorAniFPS, 0.004f);
    EXPECT_EQ(r.lensFlareFX, torch);
    EXPECT_EQ(r.lensFlareIndex, 1);
    // The light read belongs to the caller, so it needs its own release besides the one for the
    // source.
    read->Release();
    light->Release();
    torch->Release();
    other->Release();
}

}  // namespace
