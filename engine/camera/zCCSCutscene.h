// Cutscenes and output units: trees of blocks whose messages go to the event
// managers of role vobs.
//
// The leaves (zCCSAtomicBlock) each hold one event message, the command,
// handed as a copy to one role's event manager. Inner blocks (zCCSBlock) hold
// an ordered list of children, each at a start position measured in units of
// the length of the first child; zCCSSyncBlock also assigns every child to a
// role, so one block drives several actors at once. A cutscene (zCCutscene)
// is itself a block whose children are the top-level blocks, played one after
// the other, together with its roles (zCCSRole), the vobs bound to them and
// its properties (zCCSProps). The world's zCEvMsgCutscene tells a role vob
// that a cutscene starts, stops, is interrupted or resumes.
//
// Archive forms (the order of the entries is the cutscene and library file
// format; an unnamed object has an empty key):
//   zCCSAtomicBlock  the command (unnamed object)
//   zCCSBlock        "blockName", "numOfBlocks", then per child "subBlock<i>"
//                    (float position) and the child (unnamed object)
//   zCCSSyncBlock    the block entries, "numOfAss", "roleAss<i>" (int)
//   zCCSRole         "mustBeAlive", "roleName", "roleType", and outside the
//                    properties mode "integratedVob"
//   zCCutscene       the block entries, the properties (unnamed object),
//                    "numOfRoles" and the roles, "numOfRoleVobs" and the role
//                    vobs (unnamed objects), "mainRoleVob"
// Reading never trusts the file: a block that would contain itself is
// refused, counts only bound the loops that read what is there, objects of
// the wrong class read as null.
#pragma once

#include "engine/foundation/zObject.h"
#include "engine/world/zCCSCutscene.h"
#include "engine/world/zEventManager.h"

#include <vector>

class zCCSBlockBase;
class zCCSProps;
class zCCSRole;
class zCVob;
class zCWorld;

// The event managers of a cutscene's roles, indexed by role.
using zCCSEventManagerList = std::vector<zCEventManager*>;
using zCCSRoleVobList = std::vector<zCVob*>;
using zCCSRoleList = std::vector<zCCSRole*>;

// A walk over a block and all its descendants in pre-order.
struct zCCSBlockIterator {
    std::vector<zCCSBlockBase*> blocks;
    int position = 0;
};

// One child entry of a block: its start and the child (the parent holds the
// reference).
class zCCSBlockPosition {
public:
    zCCSBlockPosition() = default;
    zCCSBlockPosition(float pos, zCCSBlockBase* child) : position(pos), block(child) {}
    virtual ~zCCSBlockPosition() = default;
    zCCSBlockPosition(const zCCSBlockPosition&) = default;
    zCCSBlockPosition& operator=(const zCCSBlockPosition&) = default;

    float position = 0.0f;
    zCCSBlockBase* block = nullptr;
};

class zCCSBlockBase : public zCObject {
    zCLASS_DECLARATION(zCCSBlockBase)
public:
    zCCSBlockBase() = default;

    virtual zCCSBlockBase* GetChild(int index) {
        (void)index;
        return nullptr;
    }
    virtual void ResolveRoleReferences(const zCCSRoleVobList& roleVobs, const zCCSRoleList& roles) = 0;
    virtual zSTRING GetBlockName() { return zSTRING(); }
    virtual void SetBlockName(const zSTRING& name) { (void)name; }
    // Plays the block over the time window (from, to], in seconds from its start.
    virtual void Play(zCEventManager* eventManager, float from, float to) = 0;
    virtual int Start(zCEventManager* eventManager) = 0;
    virtual void PlaySync(const zCCSEventManagerList& list, float from, float to) = 0;
    virtual void StartSync(const zCCSEventManagerList& list) = 0;
    // Seconds.
    virtual float GetLength() = 0;
    virtual bool IsFinished(zCEventManager* eventManager) = 0;
    virtual bool IsFinishedSync(const zCCSEventManagerList& list) = 0;
    virtual zCEventMessage* GetCommand() { return nullptr; }
    virtual int NewChild(int first, int second) {
        (void)first, (void)second;
        return 0;
    }
    virtual void InsertChild(zCCSBlockBase* block, int roleIndex) { (void)block, (void)roleIndex; }
    virtual void DeleteChild(int index) { (void)index; }
    virtual int GetNumOfChildren() { return 0; }
    virtual int GetRoleAssignment(int index) {
        (void)index;
        return -1;
    }
    virtual void NormalizePositions() {}
    virtual void SwapWithFirst(int index) { (void)index; }
    virtual zCCSBlockPosition* GetChildPosition(int index) {
        (void)index;
        return nullptr;
    }

    // The block and all its descendants, depth first in child order.
    zCCSBlockIterator ListBlocks();
    // The next command of the walk that is not null, or null at its end.
    static zCEventMessage* NextCommand(zCCSBlockIterator& iterator);

protected:
    friend class zCCSBlock;
    // Set once a block was read as the child of another: a file that names it
    // as a child again is refused, so what is read is a tree.
    bool readAsChild = false;
};

// A leaf: one event message played on one role.
class zCCSAtomicBlock : public zCCSBlockBase {
    zCLASS_DECLARATION(zCCSAtomicBlock)
public:
    enum zTState {
        zCS_IDLE = 0,
        zCS_RUNNING = 1,
        zCS_FINISHED = 2
    };

    zCCSAtomicBlock() = default;
    ~zCCSAtomicBlock() override;
    void WriteToArchive(zCArchiver& arc) override;
    // Keeps the read object as the command when it is an event message.
    void ReadFromArchive(zCArchiver& arc) override;

    void ResolveRoleReferences(const zCCSRoleVobList& roleVobs, const zCCSRoleList& roles) override;
    void Play(zCEventManager* eventManager, float from, float to) override;
    // Hands a copy of the command to the event manager (once).
    int Start(zCEventManager* eventManager) override;
    void PlaySync(const zCCSEventManagerList& list, float from, float to) override;
    void StartSync(const zCCSEventManagerList& list) override;
    // The command's minimum duration, 0 without command.
    float GetLength() override;
    bool IsFinished(zCEventManager* eventManager) override;
    bool IsFinishedSync(const zCCSEventManagerList& list) override;
    zCEventMessage* GetCommand() override { return command; }

    // Takes a reference to the message (null allowed).
    void SetCommand(zCEventMessage* message);
    int GetState() const { return state; }
    zCVob* GetReferencedVob() const { return referencedVob; }
    zCEventMessage* GetRunningCopy() const { return runningCopy; }

private:
    zCVob* referencedVob = nullptr;  // not counted
    zCEventMessage* runningCopy = nullptr;  // one reference
    zCEventMessage* command = nullptr;  // one reference
    int state = zCS_IDLE;
};

// Children played one after the other or overlapping, by their positions.
class zCCSBlock : public zCCSBlockBase {
    zCLASS_DECLARATION(zCCSBlock)
public:
    zCCSBlock() = default;
    ~zCCSBlock() override;
    void WriteToArchive(zCArchiver& arc) override;
    // Appends the entries read to the children present. A child that is this
    // block, one of the blocks being read around it, or a block read as a
    // child before is refused (a Fault): a file holds trees, never cycles or
    // shared branches.
    void ReadFromArchive(zCArchiver& arc) override;

    zCCSBlockBase* GetChild(int index) override;
    void ResolveRoleReferences(const zCCSRoleVobList& roleVobs, const zCCSRoleList& roles) override;
    zSTRING GetBlockName() override { return blockName; }
    void SetBlockName(const zSTRING& name) override { blockName = name; }
    void Play(zCEventManager* eventManager, float from, float to) override;
    // Starts the children at position 0; returns the number of children.
    int Start(zCEventManager* eventManager) override;
    void PlaySync(const zCCSEventManagerList& list, float from, float to) override { (void)list, (void)from, (void)to; }
    void StartSync(const zCCSEventManagerList& list) override { (void)list; }
    float GetLength() override;
    bool IsFinished(zCEventManager* eventManager) override;
    bool IsFinishedSync(const zCCSEventManagerList& list) override {
        (void)list;
        return true;
    }
    int NewChild(int first, int second) override;
    void InsertChild(zCCSBlockBase* block, int roleIndex) override;
    void DeleteChild(int index) override;
    int GetNumOfChildren() override { return static_cast<int>(children.size()); }
    void NormalizePositions() override;
    void SwapWithFirst(int index) override;
    zCCSBlockPosition* GetChildPosition(int index) override;

    // The name without a copy (the library sorts by it).
    const zSTRING& BlockName() const { return blockName; }

protected:
    // The unit of the children's positions: the first child's length, 1 when
    // that is 0.
    float PositionScale();
    std::vector<zCCSBlockPosition> children;
    zSTRING blockName;
};

// A block whose children each play on one role.
class zCCSSyncBlock : public zCCSBlock {
    zCLASS_DECLARATION(zCCSSyncBlock)
public:
    zCCSSyncBlock() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    void PlaySync(const zCCSEventManagerList& list, float from, float to) override;
    void StartSync(const zCCSEventManagerList& list) override;
    bool IsFinishedSync(const zCCSEventManagerList& list) override;
    int NewChild(int first, int second) override;
    void InsertChild(zCCSBlockBase* block, int roleIndex) override;
    void DeleteChild(int index) override;
    int GetRoleAssignment(int index) override;
    void SwapWithFirst(int index) override;

private:
    // The event manager of the role that plays child i; null outside the list.
    static zCEventManager* ManagerOf(const zCCSEventManagerList& list, int role);

    std::vector<int> roleAss;
};

// ---------------------------------------------------------------------------

// A role of a cutscene; the role is its own name.
class zCCSRole : public zCObject, public zSTRING {
    zCLASS_DECLARATION(zCCSRole)
public:
    enum zTCSRoleType {
        CSRrequired = 0,
        CSRdelayable = 1,
        CSRnonrequired = 2
    };

    zCCSRole() = default;
    ~zCCSRole() override;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    const zSTRING& GetRoleName() const { return *this; }
    void SetRoleName(const zSTRING& name) { zSTRING::operator=(name); }
    // Takes a reference (null allowed).
    void SetIntegratedVob(zCVob* vob);
    zCVob* GetIntegratedVob() const { return integratedVob; }

    int mustBeAlive = 0;
    int roleType = CSRrequired;

private:
    zCVob* integratedVob = nullptr;  // one reference
};

// ---------------------------------------------------------------------------

// A cutscene: a block of top-level blocks with roles and properties.
class zCCutscene : public zCCSBlock {
    zCLASS_DECLARATION(zCCutscene)
public:
    // Outcome of the last role casting.
    enum zTRoleCheckResult {
        zCS_CHECK_OK = 1,
        zCS_ROLE_ERROR = 2,
        zCS_ROLE_MISSING = 3,
        zCS_PLAYER_MISSING = 4,
        zCS_PLAYER_ERROR = 5,
        zCS_ROLECHECK_FAILED = 6,
        zCS_MISSING_STAGE = 7,
        zCS_MISSING_WORLD = 8,
    };

    // Starts with empty properties.
    zCCutscene();
    // Stops the cutscene and clears its roles.
    ~zCCutscene() override;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // A new top-level synchronised block at index `second` (appended past the
    // end) for first == -1; else an empty entry.
    int NewChild(int first, int second) override;
    using zCCSBlock::IsFinished;

    // Binds the vob to its role (found by its name, "_MAINROLE" or
    // "_PLAYER") and makes it the main role vob; false with a Fault when no
    // role fits.
    virtual bool AddMainRole(zCVob* vob);
    // Binds the vob to role 0 and makes it the main role vob (output units).
    virtual void SetMainRoleVob(zCVob* vob);
    // Stops the cutscene for the main role vob, else unbinds the vob's role.
    virtual void RemoveRoleVob(zCVob* vob);
    // The cutscene player that runs the cutscene (referenced; null: none).
    virtual void SetOwnerPlayer(zCObject* player);
    // Releases roles, role vobs, the main role vob and the properties.
    virtual void ClearRoles();
    // Tells the roles that the cutscene stops, releases their event managers
    // and role vobs, and ends the cutscene (IsFinished answers true).
    virtual void Stop();
    // The keyframed camera's hook: a camera vob among the roles stops with
    // the cutscene. Nothing for other vobs.
    virtual void StopCameraVob(zCVob* vob);
    // A role "_MAINROLE", a first top-level block and the given properties
    // (those the cutscene manager makes for new cutscenes; null keeps the
    // present ones).
    virtual void InitNewCutscene(zCCSProps* newProperties);
    virtual bool IsCutscene() { return true; }
    virtual bool IsFinished() { return actualBlock >= GetNumOfChildren(); }
    virtual void PrintDebugInfo(const zSTRING& topic) { (void)topic; }
    // Asks the properties about every bound role vob; `reason` gets their
    // fail reason at the first refusal.
    virtual bool CheckRoleVobs(int& reason);
    // Binds the roles to vobs of the stage's world; false (roleCheckResult
    // says why) when a required role stays unbound or a check fails.
    virtual bool CastRoles(int& reason);
    // The vob the cutscene is staged at; null here (the context has one).
    virtual zCVob* GetStage() { return nullptr; }
    // Imports "VOBTREES\<StageName>.vlk" into the stage's world and appends
    // its vobs, hidden, to the role vobs; returns the root or null. A stage
    // name that is not a plain file name is refused with a Warn.
    virtual zCVob* LoadStage();
    // The local player's vob for a reference vob, null without either.
    virtual zCVob* GetPlayerVob(zCVob* referenceVob);

    // ---- playback ----
    // actualBlock = 0, then PrepareBlock.
    virtual void Rewind();
    // Makes the block at actualBlock current, binds the free role event
    // managers to this cutscene and resolves the block's role references.
    virtual void PrepareBlock();
    // Binds the roles, tells them EV_CS_STARTPLAY and starts block 0; false
    // without roles or when a role is held by another cutscene (a global
    // cutscene takes its roles from local ones).
    virtual bool StartPlay();
    // Plays the current block over (from, to] seconds of block time: 0 the
    // block goes on, 1 the next block started, 2 the cutscene ended.
    virtual int Process(float from, float to);
    // Tells the roles EV_CS_INTERRUPT and releases their event managers, but
    // keeps the roles, the role vobs and the current block.
    virtual void Interrupt();
    // Binds the roles again and restarts the current block from its
    // beginning; false when a role is held by another cutscene.
    virtual bool Resume();
    // A global cutscene past its locked blocks stops (true); else false.
    bool SkipIfUnlocked();

    // Appends roles made after the given ones, each with its own copy of the
    // integrated vob, with unbound role vobs and event managers.
    void CopyRolesFrom(const zCCSRoleList& sourceRoles);

    zCCSProps* GetProperties() const { return props; }
    // Takes a reference (null allowed).
    void SetProperties(zCCSProps* newProps);
    // "??" without properties.
    zSTRING GetCSName() const;
    const zCCSRoleList& GetRoles() const { return roles; }
    const zCCSRoleVobList& GetRoleVobs() const { return roleVobs; }
    const zCCSEventManagerList& GetRoleEventManagers() const { return roleEvMan; }
    zCVob* GetMainRoleVob() const { return mainRoleVob; }
    zCObject* GetOwnerPlayer() const { return ownerPlayer; }
    int GetRoleCheckResult() const { return roleCheckResult; }
    int GetActualBlock() const { return actualBlock; }
    // Appends a role (the cutscene takes a reference) with unbound slots.
    void AddRole(zCCSRole* role);
    // Every vob the cutscene holds: role vobs, the main role and the vobs its
    // roles were bound to.
    virtual std::vector<zCVob*> HeldVobs() const;
    // A role's event manager holds the cutscene it plays in while the cutscene
    // holds the role: a loop of counted links that stopping breaks. This
    // breaks it for a cutscene that will not stop (read from a damaged
    // archive, dropped unplayed, left over at shutdown): every held vob's
    // event manager lets go of its cutscene, and the walk goes on into the
    // cutscenes so reached. Links to the objects in `keep` stay.
    void BreakRoleLinks(const std::vector<const zCObject*>& keep = {});
    // The debug name of a roleCheckResult code.
    static const char* RoleCheckResultName(int code);
    // Whether a stage name may be used as a file name below "VOBTREES\".
    static bool IsPlainStageName(const zSTRING& name);

protected:
    // Makes the vob role vob i (referenced) with its event manager (made when
    // missing); grows the slots when needed.
    void BindRole(int index, zCVob* vob);
    bool IsRoleVob(zCVob* vob) const;
    // Index of the role for a main role vob, or -1 after a Fault.
    int FindMainRoleIndex(zCVob* vob);
    // Sends the cutscene message to every role whose event manager this
    // cutscene owns, while it owns the main role's (stop, interrupt).
    void SendToOwnedRoles(uint16_t subType);
    // Flushes and releases every role event manager this cutscene owns and
    // stops camera roles.
    void ReleaseOwnedRoles();
    // Starts the current block on the role event managers.
    void StartCurrentBlock();
    zCEvMsgCutscene* NewMessage(uint16_t subType, zCVob* receiver);

    int roleCheckResult = zCS_CHECK_OK;
    zCCSRoleList roles;  // one reference each
    zCCSEventManagerList roleEvMan;  // not counted
    zCCSRoleVobList roleVobs;  // one reference each
    zCVob* mainRoleVob = nullptr;  // one reference
    zCCSProps* props = nullptr;  // one reference
    zCObject* ownerPlayer = nullptr;  // one reference
    int actualBlock = 0;
    zCCSBlockBase* currentBlock = nullptr;  // not counted
};
