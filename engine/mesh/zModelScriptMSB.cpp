// The compiled model script (".MSB"): the parsed arguments of every
// statement of one parse, chunk by chunk. The reader carries out the same
// statements with them. Every count and length is checked against its chunk;
// a damaged, cut-short or outdated file clears the prototype and the caller
// parses the text instead.
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zModelScriptPrivate.h"

namespace {

// Rebuilds a model prototype by replaying compiled statements against one zTModelScriptState.
// LoadModelScriptMSB finds the file and names the prototype, then ReadModelScriptMSBBytes walks
// the top-level chunks and hands a model chunk to MsbReader, which goes on to the animation list
// and its event blocks. These blocks are not nested by length: a start chunk is closed first, its
// contents follow as further chunks, and an end chunk finishes them. All levels therefore move the
// same byte reader forward, and running out of chunks before the end chunk is a failure.
struct MsbReader {
    zTModelScriptState& st;
    zCModelByteReader& r;

    bool ReadEvents(size_t headerEnd) {
        const uint32_t count = r.U32();
        if (r.failed) return false;
        r.EndChunk(headerEnd);
        // The count sizes the record array below, so it is bounded before use: 16 passes, 17
        // refuses the block.
        if (count > static_cast<uint32_t>(zMDL_MAX_EVENT_LINES)) {
            zERR_FAULT(zSTRING("D: MSB: event count out of range: ") + zSTRING(static_cast<unsigned int>(count)) +
                       st.Where());
            return false;
        }
        std::vector<zTMdsEventArgs> events;
        const float scale = st.EventFrameScale();
        uint16_t id = 0;
        size_t end = 0;
        bool closed = false;
        while (r.NextChunk(id, end)) {
            if (id == zMSB_EVENTS_END) {
                r.EndChunk(end);
                closed = true;
                break;
            }
            zTMdsEventArgs e;
            if (id >= zMSB_EVENT_SFX && id <= zMSB_EVENT_CAMTREMOR) {
                e.chunk = id;
                e.frame = r.I32();
                switch (id) {
                case zMSB_EVENT_SFX:
                // The comma operator evaluates left to right, which keeps the reads in file order;
                // as arguments of one call they could run in any order.
                case zMSB_EVENT_SFXGRND: e.name1 = r.Line(), e.values[0] = r.F32(), e.values[1] = r.F32(); break;
                case zMSB_EVENT_TAG:
                    for (zSTRING& t : e.texts) t = r.Line();
                    break;
                case zMSB_EVENT_PFX:
                    e.values[0] = r.F32(), e.name1 = r.Line(), e.name2 = r.Line(), e.values[1] = r.F32();
                    break;
                case zMSB_EVENT_PFXSTOP: e.values[0] = r.F32(); break;
                case zMSB_EVENT_SETMESH: e.name1 = r.Line(); break;
                case zMSB_EVENT_SWAPMESH: e.name1 = r.Line(), e.name2 = r.Line(); break;
                case zMSB_EVENT_MMSTARTANI:
                    e.name1 = r.Line(), e.name2 = r.Line(), e.values[0] = r.F32(), e.values[1] = r.F32();
                    break;
                case zMSB_EVENT_CAMTREMOR:
                    for (float& v : e.values) v = r.F32();
                    break;
                // zMSB_EVENT_PFXGRND lies in the id range without a case of its own, so it keeps
                // only its chunk id and frame but still takes up a record.
                default: break;
                }
                if (r.failed) return false;
                if (events.size() >= count) {
                    zERR_FAULT(zSTRING("N: MSB: more effects in animation than specified in header!") + st.Where());
                } else {
                    events.push_back(e);
                }
            }
            r.EndChunk(end);
        }
        if (!closed) return false;
        // By now the whole block has been consumed, so dropping the events here leaves the reader
        // at the chunk after it.
        if (!st.current || count == 0) return true;
        if (st.current->aniType == zMDL_ANI_TYPE_ALIAS) {
            zERR_FAULT(zSTRING("D: MDL: aniAlias are not allowed to have *aniEvents: ") + st.current->aniName +
                       st.Where());
            return true;
        }
        // The array follows the header count, not the events found: with a count of 3 and two
        // event chunks, two records are filled and the third stays as constructed, yet SetEvents
        // is told 3. The array is handed over there and not freed here.
        auto* records = new zTAniEvent[count];
        for (size_t k = 0; k < events.size(); ++k) st.FillEvent(records[k], events[k], scale);
        st.current->SetEvents(records, static_cast<int>(count));
        return true;
    }

    // Cases that run a statement close their chunk first and continue; the others break to the
    // shared code after the switch. A break on a failed read leaves only the switch, and the
    // r.failed test behind it then ends the loop.
    bool ReadAniEnum() {
        st.StartAniList();
        uint16_t id = 0;
        size_t end = 0;
        bool result = false;
        while (r.NextChunk(id, end)) {
            bool handled = true;
            switch (id) {
            case zMSB_ANIMAXFPS: st.maxFps = r.F32(); break;
            case zMSB_ANI: {
                zTMdsAniArgs a;
                a.name = r.Line(), a.layer = r.I32(), a.next = r.Line(), a.blendIn = r.F32(), a.blendOut = r.F32();
                a.flags = r.Line(), a.asc = r.Line(), a.dir = r.Line(), a.firstFrame = r.I32();
                a.lastFrame = r.I32(), a.fps = r.F32(), a.speed = r.F32(), a.cvs = r.F32();
                if (r.failed) break;
                r.EndChunk(end);
                // The compiled form holds parsed arguments and no script text, so both line
                // parameters are empty.
                st.Ani(a, zSTRING(), zSTRING());
                continue;
            }
            case zMSB_ANIALIAS: {
                zTMdsLinkArgs a;
                a.name = r.Line(), a.layer = r.I32(), a.next = r.Line(), a.blendIn = r.F32(), a.blendOut = r.F32();
                a.flags = r.Line(), a.target = r.Line(), a.dir = r.Line();
                if (r.failed) break;
                r.EndChunk(end);
                st.Alias(a);
                continue;
            }
            case zMSB_ANIBLEND: {
                zTMdsLinkArgs a;
                a.name = r.Line(), a.next = r.Line(), a.blendIn = r.F32(), a.blendOut = r.F32();
                if (r.failed) break;
                r.EndChunk(end);
                st.Blend(a);
                continue;
            }
            case zMSB_ANISYNC: {
                zTMdsLinkArgs a;
                a.name = r.Line(), a.next = r.Line();
                if (r.failed) break;
                r.EndChunk(end);
                st.Sync(a);
                continue;
            }
            case zMSB_ANIBATCH: {
                const zSTRING name = r.Line();
                const uint32_t count = r.U32();
                if (r.failed || count > static_cast<uint32_t>(zMDL_MAX_BATCH)) {
                    // An oversized count is no read error, so the flag is set by hand to reach the
                    // same exit; 4 names are accepted, 5 are not.
                    r.failed = true;
                    break;
                }
                std::vector<zSTRING> names;
                for (uint32_t k = 0; k < count; ++k) names.push_back(r.Line());
                if (r.failed) break;
                r.EndChunk(end);
                st.Batch(name, names);
                continue;
            }
            case zMSB_ANICOMB: {
                zTMdsLinkArgs a;
                a.name = r.Line(), a.layer = r.I32(), a.next = r.Line(), a.blendIn = r.F32(), a.blendOut = r.F32();
                a.flags = r.Line(), a.target = r.Line(), a.count = r.I32();
                if (r.failed) break;
                r.EndChunk(end);
                st.Comb(a);
                continue;
            }
            case zMSB_ANIDISABLE: {
                const zSTRING name = r.Line();
                if (r.failed) break;
                r.EndChunk(end);
                st.Disable(name);
                continue;
            }
            case zMSB_MODELTAG: {
                zSTRING texts[5];
                for (zSTRING& t : texts) t = r.Line();
                if (r.failed) break;
                r.EndChunk(end);
                st.ModelTag(texts);
                continue;
            }
            case zMSB_EVENTS:
                // ReadEvents closes its own chunks, so success skips the shared EndChunk; its
                // false is turned into r.failed to stop the loop.
                if (!ReadEvents(end)) {
                    r.failed = true;
                    break;
                }
                continue;
            case zMSB_ANIENUM_END: result = true; break;
            default: handled = false; break;
            }
            (void)handled;
            if (r.failed) break;
            r.EndChunk(end);
            if (result) break;
        }
        // Runs on failure too, so each StartAniList gets its EndAniList.
        st.EndAniList();
        return result && !r.failed;
    }

    // Must be called after the model chunk itself was closed. The mesh list and dontUseMesh are
    // reset first, so a further model chunk does not inherit them.
    bool ReadModel() {
        st.registeredMeshes.clear();
        st.dontUseMesh = false;
        uint16_t id = 0;
        size_t end = 0;
        while (r.NextChunk(id, end)) {
            switch (id) {
            case zMSB_MODEL_END: r.EndChunk(end); return true;
            case zMSB_MESHANDTREE: {
                const bool dontUse = r.U32() != 0;
                const zSTRING source = r.Line();
                if (r.failed) return false;
                r.EndChunk(end);
                st.MeshAndTree(source, dontUse);
                continue;
            }
            case zMSB_REGISTERMESH: {
                const zSTRING name = r.Line();
                if (r.failed) return false;
                st.RegisterMesh(name);
                break;
            }
            case zMSB_ANIENUM:
                r.EndChunk(end);
                if (!ReadAniEnum()) return false;
                continue;
            default: break;
            }
            r.EndChunk(end);
        }
        return false;
    }
};

}  // namespace

// The prototype name must be set before the call, because the script name used in messages is
// built from it.
bool zCModelPrototype::ReadModelScriptMSBBytes(const uint8_t* data, size_t size) {
    fileSourceType = 0;
    zCModelByteReader r(data, size);
    zTModelScriptState st(this);
    st.scriptName = modelProtoName + ".MSB";
    MsbReader reader{st, r};
    bool ok = false;
    uint16_t id = 0;
    size_t end = 0;
    while (!ok && r.NextChunk(id, end)) {
        bool fail = false;
        switch (id) {
        case zMSB_HEADER:
            if (r.U32() != zMSB_VERSION) fail = true;
            st.scriptDir = r.Line();
            // The directory may be empty or start with one backslash, which is left out for the
            // name check but stays in scriptDir: for \ANIMS the check sees ANIMS.
            if (!st.scriptDir.empty() &&
                !IsSafeName(st.scriptDir[0] == '\\' ? zSTRING(st.scriptDir.substr(1)) : st.scriptDir))
                fail = true;
            break;
        case zMSB_SOURCE:
            // Source time stamps count only with automatic conversion on; otherwise the chunk is
            // skipped unread and a changed source does not refuse the file.
            if (s_autoConvertData) {
                const zTFileTime stamp = r.Time();
                const zSTRING path = r.Line();
                if (!r.failed && !CheckSourceTimeStamp(stamp, path)) fail = true;
            }
            break;
        case zMSB_MODEL:
            r.EndChunk(end);
            if (!reader.ReadModel()) fail = true;
            if (fail || r.failed) break;
            // ReadModel has already closed its last chunk, so the shared EndChunk must not run
            // with the old end.
            continue;
        case zMSB_END: ok = true; break;
        default: break;
        }
        if (fail || r.failed) {
            ok = false;
            break;
        }
        r.EndChunk(end);
    }
    if (!ok || r.failed) {
        Clear();
        return false;
    }
    return true;
}

// Reduces the name to an upper-case base without directory and extension: Dir/hero.mds becomes
// HERO, and HERO.MSB is read from the compiled animations. An empty base or an unreadable file
// clears the prototype and returns false without the warning below.
bool zCModelPrototype::LoadModelScriptMSB(const zSTRING& name) {
    fileSourceType = 0;
    zSTRING upper = name;
    upper.MakeUpperCase();
    const size_t slash = upper.find_last_of("\\/");
    zSTRING base = slash == std::string::npos ? upper : zSTRING(upper.substr(slash + 1));
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.erase(dot);
    zCModelFileBytes bytes;
    if (base.empty() || !zModelReadCompiledFile(DIR_COMPILED_ANIMS, base + ".MSB", bytes)) {
        Clear();
        return false;
    }
    SetModelProtoName(base);
    if (ReadModelScriptMSBBytes(bytes.data(), bytes.size())) return true;
    zERR_WARNING(zSTRING("D: MSB: compiled script refused (damaged or outdated), the text is parsed: ") + base);
    return false;
}
