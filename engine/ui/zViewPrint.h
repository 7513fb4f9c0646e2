// zCViewPrint: an effect view with text lines placed in pixels inside a text
// rectangle with margins, printed with a font, a colour and a blend setting,
// optionally timed, with word wrap and a scroll offset. Lines are printed
// only while the view is fully open.
#pragma once

#include "engine/ui/zViewDraw.h"

#include <vector>

class zCTextFont;

struct zTViewPrintSettings {
    int blendFunc = 1;
    zCTextFont* font = nullptr;
    zRGBA color{255, 255, 255, 255};
    int alpha = 255;
    int useSettings = 0;
};

class zCViewPrintLine {
public:
    int colored = 1;
    int timed = 0;
    int x = 0, y = 0;  // pixels relative to the view, before scrolling
    float timer = 0;
    zSTRING text;
    int blendFunc = 1;
    zCTextFont* font = nullptr;
    zRGBA color{255, 255, 255, 255};
    int alpha = 255;
    int ownBlend = 0;
};

class zCViewPrint : public zCViewFX {
    zCLASS_DECLARATION(zCViewPrint) public : zCViewPrint() = default;
    ~zCViewPrint() override;

    void SetFontByName(const zSTRING& fileName);
    void SetFont(zCTextFont* font) { settings.font = font; }
    zCTextFont* GetFont() const { return settings.font; }
    void SetTextColor(const zRGBA& c) { settings.color = c; }
    zTViewPrintSettings& GetSettings() { return settings; }
    void SetMargins(int left, int top, int right, int bottom);
    void GetTextRect(int& x0, int& y0, int& x1, int& y1) const;

    void AddLine(const zSTRING& text);
    void AddWrappedText(const zSTRING& text);
    void RemoveLine(zCViewPrintLine* line);
    void ClearLines();
    const std::vector<zCViewPrintLine*>& GetLines() const { return lines; }
    int GetCursorX() const { return cursorX; }
    int GetCursorY() const { return cursorY; }
    void SetScroll(int x, int y) { scrollX = x, scrollY = y; }
    int GetScrollY() const { return scrollY; }

    void Draw() override;
    virtual void DrawLines();
    virtual void PrintLine(zCViewPrintLine* line);
    virtual void BlitText(zCViewPrintLine* line, zCTextFont* font, zRGBA color);

protected:
    void AppendLine(const zSTRING& text);

    std::vector<zCViewPrintLine*> lines;
    zTViewPrintSettings settings;
    int cursorX = 0, cursorY = 0;
    int scrollX = 0, scrollY = 0;
    int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
};
