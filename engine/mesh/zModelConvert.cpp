// The model source conversion handler of the directory scan.
#include "engine/mesh/zModelConvert.h"

#include "engine/mesh/zModelProto.h"
#include "engine/world/zVisual.h"

// Tells a scanned file's kind by its name, loads it and gives the reference back at once, since
// the load itself does the converting.
zCModelConvertFileHandler::zCModelConvertFileHandler() {
    AddExtension("mds");
    AddExtension("asc");
    label = "zCModel";
}

int zCModelConvertFileHandler::ProcessFile(zSTRING& fileName, const char* directory, zTFindData /*record*/) {
    zSTRING fullName = zSTRING(directory ? directory : "") + "\\" + fileName;
    fullName.MakeUpperCase();
    if (fileName.find(".MDS") != std::string::npos) {
        // The flag is set only while this script loads and is cleared before the result is tested,
        // so a failed load can't leave it set.
        zCModelPrototype::s_convertingModels = true;
        zCModelPrototype* proto = zCModelPrototype::LoadByName(fileName, nullptr);
        zCModelPrototype::s_convertingModels = false;
        if (!proto) return 0;
        proto->DropReference();
        return 1;
    }
    if (fileName.find(".ASC") != std::string::npos && fullName.find("ANIMS\\ASC_MOBSI\\MESHES") != std::string::npos) {
        zCVisual* visual = zCVisual::LoadVisual(fileName);
        if (!visual) return 0;
        visual->Release();
        return 1;
    }
    return 0;
}
