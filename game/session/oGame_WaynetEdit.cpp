// The waynet editing keys: with the mode on (Ctrl+U) a developer builds the
// world's waypoint network by hand where the player stands. N makes a
// waypoint, C makes one joined to the last, W joins the two selected ones,
// Ctrl+D and Shift+D delete, B renames, A corrects the heights.
#include "engine/foundation/zObjectFactory.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

namespace {

enum : int {
    kKeyW = 17,
    kKeyE = 18,
    kKeyA = 30,
    kKeyD = 32,
    kKeyC = 46,
    kKeyB = 48,
    kKeyN = 49,
    kLeftCtrl = 29,
    kLeftShift = 42,
};

constexpr int kCheckInputLength = 8;
constexpr int kNameInputLength = 30;

// The two selections (one reference each) and the next name.
zCWaypoint* s_waypoints[2] = {nullptr, nullptr};
zSTRING s_nextName = "A";

zSTRING ViewLineInput(int maxLength, const zSTRING& initial) {
    zCView* screen = zCView::screenView;
    if (!screen) return initial;
    zCView view(0, 0, 2048, screen->GetLineHeight(), VIEW_WINDOW);
    view.SelectFont(screen->GetTextFont());
    screen->AddChild(&view);
    const zSTRING text = view.InputText(maxLength, initial);
    screen->RemoveChild(&view);
    return text;
}

void Select(int which, zCWaypoint* waypoint) {
    zCWaypoint*& slot = s_waypoints[which];
    if (slot == waypoint) return;
    if (waypoint) waypoint->AddReference();
    if (slot) slot->Release();
    slot = waypoint;
}

// A selection that the world's net no longer holds counts as none.
zCWaypoint* Selected(int which, zCWayNet* net) {
    zCWaypoint* waypoint = s_waypoints[which];
    return waypoint && net && net->HasWaypoint(waypoint) ? waypoint : nullptr;
}

void AdvanceName() {
    auto first = static_cast<unsigned char>(s_nextName[0]);
    // The names run on past "Z"; the character code skips the string end.
    ++first;
    if (first == 0) first = 1;
    s_nextName[0] = static_cast<char>(first);
}

}  // namespace

void oCGame::ResetWaynetEditState() {
    Select(0, nullptr);
    Select(1, nullptr);
    s_nextName = "A";
}

namespace {

// A new waypoint with its vob where the player stands, facing its way.
zCWaypoint* CreateEditWaypoint(zCWorld& world, zCWayNet& net, oCNpc& player) {
    auto* vob = new zCVobWaypoint();
    vob->SetObjectName(s_nextName);
    vob->SetCollDet(false);
    world.InsertVob(vob);
    vob->SetWorldPos(player.GetWorldPos());
    vob->FaceDirection(player.GetForwardDir());
    zCWaypoint* waypoint = theObjectFactory->NewWaypoint();
    waypoint->InitFromVob(vob);
    waypoint->SetName(s_nextName);
    AdvanceName();
    vob->Release();
    net.InsertWaypoint(waypoint);
    return waypoint;
}

}  // namespace

int oCGame::WaynetEditKeys(int key) {
    const bool ctrl = zinput && zinput->IsKeyDown(kLeftCtrl);
    const bool shift = zinput && zinput->IsKeyDown(kLeftShift);
    zCWayNet* net = world ? world->GetWayNet() : nullptr;
    oCNpc* player = GetHero();
    zCWaypoint* first = Selected(0, net);
    zCWaypoint* second = Selected(1, net);

    switch (key) {
    case kKeyW:
        if (ctrl) {
            waynetEditMode = false;
            zCView::WriteToMessageView("< Waynet - Mode aus >\n");
        } else if (net && first && second) {
            net->CreateWay(first, second);
        }
        return 1;
    case kKeyE:
        if (first) ViewLineInput(kCheckInputLength, "");
        return 1;
    case kKeyA:
        if (net) net->CorrectHeights();
        return 1;
    case kKeyD:
        if (!net || !first) return 1;
        if (ctrl) {
            // The selections let the deleted waypoint go with it.
            if (second == first) Select(1, nullptr);
            Select(0, nullptr);
            net->DeleteWaypoint(first);
        } else if (shift && second) {
            net->DeleteWay(first, second);
        }
        return 1;
    case kKeyC:
        if (first && net && world && player) {
            zCWaypoint* made = CreateEditWaypoint(*world, *net, *player);
            Select(1, made);
            net->CreateWay(first, made);
            Select(0, made);
        }
        return 1;
    case kKeyB:
        if (first) {
            // An empty input keeps the name (a waypoint needs one).
            const zSTRING name = ViewLineInput(kNameInputLength, first->GetName());
            if (!name.IsEmpty()) first->SetName(name);
        }
        return 1;
    case kKeyN:
        if (net && world && player) Select(0, CreateEditWaypoint(*world, *net, *player));
        return 1;
    default: return 0;
    }
}
