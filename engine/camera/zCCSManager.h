// zCCSManager: the cutscene manager of a game session. It owns the
// output-unit library and decides from which file it is read ("ou.bin",
// binary-safe, before "ou.csl", text; reading the text file alone writes the
// binary one), keeps the history pool of played cutscenes (saved with the
// game as "poolCount" and "poolItem<i>"), registers the cutscene players of
// the worlds, makes cutscene contexts by name and from library entries, and
// keeps the names of the standard voice lines ("SVM_<n>_<name>" units) being
// spoken. The game's manager adds the event messages of output units.
#pragma once

#include "engine/foundation/zObject.h"

#include <vector>

class zCCSBlock;
class zCCSCutsceneContext;
class zCCSPlayer;
class zCCSPoolItem;
class zCCSProps;
class zCCSLib;
class zCEventMessage;
class zCWorld;

class zCCSManager : public zCObject {
    zCLASS_DECLARATION(zCCSManager)
public:
    // Library file flags.
    enum : int {
        zLIB_TEXT = 1,  // "ou.csl"
        zLIB_BINARY = 2,  // "ou.bin"
        zLIB_BOTH = 3,
    };

    // An empty library; reads [INTERNAL] cutscenesDisabled into the
    // contexts' switch.
    zCCSManager();
    ~zCCSManager() override;
    // The history pool, in savegames only.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    virtual zCEventMessage* CreateOutputUnitMessage(int index);
    virtual zCEventMessage* CreateDefaultOutputUnitMessage();
    // A new registered player of the world (the caller keeps the creation
    // reference).
    virtual zCCSPlayer* NewPlayer(zCWorld* world);
    virtual zCCSProps* NewProperties();
    virtual void ReleasePlayer(zCCSPlayer* player);
    virtual bool IsLibraryLoaded();
    virtual zCCSBlock* GetLibraryEntry(int index);
    virtual zCCSBlock* FirstLibraryEntry(int& index);
    virtual zCCSBlock* FirstLibraryEntry();
    virtual zCCSBlock* NextLibraryEntry(int& index);
    virtual zCCSBlock* NextLibraryEntry();
    virtual int AddToLibrary(zCCSBlock* block);
    virtual void RemoveFromLibrary(int index);
    virtual void ClearLibraryEntry(int index);
    virtual void LoadLibrary(int flags);
    virtual void SaveLibrary(int flags);
    virtual int FindLibraryIndex(const zSTRING& name);
    virtual bool IsLibraryIndexValid(int index);
    // "Attack" for a unit named SVM_5_Attack; empty for other names.
    virtual zSTRING GetSvmName(int index);
    virtual bool IsSvmPlaying(int index);
    virtual bool MarkSvmPlaying(int index);
    virtual bool UnmarkSvmPlaying(int index);
    virtual void RegisterPlayer(zCCSPlayer* player);
    virtual void UnregisterPlayer(zCCSPlayer* player);
    virtual void EnsureLibraryLoaded(int flags);
    // Normalises name in place (".CS" appended when it has no extension
    // after its first character, upper case) and finds its history entry.
    virtual zCCSPoolItem* FindPoolItem(zSTRING& name);
    // Keeps the reference handed over; returns the new count.
    virtual int AddPoolItem(zCCSPoolItem* item);

    // A context for the cutscene file of name (normalised in place); null
    // when the name is no plain file name or its run limit forbids a run.
    zCCSCutsceneContext* CreateContextByName(zSTRING& name);
    zCCSCutsceneContext* CreateOutputUnitContext(int index);
    void AttachPoolItem(zCCSCutsceneContext* context);
    void ReattachLibraryBlock(zCCSCutsceneContext* context);
    void CountPlay(zSTRING name);
    void UpdatePoolItemDeactivation(zSTRING name);
    bool TestPoolItemFlags(zSTRING name, int mask);
    void ClearPoolItemFlags(zSTRING name, int mask);
    int TimesPlayed(zSTRING name);
    // -1 without entry, else 1 when allowed to run, 0 when not.
    int IsPoolItemAllowed(zSTRING name);
    void ResetHourlyPoolItems();
    void ResetDailyPoolItems();

    // The normalisation of FindPoolItem on a copy.
    static zSTRING NormalizeName(const zSTRING& name);
    // A name below the cutscene directory without separator, ".." or drive.
    static bool IsPlainCutsceneName(const zSTRING& name);

    const std::vector<zSTRING>& GetMessageNames() const { return messageNames; }
    const std::vector<zCCSPoolItem*>& GetPoolItems() const { return poolItems; }
    const std::vector<zCCSPlayer*>& GetPlayers() const { return players; }
    const std::vector<zSTRING>& GetSvmsPlaying() const { return svmsPlaying; }
    zCCSLib* GetLibrary() const { return library; }

protected:
    // Gives the player the world and registers it.
    zCCSPlayer* SetUpPlayer(zCCSPlayer* player, zCWorld* world);
    // A new history entry for the context, with its run limit.
    zCCSPoolItem* NewPoolItem(zCCSCutsceneContext* context);
    static zSTRING LibraryPath(const char* fileName);
    // Reads the library from the file; false when it is missing or not a
    // readable archive (the library is then empty).
    bool ReadLibraryFile(const char* fileName);
    void ClearPool();

    std::vector<zSTRING> svmsPlaying;
    std::vector<zCCSPoolItem*> poolItems;  // one reference each
    std::vector<zSTRING> messageNames;
    std::vector<zCCSPlayer*> players;  // one reference each
    zCCSLib* library = nullptr;  // one reference
    int libraryCursor = 0;
};
