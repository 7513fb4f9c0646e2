// Source images to compiled textures: the rules written into a source's
// folder and file names, and the directory-scan handler of the batch pass.
#pragma once

#include "engine/foundation/zScanDir.h"
#include "engine/render/zTexture.h"

// What the path of a source image asks for.
struct zTTexSourceRules {
    bool noMip = false;    // "NOMIP": one level
    bool detail = false;   // "_DETAIL": detail fade in the mip chain
    int depth = 0;         // "8BIT", "16BIT", "32BIT"; 0: block compression
    int sizeLimit = 0;     // "\4" .. "\2048"; 0: none
};

// Rules of an upper-case path.
zTTexSourceRules zTexSourceRules(const zSTRING& upperPath);

// The compiled texture's record for a source of that size: power-of-two
// size (aspect at most 8), mip count, reference size and format.
zTTexInfo zTexSourceTarget(const zTTexSourceRules& rules, int sourceWidth, int sourceHeight, bool sourceHasAlpha);

// Handler of the batch pass: converts a ".TGA" file when its compiled file
// is missing or older than the source.
class zCTextureFileHandler : public zCScanDirFileHandler {
public:
    ~zCTextureFileHandler() override = default;
    int ProcessFile(zSTRING& fileName, const char* directory, zTFindData record) override;
};
