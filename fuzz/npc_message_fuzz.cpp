// NPC event messages read from arbitrary archive bytes: every object of the
// archive is read as an NPC message of any class (damage descriptor entries
// of any length included); what was read is asked its scheduling answers,
// written again and packed, so damaged values meet the code that uses them.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to write one archive per
// message class and mode into the folder, each holding one message of every
// subtype with its fields set.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/world/zVob.h"
#include "game/npc/oNpcMessages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Does nothing and returns, so the code that reported the fatal error carries on.
void IgnoreFatal() {}

// The table is static, so the returned pointer stays valid after the call; count receives its
// length, taken from the array itself so that a new entry needs no other change.
zCClassDef* const* MessageClasses(int& count) {
    static zCClassDef* const classes[] = {oCNpcMessage::GetStaticClassDef(),      oCMsgDamage::GetStaticClassDef(),
                                          oCMsgWeapon::GetStaticClassDef(),       oCMsgMovement::GetStaticClassDef(),
                                          oCMsgAttack::GetStaticClassDef(),       oCMsgUseItem::GetStaticClassDef(),
                                          oCMsgState::GetStaticClassDef(),        oCMsgManipulate::GetStaticClassDef(),
                                          oCMsgConversation::GetStaticClassDef(), oCMsgMagic::GetStaticClassDef()};
    count = static_cast<int>(sizeof(classes) / sizeof(classes[0]));
    return classes;
}

// Every field that an archive carries gets a value of its own.
void Fill(oCNpcMessage* message) {
    // The fields up to targetVobName are set on every message; the cast chain then adds the fields
    // of the first class that matches.
    message->SetHighPriority(1);
    message->SetInUse(1);
    message->targetVobName = "TARGET";
    if (auto* m = zDYNAMIC_CAST<oCMsgDamage>(message)) {
        m->descriptor.damage[oEDamageIndex_Fire] = 12;
        m->descriptor.timeInterval = 250.0f;
        m->descriptor.flags = oTDamageDescriptor::FLAG_DAMAGE_ONCE;
    } else if (auto* w = zDYNAMIC_CAST<oCMsgWeapon>(message)) {
        w->targetMode = 3;
        w->duringRun = true;
    } else if (auto* v = zDYNAMIC_CAST<oCMsgMovement>(message)) {
        v->targetName = "WP_A";
        v->targetPos = zVECTOR3(1, 2, 3);
        v->angle = 45.0f;
        v->targetMode = 2;
    } else if (auto* a = zDYNAMIC_CAST<oCMsgAttack>(message)) {
        a->combo = 2;
        a->enableNextHit = true;
    } else if (auto* s = zDYNAMIC_CAST<oCMsgState>(message)) {
        s->time = 2500.0f;
        s->hour = 12;
        s->minute = 30;
    } else if (auto* p = zDYNAMIC_CAST<oCMsgManipulate>(message)) {
        p->schemeName = "BENCH";
        p->targetState = 1;
    } else if (auto* c = zDYNAMIC_CAST<oCMsgConversation>(message)) {
        c->text = "Hello";
        c->name = "t_stand";
        c->number = 4;
    } else if (auto* g = zDYNAMIC_CAST<oCMsgMagic>(message)) {
        g->what = 7;
        g->level = -1;
        g->removeSymbol = 1;
    }
}

// Writes one file per pair of class and archive mode, so ten classes in three modes give at most
// 30. An existing file of the same name is overwritten.
void WriteSeeds(const char* folder) {
    int count = 0;
    zCClassDef* const* classes = MessageClasses(count);
    int written = 0;
    for (int c = 0; c < count; ++c) {
        for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
            zCBuffer buffer;
            zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
            if (!arc) continue;
            // This instance exists only to be asked for its number of subtypes and is never
            // written.
            auto* probe = zDYNAMIC_CAST<zCEventMessage>(classes[c]->CreateNewInstance());
            // A class that reports no subtypes still gets one message, with subtype 0; one that
            // reports five gets subtypes 0 to 4.
            const int subTypes = std::max(1, probe->CountSubTypes());
            probe->Release();
            for (int type = 0; type < subTypes; ++type) {
                auto* message = zDYNAMIC_CAST<oCNpcMessage>(classes[c]->CreateNewInstance());
                // The archive stores the message as it stands at WriteObject, so subtype and
                // fields are both set first.
                message->SetSubType(static_cast<uint16_t>(type));
                Fill(message);
                arc->WriteObject(message);
                message->Release();
            }
            // The archive is closed before the buffer's bytes are copied to the file, so that
            // whatever closing still writes is included.
            arc->Close();
            arc->Release();
            const std::string path =
                std::string(folder) + "/" + classes[c]->GetClassName().ToChar() + "_" + zARC_MODE_NAMES[mode].ToChar();
            // If the file cannot be opened, for instance because the folder does not exist, this
            // seed is dropped without a message; only the total printed at the end shows it.
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), file);
                std::fclose(file);
                ++written;
            }
        }
    }
    std::fprintf(stderr, "wrote %d seeds\n", written);
}

// Calls each query for its effect alone and discards the answers: a damaged subtype or field has
// to get through them without a crash. The message is then written to a fresh ASCII archive and
// packed into a buffer; neither result is compared with the input.
void Exercise(oCNpcMessage* message) {
    const int count = message->CountSubTypes();
    (void)message->SubTypeName(message->GetSubType());
    (void)count;
    (void)message->IsParallel();
    (void)message->IsUrgent();
    (void)message->IsQueuedJob();
    (void)message->IsOneShot();
    (void)message->TimingKind();
    (void)message->MinimumDuration();
    (void)message->ReferencedVobName();
    // What was read must write and pack again.
    if (zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, 1)) {
        out->WriteObject(message);
        out->Close();
        out->Release();
    }
    zCBuffer packed(1024);
    zCEventMessage::PackWithHeader(message, packed, nullptr);
}

}  // namespace

// libFuzzer calls this once before the first input, so the error filter and handler are already
// set when seeds are written or inputs read. Writing seeds does not end the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zerr.SetFilterLevel(-1);
    zerr.onFatal = &IgnoreFatal;
    if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
    return 0;
}

// Opens the input as an archive and takes messages from it one by one, exercising and releasing
// each before the next is read. Bytes that do not open as an archive end the call at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return 0;
    // At most 64 rounds are made, and stepping into a chunk uses one up as well; an archive of 70
    // messages has its last six left unread.
    for (int guard = 0; guard < 64 && !arc->EndOfArchive(); ++guard) {
        oCNpcMessage* message = arc->ReadObjectAs<oCNpcMessage>(nullptr);
        if (message) {
            Exercise(message);
            message->Release();
        } else if (!arc->ReadChunkStart("")) {
            // No message and no chunk start here means the reader cannot move on, so the loop ends
            // early.
            break;
        }
    }
    // Reached from every way out of the loop, so the archive is closed and released after a broken
    // read too.
    arc->Close();
    arc->Release();
    return 0;
}
