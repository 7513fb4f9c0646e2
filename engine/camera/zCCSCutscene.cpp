/*
 * Plays trees of timed blocks whose leaves send event messages to vobs, and casts the vobs that
 * act in a cutscene. CastRoles fills roleVobs and roleEvMan, ResolveRoleReferences resets the
 * leaves to idle and gives them their vobs, and then Start and Play, or StartSync and PlaySync,
 * walk down until a leaf hands a copy of its command to an event manager. Index i in roles,
 * roleVobs and roleEvMan means the same slot, and the two vob lists may be longer than roles.
 * Vobs, roles, blocks and properties are held by reference count, the pointers in roleEvMan are
 * not. Stop detaches the managers and empties the slots.
 */
#include "engine/camera/zCCSCutscene.h"

#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zError.h"
#include "engine/frame/zPlayerInfo.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>
#include <string>

zCLASS_DEFINITION_ABSTRACT(zCCSBlockBase, zCObject, 0, 0)
zCLASS_DEFINITION(zCCSAtomicBlock, zCCSBlockBase, 0, 0)
zCLASS_DEFINITION(zCCSBlock, zCCSBlockBase, 0, 0)
zCLASS_DEFINITION(zCCSSyncBlock, zCCSBlock, 0, 0)
zCLASS_DEFINITION(zCCSRole, zCObject, 0, 3)
zCLASS_DEFINITION(zCCutscene, zCCSBlock, 0, 3)

namespace {

const char kRoleTypes[] = "CSRrequired;CSRdelayable;CSRnonrequired";
// Two role names with a meaning of their own: FindMainRoleIndex prefers _MAINROLE for the vob that
// starts the cutscene, and CastRoles fills _PLAYER with the player's vob instead of searching the
// world by name.
const zSTRING kMainRole("_MAINROLE");
const zSTRING kPlayerRole("_PLAYER");

// The blocks whose archive entries are being read, innermost last: a child
// read as one of them would make the tree contain itself.
thread_local std::vector<const zCCSBlock*> blocksBeingRead;

// Keeps a block on blocksBeingRead for the length of one ReadFromArchive call, so that an early
// way out also takes it off again. Copying is forbidden because a second destructor would pop a
// block that is still being read.
class ReadGuard {
public:
    explicit ReadGuard(const zCCSBlock* block) { blocksBeingRead.push_back(block); }
    ~ReadGuard() { blocksBeingRead.pop_back(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
};

bool IsBeingRead(const zCObject* object) {
    return std::find(blocksBeingRead.begin(), blocksBeingRead.end(), object) != blocksBeingRead.end();
}

// Builds the numbered archive keys: "subBlock" with 2 gives "subBlock2".
zSTRING Indexed(const char* key, int index) { return zSTRING(key) + zSTRING(std::to_string(index)); }

// Hold and Drop accept null, which lets empty slots go through the same code as filled ones. The
// setters below hold the new object before they drop the old one: in the other order, setting the
// same object again could destroy it when its last reference goes.
void Hold(zCObject* object) {
    if (object) object->AddReference();
}
void Drop(zCObject* object) {
    if (object) object->Release();
}

}  // namespace

// ---- walking ------------------------------------------------------------------------------------

zCCSBlockIterator zCCSBlockBase::ListBlocks() {
    zCCSBlockIterator it;
    // An explicit stack gives a walk with parents before children and siblings in their order. The
    // list is a snapshot of bare pointers, so the tree must neither change nor be destroyed while
    // the iterator is in use.
    std::vector<zCCSBlockBase*> stack{this};
    while (!stack.empty()) {
        zCCSBlockBase* block = stack.back();
        stack.pop_back();
        it.blocks.push_back(block);
        std::vector<zCCSBlockBase*> kids;
        for (int i = 0; zCCSBlockBase* child = block->GetChild(i); ++i) kids.push_back(child);
        // Pushed in reverse, because the last entry is popped first: children A, B go on as B, A,
        // and A with its whole branch is listed before B.
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return it;
}

zCEventMessage* zCCSBlockBase::NextCommand(zCCSBlockIterator& iterator) {
    while (iterator.position >= 0 && iterator.position < static_cast<int>(iterator.blocks.size())) {
        // The position moves on before the command is looked at, so the next call continues behind
        // the returned block. Blocks without a command are passed over, and null means the list is
        // used up.
        zCCSBlockBase* block = iterator.blocks[static_cast<size_t>(iterator.position++)];
        if (zCEventMessage* command = block->GetCommand()) return command;
    }
    return nullptr;
}

// ---- atomic blocks ------------------------------------------------------------------------------

zCCSAtomicBlock::~zCCSAtomicBlock() {
    Drop(runningCopy);
    Drop(command);
}

void zCCSAtomicBlock::SetCommand(zCEventMessage* message) {
    Hold(message);
    Drop(command);
    command = message;
}

void zCCSAtomicBlock::WriteToArchive(zCArchiver& arc) { arc.WriteObject("", command); }

void zCCSAtomicBlock::ReadFromArchive(zCArchiver& arc) {
    zCObject* object = arc.ReadObject("", nullptr);
    // An object of another class leaves the block without a command. SetCommand takes its own
    // reference, so the one that came with the read is dropped in either case.
    auto* message = zDYNAMIC_CAST<zCEventMessage>(object);
    SetCommand(message);
    Drop(object);
}

// Prepares the block for a new play: the state goes back to idle, then the vob the command names
// is looked up among the role vobs. A command that names no vob stays idle and can be started. The
// first matching slot wins, and a match by role name counts even when its slot is still empty,
// which leaves referencedVob null.
void zCCSAtomicBlock::ResolveRoleReferences(const zCCSRoleVobList& roleVobs, const zCCSRoleList& roles) {
    state = zCS_IDLE;
    if (!command) return;
    zSTRING name = command->ReferencedVobName();
    if (name.IsEmpty()) return;
    // Role names are read in upper case, so the name is brought to the same form before comparing.
    name.MakeUpperCase();
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        // The role's name, or else the vob's own name.
        const bool matches = (i < roles.size() && roles[i] && roles[i]->GetRoleName() == name) ||
                             (roleVobs[i] && roleVobs[i]->GetObjectName() == name);
        if (matches) {
            referencedVob = roleVobs[i];
            return;
        }
    }
    state = zCS_FINISHED;  // skipped: the message is never sent
}

void zCCSAtomicBlock::Play(zCEventManager* /*eventManager*/, float /*from*/, float /*to*/) {}

// Sends the command once per play. Without an event manager the block counts as finished at once,
// so a role that nobody plays does not hold up its block. A block that is running or finished just
// returns its state, which makes repeated calls harmless.
int zCCSAtomicBlock::Start(zCEventManager* eventManager) {
    if (!eventManager || IsFinished(eventManager)) state = zCS_FINISHED;
    if (state != zCS_IDLE) return state;
    if (!command) return 0;
    Drop(runningCopy);
    // A copy is sent because the command is the template for later plays. The pointer to this copy
    // is kept, since IsFinished later asks the manager for exactly this object.
    runningCopy = zDYNAMIC_CAST<zCEventMessage>(command->CreateCopy());
    if (!runningCopy) {
        state = zCS_FINISHED;
        return state;
    }
    runningCopy->SetReferencedVob(referencedVob);
    runningCopy->AddReference();  // the manager takes one over
    eventManager->ReceiveMessage(runningCopy, nullptr);
    state = zCS_RUNNING;
    return 1;
}

void zCCSAtomicBlock::PlaySync(const zCCSEventManagerList& list, float /*from*/, float /*to*/) {
    Start(list.empty() ? nullptr : list[0]);
}

void zCCSAtomicBlock::StartSync(const zCCSEventManagerList& list) { Start(list.empty() ? nullptr : list[0]); }

float zCCSAtomicBlock::GetLength() { return command ? command->MinimumDuration() : 0.0f; }

// Besides answering, this moves a running block to finished: once the manager no longer contains
// the copy, the copy is released and the state is kept, so later calls answer without asking the
// manager. An idle block is not finished, because its message is still to be sent. A null manager
// ends a running block.
bool zCCSAtomicBlock::IsFinished(zCEventManager* eventManager) {
    if (state == zCS_IDLE) return false;
    if (state == zCS_FINISHED) return true;
    // A message of timing kind 3 does not hold up its block even while it is still in the manager.
    if (eventManager && runningCopy && eventManager->ContainsMessage(runningCopy) && runningCopy->TimingKind() != 3)
        return false;
    state = zCS_FINISHED;
    Drop(runningCopy);
    runningCopy = nullptr;
    return true;
}

bool zCCSAtomicBlock::IsFinishedSync(const zCCSEventManagerList& /*list*/) { return true; }

// ---- blocks -------------------------------------------------------------------------------------

zCCSBlock::~zCCSBlock() {
    for (zCCSBlockPosition& entry : children) Drop(entry.block);
}

// The children are written as pairs, first the position under a numbered key and then the block
// without a name. ReadFromArchive has to take them in the same order.
void zCCSBlock::WriteToArchive(zCArchiver& arc) {
    arc.WriteString("blockName", blockName);
    arc.WriteInt("numOfBlocks", GetNumOfChildren());
    for (int i = 0; i < GetNumOfChildren(); ++i) {
        arc.WriteFloat(Indexed("subBlock", i).ToChar(), children[static_cast<size_t>(i)].position);
        arc.WriteObject("", children[static_cast<size_t>(i)].block);
    }
}

// Rebuilds the children, taking over the reference that comes with each accepted block. A missing
// position or object ends the loop and keeps what was read so far, while an object that is no
// block leaves an entry with a null block in its place.
void zCCSBlock::ReadFromArchive(zCArchiver& arc) {
    ReadGuard guard(this);
    arc.ReadString("blockName", blockName);
    int count = 0;
    zArcReadCount(arc, "numOfBlocks", count);
    for (int i = 0; i < count; ++i) {
        float position = 0.0f;
        if (!arc.ReadFloat(Indexed("subBlock", i).ToChar(), position)) break;
        zCObject* object = nullptr;
        if (!zArcReadListObject(arc, object)) break;
        auto* child = zDYNAMIC_CAST<zCCSBlockBase>(object);
        // An archive may refer to the same object more than once. A child that is still being read
        // is an ancestor or the block itself, and would make every walk endless; one with
        // readAsChild set already has a parent, and would be started and advanced from two places.
        if (child && (IsBeingRead(child) || child->readAsChild)) {
            zERR_FAULT(zSTRING("B: CS: block \"") + blockName +
                       "\" would contain itself or share a branch; its child " + zSTRING(std::to_string(i)) +
                       " is left out");
            Drop(object);
            continue;
        }
        if (object && !child) Drop(object);
        // Set even before a later sibling is read, so the same block listed twice under one parent
        // is caught as well.
        if (child) child->readAsChild = true;
        children.emplace_back(position, child);
    }
}

zCCSBlockBase* zCCSBlock::GetChild(int index) {
    return index >= 0 && index < GetNumOfChildren() ? children[static_cast<size_t>(index)].block : nullptr;
}

zCCSBlockPosition* zCCSBlock::GetChildPosition(int index) {
    return index >= 0 && index < GetNumOfChildren() ? &children[static_cast<size_t>(index)] : nullptr;
}

void zCCSBlock::ResolveRoleReferences(const zCCSRoleVobList& roleVobs, const zCCSRoleList& roles) {
    for (zCCSBlockPosition& entry : children)
        if (entry.block) entry.block->ResolveRoleReferences(roleVobs, roles);
}

// Positions are stored as multiples of the first child's length, and this factor turns them into
// times. With a first child of length 4, position 0.5 means time 2. When the first child is
// missing or has length 0 the factor is 1, so positions are then taken as times themselves.
float zCCSBlock::PositionScale() {
    const float first = children.empty() || !children[0].block ? 0.0f : children[0].block->GetLength();
    return first == 0.0f ? 1.0f : first;
}

// Handles the time step from "from" to "to". A child whose time lies inside the step is started,
// one whose time came earlier is advanced, and one still ahead is left alone.
void zCCSBlock::Play(zCEventManager* eventManager, float from, float to) {
    const float scale = PositionScale();
    for (int i = 0; i < GetNumOfChildren(); ++i) {
        zCCSBlockBase* child = children[static_cast<size_t>(i)].block;
        if (!child) continue;
        const float t = children[static_cast<size_t>(i)].position * scale;
        // The start of the step is excluded and its end included, so steps that join up start a
        // child once: with t = 2, the step 1 to 2 starts it and the step 2 to 3 plays it. A child
        // at time 0 is not started by a step that begins at 0; Start does that.
        if (from < t && t <= to) child->Start(eventManager);
        else if (from >= t) child->Play(eventManager, from, to);
    }
}

// Starts the children at position 0 and leaves the later ones to Play. The result is the number of
// entries, not of the blocks started.
int zCCSBlock::Start(zCEventManager* eventManager) {
    for (zCCSBlockPosition& entry : children)
        if (entry.block && entry.position == 0.0f) entry.block->Start(eventManager);
    return GetNumOfChildren();
}

float zCCSBlock::GetLength() {
    if (children.empty()) return 0.0f;
    const float first = children[0].block ? children[0].block->GetLength() : 0.0f;
    float length = first;
    for (size_t i = 1; i < children.size(); ++i) {
        const float own = children[i].block ? children[i].block->GetLength() : 0.0f;
        length = std::max(length, own + first * children[i].position);
    }
    return length;
}

// Empty entries count as finished, and so does a block without children.
bool zCCSBlock::IsFinished(zCEventManager* eventManager) {
    for (zCCSBlockPosition& entry : children)
        if (entry.block && !entry.block->IsFinished(eventManager)) return false;
    return true;
}

// Appends an empty entry at position 0 and returns its index. Both arguments are ignored at this
// level; the synchronised block uses the second one as role index.
int zCCSBlock::NewChild(int /*first*/, int /*second*/) {
    children.emplace_back(0.0f, nullptr);
    return GetNumOfChildren() - 1;
}

// The block is appended at position 0 and gets a reference of its own, so the caller keeps and
// releases his.
void zCCSBlock::InsertChild(zCCSBlockBase* block, int /*roleIndex*/) {
    Hold(block);
    children.emplace_back(0.0f, block);
}

void zCCSBlock::DeleteChild(int index) {
    if (index < 0 || index >= GetNumOfChildren()) return;
    Drop(children[static_cast<size_t>(index)].block);
    // Removing an entry can leave the list with a first child that is not the earliest, so the
    // positions are put in order again afterwards.
    children.erase(children.begin() + index);
    NormalizePositions();
}

// Makes the earliest child the first one, at position 0, and converts the positions to its length.
// Take A with length 4 at position 1 and B with length 2 at 0.5, so they start at 4 and 2. Scaling
// by 4 / 2 gives 2 and 1, B moves to the front, and subtracting 1 leaves B at 0 and A at 1. A
// still starts 2 after B.
void zCCSBlock::NormalizePositions() {
    if (children.empty()) return;
    float a = children[0].block ? children[0].block->GetLength() : 0.0f;
    size_t k = 0;
    // The strict comparison keeps the lowest index on equal positions, so a first child that is
    // already among the earliest stays where it is.
    for (size_t i = 1; i < children.size(); ++i)
        if (children[i].position < children[k].position) k = i;
    float c = children[k].block ? children[k].block->GetLength() : 0.0f;
    // The same replacement as in PositionScale; it also keeps the division below from dividing by
    // zero.
    if (a == 0.0f) a = 1.0f;
    if (c == 0.0f) c = 1.0f;
    for (zCCSBlockPosition& entry : children) entry.position = entry.position * a / c;
    SwapWithFirst(static_cast<int>(k));
    // Read after the swap, when entry 0 holds the smallest position; no position is negative after
    // the subtraction.
    const float shift = children[0].position;
    for (zCCSBlockPosition& entry : children) entry.position -= shift;
}

void zCCSBlock::SwapWithFirst(int index) {
    if (index <= 0 || index >= GetNumOfChildren()) return;
    std::swap(children[0], children[static_cast<size_t>(index)]);
}

// ---- synchronised blocks ------------------------------------------------------------------------

void zCCSSyncBlock::WriteToArchive(zCArchiver& arc) {
    // The role assignments follow the complete block data, so a reader has the children before it
    // learns who plays them.
    zCCSBlock::WriteToArchive(arc);
    arc.WriteInt("numOfAss", static_cast<int>(roleAss.size()));
    for (size_t i = 0; i < roleAss.size(); ++i)
        arc.WriteInt(Indexed("roleAss", static_cast<int>(i)).ToChar(), roleAss[i]);
}

void zCCSSyncBlock::ReadFromArchive(zCArchiver& arc) {
    zCCSBlock::ReadFromArchive(arc);
    int count = 0;
    zArcReadCount(arc, "numOfAss", count, 4);
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        int role = 0;
        if (!arc.ReadInt(Indexed("roleAss", i).ToChar(), role)) break;
        roleAss.push_back(role);
    }
}

// A role index outside the list, such as the -1 of a child without assignment, gives null. An
// atomic child started with null becomes finished at once and is skipped.
zCEventManager* zCCSSyncBlock::ManagerOf(const zCCSEventManagerList& list, int role) {
    return role >= 0 && role < static_cast<int>(list.size()) ? list[static_cast<size_t>(role)] : nullptr;
}

void zCCSSyncBlock::StartSync(const zCCSEventManagerList& list) {
    for (int i = 0; i < GetNumOfChildren(); ++i) {
        zCCSBlockPosition& entry = children[static_cast<size_t>(i)];
        if (!entry.block || entry.position != 0.0f) continue;
        // With a single manager in the list the assignments are ignored and this manager gets the
        // children of every role.
        entry.block->Start(list.size() == 1 ? list[0] : ManagerOf(list, GetRoleAssignment(i)));
    }
}

// A single manager takes the ordinary Play, which also advances children started earlier. With
// several managers children are started by the same time rule, each on the manager of its role,
// and earlier ones are not advanced.
void zCCSSyncBlock::PlaySync(const zCCSEventManagerList& list, float from, float to) {
    if (list.size() == 1) {
        Play(list[0], from, to);
        return;
    }
    const float scale = PositionScale();
    for (int i = 0; i < GetNumOfChildren(); ++i) {
        zCCSBlockBase* child = children[static_cast<size_t>(i)].block;
        if (!child) continue;
        const float t = children[static_cast<size_t>(i)].position * scale;
        if (from < t && t <= to) child->Start(ManagerOf(list, GetRoleAssignment(i)));
    }
}

bool zCCSSyncBlock::IsFinishedSync(const zCCSEventManagerList& list) {
    for (int i = 0; i < GetNumOfChildren(); ++i) {
        zCCSBlockBase* child = children[static_cast<size_t>(i)].block;
        if (child && !child->IsFinished(ManagerOf(list, GetRoleAssignment(i)))) return false;
    }
    return true;
}

// The assignment list grows together with the children, so that roleAss[i] keeps belonging to
// child i. The second argument is the index of the role that plays the new child.
int zCCSSyncBlock::NewChild(int first, int second) {
    const int index = zCCSBlock::NewChild(first, second);
    roleAss.push_back(second);
    return index;
}

void zCCSSyncBlock::InsertChild(zCCSBlockBase* block, int roleIndex) {
    roleAss.push_back(roleIndex);
    zCCSBlock::InsertChild(block, roleIndex);
}

void zCCSSyncBlock::DeleteChild(int index) {
    if (index < 0 || index >= GetNumOfChildren()) return;
    // Removed before the base class call, which closes the gap in the children and reorders them;
    // the assignments must have moved up by then.
    if (index < static_cast<int>(roleAss.size())) roleAss.erase(roleAss.begin() + index);
    zCCSBlock::DeleteChild(index);
}

int zCCSSyncBlock::GetRoleAssignment(int index) {
    return index >= 0 && index < static_cast<int>(roleAss.size()) ? roleAss[static_cast<size_t>(index)] : -1;
}

// Swaps the role assignments along with the blocks, otherwise two roles would exchange their
// parts. An index without an assignment leaves the assignments untouched.
void zCCSSyncBlock::SwapWithFirst(int index) {
    if (index <= 0 || index >= GetNumOfChildren()) return;
    zCCSBlock::SwapWithFirst(index);
    if (index < static_cast<int>(roleAss.size())) std::swap(roleAss[0], roleAss[static_cast<size_t>(index)]);
}

// ---- roles --------------------------------------------------------------------------------------

zCCSRole::~zCCSRole() { Drop(integratedVob); }

void zCCSRole::SetIntegratedVob(zCVob* vob) {
    Hold(vob);
    Drop(integratedVob);
    integratedVob = vob;
}

void zCCSRole::WriteToArchive(zCArchiver& arc) {
    arc.WriteBool("mustBeAlive", mustBeAlive);
    arc.WriteString("roleName", GetRoleName());
    arc.WriteEnum("roleType", kRoleTypes, roleType);
    // In properties mode the vob is left out on writing and, to match, not asked for on reading.
    if (!arc.IsPropertiesMode()) arc.WriteObject("integratedVob", integratedVob);
}

void zCCSRole::ReadFromArchive(zCArchiver& arc) {
    arc.ReadBool("mustBeAlive", mustBeAlive);
    zSTRING name;
    if (arc.ReadString("roleName", name)) SetRoleName(name.Upper());
    int type = roleType;
    // A number outside the known range is read as required, the strictest type. When the entry is
    // missing altogether, the type stays as it was.
    if (arc.ReadEnum("roleType", type)) roleType = type >= CSRrequired && type <= CSRnonrequired ? type : CSRrequired;
    if (arc.IsPropertiesMode()) return;
    SetIntegratedVob(nullptr);
    zCObject* object = arc.ReadObject("integratedVob", nullptr);
    SetIntegratedVob(zDYNAMIC_CAST<zCVob>(object));
    Drop(object);
}

// ---- cutscenes ----------------------------------------------------------------------------------

zCCutscene::zCCutscene() { props = new zCCSProps(); }

zCCutscene::~zCCutscene() {
    // Stopping comes first because it needs what ClearRoles gives up: the role vobs to reach the
    // managers, and the properties for the name in the stop messages. In a destructor the call
    // reaches the version of this class, not one of a derived class.
    Stop();
    ClearRoles();
    Drop(ownerPlayer);
}

void zCCutscene::SetProperties(zCCSProps* newProps) {
    Hold(newProps);
    Drop(props);
    props = newProps;
}

zSTRING zCCutscene::GetCSName() const { return props ? props->GetName() : zSTRING("??"); }

void zCCutscene::SetOwnerPlayer(zCObject* player) {
    Hold(player);
    Drop(ownerPlayer);
    ownerPlayer = player;
}

// Takes a reference and makes sure the new role has a slot for its vob and manager. The two lists
// are not shortened when they are already longer.
void zCCutscene::AddRole(zCCSRole* role) {
    Hold(role);
    roles.push_back(role);
    if (roleVobs.size() < roles.size()) roleVobs.resize(roles.size(), nullptr);
    if (roleEvMan.size() < roles.size()) roleEvMan.resize(roles.size(), nullptr);
}

// The objects have no names, so their order is the format: blocks, properties, roles with their
// count, role vobs with their count, then the main role vob.
void zCCutscene::WriteToArchive(zCArchiver& arc) {
    zCCSBlock::WriteToArchive(arc);
    arc.WriteObject("", props);
    arc.WriteInt("numOfRoles", static_cast<int>(roles.size()));
    for (zCCSRole* role : roles) arc.WriteObject("", role);
    arc.WriteInt("numOfRoleVobs", static_cast<int>(roleVobs.size()));
    for (zCVob* vob : roleVobs) arc.WriteObject("", vob);
    arc.WriteObject("mainRoleVob", mainRoleVob);
}

void zCCutscene::ReadFromArchive(zCArchiver& arc) {
    zCCSBlock::ReadFromArchive(arc);
    ClearRoles();
    zCObject* object = nullptr;
    if (zArcReadListObject(arc, object)) {
        if (auto* read = zDYNAMIC_CAST<zCCSProps>(object)) {
            SetProperties(read);
            SetObjectName(read->GetName());
        }
        Drop(object);
    }
    int count = 0;
    zArcReadCount(arc, "numOfRoles", count);
    for (int i = 0; i < count && zArcReadListObject(arc, object); ++i) {
        auto* role = zDYNAMIC_CAST<zCCSRole>(object);
        // The list takes over the reference that came with the read. An object of another class is
        // dropped but still fills its place with null, because later roles would otherwise slip to
        // the wrong vobs.
        roles.push_back(role);
        if (object && !role) Drop(object);
    }
    count = 0;
    zArcReadCount(arc, "numOfRoleVobs", count);
    for (int i = 0; i < count && zArcReadListObject(arc, object); ++i) {
        auto* vob = zDYNAMIC_CAST<zCVob>(object);
        roleVobs.push_back(vob);
        if (object && !vob) Drop(object);
    }
    // Roles, role vobs and event managers stay index-aligned.
    const size_t slots = std::max(roles.size(), roleVobs.size());
    // Both lists are filled up to the longer one: 3 roles and 5 vobs give 5 slots, the last two
    // without a role. The managers start as null and are fetched again when the roles are cast.
    roles.resize(slots, nullptr);
    roleVobs.resize(slots, nullptr);
    roleEvMan.assign(slots, nullptr);
    object = arc.ReadObject("mainRoleVob", nullptr);
    Drop(mainRoleVob);
    mainRoleVob = zDYNAMIC_CAST<zCVob>(object);
    if (object && !mainRoleVob) Drop(object);
    if (arc.IsDamaged()) BreakRoleLinks();
}

// The result may contain nulls and the same vob more than once, since the main role vob usually
// has a slot too.
std::vector<zCVob*> zCCutscene::HeldVobs() const {
    std::vector<zCVob*> vobs(roleVobs.begin(), roleVobs.end());
    vobs.push_back(mainRoleVob);
    for (zCCSRole* role : roles)
        if (role) vobs.push_back(role->GetIntegratedVob());
    return vobs;
}

// Unties the event managers of the held vobs from their cutscenes, so that cutscene and vob do not
// keep each other alive. Cutscenes found this way are worked through in turn, because their vobs
// can lead to further ones. Those in keep stay assigned and are not followed.
void zCCutscene::BreakRoleLinks(const std::vector<const zCObject*>& keep) {
    std::vector<zCObject*> held{this};
    AddReference();
    std::vector<const zCCutscene*> seen;
    for (size_t next = 0; next < held.size(); ++next) {
        auto* cutscene = zDYNAMIC_CAST<zCCutscene>(held[next]);
        // A cutscene can be reached through several vobs; without the list of those seen its vobs
        // would be gone through again for each of them.
        if (!cutscene || std::find(seen.begin(), seen.end(), cutscene) != seen.end()) continue;
        seen.push_back(cutscene);
        for (zCVob* vob : cutscene->HeldVobs()) {
            zCEventManager* manager = vob ? vob->GetEventManager(1) : nullptr;
            zCObject* linked = manager ? manager->GetCutscene() : nullptr;
            if (!linked || std::find(keep.begin(), keep.end(), linked) != keep.end()) continue;
            // Referenced before the manager lets go, which may have held the last reference. The
            // references are given back after the loop, so nothing is destroyed while the walk
            // still uses it.
            linked->AddReference();
            held.push_back(linked);
            manager->AssignCutscene(nullptr);
        }
    }
    for (zCObject* object : held) object->Release();
}

int zCCutscene::NewChild(int first, int second) {
    // With -1 as first argument a new synchronised block is inserted at index second, or appended
    // when that index does not exist: with 3 children, 1 inserts before the second child and 7
    // appends. The entry takes over the block's first reference.
    if (first != -1) return zCCSBlock::NewChild(first, second);
    auto* block = new zCCSSyncBlock();
    const int index = second >= 0 && second < GetNumOfChildren() ? second : GetNumOfChildren();
    children.insert(children.begin() + index, zCCSBlockPosition(0.0f, block));
    return index;
}

// Empties the role lists and also gives up the main role and the properties. It does not touch the
// managers' assignment, so a playing cutscene has to be stopped first.
void zCCutscene::ClearRoles() {
    for (zCCSRole* role : roles) Drop(role);
    for (zCVob* vob : roleVobs) Drop(vob);
    roles.clear();
    roleVobs.clear();
    roleEvMan.clear();
    Drop(mainRoleVob);
    mainRoleVob = nullptr;
    Drop(props);
    props = nullptr;
}

// Puts a vob into a slot, growing the lists when needed, and updates the manager in the same step
// so the two cannot disagree. Null empties the slot; a negative index is ignored.
void zCCutscene::BindRole(int index, zCVob* vob) {
    if (index < 0) return;
    const size_t slots = static_cast<size_t>(index) + 1;
    if (roleVobs.size() < slots) roleVobs.resize(slots, nullptr);
    if (roleEvMan.size() < slots) roleEvMan.resize(slots, nullptr);
    Hold(vob);
    Drop(roleVobs[static_cast<size_t>(index)]);
    roleVobs[static_cast<size_t>(index)] = vob;
    roleEvMan[static_cast<size_t>(index)] = vob ? vob->GetEventManager(0) : nullptr;
}

bool zCCutscene::IsRoleVob(zCVob* vob) const {
    return vob && std::find(roleVobs.begin(), roleVobs.end(), vob) != roleVobs.end();
}

// Finds the slot for the vob that starts the cutscene, which must not be null. The choice has to
// be unambiguous: with roles _MAINROLE and GUARD, a vob named WOLF gets the slot of _MAINROLE, but
// one named GUARD fits both and is refused with -1 and a message. Without _MAINROLE the player
// goes to _PLAYER, and another vob to the role of its own name.
int zCCutscene::FindMainRoleIndex(zCVob* vob) {
    const zSTRING name = vob->GetObjectName();
    zCPlayerInfo* player = zCPlayerInfo::GetLocalPlayer();
    const bool isPlayer = player && player->GetPlayerVob() == vob;
    int m = -1, p = -1, n = -1;
    for (size_t i = 0; i < roles.size(); ++i) {
        if (!roles[i]) continue;
        const zSTRING& roleName = roles[i]->GetRoleName();
        if (roleName == kMainRole) m = static_cast<int>(i);
        if (roleName == kPlayerRole) p = static_cast<int>(i);
        if (roleName == name) n = static_cast<int>(i);
    }
    const char* ending = nullptr;
    if (!roles.empty() && m >= 0) {
        if (isPlayer && p >= 0)
            ending = " is the player but _MAINROLE and(!) _PLAYER are defined as a role in the cutscene";
        else if (n < 0) return m;
        else ending = " found as a role of the cutscene but _MAINROLE is defined as a role, too";
    } else if (isPlayer) {
        if (p < 0) ending = " is the player but no _MAINROLE or _PLAYER is defined as a role in the cutscene";
        else if (n < 0) return p;
        else ending = " is _PLAYER but his rolename was found in the cutscene, too";
    } else {
        if (n >= 0) return n;
        ending = " was not found in cutscenes";
    }
    zERR_FAULT(zSTRING("B: CS \"") + GetCSName() + "\": Mainrole \"" + name + "\"" + ending);
    return -1;
}

// The main role vob ends up with two references, one for its slot and one for mainRoleVob. When no
// slot fits, nothing is changed.
bool zCCutscene::AddMainRole(zCVob* vob) {
    if (!vob) return false;
    const int index = FindMainRoleIndex(vob);
    if (index < 0) return false;
    BindRole(index, vob);
    Hold(vob);
    Drop(mainRoleVob);
    mainRoleVob = vob;
    return true;
}

// Uses slot 0 without looking at the role names. Null empties both the slot and the main role.
void zCCutscene::SetMainRoleVob(zCVob* vob) {
    BindRole(0, vob);
    Hold(vob);
    Drop(mainRoleVob);
    mainRoleVob = vob;
}

void zCCutscene::RemoveRoleVob(zCVob* vob) {
    if (!IsRoleVob(vob)) return;
    // A cutscene does not go on without its main role, so losing that vob stops it for the others
    // too. Stop releases the slots itself, hence the return.
    if (vob == mainRoleVob) {
        Stop();
        return;
    }
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        if (roleVobs[i] != vob) continue;
        roleEvMan[i] = nullptr;
        // The slot is cleared before the release, so it never points to a vob that is being
        // destroyed.
        roleVobs[i] = nullptr;
        vob->Release();
    }
}

// The caller receives the message with its first reference, which Stop passes on to the event
// manager. It has to be made while mainRoleVob is still set, because the receiver is compared with
// it.
zCEvMsgCutscene* zCCutscene::NewMessage(uint16_t subType, zCVob* receiver) {
    auto* message = new zCEvMsgCutscene(static_cast<zCEvMsgCutscene::zTCutsceneSubType>(subType));
    message->csName = props ? props->GetName().Upper() : zSTRING("??");
    message->isOutputUnit = IsCutscene() ? 0 : 1;
    message->isGlobal = props && props->IsGlobal() ? 1 : 0;
    message->isMainRole = receiver == mainRoleVob ? 1 : 0;
    return message;
}

void zCCutscene::Stop() {
    // The main role vob marks a cutscene that can be stopped. It is cleared at the end, so a
    // second call does nothing.
    if (!mainRoleVob) return;
    zCEventManager* mainManager = mainRoleVob->GetEventManager(0);
    // Stop messages go out just when the main role's manager still belongs to this cutscene, and
    // then to the role vobs whose managers belong to it as well.
    const bool mainOwned = mainManager && mainManager->GetCutscene() == this;
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        zCVob* vob = roleVobs[i];
        roleEvMan[i] = vob ? vob->GetEventManager(1) : nullptr;
        if (vob && mainOwned && roleEvMan[i] && roleEvMan[i]->GetCutscene() == this)
            roleEvMan[i]->ReceiveMessage(NewMessage(zCEvMsgCutscene::EV_CS_STOP, vob), nullptr);
    }
    // A separate pass, so the stop messages have gone to the roles before the first manager is
    // flushed and detached. Managers that meanwhile belong to another cutscene keep their
    // messages.
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        zCEventManager* manager = roleEvMan[i];
        if (!manager || manager->GetCutscene() != this) continue;
        zCVob* vob = roleVobs[i];
        // Keeps the vob until its manager and camera are dealt with, even if its slot is emptied
        // during these calls.
        Hold(vob);
        manager->FlushMessages();
        manager->AssignCutscene(nullptr);
        if (vob) StopCameraVob(vob);
        Drop(vob);
    }
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        roleEvMan[i] = nullptr;
        Drop(roleVobs[i]);
        roleVobs[i] = nullptr;
    }
    // One past the last block, so no block is current any more.
    actualBlock = GetNumOfChildren();
    currentBlock = nullptr;
    Drop(mainRoleVob);
    mainRoleVob = nullptr;
}

// Sets up the smallest playable form: one required role _MAINROLE, whose vob need not be alive,
// and one synchronised block. Null properties leave the present ones in place.
void zCCutscene::InitNewCutscene(zCCSProps* newProperties) {
    auto* role = new zCCSRole();
    role->SetRoleName(kMainRole);
    role->roleType = zCCSRole::CSRrequired;
    role->mustBeAlive = 0;
    AddRole(role);
    // AddRole has taken its own reference, so the one from creation is given back.
    role->Release();
    NewChild(-1, 0);
    if (newProperties) SetProperties(newProperties);
}

// Appends copies of the roles, a default role for a null entry so that the indexes stay the same.
// The three lists must be equally long before the call, since each gets one new entry per role. An
// integrated vob is copied too, and the new role takes the name of the original vob.
void zCCutscene::CopyRolesFrom(const zCCSRoleList& sourceRoles) {
    for (zCCSRole* source : sourceRoles) {
        auto* role = new zCCSRole();
        if (source) {
            role->SetRoleName(source->GetRoleName());
            role->mustBeAlive = source->mustBeAlive;
            role->roleType = source->roleType;
            if (zCVob* integrated = source->GetIntegratedVob()) {
                zCObject* copy = integrated->CreateCopy();
                if (auto* vob = zDYNAMIC_CAST<zCVob>(copy)) {
                    role->SetIntegratedVob(vob);
                    role->SetRoleName(integrated->GetObjectName());
                }
                Drop(copy);
            }
        }
        roles.push_back(role);
        roleVobs.push_back(nullptr);
        roleEvMan.push_back(nullptr);
    }
}

zCVob* zCCutscene::GetPlayerVob(zCVob* referenceVob) {
    if (!referenceVob) return nullptr;
    zCPlayerInfo* player = zCPlayerInfo::GetLocalPlayer();
    return player ? zDYNAMIC_CAST<zCVob>(player->GetPlayerVob()) : nullptr;
}

// Checks the vobs already cast. Empty slots pass, and slots beyond the roles are checked with a
// null role. The first failure ends the loop and supplies the reason.
bool zCCutscene::CheckRoleVobs(int& reason) {
    reason = 0;
    if (!props || roleVobs.empty()) return true;
    for (size_t i = 0; i < roleVobs.size(); ++i) {
        if (!roleVobs[i]) continue;
        zCCSRole* role = i < roles.size() ? roles[i] : nullptr;
        if (!props->CheckRole(role, roleVobs[i])) {
            reason = props->RoleCheckFailReason();
            roleCheckResult = zCS_ROLECHECK_FAILED;
            return false;
        }
    }
    return true;
}

// Tries to fill the empty slots and checks the filled ones again. Apart from a missing player, a
// failure does not end the loop: the other roles are still tried, and those bound stay bound for
// the next attempt.
bool zCCutscene::CastRoles(int& reason) {
    reason = 0;
    roleCheckResult = zCS_CHECK_OK;
    bool ok = true;
    zCVob* stage = GetStage();
    if (!stage) {
        roleCheckResult = zCS_MISSING_STAGE;
        return false;
    }
    zCWorld* world = stage->GetHomeWorld();
    if (!world) {
        roleCheckResult = zCS_MISSING_WORLD;
        return false;
    }
    if (roleVobs.size() < roles.size()) roleVobs.resize(roles.size(), nullptr);
    if (roleEvMan.size() < roleVobs.size()) roleEvMan.resize(roleVobs.size(), nullptr);
    for (size_t i = 0; i < roles.size(); ++i) {
        zCCSRole* role = roles[i];
        const int index = static_cast<int>(i);
        // Fetched anew because the pointer is not held. A slot whose vob has no manager is treated
        // like an empty one and cast again.
        roleEvMan[i] = roleVobs[i] ? roleVobs[i]->GetEventManager(1) : nullptr;
        if (!roleEvMan[i]) {
            if (!role) continue;
            zCVob* integrated = role->GetIntegratedVob();
            if (integrated && !IsRoleVob(integrated)) {
                // An integrated vob belongs to the role and need not be in a world yet. It is
                // taken out of any other world before it enters the one of the stage.
                if (integrated->GetHomeWorld() != world) {
                    if (integrated->GetHomeWorld()) integrated->GetHomeWorld()->DetachVob(integrated);
                    world->InsertVob(integrated);
                }
                integrated->EnablePhysics(false);
                integrated->ChangeSleepMode(static_cast<zTVobSleepingMode>(2));
                BindRole(index, integrated);
            } else if (role->GetRoleName() == kPlayerRole) {
                zCVob* player = GetPlayerVob(stage);
                if (!player) {
                    // Without a player the cutscene cannot go on.
                    roleCheckResult = zCS_PLAYER_MISSING;
                    // Ends the play for the roles already cast as well; the return keeps the loop
                    // from filling slots again after that.
                    Stop();
                    return false;
                }
                if (!props || !props->AcceptRole(role, player)) {
                    ok = false;
                    roleCheckResult = IsRoleVob(player) ? zCS_PLAYER_ERROR : zCS_PLAYER_MISSING;
                } else if (!IsRoleVob(player)) {
                    // A player who already has a slot, for instance as _MAINROLE, is not bound a
                    // second time, and this does not count as a failure.
                    BindRole(index, player);
                }
            } else if (actualBlock < 1 || role->roleType == zCCSRole::CSRnonrequired) {
                // Before actualBlock reaches 1 the world is searched for every remaining kind of
                // role, later just for nonrequired ones.
                std::vector<zCVob*> found;
                world->LookupVobsByName(role->GetRoleName(), found);
                zCVob* candidate = nullptr;
                if (found.empty()) {
                    // This single lookup is a fallback when the list search finds nothing. Its
                    // result skips the range check, but still has to pass AcceptRole below.
                    candidate = world->LookupVobByName(role->GetRoleName());
                } else {
                    float best = FLT_MAX;
                    for (zCVob* vob : found) {
                        if (!vob || IsRoleVob(vob) || !props || !props->AcceptRole(role, vob)) continue;
                        // The nearest acceptable vob wins: of two in range at distances 300 and
                        // 500 the first is taken. Vobs that already play a role are passed over,
                        // so two roles with the same name get different vobs.
                        const float d = vob->DistanceTo(stage);
                        if (!props->CheckRange(d) || d >= best) continue;
                        best = d;
                        candidate = vob;
                    }
                }
                if (candidate && !IsRoleVob(candidate) && (!props || props->AcceptRole(role, candidate)))
                    BindRole(index, candidate);
                // An empty slot fails the casting just for a required role; delayable and
                // nonrequired ones may stay open.
                if (!roleEvMan[i] && role->roleType == zCCSRole::CSRrequired) {
                    roleCheckResult = zCS_ROLE_MISSING;
                    ok = false;
                }
            }
        } else if (props && !props->CheckRole(role, roleVobs[i])) {
            // A vob that can no longer act leaves the cutscene; losing the main role ends it.
            ok = false;
            RemoveRoleVob(roleVobs[i]);
        }
    }
    if (!ok) return false;
    // The last check also covers the slots beyond the roles, which the loop above does not visit.
    return CheckRoleVobs(reason);
}

// Accepts a bare file name, as it becomes part of a path in LoadStage. Separators, a colon, ".."
// and control characters are refused: "camp" passes, "a/camp" and "..camp" do not.
bool zCCutscene::IsPlainStageName(const zSTRING& name) {
    if (name.IsEmpty()) return false;
    if (name.find_first_of("\\/:") != std::string::npos) return false;
    if (name.find("..") != std::string::npos) return false;
    // Read as unsigned, since a plain char may be negative for letters above 127 and would then be
    // taken for a control character.
    for (unsigned char c : name)
        if (c < 0x20) return false;
    return true;
}

// Imports the vob tree named in the properties into the world of the current stage and returns its
// root, or null when there is no name, no stage or no world. The name "camp" loads
// VOBTREES\camp.vlk.
zCVob* zCCutscene::LoadStage() {
    if (!props || props->stageName.IsEmpty()) return nullptr;
    zCVob* stage = GetStage();
    if (!stage || !stage->GetHomeWorld()) return nullptr;
    if (!IsPlainStageName(props->stageName)) {
        zERR_WARNING(zSTRING("B: CS \"") + GetCSName() + "\": stage \"" + props->stageName +
                     "\" is not a plain file name; no stage is loaded");
        return nullptr;
    }
    zCWorld* world = stage->GetHomeWorld();
    zCVob* root = world->ImportVobSubtree(zSTRING("VOBTREES\\") + props->stageName + ".vlk", nullptr, 0);
    if (!root || !root->GetGlobalVobTreeNode()) return root;
    std::vector<zCTree_Vob*> stack{root->GetGlobalVobTreeNode()};
    while (!stack.empty()) {
        zCTree_Vob* node = stack.back();
        stack.pop_back();
        if (zCVob* vob = node->GetData()) {
            // The vobs of the tree, its root included, are hidden and appended as extra slots, so
            // they are held like role vobs and released by Stop. The vob list must already cover
            // the roles, otherwise a stage vob would land in the slot of a role.
            Hold(vob);
            vob->SetShowVisual(false);
            roleVobs.push_back(vob);
            roleEvMan.push_back(nullptr);
        }
        std::vector<zCTree_Vob*> kids;
        for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling()) kids.push_back(child);
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    return root;
}

const char* zCCutscene::RoleCheckResultName(int code) {
    switch (code) {
    case zCS_CHECK_OK: return "none";
    case zCS_ROLE_ERROR: return "role error";
    case zCS_ROLE_MISSING: return "role missing";
    case zCS_PLAYER_MISSING: return "player missing";
    case zCS_PLAYER_ERROR: return "player error";
    case zCS_ROLECHECK_FAILED: return "rolecheck failed";
    case zCS_MISSING_STAGE: return "missing stage";
    case zCS_MISSING_WORLD: return "missing world";
    default: return "unknown reason";
    }
}
