// zCMenuItem: one element of a script menu (zMenu.h). A classic view filled
// from an instance of the script class C_MENU_ITEM: text lines, fonts, a
// background picture, up to five actions run when the item is executed,
// script functions bound to menu events, an optional binding to an ini entry
// and flags that decide when it may be selected. The text is drawn through an
// inner view that lies inside a frame margin.
//
// Items are made by instance name through one factory (zCMenuItem::Create),
// which picks the kind from the script's itemType and keeps every item in a
// list sorted by name, so that all menus and the game share one item object
// per instance name. Holders count their uses; at 0 an item is deleted unless
// it is persistent (every item of the factory is, until Shutdown).
//
// The kinds: text (plain, one of "|"-separated parts, or a scrolling text),
// slider (float option), input field (string option), choice (int option),
// button (on/off int option) and list (entries opened in another item).
#pragma once

#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"
#include "engine/ui/zView.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

class zCTextFont;
class zCViewWindow;

// Word n (from 1) of a text split at any of the delimiter characters; empty
// words count (so "a||b" has an empty second word); empty beyond the last.
zSTRING zMenuWord(const zSTRING& text, int n, const char* delimiters);

enum zTMenuItemKind : int {
    ITEM_KIND_TEXT = 1,
    ITEM_KIND_SLIDER = 2,
    ITEM_KIND_INPUT = 3,
    ITEM_KIND_CHOICE = 5,
    ITEM_KIND_BUTTON = 6,
    ITEM_KIND_LIST = 7,
};

enum zTMenuItemFlag : int {
    ITEM_SELECTABLE = 4,
    ITEM_TEXT_CENTRED = 16,
    ITEM_GREYED = 32,
    ITEM_VALUE_KEYS_TO_NEXT = 128,
    ITEM_OUTSIDE_GAME_ONLY = 256,
    ITEM_IN_GAME_ONLY = 512,
    ITEM_AFFECTS_QUALITY = 1024,
    ITEM_WRAPPED_TEXT = 2048,
    ITEM_TEMPORARY_OPTION = 4096,
    ITEM_EXTENDED_ONLY = 16384,
};

// The fields of C_MENU_ITEM in their declared order (their defaults are
// those an instance starts from).
struct zTMenuItemScript {
    static constexpr int kCaptions = 10, kActions = 5, kEvents = 10, kKindValues = 4, kKindTexts = 4;
    zSTRING fontFile;
    std::array<zSTRING, kCaptions> captions;
    zSTRING backgroundImage;
    zSTRING blendName;
    int32_t opacity = 254;
    int32_t itemType = 0;
    std::array<int32_t, kActions> actionKinds{};
    std::array<zSTRING, kActions> actionParams;
    zSTRING optionKey;
    zSTRING optionSection;
    std::array<int32_t, kEvents> eventFunctions{};
    int32_t itemX = 0, itemY = 0;
    int32_t itemWidth = -1, itemHeight = -1;
    float openScale = 1.0f;
    int32_t itemFlags = 0;
    int32_t startDelay = 0;
    float animLength = -1.0f;
    std::array<float, kKindValues> kindValues{};
    std::array<zSTRING, kKindTexts> kindTexts;
    int32_t marginX = 0, marginY = 0;
    zSTRING hideSection;
    zSTRING hideKey;
    int32_t hideValue = 0;

    // Bytes of the script class.
    static constexpr uint32_t kScriptSize = 648;
    void Read(const zCScriptBlock& block);
    void Write(zCScriptBlock& block) const;
};

class zCMenuItem : public zCView {
public:
    static constexpr const char* kScriptClass = "C_MENU_ITEM";

    zCMenuItem();
    explicit zCMenuItem(const zSTRING& instanceName);
    ~zCMenuItem() override;

    // ---- the factory and the item list ------------------------------------------
    static void Startup();
    static void Shutdown();
    // The listed item of that name (one use more), or a new item of the kind
    // the script gives. An unknown name or an illegal kind is a Fatal message;
    // null then and for an empty name.
    static zCMenuItem* Create(const zSTRING& instanceName);
    // The listed item (one use more) or null.
    static zCMenuItem* FindByName(const zSTRING& instanceName);
    static int CompareNames(const zCMenuItem* a, const zCMenuItem* b);
    static int GetNumListed() { return static_cast<int>(itemList.size()); }

    // ---- uses ----------------------------------------------------------------------
    void AddUse() { ++useCount; }
    // One use less; deleted at 0 unless persistent. True when deleted.
    bool ReleaseUse();
    int GetUseCount() const { return useCount; }
    bool IsPersistent() const { return persistent; }

    // ---- script fields -----------------------------------------------------------
    const zSTRING& GetName() const { return name; }
    int GetActionKind(int index) const;
    zSTRING GetActionParam(int index) const;
    // The function symbol bound to an event, 0 for none (also outside 0..9).
    int GetEventFunction(int event) const;
    const zTMenuItemScript& Script() const { return script; }
    zTMenuItemScript& Script() { return script; }
    int GetFlags() const { return script.itemFlags; }
    bool HasFlag(int flag) const { return (script.itemFlags & flag) != 0; }

    void GetScreenRect(int& x1, int& y1, int& x2, int& y2) const { GetScreenVirtualRect(x1, y1, x2, y2); }
    void SetActive(bool on);
    bool IsActive() const { return active; }
    void SetSelectable(bool on);
    void SetDisabled(bool on);
    void SetShown(bool on) { shown = on; }
    bool IsShown() const { return shown; }
    void SetHidden(bool on) { hidden = on; }
    bool IsHidden() const { return hidden; }
    bool IsSelectable() const;
    bool IsOpen() const { return open; }
    void StartClosing() { openState = 2; }
    zCView* GetInnerView() const { return innerView; }
    zCView* GetParentView() const { return parentView; }
    zCTextFont* GetNormalFont() const { return fontNormal; }
    zCTextFont* GetHighlightFont() const { return fontHighlight; }
    int GetNumLines() const { return static_cast<int>(lines.size()); }
    // The highlight font's name for a font name.
    static zSTRING HighlightFontName(const zSTRING& fontFile);
    // "\n" for backslash-n, a line "---" for "<hr>".
    static void FormatText(zSTRING& text);

    // ---- the input-handler part ---------------------------------------------------
    int HandleInput(int key) override;

    // ---- what kinds change ----------------------------------------------------------
    virtual void DrawNow();
    virtual void InitValue();
    virtual bool ChangeValue(int step, bool wrap);
    virtual bool RunModal();
    virtual zSTRING GetTextLine(int index) const;
    virtual void SetTextLines(const std::vector<zSTRING>& list, bool draw);
    virtual void SetTextLine(const zSTRING& text, int index, bool draw);
    virtual void OnModalStart() {}
    virtual void OnModalEnd() {}
    virtual void Refresh();
    virtual void UpdateText();
    virtual bool AttachToView();
    virtual bool DetachFromView();
    virtual bool WasCancelled() const { return false; }
    virtual void ResetState() { openState = 0; }
    // Edits the text with the keys that reach the item; true for Return or the
    // left mouse button, false for escape or the right one (the text is
    // then the one before the edit).
    virtual bool ProcessText(zSTRING& text, int maxLength);
    virtual void OpenIn(zCView* parent);
    virtual void Close();
    virtual void OnAfterDraw() {}
    virtual void ApplyLook();

protected:
    void InitView();
    static zCMenuItem* FindByNameNoUse(const zSTRING& upperName);
    void LoadFromScript(const zSTRING& instanceName);
    // Size of the item view by the script's size and the font, and the inner
    // view's place inside the margin.
    void ApplySizeRule();
    int GetEffectiveWidth(const zCTextFont* measure) const;
    // The option writes of the kinds: with the temporary flag of the item.
    int Temporary() const { return HasFlag(ITEM_TEMPORARY_OPTION) ? 1 : 0; }
    bool HasOption() const;
    // The picture of a "outside|in game" pair for the moment.
    static zSTRING PictureForGame(const zSTRING& pictures);
    // Runs the event function; its int result (0 when there is none).
    int CallEvent(int event, bool& called);
    // While a text is edited every key that reaches the item is kept for
    // ProcessText; true when the key was taken so.
    bool TakeEditKey(int key);
    void SetModalEnd() { modalEnd = true; }
    bool IsModalRunning() const { return modalRunning; }
    // The modal loop between joining and leaving the key chain: frames of the
    // top menu until the kind's keys end it.
    void RunModalLoop();
    void DeleteInnerView();

    zTMenuItemScript script;
    zCScriptBlock block;
    int useCount = 1;
    zCView* innerView = nullptr;
    zCTextFont* fontNormal = nullptr;
    zCTextFont* fontHighlight = nullptr;
    bool viewInitialised = false;
    bool modalEnd = false;
    bool modalRunning = false;
    bool shown = true;
    bool hidden = false;
    std::vector<zSTRING> lines;
    zSTRING name;
    bool open = false;
    bool active = false;
    zCView* parentView = nullptr;
    bool persistent = false;
    int openState = 0;
    int blendFunc = 1;
    bool editing = false;
    // The keys taken while editing, each with the character it typed.
    struct EditKey {
        int key;
        unsigned char typed;
    };
    std::deque<EditKey> editKeys;

    static std::vector<zCMenuItem*> itemList;
    static zCMenuItem* searchItem;

    friend class zCMenu;
};

// A text: plain, one of its "|"-separated parts (chosen by a number), or a
// scrolling multi-line text that shows its last page first.
class zCMenuItemText : public zCMenuItem {
public:
    explicit zCMenuItemText(const zSTRING& instanceName);
    int HandleInput(int key) override;
    void InitValue() override;
    void SetTextLines(const std::vector<zSTRING>& list, bool draw) override;
    void SetTextLine(const zSTRING& text, int index, bool draw) override;
    void UpdateText() override;
    virtual void SetFullText(const zSTRING& text);

    int GetMode() const { return mode; }
    int GetFirstLine() const { return firstLine; }
    int GetLinesPerPage() const { return linesPerPage; }
    int GetTotalLines() const { return totalLines; }
    const zSTRING& GetFullText() const { return fullText; }
    const std::vector<zSTRING>& GetWrappedLines() const { return wrapped; }
    void WrapText();

private:
    int mode = 0;
    zSTRING fullText;
    int partCount = 0;
    int firstLine = 1;
    int linesPerPage = -1;
    int totalLines = -1;
    bool needsWrap = true;
    std::vector<zSTRING> wrapped;
};

// A slider over a float option 0..1 in kindValues[0] steps; kindTexts[0] is
// the thumb picture.
class zCMenuItemSlider : public zCMenuItem {
public:
    explicit zCMenuItemSlider(const zSTRING& instanceName);
    ~zCMenuItemSlider() override;
    int HandleInput(int key) override;
    void InitValue() override;
    bool ChangeValue(int step, bool wrap) override;
    void OpenIn(zCView* parent) override;
    void Close() override;
    // Run modally, the slider joins and leaves the key chain with its
    // highlight.
    bool RunModal() override;
    virtual void SetActiveInput(bool on);

    float GetValue() const { return value; }
    int GetPosition() const { return position; }
    int GetStepWidth() const { return stepWidth; }
    zCViewWindow* GetThumb() const { return thumb; }
    // kindValues[0], at least one step.
    float Steps() const;

private:
    void PlaceThumb();

    zCViewWindow* thumb = nullptr;
    int stepWidth = 0;
    float value = 0.75f;
    int thumbWidth = 0;
    int position = 0;
};

// A one-line text field over a string option.
class zCMenuItemInput : public zCMenuItem {
public:
    explicit zCMenuItemInput(const zSTRING& instanceName);
    int HandleInput(int key) override;
    void InitValue() override;
    bool RunModal() override;
    void OnModalStart() override { cancelled = false; }
    bool WasCancelled() const override { return cancelled; }
    void OpenIn(zCView* parent) override;

private:
    bool cancelled = false;
};

// A choice of the "#"- or "|"-separated words of line 0, over an int option.
class zCMenuItemChoice : public zCMenuItem {
public:
    explicit zCMenuItemChoice(const zSTRING& instanceName);
    ~zCMenuItemChoice() override;
    void InitValue() override;
    bool ChangeValue(int step, bool wrap) override;
    zSTRING GetTextLine(int index) const override;
    void UpdateText() override;
    void OpenIn(zCView* parent) override;
    void Close() override;

    int CountOptions() const;
    int GetIndex() const { return index; }
    int GetLowestIndex() const { return lowestIndex; }
    zCViewWindow* GetBar() const { return bar; }

private:
    zCViewWindow* bar = nullptr;
    int index = 0;
    int lowestIndex = 0;
};

// An on/off button over an int option: backgroundImage is the "on" picture,
// kindTexts[0] the "off" one.
class zCMenuItemButton : public zCMenuItem {
public:
    explicit zCMenuItemButton(const zSTRING& instanceName);
    void InitValue() override;
    bool RunModal() override;
    void OpenIn(zCView* parent) override;

    int GetState() const { return state; }
    const zSTRING& GetPictureName() const { return pictureName; }

private:
    zSTRING pictureName;
    int state = 1;
};

struct zTMenuListEntry {
    zSTRING title;
    zSTRING content;
    zCMenuItem* viewer = nullptr;  // shows the content; may be null
};

// A scrolling list of entries; Return shows an entry's content in its viewer.
class zCMenuItemList : public zCMenuItem {
public:
    explicit zCMenuItemList(const zSTRING& instanceName);
    ~zCMenuItemList() override;
    int HandleInput(int key) override;
    void InitValue() override {}
    bool RunModal() override;
    void UpdateText() override;
    bool AttachToView() override;
    void OpenIn(zCView* parent) override;
    void Close() override;

    void ClearEntries() { entries.clear(); }
    void AddEntry(const zTMenuListEntry& entry) { entries.push_back(entry); }
    void ShowEntry();
    int GetNumEntries() const { return static_cast<int>(entries.size()); }
    const std::vector<zTMenuListEntry>& GetEntries() const { return entries; }
    int GetCursor() const { return cursor; }
    int GetTop() const { return top; }
    zCView* GetUpArrow() const { return upArrow; }
    zCView* GetDownArrow() const { return downArrow; }
    void SetCursor(int c) { cursor = c; }

private:
    void MoveCursor(int to);

    std::vector<zTMenuListEntry> entries;
    int cursor = -1;
    int top = -1;
    zCView* upArrow = nullptr;
    zCView* downArrow = nullptr;
};
