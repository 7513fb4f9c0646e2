// zCModelConvertFileHandler: the directory scan's handler for model sources.
// It converts by loading: a model script (".MDS") is loaded with every mesh
// it registers, an ASC file of stand-alone model meshes (below
// "ANIMS\ASC_MOBSI\MESHES") is loaded as a visual; each load writes the
// compiled files that are missing or out of date.
#pragma once

#include "engine/foundation/zScanDir.h"

class zCModelConvertFileHandler : public zCScanDirFileHandler {
public:
    zCModelConvertFileHandler();
    ~zCModelConvertFileHandler() override = default;

    // Nonzero when the file was converted (loaded). The extension tests are
    // case-sensitive: the scan hands names in upper case.
    int ProcessFile(zSTRING& fileName, const char* directory, zTFindData record) override;
};
