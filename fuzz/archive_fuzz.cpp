// The archive readers on arbitrary bytes: the bytes are opened as an archive
// (header, then whichever archiver and mode it names) and every object in it
// is read as a probe of the archive test classes (entries of every type,
// children, a chunk and a link).
#include "engine/foundation/tests/zArchiver_testclasses.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    if (zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer)) {
        for (int guard = 0; guard < 64 && !arc->EndOfArchive(); ++guard) {
            zCObject* object = arc->ReadObjectAs<zCArcTestProbe>(nullptr);
            if (object) {
                object->Release();
            } else if (!arc->ReadChunkStart("")) {
                break;
            }
        }
        arc->Close();
        arc->Release();
    }
    // Graphs read from damaged bytes may hold cycles (of probes and other
    // nodes); they are broken so that the leak check sees only real leaks.
    zCArcTestNode::BreakAllCycles();
    return 0;
}
