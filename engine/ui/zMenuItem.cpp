// Menu items: the factory and the item list, the script fields, layout, look,
// text output, the modal loop and text editing common to every kind.
#include "engine/ui/zMenuItem.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"
#include "engine/script/zParser.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zMenu.h"

#include <algorithm>

// Sorted by upper-case name without duplicates. LowerBound searches it by bisection, so an item
// must be inserted at the place LowerBound gives, and a listed item's name must not change.
std::vector<zCMenuItem*> zCMenuItem::itemList;
// A scratch item whose block Create fills to learn an instance's kind before the real object
// exists. It has no name and is never listed.
zCMenuItem* zCMenuItem::searchItem = nullptr;

namespace {

// Gives the first item whose name is not less than the key, which may be a different item or the
// end; callers compare the name themselves. The key must already be upper case.
std::vector<zCMenuItem*>::iterator LowerBound(std::vector<zCMenuItem*>& list, const zSTRING& name) {
    return std::lower_bound(list.begin(), list.end(), name, [](const zCMenuItem* item, const zSTRING& key) {
        return item->GetName().compare(key) < 0;
    });
}

zCTextFont* LoadFont(const zSTRING& fileName) {
    if (!zfontman || fileName.empty()) return nullptr;
    return zfontman->GetFont(zfontman->FindOrLoad(fileName));
}

// The instance's symbol index when it is an instance of the item class.
int FindItemInstance(const zSTRING& upperName) {
    zCScriptParser* parser = zCMenu::GetParser();
    if (!parser) return -1;
    const int index = parser->FindSymbolIndex(upperName);
    if (index < 0) return -1;
    const zCScriptSymbol* cls = parser->GetSymbolByIndex(parser->GetClassIndexOfInstance(index));
    // An instance of any other script class counts as unknown, so its bytes are never read with
    // the offsets of C_MENU_ITEM.
    return cls && cls->name == zCMenuItem::kScriptClass ? index : -1;
}

}  // namespace

// Walks from delimiter to delimiter, counting words. For "a||b" the second word has start 2 and
// end 2 and is empty, the third starts at 3 and runs to the end as "b", and the fourth returns
// empty because no delimiter followed the third.
zSTRING zMenuWord(const zSTRING& text, int n, const char* delimiters) {
    if (n < 1) return zSTRING();
    const std::string delims = delimiters ? delimiters : "";
    size_t start = 0;
    for (int word = 1;; ++word) {
        const size_t end = text.find_first_of(delims, start);
        if (word == n) return zSTRING(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return zSTRING();
        start = end + 1;
    }
}

// ---------------------------------------------------------------------------
// The script fields (byte offsets of C_MENU_ITEM)

void zTMenuItemScript::Read(const zCScriptBlock& b) {
    fontFile = b.GetString(0);
    // A string takes 20 bytes and a number 4, so each array ends where the next field starts: 20 +
    // 10 * 20 = 220 here, and the last field at 644 ends at kScriptSize, 648.
    for (uint32_t k = 0; k < kCaptions; ++k) captions[k] = b.GetString(20, k);
    backgroundImage = b.GetString(220);
    blendName = b.GetString(240);
    opacity = b.GetInt(260);
    itemType = b.GetInt(264);
    for (uint32_t k = 0; k < kActions; ++k) actionKinds[k] = b.GetInt(268, k);
    for (uint32_t k = 0; k < kActions; ++k) actionParams[k] = b.GetString(288, k);
    optionKey = b.GetString(388);
    optionSection = b.GetString(408);
    for (uint32_t k = 0; k < kEvents; ++k) eventFunctions[k] = b.GetFunc(428, k);
    itemX = b.GetInt(468);
    itemY = b.GetInt(472);
    itemWidth = b.GetInt(476);
    itemHeight = b.GetInt(480);
    openScale = b.GetFloat(484);
    itemFlags = b.GetInt(488);
    startDelay = b.GetInt(492);
    animLength = b.GetFloat(496);
    for (uint32_t k = 0; k < kKindValues; ++k) kindValues[k] = b.GetFloat(500, k);
    for (uint32_t k = 0; k < kKindTexts; ++k) kindTexts[k] = b.GetString(516, k);
    marginX = b.GetInt(596);
    marginY = b.GetInt(600);
    hideSection = b.GetString(604);
    hideKey = b.GetString(624);
    hideValue = b.GetInt(644);
}

// Must mirror Read offset for offset: Create and LoadFromScript write the defaults with it, let
// the script run over them and read the result back.
void zTMenuItemScript::Write(zCScriptBlock& b) const {
    if (b.GetSize() < kScriptSize) b.Resize(kScriptSize);
    b.SetString(0, fontFile);
    for (uint32_t k = 0; k < kCaptions; ++k) b.SetString(20, captions[k], k);
    b.SetString(220, backgroundImage);
    b.SetString(240, blendName);
    b.SetInt(260, opacity);
    b.SetInt(264, itemType);
    for (uint32_t k = 0; k < kActions; ++k) b.SetInt(268, actionKinds[k], k);
    for (uint32_t k = 0; k < kActions; ++k) b.SetString(288, actionParams[k], k);
    b.SetString(388, optionKey);
    b.SetString(408, optionSection);
    for (uint32_t k = 0; k < kEvents; ++k) b.SetFunc(428, eventFunctions[k], k);
    b.SetInt(468, itemX);
    b.SetInt(472, itemY);
    b.SetInt(476, itemWidth);
    b.SetInt(480, itemHeight);
    b.SetFloat(484, openScale);
    b.SetInt(488, itemFlags);
    b.SetInt(492, startDelay);
    b.SetFloat(496, animLength);
    for (uint32_t k = 0; k < kKindValues; ++k) b.SetFloat(500, kindValues[k], k);
    for (uint32_t k = 0; k < kKindTexts; ++k) b.SetString(516, kindTexts[k], k);
    b.SetInt(596, marginX);
    b.SetInt(600, marginY);
    b.SetString(604, hideSection);
    b.SetString(624, hideKey);
    b.SetInt(644, hideValue);
}

// ---------------------------------------------------------------------------
// The factory and the list

void zCMenuItem::Startup() {
    if (!searchItem) searchItem = new zCMenuItem();
}

void zCMenuItem::Shutdown() {
    // The module ends: every listed item goes, whoever still counts a use.
    while (!itemList.empty()) {
        zCMenuItem* item = itemList.front();
        // Taken off the list before the delete, so the destructor finds nothing to erase. The list
        // is looked at afresh each round, which also holds if a destructor takes other items off
        // it.
        itemList.erase(itemList.begin());
        item->persistent = false;
        delete item;
    }
    delete searchItem;
    searchItem = nullptr;
}

int zCMenuItem::CompareNames(const zCMenuItem* a, const zCMenuItem* b) { return a->name.compare(b->name); }

// Each successful call counts one use, which the caller has to give back with ReleaseUse.
zCMenuItem* zCMenuItem::FindByName(const zSTRING& instanceName) {
    const zSTRING key = instanceName.Upper();
    const auto it = LowerBound(itemList, key);
    if (it == itemList.end() || (*it)->name != key) return nullptr;
    (*it)->AddUse();
    return *it;
}

// A listed item is returned as it is, without running its script again. Otherwise the instance is
// run once into the scratch block for its kind, and the object of that kind is then built by name.
zCMenuItem* zCMenuItem::Create(const zSTRING& instanceName) {
    if (instanceName.empty()) return nullptr;
    const zSTRING upper = instanceName.Upper();
    if (zCMenuItem* found = FindByName(upper)) return found;
    const int index = FindItemInstance(upper);
    if (index < 0 || !zCMenu::IsItemClassUsable()) {
        zERR_FATAL("C: zmenu_item(zCMenuItem::Create): MenuItem not known: " + upper);
        return nullptr;
    }
    if (!searchItem) Startup();
    searchItem->block.Clear();
    zTMenuItemScript defaults;
    // The script sets only the fields it names, so the block has to hold the defaults first.
    // Without this, values of the previously probed instance or zeros would show through.
    defaults.Write(searchItem->block);
    int type = 0;
    // Only the kind at offset 264 is needed here. When the instance cannot be run the type stays
    // 0, which ends in the illegal type message below.
    if (zCMenu::GetParser()->InitInstanceObjectAt(index, &searchItem->block) == 1) type = searchItem->block.GetInt(264);
    zCMenuItem* item = nullptr;
    switch (type) {
    case ITEM_KIND_TEXT: item = new zCMenuItemText(upper); break;
    case ITEM_KIND_SLIDER: item = new zCMenuItemSlider(upper); break;
    case ITEM_KIND_INPUT: item = new zCMenuItemInput(upper); break;
    case ITEM_KIND_CHOICE: item = new zCMenuItemChoice(upper); break;
    case ITEM_KIND_BUTTON: item = new zCMenuItemButton(upper); break;
    case ITEM_KIND_LIST: item = new zCMenuItemList(upper); break;
    default: zERR_FATAL("C: zmenu_item(zCMenuItem::Create): Illegal item type: " + zSTRING(type)); return nullptr;
    }
    item->InitView();
    // Called after construction because InitValue is virtual: from the base constructor the
    // override of the kind would not be reached.
    item->InitValue();
    return item;
}

// ---------------------------------------------------------------------------

zCMenuItem::zCMenuItem() : block(zTMenuItemScript::kScriptSize, this, &kScriptClass) {}

// The item starts with one use for its maker and gets a second when it is listed. Being
// persistent, it outlives both until Shutdown.
zCMenuItem::zCMenuItem(const zSTRING& instanceName) : zCMenuItem() {
    name = instanceName.Upper();
    LoadFromScript(name);
    persistent = true;
}

zCMenuItem::~zCMenuItem() {
    DeleteInnerView();
    // An item deleted while still listed would leave the list pointing at it.
    const auto it = std::find(itemList.begin(), itemList.end(), this);
    // Looked up by pointer and not by name, since an unlisted second item of the same name must
    // not remove the first one's entry.
    if (it != itemList.end()) itemList.erase(it);
}

void zCMenuItem::DeleteInnerView() {
    if (!innerView) return;
    // Unhooked from the child list first, so that this view keeps no pointer to the deleted one.
    RemoveChild(innerView);
    delete innerView;
    innerView = nullptr;
}

// After true the object is gone and the caller must drop its pointer. A persistent item merely
// counts down, even to 0 or below.
bool zCMenuItem::ReleaseUse() {
    if (--useCount <= 0 && !persistent) {
        delete this;
        return true;
    }
    return false;
}

// Fills the script fields, then derives the blend mode, fonts and text lines from them and lists
// the item. An unknown instance or an unusable class leaves the fields as they were, yet the item
// is still listed under its name.
void zCMenuItem::LoadFromScript(const zSTRING& instanceName) {
    name = instanceName.Upper();
    const int index = zCMenu::IsItemClassUsable() ? FindItemInstance(name) : -1;
    if (index >= 0) {
        block.Clear();
        // Fields the instance does not set keep these defaults, and if running it fails, script
        // stays at the defaults because Read is skipped.
        script = zTMenuItemScript();
        script.Write(block);
        if (zCMenu::GetParser()->InitInstanceObjectAt(index, &block) == 1) script.Read(block);
    }
    // OpenIn looks for ".TGA" in capitals, so a lower-case picture name would otherwise be
    // ignored.
    script.backgroundImage.MakeUpperCase();
    if (!script.blendName.empty()) blendFunc = zCRenderer::ParseBlendFuncName(script.blendName);
    SetBlendMode(blendFunc);
    fontNormal = LoadFont(script.fontFile);
    fontHighlight = script.fontFile.empty() ? nullptr : LoadFont(HighlightFontName(script.fontFile));
    // The first object of a name is the listed one; a later one of the same name stays out, which
    // keeps names in the list unique.
    if (!name.empty() && !FindByNameNoUse(name)) {
        itemList.insert(LowerBound(itemList, name), this);
        // The use held by the list itself, on top of the one the item starts with.
        ++useCount;
    }
    // The lines are the captions up to the last one set (empty ones between
    // them included), each in the form the item shows it.
    int last = -1;
    // With only captions 0 and 2 set, last becomes 2 and three lines are taken, the middle one
    // empty. With none set it stays -1 and the list is empty.
    for (int k = 0; k < zTMenuItemScript::kCaptions; ++k)
        if (!script.captions[static_cast<size_t>(k)].empty()) last = k;
    // Names the base version outright, as the overrides of a kind are not yet in place while the
    // base constructor runs. There is no inner view then, so the text is only stored.
    zCMenuItem::SetTextLines(std::vector<zSTRING>(script.captions.begin(), script.captions.begin() + (last + 1)),
                             false);
}

// For lookups inside the class that must not count a use. The name has to be upper case already.
zCMenuItem* zCMenuItem::FindByNameNoUse(const zSTRING& upperName) {
    const auto it = LowerBound(itemList, upperName);
    return it != itemList.end() && (*it)->name == upperName ? *it : nullptr;
}

// "FONT.TGA" becomes "FONT_hi.TGA" and "FONT" becomes "FONT_hi". A name that contains "_HI" in any
// case is returned unchanged, so applying this twice adds nothing.
zSTRING zCMenuItem::HighlightFontName(const zSTRING& fontFile) {
    if (fontFile.Upper().find("_HI") != std::string::npos) return fontFile;
    const size_t dot = fontFile.find('.');
    if (dot == std::string::npos) return fontFile + "_hi";
    zSTRING out = fontFile;
    out.insert(dot, "_hi");
    return out;
}

void zCMenuItem::FormatText(zSTRING& text) {
    zSTRING out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The length check keeps a backslash at the very end of the text as an ordinary character.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    // The replacement is 5 characters long, so the search goes on right behind it. In "a<hr>b" the
    // match at 1 is replaced and the next search starts at 6, the "b".
    for (size_t pos = out.find("<hr>"); pos != std::string::npos; pos = out.find("<hr>", pos + 5))
        out.replace(pos, 4, "\n---\n");
    text = out;
}

// ---------------------------------------------------------------------------
// Fields and state

int zCMenuItem::GetActionKind(int index) const {
    return index >= 0 && index < zTMenuItemScript::kActions ? script.actionKinds[static_cast<size_t>(index)] : 0;
}

zSTRING zCMenuItem::GetActionParam(int index) const {
    return index >= 0 && index < zTMenuItemScript::kActions ? script.actionParams[static_cast<size_t>(index)]
                                                            : zSTRING();
}

int zCMenuItem::GetEventFunction(int event) const {
    return event >= 0 && event < zTMenuItemScript::kEvents ? script.eventFunctions[static_cast<size_t>(event)] : 0;
}

// The flag tells a function that returned 0 from an event without a function, which also yields 0.
// HandleInput needs this to choose its own answer.
int zCMenuItem::CallEvent(int event, bool& called) {
    called = false;
    const int index = GetEventFunction(event);
    zCScriptParser* parser = zCMenu::GetParser();
    if (index <= 0 || !parser) return 0;
    const zCScriptSymbol* sym = parser->GetSymbolByIndex(index);
    // The number comes from the script's data, so it is checked to name a function before the
    // parser is asked to run it.
    if (!sym || sym->GetType() != zPAR_TYPE_FUNC) {
        zERR_WARNING("C: zmenu_item: " + name + ": event " + zSTRING(event) + " names no script function");
        return 0;
    }
    called = true;
    const int* result = parser->CallScriptFunction(index);
    return result ? *result : 0;
}

// Every condition must hold at once. An item with flags 4 and 512 is selectable in a running game
// but not outside it, and greying it overrules both.
bool zCMenuItem::IsSelectable() const {
    if (!shown || hidden) return false;
    if (HasFlag(ITEM_IN_GAME_ONLY) && !zCMenu::inGame) return false;
    if (HasFlag(ITEM_OUTSIDE_GAME_ONLY) && zCMenu::inGame) return false;
    if (HasFlag(ITEM_GREYED)) return false;
    return HasFlag(ITEM_SELECTABLE);
}

void zCMenuItem::SetActive(bool on) {
    active = on;
    // The second caption serves as the help text of the menu's info line; losing the selection
    // blanks it.
    if (zCMenu* top = zCMenu::GetTopMenu()) top->SetInfoText(on ? script.captions[1] : zSTRING());
    UpdateText();
}

void zCMenuItem::SetSelectable(bool on) {
    if (on) {
        script.itemFlags |= ITEM_SELECTABLE;
    } else {
        // Cleared before the menu is asked to move on, so that IsSelectable already answers false
        // for this item.
        script.itemFlags &= ~ITEM_SELECTABLE;
        if (active)
            if (zCMenu* top = zCMenu::GetTopMenu()) top->SelectNext();
    }
    UpdateText();
}

// ITEM_SELECTABLE is left alone, so taking the grey away brings back whatever selectability the
// item had.
void zCMenuItem::SetDisabled(bool on) {
    if (on) script.itemFlags |= ITEM_GREYED;
    else script.itemFlags &= ~ITEM_GREYED;
    UpdateText();
}

bool zCMenuItem::HasOption() const { return !script.optionKey.empty() && zoptions != nullptr; }

// "A.TGA|B.TGA" gives A.TGA outside the game and B.TGA in it. "A.TGA|" gives an empty name in the
// game, for which OpenIn removes the picture.
zSTRING zCMenuItem::PictureForGame(const zSTRING& pictures) {
    if (pictures.find('|') == std::string::npos) return pictures;
    return zMenuWord(pictures, zCMenu::inGame ? 2 : 1, "|");
}

// ---------------------------------------------------------------------------
// Views

void zCMenuItem::InitView() {
    // Create calls this once per item; the guard keeps a repeated call from setting up the view's
    // rectangle again.
    if (viewInitialised) return;
    viewInitialised = true;
    if (script.itemWidth != -1 && script.itemHeight != -1)
        InitRect(0, 0, script.itemWidth, script.itemHeight, VIEW_WINDOW);
    else InitTextView(0, 0, GetTextLine(0), VIEW_WINDOW);
    MoveTo(script.itemX, script.itemY);
}

int zCMenuItem::GetEffectiveWidth(const zCTextFont* measure) const {
    if (script.itemWidth >= 0) return script.itemWidth;
    if (!measure || !owner) return 0;
    // Text is measured in pixels, so the margin is turned into pixels, added, and the sum
    // converted to the owner's virtual units.
    return owner->ToVirtualX(measure->GetTextWidth(GetTextLine(0)) + ToPixelX(script.marginX));
}

void zCMenuItem::ApplySizeRule() {
    if (!owner) return;
    // The inner view's font is the one drawn, and it may be the highlight font, so it takes
    // precedence for measuring.
    const zCTextFont* measure = innerView ? innerView->GetTextFont() : GetTextFont();
    int h = script.itemHeight;
    if (h < 0) h = measure ? owner->ToVirtualY(measure->GetHeight() + ToPixelY(script.marginY)) : 0;
    Resize(GetEffectiveWidth(measure), h);
    if (innerView) {
        innerView->MoveTo(script.marginX, script.marginY);
        // The inner view spans 8192 less the margin on both sides: a margin of 100 gives (4096 -
        // 100) * 2 = 7992, which from 100 ends at 8092.
        innerView->Resize((4096 - script.marginX) * 2, (4096 - script.marginY) * 2);
    }
}

// The order matters: the view joins its parent first because ApplySizeRule needs an owner, and the
// inner view must exist before ApplyLook and UpdateText, which do nothing without it.
void zCMenuItem::OpenIn(zCView* parent) {
    // An item still open elsewhere is closed first, as one object is shared by all menus that name
    // it. This happens even if the item is not shown and then stays closed.
    if (owner) Close();
    if (!shown) return;
    parentView = parent;
    if (parent) parent->AddChild(this);
    MoveTo(script.itemX, script.itemY);
    SetOpacity(script.opacity);
    if (!script.fontFile.empty()) SelectFontByName(script.fontFile);
    ApplySizeRule();
    if (script.backgroundImage.find(".TGA") != std::string::npos) {
        const zSTRING picture = PictureForGame(script.backgroundImage);
        if (!picture.empty()) SetBackgroundTexture(picture);
        else SetBackgroundTextureObject(nullptr);
    }
    DeleteInnerView();
    innerView = new zCView(script.marginX, script.marginY, 8192 - script.marginX, 8192 - script.marginY, VIEW_WINDOW);
    AddChild(innerView);
    if (!script.fontFile.empty()) innerView->SelectFontByName(script.fontFile);
    zRGBA c = GetFontColor();
    // Clamped before narrowing to a byte; a script value of 300 would otherwise wrap to 44.
    c.alpha = static_cast<uint8_t>(std::clamp(script.opacity, 0, 255));
    innerView->SetFontColor(c);
    innerView->SetBlendMode(blendFunc);
    if (HasFlag(ITEM_TEXT_CENTRED)) innerView->SetFlags(FLAG_CENTER_LINES);
    else innerView->ClearFlags(FLAG_CENTER_LINES);
    // Measured again because the inner view, with its own font, now decides the size and must
    // itself be placed inside the margin.
    ApplySizeRule();
    open = true;
    ApplyLook();
    ApplySizeRule();
    // The inner view alone shows the text; lines left in the item's own view would be drawn as
    // well.
    ClearTextLines();
    UpdateText();
}

// The lines, script fields and parentView are kept; only the inner view, the place in the owner
// and the open and active state go.
void zCMenuItem::Close() {
    DeleteInnerView();
    if (owner) owner->RemoveChild(this);
    active = false;
    open = false;
    openState = 0;
}

void zCMenuItem::ApplyLook() {
    if (!shown || !innerView) return;
    const bool inactive = (HasFlag(ITEM_IN_GAME_ONLY) && !zCMenu::inGame) ||
                          (HasFlag(ITEM_OUTSIDE_GAME_ONLY) && zCMenu::inGame) || HasFlag(ITEM_GREYED);
    zCTextFont* font = fontNormal;
    zRGBA color(255, 255, 255, 255);
    // The selected look comes before the greyed one: an active item is white in the highlight
    // font, or in the normal font if there is no highlight font.
    if (active) font = fontHighlight ? fontHighlight : fontNormal;
    else if (inactive) color = zRGBA(175, 175, 175, 220);
    if (font) innerView->SelectFont(font);
    innerView->SetFontColor(color);
    innerView->SetOpacity(script.opacity);
    // The highlight font can differ in size from the normal one, so an item sized by its text has
    // to be measured again.
    ApplySizeRule();
}

void zCMenuItem::UpdateText() {
    // Text set while the item is closed is just stored in lines; OpenIn ends with a call of this,
    // which then shows it.
    if (!owner || !innerView || hidden) return;
    const zSTRING text = GetTextLine(0);
    ApplyLook();
    innerView->ClearTextLines();
    // Wrapping wins over centring when both flags are set.
    if (HasFlag(ITEM_WRAPPED_TEXT)) innerView->AppendWrappedText(text + "\n");
    else if (HasFlag(ITEM_TEXT_CENTRED)) innerView->WriteTextCentered(text);
    else innerView->WriteText(0, 0, text);
}

void zCMenuItem::DrawNow() {
    if (!hidden) RenderTree();
    // Runs for a hidden item too, as long as it has an inner view.
    if (innerView) OnAfterDraw();
}

void zCMenuItem::Refresh() {
    if (hidden) return;
    UpdateText();
    DrawNow();
}

// Undoes DetachFromView without rebuilding anything. False means the item has not been opened in a
// view yet.
bool zCMenuItem::AttachToView() {
    if (!parentView) return false;
    parentView->AddChild(this);
    if (innerView) AddChild(innerView);
    return true;
}

// Only takes the views out of the tree. The inner view and parentView stay, so AttachToView can
// put both back.
bool zCMenuItem::DetachFromView() {
    if (!parentView) return false;
    if (innerView) RemoveChild(innerView);
    parentView->RemoveChild(this);
    return true;
}

// ---------------------------------------------------------------------------
// Text lines

zSTRING zCMenuItem::GetTextLine(int index) const {
    return index >= 0 && index < GetNumLines() ? lines[static_cast<size_t>(index)] : zSTRING();
}

void zCMenuItem::SetTextLine(const zSTRING& text, int index, bool draw) {
    if (index < 0) return;
    // Bounds the growth below: 10 captions * 100 makes 999 the highest index accepted.
    if (index >= zTMenuItemScript::kCaptions * 100) return;  // no line of any item lies that far
    while (GetNumLines() <= index) lines.emplace_back();
    zSTRING formatted = text;
    FormatText(formatted);
    lines[static_cast<size_t>(index)] = formatted;
    ApplySizeRule();
    UpdateText();
    if (draw) DrawNow();
}

void zCMenuItem::SetTextLines(const std::vector<zSTRING>& list, bool draw) {
    // The argument must not be the item's own lines, since they are emptied before it is read.
    lines.clear();
    for (const zSTRING& line : list) {
        zSTRING formatted = line;
        FormatText(formatted);
        lines.push_back(formatted);
    }
    UpdateText();
    if (draw) DrawNow();
}

void zCMenuItem::InitValue() { SetTextLine(GetTextLine(0), 0, false); }

bool zCMenuItem::ChangeValue(int step, bool wrap) {
    (void)step;
    (void)wrap;
    // Changing an item that affects quality sets the stored quality index to 0, unless the item's
    // option is only temporary.
    if (HasFlag(ITEM_AFFECTS_QUALITY) && !HasFlag(ITEM_TEMPORARY_OPTION) && zoptions)
        zoptions->SetInt("INTERNAL", "perfQualityIndex", 0);
    return false;
}

// ---------------------------------------------------------------------------
// Keys, the modal loop and text editing

bool zCMenuItem::TakeEditKey(int key) {
    if (!editing) return false;
    // The typed character is read while the key is being handled, since ProcessText empties the
    // queue only after the frame. Beyond 256 waiting keys more are dropped, yet still reported as
    // taken.
    if (editKeys.size() < 256) editKeys.push_back({key, zinput ? zinput->GetTypedCharacter() : uint8_t(0)});
    return true;
}

int zCMenuItem::HandleInput(int key) {
    // While a text is edited, Escape goes to ProcessText and must not end the modal loop as well.
    if (TakeEditKey(key)) return 1;
    if (key == KEY_ESCAPE || key == MOUSE_BUTTONRIGHT) modalEnd = true;
    bool called = false;
    const int result = CallEvent(EVT_ITEM_KEY, called);
    // Without a bound function the key counts as handled; with one, the script's result decides.
    // Either way modalEnd is already set for an ending key.
    return called ? result : 1;
}

// The handler is enabled only for the time of the loop and the highlight frames the whole run. The
// base version always returns false.
bool zCMenuItem::RunModal() {
    SetActive(true);
    EnableInputHandler(1);
    RunModalLoop();
    EnableInputHandler(0);
    SetActive(false);
    return false;
}

void zCMenuItem::RunModalLoop() {
    MoveHandlerToFront();
    OnModalStart();
    // Reset after OnModalStart, so an end requested before this point does not stop the loop
    // before its first frame.
    modalEnd = false;
    modalRunning = true;
    zCMenu* top = zCMenu::GetTopMenu();
    // The loop below is then skipped, but OnModalEnd still runs, so a kind's start and end calls
    // stay paired.
    if (!top || !zinput) zERR_WARNING("C: zmenu_item: " + name + " cannot run without a running menu and input");
    while (!modalEnd && top && zinput) top->StepFrame(true);
    modalRunning = false;
    OnModalEnd();
}

// Blocks while running the top menu's frames. Keys arrive during StepFrame through HandleInput and
// TakeEditKey, wait in editKeys and are worked off after each frame; the underscore shown behind
// the text is never part of it.
bool zCMenuItem::ProcessText(zSTRING& text, int maxLength) {
    const zSTRING before = text;
    zSTRING edit = text;
    SetTextLine(edit + "_", 0, false);
    // Remembered so that an item already in the key chain, as in a modal run, stays there after
    // the edit.
    const bool wasListed = IsInputHandlerEnabled();
    EnableInputHandler(1);
    MoveHandlerToFront();
    editing = true;
    editKeys.clear();
    zCMenu* top = zCMenu::GetTopMenu();
    int endKey = 0;
    while (endKey == 0) {
        if (!top || !zinput) {
            // With no menu or input no key could ever arrive, so the edit counts as cancelled
            // instead of looping forever.
            endKey = KEY_ESCAPE;
            break;
        }
        top->StepFrame(true);
        // Stops at the first ending key; whatever was typed behind it in the same frame is thrown
        // away after the loop.
        while (!editKeys.empty() && endKey == 0) {
            const EditKey taken = editKeys.front();
            const int key = taken.key;
            editKeys.pop_front();
            switch (key) {
            case 211:  // delete
                edit.clear();
                SetTextLine("_", 0, false);
                break;
            case KEY_BACKSPACE:
                if (!edit.empty()) {
                    edit.pop_back();
                    SetTextLine(edit + "_", 0, false);
                }
                break;
            case KEY_ESCAPE:
            case KEY_RETURN:
            case MOUSE_BUTTONLEFT:
            case MOUSE_BUTTONRIGHT: endKey = key; break;
            default: {
                // The character as the user's keyboard layout typed it.
                const unsigned char c = taken.typed;
                // Control characters, and the 0 of a key that types nothing, are dropped. The
                // character is unsigned, so letters above 127 pass. With a maxLength of 3, a
                // fourth character is ignored.
                if (edit.Length() < maxLength && c >= 32) {
                    edit += static_cast<char>(c);
                    SetTextLine(edit + "_", 0, false);
                }
                break;
            }
            }
        }
    }
    editing = false;
    editKeys.clear();
    if (!wasListed) EnableInputHandler(0);
    const bool accepted = endKey == KEY_RETURN || endKey == MOUSE_BUTTONLEFT;
    // A cancelled edit leaves the text as it was.
    text = accepted ? edit : before;
    // Shows the final text without the underscore, whether the edit was accepted or cancelled.
    SetTextLine(text, 0, false);
    return accepted;
}
