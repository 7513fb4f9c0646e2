// oCWorld: the game's world. The engine world plus three lists of game
// objects (all game objects, NPCs, items) that outlive an object's presence
// in the world tree, so that NPCs taken out of the world stay known to the
// game and are saved with it; the making of NPCs and items from script
// instances; and level meshes (".3DS") opened as worlds.
//
// The lists keep their objects in the order they were first listed (a serial
// given to an object when a game world lists it first), so numbering and
// savegames are the same from run to run. An object is at most once in each
// list and each list holds one reference to it. A name index over the lists
// answers lookups of objects that are out of the world without a scan; it is
// refreshed whenever an object is listed, enabled or disabled.
#pragma once

#include "engine/world/zWorld.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class oCItem;
class oCNpc;
class oCVob;

class oCWorld : public zCWorld {
    zCLASS_DECLARATION(oCWorld)
public:
    // ---- melee: the world flag that keeps hits from striking the level (off
    // unless set) ----
    bool AreLevelStrikesSuppressed() const { return levelStrikesSuppressed; }
    void SuppressLevelStrikes(bool on) { levelStrikesSuppressed = on; }
    // Kinds of objects that CreateVob makes.
    static constexpr int kKindItem = zVOB_TYPE_ITEM;
    static constexpr int kKindNpc = zVOB_TYPE_NSC;
    // Most NPCs a savegame may list out of the world, and the fewest archive
    // bytes one listed NPC takes.
    static constexpr int kMaxListedNpcs = 100000;
    static constexpr int kMinBytesPerListedNpc = 16;

    oCWorld();
    ~oCWorld() override;

    // ---- archive and files --------------------------------------------------------
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    int OpenWorldFile(const zSTRING& fileName, int loadMode) override;
    int WriteWorldFile(const zSTRING& fileName, int saveMode, int binary, int saveLevelMesh) override;
    void ClearAll() override;
    // A world state file below the savegame directory ("current\\X.sav"):
    // read in a load mode of OpenWorldFile, or written as a savegame state.
    // Names leaving the savegame directory are refused. A file already read
    // whole once (`checked`, a savegame's state after the load's check) is
    // read without the trial read.
    int OpenSavegameFile(const zSTRING& fileName, int loadMode, bool checked = false);
    int WriteSavegameFile(const zSTRING& fileName);

    // ---- tree -----------------------------------------------------------------------
    zCTree_Vob* InsertVobUnder(zCVob* vob, zCTree_Vob* parent) override;
    void DetachVob(zCVob* vob) override;
    zCVob* FindVobInTree(zCVob* vob, zCTree_Vob* node = nullptr) override;
    zCVob* FindVobById(uint32_t id, zCTree_Vob* node = nullptr) override;
    zCVob* LookupVobByName(const zSTRING& name) override;
    void LookupVobsByName(const zSTRING& name, std::vector<zCVob*>& result) override;

    // ---- game objects ---------------------------------------------------------------
    // An item (kind 129) or NPC (kind 130) of the named script instance; a
    // name the game script lacks reports a Fault and yields an unbound object.
    // Other kinds: null. The caller owns the creation reference.
    zCVob* CreateVobFromInstance(int kind, const zSTRING& instanceName);
    zCVob* CreateVob(int kind, int instanceIndex);
    void AddVobToLists(zCVob* vob);
    void RemoveVobFromLists(zCVob* vob);
    // Puts a listed object back into the world (below the parent when
    // given) and wakes it; the world it is in.
    zCWorld* EnableVob(zCVob* vob, zCVob* parentVob = nullptr);
    // Takes the object with its subtree out of the world and puts it to
    // sleep; it stays listed.
    void DisableVob(zCVob* vob);
    void ForEachGameVob(zCVobCallback& callback, void* parameter);
    // Empties the lists (NPCs, items, then all), then every object leaves.
    void DeleteGameLists();
    // NPCs other than the player drop their focus and their enemy.
    void ReleaseNpcTargets();

    zSTRING GetWorldName() const { return worldName; }
    // The name the world answers (tools and tests; loading sets it).
    void SetWorldName(const zSTRING& name) { worldName = name; }
    const zSTRING& GetWorldFileName() const { return worldFileName; }

    // ---- the lists, in list order ----------------------------------------------------
    std::vector<oCVob*> GetVobList() const;
    std::vector<oCNpc*> GetNpcList() const;
    std::vector<oCItem*> GetItemList() const;
    bool IsListed(const zCVob* vob) const;
    bool IsNpcListed(const zCVob* vob) const;
    bool IsItemListed(const zCVob* vob) const;
    int GetNumListedVobs() const { return static_cast<int>(allVobs.size()); }
    int GetNumListedNpcs() const { return static_cast<int>(allNpcs.size()); }
    int GetNumListedItems() const { return static_cast<int>(allItems.size()); }

private:
    oCVob* FirstListedByName(const zSTRING& name);
    void IndexName(uint64_t serial, oCVob* vob);
    void UnindexName(uint64_t serial);
    void RefreshListedName(zCVob* vob);
    // NPCs out of the world (not the player), in list order.
    std::vector<oCNpc*> CollectNpcsOutOfWorld() const;
    void ReadListedNpcs(zCArchiver& arc);

    zSTRING worldFileName;
    std::map<uint64_t, oCVob*> allVobs;
    std::map<uint64_t, oCNpc*> allNpcs;
    std::map<uint64_t, oCItem*> allItems;
    // The first object of a name is kept in the entry itself.
    struct NameEntry {
        oCVob* first = nullptr;
        std::vector<oCVob*> more;
        template <class F>
        void ForEach(F&& visit) const {
            if (first) visit(first);
            for (oCVob* vob : more) visit(vob);
        }
    };
    // Object name at listing time -> the listed objects of that name: an
    // open-addressing table (linear probing, removal by shifting back) whose
    // slots keep the name's hash beside the name, so that a probe compares
    // the name only when the hashes agree and a lookup makes no string.
    class NameIndex {
    public:
        static uint64_t Hash(std::string_view name);
        NameEntry* Find(std::string_view name);
        NameEntry& FindOrAdd(std::string_view name);
        void Erase(std::string_view name);
        void Clear();

    private:
        struct Slot {
            uint64_t hash = 0;
            bool used = false;
            std::string name;
            NameEntry entry;
        };
        size_t SlotOf(std::string_view name, uint64_t hash) const;
        void Grow();
        std::vector<Slot> slots;  // a power of two long, or empty
        size_t count = 0;
    };
    NameIndex nameIndex;
    std::unordered_map<uint64_t, std::string> indexedName;
    static uint64_t s_nextSerial;
    bool levelStrikesSuppressed = false;
};
