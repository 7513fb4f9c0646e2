// The NPC event messages: everything a character does over time (walk, turn,
// draw, attack, take, talk, cast, take damage) is one of these, posted to its
// event manager and run by its message executor. Cutscenes, worlds and
// savegames store them; each class answers the manager's scheduling queries
// by its subtype.
//
// Object fields hold no reference: they are weak handles that read as null
// once their target is gone.
#pragma once

#include "engine/world/zEventManager.h"
#include "engine/world/zVobHandle.h"
#include "game/combat/oDamage.h"

#include <cstdint>

// Defines the records an NPC's event manager works through: oCNpcMessage holds the marks for
// priority, use and deletion, and each derived class adds the operands for its own group of
// actions. The inherited subType steers many of the answers, since the queries compare it with the
// enum of the same class, so a value means nothing without its class. Constructors are shaped by
// operand (name, object, position, number), and a default-constructed message starts from the
// member defaults given here. Code that runs a message has to test a target handle before each
// use, because the object may vanish while the message waits.
class zCRoute;
class oCNpc;

// Gives the answers the groups below share: urgent while highPriority is set, and a queued job in
// every case. oCMsgDamage and oCMsgMagic replace the urgent answer, and oCMsgMagic the queued one
// as well.
class oCNpcMessage : public zCEventMessage {
    zCLASS_DECLARATION(oCNpcMessage)
public:
    oCNpcMessage() = default;

    // The base part, then (in savegames only) "highPriority", "inUse",
    // "deleted".
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    bool IsUrgent() override { return highPriority; }
    bool IsQueuedJob() override { return true; }
    // Sets a mark and frees nothing. The message stays readable, and removal is left to whoever
    // polls IsMarkedDeleted.
    void MarkDeleted() override { deleted = true; }
    bool IsMarkedDeleted() override { return deleted; }

    // Looks at the lowest bit alone: 1 and 3 set the mark, 0 and 2 clear it. Pass 0 or 1, not just
    // some non-zero value.
    virtual void SetInUse(int on) { inUse = (on & 1) != 0; }
    virtual bool IsInUse() { return inUse; }
    // Same lowest-bit rule as SetInUse, so passing 4 would clear the priority.
    virtual void SetHighPriority(int on) { highPriority = (on & 1) != 0; }

    // Name of the world object the message refers to by name.
    zSTRING targetVobName;
    bool highPriority = false;
    bool deleted = false;
    bool inUse = false;
};

class oCMsgDamage : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgDamage)
public:
    enum TDamageSubType : uint16_t {
        EV_DAMAGE_ONCE,
        EV_DAMAGE_PER_FRAME,
        // Equals 2, the number of entries before it, and CountSubTypes returns it. A new subtype
        // has to go ahead of it to be counted.
        EV_DAMAGE_MAX
    };

    oCMsgDamage() = default;
    oCMsgDamage(TDamageSubType type, const oTDamageDescriptor& desc);

    // "damage_descriptor": the descriptor's 208-byte image. An entry of any
    // other length is refused with a Fault; the descriptor stays as it was.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    bool IsParallel() override { return subType == EV_DAMAGE_PER_FRAME; }
    bool IsNetworked() override { return true; }
    // A query with a side effect: asking raises highPriority, so a SetHighPriority(0) on a damage
    // message lasts only until the next call.
    bool IsUrgent() override {
        highPriority = true;
        return true;
    }
    bool IsOneShot() override { return false; }
    int CountSubTypes() override { return EV_DAMAGE_MAX; }
    zSTRING SubTypeName(int type) override;

    // Held as a member, so the descriptor object lives exactly as long as the message. Its layout
    // is also its archive format, so changing the struct changes what can be read back.
    oTDamageDescriptor descriptor;
};

class oCMsgWeapon : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgWeapon)
public:
    // The order matters. IsRemoveSubType tests the range from EV_REMOVEWEAPON (3) to
    // EV_FORCEREMOVEWEAPON (7), which also takes in EV_CHOOSEWEAPON (6). An entry inserted between
    // them would join the removing group.
    enum TWeaponSubType : uint16_t {
        EV_DRAWWEAPON,
        EV_DRAWWEAPON1,
        EV_DRAWWEAPON2,
        EV_REMOVEWEAPON,
        EV_REMOVEWEAPON1,
        EV_REMOVEWEAPON2,
        EV_CHOOSEWEAPON,
        EV_FORCEREMOVEWEAPON,
        EV_ATTACK,
        EV_EQUIPBESTWEAPON,
        EV_EQUIPBESTARMOR,
        EV_UNEQUIPWEAPONS,
        EV_UNEQUIPARMOR,
        EV_EQUIPARMOR,
        EV_WEAPON_MAX
    };

    oCMsgWeapon() = default;
    oCMsgWeapon(TWeaponSubType type, int mode, int allowFistFlag);

    // "targetMode"; outside the properties mode "duringRun", "initDone",
    // "firstTime".
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    bool IgnoresCutsceneState() override { return IsRemoveSubType(); }
    // The exact opposite of IgnoresCutsceneState: a subtype in the removing range ignores the
    // cutscene state and is not one-shot, and the others are the reverse.
    bool IsOneShot() override { return !IsRemoveSubType(); }
    int CountSubTypes() override { return EV_WEAPON_MAX; }
    zSTRING SubTypeName(int type) override;

    int32_t targetMode = 0;
    bool duringRun = false;
    bool initDone = false;
    // Starts true, unlike initDone and duringRun, so a new message begins in its first-time state
    // without a constructor having to set it.
    bool firstTime = true;
    bool allowFist = false;
    bool openCircle = true;
    int32_t aniId = -1;

private:
    bool IsRemoveSubType() const { return subType >= EV_REMOVEWEAPON && subType <= EV_FORCEREMOVEWEAPON; }
};

class oCMsgMovement : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgMovement)
public:
    // The values are positions, from EV_ROBUSTTRACE at 0 to EV_ALIGNTOFP at 17, which makes the
    // count 18. Inserting an entry in the middle renumbers those after it.
    enum TMovementSubType : uint16_t {
        EV_ROBUSTTRACE,
        EV_GOTOPOS,
        EV_GOTOVOB,
        EV_GOROUTE,
        EV_TURN,
        EV_TURNTOPOS,
        EV_TURNTOVOB,
        EV_TURNAWAY,
        EV_JUMP,
        EV_SETWALKMODE,
        EV_WHIRLAROUND,
        EV_STANDUP,
        EV_CANSEENPC,
        EV_STRAFE,
        EV_GOTOFP,
        EV_DODGE,
        EV_BEAMTO,
        EV_ALIGNTOFP,
        EV_MOVE_MAX
    };

    oCMsgMovement() = default;
    oCMsgMovement(TMovementSubType type, const zSTRING& name);
    oCMsgMovement(TMovementSubType type, zCVob* vob);
    // RbtGotoFollowPosition uses this form with EV_GOROUTE to hand a target over to route walking
    // when direct steering cannot get to its height.
    oCMsgMovement(TMovementSubType type, const zVECTOR3& pos);
    // A literal 0 picks this overload and not the object one, because int is the exact match. A
    // null object has to be passed as nullptr or as a typed pointer.
    oCMsgMovement(TMovementSubType type, int value);
    // Needed because route is a raw owned pointer that no other member would release.
    ~oCMsgMovement() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    int CountSubTypes() override { return EV_MOVE_MAX; }
    zSTRING SubTypeName(int type) override;
    zSTRING ReferencedVobName() override;
    // Name and handle are set independently: storing a name does not look the object up, and
    // SetReferencedVob leaves the name alone.
    void SetReferencedVobName(const zSTRING& name) override { targetVobName = name; }
    void SetReferencedVob(zCVob* vob) override { targetVob.Set(vob); }
    int TimingKind() override;
    float MinimumDuration() override { return 3.0f; }

    // Hands a route to the message, which deletes it with itself.
    void AssignRoute(zCRoute* newRoute);
    // Lends the pointer without giving up ownership. The caller must not delete it or keep it
    // beyond the life of the message.
    zCRoute* GetRoute() const { return route; }

    zSTRING targetName;
    zCVobHandle targetVob;
    zVECTOR3 targetPos{0, 0, 0};
    float angle = 0.0f;
    float timer = 0.0f;
    int32_t targetMode = 0;
    int32_t aniId = -1;

private:
    // Null until AssignRoute hands one over. One message alone may own a route, since a second
    // owner would delete it again.
    zCRoute* route = nullptr;  // owned
};

class oCMsgAttack : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgAttack)
public:
    enum TAttackSubType : uint16_t {
        EV_ATTACKFORWARD,
        EV_ATTACKLEFT,
        EV_ATTACKRIGHT,
        EV_ATTACKRUN,
        EV_ATTACKFINISH,
        EV_PARADE,
        EV_AIMAT,
        EV_SHOOTAT,
        EV_STOPAIM,
        EV_DEFEND,
        EV_ATTACK_RANGED,  // the fight AI's aim-then-shoot (unnamed)
        EV_ATTACK_UNUSED,  // posted by nothing; ends at once (unnamed)
        EV_ATTACK_MAX
    };

    oCMsgAttack() = default;
    // The form for blows, given by animation and combo number. The overload below takes a target
    // and an aim value instead, for subtypes directed at an object.
    oCMsgAttack(TAttackSubType type, int animation, int comboNr);
    oCMsgAttack(TAttackSubType type, zCVob* target, float aim);

    // "combo"; outside the properties mode "enableNextHit".
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Aiming and defending run beside other messages; every other attack subtype takes its turn.
    bool IsParallel() override { return subType == EV_AIMAT || subType == EV_DEFEND; }
    bool IsNetworked() override { return true; }
    int CountSubTypes() override { return EV_ATTACK_MAX; }
    zSTRING SubTypeName(int type) override;
    // combo, enableNextHit, aimTime, then the animation by name (ids differ
    // between model prototypes).
    void Pack(zCBuffer& buffer, zCEventManager* manager) override;
    // Has to take the fields in the order Pack puts them, because one field skipped or swapped
    // would shift every value after it.
    void Unpack(zCBuffer& buffer, zCEventManager* manager) override;

    int32_t combo = 0;
    zCVobHandle targetVob;
    int32_t aniId = -1;
    float aimTime = 0.0f;
    bool enableNextHit = false;
    bool finishFlag = false;
    // A parade that jumps back; the finishing blow's "placed" mark.
    bool jumpBack = false;
};

class oCMsgUseItem : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgUseItem)
public:
    enum TUseItemSubType : uint16_t {
        EV_DRINK,
        EV_USEITEM_MAX
    };

    oCMsgUseItem() = default;

    // "item" as an object entry.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    bool IsNetworked() override { return true; }
    void Pack(zCBuffer& buffer, zCEventManager* manager) override;
    void Unpack(zCBuffer& buffer, zCEventManager* manager) override;

    // A weak handle, so the item can disappear between two frames of the same message. Test it
    // each time, not just when phase is 0.
    zCVobHandle item;
    int32_t aniId = -1;
    int32_t phase = 0;
};

class oCMsgState : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgState)
public:
    enum TStateSubType : uint16_t {
        EV_STARTSTATE,
        EV_WAIT,
        EV_SETNPCSTOSTATE,
        EV_SETTIME,
        EV_APPLYTIMEDOVERLAY,
        EV_STATE_MAX
    };

    oCMsgState() = default;
    // The argument's type picks the constructor: 500.0f comes here and 500 goes to the int form. A
    // plain 500.0 is a double, fits both equally well and does not compile.
    oCMsgState(TStateSubType type, float milliseconds);
    oCMsgState(TStateSubType type, int value);
    oCMsgState(TStateSubType type, int function, int endOld, const zSTRING& waypoint);

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Only the timed overlay runs beside the other messages; the remaining state subtypes hold
    // their place in the queue.
    bool IsParallel() override { return subType == EV_APPLYTIMEDOVERLAY; }
    int CountSubTypes() override { return EV_STATE_MAX; }
    zSTRING SubTypeName(int type) override;
    int TimingKind() override { return 1; }
    float MinimumDuration() override;

    // Starts at -1, which is no hour of the day, so an hour never set can be told from midnight,
    // which is 0. The minute has no such mark and is to be read only together with a valid hour.
    int32_t hour = -1;
    int32_t minute = 0;
    zSTRING waypointName;
    float time = 0.0f;
    zCVobHandle other;
    zCVobHandle victim;
    bool endOldState = false;
    bool inRoutine = false;
    // EV_SETNPCSTOSTATE: the radius around the sender (not archived).
    int32_t radius = 0;
};

class oCMsgManipulate : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgManipulate)
public:
    // IsNetworked depends on this order. It covers EV_INSERTINTERACTITEM (6) to EV_EQUIPITEM (14),
    // so EV_USEITEM (5) just before the range and EV_USEITEMTOSTATE (15) just after it are left
    // out.
    enum TManipulateSubType : uint16_t {
        EV_TAKEVOB,
        EV_DROPVOB,
        EV_THROWVOB,
        EV_EXCHANGE,
        EV_USEMOB,
        EV_USEITEM,
        EV_INSERTINTERACTITEM,
        EV_REMOVEINTERACTITEM,
        EV_CREATEINTERACTITEM,
        EV_DESTROYINTERACTITEM,
        EV_PLACEINTERACTITEM,
        EV_EXCHANGEINTERACTITEM,
        EV_USEMOBWITHITEM,
        EV_CALLSCRIPT,
        EV_EQUIPITEM,
        EV_USEITEMTOSTATE,
        EV_TAKEMOB,
        EV_DROPMOB,
        EV_MANIP_MAX
    };

    oCMsgManipulate() = default;
    explicit oCMsgManipulate(TManipulateSubType type);
    oCMsgManipulate(TManipulateSubType type, zCVob* vob);
    // As with oCMsgMovement, a literal 0 selects this state form and not the object form.
    oCMsgManipulate(TManipulateSubType type, int state);
    oCMsgManipulate(TManipulateSubType type, const zSTRING& scheme, int state);
    oCMsgManipulate(TManipulateSubType type, zCVob* vob, int state);
    oCMsgManipulate(TManipulateSubType type, const zSTRING& scheme, const zSTRING& slot);

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    bool IsNetworked() override { return subType >= EV_INSERTINTERACTITEM && subType <= EV_EQUIPITEM; }
    int CountSubTypes() override { return EV_MANIP_MAX; }
    zSTRING SubTypeName(int type) override;
    zSTRING ReferencedVobName() override;
    void SetReferencedVobName(const zSTRING& name) override { targetVobName = name; }
    void SetReferencedVob(zCVob* vob) override { targetVob.Set(vob); }
    int TimingKind() override;
    float MinimumDuration() override { return 6.0f; }
    void Pack(zCBuffer& buffer, zCEventManager* manager) override;
    void Unpack(zCBuffer& buffer, zCEventManager* manager) override;

    zSTRING schemeName;
    zSTRING slotName;
    zCVobHandle targetVob;
    int32_t packedValue = 0;
    float aniWeight = 0.5f;
    // Starts at -1 so that state 0 can be asked for explicitly and still differs from a message
    // with no state set.
    int32_t targetState = -1;
    // Whether the item-state script of the state reached has run (not archived).
    int32_t scriptCalled = 0;
};

// One class serves speech, sounds, gestures, looks and effects, so most fields matter to some
// subtypes only. Check subType before casting linkedObject in particular, because it points to an
// animation for some subtypes and to another message for EV_WAITTILLEND.
class oCMsgConversation : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgConversation)
public:
    enum TConversationSubType : uint16_t {
        EV_PLAYANISOUND,
        EV_PLAYANI,
        EV_PLAYSOUND,
        EV_LOOKAT,
        EV_OUTPUT,
        EV_OUTPUTSVM,
        EV_CUTSCENE,
        EV_WAITTILLEND,
        EV_ASK,
        EV_WAITFORQUESTION,
        EV_STOPLOOKAT,
        EV_STOPPOINTAT,
        EV_POINTAT,
        EV_QUICKLOOK,
        EV_PLAYANI_NOOVERLAY,
        EV_PLAYANI_FACE,
        EV_PROCESSINFOS,
        EV_STOPPROCESSINFOS,
        EV_OUTPUTSVM_OVERLAY,
        EV_SNDPLAY,
        EV_SNDPLAY3D,  // handled like EV_SNDPLAY (unnamed)
        EV_PRINTSCREEN,  // unnamed
        EV_STARTFX,  // unnamed
        EV_STOPFX,  // unnamed
        EV_CONV_MAX
    };

    oCMsgConversation() = default;
    explicit oCMsgConversation(TConversationSubType type);
    oCMsgConversation(TConversationSubType type, const zSTRING& nameText);
    oCMsgConversation(TConversationSubType type, const zSTRING& nameText, const zSTRING& textText);
    oCMsgConversation(TConversationSubType type, zCVob* vob);
    // Takes b before a, the reverse of the order of paramA and paramB below. Both are ints, so the
    // compiler will not notice a swap.
    oCMsgConversation(TConversationSubType type, int b, int a, float time);

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    bool IsParallel() override;
    // EV_PROCESSINFOS is marked only once the dialogue has finished.
    void MarkDeleted() override;
    int CountSubTypes() override { return EV_CONV_MAX; }
    zSTRING SubTypeName(int type) override;
    zSTRING ReferencedVobName() override { return targetVobName; }
    // Stores the name in the inherited targetVobName. The name field of this class is a different
    // string, used among other things for the sound whose length is measured.
    void SetReferencedVobName(const zSTRING& nameText) override { targetVobName = nameText; }
    void SetReferencedVob(zCVob* vob) override { targetVob.Set(vob); }
    int TimingKind() override;
    float MinimumDuration() override;

    zSTRING text;
    zSTRING name;
    zCVobHandle targetVob;
    zVECTOR3 targetPos{0, 0, 0};
    int32_t aniId = -1;
    // EV_PLAYANI and its variants: the model animation (a zCModelAni);
    // EV_WAITTILLEND: the message waited for. Not counted.
    zCObject* linkedObject = nullptr;
    int32_t soundHandle = 0;
    float duration = 0.0f;
    int32_t number = -1;
    int32_t paramA = 0;
    int32_t paramB = 0;

private:
    // Length of the sound `name` in seconds, else the text rule.
    float SoundOrTextSeconds() const;
};

class oCMsgMagic : public oCNpcMessage {
    zCLASS_DECLARATION(oCMsgMagic)
public:
    enum TMagicSubType : uint16_t {
        EV_OPEN,
        EV_CLOSE,
        EV_MOVE,
        EV_INVEST,
        EV_CAST,
        EV_SETLEVEL,
        EV_SHOWSYMBOL,
        EV_SETFRONTSPELL,
        EV_CASTSPELL,
        EV_READY,
        EV_UNREADY,
        EV_MAGIC_MAX
    };

    oCMsgMagic() = default;
    explicit oCMsgMagic(TMagicSubType type);
    oCMsgMagic(TMagicSubType type, int whatValue, int removeSymbolValue);

    // "what", "level", "removeSymbol" for every subtype.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Together with IsQueuedJob this splits the class in two: EV_CASTSPELL is queued and not
    // urgent, every other subtype is urgent and not queued. The inherited highPriority has no say
    // here.
    bool IsUrgent() override { return subType != EV_CASTSPELL; }
    bool IsQueuedJob() override { return subType == EV_CASTSPELL; }
    int CountSubTypes() override { return EV_MAGIC_MAX; }
    zSTRING SubTypeName(int type) override;
    void Pack(zCBuffer& buffer, zCEventManager* manager) override;
    void Unpack(zCBuffer& buffer, zCEventManager* manager) override;

    int32_t what = 0;
    int32_t level = 0;
    int32_t removeSymbol = 0;
    int32_t manaInvested = 0;
    int32_t investParam = 0;
    zCVobHandle targetVob;
    zVECTOR3 targetPos{0, 0, 0};
    int32_t spellId = 0;
};
