// videogen: writes the demo video, a one-second clip of solid colour frames
// (in the order the video player's tests know) with a tone as its sound, as
// "INTRO.BIK" in the output folder. The file holds an MPEG-4 stream in an AVI
// container; the video player's FFmpeg decoder reads it by its content.
#include "platform/error/error.h"
#include "platform/video/video.h"
#include "tools/support/tool.h"

#include <cstdio>
#include <string>

namespace {

const char* const kUsage =
    "usage: videogen OUTDIR\n"
    "\n"
    "Writes the demo video OUTDIR/INTRO.BIK (the folder is created as needed)\n"
    "and prints its path.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("videogen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string path = line.Arg(0) + "/INTRO.BIK";
    const bool written = tool::WriteThrough(path, [](const std::string& temp, std::string& error) {
        if (plat::video::WriteTestVideo(temp, 160, 120, 24, 24, true)) return true;
        error = plat::LastError();
        return false;
    });
    if (!written) return tool::kFailed;
    std::printf("%s\n", path.c_str());
    return tool::kDone;
}
