// The archive test classes, shared by the archiver tests, the archive fuzz
// target and the archive benchmark (registered in zArchiver_testclasses.cpp),
// and helpers of the tests. Free of the test framework.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zDisk.h"
#include "tests/support/log_testsupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Writes and reads one entry of every type.
class zCArcTestAll : public zCObject {
    zCLASS_DECLARATION(zCArcTestAll)
public:
    int i = 0;
    uint8_t byteValue = 0;
    uint16_t word = 0;
    float f = 0.0f;
    int b = 0;
    zSTRING s;
    zVECTOR3 v{0, 0, 0};
    zRGBA c{0, 0, 0, 0};
    uint8_t raw[5] = {};
    float rawFloats[3] = {};
    int e = 0;

    void Fill() {
        i = -123456;
        byteValue = 200;
        word = 65000;
        f = 0.1f;
        b = 1;
        s = "text with blanks\tand a tab";
        v = zVECTOR3(1.5f, -2.25f, 1e-7f);
        c = zRGBA(10, 20, 30, 40);
        const uint8_t r[5] = {0x00, 0x0A, 0xFF, 0x7F, 0x80};
        std::memcpy(raw, r, 5);
        rawFloats[0] = 1.0f;
        rawFloats[1] = -0.5f;
        rawFloats[2] = 3.25e10f;
        e = 2;
    }
    bool SameAs(const zCArcTestAll& o) const {
        return i == o.i && byteValue == o.byteValue && word == o.word && f == o.f && b == o.b && s == o.s &&
               v.x == o.v.x && v.y == o.v.y && v.z == o.v.z && c == o.c && std::memcmp(raw, o.raw, 5) == 0 &&
               std::memcmp(rawFloats, o.rawFloats, sizeof rawFloats) == 0 && e == o.e;
    }
    void WriteToArchive(zCArchiver& arc) override {
        arc.WriteGroupBegin("All");
        arc.WriteInt("i", i);
        arc.WriteByte("byte", byteValue);
        arc.WriteWord("word", word);
        arc.WriteFloat("f", f);
        arc.WriteBool("b", b);
        arc.WriteString("s", s);
        arc.WriteVec3("v", v);
        arc.WriteColor("c", c);
        arc.WriteRaw("raw", raw, 5);
        arc.WriteRawFloat("rawFloats", rawFloats, sizeof rawFloats);
        arc.WriteEnum("e", "ZERO;ONE;TWO", e);
        arc.WriteGroupEnd("All");
    }
    void ReadFromArchive(zCArchiver& arc) override {
        arc.ReadInt("i", i);
        arc.ReadByte("byte", byteValue);
        arc.ReadWord("word", word);
        arc.ReadFloat("f", f);
        arc.ReadBool("b", b);
        arc.ReadString("s", s);
        arc.ReadVec3("v", v);
        arc.ReadColor("c", c);
        arc.ReadRaw("raw", raw, 5);
        arc.ReadRawFloat("rawFloats", rawFloats, sizeof rawFloats);
        arc.ReadEnum("e", e);
    }
};

// A node of an object graph: children it owns and one link to any node
// (shared or cyclic); every pointer holds a reference.
class zCArcTestNode : public zCObject {
    zCLASS_DECLARATION(zCArcTestNode)
public:
    zSTRING name;
    int value = 0;
    std::vector<zCObject*> children;
    zCObject* link = nullptr;

    zCArcTestNode() { Live().push_back(this); }
    ~zCArcTestNode() override {
        Unlink();
        auto& live = Live();
        live.erase(std::find(live.begin(), live.end(), this));
    }
    // Breaks every cycle among the live nodes, so that those nobody else
    // holds go (graphs read from damaged archives may tie themselves in knots).
    static void BreakAllCycles() {
        const std::vector<zCArcTestNode*> nodes = Live();
        for (zCArcTestNode* n : nodes) n->AddReference();
        for (zCArcTestNode* n : nodes) n->Unlink();
        for (zCArcTestNode* n : nodes) n->Release();
    }
    static std::vector<zCArcTestNode*>& Live() {
        static std::vector<zCArcTestNode*> nodes;
        return nodes;
    }
    // Drops the links of the whole graph below (breaks cycles, also cycles
    // through children that a damaged archive may make).
    void Unlink() {
        zCObject* target = link;
        link = nullptr;
        std::vector<zCObject*> held;
        held.swap(children);
        if (target) target->Release();
        for (zCObject* child : held) {
            if (auto* node = zDYNAMIC_CAST<zCArcTestNode>(child)) node->Unlink();
            child->Release();
        }
    }
    void AddChild(zCObject* child) { children.push_back(child); }
    void SetLink(zCObject* target) {
        if (target) target->AddReference();
        if (link) link->Release();
        link = target;
    }
    zCArcTestNode* Child(size_t k) const { return k < children.size() ? zDYNAMIC_CAST<zCArcTestNode>(children[k]) : nullptr; }

    void WriteToArchive(zCArchiver& arc) override {
        arc.WriteString("name", name);
        arc.WriteInt("value", value);
        arc.WriteInt("numChildren", static_cast<int>(children.size()));
        for (zCObject* child : children) arc.WriteObject("child", child);
        arc.WriteObject("link", link);
    }
    void ReadFromArchive(zCArchiver& arc) override {
        Unlink();
        arc.ReadString("name", name);
        arc.ReadInt("value", value);
        const int n = arc.ReadInt("numChildren");
        for (int k = 0; k < n && k < 1000; ++k)
            if (zCObject* child = arc.ReadObject("child", nullptr)) children.push_back(child);
        link = arc.ReadObject("link", nullptr);
    }
};

class zCArcTestDerived : public zCArcTestNode {
    zCLASS_DECLARATION(zCArcTestDerived)
public:
    float extra = 0.0f;
    void WriteToArchive(zCArchiver& arc) override {
        zCArcTestNode::WriteToArchive(arc);
        arc.WriteFloat("extra", extra);
    }
    void ReadFromArchive(zCArchiver& arc) override {
        zCArcTestNode::ReadFromArchive(arc);
        arc.ReadFloat("extra", extra);
    }
};

// Abstract in the middle: left out of class chains.
class zCArcTestAbstractMid : public zCArcTestNode {
    zCLASS_DECLARATION(zCArcTestAbstractMid)
};

class zCArcTestLeaf : public zCArcTestAbstractMid {
    zCLASS_DECLARATION(zCArcTestLeaf)
};

class zCArcTestNoArchive : public zCObject {
    zCLASS_DECLARATION(zCArcTestNoArchive)
};

class zCArcTestUnrelated : public zCObject {
    zCLASS_DECLARATION(zCArcTestUnrelated)
public:
    int x = 0;
    void WriteToArchive(zCArchiver& arc) override { arc.WriteInt("x", x); }
    void ReadFromArchive(zCArchiver& arc) override { arc.ReadInt("x", x); }
};

// Archive version 3: its objects in "BINARY" carry version checksum of 3.
class zCArcTestVersioned : public zCObject {
    zCLASS_DECLARATION(zCArcTestVersioned)
public:
    int x = 0;
    void WriteToArchive(zCArchiver& arc) override { arc.WriteInt("x", x); }
    void ReadFromArchive(zCArchiver& arc) override { arc.ReadInt("x", x); }
};

// Reads its entries in another order than written and asks for one it never
// wrote: the self-test must notice.
class zCArcTestSloppy : public zCObject {
    zCLASS_DECLARATION(zCArcTestSloppy)
public:
    void WriteToArchive(zCArchiver& arc) override {
        arc.WriteInt("first", 1);
        arc.WriteInt("second", 2);
        arc.WriteInt("unread", 3);
    }
    void ReadFromArchive(zCArchiver& arc) override {
        arc.ReadInt("second");
        arc.ReadInt("first");
        arc.ReadInt("neverWritten");
    }
};

// A node that writes and reads an entry of every type, its children, a chunk
// "extra" (when it has no children) and its link. The fuzz target reads every
// object of arbitrary bytes as one of these.
class zCArcTestProbe : public zCArcTestNode {
    zCLASS_DECLARATION(zCArcTestProbe)
public:
    void WriteToArchive(zCArchiver& arc) override {
        const uint8_t raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const float rawFloats[4] = {1.0f, 2.0f, -0.5f, 1e10f};
        arc.WriteInt("i", -7);
        arc.WriteByte("byte", 200);
        arc.WriteWord("word", 600);
        arc.WriteFloat("f", 0.25f);
        arc.WriteBool("b", 1);
        arc.WriteString("s", "ab");
        arc.WriteVec3("v", zVECTOR3(1, 2, 3));
        arc.WriteColor("c", zRGBA(1, 2, 3, 4));
        arc.WriteRaw("raw", raw, sizeof raw);
        arc.WriteRawFloat("rawFloats", rawFloats, sizeof rawFloats);
        arc.WriteEnum("e", "A;B", 1);
        arc.WriteInt("numChildren", static_cast<int>(children.size()));
        for (zCObject* child : children) arc.WriteObject("child", child);
        if (children.empty()) {
            arc.WriteChunkStart("extra", 2);
            arc.WriteInt("x", 1);
            arc.WriteChunkEnd();
        }
        arc.WriteObject("link", link);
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
        if (arc.ReadChunkStart("extra", version)) {
            arc.ReadInt("x");
            arc.ReadChunkEnd();
        }
        link = arc.ReadObject("link", nullptr);
        (void)arc.GetParentObject();
    }
};

// A small object of ten entries, one of them a link to another item (a
// shared reference): the unit of the archive benchmark's object graph.
class zCArcTestItem : public zCObject {
    zCLASS_DECLARATION(zCArcTestItem)
public:
    int id = 0;
    float weight = 0.0f;
    zSTRING name;
    zVECTOR3 pos{0, 0, 0};
    zRGBA color{0, 0, 0, 0};
    int visible = 0;
    uint16_t flags = 0;
    uint8_t kind = 0;
    int state = 0;
    zCObject* previous = nullptr;

    ~zCArcTestItem() override {
        if (previous) previous->Release();
    }
    void WriteToArchive(zCArchiver& arc) override {
        arc.WriteInt("id", id);
        arc.WriteFloat("weight", weight);
        arc.WriteString("name", name);
        arc.WriteVec3("pos", pos);
        arc.WriteColor("color", color);
        arc.WriteBool("visible", visible);
        arc.WriteWord("flags", flags);
        arc.WriteByte("kind", kind);
        arc.WriteEnum("state", "IDLE;MOVING;GONE", state);
        arc.WriteObject("previous", previous);
    }
    void ReadFromArchive(zCArchiver& arc) override {
        arc.ReadInt("id", id);
        arc.ReadFloat("weight", weight);
        arc.ReadString("name", name);
        arc.ReadVec3("pos", pos);
        arc.ReadColor("color", color);
        arc.ReadBool("visible", visible);
        arc.ReadWord("flags", flags);
        arc.ReadByte("kind", kind);
        arc.ReadEnum("state", state);
        if (previous) previous->Release();
        previous = arc.ReadObject("previous", nullptr);
    }
};

// A list of items (each held with one reference).
class zCArcTestItemList : public zCObject {
    zCLASS_DECLARATION(zCArcTestItemList)
public:
    static constexpr int kMaxItems = 1 << 20;
    std::vector<zCObject*> items;
    ~zCArcTestItemList() override {
        for (zCObject* o : items) o->Release();
    }
    void WriteToArchive(zCArchiver& arc) override {
        arc.WriteInt("count", static_cast<int>(items.size()));
        for (zCObject* o : items) arc.WriteObject("item", o);
    }
    void ReadFromArchive(zCArchiver& arc) override {
        const int n = arc.ReadInt("count");
        items.reserve(static_cast<size_t>(n > 0 && n <= kMaxItems ? n : 0));
        for (int i = 0; i < n && i <= kMaxItems; ++i)
            if (zCObject* o = arc.ReadObject("item", nullptr)) items.push_back(o);
    }
    // count items, every other one linked to the one before it.
    static zCArcTestItemList* Make(int count) {
        auto* list = new zCArcTestItemList;
        zCArcTestItem* last = nullptr;
        for (int i = 0; i < count; ++i) {
            auto* item = new zCArcTestItem;
            item->id = i;
            item->weight = 0.5f + static_cast<float>(i) * 0.001f;
            item->name = zSTRING("ITEM_") + zSTRING(i);
            item->pos = zVECTOR3(static_cast<float>(i), -1.25f * static_cast<float>(i % 100), 1000.0f / (1.0f + i));
            item->color = zRGBA(static_cast<uint8_t>(i), 128, 255, 255);
            item->visible = i & 1;
            item->flags = static_cast<uint16_t>(i * 7);
            item->kind = static_cast<uint8_t>(i % 5);
            item->state = i % 3;
            if (last && (i & 1)) {
                last->AddReference();
                item->previous = last;
            }
            list->items.push_back(item);
            last = item;
        }
        return list;
    }
};

namespace ztest {

using testsupport::LogCapture;

// Binds the engine's root directory (C:\ARCTEST) to a host folder: a new
// temporary one that is removed afterwards, or the given one.
class ArchiveRoot {
public:
    explicit ArchiveRoot(const std::string& existing = {}) {
        if (existing.empty()) {
            host = std::filesystem::temp_directory_path() / ("velkor-arctest-" + std::to_string(::getpid()));
            std::filesystem::create_directories(host);
            temporary = true;
        } else {
            host = existing;
        }
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::SetRootDirectory("C:\\ARCTEST", zSTRING(host.string()));
        zFILE::InitFileSystem();
    }
    ~ArchiveRoot() {
        std::error_code ec;
        if (temporary) std::filesystem::remove_all(host, ec);
    }
    ArchiveRoot(const ArchiveRoot&) = delete;
    ArchiveRoot& operator=(const ArchiveRoot&) = delete;
    // The host path of a file the engine names `name` (below the root).
    std::string Host(const std::string& name) const { return (host / name).string(); }

private:
    std::filesystem::path host;
    bool temporary = false;
};

// The bytes of a buffer's written data.
inline std::string BufferBytes(zCBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

// A buffer holding the bytes, for reading.
inline void FillBuffer(zCBuffer& buffer, const std::string& bytes) {
    buffer.Reset();
    if (!bytes.empty()) buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    buffer.SetPosBytes(0);
}

// Number of Fault lines logged since the capture began.
inline int Faults(const LogCapture& log) { return log.Count("Fault:"); }

// The header the factory writes with zARC_FLAG_BRIEF_HEADER.
inline std::string BriefHeader(const char* archiverClass, const char* modeName, int saveGame = 0) {
    return std::string("Velkor Archive\nver 1\n") + archiverClass + "\n" + modeName + "\nsaveGame " +
           std::to_string(saveGame) + "\nEND\n";
}

// A whole archive written by `write` on a buffer of our own (complete, also
// for "BIN_SAFE") and returned as bytes.
template <class F>
std::string WriteArchive(int mode, F&& write, int saveGame = 0, int flags = zARC_FLAG_BRIEF_HEADER) {
    zCBuffer buffer(1024);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame, flags);
    if (!arc) return {};
    write(*arc);
    arc->Close();
    arc->Release();
    return BufferBytes(buffer);
}

}  // namespace ztest
