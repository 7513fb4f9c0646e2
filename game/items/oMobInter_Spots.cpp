// The interactive object's spots (model nodes named "ZS_POS..."), the
// search for a free spot, placing the user, the access check with its
// required item, condition and reservation, the user's body state and the
// object routines that switch objects by scheme.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <cfloat>
#include <cmath>

namespace {

// PrepareSpots has no use for this limit; FindFreeSpot, PlaceNpcAtSpot and CanInteractWith share
// it, so that a spot accepted by the access check is also accepted when the user is placed.
constexpr float kSpotSearchDistance = 150.0f;
constexpr int kBsClimb = 9;
constexpr int kBsSit = 11;
constexpr int kBsLie = 12;
constexpr int kBsMobInteract = 15;
constexpr int kBsMobInteractInterrupt = 16;

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// A script call to the player (its own event queue runs it).
void TellPlayer(oCNpc* player, const char* function) {
    // CanInteractWith and SearchFreePosition run the same code for a probe and for a real attempt,
    // so the player's messages are held back here, in one place.
    if (oCMobInter::IsProbing()) return;
    zCEventManager* manager = player->GetEventManager();
    if (!manager) return;
    manager->ReceiveMessage(new oCMsgManipulate(oCMsgManipulate::EV_CALLSCRIPT, zSTRING(function), -1), player);
}

// The interaction item counts as held too, so an item CanInteractWith has just assigned passes its
// second check.
bool HoldsInstance(oCNpc* npc, int instance) {
    const oCItem* item = npc->QueryInteractItem();
    return npc->HoldsItemOfInstance(instance) || (item && item->GetInstanceIndex() == instance);
}

// Siblings are walked by the loop and children by recursion, the node itself before its children.
// The next sibling is read only after the visit, so a visitor must not take the node out of the
// tree.
template <class F>
void VisitTree(zCTree_Vob* node, F&& visit) {
    for (; node; node = static_cast<zCTree_Vob*>(node->GetNextSibling())) {
        if (auto* mob = zDYNAMIC_CAST<oCMobInter>(node->GetData())) visit(mob);
        VisitTree(static_cast<zCTree_Vob*>(node->GetFirstChild()), visit);
    }
}

zCTree_Vob* FirstNode(zCWorld* world) {
    return world ? static_cast<zCTree_Vob*>(world->GetGlobalVobTree()->GetFirstChild()) : nullptr;
}

}  // namespace

// ---- spots ------------------------------------------------------------------------------------------

void oCMobInter::PrepareSpots() {
    if (!GetHomeWorld()) return;
    const zVECTOR3 position = GetWorldPos();
    const bool samePlace = position.x == lastSetupPos.x && position.y == lastSetupPos.y && position.z == lastSetupPos.z;
    // Spots are kept while somebody uses the object, even if it has moved, because the list also
    // records who stands where. An empty list is scanned again on the next call.
    if ((samePlace && !spots.empty()) || npcsCurrent >= 1) return;
    lastSetupPos = position;
    // oTMobSpot has no destructor, so clear() alone would drop the user pointers without giving
    // their references back.
    for (oTMobSpot& spot : spots) FreeSpot(spot);
    spots.clear();
    npcsMax = npcsNeeded = 0;
    zCModel* model = GetModel();
    zCModelPrototype* proto = model ? model->GetModelProto() : nullptr;
    if (proto) {
        for (const zTModelProtoNode* node : proto->nodeList) {
            const zSTRING& name = node->nodeName;
            if (name.find("ZS_POS") == zSTRING::npos) continue;
            oTMobSpot spot;
            spot.trafo = GetNodeWorldMatrix(model->FindNodeByName(name));
            spot.nodeName = name;
            spot.distance = name.find("DIST") != zSTRING::npos;
            // Only nodes with "NPC" in the name raise the user counts. Three "ZS_POS" nodes, two
            // of them with "NPC", give three spots but npcsMax and npcsNeeded of 2.
            if (name.find("NPC") != zSTRING::npos) {
                ++npcsMax;
                ++npcsNeeded;
            }
            spots.insert(spots.begin(), spot);
        }
    }
    // This also applies without a model: one user is then allowed by count, but there is no spot
    // to find.
    if (npcsMax == 0) npcsMax = npcsNeeded = 1;
}

bool oCMobInter::IsSpotBlocked(oCNpc* npc, const zVECTOR3& spot) {
    zCWorld* world = GetHomeWorld();
    if (!world) return false;
    const zVECTOR3 from = npc->GetWorldPos();
    const zVECTOR3 ray = (spot - from) * 0.95f;
    std::vector<zCVob*> ignore{npc};
    return world->RayCastAny(from, ray, &ignore, 0) != 0;
}

// The result points into `spots` and is valid only until PrepareSpots rebuilds the list. A full
// object yields null even for a character that already has a spot; otherwise its own spot is
// returned without a distance or ray test.
oTMobSpot* oCMobInter::SearchFreePosition(oCNpc* npc, float maxDistance) {
    if (!npc || npcsCurrent >= npcsMax) return nullptr;
    oTMobSpot* best = nullptr;
    float bestDistance = FLT_MAX;
    bool tooFar = false;
    bool blocked = false;
    const zVECTOR3 at = npc->GetWorldPos();
    for (oTMobSpot& spot : spots) {
        if (spot.npc == npc) return &spot;
        if (spot.npc) continue;
        const zVECTOR3 d = spot.Position() - at;
        const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
        // Distances stay squared. Testing this first saves the ray for spots that cannot win, and
        // on a tie the spot earlier in the list stays.
        if (distance >= bestDistance) continue;
        // The ray is tested before the range, so a spot that is both blocked and too far counts
        // only as blocked.
        if (!spot.distance && IsSpotBlocked(npc, spot.Position())) {
            blocked = true;
            continue;
        }
        // Only players are bound by the range, and not at "DIST" spots. With 150 the limit is
        // 22500: a player 160 away (25600) is refused, while an NPC is accepted from there.
        if (npc->IsAnyPlayer() && !spot.distance && distance > maxDistance * maxDistance) {
            tooFar = true;
            continue;
        }
        best = &spot;
        bestDistance = distance;
    }
    if (best) return best;
    // Too far wins over blocked when different spots failed for different reasons. If every spot
    // is merely taken, the player is told nothing.
    if (npc->IsAnyPlayer() && (tooFar || blocked))
        TellPlayer(npc, tooFar ? "PLAYER_MOB_TOO_FAR_AWAY" : "PLAYER_MOB_WRONG_SIDE");
    return nullptr;
}

int oCMobInter::FindFreeSpot(oCNpc* npc, zVECTOR3& position) {
    PrepareSpots();
    oTMobSpot* spot = SearchFreePosition(npc, kSpotSearchDistance);
    if (!spot) return 0;
    position = spot->Position();
    return 1;
}

void oCMobInter::PlaceNpcAtSpot(oCNpc* npc) {
    oTMobSpot* spot = SearchFreePosition(npc, kSpotSearchDistance);
    if (!spot) return;
    const bool inPhase = npc->IsInMovementPhase();
    if (inPhase) npc->FinishMovementPhase();
    const zVECTOR3 own = npc->GetWorldPos();
    // A "DIST" spot gives only a radius: the user stays on its own side of the object and is moved
    // onto that circle. With the centre at (0, 0) and the spot at (30, 40), r is 50, and a
    // character at (0, 100) lands at (0, 50), facing the centre.
    if (spot->distance) {
        const zVECTOR3 center = GetWorldPos();
        const zVECTOR3 spotPos = spot->Position();
        const float r = std::hypot(spotPos.x - center.x, spotPos.z - center.z);
        zVECTOR3 u(own.x - center.x, 0, own.z - center.z);
        const float length = std::hypot(u.x, u.z);
        // A character exactly over the centre has no direction, so +z is taken instead of dividing
        // by zero.
        u = length > 0.0f ? zVECTOR3(u.x / length, 0, u.z / length) : zVECTOR3(0, 0, 1);
        npc->SetCollDet(false);
        npc->SetWorldPos(zVECTOR3(center.x + r * u.x, own.y, center.z + r * u.z));
        npc->FacePositionLevel(center);
        npc->SetCollDet(true);
    } else {
        // The matrix supplies the facing but also the spot's height, so the position is set again
        // with the character's own y.
        npc->SetWorldMatrix(spot->trafo);
        npc->SetWorldPos(zVECTOR3(spot->trafo.GetPosition().x, own.y, spot->trafo.GetPosition().z));
    }
    npc->AddReference();
    spot->npc = npc;
    if (inPhase) npc->StartMovementPhase();
}

// ---- access -----------------------------------------------------------------------------------------

bool oCMobInter::s_probing = false;

// The previous flag is put back rather than cleared, so a probe made inside another probe does not
// end the outer one.
bool oCMobInter::IsUsableBy(oCNpc* npc) {
    const bool outer = s_probing;
    s_probing = true;
    const bool usable = CanInteractWith(npc);
    s_probing = outer;
    return usable;
}

// Outside a probe this is more than a question: it can drop a reservation, message the player and
// assign the required item. One current user is enough to refuse, whatever npcsMax says.
bool oCMobInter::CanInteractWith(oCNpc* npc) {
    if (!npc || IsDestroyed()) return false;
    const bool player = npc->IsAnyPlayer();
    if (npcsCurrent >= 1) {
        if (player) TellPlayer(npc, "PLAYER_MOB_ANOTHER_IS_USING");
        return false;
    }
    if (GetPhysicsEnabled()) return false;
    if (!player) {
        // Reservations bind NPCs only. An NPC that gets past this line uses the reservation up,
        // its own included, even if a later check refuses it.
        if (reservedNpc && reservedNpc != npc && ztimer.totalMillis < reservedUntil) return false;
        if (!s_probing) {
            if (reservedNpc) reservedNpc->Release();
            reservedNpc = nullptr;
        }
    }
    // The search reads `spots` and npcsMax, which PrepareSpots fills, so this order matters.
    PrepareSpots();
    if (!SearchFreePosition(npc, kSpotSearchDistance)) return false;
    const int item = GetUseWithItem();
    if (item > 0 && s_probing) {
        // An NPC takes the item from its pack or has it made; the player
        // needs it in hand or in the pack.
        if (!HoldsInstance(npc, item) && player && !npc->FindInventoryItem(item, 1)) return false;
    } else if (item > 0) {
        if (!player && !HoldsInstance(npc, item)) {
            oCItem* taken = npc->FindInventoryItem(item, 1) ? npc->WithdrawFromInventoryByInstance(item, 1) : nullptr;
            if (taken) {
                npc->AssignInteractItem(taken);
            } else if (auto* world = zDYNAMIC_CAST<oCWorld>(GetHomeWorld())) {
                if (auto* made = zDYNAMIC_CAST<oCItem>(world->CreateVob(oCWorld::kKindItem, item))) {
                    npc->AssignInteractItem(made);
                    made->Release();
                }
            }
        }
        if (!HoldsInstance(npc, item)) {
            if (player && npc->FindInventoryItem(item, 1)) {
                npc->AssignInteractItem(npc->WithdrawFromInventoryByInstance(item, 1));
            } else {
                if (player) {
                    zCModel* model =
                        npc->GetVisual() && npc->GetVisual()->GetClassDescriptor() == zCModel::GetStaticClassDef()
                            ? static_cast<zCModel*>(npc->GetVisual())
                            : nullptr;
                    // While "T_DONTKNOW" is still running the message is not sent again, so
                    // repeated attempts do not pile up script calls.
                    if (!model || !model->IsAnimationRunning("T_DONTKNOW")) TellPlayer(npc, "PLAYER_MOB_MISSING_ITEM");
                }
                return false;
            }
        }
    }
    if (!conditionFunc.IsEmpty()) {
        zCScriptParser* parser = GameParser();
        if (!parser) return false;
        // SELF is shared by the scripts, so the character bound before is remembered and bound
        // again after the call. If none was bound, SELF ends up unbound.
        oCNpc* remembered = nullptr;
        if (zCScriptSymbol* self = parser->FindSymbol("SELF"))
            if (zCScriptBlock* block = self->GetBoundObject())
                remembered = block->GetOwnerAs<oCNpc>(&oCNpc::scriptKind);
        parser->BindInstance("SELF", npc->GetScriptBlock());
        const int* result = parser->CallScriptFunctionByName(conditionFunc.Upper());
        parser->BindInstance("SELF", remembered ? remembered->GetScriptBlock() : nullptr);
        return result && *result != 0;
    }
    return true;
}

// The lists are tried in table order and the first hit wins. A word matches anywhere in the
// scheme: "BED,BENCH" splits into "BED" and "BENCH", and the second matches a scheme "BENCHBIG".
// Blanks are not trimmed.
int oCMobInter::BodyStateForScheme(const zSTRING& scheme) {
    static const struct {
        const char* list;
        int bodyState;
    } kLists[] = {
        {"MOB_NOTINTERRUPTABLE", kBsMobInteract}, {"MOB_SIT", kBsSit}, {"MOB_LIE", kBsLie}, {"MOB_CLIMB", kBsClimb}};
    zCScriptParser* parser = GameParser();
    if (!parser) return kBsMobInteractInterrupt;
    for (const auto& entry : kLists) {
        const zCScriptSymbol* symbol = parser->FindSymbol(entry.list);
        if (!symbol) continue;
        zSTRING words;
        symbol->GetStringValue(words, 0);
        size_t start = 0;
        while (start <= words.size()) {
            size_t end = words.find(',', start);
            if (end == zSTRING::npos) end = words.size();
            const zSTRING word = words.substr(start, end - start);
            // An empty word would be found in every scheme, so it ends the list; words after a
            // double comma are not read.
            if (word.IsEmpty()) break;
            if (scheme.find(word) != zSTRING::npos) return entry.bodyState;
            start = end + 1;
        }
    }
    return kBsMobInteractInterrupt;
}

void oCMobInter::SetNpcBodyState(oCNpc* npc) {
    if (npc) npc->EnterBodyState(BodyStateForScheme(GetSchemeName()));
}

// The new reference is taken before the old one is released, so renewing for the same character
// cannot drop its last reference. A null character clears the reservation.
void oCMobInter::Reserve(float millis, oCNpc* npc) {
    if (npc) npc->AddReference();
    if (reservedNpc) reservedNpc->Release();
    reservedNpc = npc;
    reservedUntil = ztimer.totalMillis + millis;
}

// A yes to an NPC also removes the reservation; a yes to a player leaves it in place.
bool oCMobInter::IsAvailableFor(oCNpc* npc) {
    if (npc && npc->IsAnyPlayer()) return true;
    if (reservedNpc && reservedNpc != npc && ztimer.totalMillis < reservedUntil) return false;
    if (reservedNpc) reservedNpc->Release();
    reservedNpc = nullptr;
    return true;
}

// ---- object routines -----------------------------------------------------------------------------

void oCMobInter::SetMobRoutineState(int s) {
    // Compared before tmpState is overwritten. A repeated wish of 1 is skipped only if the object
    // really is in state 1; if it has gone back to 0, the wish counts again.
    tmpStateChanged = !(s == tmpState && s == state);
    tmpState = static_cast<int8_t>(s);
}

namespace {

// Only wishes of 0 and 1 act: 1 triggers from state 0, and 0 untriggers from any state above 0.
void SwitchTowards(oCMobInter* mob, int s) {
    zCEventManager* manager = mob->GetEventManager();
    if (!manager) return;
    if (s == 1 && mob->GetState() == 0) manager->OnTrigger(mob, mob);
    else if (s == 0 && mob->GetState() > 0) manager->OnUntrigger(mob, mob);
}

}  // namespace

int oCMobInter::ApplyMobRoutine(zCWorld* world, const zSTRING& name, int s) {
    int switched = 0;
    VisitTree(FirstNode(world), [&](oCMobInter* mob) {
        if (mob->GetScemeName() != name) return;
        mob->SetMobRoutineState(s);
        if (!mob->tmpStateChanged) return;
        SwitchTowards(mob, s);
        mob->tmpStateChanged = false;
        ++switched;
    });
    return switched;
}

void oCMobInter::ApplyPendingMobRoutines(zCWorld* world) {
    VisitTree(FirstNode(world), [](oCMobInter* mob) {
        if (!mob->tmpStateChanged) return;
        // Only the latest wish is applied, as each SetMobRoutineState overwrites the one before.
        SwitchTowards(mob, mob->tmpState);
        mob->tmpStateChanged = false;
    });
}

void oCMobInter::SetRoutineState(int wanted, bool later) {
    SetMobRoutineState(wanted);
    // With `later` the flag stays set, and that is how ApplyPendingMobRoutines finds this object.
    if (!tmpStateChanged || later) return;
    tmpStateChanged = false;
    SwitchTowards(this, wanted);
}
