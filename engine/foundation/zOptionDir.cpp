// The option object's directory table (read from the directory script
// "paths.d") and command line.
#include "engine/foundation/zOption.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "platform/fs/fs.h"
#include "platform/system/system.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

// The order must follow zTOptionPaths, since the script values are looked up by the name at each
// index; the empty text keeps the last two names at 24 and 25.
const zSTRING zOPT_DIR_NAMES[zOPT_DIR_COUNT] = {
    "DIR_SYSTEM",          "DIR_WEB",          "DIR_SAVEGAMES",        "DIR_DATA",
    "DIR_ANIMS",           "DIR_CUTSCENES",    "DIR_OUTPUTUNITS",      "DIR_MESHES",
    "DIR_SCRIPTS",         "DIR_SOUND",        "DIR_VIDEO",            "DIR_MUSIC",
    "DIR_TEX",             "DIR_TEX_DESKTOP",  "DIR_WORLD",            "DIR_PRESETS",
    "DIR_TOOLS_DATA",      "DIR_COMPILED_ANIMS", "DIR_COMPILED_MESHES", "DIR_COMPILED_SCRIPTS",
    "DIR_COMPILED_TEXTURES", "DIR_TOOLS_CONFIG", "SUBDIR_INTERN",       "",
    "DIR_ROOT",            "DIR_EXECUTABLE",
};

namespace {

const char* const kScriptName = "paths.d";
// Searched for in texts that are already upper case, so it must itself be upper case.
const char* const kPlaceholder = "$DATA$";

// A directory script larger than this is not a directory script.
constexpr long kMaxScriptSize = 1 << 20;

// Shared by all option objects. It must be set before Init runs, because ReadDirectoryScript stops
// with a Fatal while it is null.
zTDirectoryScriptReader directoryScriptReader = nullptr;

void ReportMissing(const zSTRING& name) {
    zERR_FATAL(zSTRING("B: zOPT: Entry missed in ") + kScriptName + ": " + name);
}

// A Fault, where ReportMissing raises a Fatal: after it, ReadDirectoryScript goes on to the next
// entry and leaves the wrong one in the table as written.
void ReportWrongDirectory(const zSTRING& name, const zSTRING& absolutePath) {
    zERR_FAULT(zSTRING("B: zOPT: The value of <") + name + "> in file \"" + kScriptName + "\" is wrong:\r\n Directory \"" +
               absolutePath + "\" does not exist.");
}

// On false, text may hold part of the file and must not be used. An oversized file or a read error
// thus ends in the same Fatal as a missing script. An empty file succeeds with an empty text.
bool ReadHostFile(const std::string& hostPath, zSTRING& text) {
    std::FILE* in = plat::fs::OpenStream(hostPath, "rb");
    if (!in) return false;
    text.clear();
    char buffer[4096];
    size_t n = 0;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        text.append(buffer, n);
        if (text.size() > static_cast<size_t>(kMaxScriptSize)) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    return ok;
}

// The host folder below which entry 25's text is relative to the root.
zSTRING ExecutableEntryText(const std::string& executableDirectory, const std::string& rootHost) {
    zSTRING text;
    // With the root "/g" and the program in "/g/System", the result is "\SYSTEM\". The slash added
    // to the root in the comparison keeps a neighbour such as "/g2/System" from counting as
    // inside.
    if (executableDirectory == rootHost) {
        text = "\\";
    } else if (!rootHost.empty() && executableDirectory.compare(0, rootHost.size() + 1, rootHost + "/") == 0) {
        text = zSTRING(executableDirectory.substr(rootHost.size())) + "/";
    } else {
        // Outside the root: the absolute form, which the file layer refuses.
        text = zSTRING("C:") + zSTRING(executableDirectory) + "/";
    }
    std::replace(text.begin(), text.end(), '/', '\\');
    text.MakeUpperCase();
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

zCOption::zCOption() {
    // Every index gets an object, the nameless entry 23 included, so ChangeDir can ask any entry
    // for its path without a null test.
    for (zFILE_FILE*& file : directoryFiles) file = new zFILE_FILE();
}

zCOption::~zCOption() {
    for (int i = sections.GetNum() - 1; i >= 0; --i) delete sections[i];
    sections.EmptyList();
    for (zFILE_FILE*& file : directoryFiles) {
        delete file;
        file = nullptr;
    }
}

zTDirectoryScriptReader zCOption::SetDirectoryScriptReader(zTDirectoryScriptReader reader) {
    const zTDirectoryScriptReader old = directoryScriptReader;
    directoryScriptReader = reader;
    return old;
}

// ---------------------------------------------------------------------------
// Start-up

int zCOption::Init(zSTRING line, const zSTRING& executableDirectory) {
    // Kept for the whole run: every switch is asked through this object.
    commandLine = line + " ";
    // The lookups raise only their key to upper case and then compare exactly, so the stored line
    // must be upper case too. Values lose their original case with it.
    commandLine.MakeUpperCase();
    ReadDirectoryScript(executableDirectory);
    return 0;
}

// Works in a fixed order: find and compile the script, set the root, fill the named entries, then
// derive the executable's entry. If a Fatal returns before the root is set, the texts are left as
// they were and Init still returns 0.
void zCOption::ReadDirectoryScript(const zSTRING& givenDirectory) {
    std::string exeDir;
    if (givenDirectory.empty()) {
        exeDir = plat::ExecutableDirectory();
    } else {
        exeDir = plat::RealDirectory(givenDirectory);
        if (exeDir.empty()) exeDir = givenDirectory;
    }

    const std::string scriptHost = exeDir + "/" + kScriptName;
    zSTRING source;
    // The empty test comes first because an empty folder would turn the path into "/paths.d", at
    // the top of the host's file system.
    if (exeDir.empty() || !plat::fs::Exists(scriptHost) || plat::fs::IsDirectory(scriptHost) ||
        !ReadHostFile(scriptHost, source)) {
        zERR_FATAL(zSTRING("B: zOPT: Could not find file ") + kScriptName);
        return;
    }
    if (!directoryScriptReader) {
        zERR_FATAL(zSTRING("B: zOPT: No reader for the directory script ") + kScriptName);
        return;
    }
    zCArray<zTScriptTextConstant> constants;
    if (!directoryScriptReader(zSTRING(scriptHost), source, constants)) {
        zERR_FATAL(zSTRING("B: zOPT: Could not compile ") + kScriptName);
        return;
    }
    // Names are looked up without regard to case, as the script machine does.
    auto lookup = [&constants](const zSTRING& name) -> const zSTRING* {
        // The first constant of a name wins. The result points into constants, which must not
        // change while it is used. A constant with an empty value is found and does not count as
        // missing.
        for (const zTScriptTextConstant& c : constants)
            if (zSTRING_EqualNoCase(c.name, name)) return &c.value;
        return nullptr;
    };

    const zSTRING* rootValue = lookup(zOPT_DIR_NAMES[DIR_ROOT]);
    if (!rootValue) {
        ReportMissing(zOPT_DIR_NAMES[DIR_ROOT]);
        return;
    }
    std::string rootHost(*rootValue);
    std::replace(rootHost.begin(), rootHost.end(), '\\', '/');
    // A root without a leading slash is taken from the executable's folder: "..\" with "/g/System"
    // becomes "/g/System/../", which RealDirectory then resolves. An empty value means the
    // executable's folder itself.
    if (rootHost.empty() || rootHost[0] != '/') rootHost = exeDir + "/" + rootHost;
    std::string realRoot = plat::RealDirectory(rootHost);
    if (realRoot.empty()) {
        ReportWrongDirectory(zOPT_DIR_NAMES[DIR_ROOT], zSTRING(rootHost));
        // After the Fault the run continues with the executable's folder as root.
        realRoot = plat::RealDirectory(exeDir);
        if (realRoot.empty()) realRoot = exeDir;
    }
    // Must come before the loop, as CheckDirectory turns engine paths into host paths. The entry
    // keeps the text the file layer returns, not the script's.
    directoryTexts[DIR_ROOT] = zFILE::SetRootDirectory(zSTRING(realRoot));

    for (int i = 0; i <= SUBDIR_INTERN; ++i) {
        const zSTRING* value = lookup(zOPT_DIR_NAMES[i]);
        if (!value) {
            // Only reached when the Fatal routine returns: the entry stays
            // without a directory.
            ReportMissing(zOPT_DIR_NAMES[i]);
            continue;
        }
        zSTRING text = *value;
        text.MakeUpperCase();
        const size_t at = text.find(kPlaceholder);
        if (at != std::string::npos) {
            // Entries before DIR_DATA see its empty text.
            text.replace(at, std::char_traits<char>::length(kPlaceholder), directoryTexts[DIR_DATA]);
            // If DIR_DATA is "\WORK\DATA\", the value "$DATA$\ANIMS\" becomes
            // "\WORK\DATA\\ANIMS\", and dropping one backslash gives "\WORK\DATA\ANIMS\". Just the
            // first placeholder and the first double backslash are handled.
            const size_t doubled = text.find("\\\\");
            if (doubled != std::string::npos) text.erase(doubled, 1);
        }
        directoryFiles[i]->SetCompletePath(text);
        directoryTexts[i] = text;
        // Reads the text back from the table, so the entry has to be stored first.
        CheckDirectory(i);
    }

    directoryTexts[DIR_EXECUTABLE] = ExecutableEntryText(exeDir, plat::fs::RootHostDirectory());
    directoryFiles[DIR_EXECUTABLE]->SetCompletePath(directoryTexts[DIR_EXECUTABLE]);
}

void zCOption::CheckDirectory(int index) {
    // Entries that name a folder below the root must name one that exists;
    // relative entries (a subfolder name) have no place of their own.
    const zSTRING& text = directoryTexts[index];
    if (text.empty() || text[0] != '\\') return;
    zFILE_FILE probe(text);
    const zSTRING absolute = probe.GetAbsolutePath();
    std::string host;
    // A path the file layer refuses is reported like a folder that does not exist; host is used
    // only after the status is Ok.
    if (plat::fs::ToHostPath(absolute, host) != plat::fs::PathStatus::Ok || !plat::fs::IsDirectory(host))
        ReportWrongDirectory(zOPT_DIR_NAMES[index], absolute);
}

// ---------------------------------------------------------------------------
// The table

int zCOption::ChangeDir(int index) {
    // The range tests must stay in front, since the last test indexes the array.
    if (index < 0 || index >= zOPT_DIR_COUNT || directoryFiles[index]->GetCompletePath().empty()) {
        zERR_FAULT("B: (zCOption::ChangeDir) directory-entry not defined!");
        return zFILE_RESULT_NO_DATA;
    }
    return directoryFiles[index]->ChangeDirectory();
}

int zCOption::RemoveStaleTempFiles() const {
    // The folders the engine writes into, with how deep their own folders go
    // (savegame slots, compiled files by kind).
    struct Folder {
        int index, depth;
    };
    static const Folder folders[] = {{DIR_SYSTEM, 0},           {DIR_SAVEGAMES, 2},        {DIR_WORLD, 2},
                                     {DIR_MESHES, 1},           {DIR_COMPILED_ANIMS, 2},   {DIR_COMPILED_MESHES, 2},
                                     {DIR_COMPILED_SCRIPTS, 2}, {DIR_COMPILED_TEXTURES, 2}};
    int removed = 0;
    for (const Folder& f : folders) {
        // An empty text means the entry was not filled, a relative one has no place of its own,
        // and a lone backslash would start the search at the root itself.
        const zSTRING& text = directoryTexts[f.index];
        // Only the folders below the root that the table names.
        if (text.empty() || text[0] != '\\' || text == "\\") continue;
        removed += zRemoveStaleTempFiles(text, f.depth);
    }
    return removed;
}

const zSTRING& zCOption::GetDirectoryText(int index) const {
    // Static, so that the returned reference stays valid after the call.
    static const zSTRING none;
    if (index < 0 || index >= zOPT_DIR_COUNT) return none;
    return directoryTexts[index];
}

// ---------------------------------------------------------------------------
// The command line

bool zCOption::HasCommandLineSwitch(const zSTRING& name) const {
    const zSTRING key = (zSTRING("-") + name).Upper();
    return commandLine.find(key) != std::string::npos;
}

zSTRING zCOption::GetCommandLineValue(const zSTRING& name) const {
    // The dash and the colon enclose the name, so "RES" finds neither "-XRES:1" nor "-RESX:1". The
    // first match in the line counts.
    const zSTRING key = (zSTRING("-") + name + ":").Upper();
    const size_t at = commandLine.find(key);
    if (at == std::string::npos) return zSTRING();
    const size_t start = at + key.size();
    const size_t end = commandLine.find(' ', start);
    // For "-RES:800 " the key has 5 characters, so the value starts 5 after the dash and ends
    // before the blank: "800". A blank right after the colon gives an empty text.
    return zSTRING(commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

int zCOption::GetCommandLineInt(const zSTRING& name) const {
    const zSTRING key = (zSTRING("-") + name + ":").Upper();
    // A switch written without a colon counts as absent here, although HasCommandLineSwitch finds
    // it. A written value of -1 looks the same as an absent switch.
    if (commandLine.find(key) == std::string::npos) return -1;
    const long long value = std::strtoll(GetCommandLineValue(name).c_str(), nullptr, 10);
    // Limits instead of wrapping: 99999999999 gives INT_MAX.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}
