// The event manager's queue: processing passes, jobs, parallel messages,
// cutscene state, flushing and the list of active managers.
#include "engine/world/zEventManager.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/world/tests/zEventManager_testaccess.h"
#include "engine/world/tests/zWorldTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace wtest;

namespace {

// A message with switchable queue behaviour and a deleted mark.
class QueueMessage : public zCEventMessage {
public:
    QueueMessage(char tag, bool job = false, bool parallel = false) : tag(tag), job(job), parallel(parallel) {}
    bool IsQueuedJob() override { return job; }
    bool IsParallel() override { return parallel; }
    void MarkDeleted() override { deleted = true; }
    bool IsMarkedDeleted() override { return deleted; }
    char tag;
    bool job, parallel, deleted = false;
};

// Records the tags of the messages it handles.
class Host : public TestVob {
public:
    void HandleEventMessage(zCEventMessage* message, zCVob*) override {
        handled += static_cast<QueueMessage*>(message)->tag;
        if (onMessage) onMessage(static_cast<QueueMessage*>(message));
    }
    std::string handled;
    std::function<void(QueueMessage*)> onMessage;
};

class EventManagerTest : public testing::Test {
protected:
    void SetUp() override {
        world = new zCWorld();
        host = new Host();
        world->InsertVob(host);
        manager = new zCEventManager(host);
    }
    void TearDown() override {
        manager->Release();
        world->DetachVob(host);
        host->Release();
        world->Release();
    }
    QueueMessage* Queue(char tag, bool job = false, bool parallel = false) {
        auto* message = new QueueMessage(tag, job, parallel);
        manager->Enqueue(message);
        manager->MarkActive(true);
        return message;
    }
    std::string Tags() {
        std::string tags;
        for (int i = 0; i < manager->CountMessages(); ++i) tags += static_cast<QueueMessage*>(manager->MessageAt(i))->tag;
        return tags;
    }
    zCWorld* world = nullptr;
    Host* host = nullptr;
    zCEventManager* manager = nullptr;
};

TEST_F(EventManagerTest, PassesHandleTheFrontAndPurgeNextTime) {
    Queue('a');
    Queue('b');
    Queue('p', false, true);  // parallel: at the front
    EXPECT_EQ(Tags(), "pab");
    EXPECT_EQ(manager->CurrentMessage(), manager->MessageAt(1));
    manager->ProcessQueue();
    EXPECT_EQ(host->handled, "pa");  // the parallel one does not block, 'a' does
    manager->ProcessQueue();          // both purged, 'b' runs
    EXPECT_EQ(host->handled, "pab");
    EXPECT_EQ(Tags(), "b");
    manager->ProcessQueue();
    EXPECT_EQ(manager->CountMessages(), 0);
    EXPECT_TRUE(manager->IsActive());
    manager->ProcessQueue();  // empty: leaves the active list
    EXPECT_FALSE(manager->IsActive());
}

TEST_F(EventManagerTest, AJobBlocksUntilItMarksItselfDeleted) {
    QueueMessage* job = Queue('j', true);
    Queue('x');
    manager->ProcessQueue();
    manager->ProcessQueue();
    EXPECT_EQ(host->handled, "jj");
    job->MarkDeleted();
    manager->ProcessQueue();  // purged, and the next runs in the same pass
    EXPECT_EQ(host->handled, "jjx");
}

TEST_F(EventManagerTest, CutsceneStateSelectsMessages) {
    QueueMessage* outside = Queue('o');
    auto* cutscene = new zCCutscene();
    manager->AssignCutscene(cutscene);
    Queue('i')->SetCutsceneFlag(true);
    Queue('s')->SetCutsceneFlag(true);
    manager->ProcessQueue();
    EXPECT_EQ(host->handled, "i");  // the other state is skipped without blocking
    EXPECT_FALSE(outside->deleted);
    manager->FlushMessages();  // retires the messages of the current state only
    EXPECT_EQ(Tags(), "o");
    QueueMessage* late = Queue('k');
    late->SetCutsceneFlag(true);
    manager->AssignCutscene(nullptr);  // giving up the owner clears the flags
    EXPECT_FALSE(late->GetCutsceneFlag());
    EXPECT_EQ(cutscene->GetRefCtr(), 1);
    cutscene->Release();
    manager->ProcessQueue();
    manager->ProcessQueue();
    EXPECT_EQ(host->handled, "iok");
}

TEST_F(EventManagerTest, HandlersMayFlushOrUnqueue) {
    Queue('f', false, true);
    Queue('u', false, true);
    Queue('z');
    host->onMessage = [&](QueueMessage* m) {
        if (m->tag == 'f') {
            // Takes the other messages out of the queue and drops them.
            for (int i = manager->CountMessages() - 1; i >= 0; --i) {
                zCEventMessage* other = manager->MessageAt(i);
                if (other != m) {
                    manager->Unqueue(other);
                    other->Release();
                }
            }
        }
    };
    manager->ProcessQueue();  // the pass must not read past the shortened queue
    EXPECT_EQ(host->handled, "uf");  // parallel ones go to the front: u, f, z
    EXPECT_EQ(Tags(), "f");
    host->onMessage = [&](QueueMessage*) { manager->FlushMessages(); };
    Queue('g', false, true);
    manager->ProcessQueue();  // the flush ends the pass at once
    EXPECT_EQ(manager->CountMessages(), 0);
}

TEST_F(EventManagerTest, ActiveManagersAreProcessedOnce) {
    const int before = zCEventManagerTestAccess::CountActiveManagers();
    Queue('a');
    manager->MarkActive(true);
    EXPECT_EQ(zCEventManagerTestAccess::CountActiveManagers(), before + 1);
    zCEventManager::s_suppressProcessing = 1;
    zCEventManager::ProcessActiveManagers();
    EXPECT_EQ(host->handled, "");
    zCEventManager::s_suppressProcessing = 0;
    zCEventManager::ProcessActiveManagers();
    EXPECT_EQ(host->handled, "a");
    EXPECT_TRUE(manager->IsIdle(true));  // only a message marked deleted is left
    EXPECT_FALSE(manager->IsIdle(false));
    // A manager whose host is in no world keeps its queue and stays active.
    world->DetachVob(host);
    manager->ProcessQueue();
    EXPECT_EQ(manager->CountMessages(), 1);
    EXPECT_TRUE(manager->IsActive());
    world->InsertVob(host);
    manager->MarkActive(false);
    EXPECT_EQ(zCEventManagerTestAccess::CountActiveManagers(), before);
}

}  // namespace
