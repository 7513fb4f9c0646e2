// videogen: writes the demo video, a one-second clip of solid colour frames
// (in the order the video player's tests know) with a tone as its sound, as
// "INTRO.BIK" in the output folder. The file holds an MPEG-4 stream in an AVI
// container; the video player's FFmpeg decoder reads it by its content.
//
//   videogen OUTDIR
#include "platform/video/video.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: videogen OUTDIR\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/INTRO.BIK";
    std::string error;
    if (!plat::video::WriteTestVideo(path, 160, 120, 24, 24, true, error)) {
        std::fprintf(stderr, "videogen: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
