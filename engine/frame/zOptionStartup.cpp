#include "engine/frame/zOptionStartup.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zWinMain.h"

#include <cstdlib>

namespace {
zSTRING executableDirectory;
// The "-ini:" switch names a file in a folder that does not exist: the
// settings could never be saved there, so the default file is used.
bool iniSwitchUnusable = false;
const char* const kDefaultIniName = "tarvos.ini";
}

void SetOptionsExecutableDirectory(const zSTRING& directory) { executableDirectory = directory; }

zSTRING GetIniFileName() {
    zSTRING name = zoptions && !iniSwitchUnusable ? zoptions->GetCommandLineValue("ini") : zSTRING();
    return name.IsEmpty() ? zSTRING(kDefaultIniName) : name;
}

void InitOptions() {
    if (zoptions) return;
    zoptions = new zCOption();
    zoptions->Init(GetStoredCommandLine(), executableDirectory);
    // The window reads its settings ([RENDERER_D3D] zEnableTaskSwitch,
    // [ENGINE] zKillSysKeys, "DEVMODE") while the option object exists.
    zTFrameHooks& hooks = zframeHooks();
    hooks.readOptionBool = [](const char* section, const char* key, bool defaultValue) {
        return zoptions ? zoptions->GetBool(section, key, defaultValue) : defaultValue;
    };
    hooks.commandLineHasSwitch = [](const char* name) { return zoptions && zoptions->HasCommandLineSwitch(name); };
    // A write cut short by a killed process left its temporary file; the
    // file it was to replace is whole.
    zoptions->RemoveStaleTempFiles();
    zoptions->ChangeDir(DIR_SYSTEM);
    iniSwitchUnusable = false;
    if (!zoptions->GetCommandLineValue("ini").IsEmpty()) {
        zFILE_FILE probe(GetIniFileName().Lower());
        if (!probe.HasDirectory()) {
            zoptions->ReportUnusableSwitch("INI", GetIniFileName(),
                                           zSTRING(kDefaultIniName) + " (its folder does not exist)");
            iniSwitchUnusable = true;
        }
    }
    const zSTRING iniName = GetIniFileName();
    zoptions->Load(iniName);

    // Reading makes the entries exist in their place before they are set.
    zoptions->GetBool(zOPT_SEC_INTERNAL, "gameStartFailed", false);
    zoptions->GetBool(zOPT_SEC_INTERNAL, "gameAbnormalExit", false);
    zoptions->SetBool(zOPT_SEC_INTERNAL, "gameStartFailed", true, 0);
    zoptions->SetBool(zOPT_SEC_INTERNAL, "gameAbnormalExit", true, 0);
    const int starts = zoptions->GetInt(zOPT_SEC_INTERNAL, "gameStarts", 0);
    zoptions->SetInt(zOPT_SEC_INTERNAL, "gameStarts", starts + 1, 0);

    // Settings that hold for one run only.
    zoptions->RemoveEntry(zOPT_SEC_INTERNAL, "testmode");
    zoptions->RemoveEntry(zOPT_SEC_GAME, "weatherEffects");
    zoptions->RemoveEntry(zOPT_SEC_INTERNAL, "zFastUnsafeSaveGames");
    zoptions->Save(iniName);

    zoptions->GetBool(zOPT_SEC_PERFORMANCE, "recalc", true);
}

void ExitOptions() {
    if (!zoptions) return;
    zframeHooks().readOptionBool = nullptr;
    zframeHooks().commandLineHasSwitch = nullptr;
    zoptions->SetBool(zOPT_SEC_INTERNAL, "gameAbnormalExit", false, 0);
    zoptions->ChangeDir(DIR_SYSTEM);
    zoptions->Save(GetIniFileName());
    delete zoptions;
    zoptions = nullptr;
}

int EvalLogConsoleCommand(const zSTRING& command, zSTRING& answer) {
    const zSTRING w1 = command.GetWord(1, " ", zSTRING_SkipSet);
    if (w1 != "ZERR") return 0;
    const zSTRING w2 = command.GetWord(2, " ", zSTRING_SkipSet);
    const zSTRING w3 = command.GetWord(3, " ", zSTRING_SkipSet);

    if (w2 == "AUTHORS") {
        zerr.SearchViewer();
        zerr.SetFilterAuthors(w3);
        answer = "logged authors are now: " + zerr.GetFilterAuthors();
        return 1;
    }
    if (w2 == "LEVEL") {
        zerr.SearchViewer();
        zerr.SetFilterLevel(static_cast<int8_t>(static_cast<uint8_t>(std::atol(w3.c_str()) & 0xFF)));
        answer = "max.level is now: " + zSTRING(static_cast<int>(zerr.GetFilterLevel()));
        return 1;
    }
    if (w2 == "SEARCHWATCH") {
        answer = zerr.SearchViewer() ? "watch found" : "watch not found";
        return 1;
    }
    if (w2 == "STATUS") {
        answer = "max.level: " + zSTRING(static_cast<int>(zerr.GetFilterLevel()));
        answer += "  (authors: " + zerr.GetFilterAuthors() + ")\n";
        answer += "flags: " + zerr.GetFlagsText() + "\n";
        answer += "targets: " + zerr.GetTargetsText() + "\n";
        return 1;
    }
    if (w2 == "REM") {
        zerr.EmitDivider("");
        zerr.EmitDivider("");
        // There is no viewer here: the remark (the whole rest of the line)
        // goes into the log itself, so it is not lost.
        zSTRING remark = command.KeptAroundText("REM", 2);
        remark.StripLeading(' ');
        zERR_MESSAGE(0, 0, "D: REMARK: " + remark);
        answer = "added remark \"" + w3 + "\"";
        return 1;
    }
    return 0;
}
