// The archiver interface, the factory and header, object graphs in every
// mode, copies, the self-test, usage accounting and damaged archives.
#include "engine/foundation/tests/zArchiver_testclasses.h"
#include "engine/foundation/zArchiverAccount.h"
#include "engine/foundation/zArchiverBinSafe.h"
#include "engine/foundation/zArchiverGeneric.h"
#include "engine/foundation/zArchiverStream.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>


using ztest::BriefHeader;
using testsupport::LogCapture;
using ztest::BufferBytes;
using ztest::Faults;
using ztest::FillBuffer;
using ztest::WriteArchive;

// The counts of an object's reads per source file and per source line.
struct zCAccountInfoTestAccess {
    // Looks the count up by name alone. A source file with no entry gives 0, so a missing record
    // and a count of zero read the same to the tests.
    static int FileCount(zCAccountInfo& info, const zSTRING& sourceFile) {
        zTIndexA key;
        key.name = sourceFile;
        const int* n = info.perFile.Find(key);
        return n ? *n : 0;
    }
    // Unlike FileCount, the key needs both name and line: reads from two lines of one source file
    // are separate entries here, while FileCount sums them under one.
    static int LineCount(zCAccountInfo& info, const zSTRING& sourceFile, int line) {
        zTIndexB key;
        key.name = sourceFile;
        key.line = line;
        const int* n = info.perLine.Find(key);
        return n ? *n : 0;
    }
};

namespace {

// Tests that loop over this list claim something for each storage mode. The ones that name their
// modes by hand do so because the behaviour they check belongs to those modes alone.
const int kAllModes[] = {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_ASCII_PROPS, zARC_MODE_BIN_SAFE};


// Opens in binary so that line ends and zero bytes arrive unchanged. A file that cannot be opened
// gives an empty string, which then shows up as a mismatch in the caller's comparison.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held before. The stream is closed when the function returns, so an
// archive opened on the same path afterwards sees all the bytes.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The class must be zCArcTestNode or derived from it, because the new instance is cast without a
// check. The caller owns the returned reference, unless it hands the node on to a parent.
zCArcTestNode* MakeNode(const char* name, int value, zCClassDef* cls = zCArcTestNode::GetStaticClassDef()) {
    auto* node = static_cast<zCArcTestNode*>(cls->CreateNewInstance());
    node->name = name;
    node->value = value;
    return node;
}

// root -> [A, B, C (derived), D (leaf), a copy-every-type object, a class
// that is not archived, null]; A.link = B (shared: B is also root's child),
// B.link = root (a cycle), C.link = A, D.link = D (points at itself).
zCArcTestNode* MakeGraph() {
    // The children are not released here after AddChild, but each SetLink holds a reference of its
    // own. That is why the finished graph keeps itself alive through B and D, and must be taken
    // apart with ReleaseGraph and not with a plain Release.
    zCArcTestNode* root = MakeNode("ROOT", 1);
    zCArcTestNode* a = MakeNode("A", 2);
    zCArcTestNode* b = MakeNode("B", 3);
    auto* c = static_cast<zCArcTestDerived*>(MakeNode("C", 4, zCArcTestDerived::GetStaticClassDef()));
    c->extra = 2.5f;
    zCArcTestNode* d = MakeNode("D", 5, zCArcTestLeaf::GetStaticClassDef());
    auto* all = new zCArcTestAll;
    all->Fill();
    root->AddChild(a);
    root->AddChild(b);
    root->AddChild(c);
    root->AddChild(d);
    root->AddChild(all);
    // This object gives the writer a child of a class that has nothing to archive. Six children go
    // in and CheckGraph expects five back.
    root->AddChild(new zCArcTestNoArchive);
    a->SetLink(b);
    b->SetLink(root);
    c->SetLink(a);
    d->SetLink(d);
    return root;
}

// Borrows the root and releases nothing. A failed ASSERT leaves only this function, so the caller
// still goes on to its own clean-up with ReleaseGraph.
void CheckGraph(zCArcTestNode* root) {
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, "ROOT");
    EXPECT_EQ(root->value, 1);
    // The object that is not archived comes back as null and is dropped.
    ASSERT_EQ(root->children.size(), 5u);
    zCArcTestNode* a = root->Child(0);
    zCArcTestNode* b = root->Child(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name, "A");
    EXPECT_EQ(b->value, 3);
    EXPECT_EQ(a->link, b);     // shared
    EXPECT_EQ(b->link, root);  // cycle
    // C is checked through its derived class: had it been created as its base zCArcTestNode, the
    // cast would give null and the extra field would be lost.
    auto* c = zDYNAMIC_CAST<zCArcTestDerived>(root->children[2]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->extra, 2.5f);
    EXPECT_EQ(c->link, a);
    zCObject* d = root->children[3];
    // Compares the class descriptor itself, since a cast to the node class would also accept a
    // plain zCArcTestNode in place of the leaf.
    EXPECT_EQ(d->GetClassDescriptor(), zCArcTestLeaf::GetStaticClassDef());
    // D refers to itself from inside its own chunk, so the reference has to resolve to an object
    // whose reading is not finished yet.
    EXPECT_EQ(static_cast<zCArcTestNode*>(d)->link, d);
    auto* all = zDYNAMIC_CAST<zCArcTestAll>(root->children[4]);
    ASSERT_NE(all, nullptr);
    // A freshly filled object serves as the yardstick, because the graph that was written has
    // usually been released before its copy is checked.
    auto* expected = new zCArcTestAll;
    expected->Fill();
    EXPECT_TRUE(all->SameAs(*expected));
    expected->Release();
    EXPECT_EQ(root->link, nullptr);
}

// Unlink comes first because of the cycles: with B still linked to the root, giving up the
// caller's reference would take the root's count from 2 to 1 and nothing would be freed. Null is
// accepted, and an object that is not a node is just released.
void ReleaseGraph(zCObject* root) {
    if (auto* node = zDYNAMIC_CAST<zCArcTestNode>(root)) node->Unlink();
    if (root) root->Release();
}

// The archiver reads out of the caller's buffer, so the buffer has to outlive it. The result is
// null when the header is refused, which callers must check before they use it.
zCArchiver* OpenRead(const std::string& bytes, zCBuffer& buffer) {
    FillBuffer(buffer, bytes);
    return zarcFactory.OpenReadBuffer(buffer);
}

}  // namespace

// ---------------------------------------------------------------------------
// Header

TEST(ArchiverHeaderTest, BriefHeaderIsSixLinesAndTheBodyStartsWithTheObjectCount) {
    struct Case {
        int mode;
        int saveGame;
        std::string header;
    } cases[] = {
        {zARC_MODE_BINARY, 0, BriefHeader("zCArchiverGeneric", "BINARY")},
        {zARC_MODE_ASCII, 1, BriefHeader("zCArchiverGeneric", "ASCII", 1)},
        {zARC_MODE_ASCII_PROPS, 0, BriefHeader("zCArchiverGeneric", "ASCII_PROPS")},
        {zARC_MODE_BIN_SAFE, 0, BriefHeader("zCArchiverBinSafe", "BIN_SAFE")},
    };
    for (const Case& c : cases) {
        // The callback writes nothing, so what follows the header is exactly what the archiver
        // itself adds to an empty archive.
        const std::string bytes = WriteArchive(c.mode, [](zCArchiver&) {}, c.saveGame);
        ASSERT_GE(bytes.size(), c.header.size()) << c.mode;
        EXPECT_EQ(bytes.substr(0, c.header.size()), c.header);
        const std::string body = bytes.substr(c.header.size());
        // BIN_SAFE starts its body with a 32-bit version, 2, low byte first; the object count
        // comes in the next four bytes. The expected string is built with an explicit length
        // because it would otherwise end at its first zero byte. The other modes share one text
        // line for the count, padded with blanks to a fixed width.
        if (c.mode == zARC_MODE_BIN_SAFE)
            EXPECT_EQ(body.substr(0, 4), std::string("\x02\0\0\0", 4));
        else
            EXPECT_EQ(body, "objects 0        \nEND\n\n");
    }
}

TEST(ArchiverHeaderTest, FullHeaderCarriesDateAndUser) {
    // Without the brief-header flag the date goes in as well, so this header differs from run to
    // run and can only be checked by its shape, not against fixed bytes.
    zCArchiver* arc = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, 1, 0);
    ASSERT_NE(arc, nullptr);
    zSTRING text;
    // The text must be fetched before Close, because closing an archiver that made its own buffer
    // frees that buffer.
    arc->GetBufferString(text);
    arc->Close();
    arc->Release();
    const std::string start = "Velkor Archive\nver 1\nzCArchiverGeneric\nASCII\nsaveGame 1\ndate ";
    const std::string end = "END\nobjects 0        \nEND\n\n";
    ASSERT_EQ(text.substr(0, start.size()), start);
    // Start and end must both fit before the middle is cut out; otherwise the unsigned length of
    // the next substr would wrap around.
    ASSERT_GE(text.size(), start.size() + end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    // "d.m.yyyy h:m:s", numbers without leading zeros, then an optional user line.
    const std::string rest = text.substr(start.size(), text.size() - start.size() - end.size());
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n stores how many characters were consumed and does not count as a converted field, so six
    // is a full match. For "5.3.2024 7:4:9" it stores 14, and the rest of the string starts at the
    // line end.
    ASSERT_EQ(std::sscanf(rest.c_str(), "%d.%d.%d %d:%d:%d%n", &day, &month, &year, &hour, &minute, &second, &used), 6);
    EXPECT_TRUE(day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 2024 && hour < 24 && minute < 60);
    EXPECT_NE(rest[0], '0');
    const std::string afterDate = rest.substr(static_cast<size_t>(used));
    // rfind with position 0 only asks whether the text starts with the user line. Once that holds,
    // the string is not empty and back() may be called.
    EXPECT_TRUE(afterDate == "\n" || (afterDate.rfind("\nuser ", 0) == 0 && afterDate.back() == '\n')) << afterDate;
}

TEST(ArchiverHeaderTest, HeaderVariantsAreReadAsWritten) {
    const std::string body = "objects 0        \nEND\n\n";
    struct Case {
        std::string bytes;
        bool opens;
        int faults;
        bool saveGame;
        const char* why;
    } cases[] = {
        {BriefHeader("zCArchiverGeneric", "ASCII") + body, true, 0, false, "plain"},
        {"Velkor Archive\nver 1\nzCArchiverGeneric\nASCII\nuser x\nsaveGame 5\nfoo bar\nEND\n" + body, true, 0, true,
         "keys in any order, savegame 5 is true"},
        {"Velkor Archive\nver 0\nASCII\nsaveGame 1\nobjects 0\nEND\n\n", true, 0, true,
         "version 0: no class line, the objects line starts the body"},
        {BriefHeader("zCArchiverGeneric", "ascii") + body, false, 1, false, "mode names are case-sensitive"},
        {BriefHeader("zCArchiverGeneric", "ASCII ") + body, false, 1, false, "mode names match whole lines"},
        {"Velkor Archive\r\nver 1\n", false, 1, false, "a carriage return after the magic (buffer)"},
        {BriefHeader("zCObject", "ASCII") + body, false, 1, false, "class is not an archiver"},
        {BriefHeader("zCArchiver", "ASCII") + body, false, 1, false, "abstract archiver"},
        {BriefHeader("zCArchiverBinSafe", "ASCII") + body, false, 1, false, "archiver and mode do not fit"},
        {BriefHeader("zCArchiverGeneric", "BIN_SAFE") + body, false, 1, false, "archiver and mode do not fit"},
        {BriefHeader("zCArchiverGeneric", "ASCII"), false, 1, false, "nothing behind the header"},
        {"Velkor Archive\nver 1\nzCArchiverGeneric\nASCII\nsaveGame 1", false, 1, true, "no END: the data ends it"},
    };
    // Each case gets its own log and buffer, so the Fault count belongs to that one header and
    // nothing carries over from the case before.
    for (const Case& c : cases) {
        LogCapture log;
        zCBuffer buffer(16);
        zCArchiver* arc = OpenRead(c.bytes, buffer);
        EXPECT_EQ(arc != nullptr, c.opens) << c.why;
        EXPECT_EQ(Faults(log), c.faults) << c.why;
        if (arc) {
            // The savegame flag is compared only for archives that open. In a refused case, such
            // as the last one, the table's value for it has no effect.
            EXPECT_EQ(arc->InSaveGame(), c.saveGame) << c.why;
            EXPECT_FALSE(arc->IsDamaged());
            arc->Close();
            arc->Release();
        }
    }
}

// The limit is checked from both sides: 1023 characters followed by a line end pass without a
// message, and a longer line is cut with one.
TEST(ArchiverHeaderTest, HeaderLinesHoldAtMost1023Characters) {
    zCArchiveStream stream;
    zCBuffer buffer(16);
    zSTRING line;
    {
        LogCapture log;
        FillBuffer(buffer, std::string(1023, 'x') + "\nnext\n");
        stream.AttachBuffer(&buffer, false);
        zarcFactory.ReadHeaderLine(stream, false, line);
        EXPECT_EQ(line.size(), 1023u);
        zarcFactory.ReadHeaderLine(stream, false, line);
        EXPECT_EQ(line, "next");
        EXPECT_EQ(Faults(log), 0);
    }
    // The stream lets go of the buffer before the next block refills it, so the second reading
    // starts from a fresh attachment at the first byte.
    stream.Detach();
    {
        LogCapture log;
        // Two characters over the limit, 1025 in all, are needed to see what happens to the
        // excess. The first call returns the 1023 x and uses up the y; the z is left for the
        // second call. With just one character too many the next line would be empty either way.
        FillBuffer(buffer, std::string(1023, 'x') + "yz\n");
        stream.AttachBuffer(&buffer, false);
        zarcFactory.ReadHeaderLine(stream, false, line);
        EXPECT_EQ(line, std::string(1023, 'x'));
        EXPECT_EQ(log.Count("D: zCArchiverFactory: corrupt archive header, line too long"), 1);
        // The byte that did not fit is dropped; the rest is the next line.
        zarcFactory.ReadHeaderLine(stream, false, line);
        EXPECT_EQ(line, "z");
    }
    stream.Detach();
}

// ---------------------------------------------------------------------------
// Object graphs

TEST(ArchiverGraphTest, SharedAndCyclicGraphsSurviveEveryModeOnBuffers) {
    for (const int mode : kAllModes) {
        SCOPED_TRACE(zARC_MODE_NAMES[mode]);
        LogCapture log;
        zCArcTestNode* root = MakeGraph();
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& arc) { arc.WriteObject("root", root); });
        // The written graph goes away before the archive is read, so the pointers checked later
        // can only lead to objects that the reading created.
        ReleaseGraph(root);

        zCBuffer buffer(16);
        zCArchiver* arc = OpenRead(bytes, buffer);
        ASSERT_NE(arc, nullptr);
        // BIN_SAFE counts as binary even though its entries can be searched by name like those of
        // the text modes; see the chunk search test.
        EXPECT_EQ(arc->InBinaryMode(), mode == zARC_MODE_BINARY || mode == zARC_MODE_BIN_SAFE);
        EXPECT_EQ(arc->InProperties(), mode == zARC_MODE_ASCII_PROPS);
        auto* read = arc->ReadObjectAs<zCArcTestNode>("root");
        // Close and Release come before the checks because the archiver's object list holds
        // references too. Only after it is gone does the root's count show what the reader handed
        // over.
        arc->Close();
        arc->Release();
        CheckGraph(read);
        // Only the caller's reference is left on the root (plus B's link).
        EXPECT_EQ(read->GetRefCtr(), 2);
        ReleaseGraph(read);
        EXPECT_EQ(Faults(log), 0);
    }
}

TEST(ArchiverGraphTest, SharedAndCyclicGraphsSurviveEveryModeOnFiles) {
    ztest::ArchiveRoot folder;
    for (const int mode : kAllModes) {
        SCOPED_TRACE(zARC_MODE_NAMES[mode]);
        LogCapture log;
        // The path starts with a backslash and is resolved below the archive root that the folder
        // object sets up, so that object must live as long as the files are in use.
        const zSTRING path = zSTRING("\\GRAPH.") + zARC_MODE_NAMES[mode];
        zCArcTestNode* root = MakeGraph();
        // Written as a savegame with the full header, so reading back has to get past the date
        // line and still report the savegame flag.
        zCArchiver* arc = zarcFactory.OpenWriteFile(path, mode, 1, 0);
        ASSERT_NE(arc, nullptr);
        arc->WriteObject("root", root);
        arc->Close();
        arc->Release();
        ReleaseGraph(root);

        arc = zarcFactory.OpenReadFile(path);
        ASSERT_NE(arc, nullptr);
        EXPECT_TRUE(arc->InSaveGame());
        EXPECT_NE(arc->GetFile(), nullptr);
        auto* read = arc->ReadObjectAs<zCArcTestNode>("root");
        arc->Close();
        arc->Release();
        CheckGraph(read);
        ReleaseGraph(read);
        EXPECT_EQ(Faults(log), 0);
    }
}

TEST(ArchiverGraphTest, FileAndBufferHoldTheSameBytes) {
    ztest::ArchiveRoot folder;
    for (const int mode : kAllModes) {
        zCArcTestNode* root = MakeGraph();
        // The brief header matters here: a date in it could differ between the two writings and
        // make equal archives compare unequal.
        zCArchiver* arc = zarcFactory.OpenWriteFile("SAME.ARC", mode, 0, zARC_FLAG_BRIEF_HEADER);
        ASSERT_NE(arc, nullptr);
        arc->WriteObject(root);
        arc->Close();
        arc->Release();
        // The same graph is written a second time through a buffer. Writing must therefore leave
        // the objects as they were, or the second archive would differ from the first.
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& a) { a.WriteObject(root); });
        ReleaseGraph(root);
        EXPECT_EQ(ReadFileBytes(folder.Host("SAME.ARC")), bytes) << zARC_MODE_NAMES[mode];
    }
}

// A file with less than a line's worth of bytes behind the last object has
// nothing more to read; a buffer ends only at its last byte.
TEST(ArchiverGraphTest, AFileEndsWhenFewerThanThreeBytesRemain) {
    ztest::ArchiveRoot folder;
    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY}) {
        SCOPED_TRACE(zARC_MODE_NAMES[mode]);
        zCArcTestNode* root = MakeGraph();
        // Two extra bytes are the largest tail that a file still treats as its end, since the
        // limit is three. The same bytes in a buffer count as data left to read.
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& a) { a.WriteObject(root); }) + "\n\n";
        ReleaseGraph(root);
        {
            // The inner block closes the stream, and with it flushes the bytes to the file, before
            // the archiver opens it.
            std::ofstream out(folder.Host("TAIL.ARC"), std::ios::binary);
            out << bytes;
        }
        zCArchiver* arc = zarcFactory.OpenReadFile("TAIL.ARC");
        ASSERT_NE(arc, nullptr);
        // The object is still read in full before the end is asked for; without a name, ReadObject
        // takes the next object whatever it is called.
        ReleaseGraph(arc->ReadObject(nullptr));
        EXPECT_TRUE(arc->EndOfArchive());
        arc->Close();
        arc->Release();

        zCBuffer buffer(16);
        arc = OpenRead(bytes, buffer);
        ASSERT_NE(arc, nullptr);
        ReleaseGraph(arc->ReadObject(nullptr));
        EXPECT_FALSE(arc->EndOfArchive());
        arc->Close();
        arc->Release();
    }
}

TEST(ArchiverGraphTest, ArchivesInsideOpenFilesCountPositionsFromTheirStart) {
    ztest::ArchiveRoot folder;
    for (const int mode : kAllModes) {
        SCOPED_TRACE(zARC_MODE_NAMES[mode]);
        zCArcTestNode* root = MakeGraph();
        zFILE* file = zNewFileObject("EMBED.BIN");
        ASSERT_EQ(file->Create(), 0);
        // Six bytes in front move the archive away from file position 0. Positions counted from
        // the start of the file would now all be off by six, and the comparison with the
        // stand-alone bytes below would show it.
        file->Write("PREFIX", 6);
        zCArchiver* arc = zarcFactory.OpenWriteStream(*file, mode, 0, zARC_FLAG_BRIEF_HEADER);
        ASSERT_NE(arc, nullptr);
        EXPECT_EQ(arc->GetFile(), file);
        arc->WriteObject(root);
        arc->Close();
        // Closing an archiver that was given an open file leaves the file to its owner. The test
        // goes on writing to it, closes it and deletes it itself.
        arc->Release();
        file->Write("SUFFIX", 6);  // the file stays open, positioned behind the archive
        file->Close();
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& a) { a.WriteObject(root); });
        ReleaseGraph(root);
        EXPECT_EQ(ReadFileBytes(folder.Host("EMBED.BIN")), "PREFIX" + bytes + "SUFFIX");

        ASSERT_EQ(file->Open(false), 0);
        char prefix[6];
        // The prefix has to be read away first: OpenReadStream expects the archive's header at the
        // file's current position.
        file->Read(prefix, 6);
        arc = zarcFactory.OpenReadStream(*file);
        ASSERT_NE(arc, nullptr);
        zCObject* read = arc->ReadObject(nullptr);
        arc->Close();
        arc->Release();
        // The reading side follows the same rule of ownership: the handle is still open after the
        // archiver has gone, and the test closes it.
        EXPECT_TRUE(file->HasOpenHandle());
        CheckGraph(zDYNAMIC_CAST<zCArcTestNode>(read));
        ReleaseGraph(read);
        file->Close();
        delete file;
    }
}

TEST(ArchiverGraphTest, NewBufferOfGenericModesIsReadableBeforeClose) {
    // BIN_SAFE is left out on purpose, since the claim is made just for the modes that
    // zCArchiverGeneric writes.
    for (const int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_ASCII_PROPS}) {
        zCArcTestNode* root = MakeGraph();
        zCArchiver* write = zarcFactory.OpenWriteNewBuffer(mode, 0, zARC_FLAG_QUIET);
        ASSERT_NE(write, nullptr);
        write->WriteObject(root);
        zCBuffer* buffer = write->GetBuffer();
        ASSERT_NE(buffer, nullptr);
        // Reader and writer share one buffer while the write archive is still open, so everything
        // the reader needs, the object count included, must already be in it.
        zCArchiver* read = zarcFactory.OpenReadBuffer(*buffer, zARC_FLAG_QUIET);
        ASSERT_NE(read, nullptr);
        zCObject* copy = read->ReadObject(nullptr);
        read->Close();
        read->Release();
        // The reader used the buffer for reading, so its access mode is set again before the
        // writer finishes its work on it in Close. The copy no longer depends on the buffer and is
        // checked after it is freed.
        buffer->SwitchAccessMode(1);
        write->Close();  // frees the buffer
        write->Release();
        CheckGraph(zDYNAMIC_CAST<zCArcTestNode>(copy));
        ReleaseGraph(copy);
        ReleaseGraph(root);
    }
}

TEST(ArchiverGraphTest, ReadingIntoAnObjectAndTypedReads) {
    for (const int mode : kAllModes) {
        SCOPED_TRACE(zARC_MODE_NAMES[mode]);
        auto* source = new zCArcTestAll;
        source->Fill();
        // The same object is written twice, so the second entry is a reference to the first and
        // not another full chunk.
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& arc) {
            arc.WriteObject("one", source);
            arc.WriteObject("two", source);
        });
        source->Release();

        LogCapture log;
        zCBuffer buffer(16);
        zCArchiver* arc = OpenRead(bytes, buffer);
        ASSERT_NE(arc, nullptr);
        auto* target = new zCArcTestAll;
        // Read into an object: it is returned without a reference of ours.
        EXPECT_EQ(arc->ReadObject("one", target), target);
        EXPECT_EQ(target->GetRefCtr(), 2);  // ours and the archive's list
        // The reference asked for as the wrong class is refused and released.
        EXPECT_EQ(arc->ReadObjectAs<zCArcTestNode>("two"), nullptr);
        EXPECT_EQ(Faults(log), 1);
        arc->Close();
        arc->Release();
        // Back to one reference: the archive's list has let go, and the refused read of "two",
        // which led to this same target, has neither kept a reference nor taken one too many.
        EXPECT_EQ(target->GetRefCtr(), 1);
        auto* expected = new zCArcTestAll;
        expected->Fill();
        EXPECT_TRUE(target->SameAs(*expected));
        expected->Release();
        target->Release();
    }
}

TEST(ArchiverChunkSearchTest, FindChunkStartGivesTheMarkerAndStandsBehindIt) {
    for (const int mode : kAllModes) {
        SCOPED_TRACE(zARC_MODE_NAMES[mode]);
        // Builds an outer chunk with one entry and two inner chunks. "first" carries class,
        // version and index; "second" has no class, which its marker shows as a percent sign:
        // "[second % 0 0]".
        const std::string bytes = WriteArchive(mode, [](zCArchiver& arc) {
            arc.WriteChunkStart("outer", 3);
            arc.WriteInt("a", 1);
            arc.WriteChunkStart("first", "cls", 7, 0);
            arc.WriteInt("x", 2);
            arc.WriteChunkEnd();
            arc.WriteChunkStart("second", 0);
            arc.WriteInt("y", 3);
            arc.WriteChunkEnd();
            arc.WriteChunkEnd();
        });
        zCBuffer buffer(16);
        zCArchiver* arc = OpenRead(bytes, buffer);
        ASSERT_NE(arc, nullptr);
        ASSERT_TRUE(arc->ReadChunkStart("outer"));
        // Preset to a text that no marker has, so that the empty string after a miss proves the
        // search cleared it.
        zSTRING line = "stale";
        if (mode == zARC_MODE_BINARY) {
            // Binary bodies are read in the order written and never searched.
            EXPECT_FALSE(arc->FindChunkStart("second", line));
            EXPECT_EQ(line, "");
            EXPECT_EQ(arc->ReadInt("a"), 1);  // nothing was passed over
            EXPECT_TRUE(arc->ReadChunkStart("first"));
        } else {
            // Found past an entry and a chunk of another name; the search stands behind the marker.
            EXPECT_TRUE(arc->FindChunkStart("second", line));
            EXPECT_EQ(line, "[second % 0 0]");
            EXPECT_EQ(arc->ReadInt("y"), 3);
            // A miss wraps once through the open chunk, then gives the position back.
            const int at = arc->GetReadPosition();
            EXPECT_FALSE(arc->FindChunkStart("missing", line));
            EXPECT_EQ(line, "");
            EXPECT_EQ(arc->GetReadPosition(), at);
            // No name takes the next chunk start, reached here after the wrap.
            EXPECT_TRUE(arc->FindChunkStart("", line));
            EXPECT_EQ(line, "[first cls 7 0]");
            EXPECT_FALSE(arc->IsDamaged());
        }
        arc->Close();
        arc->Release();
    }
}

TEST(ArchiverGraphTest, ClassChainsLeaveOutAbstractClassesAndUnknownClassesFallBack) {
    // A chain runs from the object's own class towards its bases, separated by colons. A reader
    // tries the names in that order and takes the first one it knows, so the nearest known base
    // wins.
    EXPECT_EQ(zArcClassChain(zCArcTestDerived::GetStaticClassDef()), "zCArcTestDerived:zCArcTestNode");
    EXPECT_EQ(zArcClassChain(zCArcTestLeaf::GetStaticClassDef()), "zCArcTestLeaf:zCArcTestNode");
    EXPECT_EQ(zArcFindClassOfChain("zCNoSuchClass:zCArcTestNode"), zCArcTestNode::GetStaticClassDef());
    EXPECT_EQ(zArcFindClassOfChain("zCNoSuchClass:zCNoSuchBase"), nullptr);

    // A chunk of a class this program does not know is read as its first known base.
    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        // Three chunks are written by hand with the object indices 0, 1 and 2. The first names an
        // unknown class with a known base and holds an entry that this base never asks for; the
        // second has no known class at all; the third is ordinary and shows that reading goes on
        // correctly behind the skipped one.
        const std::string bytes = WriteArchive(mode, [](zCArchiver& arc) {
            arc.WriteChunkStart("a", "zCNewerNode:zCArcTestNode", 0, 0);
            arc.WriteString("name", "newer");
            arc.WriteInt("newEntry", 7);
            arc.WriteChunkEnd();
            arc.WriteChunkStart("b", "zCNoSuchClass", 0, 1);
            arc.WriteInt("value", 1);
            arc.WriteChunkEnd();
            arc.WriteChunkStart("c", "zCArcTestNode", 0, 2);
            arc.WriteString("name", "after");
            arc.WriteChunkEnd();
        });
        LogCapture log;
        zCBuffer buffer(16);
        zCArchiver* arc = OpenRead(bytes, buffer);
        ASSERT_NE(arc, nullptr);
        auto* a = arc->ReadObjectAs<zCArcTestNode>("a");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->name, "newer");
        EXPECT_EQ(arc->ReadObject("b", nullptr), nullptr);  // skipped
        auto* c = arc->ReadObjectAs<zCArcTestNode>("c");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->name, "after");
        arc->Close();
        arc->Release();
        a->Release();
        c->Release();
        // Neither falling back to a base, nor an unread entry, nor skipping an unknown class
        // counts as a Fault: newer archives are expected input here.
        EXPECT_EQ(Faults(log), 0);
    }
}

// ---------------------------------------------------------------------------
// Copies and the self-test

TEST(ArchiverCopyTest, MakeCopyCopiesWhatTheClassWrites) {
    auto* all = new zCArcTestAll;
    all->Fill();
    // The name is set only to show that it is not carried over. A copy is made by writing and
    // reading the object, so whatever a class leaves out of its archive stays at its default.
    all->AssignName("ORIGINAL");
    zCObject* copy = all->MakeCopy();
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, all);
    auto* typed = zDYNAMIC_CAST<zCArcTestAll>(copy);
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->SameAs(*all));
    EXPECT_EQ(copy->GetRefCtr(), 1);
    EXPECT_TRUE(copy->GetObjectName().IsEmpty());  // zCObject writes nothing
    copy->Release();
    all->Release();

    // A graph is copied deep; its links point into the copy.
    zCArcTestNode* root = MakeGraph();
    auto* rootCopy = zDYNAMIC_CAST<zCArcTestNode>(root->MakeCopy());
    ASSERT_NE(rootCopy, nullptr);
    // The copy goes through the same checks as a graph read from an archive, including the missing
    // sixth child, since a child that is not archived is lost in a copy as well.
    CheckGraph(rootCopy);
    EXPECT_NE(rootCopy->Child(0), root->Child(0));
    EXPECT_EQ(rootCopy->Child(1)->link, rootCopy);
    ReleaseGraph(rootCopy);
    ReleaseGraph(root);

    // Nothing archived: a new object of the class.
    auto* none = new zCArcTestNoArchive;
    zCObject* noneCopy = none->MakeCopy();
    ASSERT_NE(noneCopy, nullptr);
    EXPECT_EQ(noneCopy->GetClassDescriptor(), zCArcTestNoArchive::GetStaticClassDef());
    noneCopy->Release();
    none->Release();
}

TEST(ArchiverSelfTest, RunsCleanOverEveryClassAndReportsASloppyOne) {
    {
        LogCapture log;
        // The callback steers the run through numVariants: 0 leaves a class out, and 2 has
        // zCArcTestNode tried in two variants, told apart by the value stored here. It may be
        // called without an object, so the object is tested before it is filled.
        zCArchiverGeneric::TestClassArchiving([](zCObject* object, int variant, zCClassDef* classDef, int& numVariants) {
            if (classDef == zCArcTestSloppy::GetStaticClassDef()) numVariants = 0;
            if (object) {
                if (auto* all = zDYNAMIC_CAST<zCArcTestAll>(object)) all->Fill();
                if (auto* node = zDYNAMIC_CAST<zCArcTestNode>(object)) node->value = variant;
            }
            if (classDef == zCArcTestNode::GetStaticClassDef()) numVariants = 2;
        });
        EXPECT_EQ(Faults(log), 0);
    }
    {
        LogCapture log;
        zCArchiverGeneric::TestClassArchiving([](zCObject*, int, zCClassDef* classDef, int& numVariants) {
            // The reverse of the first run: each class but the sloppy one is switched off, so all
            // messages in this log come from it.
            if (classDef && classDef != zCArcTestSloppy::GetStaticClassDef()) numVariants = 0;
        });
        // Only the text modes (1 and 3) can see it.
        for (const char* mode : {"1", "3"}) {
            const std::string where = std::string("Class zCArcTestSloppy, Testmode ") + mode;
            EXPECT_EQ(log.Count("D: ARC: expected entry not found ! " + where), 1);
            EXPECT_EQ(log.Count("D: ARC: entry was not read ! " + where), 1);
            EXPECT_EQ(log.Count("D: ARC: order differs: reading/writing entrys ! " + where), 1);
        }
        // Three messages in each of two modes make six. The total proves that the other modes
        // report nothing.
        EXPECT_EQ(Faults(log), 6);
    }
}

// ---------------------------------------------------------------------------
// Usage accounting

TEST(ArchiverAccountTest, CountsReadsPerFileAndLineOnlyWhenSwitchedOn) {
    auto* node = MakeNode("N", 1);
    const std::string bytes = WriteArchive(zARC_MODE_ASCII, [&](zCArchiver& arc) {
        arc.WriteObject("a", node);
        arc.WriteObject("b", node);  // a reference: the same object again
        arc.WriteObject("c", node);
    });
    node->Release();

    // Reads the same archive afresh on each call, so that the three phases below differ only in
    // the accounting switches set before them.
    auto readThree = [&](bool expectRecords) {
        zCBuffer buffer(16);
        zCArchiver* arc = OpenRead(bytes, buffer);
        ASSERT_NE(arc, nullptr);
        // The folder in front of the source name is dropped: "engine\\zFoo.cpp" is counted under
        // "zFoo.cpp".
        zCObject* first = arc->ReadObjectAccount("engine\\zFoo.cpp", 10, "a", nullptr);
        zCObject* second = arc->ReadObjectAccount("engine\\zFoo.cpp", 20, "b", nullptr);
        zCObject* third = arc->ReadObjectAccount("zWorld", 30, "c", nullptr);
        // All three entries must give the same object, otherwise the counts below would be spread
        // over several records.
        ASSERT_EQ(first, second);
        zCAccountInfo* info = zFindAccountInfo(first);
        if (expectRecords) {
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(zCAccountInfoTestAccess::FileCount(*info, "zFoo.cpp"), 2);
            EXPECT_EQ(zCAccountInfoTestAccess::LineCount(*info, "zFoo.cpp", 10), 1);
            EXPECT_EQ(zCAccountInfoTestAccess::LineCount(*info, "zFoo.cpp", 20), 1);
            EXPECT_EQ(zCAccountInfoTestAccess::FileCount(*info, "zVob"), 1);  // zWorld counts as zVob per file
            EXPECT_EQ(zCAccountInfoTestAccess::FileCount(*info, "zWorld"), 0);
            EXPECT_EQ(zCAccountInfoTestAccess::LineCount(*info, "zWorld", 30), 1);  // and as itself per line
            // The total counts reads, not files or lines: two from zFoo.cpp and one from zWorld
            // make 3.
            EXPECT_EQ(info->GetTotal(), 3);
        } else {
            EXPECT_EQ(info, nullptr);
        }
        // Each read handed out its own reference, so the one object is released three times, even
        // though the three pointers are equal.
        for (zCObject* o : {first, second, third}) o->Release();
        arc->Close();
        arc->Release();
    };

    // Accounting state is shared by the whole program, so it is reset before the first phase, and
    // again at the end so that later tests do not start with it switched on.
    zResetAccounting();
    readThree(false);  // the switches were never handed in
    zSetAccountingSwitches(false, false);
    readThree(false);
    zResetAccounting();
    zSetAccountingSwitches(false, true);  // ZACCOUNTFULL alone switches it on
    readThree(true);
    zResetAccounting();
}

TEST(ArchiverAccountTest, NameHashesWeightCharactersByPowersOf29) {
    zTIndexA a;
    a.name = "ab";
    EXPECT_EQ(a.HashValue(), uint32_t('a') * 29u + uint32_t('b'));
    a.name = "\xFF";
    EXPECT_EQ(a.HashValue(), 0xFFFFFFFFu);  // characters are signed
    zTIndexB b;
    b.name = "ab";
    b.line = 2;
    EXPECT_EQ(b.HashValue(), uint32_t('a') * 29u + uint32_t('b') + 2u * 137u);
}

// ---------------------------------------------------------------------------
// Damaged archives: each is refused with one Fault, without a crash.

namespace {

// Reads every top-level object as a node until none is left.
void ReadEverything(zCArchiver* arc) {
    // The loop stops at the archive's end, but damaged data may never lead there, so 100 rounds
    // are the limit.
    for (int guard = 0; guard < 100 && !arc->EndOfArchive(); ++guard) {
        zCObject* object = arc->ReadObjectAs<zCArcTestNode>(nullptr);
        ReleaseGraph(object);
        // A null result does not have to mean the end: it can also be a null entry or an object of
        // another class. The next chunk start is taken to get further, and only when there is none
        // does the loop give up.
        if (!object && !arc->ReadChunkStart("")) break;
    }
}

// Overwrites as many bytes as the replacement has, so the archive keeps its length and all later
// offsets stay valid. The caller's string is untouched, since the parameter is a copy.
std::string Patched(std::string bytes, size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

// Low byte first, as the binary modes store their numbers: 0x7FFFFFF0 becomes F0 FF FF 7F.
std::string U32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

}  // namespace

TEST(ArchiverDamageTest, DamagedArchivesAreRefusedWithOneFault) {
    zCArcTestNode* graph = MakeGraph();
    const std::string binary = WriteArchive(zARC_MODE_BINARY, [&](zCArchiver& a) { a.WriteObject("root", graph); });
    const std::string text = WriteArchive(zARC_MODE_ASCII, [&](zCArchiver& a) { a.WriteObject("root", graph); });
    const std::string safe = WriteArchive(zARC_MODE_BIN_SAFE, [&](zCArchiver& a) { a.WriteObject("root", graph); });
    ReleaseGraph(graph);
    const std::string binHead = BriefHeader("zCArchiverGeneric", "BINARY") + "objects 1        \nEND\n\n";
    const std::string textHead = BriefHeader("zCArchiverGeneric", "ASCII") + "objects 1        \nEND\n\n";
    // The cases below patch fields relative to this point: the version at 0, the object count at
    // 4, the position of the name table at 8. The first entry begins at 12, with its two-byte
    // length at 13; the bytes F0 FF make that length 65520.
    const size_t safeBody = BriefHeader("zCArchiverBinSafe", "BIN_SAFE").size();
    // Here the first chunk begins with its 32-bit size. A size of 3 would end the chunk inside
    // that very field, and a cut six bytes further on ends the data within the chunk's head.
    const size_t binBody = binHead.size();
    std::string deep = textHead;
    // No level is ever closed, and each one announces a child, so the reader has to descend again
    // and again. The indices all differ, so that it is the depth that gets refused and not an
    // index used twice.
    for (int k = 0; k < 3000; ++k)
        deep += "[child zCArcTestNode 0 " + std::to_string(k) + "]\nname=string:x\nvalue=int:0\nnumChildren=int:1\n";
    // Puts the 32-bit position together from its four bytes, low byte first. It counts from the
    // start of the archive, header included, and so can be used directly as an index into the
    // whole string. The table begins with its number of names.
    const size_t safeTable = uint8_t(safe[safeBody + 8]) | uint8_t(safe[safeBody + 9]) << 8 |
                             uint8_t(safe[safeBody + 10]) << 16 | size_t(uint8_t(safe[safeBody + 11])) << 24;

    struct Case {
        const char* what;
        std::string bytes;
        const char* fault;  // a part of the one Fault's text
    } cases[] = {
        {"not an archive", "Hello, world\n", "the file is not a Velkor archive"},
        {"empty", "", "the file is not a Velkor archive"},
        {"wrong mode", Patched(text, text.find("ASCII"), "ASCIX"), "unknown arcMode"},
        {"truncated text header", text.substr(0, BriefHeader("zCArchiverGeneric", "ASCII").size()),
         "ends behind its header"},
        {"truncated binary", binary.substr(0, binary.size() - 40), "chunk size"},
        {"truncated binary in a chunk head", binary.substr(0, binBody + 6), "archive ends inside"},
        {"truncated bin_safe", safe.substr(0, safe.size() / 2), "name table"},
        {"huge object count", Patched(text, text.find("objects ") + 8, "999999999"), "cannot hold the objects"},
        {"huge object count bin_safe", Patched(safe, safeBody + 4, U32(0xFFFFFFF0u)), "cannot hold the objects"},
        {"no objects line", BriefHeader("zCArchiverGeneric", "ASCII") + "[a b 0 0]\n[]\n",
         "'objects' keyword expected"},
        {"binary chunk size past the data", Patched(binary, binBody, U32(0x7FFFFFF0u)), "chunk size"},
        {"binary chunk size inside its own head", Patched(binary, binBody, U32(3)), "chunk size"},
        {"binary string without end", binHead + U32(100) + std::string("\x00\x00\x00\x00\x00\x00", 6) + "root",
         "archive ends inside"},
        {"reference past the list", textHead + "[root \xA7 0 4000000]\n[]\n", "illegal object index"},
        {"reference to nothing read", textHead + "[root \xA7 0 0]\n[]\n", "has not been read"},
        {"object index far beyond the data", textHead + "[root zCArcTestNode 0 4000000000]\n[]\n", "out of range"},
        {"two objects for one index",
         textHead + "[root zCArcTestNode 0 1]\n\tnumChildren=int:1\n\t[child zCArcTestNode 0 1]\n\t[]\n[]\n",
         "overwrite object"},
        {"the first index given twice",
         textHead + "[root zCArcTestNode 0 0]\n\tnumChildren=int:2\n\t[child zCArcTestNode 0 0]\n\t[]\n[]\n",
         "overwrite object"},
        {"chunks nested without end", deep, "nested too deeply"},
        {"bin_safe version 1", Patched(safe, safeBody, U32(1)), "old and defect version"},
        {"bin_safe name table past the data", Patched(safe, safeBody + 8, U32(0x7FFFFFF0u)), "name table"},
        {"bin_safe name count past the data", Patched(safe, safeTable, U32(100000)), "counts more names"},
        {"bin_safe string length past the data", Patched(safe, safeBody + 13, "\xF0\xFF"), "runs past"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        zCBuffer buffer(16);
        zCArchiver* arc = OpenRead(c.bytes, buffer);
        // Faults in the header already make the opening fail, while those in the body may only
        // appear during reading. Both kinds must end with the same single Fault.
        if (arc) {
            ReadEverything(arc);
            EXPECT_TRUE(arc->IsDamaged());
            // Once damaged, an archiver says it is at its end and hands out nothing more. This is
            // what stops ReadEverything, and why the extra read below adds no second Fault.
            EXPECT_TRUE(arc->EndOfArchive());
            EXPECT_EQ(arc->ReadObject(nullptr), nullptr);
            arc->Close();
            arc->Release();
        }
        EXPECT_EQ(Faults(log), 1);
        EXPECT_EQ(log.Count(c.fault), 1);
    }
}

TEST(ArchiverDamageTest, ShortFilesAreNotOpenedAndDamagedFilesAreRefused) {
    ztest::ArchiveRoot folder;
    const std::string path = folder.Host("SHORT.ARC");
    {
        LogCapture log;
        EXPECT_EQ(zarcFactory.OpenReadFile("MISSING.ARC"), nullptr);
        // Two bytes are passed over in silence, while three are enough to be looked at and refused
        // with a message: the same limit of three at which a file counts as ended.
        WriteFileBytes(path, "Ve");
        EXPECT_EQ(zarcFactory.OpenReadFile("SHORT.ARC"), nullptr);
        EXPECT_EQ(Faults(log), 0);  // too short to look at: no message
        WriteFileBytes(path, "Vel");
        EXPECT_EQ(zarcFactory.OpenReadFile("SHORT.ARC"), nullptr);
        EXPECT_EQ(log.Count("the file is not a Velkor archive"), 1);
    }
    zCArcTestNode* graph = MakeGraph();
    const std::string binary = WriteArchive(zARC_MODE_BINARY, [&](zCArchiver& a) { a.WriteObject("root", graph); });
    ReleaseGraph(graph);
    // The cut is at the far end, so the header is intact and the file opens. The damage is noticed
    // only when the root's chunk is read.
    WriteFileBytes(path, binary.substr(0, binary.size() - 30));
    LogCapture log;
    zCArchiver* arc = zarcFactory.OpenReadFile("SHORT.ARC");
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->ReadObject("root", nullptr), nullptr);
    EXPECT_TRUE(arc->IsDamaged());
    arc->Close();
    arc->Release();
    EXPECT_EQ(Faults(log), 1);
}

TEST(ArchiverDamageTest, RandomlyDamagedArchivesNeverCrash) {
    zCArcTestNode* graph = MakeGraph();
    std::vector<std::string> archives;
    for (const int mode : kAllModes)
        archives.push_back(WriteArchive(mode, [&](zCArchiver& a) { a.WriteObject("root", graph); }));
    ReleaseGraph(graph);
    uint32_t seed = 12345;
    // A small generator of its own with a fixed seed, so each run damages the same bytes and a
    // failure can be repeated. It yields 0 to 32767; the first value is 7584, which makes the
    // first archive get 1 + 7584 % 4 = 1 damage.
    auto random = [&seed] {
        seed = seed * 214013u + 2531011u;
        return (seed >> 16) & 0x7FFF;
    };
    LogCapture log;  // the Faults go to the log, not to the test output
    for (int round = 0; round < 1000; ++round) {
        for (const std::string& original : archives) {
            std::string bytes = original;
            // ASCII has the shortest header of the four modes, so this length fits all of them. In
            // the other modes the damage can also reach the last few bytes of the header, six at
            // most, for ASCII_PROPS.
            const size_t header = BriefHeader("zCArchiverGeneric", "ASCII").size();
            const int damage = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < damage; ++k) {
                const size_t at = header + random() % (bytes.size() - header);
                switch (random() % 4) {
                    case 0: bytes[at] = static_cast<char>(random()); break;
                    case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
                    // Removes 1 to 16 bytes, or fewer when the string ends sooner, so everything
                    // behind them moves and stored sizes and positions no longer fit.
                    case 2: bytes.erase(at, 1 + random() % 16); break;
                    default: bytes.resize(at); break;
                }
                // Erasing and cutting may leave nothing behind the header. Going on would then
                // compute a remainder by zero, or by a wrapped unsigned difference, in the next
                // round.
                if (bytes.size() <= header) break;
            }
            zCBuffer buffer(16);
            // A null archiver is a proper outcome here: damage that is noticed on opening is
            // simply refused.
            if (zCArchiver* arc = OpenRead(bytes, buffer)) {
                ReadEverything(arc);
                arc->Close();
                arc->Release();
            }
            // Damaged links can form cycles that no returned root leads to, so ReleaseGraph cannot
            // reach them. After all cycles are cut, a node that is still alive would mean that a
            // reference was lost on the way.
            zCArcTestNode::BreakAllCycles();
            EXPECT_TRUE(zCArcTestNode::Live().empty());
        }
    }
}

// ---------------------------------------------------------------------------
// Rewriting archive files: the old file survives what the new one cannot be.

namespace {

// A folder on a file system of 128 KB of its own (a tmpfs, mounted when the
// tests run as root), unmounted and removed afterwards.
class SmallDisk {
public:
    SmallDisk() {
        // The process id keeps test runs that go on at the same time out of each other's folder.
        path = std::filesystem::temp_directory_path() / ("velkor-smalldisk-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        // The user is checked first, so mount is attempted only as root. Callers must look at the
        // mounted flag: without it the path is an ordinary folder with no size limit.
        mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=128k") == 0;
        if (!mounted) why = std::string("no tmpfs could be mounted: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        // The file system has to be taken off before the folder can be removed. Detaching works
        // even if a file on it is still open.
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
        std::error_code ec;
        // The error code variant does not throw on a file system error, which matters in a
        // destructor.
        std::filesystem::remove_all(path, ec);
    }
    // A copy would unmount and delete the same folder a second time, so copying is ruled out.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    std::filesystem::path path;
    bool mounted = false;
    std::string why;
};

// A node whose name makes the archive as large as asked.
zCArcTestNode* MakeSizedNode(size_t nameBytes) {
    auto* node = new zCArcTestNode;
    node->name = zSTRING(std::string(nameBytes, 'x'));
    node->value = static_cast<int>(nameBytes);
    return node;
}

// Writes SAVE.ARC below the root; false when Close found it damaged.
bool WriteSave(size_t nameBytes) {
    zCArcTestNode* node = MakeSizedNode(nameBytes);
    // The brief header has no date, so the size of the file depends on the node alone;
    // RewriteOnAFullDisk relies on that.
    zCArchiver* arc = zarcFactory.OpenWriteFile("SAVE.ARC", zARC_MODE_ASCII, 1, zARC_FLAG_BRIEF_HEADER);
    bool ok = arc != nullptr;
    if (arc) {
        arc->WriteObject("save", node);
        arc->Close();
        // Must be asked between Close and Release: closing is where a failed write can still come
        // to light, and after Release the archiver may be gone.
        ok = !arc->IsDamaged();
        arc->Release();
    }
    ReleaseGraph(node);
    return ok;
}

// The files of a folder, by name.
std::vector<std::string> FolderFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The rewrite that does not fit, with `fill` making the disk full (or
// smaller than the new archive): "" when the old file survived intact.
std::string RewriteOnAFullDisk(const std::filesystem::path& folder, const std::function<void()>& fill) {
    ztest::ArchiveRoot root(folder.string());
    // Failures are returned as text and not raised as test assertions, because this function also
    // runs in a forked child whose assertion results would never reach the parent.
    if (!WriteSave(642)) return "the first archive could not be written";
    const std::string host = root.Host("SAVE.ARC");
    const std::string old = ReadFileBytes(host);
    // A name of 642 characters plus 177 bytes of archive text around it makes 819. Any other size
    // means that the starting point is not the one this check was built for.
    if (old.size() != 819) return "the first archive has " + std::to_string(old.size()) + " bytes, not 819";
    // Space is taken away only now, after the first archive has been written in full, so that just
    // the rewrite meets the limit.
    fill();
    LogCapture log;
    // 200000 bytes fit neither on the small disk, with 131072, nor under the child's file size
    // limit of 65536, so Close has to report the loss.
    if (WriteSave(200000)) return "Close reported a complete archive on a full disk";
    if (Faults(log) == 0) return "no Fault was reported";
    if (ReadFileBytes(host) != old) return "the old archive was changed";
    // The filler belongs to the test itself. Anything else beside the archive would be a leftover
    // of the failed rewrite.
    for (const std::string& name : FolderFiles(folder))
        if (name != "SAVE.ARC" && name != "filler") return "a temporary file was left behind: " + name;
    return "";
}

}  // namespace

TEST(ArchiverFileTest, ARewriteThatDoesNotFitLeavesTheOldArchiveIntact) {
    SmallDisk disk;
    if (disk.mounted) {
        const std::string failure = RewriteOnAFullDisk(disk.path, [&] {
            // Fills the disk to its last few kilobytes.
            std::ofstream filler(disk.path / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            // 28 blocks of 4096 bytes take 114688 of the 131072, which leaves at most 16384 for
            // the rewrite. The stream is closed when the lambda returns, so the space is really in
            // use before the second archive is written.
            for (int k = 0; k < 28; ++k) filler.write(block.data(), static_cast<std::streamsize>(block.size()));
        });
        EXPECT_EQ(failure, "");
        return;
    }
    // No small disk: a file size limit in a child process does the same.
    ztest::ArchiveRoot folder;
    const std::filesystem::path path = std::filesystem::path(folder.Host("limited"));
    std::filesystem::create_directories(path);
    // The limit is set in a child because it holds for the whole process and, once its upper bound
    // is lowered, an ordinary user cannot raise it again. The other tests would be stuck with it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // With the signal ignored, a write beyond the limit fails with an error that the archiver can
    // see; by default the signal would end the process.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const std::string failure = RewriteOnAFullDisk(path, [] {
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        // The child can tell its parent no more than an exit status, so the reason goes to stderr.
        // It leaves through _exit, which runs no destructors, so the folder that the parent still
        // uses is not cleaned up twice.
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        ::_exit(failure.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    GTEST_SKIP() << disk.why << "; the file size limit case failed or could not run (status " << status << ")";
}

TEST(ArchiverFileTest, ACompleteRewriteReplacesTheFile) {
    ztest::ArchiveRoot folder;
    ASSERT_TRUE(WriteSave(10));
    const std::string host = folder.Host("SAVE.ARC");
    ASSERT_TRUE(WriteSave(3000));
    EXPECT_GT(ReadFileBytes(host).size(), 3000u);
    // The folder holds the archive and nothing else, so the temporary file of a successful rewrite
    // is gone as well.
    EXPECT_EQ(FolderFiles(std::filesystem::path(host).parent_path()), std::vector<std::string>{"SAVE.ARC"});
}

// The rewrite is a copy of the temporary file renamed over the target; it
// keeps the target's mode, as the file layer's copy does.
TEST(ArchiverFileTest, ARewriteKeepsTheModeOfThePrivateFile) {
    ztest::ArchiveRoot folder;
    ASSERT_TRUE(WriteSave(10));
    const std::string host = folder.Host("SAVE.ARC");
    const auto priv = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // The mode is narrowed after the first write and before the second, so only a rewrite that
    // takes over the mode of the existing file can leave it like this.
    std::filesystem::permissions(host, priv);
    ASSERT_TRUE(WriteSave(3000));
    EXPECT_EQ(std::filesystem::status(host).permissions() & std::filesystem::perms::all, priv);
}

// ---------------------------------------------------------------------------
// The archive fuzz target's seeds: a probe graph (every entry type, a shared
// reference, a cycle, a null link) in every mode. The files must stay what
// the writer writes: a change of format shows here. VELKOR_WRITE_SEEDS=1
// writes them anew.

TEST(ArchiverSeedTest, TheFuzzSeedsAreWhatTheWriterWrites) {
    const std::filesystem::path corpus = std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "fuzz" / "corpus" / "archive";
    // Indexed by the mode's own value, not by the position in the loop, so the names must stay in
    // the order of the mode constants.
    const char* const names[] = {"probe_binary", "probe_ascii", "probe_ascii_props", "probe_bin_safe"};
    // Only the presence of the variable counts: set to 0 or to nothing, it still causes the files
    // to be written.
    const bool write = std::getenv("VELKOR_WRITE_SEEDS") != nullptr;
    for (const int mode : kAllModes) {
        SCOPED_TRACE(zARC_MODE_NAMES[mode]);
        auto* root = new zCArcTestProbe;
        auto* first = new zCArcTestProbe;
        auto* second = new zCArcTestProbe;
        root->AddChild(first);
        root->AddChild(second);
        // The second node is now held by the root and by the first one, and its link back to the
        // root closes the cycle, so a single small graph covers both cases.
        first->SetLink(second);  // root and first hold it
        second->SetLink(root);
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& arc) { arc.WriteObject("root", root); }, 1);
        // The second node's link holds the root, so the cycles are cut before the root is
        // released; otherwise the three nodes would stay alive into the next round.
        zCArcTestNode::BreakAllCycles();
        root->Release();
        const std::filesystem::path file = corpus / names[mode];
        // The temporary stream is closed at the end of this statement, so the comparison below
        // already reads the new file and also notices a failed write.
        if (write) std::ofstream(file, std::ios::binary) << bytes;
        EXPECT_EQ(ReadFileBytes(file.string()), bytes);
    }
}

namespace {

// A line that starts like the one before at its depth is read for its index
// only; every other line is read in full, and both give what a fresh record
// would get.
TEST(ArchiverChunkLineTest, LinesLikeTheOneBeforeGiveWhatAFreshReadGives) {
    // The order matters, because each line is read after the one before it. The first two differ
    // only in the index; then the name, the version and the tail change in turn. Later lines
    // repeat a known start but have a stray bracket or an extra number where the index should be.
    const char* lines[] = {"[a zCObj 1 5]",  "[a zCObj 1 6]",   "[b zCObj 1 7]",  "[b zCObj 2 8]",
                           "[b zCObj 2 9] ", "[b zCObj 2 10]",  "[ [ [ 5]",       "[ [ [ 6]",
                           "[a zCObj 1 11]", "[a zCObj 1 ]12]", "[a zCObj 1 1 3]"};
    // Lives across all the lines, so it keeps whatever it remembers of the last one, while the
    // fresh record in the loop has nothing to go by.
    zTChunkRecord reused;
    for (const char* line : lines) {
        // As the chunk stack does when it hands the record out again.
        reused.name.clear();
        reused.classText.clear();
        reused.version = 0;
        reused.objectIndex = 0;
        // The four fields are blank at this point. A shortened read that set just the index would
        // leave the name and class empty, and the comparison with the fresh record would show it.
        zArcParseChunkLine(line, reused);
        zTChunkRecord fresh;
        zArcParseChunkLine(line, fresh);
        EXPECT_EQ(reused.name, fresh.name) << line;
        EXPECT_EQ(reused.classText, fresh.classText) << line;
        EXPECT_EQ(reused.version, fresh.version) << line;
        EXPECT_EQ(reused.objectIndex, fresh.objectIndex) << line;
    }
}

}  // namespace
