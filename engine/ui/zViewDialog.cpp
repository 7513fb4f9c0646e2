/*
 * Runs a keyboard and mouse driven choice list on top of a dialog view. AddChoice appends lines
 * and ClearChoices empties them; Activate shows the list and turns input on. HandleInput then
 * moves the selection, and UpdateSelection recolours the lines and scrolls the selected one into
 * view. Confirming hides the list and sets finished while selected keeps the chosen index, until
 * Deactivate clears finished and switches input off.
 */
#include "engine/ui/zViewDialog.h"

#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"

zCLASS_DEFINITION(zCViewDialog, zCViewPrint, 0, 0) zCLASS_DEFINITION(zCViewDialogChoice, zCViewDialog, 0, 0)

    namespace {
    // Logical keys of the key bindings.
    constexpr int kKeyUp = 3, kKeyDown = 4, kKeyAction = 5, kKeyWeapon = 8, kKeyInventory = 15;
    constexpr int kWheelUp = 522, kWheelDown = 523, kMouseLeft = 524, kReturn = 28;

    // Without an input object no binding matches, so only the fixed key codes work.
    bool Bound(int logical, int key) { return zinput && zinput->FindBinding(logical, key); }

}  // namespace

zCViewDialog::zCViewDialog() { Setup(nullptr, 0, VIEW_FX_NONE, VIEW_FX_NONE, 500, 500, zSTRING()); }

zCViewDialog::~zCViewDialog() { EnableInputHandler(0); }

zCViewDialogChoice::~zCViewDialogChoice() { ClearChoices(); }

// The prefix is the zero-based index, so the first numbered choice reads "0. ". Each addition
// moves the selection back to the first choice.
void zCViewDialogChoice::AddChoice(const zSTRING& text, int numbered) {
    AddLine(numbered ? zSTRING(std::to_string(count) + ". ") + text : text);
    ++count;
    selected = 0;
    UpdateSelection();
}

void zCViewDialogChoice::ClearChoices() {
    count = 0;
    selected = -1;
    firstVisible = 0;
    scrollX = scrollY = 0;
    ClearLines();
}

void zCViewDialogChoice::Activate() {
    isClosed = 1;
    active = 1;
    finished = 0;
    Show();
    EnableInputHandler(1);
    MoveHandlerToFront();
}

void zCViewDialogChoice::Deactivate() {
    finished = 0;
    active = 0;
    Hide();
    EnableInputHandler(0);
}

void zCViewDialogChoice::DrawLines() {
    const float elapsed = zCView::ElapsedRealTime();
    for (size_t i = static_cast<size_t>(std::max(0, firstVisible)); i < lines.size(); ++i) {
        zCViewPrintLine* line = lines[i];
        if (line->timed) {
            line->timer -= elapsed;
            if (line->timer <= 0) {
                RemoveLine(line);
                // Steps back so the loop's increment lands on the same slot again; at index 0 the
                // unsigned value wraps round and returns to 0.
                --i;
                continue;
            }
        }
        PrintLine(line);
    }
}

int zCViewDialogChoice::HandleInput(int key) {
    if (!active) return 0;
    if (Bound(kKeyUp, key) || key == kWheelUp) {
        // Wraps round: with three choices, up from 0 gives 2.
        if (count > 0) selected = selected <= 0 ? count - 1 : selected - 1;
    } else if (Bound(kKeyDown, key) || key == kWheelDown) {
        if (count > 0) selected = selected >= count - 1 ? 0 : selected + 1;
    } else if (Bound(kKeyAction, key) || key == kReturn || key == kMouseLeft) {
        Hide();
        active = 0;
        finished = 1;
        return 1;
    } else if (Bound(kKeyInventory, key) || Bound(kKeyWeapon, key)) {
        // Consumed without effect while the list is active.
        return 1;
    } else if (key >= 2 && key <= 11) {
        // Matches the numbers AddChoice prints: key 2 picks index 1, key 10 index 9 and key 11
        // index 0. An index beyond the list leaves the selection alone.
        const int index = key == 11 ? 0 : key - 1;
        if (index < count) selected = index;
    } else {
        return 0;
    }
    UpdateSelection();
    return 1;
}

void zCViewDialogChoice::UpdateSelection() {
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        lines[static_cast<size_t>(i)]->colored = 1;
        lines[static_cast<size_t>(i)]->color = i == selected ? colorSelected : colorGrayed;
    }
    const auto heightOf = [this](size_t i) {
        const zCTextFont* f = lines[i]->font ? lines[i]->font : settings.font;
        return f ? f->GetHeight() : 0;
    };
    while (firstVisible > selected && firstVisible > 0) {
        if (lines[static_cast<size_t>(firstVisible)]->font) scrollY += heightOf(static_cast<size_t>(firstVisible));
        --firstVisible;
    }
    int left, top, right, bottom;
    GetTextRect(left, top, right, bottom);
    // Drops lines from the top until the selected one fits. With 20-pixel lines, a 60-pixel area
    // and selected 3, firstVisible goes from 0 to 1. It stops at the selected line even if that
    // alone is too tall.
    for (;;) {
        if (selected < 0 || firstVisible >= static_cast<int>(lines.size()) || firstVisible >= selected) break;
        int total = 0;
        for (int i = firstVisible; i <= selected && i < static_cast<int>(lines.size()); ++i)
            total += heightOf(static_cast<size_t>(i));
        if (top + total <= bottom) break;
        if (lines[static_cast<size_t>(firstVisible)]->font) scrollY -= heightOf(static_cast<size_t>(firstVisible));
        ++firstVisible;
    }
}
