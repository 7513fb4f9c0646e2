/*
 * Binds a world object to a script instance of class C_ITEM and draws it. BindScriptInstance lets
 * the script fill the item's block, then derives flags, damage, visual and object name from it;
 * the queries read that block. A mesh is loaded when the item enters a world without one, while a
 * .VLK visual brings in a small tree of objects below the item. Archives store the instance name,
 * so reading binds again and, in a savegame, then puts back the saved amount and flags.
 * RenderToView poses the item, places the camera and draws it in a separate world.
 */
#include "game/items/oItem.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zVobLightSet.h"
#include "engine/script/zParser.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWorld.h"
#include "game/combat/oDamage.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cmath>
#include <vector>

zCLASS_DEFINITION_SCRIPTED(oCItem, oCVob, 0, 0, "C_ITEM")

const char oCItem::scriptKind = 0;
bool oCItem::s_inventoryRender = true;
bool oCItem::s_readingArchive = false;

namespace {

// The script the class facts below were taken from; a new script checks again.
const zCScriptParser* s_checkedParser = nullptr;
int s_itemClassIndex = -1;
std::vector<int> s_itemInstances;

}  // namespace

zCScriptParser* oCItem::Parser() { return ogame ? &ogame->GetGameParser() : nullptr; }

void oCItem::ResetScriptInfo() {
    // Clearing the pointer makes the next binding gather the facts again, also when a new script
    // was loaded into the same parser object, which comparing pointers would not show.
    s_checkedParser = nullptr;
    s_itemClassIndex = -1;
    s_itemInstances.clear();
}

oCItem::oCItem() { ResetToDefaults(); }

oCItem::oCItem(const zSTRING& instanceName, int newAmount) {
    ResetToDefaults();
    zCScriptParser* parser = Parser();
    BindScriptInstance(parser ? parser->FindSymbolIndex(instanceName) : -1, newAmount);
}

// The instance list belongs to s_checkedParser, so it is used only while that is still the
// session's parser.
oCItem::~oCItem() {
    // Script instances that still name this item forget it.
    if (zCScriptParser* parser = Parser(); parser && scriptBlock.PeekHandle() && parser == s_checkedParser)
        parser->UnbindObject(s_itemInstances, &scriptBlock);
}

void oCItem::ResetToDefaults() {
    scriptBlock.Clear();
    instanceIndex = -1;
    scriptBlock.SetInt(OFS_MAINFLAG, -1);
    amount = 1;
    vobType = zVOB_TYPE_ITEM;
    SelectCollObjectKind(&zCCollObjectPoint::kind);
    SetZBias(1);
}

void oCItem::BindScriptInstance(int index, int newAmount) {
    zCScriptParser* parser = Parser();
    if (parser && parser != s_checkedParser) {
        s_checkedParser = parser;
        s_itemClassIndex = parser->FindSymbolIndex("C_ITEM");
        s_itemInstances.clear();
        parser->CollectInstancesOfClass("C_ITEM", s_itemInstances);
        // A script class of another size is reported; binding goes on.
        const int size = parser->GetClassSize("C_ITEM");
        if (s_itemClassIndex >= 0 && size != static_cast<int>(kScriptBlockSize))
            zERR_FAULT(zSTRING("U: ITEM: Class - size not compatible : C_ITEM / CPP - size : ") +
                       zSTRING(static_cast<int>(kScriptBlockSize)) + " / Script - size : " + zSTRING(size));
    }
    // Only instances of the item class run on the item block: any other
    // symbol counts as unknown.
    if (!parser || index < 0 || !parser->IsInstanceOfClass(index, "C_ITEM")) {
        // Without an instance the item still carries its amount, but GetInstanceName is empty and
        // oCNpcInventory::Insert does not list it.
        instanceIndex = -1;
        amount = newAmount;
        return;
    }
    instanceIndex = index;
    // Runs the instance's script code on the block. The steps below read what it set, so none of
    // them may come before it.
    parser->InitInstanceObjectAt(index, &scriptBlock);
    // The kind bits are flag bits too. A main flag the instance left at its
    // -1 default names no kind and would set every flag bit.
    if (GetMainFlag() != 0xFFFFFFFFu) AddFlags(GetMainFlag());
    amount = newAmount;

    uint32_t damage[kNumDamageTypes];
    for (int i = 0; i < kNumDamageTypes; ++i) damage[i] = static_cast<uint32_t>(GetDamage(i));
    DistributeDamageOverTypes(static_cast<uint32_t>(GetDamageTypeMask()), damage, GetDamageTotal());
    for (int i = 0; i < kNumDamageTypes; ++i) scriptBlock.SetInt(OFS_DAMAGE, static_cast<int32_t>(damage[i]), U(i));

    const zSTRING visual = GetVisualName().Upper();
    scriptBlock.SetString(OFS_VISUAL, visual);
    // Searched in upper case, so ".vlk" in the script counts too; a bare ".VLK" without a name
    // before it is ignored.
    const size_t vlk = visual.find(".VLK");
    if (vlk != std::string::npos && vlk > 0 && !s_readingArchive) ImportWorldVisual(visual);

    vobType = zVOB_TYPE_ITEM;
    if (zCScriptSymbol* symbol = parser->GetSymbolByIndex(index)) Rename(symbol->name);
}

void oCItem::ImportWorldVisual(const zSTRING& fileName) {
    // The item itself stays without a mesh and shows the objects below it instead.
    zCVob::SetVisual(static_cast<zCVisual*>(nullptr));
    SetCollDet(false);
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    if (!world) return;
    // The file is named by its full path below the world directory; the
    // current directory stays as it is.
    zSTRING path = fileName;
    if (zoptions) path = zoptions->GetDirectoryText(DIR_WORLD) + fileName;
    // Puts the item into the world's tree just long enough to hang the file's objects below it.
    // The qualified name calls the zCWorld version directly, past any override in oCWorld.
    zCTree_Vob* node = world->zCWorld::InsertVobUnder(this, world->GetGlobalVobTree());
    SetWorldPos(zVECTOR3(0, 0, 0));
    if (zCVob* root = node ? world->ImportVobSubtree(path, node, 0) : nullptr) {
        root->SetCollDet(false);
        root->SetWorldPos(zVECTOR3(0, 0, 0));
        // The root was moved to the origin first, so the item takes over its turn but not its
        // place in the file.
        SetWorldMatrix(root->GetEffectiveMatrix());
    }
    // The item and what it brought leave the world together; the tree below
    // the item stays with it.
    if (GetHomeWorld()) world->DetachVobSubtree(this);
}

// no caller here: the world editor binds a placed item to a script instance
int oCItem::ApplyScriptInstance(const zSTRING& name, int index) {
    if (!name.empty()) {
        zCScriptParser* parser = Parser();
        index = parser ? parser->FindSymbolIndex(name) : -1;
    }
    BindScriptInstance(index, 1);
    return 1;
}

// no caller here: the world editor shows the script instance of an item
int oCItem::QueryScriptInstance(zCScriptSymbol*& symbol, int& index) {
    zCScriptParser* parser = Parser();
    symbol = parser && instanceIndex >= 0 ? parser->GetSymbolByIndex(instanceIndex) : nullptr;
    index = instanceIndex;
    return 1;
}

zSTRING oCItem::GetInstanceName() const {
    zCScriptParser* parser = Parser();
    if (!parser || instanceIndex < 0) return zSTRING();
    zCScriptSymbol* symbol = parser->GetSymbolByIndex(instanceIndex);
    return symbol ? symbol->name : zSTRING();
}

zSTRING oCItem::QueryInstanceName() { return GetInstanceName(); }

// ---- queries ----------------------------------------------------------------------------------------

zSTRING oCItem::GetInfoText(int i) const {
    return InRange(i, kNumInfoLines) ? scriptBlock.GetString(OFS_TEXT, U(i)) : zSTRING();
}

int oCItem::GetInfoCount(int i) const { return InRange(i, kNumInfoLines) ? scriptBlock.GetInt(OFS_COUNT, U(i)) : 0; }

int oCItem::GetValue() const {
    double v = scriptBlock.GetInt(OFS_VALUE);
    // With a value of 100, condition 99 of 100 gives 99 / 100 = 0 and so 0, 100 of 100 gives 100,
    // and 200 of 100 gives 200. A maximum of 0 or less leaves the value as it is.
    const int maximum = scriptBlock.GetInt(OFS_CONDITION_MAX);
    // The whole-number quotient: an item below its full condition is worth 0.
    if (maximum > 0) v *= static_cast<double>(scriptBlock.GetInt(OFS_CONDITION) / maximum);
    return static_cast<int>(std::ceil(v));
}

int oCItem::SumDamage() const {
    int sum = 0;
    for (int i = 0; i < kNumDamageTypes; ++i) sum += GetDamage(i);
    return sum;
}

void oCItem::CopyDamageTo(oCItem* other) const {
    if (!other) return;
    other->scriptBlock.SetInt(OFS_DAMAGETYPE, GetDamageTypeMask());
    other->scriptBlock.SetInt(OFS_DAMAGETOTAL, GetDamageTotal());
    for (int i = 0; i < kNumDamageTypes; ++i) other->scriptBlock.SetInt(OFS_DAMAGE, GetDamage(i), U(i));
}

void oCItem::CopyDamageArray(int* out) const {
    if (!out) return;
    for (int i = 0; i < kNumDamageTypes; ++i) out[i] = GetDamage(i);
}

int oCItem::GetProtectionTotal() const {
    int sum = 0;
    for (int i = 0; i < kNumDamageTypes; ++i) sum += GetProtection(i);
    return sum;
}

int oCItem::GetFoodEffect(int& outAmount) const {
    outAmount = 0;
    // Result 10 means no effect was found. A positive food amount gives 0 at once; otherwise the
    // first positive change of attribute 0, 2 or 4 counts: changes of 5 to attribute 1 and 8 to
    // attribute 2 give 2 with amount 8. With result 10 outAmount may hold a value of 0 or less, so
    // callers go by the result.
    if (!TestFlags(ITEM_FOOD)) return 10;
    outAmount = scriptBlock.GetInt(OFS_FOOD_AMOUNT);
    if (outAmount > 0) return 0;
    for (uint32_t k = 0; k < 3; ++k) {
        const int attribute = scriptBlock.GetInt(OFS_CHANGE_ATR, k);
        if (attribute != 0 && attribute != 2 && attribute != 4) continue;
        outAmount = scriptBlock.GetInt(OFS_CHANGE_VALUE, k);
        if (outAmount > 0) return attribute;
    }
    return 10;
}

int oCItem::GetStateFunction(int state) const {
    if (!InRange(state, 4)) return -1;
    const int function = scriptBlock.GetFunc(OFS_ON_STATE, U(state));
    // Index 0 also counts as no function.
    return function > 0 ? function : -1;
}

zSTRING oCItem::GetVisualChangeName() const {
    zSTRING name = scriptBlock.GetString(OFS_VISUAL_CHANGE).Upper();
    const size_t asc = name.find(".ASC");
    // Cuts only the four characters: "BODY.ASC" gives "BODY".
    if (asc != std::string::npos && asc > 0) name.erase(asc, 4);
    return name;
}

// ---- world --------------------------------------------------------------------------------------------

void oCItem::EnsureVisual() {
    if (GetVisual()) return;
    const zSTRING name = GetVisualName();
    // A .VLK name is a world file, not a mesh; ImportWorldVisual deals with it when the item is
    // bound.
    if (name.empty() || name.find(".VLK") != std::string::npos) return;
    zCVob::SetVisual(name);
}

void oCItem::SetVisual(zCVisual* newVisual) {
    zCVob::SetVisual(newVisual);
    // Chosen again after the base call, so the item keeps colliding as a point whichever visual it
    // gets.
    SelectCollObjectKind(&zCCollObjectPoint::kind);
}

void oCItem::OnEnterWorld(zCWorld* world) {
    EnsureVisual();
    oCVob::OnEnterWorld(world);
    SetCollDet(true);
    PutToSleep(true);
    SetStaticVob(false);
    EnablePhysics(false);
    // Physics was just switched off; gravity is set ready for whoever switches it on.
    if (zCPhysicsBody* body = GetPhysicsBody()) body->SetGravityEnabled(true);
}

void oCItem::OnLeaveWorld(zCWorld* world) {
    oCVob::OnLeaveWorld(world);
    // An AI does not survive leaving a world; an item that is put back needs a new one.
    AttachAI(nullptr);
}

// ---- archive ------------------------------------------------------------------------------------------

void oCItem::WriteToArchive(zCArchiver& arc) {
    // A mesh visual comes back from VISUAL: the archive holds none.
    zCVisual* kept = nullptr;
    if (GetVisualName().find(".VLK") == std::string::npos && GetVisual()) {
        kept = GetVisual();
        // Taking the visual off drops the item's own reference, so this one keeps it alive until
        // it is set again below.
        kept->AddReference();
        zCVob::SetVisual(static_cast<zCVisual*>(nullptr));
    }
    oCVob::WriteToArchive(arc);
    // The name is stored, not the index, because symbol indices can change when the scripts are
    // compiled anew.
    arc.WriteString("itemInstance", GetInstanceName());
    if (kept) {
        zCVob::SetVisual(kept);
        kept->Release();
    }
    if (arc.InSaveGame()) {
        arc.WriteInt("amount", amount);
        arc.WriteInt("flags", static_cast<int>(GetFlags()));
    }
}

void oCItem::ReadFromArchive(zCArchiver& arc) {
    oCVob::ReadFromArchive(arc);
    zSTRING name;
    arc.ReadString("itemInstance", name);
    // When the script no longer knows the instance, this name is what the block keeps.
    scriptBlock.SetString(OFS_NAME, name);
    zCScriptParser* parser = Parser();
    const int index = parser ? parser->FindSymbolIndex(name) : -1;
    if (index >= 0 && parser->IsInstanceOfClass(index, "C_ITEM")) {
        s_readingArchive = true;
        BindScriptInstance(index, 1);
        s_readingArchive = false;
    } else {
        instanceIndex = -1;
    }
    if (arc.InSaveGame()) {
        int value = 0;
        if (arc.ReadInt("amount", value)) amount = value;
        // Must follow the binding, which sets the script's own flags; the stored word replaces
        // them, with marks such as ITEM_ACTIVE.
        if (arc.ReadInt("flags", value)) SetFlagWord(static_cast<uint32_t>(value));
    }
}

// ---- drawing ----------------------------------------------------------------------------------------

int oCItem::Render(zTRenderContext& renderContext) {
    // Render option bit 1: the inventory drawing, never for items in a body slot.
    constexpr uint8_t kInventoryOption = 2;
    if (!TestFlags(ITEM_INSLOT) && s_inventoryRender) renderContext.flags |= kInventoryOption;
    else renderContext.flags &= static_cast<uint8_t>(~kInventoryOption);
    // Metal and glass shine: environment mapping for this drawing only
    // (melee weapons never shine).
    constexpr int kMaterialMetal = 2, kMaterialGlass = 5;
    const int material = GetSoundMaterial();
    auto* mesh = zDYNAMIC_CAST<zCProgMeshProto>(GetVisual());
    if ((material != kMaterialMetal && material != kMaterialGlass) || !mesh || GetMainFlag() == ITEM_KAT_NF)
        return oCVob::Render(renderContext);
    struct Saved {
        zCMaterial* material;
        bool envMapping;
        float strength;
    };
    std::vector<Saved> saved;
    for (int i = 0; i < mesh->GetNumSubMeshes(); ++i) {
        zCMaterial* m = mesh->GetSubMeshMaterial(i);
        if (!m) continue;
        saved.push_back({m, m->GetFlag(zCMaterial::FLAG_ENV_MAPPING), m->environmentalMappingStrength});
        float strength = 1.0f;
        switch (m->GetMatGroup()) {
        case zMAT_GROUP_STONE: strength = 0.6f; break;
        case zMAT_GROUP_WOOD: strength = 0.2f; break;
        case zMAT_GROUP_EARTH: strength = 0.5f; break;
        default: break;
        }
        m->SetFlag(zCMaterial::FLAG_ENV_MAPPING, true);
        // The metal factor 0.8 or glass factor 0.4 scales the group's strength: stone on a metal
        // item gives 0.6 * 0.8 = 0.48, wood on a glass item 0.2 * 0.4 = 0.08.
        m->environmentalMappingStrength = strength * (material == kMaterialMetal ? 0.8f : 0.4f);
    }
    const int result = oCVob::Render(renderContext);
    for (const Saved& s : saved) {
        s.material->SetFlag(zCMaterial::FLAG_ENV_MAPPING, s.envMapping);
        s.material->environmentalMappingStrength = s.strength;
    }
    return result;
}

void oCItem::RotateForInventory(float factor) {
    // Starting from no rotation makes the pose the same however often it is set; without this the
    // turns would add up from frame to frame.
    ClearLocalRotation();
    const int rx = scriptBlock.GetInt(OFS_INV_ROT_X), ry = scriptBlock.GetInt(OFS_INV_ROT_Y),
              rz = scriptBlock.GetInt(OFS_INV_ROT_Z);
    const zVECTOR3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    // One non-zero script angle is enough to replace the built-in pose for the kind. The factor
    // scales the angles in both cases, so 0.5 gives half the turn.
    if (rx || ry || rz) {
        TurnAroundWorldAxis(x, static_cast<float>(rx) * factor);
        TurnAroundWorldAxis(y, static_cast<float>(ry) * factor);
        TurnAroundWorldAxis(z, static_cast<float>(rz) * factor);
        return;
    }
    struct Turn {
        const zVECTOR3* axis;
        float degrees;
    };
    std::vector<Turn> turns;
    // The turns are applied in the listed order, and the order matters: each is about a fixed
    // world axis, so swapping two gives another pose.
    switch (GetMainFlag()) {
    case ITEM_KAT_NONE: turns = {{&x, -25}, {&z, -45}}; break;
    case ITEM_KAT_NF:
        if (TestFlags(ITEM_SHIELD)) turns = {{&x, -90}, {&z, -90}};
        else if (TestFlags(ITEM_SWD)) turns = {{&x, -90}, {&z, -45}};
        else turns = {{&x, -90}, {&z, -135}};
        break;
    case ITEM_KAT_FF: turns = {{&x, 90}, {&z, 45}}; break;
    case ITEM_KAT_MUN: turns = {{&z, -135}}; break;
    case ITEM_KAT_ARMOR: turns = {{&x, 360}}; break;
    case ITEM_KAT_FOOD:
    case ITEM_KAT_MAGIC: turns = {{&y, -90}, {&x, -35}}; break;
    case ITEM_KAT_DOCS: turns = {{&x, 90}}; break;
    case ITEM_KAT_POTIONS: turns = {{&y, 90}}; break;
    case ITEM_KAT_RUNE: turns = {{&x, -90}}; break;
    default: break;
    }
    for (const Turn& turn : turns) TurnAroundWorldAxis(*turn.axis, turn.degrees * factor);
}

void oCItem::SpinInInventory(float frameMillis) {
    // Adds to the current rotation on each call, so the item must not be reset by
    // RotateForInventory between frames.
    if (scriptBlock.GetInt(OFS_INV_ANIMATE) == 0) return;
    // The visual's own main axis when it has an oriented box; else the
    // longest side of the box (the first of equal lengths).
    zVECTOR3 axis(1, 0, 0);
    if (const zTOrientedBox3D* oriented = GetVisual() ? GetVisual()->GetOrientedBox() : nullptr) {
        axis = oriented->axis[0];
    } else {
        const zTAlignedBox3D box = GetLocalBBox();
        const zVECTOR3 size = box.maxs - box.mins;
        // Sides of 10, 10 and 4 leave the x axis; 4, 10 and 10 choose y, because only y accepts a
        // tie with z.
        if (size.y > size.x && size.y >= size.z) axis = zVECTOR3(0, 1, 0);
        else if (size.z > size.x && size.z > size.y) axis = zVECTOR3(0, 0, 1);
    }
    // Scaled by the frame time, so the speed does not depend on the frame rate: 50 ms turn by 1,
    // 20 ms by 0.4.
    TurnAroundLocalAxis(axis, 0.02f * frameMillis);
}

void oCItem::PlaceInventoryCamera(zCViewCamera* camera, bool spinning) {
    if (!camera) return;
    const zCVob* framed = this;
    bool child = false;
    // An item without a mesh, as after ImportWorldVisual, is framed by its first child instead,
    // and its distance is doubled below.
    if (!GetVisual() && GetGlobalVobTreeNode() && GetGlobalVobTreeNode()->GetFirstChild() &&
        GetGlobalVobTreeNode()->GetFirstChild()->GetData()) {
        framed = GetGlobalVobTreeNode()->GetFirstChild()->GetData();
        child = true;
    }
    camera->SetFieldOfViewX(45.0f);
    const zTAlignedBox3D local = framed->GetLocalBBox();
    const zTAlignedBox3D world = framed->GetBBox3DWorld();
    const float ex = (local.maxs.x - local.mins.x) * 0.5f;
    float ey = (local.maxs.y - local.mins.y) * 0.5f;
    const float ez = (local.maxs.z - local.mins.z) * 0.5f;
    const float hx = (world.maxs.x - world.mins.x) * 0.5f;
    float hy = (world.maxs.y - world.mins.y) * 0.5f;
    const uint32_t kind = GetMainFlag();
    if (kind == ITEM_KAT_MAGIC && TestFlags(ITEM_AMULET)) {
        // The change of hy puts the camera 4 units below the middle of the box; ey changes only
        // the distance.
        ey -= 4.0f;
        hy -= 4.0f;
        if (TestFlags(ITEM_DROPPED)) {
            ey -= 0.5f;
            hy -= 0.5f;
        }
    }
    // sin(90 - h) / sin(h) with h = 22.5 taken in radians.
    float d = std::sqrt(ex * ex + ey * ey + ez * ez) * 2.0506f;
    // The script's zoom is a percentage and replaces the factor for the kind: 150 gives 1.5.
    // Without it, half sides of 3, 4 and 0 give 5 * 2.0506 = 10.253, and a potion is seen from
    // 10.253 * 1.45 = 14.87.
    if (const int zoom = GetInvZoom()) {
        d *= static_cast<float>(zoom) * 0.01f;
    } else {
        switch (kind) {
        case ITEM_KAT_NONE:
        case ITEM_KAT_POTIONS: d *= 1.45f; break;
        case ITEM_KAT_NF:
        case ITEM_KAT_FF:
        case ITEM_KAT_MUN:
        case ITEM_KAT_DOCS: d *= 1.35f; break;
        case ITEM_KAT_FOOD:
        case ITEM_KAT_RUNE: d *= 1.5f; break;
        case ITEM_KAT_MAGIC: d *= TestFlags(ITEM_DROPPED) ? 2.0f : 1.0f; break;
        default: break;
        }
    }
    if (spinning) d *= 0.8f;
    if (child) d *= 2.0f;
    if (zoptions)
        if (const float scale = zoptions->GetFloat("ENGINE", "zInventoryItemsDistanceScale", 0.0f); scale != 0.0f)
            d *= scale;
    if (zCVob* eye = camera->GetCameraVob()) {
        eye->ClearWorldRotation();
        // The camera stands level with the middle of the world box, unturned, at a negative z; the
        // distance is measured from z = 0, so the item has to stand at the origin, where
        // RenderToView puts it.
        eye->SetWorldPos(zVECTOR3(world.mins.x + hx, world.mins.y + hy, -std::fabs(d)));
    }
}

void oCItem::RenderToView(zCWorld* renderWorld, zCViewBase* view, bool spinning) {
    if (!renderWorld) return;
    zCViewCamera camera;
    auto* eye = new zCVob();
    const int32_t keptLightRange = zTVobLightSet::cameraLightRange;
    // Keeps the item alive while it enters and leaves the private world; the matching Release has
    // to stay last.
    AddReference();
    SetWorldPos(zVECTOR3(0, 0, 0));
    if (spinning) SpinInInventory(ztimer.frameMillis);
    else RotateForInventory(1.0f);
    renderWorld->InsertVob(this);
    renderWorld->InsertVob(eye);
    camera.SetCameraVob(eye);
    zTVobLightSet::cameraLightRange = 5000;
    // The view first: the field of view set by the placing then takes the
    // view's own proportions (a camera without view assumes 4:3, which
    // would stretch an item in a square cell by a third).
    if (view) camera.BindView(view);
    PlaceInventoryCamera(&camera, spinning);
    // The largest float, so however far the placing moved the camera, nothing is cut off behind.
    camera.SetFarClipDistance(3.4028235e38f);
    // Drawn in another world at the frame number the private world is at
    // now, the item would count as drawn already.
    SetLastTimeDrawn(renderWorld->GetBspTree()->frameCounter - 1);
    // The item stands on whatever the view drew under it: the private
    // world's sky only resets the depth, it paints nothing.
    if (zCSkyControler* sky = renderWorld->PickSkyControler()) sky->SetFillBackground(0);
    const int keptMode = zrenderer ? zrenderer->GetRenderMode() : 0;
    if (zrenderer) zrenderer->SelectRenderMode(1);
    // The former value is put back rather than 0, so a caller that already suppressed event
    // processing keeps it suppressed.
    const int keptSuppress = zCEventManager::s_suppressProcessing;
    zCEventManager::s_suppressProcessing = 1;
    renderWorld->Render(camera);
    zCEventManager::s_suppressProcessing = keptSuppress;
    if (zrenderer) zrenderer->SelectRenderMode(keptMode);
    // The camera is a local object; a pointer to it left in activeCam would dangle after the
    // return.
    if (zCViewCamera::activeCam == &camera) zCViewCamera::activeCam = nullptr;
    renderWorld->DetachVob(eye);
    renderWorld->DetachVob(this);
    eye->Release();
    zTVobLightSet::cameraLightRange = keptLightRange;
    Release();
}
