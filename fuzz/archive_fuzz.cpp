// The archive readers on arbitrary bytes: the bytes are opened as an archive
// (header, then whichever archiver and mode it names) and every object in it
// is read as a node with entries of every type, children and a link.
#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zError.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace {

class zCFuzzNode : public zCObject {
    zCLASS_DECLARATION(zCFuzzNode)
public:
    zCFuzzNode() { Live().insert(this); }
    ~zCFuzzNode() override {
        Unlink();
        Live().erase(this);
    }
    void ReadFromArchive(zCArchiver& arc) override {
        Unlink();
        int i = 0;
        float f = 0;
        zSTRING s;
        zVECTOR3 v(0, 0, 0);
        zRGBA c(0, 0, 0, 0);
        uint8_t raw[16];
        float rawFloats[4];
        arc.ReadInt("i", i);
        arc.ReadByte("byte");
        arc.ReadWord("word");
        arc.ReadFloat("f", f);
        arc.ReadBool("b");
        arc.ReadString("s", s);
        arc.ReadVec3("v", v);
        arc.ReadColor("c", c);
        arc.ReadRaw("raw", raw, sizeof raw);
        arc.ReadRawFloat("rawFloats", rawFloats, sizeof rawFloats);
        arc.ReadEnum("e");
        const int n = arc.ReadInt("numChildren");
        for (int k = 0; k < n && k < 64; ++k)
            if (zCObject* child = arc.ReadObject("child", nullptr)) children.push_back(child);
        uint16_t version = 0;
        if (arc.ReadChunkStart("extra", version)) arc.ReadChunkEnd();
        link = arc.ReadObject("link", nullptr);
        (void)arc.GetParentObject();
    }
    void Unlink() {
        zCObject* target = link;
        link = nullptr;
        std::vector<zCObject*> held;
        held.swap(children);
        if (target) target->Release();
        for (zCObject* child : held) {
            if (auto* node = zDYNAMIC_CAST<zCFuzzNode>(child)) node->Unlink();
            child->Release();
        }
    }
    // Graphs read from damaged bytes may hold cycles; they are broken so that
    // the leak check sees only real leaks.
    static void BreakAllCycles() {
        const std::vector<zCFuzzNode*> nodes(Live().begin(), Live().end());
        for (zCFuzzNode* n : nodes) n->AddReference();
        for (zCFuzzNode* n : nodes) n->Unlink();
        for (zCFuzzNode* n : nodes) n->Release();
    }
    static std::unordered_set<zCFuzzNode*>& Live() {
        static std::unordered_set<zCFuzzNode*> nodes;
        return nodes;
    }

private:
    std::vector<zCObject*> children;
    zCObject* link = nullptr;
};

zCLASS_DEFINITION(zCFuzzNode, zCObject, 0, 0)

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
            zCObject* object = arc->ReadObjectAs<zCFuzzNode>(nullptr);
            if (object) {
                object->Release();
            } else if (!arc->ReadChunkStart("")) {
                break;
            }
        }
        arc->Close();
        arc->Release();
    }
    zCFuzzNode::BreakAllCycles();
    return 0;
}
