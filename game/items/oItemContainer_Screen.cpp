// The item screen of a container: a grid of item cells drawn as small 3D
// models through a private world, a title bar and a description box, the
// selection moved by keys and transfers between two containers open side
// by side. All open containers are kept in one list, newest first; they
// find their neighbours through it and the session draws them every frame.
#include "engine/audio/zSound.h"
#include "engine/audio/zSoundMan.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMobInter.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

int oCItemContainer::s_cellWidth = 700;
int oCItemContainer::s_cellHeight = 700;

namespace {

// Views measure in virtual units: 8192 spans the full width and the full height of the owner,
// whatever the pixel size.
constexpr int kVMax = 8192;
constexpr zRGBA kWhite{255, 255, 255, 255};
constexpr zRGBA kGrey144{144, 144, 144, 255};
constexpr zRGBA kGrey208{208, 208, 208, 255};
constexpr zRGBA kRed{255, 0, 0, 255};
constexpr int kBlendAlpha = 2;

std::vector<oCItemContainer*> s_open;  // newest first
// In these three caches -1 means "not read yet"; ResetScreenSettings brings that state back.
int s_splitSetting = -1;
int s_columnSetting = -1;
int s_rowSetting = -1;
int s_descBoxX = 0, s_descBoxY = 0;

// Without a screen view the pixel helpers assume 800 x 600, so VirtualX(70) gives 70 * 8192 / 800
// = 716 and VirtualY(70) gives 955.
int ScreenPixelWidth() { return zCView::screenView ? zCView::screenView->ToPixelX(kVMax) : 800; }
int ScreenPixelHeight() { return zCView::screenView ? zCView::screenView->ToPixelY(kVMax) : 600; }
int VirtualX(int pixels) {
    if (zCView::screenView) return zCView::screenView->ToVirtualX(pixels);
    return pixels * kVMax / 800;
}
int VirtualY(int pixels) {
    if (zCView::screenView) return zCView::screenView->ToVirtualY(pixels);
    return pixels * kVMax / 600;
}

bool Bound(int logical, int key) { return zinput && zinput->FindBinding(logical, key) != 0; }
// The key comparison comes first, so a toggle is taken just for the key being handled and stays
// pending for other keys.
bool ToggleTaken(int code, int key) { return key == code && zinput && zinput->TakeKeyToggle(code) != 0; }

// Drops its own reference once playback has started. A missing sound system or an unknown sound is
// silently skipped.
void PlayScreenSound(const char* name) {
    if (!g_soundSystem) return;
    if (zCSoundFX* sound = g_soundSystem->CreateSoundFromScript(name)) {
        g_soundSystem->Start2DSimple(sound, 0);
        sound->Release();
    }
}

// A view of the screen inside `parent`: views place and size themselves in
// their owner's units, and one without owner would keep a pixel size of 1.
zCView* NewView(zCView* parent, const char* texture, int opacity) {
    auto* view = new zCView(0, 0, kVMax, kVMax);
    if (texture) view->SetBackgroundTexture(texture);
    view->SetOpacity(opacity);
    view->SetBlendMode(kBlendAlpha);
    parent->AddChild(view);
    return view;
}

// The line height of the view's font in screen units (the view's own
// units change with its size).
int ScreenLineHeight(const zCView* view) {
    const zCTextFont* font = view->GetTextFont();
    return font ? VirtualY(font->GetHeight() - 1) : 0;
}

// Draws the view's texts inside its own rectangle: an item drawn in between
// leaves the viewport on its own (smaller) view.
void RenderTextsInside(zCView* view) {
    if (zrenderer) {
        int x = 0, y = 0, w = 0, h = 0;
        view->GetPixelRect(x, y, w, h);
        zrenderer->SetViewport(x, y, w, h);
    }
    view->RenderTexts();
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------------------

bool oCItemContainer::IsSplitScreenSetting() {
    // Read once and then served from the cache, so a changed option shows after
    // ResetScreenSettings. Without options the split screen is on.
    if (s_splitSetting < 0) s_splitSetting = zoptions ? (zoptions->GetBool("GAME", "invSplitScreen", true) ? 1 : 0) : 1;
    return s_splitSetting != 0;
}

void oCItemContainer::ResetScreenSettings() { s_splitSetting = s_columnSetting = s_rowSetting = -1; }

int oCItemContainer::MaxColumnsSetting() {
    if (s_columnSetting == -1) {
        const int value = zoptions ? zoptions->GetInt("GAME", "invMaxColumns", 5) : 5;
        // Zero or less means "no limit". 1024 stands in for it, because ComputeGrid takes the
        // smaller of this value and what fits on the screen.
        s_columnSetting = value <= 0 ? 1024 : value;
    }
    return s_columnSetting;
}

int oCItemContainer::MaxRowsSetting() {
    if (s_rowSetting == -1) {
        const int value = zoptions ? zoptions->GetInt("GAME", "invMaxRows", 0) : 0;
        s_rowSetting = value <= 0 ? 1024 : value;
    }
    return s_rowSetting;
}

const char* oCItemContainer::BackgroundTexture(int screenMode) {
    static const char* const kBacks[] = {"INV_BACK.TGA",       "INV_BACK_CONTAINER.TGA", "INV_BACK_PLUNDER.TGA",
                                         "INV_BACK_STEAL.TGA", "INV_BACK_BUY.TGA",       "INV_BACK_SELL.TGA"};
    // The mode number is used directly as index, so the order of the pictures has to follow the
    // MODE_ constants. A mode out of range gets the first picture.
    return kBacks[screenMode >= MODE_INVENTORY && screenMode <= MODE_SELL ? screenMode : 0];
}

// The script may name the font. With no game, no such symbol or an empty value, the default font
// stays.
zSTRING oCItemContainer::CountFontName() {
    zSTRING name = "FONT_DEFAULT.TGA";
    if (const zCScriptSymbol* symbol = ogame ? ogame->GetGameParser().FindSymbol("TEXT_FONT_INVENTORY") : nullptr) {
        zSTRING value;
        symbol->GetStringValue(value, 0);
        if (!value.IsEmpty()) name = value;
    }
    return name;
}

const std::vector<oCItemContainer*>& oCItemContainer::GetOpenList() { return s_open; }

// ---- open, close, activity ----------------------------------------------------------------------------

void oCItemContainer::ComputeCellSize(int screenPixelWidth, int screenPixelHeight) {
    // The scale is capped at 1: from 800 x 600 upwards a cell covers 70 pixels, below that it
    // shrinks. At 640 pixels wide the scale is 0.8, 70 pixels are 896 units and the cell gets 716
    // of them, about 56 pixels.
    const float sx = std::min(1.0f, std::max(screenPixelWidth, 1) / 800.0f);
    const float sy = std::min(1.0f, std::max(screenPixelHeight, 1) / 600.0f);
    // At least 1, because ComputeGrid divides by the cell size.
    s_cellWidth = std::max(1, static_cast<int>(static_cast<float>(VirtualX(70)) * sx));
    s_cellHeight = std::max(1, static_cast<int>(static_cast<float>(VirtualY(70)) * sy));
    s_descBoxX = static_cast<int>(300.0f * sx);
    s_descBoxY = static_cast<int>(32.0f * sy);
}

void oCItemContainer::SetupScreen(int x, int y, int screenMode) {
    (void)x, (void)y;
    // A mode outside the range from container to sell falls back to the plain inventory.
    mode = screenMode >= MODE_CONTAINER && screenMode <= MODE_SELL ? screenMode : MODE_INVENTORY;
    if (zoptions) zoptions->GetBool("GAME", "invShowArrows", true);
    marginX = marginY = 0;
    // These are just the configured upper limits. The first Draw replaces them through
    // ComputeGrid, which fits the grid to the space on the screen.
    columns = MaxColumnsSetting();
    rows = MaxRowsSetting();
    visibleCells = columns * rows;
    PlayScreenSound("INV_OPEN");
}

void oCItemContainer::CreateViews() {
    // Frees the views of an earlier opening, so that opening twice does not leak them.
    DeleteViews();
    // The whole screen, never drawn itself: it converts the other views'
    // places and sizes to pixels. It stays outside the screen view's tree,
    // which the session draws on its own.
    rootView = new zCView(0, 0, kVMax - 1, kVMax - 1);
    arrowUpView = NewView(rootView, "O.TGA", 96);
    arrowDownView = NewView(rootView, "U.TGA", 96);
    titleView = NewView(rootView, "INV_TITLE.TGA", 255);
    backView = NewView(rootView, "INV_BACK.TGA", 255);
    slotView = NewView(rootView, "INV_SLOT.TGA", 255);
    slotEquippedView = NewView(rootView, "INV_SLOT_EQUIPPED.TGA", 255);
    slotHighlightedView = NewView(rootView, "INV_SLOT_HIGHLIGHTED.TGA", 255);
    slotEquippedHighlightedView = NewView(rootView, "INV_SLOT_EQUIPPED_HIGHLIGHTED.TGA", 255);
    countView = NewView(rootView, nullptr, 255);
    infoView = NewView(rootView, "INV_DESC.tga", 255);
    // A child of the description box, not of the root, so its place and size are in the units of
    // that box.
    infoItemView = NewView(infoView, nullptr, 255);
}

void oCItemContainer::DeleteViews() {
    // The order matters: infoItemView goes before its owner infoView, and rootView, which owns the
    // rest, goes last. Setting each pointer to null makes a repeated call harmless.
    for (zCView** view :
         {&arrowUpView, &arrowDownView, &titleView, &backView, &slotView, &slotEquippedView, &slotHighlightedView,
          &slotEquippedHighlightedView, &countView, &infoItemView, &infoView, &rootView}) {
        delete *view;
        *view = nullptr;
    }
}

// Sets up the world, the views and the place in the open list, but leaves the container passive:
// it has no title, is no neighbour to others and takes no keys until something activates it.
// OpenScreenAt does both steps.
void oCItemContainer::OpenScreen(int x, int y, int screenMode) {
    ComputeCellSize(ScreenPixelWidth(), ScreenPixelHeight());
    if (renderWorld) renderWorld->Release();
    renderWorld = new zCWorld();
    // Keeps at least one full cell width inside the right edge of the screen.
    x = std::clamp(x, 0, kVMax - s_cellWidth);
    positionX = x;
    positionY = y;
    // Positions in the right half of the screen mirror the title and the grid to the right edge.
    rightSide = x > 4095;
    SetupScreen(x, y, screenMode);
    CreateViews();
    screenOpen = true;
    // Reopening keeps the container's old place in the list, and it is not entered twice.
    if (std::find(s_open.begin(), s_open.end(), this) == s_open.end()) s_open.insert(s_open.begin(), this);
    if (skipEquipped) CheckSelection();
    passive = true;
}

void oCItemContainer::OpenScreenAt(int x, int y, int screenMode) {
    OpenScreen(x, y, screenMode);
    // Must be cleared for the neighbour searches to find this container and for Deactivate to give
    // back the player's movement lock.
    passive = false;
    Activate();
}

// The views, the world and the sound belong to an open screen. Leaving the list and deactivating
// happen in any case, so a call on a closed container still ends its activity.
void oCItemContainer::Close() {
    if (screenOpen) {
        DeleteViews();
        if (renderWorld) renderWorld->Release();
        renderWorld = nullptr;
        if (zsndMan || g_soundSystem) PlayScreenSound("INV_CLOSE");
    }
    screenOpen = false;
    s_open.erase(std::remove(s_open.begin(), s_open.end(), this), s_open.end());
    Deactivate();
    mode = MODE_INVENTORY;
}

// Drops the screen without sound and without touching the input handler. The movement lock is
// given back just when this container is active and not passive.
void oCItemContainer::ForgetScreen() {
    DeleteViews();
    if (renderWorld) renderWorld->Release();
    renderWorld = nullptr;
    s_open.erase(std::remove(s_open.begin(), s_open.end(), this), s_open.end());
    if (active && !passive)
        if (oCNpc* player = oCGame::GetHero()) player->AssignMoveLock(false);
    active = false;
}

void oCItemContainer::Activate() {
    // At most one container in the list stays active. The others are switched off first because
    // their Deactivate may release the movement lock, which is then taken again below; in the
    // reverse order the player could move while the screen is active.
    for (oCItemContainer* other : s_open)
        if (other != this && other->active) other->Deactivate();
    EnableInputHandler(1);
    MoveHandlerToFront();
    active = true;
    if (oCNpc* player = oCGame::GetHero()) player->AssignMoveLock(true);
    CheckSelection();
}

void oCItemContainer::Deactivate() {
    EnableInputHandler(0);
    active = false;
    // A passive container leaves the movement lock alone here.
    if (!passive)
        if (oCNpc* player = oCGame::GetHero()) player->AssignMoveLock(false);
}

bool oCItemContainer::HasInputFocus() const { return IsInputHandlerEnabled(); }

// The result tells the caller whether the selection has passed to another container, so that it
// can stop moving its own.
bool oCItemContainer::ActivateIf(oCItemContainer* container) {
    if (!container) return false;
    container->Activate();
    return true;
}

// ---- neighbours and split screen ----------------------------------------------------------------------

oCItemContainer* oCItemContainer::GetLeftNeighbour() const {
    // Picks the outermost container on the left, not the nearest: with containers at 0, 3000 and
    // 6000, the last one gets the one at 0. Passive containers and those at the same position do
    // not count.
    oCItemContainer* found = nullptr;
    for (oCItemContainer* other : s_open)
        if (other != this && !other->passive && other->positionX < positionX &&
            (!found || other->positionX < found->positionX))
            found = other;
    return found;
}

oCItemContainer* oCItemContainer::GetRightNeighbour() const {
    oCItemContainer* found = nullptr;
    for (oCItemContainer* other : s_open)
        if (other != this && !other->passive && other->positionX > positionX &&
            (!found || other->positionX > found->positionX))
            found = other;
    return found;
}

bool oCItemContainer::IsSplitScreen() const {
    const auto splitMode = [](int m) { return m == MODE_CONTAINER || m == MODE_BUY || m == MODE_SELL; };
    // A container's own mode decides first. Otherwise it is split when its left neighbour has such
    // a mode, which is how a plain inventory to the right of a chest or a trader also gets half
    // the screen.
    if (splitMode(mode)) return IsSplitScreenSetting();
    const oCItemContainer* left = GetLeftNeighbour();
    return left && splitMode(left->mode) && IsSplitScreenSetting();
}

// ---- selection --------------------------------------------------------------------------------------

bool oCItemContainer::SelectionEquipped() const {
    const oCItem* item = GetSelectedItem();
    return item && item->TestFlags(oCItem::ITEM_ACTIVE);
}

void oCItemContainer::CheckSelection() {
    // A valid selection can stay, unless equipped items are to be skipped, which has to be tested
    // again each time.
    if (GetSelectedItem() && !skipEquipped) return;
    if (contents.empty()) {
        selection = -1;
        firstVisible = 0;
        return;
    }
    if (selection < 0) selection = firstVisible = 0;
    // After items have been removed the index may point past the end; it moves to the last item.
    if (selection >= GetNumItems()) selection = GetNumItems() - 1;
    // Looks forward first and then back for an item that is not equipped. NextItem and PrevItem
    // pass over whole runs of equipped items themselves and may return without moving, so the ten
    // tries are a cap that keeps the loops finite.
    for (int i = 0; i < 10 && SelectionEquipped(); ++i) NextItem();
    for (int i = 0; i < 10 && SelectionEquipped(); ++i) PrevItem();
}

void oCItemContainer::NextItem() {
    const int savedSelection = selection, savedFirst = firstVisible;
    if (oCItem* item = GetSelectedItem()) item->RotateForInventory(1.0f);
    const bool split = IsSplitScreen();
    const int cols = std::max(columns, 1);
    bool moved = false;
    // Steps at least once and goes on while it lands on equipped items to be skipped. Reaching the
    // end restores the saved selection and scroll position, so a vain search leaves the cursor
    // where it was.
    do {
        if (selection >= GetNumItems() - 1) {
            selection = savedSelection;
            firstVisible = savedFirst;
            break;
        }
        // In split screen the last column is the border to the neighbour: with 5 columns, going
        // right from index 4 or 9 activates the right container instead of wrapping to the next
        // row.
        if (split && selection >= 0 && selection % cols == cols - 1) {
            if (ActivateIf(GetRightNeighbour())) return;
        }
        ++selection;
        moved = true;
        // Scrolls by one whole row, so firstVisible stays a multiple of the column count. With 5
        // columns and 20 visible cells, stepping from index 19 to 20 moves it from 0 to 5.
        if (selection >= firstVisible + visibleCells) firstVisible += cols;
    } while (skipEquipped && SelectionEquipped());
    // Covers the last item in a row that is not full. With 7 items in 5 columns, index 6 is in the
    // second column, so the border test in the loop does not catch it.
    if (split && !moved) ActivateIf(GetRightNeighbour());
    // The restored item may itself be equipped; then nothing is selected until CheckSelection
    // chooses again.
    if (skipEquipped && SelectionEquipped()) {
        selection = -1;
        firstVisible = savedFirst;
    }
}

void oCItemContainer::PrevItem() {
    const int savedSelection = selection, savedFirst = firstVisible;
    if (oCItem* item = GetSelectedItem()) item->RotateForInventory(1.0f);
    const bool split = IsSplitScreen();
    const int cols = std::max(columns, 1);
    bool moved = false;
    do {
        if (selection <= 0) {
            selection = savedSelection;
            firstVisible = savedFirst;
            break;
        }
        // The first column is the border to the left neighbour: with 5 columns, going left from
        // index 5 or 10 changes container.
        if (split && selection % cols == 0) {
            if (ActivateIf(GetLeftNeighbour())) return;
        }
        --selection;
        moved = true;
        if (selection < firstVisible) firstVisible = std::max(0, firstVisible - cols);
    } while (skipEquipped && SelectionEquipped());
    // Index 0 leaves the loop before the column test, so its change to the left neighbour happens
    // here.
    if (split && !moved) ActivateIf(GetLeftNeighbour());
    if (skipEquipped && SelectionEquipped()) {
        selection = -1;
        firstVisible = savedFirst;
    }
}

void oCItemContainer::NextRow() {
    const int savedFirst = firstVisible;
    const int cols = std::max(columns, 1);
    const int last = GetNumItems() - 1;
    if (selection < last) {
        const int rowStart = selection - selection % cols;
        // With no row below, the cursor moves on by one item; otherwise it goes down a row, at
        // most to the last item. With 12 items in 5 columns, 3 goes to 8, 8 goes to 11 (13 is past
        // the end) and 10 goes to 11.
        if (rowStart + cols > last) ++selection;
        else selection = std::min(selection + cols, last);
        if (selection >= firstVisible + visibleCells) firstVisible += cols;
    }
    // Unlike NextItem this does not search on past an equipped item. It clears the selection, and
    // the CheckSelection at the start of Draw picks a new one.
    if (skipEquipped && SelectionEquipped()) {
        selection = -1;
        firstVisible = savedFirst;
    }
}

void oCItemContainer::PrevRow() {
    if (selection < 0) return;
    const int savedFirst = firstVisible;
    const int cols = std::max(columns, 1);
    if (selection > 0) {
        // In the top row there is nothing above, so the cursor moves back by one item instead.
        if (selection < cols) --selection;
        else selection = std::max(0, selection - cols);
        if (selection < firstVisible) firstVisible = std::max(0, firstVisible - cols);
    }
    if (skipEquipped && SelectionEquipped()) {
        selection = -1;
        firstVisible = savedFirst;
    }
}

// ---- transfers and keys ---------------------------------------------------------------------------

void oCItemContainer::SetTransferCount(int count) {
    // The counter has 16 bits, so larger values stop at its limits instead of wrapping: 40000 is
    // stored as 32767.
    transferCount = static_cast<int16_t>(std::clamp(count, static_cast<int>(INT16_MIN), static_cast<int>(INT16_MAX)));
}

// The sum is formed as int, so it cannot wrap before SetTransferCount clamps it.
void oCItemContainer::AddToTransferCount(int count) { SetTransferCount(static_cast<int>(transferCount) + count); }

// The step grows with the number already moved: ten steps of 1 reach 10, nine more steps of 10
// reach 100, and so on up to steps of 10000.
int oCItemContainer::TransferStep(int count) {
    if (count < 10) return 1;
    if (count < 100) return 10;
    if (count < 1000) return 100;
    if (count < 10000) return 1000;
    return 10000;
}

// Moves up to count pieces to the neighbour on the given side, negative meaning left. Returns 0 if
// there is no target, no item or the selection is a skipped equipped item.
int oCItemContainer::TransferSelection(int direction, int count) {
    if (skipEquipped && SelectionEquipped()) return 0;
    oCItemContainer* target = direction < 0 ? GetLeftNeighbour() : GetRightNeighbour();
    oCItem* item = GetSelectedItem();
    if (!target || !item) return 0;
    count = transferStacks ? std::min(count, item->GetAmount()) : 1;
    // This reference keeps the item alive through the loop, since its last piece may leave the
    // container while Contains and RemoveItem still use the pointer.
    item->AddReference();
    for (int i = 0; i < count && Contains(item); ++i) {
        oCItem* taken = RemoveItem(item, 1);
        if (!taken) break;
        target->Insert(taken);
    }
    item->Release();
    CheckSelection();
    return 1;
}

// Returns 1 when the key has been used up and 0 when others may handle it. An inactive container
// ignores all keys.
int oCItemContainer::HandleInput(int key) {
    if (!active) return 0;
    // Starts the acceleration of the transfer anew; otherwise the count carries over from call to
    // call. Bound must be tested first, as it also guards zinput against null.
    if ((Bound(KEY_ACTION, key) && zinput->IsLogicalKeyPressed(KEY_ACTION)) || ToggleTaken(CODE_MOUSE_LEFT, key))
        transferCount = 0;
    int step = TransferStep(transferCount);
    const bool smove = Bound(KEY_SMOVE, key);
    if (smove) {
        transferCount = 0;
        // Raises the step to the whole stack. The branch below cuts it back if it is larger than
        // the item's amount.
        if (GetSelectedCount() > step) step = GetSelectedCount();
    }
    oCItemContainer* left = GetLeftNeighbour();
    oCItemContainer* right = GetRightNeighbour();
    const bool hasNeighbour = left || right;
    oCNpc* player = oCGame::GetHero();
    // The inventory key closes the screen when there is no other container to switch to or when
    // both sides show at once. Otherwise it changes sides further down.
    if (Bound(KEY_END, key) || (Bound(KEY_INVENTORY, key) && (!hasNeighbour || IsSplitScreen())) ||
        ToggleTaken(CODE_MOUSE_RIGHT, key)) {
        Close();
        if (player) {
            player->CloseInventoryScreens();
            // A player still using an object sends it a change to the state one below its present
            // one. The message goes to the object's event manager or, if it has none, is released
            // here.
            if (oCMobInter* mob = player->QueryInteractMob()) {
                auto* message = new oCMobMsg(oCMobMsg::EV_STARTSTATECHANGE, player);
                message->from = mob->GetState();
                message->to = mob->GetState() - 1;
                if (zCEventManager* manager = mob->GetEventManager()) manager->ReceiveMessage(message, player);
                else message->Release();
            }
        }
        return 1;
    }
    if (Bound(KEY_ACTION, key) || smove || key == CODE_MOUSE_LEFT) {
        oCItem* item = GetSelectedItem();
        if (item && player && player->AcceptsItem(item)) {
            // For a stack of 25 and a count of 0, ten calls take 1 each, the eleventh takes 10 and
            // leaves 5, and the twelfth takes those 5. Emptying the stack resets the count, so the
            // next item starts slowly again.
            if (step < item->GetAmount()) {
                AddToTransferCount(step);
            } else {
                transferCount = 0;
                step = item->GetAmount();
            }
            if (oCItem* taken = RemoveItem(item, step)) player->StoreInInventory(taken);
            CheckSelection();
        }
        // The key counts as used even when nothing could be taken.
        return 1;
    }
    if (Bound(KEY_INVENTORY, key) && hasNeighbour && !IsSplitScreen()) {
        ActivateIf(right ? right : left);
        return 0;
    }
    if (Bound(KEY_LEFT, key) || Bound(KEY_STRAFE_LEFT, key)) PrevItem();
    else if (Bound(KEY_UP, key) || key == CODE_WHEEL_UP) PrevRow();
    else if (Bound(KEY_DOWN, key) || key == CODE_WHEEL_DOWN) NextRow();
    else if (Bound(KEY_RIGHT, key) || Bound(KEY_STRAFE_RIGHT, key)) NextItem();
    else return 0;
    return 1;
}

// ---- drawing ----------------------------------------------------------------------------------------

void oCItemContainer::ComputeGrid(int descHeight) {
    const int cw = s_cellWidth, ch = s_cellHeight;
    // One cell width is kept free for the margins. With a width of 716 this gives 7476 / 716 = 10
    // columns and a margin of (8192 - 7160) / 2 = 516. The margin is set before the split halves
    // the columns, so both halves keep the same outer edge.
    maxColumns = (kVMax - cw) / cw;
    marginX = marginY = (kVMax - maxColumns * cw) / 2;
    if (IsSplitScreen()) maxColumns /= 2;
    maxColumns = std::max(maxColumns, 2);
    columns = std::min(maxColumns, MaxColumnsSetting());
    // The height left after the margin, the title row, the description box and 30 pixels at the
    // bottom. With a cell height of 955 and a box of 2000 it is 8192 - 516 - 955 - 2000 - 409 =
    // 4312, which holds 4 rows.
    const int available = kVMax - marginY - ch - descHeight - VirtualY(30);
    maxRows = std::max(available / ch, 2);
    // The fit is at least 2 and the setting at least 1, so columns and rows are never 0 here;
    // DrawCell divides by both.
    rows = std::min(maxRows, MaxRowsSetting());
    visibleCells = columns * rows;
}

void oCItemContainer::DrawAllOpen() {
    // Walks a copy, so a change to the open list during a Draw cannot invalidate the iteration. A
    // container that has left the list meanwhile is skipped, and its pointer is compared but not
    // used.
    const std::vector<oCItemContainer*> open = s_open;
    for (oCItemContainer* container : open)
        if (std::find(s_open.begin(), s_open.end(), container) != s_open.end()) container->Draw();
}

int oCItemContainer::InfoValue(const oCItem* item) const {
    const int value = item->GetValue();
    if (mode != MODE_SELL) return value;
    const int scaled = static_cast<int>(std::lround(static_cast<double>(value) * GetTradeValueMultiplier()));
    // Something with a value sells for at least 1: at a multiplier of 0.1, a value of 4 rounds to
    // 0 and is shown as 1, while 50 is shown as 5.
    return value > 0 ? std::max(scaled, 1) : scaled;
}

void oCItemContainer::DrawTitle() {
    if (passive || name.IsEmpty() || !titleView) return;
    const oCItemContainer* left = GetLeftNeighbour();
    if (left && (left->mode == MODE_PLUNDER || left->mode == MODE_STEAL)) return;
    const zSTRING text = name + "\n";
    const int width = std::max(2 * s_cellWidth, titleView->GetTextWidth(text) + 2 * VirtualX(10));
    const int height = s_cellHeight / 2;
    const int y = marginY - VirtualY(10) + s_cellHeight / 2;
    int x = marginY - VirtualX(10);
    // Mirrors the left offset: with x = 414 and a width of 1432, the bar starts at 8192 - 1432 -
    // 414 = 6346.
    if (rightSide) x = kVMax - width - x;
    titleView->MoveTo(x, y);
    titleView->Resize(width, height);
    titleView->ClearTextLines();
    titleView->SetBackgroundTexture(BackgroundTexture(mode));
    // The mode's background is drawn first, with the old text already cleared, and the title
    // picture with the text goes over it.
    titleView->Render();
    titleView->SetBackgroundTexture("INV_TITLE.TGA");
    titleView->SetFontColor(kWhite);
    titleView->WriteTextCentered(text);
    titleView->Render();  // the picture and the text
}

void oCItemContainer::DrawItemInfo(oCItem* item, zCWorld* world) {
    if (!infoView || !item) return;
    infoView->SetBackgroundTexture(BackgroundTexture(mode));
    const int line = std::max(ScreenLineHeight(infoView), 1);
    // Nine text lines, the same height that Draw reserves when it calls ComputeGrid; the two must
    // agree or the box overlaps the grid.
    const int height = 9 * line;
    const int width = std::min(kVMax, VirtualX(20) + 10 * s_cellWidth);
    infoView->MoveTo((kVMax - width) / 2, kVMax - VirtualY(30) - height);
    infoView->Resize(width, height);
    infoView->ClearTextLines();
    // The empty box is drawn first so that the model and then the texts appear on top of it.
    infoView->Render();
    if (world && infoItemView) {
        // A square as high as the box: its width in the box's own units
        // follows the box's proportions in pixels.
        const long long pixelHeight = std::max(1LL, static_cast<long long>(height) * ScreenPixelHeight() / kVMax);
        const long long pixelWidth = std::max(1LL, static_cast<long long>(width) * ScreenPixelWidth() / kVMax);
        // On 800 x 600 a box of 7364 x 1836 units is 719 x 134 pixels, so the side is 8192 * 134 /
        // 719 = 1526 of the box's units, centred on 6666.
        const int side = static_cast<int>(std::min<long long>(kVMax, kVMax * pixelHeight / pixelWidth));
        infoItemView->MoveTo(6666 - side / 2, 0);
        infoItemView->Resize(side, kVMax);
        // The flag is shared by all items, so it is set back to true right after this draw.
        oCItem::SetInventoryRenderFlag(false);
        item->RenderToView(world, infoItemView, false);
        oCItem::SetInventoryRenderFlag(true);
    }
    zSTRING title = item->GetDescription();
    if (title.IsEmpty()) title = item->GetDisplayName();
    infoView->SetFontColor(kWhite);
    infoView->WriteTextCenteredX(kVMax * line / height / 2, title);
    for (int i = 0; i < 6; ++i) {
        // The six lines start 2.5 line heights below the top of the box, one line apart, which
        // leaves room for the title.
        const int y = static_cast<int>(static_cast<long long>(kVMax) * (5 * line / 2 + i * line) / height);
        infoView->SetFontColor(kGrey208);
        infoView->WriteText(250, y, item->GetInfoText(i));
        if (item->GetInfoCount(i) == 0) continue;
        // The last line shows the value from InfoValue; its own count just decides whether a
        // number appears at all. Numbers end at 7942, which mirrors the left margin of 250.
        const zSTRING number(i < 5 ? item->GetInfoCount(i) : InfoValue(item));
        infoView->WriteText(7942 - infoView->GetTextWidth(number), y, number);
    }
    RenderTextsInside(infoView);
}

void oCItemContainer::DrawCell(int k, oCItem* item, bool focused) {
    // The cell's place is worked out in the background view's own 8192 units and then scaled to
    // that view's size. With 5 columns, cell 7 is in column 2 of row 1, so cellX is 2 * 8192 / 5 =
    // 3276.
    const int cellX = (k % columns) * kVMax / columns, cellY = (k / columns) * kVMax / rows;
    int bx = 0, by = 0, bw = 0, bh = 0;
    backView->GetVirtualPosition(bx, by);
    backView->GetVirtualSize(bw, bh);
    const int x = bx + static_cast<int>(static_cast<long long>(cellX) * bw / kVMax);
    const int y = by + static_cast<int>(static_cast<long long>(cellY) * bh / kVMax);
    const int w = std::max(1, bw / columns), h = std::max(1, bh / rows);
    // The active container alone marks its selection, so two open side by side show one highlight
    // and one description box.
    const bool selected = item && item == GetSelectedItem() && active;
    zCView* cell = slotView;
    if (item) {
        const bool equipped = item->TestFlags(oCItem::ITEM_ACTIVE);
        cell = equipped ? (selected ? slotEquippedHighlightedView : slotEquippedView)
                        : (selected ? slotHighlightedView : slotView);
        if (selected) DrawItemInfo(item, renderWorld);
    } else if (k == 0 && focused && selection <= 0 && firstVisible <= 0) {
        // Nothing is selected in an empty container, so its first cell lights up to show where the
        // focus is.
        cell = slotHighlightedView;
    }
    cell->MoveTo(x, y);
    cell->Resize(w, h);
    cell->SetOpacity(focused ? 255 : 64);
    cell->Render();
    if (!item) return;
    oCItem::SetInventoryRenderFlag(selected);
    item->RenderToView(renderWorld, cell, selected);
    // Restores the shared flag, which was lowered for items that are not selected.
    oCItem::SetInventoryRenderFlag(true);
    ++drawnItemCells;
    countView->MoveTo(x, y);
    countView->Resize(w, h);
    countView->ClearTextLines();
    countView->SelectFontByName(CountFontName());
    const int lineHeight = countView->GetLineHeight();
    if (item->GetAmount() > 1) {
        const zSTRING amount(item->GetAmount());
        countView->SetFontColor(focused ? kWhite : kGrey144);
        // Right-aligned: the text width is taken off, so the number ends 1000 units before the
        // cell's right edge whatever its digits.
        countView->WriteText(7192 - countView->GetTextWidth(amount), 7392 - lineHeight, amount);
    }
    zSTRING keyText;
    oCNpc* player = oCGame::GetHero();
    if (item->GetMainFlag() == oCItem::ITEM_KAT_RUNE && player && player->QuerySpellBook()) {
        const int slot = player->QuerySpellBook()->GetKeyByItem(item);
        // Keys 1 and 2 are shown for the equipped weapons below, so the spell slots count from 3:
        // slot 0 shows 3.
        if (slot >= 0 && slot < 10) keyText = zSTRING(slot + 3);
    } else if (item->TestFlags(oCItem::ITEM_ACTIVE) && item->GetMainFlag() == oCItem::ITEM_KAT_NF) {
        keyText = "1";
    } else if (item->TestFlags(oCItem::ITEM_ACTIVE) && item->GetMainFlag() == oCItem::ITEM_KAT_FF) {
        keyText = "2";
    }
    if (!keyText.IsEmpty()) {
        countView->SetFontColor(kRed);
        countView->WriteText(countView->GetTextWidth(keyText) + 100, 4100 - lineHeight / 2, keyText);
    }
    RenderTextsInside(countView);
}

// The order matters: the selection is checked against the present contents, then the font is
// chosen, because its line height gives the box height that ComputeGrid needs, and the title and
// cells use the resulting grid.
void oCItemContainer::Draw() {
    drawnItemCells = 0;
    if (!screenOpen || !backView) return;
    CheckSelection();
    const oCItemContainer* left = GetLeftNeighbour();
    // Beside a container being plundered or stolen from, this one is not drawn at all.
    if (left && (left->mode == MODE_PLUNDER || left->mode == MODE_STEAL)) return;
    infoView->SelectFontByName(CountFontName());
    const int descHeight = 9 * ScreenLineHeight(infoView);
    ComputeGrid(descHeight);
    DrawTitle();
    const bool focused = HasInputFocus();
    // Two grids fit side by side when each takes at most half of the possible columns. With 10
    // possible, a grid of 5 is drawn even without focus, but a grid of 8 needs the focus.
    if (IsSplitScreen() || maxColumns / 2 >= columns || focused) {
        const int available = kVMax - marginY - s_cellHeight - descHeight - VirtualY(30);
        backView->SetBackgroundTexture(BackgroundTexture(mode));
        backView->SetOpacity(focused ? 255 : 64);
        // Centres the rows that would fit, not those in use, so a smaller row setting keeps the
        // same top edge. With 4312 available and 4 rows of 955, the offset is 246.
        const int y = marginY + s_cellHeight + (available - maxRows * s_cellHeight) / 2;
        // The two sides mirror each other: a margin of 516 and 5 columns of 716 give x = 414 on
        // the left and 4198 on the right, whose right edge at 7778 is again 414 from the border.
        const int x = rightSide ? VirtualX(10) + kVMax - columns * s_cellWidth - marginX : marginX - VirtualX(10);
        backView->MoveTo(x, y);
        backView->Resize(columns * s_cellWidth, rows * s_cellHeight);
        backView->Render();
        if (selection >= GetNumItems()) {
            selection = GetNumItems() - 1;
            CheckSelection();
        }
        // Back by whole rows until the selection shows: the grid's rows keep
        // starting at multiples of the column count, as the keys assume.
        while (selection >= 0 && selection < firstVisible) firstVisible = std::max(0, firstVisible - columns);
        for (int k = 0; k < visibleCells; ++k) {
            oCItem* item = GetItem(firstVisible + k);
            DrawCell(k, item, focused);
        }
    }
    // Drawing the cells and texts leaves the viewport on small views, so it is set back to the
    // whole screen for what is drawn next.
    if (zrenderer && zCView::screenView) {
        int x = 0, y = 0, w = 0, h = 0;
        zCView::screenView->GetPixelRect(x, y, w, h);
        zrenderer->SetViewport(x, y, w, h);
    }
}
