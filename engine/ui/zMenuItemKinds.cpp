// The six kinds of menu item: text, slider, input field, choice, button, list.
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zMenuItem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kKeyHome = 199, kKeyPageUp = 201, kKeyEnd = 207, kKeyPageDown = 209;

// A blank that caused a line break ends up at the front of the next line, and this cuts it off.
// Only spaces count, not tabs. An empty or all-blank line needs its own case, because substr must
// not be given npos as a start.
zSTRING StripLeadingBlanks(const zSTRING& s) {
    const size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? zSTRING() : zSTRING(s.substr(first));
}

}  // namespace

// ---------------------------------------------------------------------------
// Text

zCMenuItemText::zCMenuItemText(const zSTRING& instanceName) : zCMenuItem(instanceName) {
    ClearFlags(FLAG_CENTER_LINES);
}

// Settles which mode the item runs in. Mode 2 wraps and scrolls fullText; mode 1 shows one of
// several parts separated by '|'; otherwise mode stays as it was. A stored option entry replaces
// the script's line before this choice, so a '|' in the entry counts too. Wrapping goes first: a
// wrapped text that contains '|' is not split.
void zCMenuItemText::InitValue() {
    zCMenuItem::SetTextLine(GetTextLine(0), 0, false);
    fullText = GetTextLine(0);
    if (HasOption() && zoptions->EntryExists(script.optionSection, script.optionKey.c_str()))
        fullText = zoptions->GetString(script.optionSection, script.optionKey, "");
    if (HasFlag(ITEM_WRAPPED_TEXT)) {
        mode = 2;
    } else if (fullText.find('|') != std::string::npos) {
        mode = 1;
        SetFullText(fullText);
    }
}

void zCMenuItemText::SetFullText(const zSTRING& text) {
    fullText = text;
    // Separators plus one: "a|b|c" gives 3, and a text without '|' gives 1.
    partCount = static_cast<int>(std::count(text.begin(), text.end(), '|')) + 1;
    if (partCount > 1) mode = 1;
    SetTextLine(GetTextLine(0), 0, false);
}

void zCMenuItemText::SetTextLine(const zSTRING& text, int index, bool draw) {
    // The old wrapping no longer holds. The -1 in linesPerPage also tells HandleInput that there
    // is nothing to scroll until UpdateText has wrapped the new text in mode 2.
    firstLine = 1;
    linesPerPage = -1;
    totalLines = -1;
    needsWrap = true;
    if (mode == 1) {
        // The text is a part number counted from 0 here. With 3 parts, "7" is clamped to 2, and
        // zMenuWord, which counts from 1, is asked for word 3. The inner max keeps the upper bound
        // from falling below 0 when partCount is 0, as std::clamp needs ordered bounds.
        int n = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
        n = std::clamp(n, 0, std::max(0, partCount - 1));
        zCMenuItem::SetTextLine(zMenuWord(fullText, n + 1, "|"), index, draw);
    } else {
        // The text is drawn (and wrapped) inside the base operation already.
        if (index == 0) {
            fullText = text;
            FormatText(fullText);
        }
        zCMenuItem::SetTextLine(text, index, draw);
        fullText = GetTextLine(0);
    }
}

// Only the first entry is used; an empty list sets an empty line.
void zCMenuItemText::SetTextLines(const std::vector<zSTRING>& list, bool draw) {
    SetTextLine(list.empty() ? zSTRING() : list.front(), 0, draw);
}

// Breaks fullText into lines of up to 8100 units, filling each as far as it goes. A pass takes one
// delimiter or the run up to the next delimiter, so rest shrinks by at least one character and the
// loop ends. A word wider than a whole line is not split but gets a line of its own.
void zCMenuItemText::WrapText() {
    if (!innerView) return;
    zSTRING rest = fullText, line;
    wrapped.clear();
    int room = 8100;
    const std::string delims = " \n\t";
    while (!rest.empty()) {
        size_t len = delims.find(rest[0]) != std::string::npos ? 1 : rest.find_first_of(delims);
        if (len == std::string::npos) len = rest.size();
        zSTRING token = rest.substr(0, len);
        // Measured before tab and newline are replaced, so the width taken from room is that of
        // the original character.
        const int width = innerView->GetTextWidth(token);
        rest.erase(0, len);
        if (token == "\t") token = " ";
        else if (token == "\n") token.clear();
        // An emptied token stands for a newline and forces the break. A token exactly as wide as
        // the room left moves down too: with room at 300, a word 300 wide starts the next line,
        // and room becomes 8100 - 300 = 7800.
        if (token.empty() || width >= room) {
            wrapped.push_back(StripLeadingBlanks(line));
            line.clear();
            room = 8100;
        }
        line += token;
        room -= width;
    }
    // The last line has no break after it and is stored here. An empty text therefore still gives
    // one empty line, and totalLines is at least 1.
    wrapped.push_back(StripLeadingBlanks(line));
    const int lh = std::max(1, innerView->GetLineHeight());
    linesPerPage = std::max(1, 8100 / lh);
    totalLines = static_cast<int>(wrapped.size());
    // Starts at the last full page, so the end of a long text shows first: 25 lines at 10 per page
    // give firstLine 16. A text that fits on one page starts at 1.
    firstLine = std::max(1, totalLines - linesPerPage + 1);
    needsWrap = false;
}

void zCMenuItemText::UpdateText() {
    if (!owner || !innerView) return;
    ApplyLook();
    if (mode != 2) {
        zCMenuItem::UpdateText();
        return;
    }
    ClearTextLines();
    innerView->ClearTextLines();
    // Wrapping is put off until the text is drawn, because WrapText measures with innerView and
    // gives up without one.
    if (needsWrap) WrapText();
    const int lh = std::max(1, innerView->GetLineHeight());
    linesPerPage = std::max(1, 8100 / lh);
    int y = 0;
    // firstLine counts from 1, the wrapped lines from 0. Drawing stops before a line would reach
    // 8100.
    for (int i = firstLine - 1; i >= 0 && i < static_cast<int>(wrapped.size()) && y + lh < 8100; ++i) {
        if (HasFlag(ITEM_TEXT_CENTRED)) innerView->WriteTextCenteredX(y, wrapped[static_cast<size_t>(i)]);
        else innerView->WriteText(0, y, wrapped[static_cast<size_t>(i)]);
        y += lh;
    }
    if (totalLines > 1 && totalLines > linesPerPage) {
        // Both divisions round up. 25 lines at 10 per page are 3 pages; firstLine 16 gives page 25
        // / 10 = 2 and 1500 / 24 = 62 percent, and firstLine 25 gives page 3 and 100 percent. The
        // test for more than one line keeps the last division from dividing by 0.
        const int pages = (totalLines + linesPerPage - 1) / linesPerPage;
        const int page = (firstLine + linesPerPage - 1) / linesPerPage;
        const int percent = (firstLine * 100 - 100) / (totalLines - 1);
        WriteTextCenteredX(8192 - script.marginY,
                           zSTRING(page) + "/" + zSTRING(pages) + "  (" + zSTRING(percent) + "%)");
    }
}

int zCMenuItemText::HandleInput(int key) {
    if (TakeEditKey(key)) return 1;
    // A negative count means that no wrapped text has been laid out, so the base class decides
    // about the key.
    if (linesPerPage < 0) return zCMenuItem::HandleInput(key);
    // The very last line may be scrolled to the top, so the limit is totalLines and not the last
    // full page. With 25 lines at 10 per page, page down from 16 gives 26, which is clamped to 25.
    // A text that fits on one page has the limit 1 and stays put.
    const int maxFirst = linesPerPage < totalLines && totalLines >= 1 ? totalLines : 1;
    const int logical = zinput ? zinput->GetLogicalKeyOfCode(key) : 0;
    if (logical == GAME_UP) key = KEY_UPARROW;
    else if (logical == GAME_DOWN) key = KEY_DOWNARROW;
    int first = firstLine;
    switch (key) {
    case MOUSE_WHEELUP: first -= 2; break;
    case MOUSE_WHEELDOWN: first += 2; break;
    case kKeyHome: first = 1; break;
    case KEY_UPARROW: first -= 1; break;
    case kKeyPageUp: first -= linesPerPage; break;
    case kKeyEnd: first = maxFirst; break;
    case KEY_DOWNARROW: first += 1; break;
    case kKeyPageDown: first += linesPerPage; break;
    default: return zCMenuItem::HandleInput(key);
    }
    first = std::clamp(first, 1, maxFirst);
    if (first != firstLine) {
        firstLine = first;
        UpdateText();
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Slider

zCMenuItemSlider::zCMenuItemSlider(const zSTRING& instanceName) : zCMenuItem(instanceName) {
    SetFlags(FLAG_CENTER_LINES);
}

zCMenuItemSlider::~zCMenuItemSlider() { delete thumb; }

// The number of steps comes from the script; zero or less becomes 1, so that ChangeValue can
// divide by it.
float zCMenuItemSlider::Steps() const { return script.kindValues[0] > 0.0f ? script.kindValues[0] : 1.0f; }

void zCMenuItemSlider::InitValue() {
    zCMenuItem::InitValue();
    if (HasOption()) {
        value = zoptions->GetFloat(script.optionSection, script.optionKey, value);
        // Writing the value back makes sure that the entry exists, since OpenIn reads it again
        // with a default of 0.
        zoptions->SetFloat(script.optionSection, script.optionKey, value, Temporary());
    }
    const float steps = Steps();
    // value is a fraction of the range and position a whole number of steps: 10 steps and a value
    // of 0.5 give stepWidth 799 and position 5.
    stepWidth = steps > 1.0f ? static_cast<int>(7991.0f / steps) : 7992;
    position = static_cast<int>(steps * value);
}

// Puts the middle of the thumb at stepWidth * position + 100, for example 799 * 5 + 100 = 4095, by
// taking off half its width. The height it sits at is kept.
void zCMenuItemSlider::PlaceThumb() {
    if (!thumb) return;
    int x1, y1, x2, y2;
    thumb->GetVirtualRect(x1, y1, x2, y2);
    thumb->MoveTo(stepWidth * position - (x2 - x1) / 2 + 100, y1);
}

void zCMenuItemSlider::OpenIn(zCView* parent) {
    if (HasOption()) {
        value = zoptions->GetFloat(script.optionSection, script.optionKey, 0.0f);
        zoptions->SetFloat(script.optionSection, script.optionKey, value, Temporary());
    }
    zCMenuItem::OpenIn(parent);
    if (!shown || !innerView) return;
    const int w = innerView->ToVirtualX(16), h = innerView->ToVirtualY(16);
    // The slider owns the thumb, which lives from OpenIn to Close. Deleting it first covers a
    // second OpenIn without a Close between.
    delete thumb;
    thumb = new zCViewWindow(0, (8192 - h) / 2, w, (8192 - h) / 2 + h, VIEW_WINDOW);
    innerView->AddChild(thumb);
    thumb->ClearFlags(FLAG_CENTER_LINES);
    if (!script.kindTexts[0].empty()) thumb->SetBackgroundTexture(script.kindTexts[0]);
    thumbWidth = w;
    position = static_cast<int>(Steps() * value);
    PlaceThumb();
}

// Without a thumb the item is not open, and value stays as it is. The position stops at both ends
// even when wrap is set, which is only handed to the base class. With 10 steps, going from
// position 5 by 1 gives 6 and a value of 0.6; the option is written only if the value changed.
bool zCMenuItemSlider::ChangeValue(int step, bool wrap) {
    zCMenuItem::ChangeValue(step, wrap);
    if (!thumb) return false;
    const float steps = Steps();
    position = std::clamp(position + step, 0, static_cast<int>(steps));
    PlaceThumb();
    const float newValue = static_cast<float>(position) / steps;
    if (newValue != value && HasOption())
        zoptions->SetFloat(script.optionSection, script.optionKey, newValue, Temporary());
    value = newValue;
    return true;
}

void zCMenuItemSlider::Close() {
    delete thumb;  // leaves the inner view
    thumb = nullptr;
    zCMenuItem::Close();
}

int zCMenuItemSlider::HandleInput(int key) {
    if (TakeEditKey(key)) return 1;
    // Started as a modal item, the slider's loop ends on these keys.
    if (IsModalRunning() && (key == KEY_ESCAPE || key == KEY_RETURN || key == MOUSE_BUTTONRIGHT)) SetModalEnd();
    return 1;
}

void zCMenuItemSlider::SetActiveInput(bool on) {
    SetActive(on);
    EnableInputHandler(on ? 1 : 0);
}

// Stays in the loop until HandleInput calls SetModalEnd. Active state and input handler go on and
// off together around it.
bool zCMenuItemSlider::RunModal() {
    SetActiveInput(true);
    RunModalLoop();
    SetActiveInput(false);
    return false;
}

// ---------------------------------------------------------------------------
// Input field

zCMenuItemInput::zCMenuItemInput(const zSTRING& instanceName) : zCMenuItem(instanceName) {}

// Reports each key as handled, whether or not TakeEditKey took it.
int zCMenuItemInput::HandleInput(int key) {
    TakeEditKey(key);
    return 1;
}

void zCMenuItemInput::InitValue() {
    zCMenuItem::InitValue();
    if (HasOption() && zoptions->EntryExists(script.optionSection, script.optionKey.c_str())) {
        const zSTRING text = zoptions->GetString(script.optionSection, script.optionKey, "");
        zCMenuItem::SetTextLine(text, 0, false);
        zoptions->SetString(script.optionSection, script.optionKey, text, Temporary());
    }
}

void zCMenuItemInput::OpenIn(zCView* parent) {
    zCMenuItem::OpenIn(parent);
    if (shown && owner) Refresh();
}

bool zCMenuItemInput::RunModal() {
    cancelled = false;
    active = true;
    zCMenu* top = zCMenu::GetTopMenu();
    if (top) top->SetInfoText(script.captions[1]);
    UpdateText();
    EnableInputHandler(1);
    MoveHandlerToFront();
    OnModalStart();
    const zSTRING before = GetTextLine(0);
    // "---" stands for an empty field. The edit then starts from an empty text, and "---" is put
    // back if it is still empty. As that happens before the comparison with the old line,
    // confirming an untouched empty field writes no option.
    const bool fromEmpty = before == "---";
    zSTRING text = fromEmpty ? zSTRING() : before;
    const bool accepted = ProcessText(text, 80);
    cancelled = !accepted;
    if (fromEmpty && text.empty()) text = "---";
    // A cancelled edit writes nothing.
    if (accepted && text != before && HasOption())
        zoptions->SetString(script.optionSection, script.optionKey, text, Temporary());
    zCMenuItem::SetTextLine(text, 0, false);
    OnModalEnd();
    EnableInputHandler(0);
    // Cleared before the last UpdateText, so that the redraw sees the item as inactive. The menu
    // in top was fetched before the edit, so the one that got the info text is also the one that
    // loses it.
    active = false;
    if (top) top->SetInfoText(zSTRING());
    UpdateText();
    return false;
}

// ---------------------------------------------------------------------------
// Choice

zCMenuItemChoice::zCMenuItemChoice(const zSTRING& instanceName) : zCMenuItem(instanceName) {}

zCMenuItemChoice::~zCMenuItemChoice() { delete bar; }

zSTRING zCMenuItemChoice::GetTextLine(int i) const {
    const zSTRING line0 = zCMenuItem::GetTextLine(0);
    return i < 1 ? line0 : zMenuWord(line0, i, "#|");
}

// Counts up to the first empty word and gives up at 1024. A label before '#' is counted as well:
// "Label#Off|On" gives 3.
int zCMenuItemChoice::CountOptions() const {
    const zSTRING line0 = zCMenuItem::GetTextLine(0);
    int n = 0;
    while (n < 1024 && !zMenuWord(line0, n + 1, "#|").empty()) ++n;
    return n;
}

void zCMenuItemChoice::InitValue() {
    zCMenuItem::InitValue();
    // With a '#' in the line, the first word is a label that cannot be chosen. In "Label#Off|On"
    // index 0 would be the label, 1 is Off and 2 is On, so the lowest index is 1.
    lowestIndex = zCMenuItem::GetTextLine(0).find('#') != std::string::npos ? 1 : 0;
    if (HasOption()) index = zoptions->GetInt(script.optionSection, script.optionKey, 0);
    if (index < lowestIndex) index = lowestIndex;
}

void zCMenuItemChoice::OpenIn(zCView* parent) {
    if (HasOption()) {
        index = zoptions->GetInt(script.optionSection, script.optionKey, 0);
        const int count = CountOptions();
        // The stored number may not fit the options of the script: a negative one selects the last
        // option, one past the end goes back to lowestIndex. The corrected number is written back.
        if (index < 0) index = count - 1;
        if (index >= count) index = lowestIndex;
        zoptions->SetInt(script.optionSection, script.optionKey, index, Temporary());
    }
    zCMenuItem::OpenIn(parent);
    if (!shown || !innerView) return;
    const int lh = innerView->GetLineHeight();
    delete bar;
    bar = new zCViewWindow(0, 0, 8191, lh, VIEW_WINDOW);
    innerView->AddChild(bar);
    bar->ClearFlags(FLAG_CENTER_LINES);
    bar->SetOpacity(100);
    bar->SetBlendMode(3);
    if (!script.kindTexts[0].empty()) bar->SetBackgroundTexture(script.kindTexts[0]);
    bool called = false;
    // The script's event runs before the bar is placed and the text is written, so both use the
    // index as the event leaves it.
    CallEvent(EVT_ITEM_KEY, called);
    bar->MoveTo(0, lh * index);
    UpdateText();
    if (zCMenu* top = zCMenu::GetTopMenu()) top->DrawFrame();
}

// With 3 words, lowestIndex 1 and index 2, a step of 1 gives 3: wrapping goes back to 1, otherwise
// it stays at 2. A step of -1 from 1 wraps to 2. The option is written on each call, even if the
// index did not move.
bool zCMenuItemChoice::ChangeValue(int step, bool wrap) {
    zCMenuItem::ChangeValue(step, wrap);
    const int count = CountOptions();
    index += step;
    if (!wrap) {
        if (index < lowestIndex) index = lowestIndex;
        if (index >= count) index = count - 1;
    } else {
        if (index < lowestIndex) index = count - 1;
        if (index >= count) index = lowestIndex;
    }
    if (index < lowestIndex) index = lowestIndex;  // no options at all
    if (HasOption()) zoptions->SetInt(script.optionSection, script.optionKey, index, Temporary());
    UpdateText();
    return true;
}

void zCMenuItemChoice::UpdateText() {
    if (!owner || !innerView) return;
    const zSTRING text = zMenuWord(zCMenuItem::GetTextLine(0), index + 1, "#|");
    innerView->ClearTextLines();
    ApplyLook();
    if (HasFlag(ITEM_WRAPPED_TEXT)) innerView->AppendWrappedText(text + "\n");
    else if (HasFlag(ITEM_TEXT_CENTRED)) innerView->WriteTextCentered(text);
    else innerView->WriteText(innerView->ToVirtualX(20), 0, text);
}

void zCMenuItemChoice::Close() {
    delete bar;
    bar = nullptr;
    zCMenuItem::Close();
}

// ---------------------------------------------------------------------------
// Button

zCMenuItemButton::zCMenuItemButton(const zSTRING& instanceName) : zCMenuItem(instanceName) {}

void zCMenuItemButton::InitValue() {
    zCMenuItem::InitValue();
    if (HasOption()) {
        state = zoptions->GetInt(script.optionSection, script.optionKey, 1);
        zoptions->SetInt(script.optionSection, script.optionKey, state, 0);
    }
    // A state other than 0 shows the background image, 0 the first kind text. Only the name is
    // kept here; OpenIn makes a texture of it.
    pictureName = state != 0 ? script.backgroundImage : script.kindTexts[0];
}

void zCMenuItemButton::OpenIn(zCView* parent) {
    zCMenuItem::OpenIn(parent);
    if (!shown || !owner) return;
    const zSTRING picture = PictureForGame(pictureName);
    if (!picture.empty()) SetBackgroundTexture(picture);
    else SetBackgroundTextureObject(nullptr);
}

// A button needs no modal loop: the state flips once between OnModalStart and OnModalEnd. If no
// picture name results, the background is taken away.
bool zCMenuItemButton::RunModal() {
    OnModalStart();
    state = state != 0 ? 0 : 1;
    pictureName = state != 0 ? script.backgroundImage : script.kindTexts[0];
    if (HasOption()) zoptions->SetInt(script.optionSection, script.optionKey, state, Temporary());
    const zSTRING picture = PictureForGame(pictureName);
    if (!picture.empty()) SetBackgroundTexture(picture);
    else SetBackgroundTextureObject(nullptr);
    Refresh();
    OnModalEnd();
    return false;
}

// ---------------------------------------------------------------------------
// List

zCMenuItemList::zCMenuItemList(const zSTRING& instanceName) : zCMenuItem(instanceName) {}

// A hidden arrow is no child of the list but still belongs to it, so both are deleted through
// their own pointers.
zCMenuItemList::~zCMenuItemList() {
    delete upArrow;
    delete downArrow;
}

void zCMenuItemList::OpenIn(zCView* parent) {
    zCMenuItem::OpenIn(parent);
    if (!shown || !owner) return;
    const int w = ToVirtualX(16), h = ToVirtualY(16);
    const int my = script.marginY;
    if (!upArrow) {
        upArrow = new zCView(8192 - w, my, 8192, my + h, VIEW_WINDOW);
        upArrow->SetBackgroundTexture("o.tga");
    }
    if (!downArrow) {
        downArrow = new zCView(8192 - w, 8192 - my - h, 8192, 8192 - my, VIEW_WINDOW);
        downArrow->SetBackgroundTexture("u.tga");
    }
    // Both arrows go in first; UpdateText then takes out those that have nothing to point to.
    AddChild(upArrow);
    AddChild(downArrow);
    UpdateText();
}

void zCMenuItemList::UpdateText() {
    if (!owner || !innerView) return;
    innerView->ClearTextLines();
    top = std::max(top, 0);
    cursor = std::max(cursor, 0);
    const int lh = std::max(1, innerView->GetLineHeight());
    const int visible = (8192 - lh) / lh;
    if (top > cursor) top = cursor;
    if (top + visible < cursor) top = cursor - visible;
    const int count = GetNumEntries();
    int y = 0, i = top;
    // i is left at the first entry that was not drawn, which decides about the down arrow below.
    for (; i < count && y < 8192 - lh; ++i) {
        zCTextFont* font = active && i == cursor && fontHighlight ? fontHighlight : fontNormal;
        if (font) innerView->SelectFont(font);
        innerView->WriteText(0, y, entries[static_cast<size_t>(i)].title);
        y += lh;
    }
    // An arrow is hidden by taking it out of the children. UpdateText runs on each cursor move, so
    // the present state is looked up first and nothing is added or removed twice.
    const auto show = [this](zCView* arrow, bool on) {
        if (!arrow) return;
        const bool isChild = std::find(children.begin(), children.end(), arrow) != children.end();
        if (on && !isChild) AddChild(arrow);
        else if (!on && isChild) RemoveChild(arrow);
    };
    show(upArrow, top > 0);
    show(downArrow, i < count);
}

void zCMenuItemList::MoveCursor(int to) {
    cursor = to;
    UpdateText();
}

int zCMenuItemList::HandleInput(int key) {
    if (TakeEditKey(key)) return 1;
    const int count = GetNumEntries();
    const int logical = zinput ? zinput->GetLogicalKeyOfCode(key) : 0;
    if (logical == GAME_STRAFELEFT) key = KEY_LEFTARROW;
    else if (logical == GAME_STRAFERIGHT) key = KEY_RIGHTARROW;
    // Sideways keys leave the list just as escape does.
    if (key == KEY_LEFTARROW || key == KEY_RIGHTARROW) key = KEY_ESCAPE;
    switch (key) {
    case KEY_ESCAPE:
    case MOUSE_BUTTONRIGHT: SetModalEnd(); break;
    case KEY_RETURN:
    case MOUSE_BUTTONLEFT: ShowEntry(); break;
    case kKeyHome:
        if (count > 0) MoveCursor(0);
        break;
    case kKeyEnd:
        if (count > 0) MoveCursor(count - 1);
        break;
    case MOUSE_WHEELUP:
        if (cursor > 0) MoveCursor(cursor - 1);
        break;
    case MOUSE_WHEELDOWN:
        if (cursor < count - 1) MoveCursor(cursor + 1);
        break;
    default: break;
    }
    if (logical == GAME_UP && cursor > 0) MoveCursor(cursor - 1);
    else if (logical == GAME_DOWN && cursor < count - 1) MoveCursor(cursor + 1);
    return 1;
}

void zCMenuItemList::ShowEntry() {
    if (entries.empty()) return;
    cursor = std::clamp(cursor, 0, GetNumEntries() - 1);
    const zTMenuListEntry& entry = entries[static_cast<size_t>(cursor)];
    zCMenuItem* viewer = entry.viewer;
    if (!viewer || viewer == this) return;
    // The content is set before the viewer is attached, so that it is there from the first draw.
    // For a text item this also drops the old wrapping. RunModal returns when the viewer is done,
    // and only then is it detached.
    viewer->SetTextLine(entry.content, 0, false);
    viewer->AttachToView();
    viewer->RunModal();
    viewer->DetachFromView();
}

bool zCMenuItemList::RunModal() {
    // Must come before the clamp: with no entries its upper bound would be -1, below the lower
    // one.
    if (entries.empty()) return false;
    cursor = std::clamp(cursor, 0, GetNumEntries() - 1);
    zCMenuItem::RunModal();
    return false;
}

bool zCMenuItemList::AttachToView() {
    const bool attached = zCMenuItem::AttachToView();
    if (parentView) UpdateText();
    return attached;
}

void zCMenuItemList::Close() {
    delete upArrow;
    upArrow = nullptr;
    delete downArrow;
    downArrow = nullptr;
    zCMenuItem::Close();
}
