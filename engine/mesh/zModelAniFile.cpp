// The compiled animation file (".MAN"): chunks 0xA000 (mark), 0xA020
// (header), 0xA010 (source), 0xA030 (events, only when there are some) and
// 0xA090 (node checksum, node indices, packed samples). The reader checks
// every count and index against its chunk and the prototype; a damaged or
// outdated file gives 0 and the caller rebuilds the animation.
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelChunk.h"
#include "engine/mesh/zModelProto.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Turns an animation into its compiled bytes and back. SaveMAN has WriteMAN fill a byte vector and
// stores it under a name made of model and animation; LoadMAN reads such a file and hands the
// bytes to LoadMANBytes. Writer and reader agree only through the order of their calls, so a
// changed field needs the same change on both sides and a new kManVersion. The header must come
// before the samples, because its counts size them. A result of 0 can come after some members were
// already replaced, so the animation must then be rebuilt and not used.
enum : uint16_t {
    kChunkMark = 0xA000,
    kChunkSource = 0xA010,
    kChunkHeader = 0xA020,
    kChunkEvents = 0xA030,
    kChunkRawData = 0xA090,
};

// Compared for equality, so files of older and of newer versions are both refused and rebuilt.
constexpr uint16_t kManVersion = 12;

// Without options the text is empty, and the source path is then just the ascName.
zSTRING AnimDirText() { return zoptions ? zoptions->GetDirectoryText(DIR_ANIMS) : zSTRING(); }

int Refuse(const zSTRING& name, const char* why) {
    zERR_WARNING(zSTRING("D: MDL: animation file refused (") + why + "): " + name);
    return 0;
}

}  // namespace

// The header holds neither aniFlags nor aniType, and LoadMANBytes does not set them, so they must
// reach a loaded animation by another way.
void zCModelAni::WriteMAN(std::vector<uint8_t>& out, zCModelPrototype* proto, const zSTRING& definitionLine) {
    CalcClosedRootFlag();
    zCChunkWriter w(out);
    w.StartChunk(kChunkMark);
    w.StartChunk(kChunkHeader);
    w.U16(kManVersion);
    w.Line(aniName);
    w.I32(layer);
    w.I32(numFrames);
    w.I32(numNodes);
    w.F32(fps);
    w.F32(fpsSource);
    w.F32(samplePosMin);
    w.F32(samplePosScale);
    w.F32(aniBox.mins.x), w.F32(aniBox.mins.y), w.F32(aniBox.mins.z);
    w.F32(aniBox.maxs.x), w.F32(aniBox.maxs.y), w.F32(aniBox.maxs.z);
    w.Line(nextAniName);

    w.StartChunk(kChunkSource);
    const zSTRING sourcePath = AnimDirText() + ascName;
    zTFileTime stamp;
    // Without an ascName there is no source to look up, and the stamp keeps its default value.
    if (!ascName.empty()) zCModelPrototype::FindSourceTime(sourcePath, stamp);
    w.Time(stamp);
    w.Line(sourcePath);
    // Stored so that a later load can tell whether the line defining this animation has changed
    // since.
    w.Line(definitionLine);

    if (numEvents > 0 && events) {
        w.StartChunk(kChunkEvents);
        w.U32(static_cast<uint32_t>(numEvents));
        for (int e = 0; e < numEvents; ++e) {
            const zTAniEvent& event = events[e];
            w.U32(static_cast<uint32_t>(event.kind));
            w.U32(static_cast<uint32_t>(event.frame));
            w.Line(event.tag);
            for (const zSTRING& text : event.texts) w.Line(text);
            for (const float value : event.values) w.F32(value);
            // A closing word that the reader reads and drops; it is part of the record length and
            // has to stay.
            w.U32(0);
        }
    }

    w.StartChunk(kChunkRawData);
    // Ties the file to one skeleton: the node indices below mean something only for a node list
    // with this checksum.
    w.U32(proto ? proto->nodeListChecksum : 0);
    // Exactly numNodes indices are written, with 0 filling in for absent ones, because the reader
    // takes its count from the header.
    for (int n = 0; n < numNodes; ++n)
        w.U32(n < static_cast<int>(nodeIndexList.size()) ? static_cast<uint32_t>(nodeIndexList[static_cast<size_t>(n)])
                                                         : 0);
    const size_t total = samples ? static_cast<size_t>(numFrames) * static_cast<size_t>(numNodes) : 0;
    // Samples lie frame by frame, with all nodes of a frame together. At six 16-bit codes each, 30
    // frames of 20 nodes give 600 samples or 7200 bytes.
    for (size_t i = 0; i < total; ++i) {
        for (const uint16_t code : samples[i].rotation) w.U16(code);
        for (const uint16_t code : samples[i].position) w.U16(code);
    }
    w.EndChunk();
}

bool zCModelAni::SaveMAN(zCModelPrototype* proto, const zSTRING& definitionLine) {
    if (!proto) return false;
    const zSTRING name = proto->modelProtoName + "-" + aniName + ".MAN";
    if (!zCModelPrototype::IsSafeName(name)) {
        zERR_FAULT(zSTRING("D: MDL: refused animation file name: ") + name);
        return false;
    }
    std::vector<uint8_t> bytes;
    WriteMAN(bytes, proto, definitionLine);
    return zModelWriteCompiledFile(DIR_COMPILED_ANIMS, name, bytes);
}

// Only the model name and the dash are put in front, so nameTail has to bring the ".MAN" that
// SaveMAN appends. An unreadable file gives 0 without the warning that a refused one gets.
int zCModelAni::LoadMAN(const zSTRING& nameTail, zCModelPrototype* proto, const zSTRING& definitionLine) {
    if (!proto) return 0;
    const zSTRING name = proto->modelProtoName + "-" + nameTail;
    if (!zCModelPrototype::IsSafeName(name)) {
        zERR_FAULT(zSTRING("D: MDL: refused animation file name: ") + name);
        return 0;
    }
    zCModelFileBytes bytes;
    if (!zModelReadCompiledFile(DIR_COMPILED_ANIMS, name, bytes)) return 0;
    const int result = LoadMANBytes(bytes.data(), bytes.size(), proto, definitionLine);
    if (!result) Refuse(name, "damaged, outdated or of another skeleton");
    return result;
}

int zCModelAni::LoadMANBytes(const uint8_t* data, size_t size, zCModelPrototype* proto, const zSTRING& definitionLine) {
    if (!proto || !data) return 0;
    zCModelByteReader r(data, size);
    bool haveHeader = false, haveData = false;
    uint16_t id = 0;
    size_t end = 0;
    while (r.NextChunk(id, end)) {
        switch (id) {
        case kChunkHeader: {
            if (r.U16() != kManVersion) return 0;
            zSTRING name = r.Line();
            const int32_t newLayer = r.I32();
            const int32_t frames = r.I32();
            const int32_t nodes = r.I32();
            const float newFps = r.F32(), newFpsSource = r.F32();
            const float posMin = r.F32(), posScale = r.F32();
            zTAlignedBox3D box;
            box.mins.x = r.F32(), box.mins.y = r.F32(), box.mins.z = r.F32();
            box.maxs.x = r.F32(), box.maxs.y = r.F32(), box.maxs.z = r.F32();
            zSTRING next = r.Line();
            // One check covers the whole run of reads above, and no member is touched before it
            // and the range checks have passed.
            if (r.failed) return 0;
            // The counts are kept as int16_t, hence 32767. The bound also keeps frames times
            // nodes, at most 1073676289, within an int.
            if (frames < 0 || frames > 32767 || nodes < 0 || nodes > 32767) return 0;
            for (const float v : {newFps, newFpsSource, posMin, posScale})
                if (!std::isfinite(v)) return 0;
            if (newFps < 0 || newFpsSource < 0) return 0;
            // A second header after the samples must not change the counts that the arrays were
            // sized by.
            if (haveData && (frames != numFrames || nodes != numNodes)) return 0;
            aniName = std::move(name);
            layer = newLayer;
            numFrames = static_cast<int16_t>(frames);
            numNodes = static_cast<int16_t>(nodes);
            fps = newFps;
            fpsSource = newFpsSource;
            samplePosMin = posMin;
            samplePosScale = posScale;
            aniBox = box;
            nextAniName = std::move(next);
            haveHeader = true;
            break;
        }
        case kChunkSource:
            // When conversion is switched off the chunk is left unread and EndChunk passes over
            // it, so an outdated source is not noticed.
            if (zCModelPrototype::s_autoConvertData) {
                const zTFileTime stamp = r.Time();
                const zSTRING sourcePath = r.Line();
                if (r.failed) return 0;
                if (!sourcePath.empty() && !zCModelPrototype::CheckSourceTimeStamp(stamp, sourcePath)) return 0;
                const zSTRING storedLine = r.Line();
                if (r.failed) return 0;
                // An empty line from the caller turns this comparison off; otherwise any
                // difference makes the file count as outdated.
                if (!definitionLine.empty() && definitionLine != storedLine) return 0;
            }
            break;
        case kChunkEvents: {
            const uint32_t count = r.U32();
            if (r.failed || count > static_cast<uint32_t>(zMDL_MAX_EVENTS)) return 0;
            // Each record takes at least 4 + 4 + 5 + 16 + 4 bytes.
            if (count * 33u > r.Left()) return 0;
            auto* records = count ? new zTAniEvent[count] : nullptr;
            for (uint32_t e = 0; e < count; ++e) {
                zTAniEvent& event = records[e];
                event.kind = static_cast<int>(r.U32());
                event.frame = static_cast<int>(r.U32());
                event.tag = r.Line();
                for (zSTRING& text : event.texts) text = r.Line();
                for (float& value : event.values) value = r.F32();
                r.U32();
            }
            if (r.failed) {
                delete[] records;
                return 0;
            }
            // From here on this method no longer frees the array; before this point each failure
            // has to delete it.
            SetEvents(records, static_cast<int>(count));
            break;
        }
        case kChunkRawData: {
            if (!haveHeader) return 0;
            if (r.U32() != proto->nodeListChecksum || r.failed) return 0;
            const int protoNodes = proto->GetNumNodes();
            if (static_cast<size_t>(numNodes) * 4 > r.Left()) return 0;
            std::vector<int> indices(static_cast<size_t>(numNodes));
            auto* nodes = numNodes ? new zTModelProtoNode*[static_cast<size_t>(numNodes)] : nullptr;
            for (int n = 0; n < numNodes; ++n) {
                const uint32_t index = r.U32();
                // The comparison is unsigned, so a negative index counts as too large. With 30
                // skeleton nodes, the stored indices 4, 35, 6 become 4, 4, 6. The first node has
                // nothing to repeat, so a bad index there refuses the file.
                if (index < static_cast<uint32_t>(protoNodes)) {
                    indices[static_cast<size_t>(n)] = static_cast<int>(index);
                } else if (n > 0) {  // past the skeleton: the previous node again
                    indices[static_cast<size_t>(n)] = indices[static_cast<size_t>(n) - 1];
                } else {
                    delete[] nodes;
                    return 0;
                }
                nodes[n] = proto->nodeList[static_cast<size_t>(indices[static_cast<size_t>(n)])];
            }
            const size_t total = static_cast<size_t>(numFrames) * static_cast<size_t>(numNodes);
            if (total * 12 > r.Left()) {
                delete[] nodes;
                return 0;
            }
            zTAniSample* newSamples = total ? new zTAniSample[total] : nullptr;
            // The block copy relies on zTAniSample being exactly 12 bytes, rotation codes before
            // position codes. It bypasses the reader, so r.pos is moved on by hand.
            if constexpr (std::endian::native == std::endian::little) {
                // The record is the file's six little-endian codes.
                if (total) std::memcpy(newSamples, r.data + r.pos, total * sizeof(zTAniSample));
                r.pos += total * sizeof(zTAniSample);
            } else {
                for (size_t i = 0; i < total; ++i) {
                    for (uint16_t& code : newSamples[i].rotation) code = r.U16();
                    for (uint16_t& code : newSamples[i].position) code = r.U16();
                }
            }
            // The old arrays go only now, when nothing in this chunk can fail any more; an earlier
            // refusal leaves them in place.
            delete[] nodeList;
            delete[] samples;
            nodeList = nodes;
            samples = newSamples;
            nodeIndexList = std::move(indices);
            rootNodeIndex = -1;
            // The index is a position in this animation's node list, not in the skeleton, as it
            // picks a column of the samples. If several nodes have no parent, the last one counts;
            // with none it stays -1.
            for (int n = 0; n < numNodes; ++n)
                if (nodeList[n] && !nodeList[n]->parentNode) rootNodeIndex = n;
            haveData = true;
            break;
        }
        default: break;
        }
        if (r.failed) return 0;
        r.EndChunk(end);
    }
    if (r.failed || !haveHeader) return 0;
    // A file without samples is accepted only if the header announces none, with zero frames or
    // zero nodes.
    if (!haveData && numFrames * numNodes > 0) return 0;
    if (!haveData) {
        delete[] nodeList;
        delete[] samples;
        nodeList = nullptr;
        samples = nullptr;
        nodeIndexList.clear();
        // Set to 0 along with the lists, so that loops over numNodes do not reach into the emptied
        // arrays.
        numNodes = 0;
        rootNodeIndex = -1;
    }
    return 1;
}
