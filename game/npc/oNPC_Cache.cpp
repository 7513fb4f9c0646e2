// The NPC's process-wide caches: the shrink cache, which gives the model,
// human AI and collision object of an NPC that left the world and was not
// used for a long time back to memory (the NPC keeps its model description,
// so the next use rebuilds them), and the active-info cache of the torch
// handling's few bits per NPC. The world ages one cache per drawn frame.
#include "engine/foundation/zCache.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "game/npc/oNPC.h"

namespace {

zCModel* AsModel(zCVisual* visual) { return visual ? zDYNAMIC_CAST<zCModel>(visual) : nullptr; }

// The shrink cache's record of one NPC.
struct oCShrinkHelper {
    oCNpc* npc = nullptr;
    // An entry that ages out (or is purged) shrinks its NPC; an NPC that
    // is being destroyed clears its pointer first.
    ~oCShrinkHelper() {
        if (npc) npc->ShrinkModel();
    }
};

class oCShrinkCache : public zCCacheAsk<const oCNpc*, oCShrinkHelper> {
public:
    oCShrinkCache() : zCCacheAsk(101, 2000) {}
    ~oCShrinkCache() override {
        // At the end of the program nothing is shrunk any more (no session).
        for (Table::Iterator it(GetTable()); it.IsValid(); it.Advance())
            if (oCShrinkHelper* helper = it.GetValue().data) helper->npc = nullptr;
    }

protected:
    oCShrinkHelper* CreateData(const oCNpc* const& key) override {
        auto* helper = new oCShrinkHelper();
        helper->npc = const_cast<oCNpc*>(key);
        // A released model is built again from the NPC's description.
        if (helper->npc && !AsModel(helper->npc->GetVisual())) helper->npc->RebuildModel();
        return helper;
    }
    bool KeepEntry(const oCNpc* const& key, oCShrinkHelper* helper) override {
        oCNpc* npc = helper ? helper->npc : nullptr;
        if (!npc) return false;
        if (npc->GetHomeWorld()) return true;
        zCModel* model = AsModel(npc->GetVisual());
        if (!model) {
            // Nothing left to shrink: the use renews the entry's age.
            if (!npc->QueryVisualName().empty()) Get(key);
            return false;
        }
        // A prototype that other models share stays loaded anyway.
        zCModelPrototype* proto = model->GetModelProto();
        return proto && proto->GetRefCtr() > 1;
    }
};

class oCActiveInfoCache : public zCCacheAsk<const oCNpc*, oCNpc::TActiveInfo> {
public:
    oCActiveInfoCache() : zCCacheAsk(13, 100) {}

protected:
    bool KeepEntry(const oCNpc* const&, oCNpc::TActiveInfo* info) override {
        return info && (info->bits & oCNpc::TActiveInfo::KEEP);
    }
};

oCShrinkCache& ShrinkCache() {
    static oCShrinkCache cache;
    return cache;
}

oCActiveInfoCache& ActiveInfoCache() {
    static oCActiveInfoCache cache;
    return cache;
}

}  // namespace

void oCNpc::UseShrinkEntry() {
    if (s_inShrinkOperation) return;
    s_inShrinkOperation = true;
    ShrinkCache().Get(this);
    s_inShrinkOperation = false;
}

void oCNpc::ForgetCacheEntries() {
    if (oCShrinkHelper* helper = ShrinkCache().Peek(this)) helper->npc = nullptr;
    ShrinkCache().Remove(this);
    ActiveInfoCache().Remove(this);
}

bool oCNpc::HasShrinkEntry() const { return ShrinkCache().Peek(this) != nullptr; }

oCNpc::TActiveInfo* oCNpc::UseActiveInfo() const { return ActiveInfoCache().Get(this); }

oCNpc::TActiveInfo* oCNpc::FindActiveInfo() const { return ActiveInfoCache().Peek(this); }
