// zCView: the classic 2-D view. A rectangle placed in the virtual units of
// its owner (8192 per owner side) with an optional background texture, a
// colour, an alpha value and a blend function, a font, text lines, child
// views and an open and close effect that zooms the rectangle. Views form a
// tree whose root is the global screen view (virtual 0..8191 both ways,
// pixel size = the screen's); every frame the tree is drawn through the
// renderer's 2-D operations. Menus, bars, text windows and the console draw
// into such views.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zString.h"
#include "engine/render/zViewBase.h"
#include "engine/ui/zInput.h"

#include <cstdint>
#include <list>
#include <vector>

class zCTexture;
class zCTextFont;

enum zTViewKind : int {
    VIEW_SCREEN = 0,
    VIEW_IMMEDIATE = 1,
    VIEW_WINDOW = 2,
};

// One stored text line of a view.
class zCViewText {
public:
    zCViewText() = default;
    virtual ~zCViewText() = default;

    int posX = 0, posY = 0;  // virtual units of the view
    zSTRING text;
    zCTextFont* font = nullptr;
    float timer = 0;  // remaining time, ms
    int inPrintWin = 0;  // added through the text area (scrolls)
    zRGBA color{0, 0, 0, 0};
    int timed = 0;
    int colored = 0;  // the line's own colour is used

    // One glyph as drawn: pixel corners and texture corners.
    struct Glyph {
        zVECTOR2 topLeft, bottomRight, uvTopLeft, uvBottomRight;
    };
    // The glyphs of the line's last drawing and what they were laid out from
    // (text, font and its layout stamp, position, the view's pixel rectangle);
    // laid out again when any of these differs.
    std::vector<Glyph> glyphs;
    zSTRING laidText;
    const zCTextFont* laidFont = nullptr;
    uint64_t laidStamp = 0;
    int laidPosX = 0, laidPosY = 0, laidPixelX = 0, laidPixelY = 0, laidWidth = 0, laidHeight = 0;
};

class zCView : public zCViewBase, public zCInputCallback {
public:
    static constexpr int FLAG_EDIT_FOCUS = 0x40;
    static constexpr int FLAG_AUTO_SCROLL = 0x100;
    static constexpr int FLAG_CENTER_LINES = 0x200;
    static constexpr int FLAG_SIZE_TO_TEXT = 0x400;
    static constexpr int FLAG_STAY_IN_FRONT = 0x800;
    static constexpr int VIEW_VMAX = 8192;

    zCView();
    zCView(int x1, int y1, int x2, int y2, zTViewKind kind = VIEW_WINDOW);
    ~zCView() override;
    zCView(const zCView&) = delete;
    zCView& operator=(const zCView&) = delete;

    void Init();
    void InitRect(int x1, int y1, int x2, int y2, zTViewKind kind);
    void InitTextView(int x, int y, const zSTRING& text, zTViewKind kind);

    // Switches to the nearest video mode, creates the screen view (or resizes
    // it) and recomputes the pixel sizes and positions of the whole tree.
    static void InitScreenView(int width, int height, int bpp, void* window);
    static void ReleaseScreenView();

    // ---- coordinates ---------------------------------------------------------------
    int ToVirtualX(int pixels) const override;
    int ToVirtualY(int pixels) const override;
    int ToPixelX(int units) const override;
    int ToPixelY(int units) const override;
    int ClipSegment(int& x0, int& y0, int& x1, int& y1) const override;
    void GetPixelRect(int& x, int& y, int& width, int& height) const override;
    int GetClipCode(int x, int y) const override;

    // ---- tree ---------------------------------------------------------------------------
    void AddChild(zCView* child, int stayInFront = 0);
    void RemoveChild(zCView* child);
    void MoveTo(int x, int y);
    void Resize(int w, int h);
    void GetVirtualPosition(int& x, int& y) const { x = virtualX, y = virtualY; }
    void GetVirtualSize(int& w, int& h) const { w = virtualWidth, h = virtualHeight; }
    void GetPixelSizeInOwner(int& w, int& h) const;
    void GetVirtualRect(int& x1, int& y1, int& x2, int& y2) const;
    void GetScreenVirtualRect(int& x1, int& y1, int& x2, int& y2) const;
    void UpdateChildPixelSizes();
    void UpdateChildPixelPositions();
    zCView* GetOwner() const { return owner; }
    const std::vector<zCView*>& GetChildren() const { return children; }
    int IsAttached() const { return attached; }
    int IsChildOf(const zCView* view) const;

    // ---- appearance ------------------------------------------------------------------------
    void SetOpacity(int alpha);
    int GetOpacity() const { return alpha; }
    void SetBlendMode(const int& func) { blendFunc = func; }
    int GetBlendMode() const { return blendFunc; }
    void SetColor(const zRGBA& c) { color = c; }
    zRGBA GetColor() const { return color; }
    void SetFlags(int bits) { flags |= bits; }
    void ClearFlags(int bits) { flags &= ~bits; }
    int GetFlags() const { return flags; }
    zTViewKind GetKind() const { return kind; }
    void SetBackgroundTexture(const zSTRING& fileName);
    void SetBackgroundTextureObject(zCTexture* texture);
    zCTexture* GetBackgroundTexture() const { return backTex; }
    void SetDrawInBackground(int on) { drawInBackground = on; }

    // ---- open and close ---------------------------------------------------------------------
    void Open();
    void Close();
    void ConfigureWindow(const zSTRING& texture, int openMode, int closeMode, float autoScroll, int sizeToText);
    int IsOpen() const { return isOpen; }
    int IsClosed() const { return isClosed; }
    int IsOpening() const { return opening; }
    int IsClosing() const { return closing; }
    float GetOpenProgress() const { return openProgress; }
    float GetCloseProgress() const { return closeProgress; }
    void SetOpenSpeed(float s) { openSpeed = s; }
    void SetCloseSpeed(float s) { closeSpeed = s; }
    void SetTimeUntilClose(float ms) { timeUntilClose = ms; }
    // The opening and closing animation switches, without opening or closing.
    void SetOpenCloseModes(int openM, int closeM) { openMode = openM, closeMode = closeM; }
    int GetOpenMode() const { return openMode; }
    int GetCloseMode() const { return closeMode; }

    // ---- drawing -------------------------------------------------------------------------------
    virtual void Render();
    virtual void RenderTree();
    // Resets the depth buffer under the view to the far value.
    void FillDepthArea() const override;
    void DrawTree() { RenderTree(); }

    // ---- fonts and texts (zViewText.cpp) --------------------------------------------------------
    void SelectFont(zCTextFont* font);
    void SelectFontByName(const zSTRING& fileName);
    zCTextFont* GetTextFont() const { return font; }
    void SetFontColor(const zRGBA& c) { fontColor = c; }
    zRGBA GetFontColor() const { return fontColor; }
    int GetTextWidth(const zSTRING& text) const;
    int GetLineHeight() const;

    void WriteText(int x, int y, const zSTRING& text);
    void WriteTextCentered(const zSTRING& text);
    void WriteTextCenteredX(int y, const zSTRING& text);
    zCViewText* StoreText(int x, int y, const zSTRING& text);
    zCViewText* CreateOrUpdateTextLine(int x, int y, const zSTRING& text, float time, const zRGBA& color, int timed,
                                       int colored);
    // time -1: 100 ms per character; -2: permanent.
    void ShowTimedText(int x, int y, const zSTRING& text, float time, const zRGBA* color = nullptr);
    void ShowTimedTextCenteredX(int y, const zSTRING& text, float time, const zRGBA* color = nullptr);
    void ShowTimedTextCenteredY(int x, const zSTRING& text, float time, const zRGBA* color = nullptr);
    void ShowTimedTextCentered(const zSTRING& text, float time, const zRGBA* color = nullptr);
    void ClearTextLines();
    // Forgets the longest text and resets the fade and scroll timers.
    void ResetTextState();
    zSTRING GetFirstStoredText() const;
    const std::list<zCViewText*>& GetTextLines() const { return textLines; }  // newest first

    void SetTextArea(int left, int top, int right, int bottom);
    void AddTextAreaLine(const zSTRING& text, float time, const zRGBA* color = nullptr, int offset = 0);
    void AppendWrappedText(const zSTRING& text);
    void SetAutoScroll(float interval);
    void PrintChars(int x, int y, const zSTRING& text);
    void RenderTexts();

    void OpenWithTimedText(int x, int y, const zSTRING& text, float time, const zRGBA* color = nullptr);
    void OpenWithTimedTextCenteredY(int x, const zSTRING& text, float time, const zRGBA* color = nullptr);
    void OpenWithTimedTextCentered(const zSTRING& text, float time, const zRGBA* color = nullptr);
    void PrintTextWindow(const zSTRING& title, const zSTRING& text, float time, const zRGBA& color);
    void PrintAutoSizedWindow(const zSTRING& title, const zSTRING& text, float time, const zRGBA& color);
    void PrintTwoLines(const zSTRING& first, const zSTRING& second, const zRGBA& firstColor, const zRGBA& secondColor,
                       float time);

    static void SetMessageOutput(int on) { messageOutputOn = on; }
    static int IsMessageOutputOn() { return messageOutputOn; }
    static void WriteToMessageView(const zSTRING& text);

    // A modal one-line text entry; returns the entered text.
    zSTRING InputText(int maxLength, const zSTRING& initial);

    // The elapsed real time of the current frame, ms (frame time over the
    // time factor): the views' timers run at real speed.
    static float ElapsedRealTime();

    static zCView* screenView;
    static zCView* focusedEditView;
    static zCView* messageView;
    static int messageOutputOn;
    static const zSTRING defaultFontName;
    // Display time of timed texts per character (ms) where the caller asks
    // for it (time -1); the game takes it from its script.
    static float timePerCharacter;

protected:
    void UpdatePixelPosition();
    // RenderTree without setting the screen's viewport at the end.
    void RenderSubtree();
    // While a tree is drawn, the views' texts keep their states set from one
    // view to the next (zViewText.cpp). Start returns true when it opened the
    // batch (the outermost tree); Suspend restores the states before other
    // drawing; End restores them and closes the batch.
    static bool StartTextBatch();
    static void SuspendTextBatch();
    static void EndTextBatch();
    void StartClosing();
    void ApplyEffect(float rect[4]);
    void DeleteTextLines();
    void StepAutoScroll();
    // RenderTexts; given the view's blend function, the texts are drawn as
    // under that function and the renderer's function is restored.
    void RenderTextsWithBlend(const int* viewBlend);
    // Lays out the line's glyphs with the view's font unless the kept ones
    // were laid out from the same.
    void LayOutLine(zCViewText& line);
    void AddPendingLine(zSTRING& line, float time, const zRGBA* color, int offset);
    int LayoutText(const zSTRING& text, float time, const zRGBA* color, int offset, int maxLines, int margin);

    int drawInBackground = 0;
    zTViewKind kind = VIEW_WINDOW;
    int flags = 0;
    int textAreaStarted = 0;
    int attached = 0;
    int blendFunc = 1;
    zRGBA color{255, 255, 255, 255};
    int alpha = 255;
    std::vector<zCView*> children;  // drawing order
    uint32_t childEdits = 0;  // counts additions and removals of children
    zCView* owner = nullptr;
    zCTexture* backTex = nullptr;
    int32_t virtualX = 0, virtualY = 0, virtualWidth = 0, virtualHeight = 0;
    int32_t pixelX = 0, pixelY = 0, pixelWidth = 1, pixelHeight = 1;
    zCTextFont* font = nullptr;
    zRGBA fontColor{255, 255, 255, 255};
    int areaLeft = 0, areaTop = 0, areaRight = 0, areaBottom = 0;
    int cursorX = 0, cursorY = 0;
    std::list<zCViewText*> textLines;  // newest first
    float autoScrollInterval = 0, autoScrollTimer = 0;
    int openMode = 1, closeMode = 1;
    float timeUntilClose = 0;
    float openProgress = 0, closeProgress = 0;
    float openSpeed = 0.003f, closeSpeed = 0.003f;
    int isOpen = 1, isClosed = 0, opening = 0, closing = 0;
    int sizeToTextWindow = 0;
    int longestTextLength = 0;
    zSTRING longestText;
    float effectIn[4] = {}, effectOut[4] = {};
};
