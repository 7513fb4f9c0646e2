// modelgen: writes small model files for fuzz seeds: animation files (".MAN")
// of a four-node skeleton, its hierarchy file (".MDH"), model scripts
// (".MDS") with every statement and event kind, and their compiled form
// (".MSB"). Deterministic.
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "tools/support/tool.h"

#include <string>
#include <vector>

namespace {

// Builds a four-node skeleton and a computed walk animation, then saves them through the engine's
// own writers. Main first writes two animations and the hierarchy from one prototype, then parses
// each built-in script with a fresh prototype and saves both the text and the compiled bytes the
// parser fills in. While scripts are parsed, a static loader hook supplies generated animations in
// place of ones read from a source. The skeleton must exist before any animation is made, because
// animations point at the prototype's nodes.
const char* const kUsage =
    "usage: modelgen OUTDIR\n"
    "\n"
    "Writes model files below OUTDIR (folders created as needed): man/*.man,\n"
    "mdh/humans.mdh, mds/*.mds and their compiled form msb/*.msb.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

// The fuzz targets' skeleton: "BIP01" and a chain "BIP01 N1" .. "BIP01 N3".
void MakeSkeleton(zCModelPrototype& proto) {
    // Each new node becomes the parent of the next, which forms the chain. The root keeps the
    // identity matrix, the others get a position of 10 along y.
    zTModelProtoNode* parent = nullptr;
    for (int n = 0; n < 4; ++n) {
        zMATRIX4 m;
        m.SetToIdentity();
        if (n > 0) m.SetPosition(zVECTOR3(0, 10, 0));
        parent = proto.AddNode(n == 0 ? zSTRING("BIP01") : zSTRING("BIP01 N") + zSTRING(n), parent, m);
    }
    // Calculated last, since it has to cover all four nodes.
    proto.nodeListChecksum = proto.CalcNodeListChecksum();
}

// Returns a new animation that the caller must release. The prototype needs at least four nodes
// and has to outlive the animation's use of them, as nodeList stores its node pointers.
zCModelAni* MakeWalk(zCModelPrototype& proto, int frames, bool events) {
    auto* ani = new zCModelAni;
    ani->aniName = "S_WALK";
    ani->nextAniName = "S_WALK";
    ani->fps = 25;
    ani->numFrames = static_cast<int16_t>(frames);
    ani->numNodes = 4;
    ani->nodeList = new zTModelProtoNode*[4];
    // Indexed by node first, then by frame. Every node turns about y by 0.1 per frame, but only
    // the root travels: in frame 4 it has turned by 0.4 and stands at x = 40.
    std::vector<std::vector<zMATRIX4>> trafos(4);
    for (int n = 0; n < 4; ++n) {
        ani->nodeIndexList.push_back(n);
        ani->nodeList[n] = proto.nodeList[static_cast<size_t>(n)];
        for (int f = 0; f < frames; ++f) {
            zMATRIX4 m;
            m.SetToRotation(0.1f * static_cast<float>(f), zVECTOR3(0, 1, 0));
            m.SetPosition(n == 0 ? zVECTOR3(10.0f * static_cast<float>(f), 0, 0) : zVECTOR3(0, 10, 0));
            trafos[static_cast<size_t>(n)].push_back(m);
        }
    }
    ani->rootNodeIndex = 0;
    ani->SetSamples(trafos);
    if (events) {
        // The events sit on frames 1 and 2, so callers asking for them should pass at least three
        // frames; main passes five. The array is not freed here after SetEvents receives it.
        auto* records = new zTAniEvent[2];
        records[0].kind = 0, records[0].frame = 1, records[0].tag = "DEF_HIT", records[0].texts[0] = "ZS_RIGHTHAND";
        records[1].kind = 11, records[1].frame = 2, records[1].values[0] = 9;
        ani->SetEvents(records, 2);
    }
    return ani;
}

// The first script spreads many statements and events over normal layout; the second is packed
// tightly, with an empty next name, the R direction, an end frame of -1 and a commented-out ani.
const char* const kScripts[] = {
    "Model (\"HUMANS\")\n{\n  MeshAndTree (\"HUMANS.ASC\" DONT_USE_MESH)\n  RegisterMesh (\"BODY.ASC\")\n"
    "  aniEnum\n  {\n    aniMaxFps (25)\n"
    "    ani (\"S_WALK\" 1 \"S_WALK\" 0.25 0 M. \"WALK.ASC\" F 1 9 FPS:10 SPD:20 CVS:2)\n    {\n"
    "      *eventSFX (5 \"STEP\" R:5000 EMPTY_)\n      *eventSFXGrnd (0 \"STEP\")\n"
    "      *eventTag (0 \"DEF_HIT\" \"A\" \"B\")\n      *eventPFX (-1 2 \"FIRE\" \"BIP01\" ATTACH)\n"
    "      *eventPFXStop (3 2)\n      *eventPFXGrnd (4)\n      *eventSetMesh (2 \"HEAD\")\n"
    "      *eventSwapMesh (2 \"A\" \"B\")\n      *eventMMStartAni (2 \"EYES\" \"BIP01 HEAD\" I:0.5 H:2)\n"
    "      *eventCamTremor (1 3 4 5 6)\n    }\n"
    "    aniAlias (\"S_BACK\" 1 \"S_BACK\" 0 0 \"\" \"S_WALK\" R)\n"
    "    aniBlend (\"T_WALK_2_RUN\" \"S_RUN\" 0.5 0.5)\n    aniSync (\"T_SYNC\" \"S_WALK\")\n"
    "    aniBatch (\"B_ALL\")\n    {\n      *aniBatch (\"S_WALK\")\n      *aniBatch (\"S_BACK\")\n    }\n"
    "    aniComb (\"C_LOOK\" 3 \"C_LOOK\" 0.1 0.1 M \"C_LOOK\" 2)\n"
    "    aniDisable (\"S_OFF\")\n    modelTag (\"DEF_FIGHTMODE\" \"ZS_RIGHTHAND\")\n  }\n}\n",
    "Model(\"ORC\"){\nMeshAndTree(\"ORC.ASC\")\naniEnum{\nani(\"S_RUN\" 1 \"\" 0 0 MI \"RUN.ASC\" R 0 -1)\n{\n"
    "*eventTag (1 \"X\")\n}\n// ani(\"S_NOT\" 1 \"\" 0 0 M \"X.ASC\" F 0 1)\n}\n}\n",
};

// Ignores the source name and the numeric arguments and returns ten generated frames, whatever
// range the script asks for. Only the requested name is kept, and the next name set by MakeWalk is
// cleared.
zCModelAni* WalkFromSource(zCModelPrototype* proto, const zSTRING&, const zSTRING& name, int, int, float) {
    zCModelAni* ani = MakeWalk(*proto, 10, false);
    ani->aniName = name;
    ani->nextAniName.clear();
    return ani;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("modelgen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string dir = line.Arg(0);
    bool ok = true;
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("HUMANS");
    MakeSkeleton(*proto);
    proto->meshAndTreeSource = "HUMANS.ASC";
    // The first pass writes two frames without events, the second five frames with them.
    for (const bool events : {false, true}) {
        zCModelAni* walk = MakeWalk(*proto, events ? 5 : 2, events);
        std::vector<uint8_t> bytes;
        walk->WriteMAN(bytes, proto, "ANI (\"S_WALK\" 1 \"S_WALK\" 0 0 M \"WALK.ASC\" F 0 4)");
        ok &= tool::WriteFile(dir + "/man/" + (events ? "walk_events.man" : "walk.man"), bytes);
        walk->Release();
    }
    std::vector<uint8_t> mdh;
    proto->WriteMDHChunks(mdh);
    ok &= tool::WriteFile(dir + "/mdh/humans.mdh", mdh);
    // Dropped only now because the animations and the hierarchy above both needed the prototype's
    // nodes.
    proto->DropReference();

    int index = 0;
    for (const char* script : kScripts) {
        const std::string name = "script" + std::to_string(index++);
        ok &= tool::WriteText(dir + "/mds/" + name + ".mds", script);
        auto* parsed = new zCModelPrototype;
        parsed->SetModelProtoName("HUMANS");
        MakeSkeleton(*parsed);
        // Has to be set before the parse below, which may ask for the animations the script names.
        zCModelPrototype::s_ascAniLoader = &WalkFromSource;
        std::vector<uint8_t> msb;
        parsed->ParseModelScriptText(script, msb);
        ok &= tool::WriteFile(dir + "/msb/" + name + ".msb", msb);
        parsed->DropReference();
    }
    return ok ? tool::kDone : tool::kFailed;
}
