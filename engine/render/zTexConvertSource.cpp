/*
 * Turns source images below the texture directory into compiled texture files. Keywords in the
 * found path choose format, mip levels and reference size; ConvertTexture loads the source into a
 * converter, converts it to that target and saves the result under the base name plus a fixed
 * ending. Exists looks for a texture in memory, compiled or as a source, while ConvertAll scans a
 * folder and has ProcessFile convert what is absent or out of date. Conversions run one after
 * another under a shared lock.
 */
#include "engine/render/zTexConvertSource.h"

#include "engine/foundation/zDataName.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zThread.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "platform/fs/fs.h"

#include <cctype>
#include <memory>

namespace {

// One conversion at a time, from whichever thread asks.
zCCriticalSection& ConversionLock() {
    // A function-local static is built on first use, and the language guards that step against
    // several threads arriving together.
    static zCCriticalSection section;
    return section;
}

// Releases the section on every way out of a function, including the many early returns of
// ConvertTexture.
class LockHolder {
public:
    explicit LockHolder(zCCriticalSection& s) : section(s) { section.Lock(); }
    ~LockHolder() { section.Unlock(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    zCCriticalSection& section;
};

// Empty when no options are loaded; the users of DIR_TEX take that as a reason to stop.
zSTRING DirectoryText(int index) { return zoptions ? zoptions->GetDirectoryText(index).Upper() : zSTRING(); }

std::unique_ptr<zFILE> NewFile(const zSTRING& path) {
    if (theObjectFactory) return std::unique_ptr<zFILE>(theObjectFactory->NewFileObject(path));
    return std::make_unique<zFILE_FILE>(path);
}

// Comparing with v / 2 avoids overflow in the doubling. For 300 the limit is 150, so 128 is
// doubled once more to 256; values of 1 or less give 1.
int FloorPowerOfTwo(int v) {
    int p = 1;
    while (p <= v / 2) p *= 2;
    return p;
}

// Whether a located file lies below the texture directory (root-relative
// "\DATA\TEX\"), in the root's spelling or root-relative.
bool BelowTextureDirectory(const zSTRING& completePath, const zSTRING& texDir) {
    // An empty prefix would match any path, so a directory that is not set must be refused here.
    if (texDir.empty()) return false;
    const zSTRING path = completePath.Upper();
    const zSTRING absolute = zFILE::rootDirectory.Upper() + texDir;
    return path.compare(0, absolute.size(), absolute) == 0 || path.compare(0, texDir.size(), texDir) == 0;
}

// Visits an instance of every registered texture file format, in registry
// order.
template <class Visit>
void ForEachFileFormat(Visit visit) {
    zCClassDef* base = zCTextureFileFormat::GetStaticClassDef();
    for (int i = 0; i < zCClassDef::GetNumClassDefs(); ++i) {
        zCClassDef* def = zCClassDef::GetClassDefByIndex(i);
        // The base class and abstract classes are passed over, leaving only formats that can be
        // instantiated.
        if (!def || def == base || def->IsAbstract() || !zCClassDef::IsSubclassOf(base, def)) continue;
        zCObject* object = def->CreateNewInstance();
        auto* format = zDYNAMIC_CAST<zCTextureFileFormat>(object);
        if (format) visit(*format);
        // The instance is given up right after the visit, so a visitor must not keep a reference
        // to it.
        if (object) object->Release();
    }
}

// "stone" becomes "STONE-C.TEX". Saving and the later look-ups must build the name the same way,
// or finished textures would not be found.
zSTRING CompiledName(const zSTRING& baseName) { return baseName.Upper() + "-C.TEX"; }

}  // namespace

// The search covers the whole path, so a keyword in a folder name holds for every file beneath it.
// The path must be in upper case already.
zTTexSourceRules zTexSourceRules(const zSTRING& upperPath) {
    zTTexSourceRules r;
    const auto has = [&upperPath](const char* text) { return upperPath.find(text) != std::string::npos; };
    r.noMip = has("NOMIP");
    r.detail = has("_DETAIL");
    if (has("8BIT")) r.depth = 8;
    else if (has("16BIT")) r.depth = 16;
    else if (has("32BIT")) r.depth = 32;
    // A limit matches where a folder or file name begins with its digits. The list ascends and
    // stops at the first hit, so the smallest match wins.
    static const int kLimits[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};
    for (int limit : kLimits)
        if (has(("\\" + std::to_string(limit)).c_str())) {
            r.sizeLimit = limit;
            break;
        }
    return r;
}

zTTexInfo zTexSourceTarget(const zTTexSourceRules& rules, int sourceWidth, int sourceHeight, bool sourceHasAlpha) {
    zTTexInfo t;
    int w = FloorPowerOfTwo(sourceWidth < 1 ? 1 : sourceWidth);
    int h = FloorPowerOfTwo(sourceHeight < 1 ? 1 : sourceHeight);
    // Keeps the sides within 8 to 1 by raising the shorter one: 1024 x 16 becomes 1024 x 128.
    if (w > 8 * h) h = w / 8;
    else if (h > 8 * w) w = h / 8;
    t.width = w;
    t.height = h;
    if (rules.noMip) {
        t.mipCount = 1;
    } else {
        int count = 0;
        // Counts levels while both source sides exceed 4: 256 x 64 gives 4, from 256 x 64 down to
        // 32 x 8.
        for (int sw = sourceWidth, sh = sourceHeight; sw > 4 && sh > 4; sw >>= 1, sh >>= 1) ++count;
        t.mipCount = count;
    }
    int rw = w, rh = h;
    // Halves both sides together to keep their ratio: 512 x 128 with a limit of 64 ends at 64 x
    // 16. A side of 4 stops it even above the limit.
    if (rules.sizeLimit > 0)
        while (rw > 4 && rh > 4 && (rw > rules.sizeLimit || rh > rules.sizeLimit)) {
            rw >>= 1;
            rh >>= 1;
        }
    t.refWidth = rw;
    t.refHeight = rh;
    switch (rules.depth) {
    // The palette has no alpha, so an 8-bit request with alpha gets a 16-bit format instead.
    case 8: t.format = sourceHasAlpha ? zTEXFMT_ARGB4444 : zTEXFMT_PAL8; break;
    case 16: t.format = sourceHasAlpha ? zTEXFMT_ARGB4444 : zTEXFMT_RGB565; break;
    case 32: t.format = sourceHasAlpha ? zTEXFMT_RGBA8888 : zTEXFMT_RGB888; break;
    default: t.format = sourceHasAlpha ? zTEXFMT_DXT3 : zTEXFMT_DXT1; break;
    }
    return t;
}

// An empty name counts as done. Otherwise true means the compiled file was written; each failure
// on the way returns false.
bool zCTexture::ConvertTexture(const zSTRING& name) {
    if (name.empty()) return true;
    LockHolder hold(ConversionLock());

    const zSTRING texDir = DirectoryText(DIR_TEX);
    if (texDir.empty() || zHasParentPart(name)) {
        zERR_WARNING("D: TEX: refused source texture name \"" + name + "\"");
        return false;
    }
    std::unique_ptr<zFILE> file = NewFile(name);
    if (!file || file->SearchFile(name, texDir, true) != 0) return false;
    const zSTRING path = file->GetCompletePath().Upper();
    // The search may find the file in a subfolder, so the found path is what gets checked and what
    // the rules are read from.
    if (!BelowTextureDirectory(path, texDir)) {
        zERR_WARNING("D: TEX: source texture outside the texture directory: \"" + path + "\"");
        return false;
    }
    const zTTexSourceRules rules = zTexSourceRules(path);

    std::unique_ptr<zCTexConGeneric> source(zrenderer ? zrenderer->NewTextureConverter() : nullptr);
    if (!source) return false;
    // The formats take names below the root: the found path without the
    // root's spelling and without its leading separators.
    zSTRING below = path;
    const zSTRING root = zFILE::rootDirectory.Upper();
    if (!root.empty() && below.compare(0, root.size(), root) == 0) below.erase(0, root.size());
    while (!below.empty() && below[0] == '\\') below.erase(0, 1);
    if (!LoadWithFileFormats(source.get(), below)) {
        zERR_FAULT("D: TEX: could not read source texture \"" + path + "\"");
        return false;
    }
    const zTTexInfo sourceInfo = source->GetTextureInfo();
    const zTTexInfo target = zTexSourceTarget(rules, sourceInfo.width, sourceInfo.height, source->HasAlpha());

    source->SetDetailTextureMode(rules.detail);
    if (!source->ConvertTextureFormat(target)) {
        zERR_FAULT("D: TEX: could not convert source texture \"" + path + "\"");
        return false;
    }
    // The converter keeps the reference size the rules gave.
    const zSTRING compiled = CompiledName(file->GetBaseNamePart());
    // Only the base name is used, without the folder, which is also the name ProcessFile looks
    // for.
    const bool saved = SaveWithFileFormats(source.get(), compiled);
    if (!saved) zERR_WARNING("D: TEX: could not write compiled texture \"" + compiled + "\"");
    return saved;
}

// Puts the caller's name in upper case, then tries the cheap look-ups first: objects in memory,
// the compiled file, and last a search through the source folders.
bool zCTexture::Exists(zSTRING& name) {
    name = name.Upper();
    if (name.empty()) return false;
    if (zCClassDef* def = zCClassDef::FindClass("zCTexture"))
        if (def->FindNamedObject(name)) return true;
    if (!zIsNameBelowRoot(name)) return false;
    {
        std::unique_ptr<zFILE> compiled = NewFile(DirectoryText(DIR_COMPILED_TEXTURES) + CompiledName(name));
        if (compiled && compiled->IsPresent()) return true;
    }
    // A source in any format the engine reads, anywhere below DIR_TEX.
    const zSTRING texDir = DirectoryText(DIR_TEX);
    if (texDir.empty()) return false;
    const size_t slash = name.find_last_of('\\');
    const zSTRING fileBase = slash == std::string::npos ? name : name.substr(slash + 1);
    bool found = false;
    // The visit cannot be broken off, so once a file is found the remaining formats return at
    // once.
    ForEachFileFormat([&](zCTextureFileFormat& format) {
        if (found || !format.CanLoad()) return;
        const zSTRING fileName = fileBase + format.GetFileExtension();
        std::unique_ptr<zFILE> probe = NewFile(fileName);
        found = probe && probe->SearchFile(fileName, texDir, true) == 0 &&
                BelowTextureDirectory(probe->GetCompletePath(), texDir);
    });
    return found;
}

void zCTexture::ConvertAll(const zSTRING& subfolder) {
    zSTRING dir = DirectoryText(DIR_TEX);
    if (dir.empty()) return;
    if (!subfolder.empty()) {
        // A parent part or a drive colon could lead the scan out of the texture directory.
        if (zHasParentPart(subfolder) || subfolder.find(':') != std::string::npos) {
            zERR_WARNING("D: TEX: refused texture subfolder \"" + subfolder + "\"");
            return;
        }
        zSTRING sub = subfolder.Upper();
        while (!sub.empty() && (sub[0] == '\\' || sub[0] == '/')) sub.erase(0, 1);
        dir += sub + "\\";
    }
    zCScanDir scan;
    zCTextureFileHandler handler;
    handler.AddExtension("tga");
    scan.AttachHandler(&handler, "TextureConvert");
    scan.ScanDirectory(dir);
}

// Returns 1 when a conversion was started, whatever its outcome, and 0 when the file was passed
// over.
int zCTextureFileHandler::ProcessFile(zSTRING& fileName, const char* directory, zTFindData record) {
    const zSTRING upper = fileName.Upper();
    if (upper.find(".TGA") == std::string::npos) return 0;
    const size_t dot = upper.rfind('.');
    const zSTRING base = upper.substr(0, dot);
    std::unique_ptr<zFILE> compiled = NewFile(DirectoryText(DIR_COMPILED_TEXTURES) + CompiledName(base));
    bool convert = !compiled || !compiled->IsPresent();
    if (!convert) {
        zTFileInfo info;
        // Without a readable time the compiled file cannot be shown to be current, so it is made
        // again.
        if (compiled->GetTimeStamp(info) != 0) {
            convert = true;
        } else {
            const plat::fs::LocalTime t = plat::fs::ToLocalTime(record.timeWrite);
            zTFileTime source;
            source.year = t.year;
            source.month = static_cast<uint16_t>(t.month);
            source.day = static_cast<uint16_t>(t.day);
            source.hour = static_cast<uint16_t>(t.hour);
            source.minute = static_cast<uint16_t>(t.minute);
            source.second = static_cast<uint16_t>(t.second);
            // Strictly older only: equal times to the second leave the compiled file in place.
            convert = info.modified < source;
        }
    }
    if (!convert) return 0;
    zSTRING folder(directory ? directory : "");
    // Lower case does no harm to the rules, as ConvertTexture raises the found path to upper case
    // before reading them.
    for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    zCTexture::ConvertTexture(folder + "\\" + fileName);
    return 1;
}
