// Writes the demo's cutscene data into a folder: the output-unit library
// ("OU.CSL", text, and "OU.BIN", binary-safe) with one unit per spoken line
// of the demo dialogue scripts, named as the scripts name them and carrying
// the line's text (the comment behind the call) and its sound, and the
// global cutscene "DEMO_CORRIDOR.CS" that waits for its trigger: a camera
// role plays the corridor path while the main role walks to the corridor's
// waypoint, then the main role speaks Bram's greeting.
// The archives have no date in their header, so the files are the same on
// every run.
#include "engine/camera/zCCSCamera.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSLib.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "game/cutscene/oCSManager.h"
#include "game/npc/oNpcMessages.h"
#include "tools/support/tool.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: cutscenegen [--scripts DIR] OUTDIR\n"
    "Writes OU.CSL, OU.BIN and DEMO_CORRIDOR.CS into OUTDIR. The spoken lines\n"
    "are read from the AI_Output calls of the .D files below DIR (default: the\n"
    "demo's script content).\n";

struct Line {
    std::string name;  // upper case
    std::string text;
};

// Every AI_Output(a, b, "NAME"); // TEXT of the .D files below folder, in
// path order.
bool ReadLines(const std::string& folder, std::vector<Line>& lines) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        tool::Error("no script folder " + folder);
        return false;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
        if (entry.is_regular_file() && ext == ".D") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const std::regex call(R"re(AI_Output\s*\([^,]*,[^,]*,\s*"([A-Za-z0-9_]+)"\s*\)\s*;\s*//\s*(.*\S)\s*$)re",
                          std::regex::icase);
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string text;
        while (std::getline(in, text)) {
            if (!text.empty() && text.back() == '\r') text.pop_back();
            std::smatch match;
            if (!std::regex_search(text, match, call)) continue;
            Line line{match[1].str(), match[2].str()};
            std::transform(line.name.begin(), line.name.end(), line.name.begin(), ::toupper);
            lines.push_back(line);
        }
    }
    return true;
}

std::vector<uint8_t> Archive(zCObject* object, int mode) {
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_BRIEF_HEADER | zARC_FLAG_QUIET);
    arc->WriteObject(object);
    arc->Close();
    arc->Release();
    return std::vector<uint8_t>(buffer.GetDataPtr(), buffer.GetDataPtr() + buffer.GetUsedBytes());
}

zCCSAtomicBlock* Atomic(zCEventMessage* message) {
    auto* atomic = new zCCSAtomicBlock();
    atomic->SetCommand(message);
    if (message) message->Release();
    return atomic;
}

zCEventMessage* Speak(const Line& line) {
    return new oCMsgConversation(oCMsgConversation::EV_PLAYANISOUND, zSTRING(line.name + ".WAV"), zSTRING(line.text));
}

zCCSLib* Library(const std::vector<Line>& lines) {
    auto* lib = new zCCSLib();
    lib->SetLoaded(true);
    for (const Line& line : lines) {
        auto* unit = new zCCSBlock();
        unit->SetBlockName(zSTRING(line.name));
        zCCSAtomicBlock* atomic = Atomic(Speak(line));
        unit->InsertChild(atomic, 0);
        atomic->Release();
        lib->Add(unit);
        unit->Release();
    }
    return lib;
}

void AddRole(zCCutscene* cs, const char* name, int type) {
    auto* role = new zCCSRole();
    role->SetRoleName(name);
    role->roleType = type;
    cs->AddRole(role);
    role->Release();
}

// The length of the corridor camera's flight in the demo world.
constexpr float kCorridorFlightSeconds = 8.0f;

zCCutscene* CorridorCutscene(oCCSManager& manager, const Line& greeting) {
    auto* cs = new zCCutscene();
    cs->InitNewCutscene(manager.NewProperties());
    zCCSProps* props = cs->GetProperties();
    props->globalCutscene = 1;
    props->hasToBeTriggerd = 1;
    props->distance = -1.0f;
    props->runBehaviour = RUN_TIMES;
    props->runBehaviourValue = 1;
    AddRole(cs, "CAM_CORRIDOR", zCCSRole::CSRdelayable);
    // Block 0: the camera path and the walk together.
    zCCSBlockBase* together = cs->GetChild(0);
    // "EV_CAM_PLAY" for the corridor camera's whole flight: a play message
    // sets the camera's run time to its own.
    zCEventMessage* playMessage = manager.CreateOutputUnitMessage(22);
    if (auto* camPlay = zDYNAMIC_CAST<zCCSCamera_EventMsg>(playMessage)) camPlay->time = kCorridorFlightSeconds;
    zCCSAtomicBlock* play = Atomic(playMessage);
    together->InsertChild(play, 1);
    play->Release();
    zCCSAtomicBlock* walk = Atomic(new oCMsgMovement(oCMsgMovement::EV_GOROUTE, zSTRING("WP_CORRIDOR")));
    together->InsertChild(walk, 0);
    walk->Release();
    // Block 1: the line, after both have finished.
    cs->NewChild(-1, 1);
    zCCSAtomicBlock* speak = Atomic(Speak(greeting));
    cs->GetChild(1)->InsertChild(speak, 0);
    speak->Release();
    return cs;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("cutscenegen", kUsage, {{"--scripts", "DIR"}}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string scripts = line.Value("--scripts", VELKOR_SOURCE_DIR "/data/_WORK/DATA/SCRIPTS/CONTENT");
    const std::string out = line.Arg(0);
    std::vector<Line> lines;
    if (!ReadLines(scripts, lines)) return tool::kFailed;
    if (lines.empty()) {
        tool::Error("no AI_Output line with a comment below " + scripts);
        return tool::kFailed;
    }
    zInstallObjectFactory(new zCObjectFactory());
    auto* manager = new oCCSManager();
    zCCSLib* lib = Library(lines);
    bool ok = tool::MakeFolders(out);
    ok = ok && tool::WriteFile(out + "/OU.CSL", Archive(lib, zARC_MODE_ASCII));
    ok = ok && tool::WriteFile(out + "/OU.BIN", Archive(lib, zARC_MODE_BIN_SAFE));
    const auto greeting =
        std::find_if(lines.begin(), lines.end(), [](const Line& l) { return l.name == "DIA_BRAM_HELLO_01_00"; });
    zCCutscene* cs = CorridorCutscene(*manager, greeting != lines.end() ? *greeting : lines.front());
    ok = ok && tool::WriteFile(out + "/DEMO_CORRIDOR.CS", Archive(cs, zARC_MODE_ASCII));
    cs->Release();
    lib->Release();
    manager->Release();
    zReleaseObjectFactory();
    return ok ? tool::kDone : tool::kFailed;
}
