// The text side of the classic view: stored lines, immediate printing, the
// word-wrapping text area, timed texts, text windows and the modal entry.
#include "engine/frame/zWinWindow.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zUITexture.h"
#include "engine/ui/zView.h"

#include <algorithm>
#include <optional>

namespace {

// Null without a font manager, so the callers have to check the result before they use it.
zCTextFont* DefaultFont() { return zfontman ? zfontman->GetFont(0) : nullptr; }

// Wrapped text can break before or after each of these. Other marks, such as a hyphen, dot or
// comma, stay attached to their word.
bool IsBreak(unsigned char c) {
    switch (c) {
    case ' ':
    case '#':
    case '+':
    case '*':
    case '~':
    case 0x60:
    case 0xB4:
    case '=':
    case '/':
    case '&':
    case '\\':
    case '\n':
    case '\t': return true;
    default: return false;
    }
}

// Break characters are tokens of their own, runs of other characters one token.
std::vector<zSTRING> Tokens(const zSTRING& text) {
    // "one two/three" gives "one", " ", "two", "/", "three". Joined together, the tokens are the
    // text again, with nothing dropped.
    std::vector<zSTRING> out;
    zSTRING run;
    // Read as unsigned, because a plain char may be signed and a character above 0x7F would then
    // be negative and miss its case in IsBreak.
    for (unsigned char c : text) {
        if (IsBreak(c)) {
            if (!run.empty()) out.push_back(run), run.clear();
            out.push_back(zSTRING(std::string(1, static_cast<char>(c))));
        } else {
            run += static_cast<char>(c);
        }
    }
    if (!run.empty()) out.push_back(run);
    return out;
}

// A text of blanks alone becomes empty, as does an empty one. Tabs are not removed here; the
// wrapping loops turn them into blanks beforehand.
void StripLeadingBlanks(zSTRING& s) {
    const size_t first = s.find_first_not_of(' ');
    s.erase(0, first == std::string::npos ? s.size() : first);
}

// A time of -1 asks for a time that grows with the length of the text. Other values pass through
// unchanged, including -2, which ShowTimedText reads as "no time limit".
float TimeFor(const zSTRING& text, float time) {
    return time == -1.0f ? zCView::timePerCharacter * static_cast<float>(text.Length()) : time;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fonts and measures

void zCView::SelectFont(zCTextFont* f) { font = f ? f : DefaultFont(); }

// Without a font manager the current font stays selected.
void zCView::SelectFontByName(const zSTRING& fileName) {
    if (!zfontman) return;
    font = zfontman->GetFont(zfontman->FindOrLoad(fileName));
}

// The result is in virtual units, in which a view is 8192 wide and high whatever its pixel size.
// Without a font it is 0, so centred text then starts at the middle.
int zCView::GetTextWidth(const zSTRING& text) const { return font ? ToVirtualX(font->GetTextWidth(text)) : 0; }

// One pixel less than the font's height. It can be 0, so code that divides by it or steps by it
// through a text area checks it first.
int zCView::GetLineHeight() const { return font ? ToVirtualY(font->GetHeight() - 1) : 0; }

// ---------------------------------------------------------------------------
// Storing and showing

void zCView::DeleteTextLines() {
    // The view owns its lines, so pointers obtained from StoreText or CreateOrUpdateTextLine are
    // dangling after this.
    for (zCViewText* line : textLines) delete line;
    textLines.clear();
}

// Text goes one of two ways. An ordinary view stores it as a line, which RenderTexts draws on each
// pass; the screen view and the immediate and screen kinds print it at once and keep nothing, so
// it has to be written again for each picture.
void zCView::WriteText(int x, int y, const zSTRING& text) {
    if (!font) return;
    autoScrollTimer = 0;
    if (this != screenView && kind != VIEW_IMMEDIATE && kind != VIEW_SCREEN) {
        StoreText(x, y, text);
        return;
    }
    if (!zrenderer) return;
    const int saved = zrenderer->GetBlendFunc();
    // Set before PrintChars, which takes over the blend function in effect. Values other than 2
    // and 3 are replaced by 2.
    zrenderer->SetBlendFunc(blendFunc == 2 || blendFunc == 3 ? blendFunc : 2);
    PrintChars(ToPixelX(x), ToPixelY(y), text);
    zrenderer->SetBlendFunc(saved);
}

void zCView::WriteTextCentered(const zSTRING& text) {
    // Half of the free room goes on each side: a text 2000 wide starts at (8192 - 2000) / 2 =
    // 3096.
    WriteText((8192 - GetTextWidth(text)) / 2, (8192 - GetLineHeight()) / 2, text);
}

void zCView::WriteTextCenteredX(int y, const zSTRING& text) { WriteText((8192 - GetTextWidth(text)) / 2, y, text); }

// The position identifies a line: writing to an occupied position replaces the text there, and the
// line keeps its place in the list. The returned line stays owned by the view.
zCViewText* zCView::StoreText(int x, int y, const zSTRING& text) {
    for (zCViewText* line : textLines)
        if (line->posX == x && line->posY == y) {
            line->text = text;
            line->font = font;
            line->color = fontColor;
            line->colored = 0;
            return line;
        }
    if (text.Length() > longestTextLength) {
        longestText = text;
        longestTextLength = text.Length();
    }
    auto* line = new zCViewText();
    line->posX = x;
    line->posY = y;
    line->text = text;
    line->font = font;
    line->color = fontColor;
    line->colored = 1;
    // New lines go to the front, so the list runs from newest to oldest. GetFirstStoredText and
    // the drawing order depend on this.
    textLines.push_front(line);
    return line;
}

// Finds a line by its position as StoreText does, but also sets its timer and colour. Both x and y
// must match exactly, so a centred text of another width makes a second line instead of replacing
// the first.
zCViewText* zCView::CreateOrUpdateTextLine(int x, int y, const zSTRING& text, float time, const zRGBA& c, int timed,
                                           int colored) {
    zCViewText* line = nullptr;
    for (zCViewText* l : textLines)
        if (l->posX == x && l->posY == y) {
            line = l;
            break;
        }
    if (!line) {
        // The longest text is tracked by character count, not by width, and only when a line is
        // created. Replacing the text of an existing line does not update it.
        if (text.Length() > longestTextLength) {
            longestText = text;
            longestTextLength = text.Length();
        }
        line = new zCViewText();
        line->posX = x;
        line->posY = y;
        textLines.push_front(line);
    }
    line->text = text;
    line->timer = time;
    line->color = c;
    line->timed = timed;
    line->colored = colored;
    line->font = font;
    // Cleared even when the line belonged to the text area, so AddTextAreaLine has to set it again
    // after this call.
    line->inPrintWin = 0;
    return line;
}

void zCView::ShowTimedText(int x, int y, const zSTRING& text, float time, const zRGBA* c) {
    // With -2 the line is untimed and stays until it is replaced or deleted; its timer is then not
    // looked at.
    const int timed = time != -2.0f;
    CreateOrUpdateTextLine(x, y, text, TimeFor(text, time), c ? *c : zRGBA(0, 0, 0, 0), timed, c ? 1 : 0);
}

void zCView::ShowTimedTextCenteredX(int y, const zSTRING& text, float time, const zRGBA* c) {
    ShowTimedText((8192 - GetTextWidth(text)) / 2, y, text, time, c);
}

void zCView::ShowTimedTextCenteredY(int x, const zSTRING& text, float time, const zRGBA* c) {
    ShowTimedText(x, (8192 - GetLineHeight()) / 2, text, time, c);
}

void zCView::ShowTimedTextCentered(const zSTRING& text, float time, const zRGBA* c) {
    ShowTimedText((8192 - GetTextWidth(text)) / 2, (8192 - GetLineHeight()) / 2, text, time, c);
}

// Resets measures and timers only; the stored lines and the cursor stay as they are.
void zCView::ResetTextState() {
    longestText.clear();
    longestTextLength = 0;
    autoScrollTimer = 0;
    timeUntilClose = 0;
}

void zCView::ClearTextLines() {
    DeleteTextLines();
    // Marks the area as started, so that the next AppendWrappedText adds to the lines written from
    // now on instead of deleting them.
    textAreaStarted = 1;
    cursorX = areaLeft;
    cursorY = areaTop;
    longestText.Clear();
    longestTextLength = 0;
}

// The oldest line is at the back, because new ones are pushed to the front.
zSTRING zCView::GetFirstStoredText() const { return textLines.empty() ? zSTRING() : textLines.back()->text; }

// ---------------------------------------------------------------------------
// Text area

void zCView::SetTextArea(int left, int top, int right, int bottom) {
    // The bounds are in virtual units of this view. Lines laid out for the former area are
    // dropped, and the next one starts at the top left.
    areaLeft = left, areaTop = top, areaRight = right, areaBottom = bottom;
    cursorX = left;
    cursorY = top;
    DeleteTextLines();
    textAreaStarted = 1;
    longestText.Clear();
    longestTextLength = 0;
}

void zCView::AddTextAreaLine(const zSTRING& text, float time, const zRGBA* c, int offset) {
    // Centring is around 4096, the middle of the view, not the middle of the text area.
    cursorX = (flags & FLAG_CENTER_LINES) ? 4096 - GetTextWidth(text) / 2 : areaLeft;
    const int step = GetLineHeight();
    // When the next line would pass the bottom, the area scrolls by one line. With top 50, bottom
    // 8142 and a step of 400, twenty lines fit at 50 to 7650; for the next one the line at 50
    // moves to -350 and is deleted, and the cursor goes back from 8050 to 7650.
    if (cursorY + step > areaBottom) {
        for (auto it = textLines.begin(); it != textLines.end();) {
            zCViewText* line = *it;
            // Lines written at fixed positions do not scroll with the area.
            if (line->inPrintWin) {
                line->posY -= step;
                if (line->posY < areaTop) {
                    delete line;
                    it = textLines.erase(it);
                    continue;
                }
            }
            ++it;
        }
        // The cursor follows the lines moved up. Otherwise the new line would be placed below the
        // area.
        cursorY -= step;
    }
    // Zero and all negative times mean "no time limit" here, so -1 does not ask for a time by
    // length as it does in ShowTimedText.
    const bool timed = time > 0;
    zCViewText* line = CreateOrUpdateTextLine(cursorX, cursorY - offset, text, timed ? time : 0,
                                              c ? *c : zRGBA(255, 255, 255, 255), timed ? 1 : 0, c ? 1 : 0);
    line->inPrintWin = 1;
    cursorY += step;
    autoScrollTimer = 0;
}

// Ends the line being collected and empties it for the next one. Blanks left over from the break
// are removed from its start; an empty line is still added and takes up its height.
void zCView::AddPendingLine(zSTRING& line, float time, const zRGBA* c, int offset) {
    StripLeadingBlanks(line);
    AddTextAreaLine(line, time, c, offset);
    line.clear();
}

void zCView::AppendWrappedText(const zSTRING& text) {
    zSTRING copy;
    for (size_t i = 0; i < text.size(); ++i) {
        // The two characters backslash and n are turned into a line break before the text is
        // split, because the backslash is a break character itself and would become a token of its
        // own.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            copy += '\n';
            ++i;
        } else {
            copy += text[i];
        }
    }
    // The wrapping loop writes a line only at a break or when it is full, so this closing break
    // brings out the last one. A text that already ends in a break gets an empty line after it.
    copy += '\n';
    // The first text of an area that is not started yet removes whatever lines were stored before.
    if (!textAreaStarted) {
        DeleteTextLines();
        textAreaStarted = 1;
    }
    if (!font || GetLineHeight() <= 0) return;
    zSTRING pending;
    for (zSTRING& token : Tokens(copy)) {
        if (token == "\t") token = " ";
        if (token == "\n") {
            AddPendingLine(pending, 0, nullptr, 0);
            continue;
        }
        const int w = GetTextWidth(token);
        // The token is measured before it is added, so a full line is written out first and the
        // token opens the next. A token wider than the area is not split; it gets a line of its
        // own, which LayoutGlyphs cuts off at the view's right edge.
        if (cursorX + w >= areaRight) AddPendingLine(pending, 0, nullptr, 0);
        pending += token;
        cursorX += w;
    }
}

// An interval of zero or less switches scrolling off; any other restarts the wait from zero.
void zCView::SetAutoScroll(float interval) {
    if (interval <= 0) {
        flags &= ~FLAG_AUTO_SCROLL;
        return;
    }
    autoScrollInterval = interval;
    autoScrollTimer = 0;
    flags |= FLAG_AUTO_SCROLL;
}

void zCView::StepAutoScroll() {
    if (!(flags & FLAG_AUTO_SCROLL)) return;
    autoScrollTimer += ElapsedRealTime();
    if (autoScrollTimer >= autoScrollInterval) {
        AppendWrappedText("\n");
        autoScrollTimer -= autoScrollInterval;
    }
}

// ---------------------------------------------------------------------------
// Printing

namespace {

// The glyphs of a text printed from pixel (x, y) in a view whose pixel
// columns run from left to right: blanks advance by the blank's width,
// control characters are skipped, a glyph starting left of the view is
// left out, and the first glyph reaching past the right edge ends the line.
void LayoutGlyphs(const zCTextFont& font, int x, int y, int left, int right, const zSTRING& text,
                  std::vector<zCViewText::Glyph>& out) {
    // The caller's list is refilled, so a stored line can reuse its memory when it is laid out
    // again.
    out.clear();
    const int blank = font.GetCharWidth(' ');
    for (unsigned char c : text) {
        if (c == ' ') {
            x += blank;
            continue;
        }
        if (c < ' ') continue;
        float pos[4], uv[4];
        const int w = font.GetGlyphQuad(c, x, y, pos, uv);
        // A glyph covers the columns x to x + w - 1. With right at 99, a glyph 10 wide still fits
        // at x = 90, while at 91 it ends the line, even if narrower ones follow.
        if (x + w - 1 > right) break;
        if (x >= left && w > 0)
            out.push_back(
                {zVECTOR2(pos[0], pos[1]), zVECTOR2(pos[2], pos[3]), zVECTOR2(uv[0], uv[1]), zVECTOR2(uv[2], uv[3])});
        // One free column separates glyphs, whereas a blank advances by exactly its own width.
        x += w + 1;
    }
}

// The states texts are drawn with: bilinear filter, no depth writes, depth
// compare "always", blend "blend" unless "add" or "blend" is in effect.
// Filter and depth states are restored when the scope ends. With a view's
// blend function given, the texts are drawn with that function in effect
// and the renderer's function is restored as well; without, the blend
// function in effect is the renderer's and stays as set.
class TextStates {
public:
    TextStates(zCRenderer& renderer, const int* viewBlend) : r(renderer) {
        filter = r.IsBilinearFilterEnabled();
        r.EnableBilinearFilter(1);
        depthWrite = r.IsDepthWriteEnabled();
        r.EnableDepthWrite(0);
        compare = r.GetDepthCompare();
        r.SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
        const int inEffect = r.GetBlendFunc();
        if (viewBlend) {
            restoreBlend = true;
            blend = inEffect;
            r.SetBlendFunc(*viewBlend == 3 || *viewBlend == 2 ? *viewBlend : 2);
        } else if (inEffect != 3 && inEffect != 2) {
            r.SetBlendFunc(2);
        }
    }
    ~TextStates() {
        r.EnableBilinearFilter(filter);
        r.EnableDepthWrite(depthWrite);
        r.SetDepthCompare(compare);
        if (restoreBlend) r.SetBlendFunc(blend);
    }
    // A copy would restore the saved states a second time, at the end of its own life.
    TextStates(const TextStates&) = delete;
    TextStates& operator=(const TextStates&) = delete;

private:
    zCRenderer& r;
    int filter, depthWrite, compare, blend = 0;
    bool restoreBlend = false;
};

// While a tree of views is drawn, the text states stay set from one view's
// texts to the next: they are taken and set at the first text, changed only
// in the blend function between views, and restored before anything else is
// drawn and when the tree is done. Every draw sees the states it would see
// with the states set and restored around each view.
struct TextBatch {
    bool open = false;  // a tree is being drawn
    bool applied = false;  // the text states are set
    int filter = 0, depthWrite = 0, compare = 0, blend = 0;  // the states before
    int textBlend = 0;  // the blend function set for the texts

    void Apply(zCRenderer& r, int viewBlend) {
        const int wanted = viewBlend == 3 || viewBlend == 2 ? viewBlend : 2;
        if (applied) {
            // Between views only the blend function can differ, so this is the only state compared
            // and changed once the batch is applied.
            if (wanted != textBlend) r.SetBlendFunc(wanted);
            textBlend = wanted;
            return;
        }
        filter = r.IsBilinearFilterEnabled();
        r.EnableBilinearFilter(1);
        depthWrite = r.IsDepthWriteEnabled();
        r.EnableDepthWrite(0);
        compare = r.GetDepthCompare();
        r.SetDepthCompare(zRND_ZBUFFER_CMP_ALWAYS);
        blend = r.GetBlendFunc();
        r.SetBlendFunc(wanted);
        textBlend = wanted;
        applied = true;
    }
    void Restore() {
        if (!applied) return;
        // Cleared first, so that a second call does nothing and the next Apply saves the states
        // afresh.
        applied = false;
        if (!zrenderer) return;
        zrenderer->EnableBilinearFilter(filter);
        zrenderer->EnableDepthWrite(depthWrite);
        zrenderer->SetDepthCompare(compare);
        zrenderer->SetBlendFunc(blend);
    }
};

// One batch for all views, which is why only one tree can hold it open at a time.
TextBatch textBatch;

// Just beyond the near clip plane of the active camera, so that the quads are not clipped away.
float TextDepth() {
    const zCViewCamera* cam = zCViewCamera::activeCam;
    return cam ? cam->GetNearClipDistance() + 1.0f : 1.0f;
}

void DrawGlyphs(zCRenderer& r, zCTexture* texture, const std::vector<zCViewText::Glyph>& glyphs, float z,
                const zRGBA& color) {
    for (const zCViewText::Glyph& g : glyphs)
        r.DrawScreenQuad(texture, g.topLeft, g.bottomRight, z, g.uvTopLeft, g.uvBottomRight, color);
}

}  // namespace

// Takes pixel coordinates and lays the text out anew on each call; nothing is cached, unlike with
// stored lines.
void zCView::PrintChars(int x, int y, const zSTRING& text) {
    if (!font || !zrenderer) return;
    TextStates states(*zrenderer, nullptr);
    std::vector<zCViewText::Glyph> glyphs;
    LayoutGlyphs(*font, x, y, pixelX, pixelX + pixelWidth - 1, text, glyphs);
    DrawGlyphs(*zrenderer, font->GetTexture(), glyphs, TextDepth(), fontColor);
}

// Needs a font selected in the view: RenderTextsWithBlend puts the line's font there just before
// the call. All that the glyph positions depend on is compared with the values of the last layout.
// The colour is not part of it, because it is passed in when drawing.
void zCView::LayOutLine(zCViewText& line) {
    if (line.laidFont == font && line.laidStamp == font->GetLayoutStamp() && line.laidPosX == line.posX &&
        line.laidPosY == line.posY && line.laidPixelX == pixelX && line.laidPixelY == pixelY &&
        line.laidWidth == pixelWidth && line.laidHeight == pixelHeight && line.laidText == line.text)
        return;
    // The line's position is relative to the view, so the view's pixel origin is added.
    const int x = ToPixelX(line.posX) + pixelX, y = ToPixelY(line.posY) + pixelY;
    LayoutGlyphs(*font, x, y, pixelX, pixelX + pixelWidth - 1, line.text, line.glyphs);
    line.laidText = line.text;
    line.laidFont = font;
    line.laidStamp = font->GetLayoutStamp();
    line.laidPosX = line.posX, line.laidPosY = line.posY;
    line.laidPixelX = pixelX, line.laidPixelY = pixelY, line.laidWidth = pixelWidth, line.laidHeight = pixelHeight;
}

void zCView::RenderTexts() { RenderTextsWithBlend(nullptr); }

// True goes to the caller that opened the batch. A nested caller gets false and must not call
// EndTextBatch, which closes the batch whoever calls it.
bool zCView::StartTextBatch() {
    if (textBatch.open) return false;
    textBatch.open = true;
    return true;
}

// Puts the former states back but leaves the batch open, so the next text sets the text states
// again.
void zCView::SuspendTextBatch() { textBatch.Restore(); }

void zCView::EndTextBatch() {
    textBatch.Restore();
    textBatch.open = false;
}

void zCView::RenderTextsWithBlend(const int* viewBlend) {
    // Done before the loop, because scrolling adds and deletes lines in the list walked below.
    if (flags & FLAG_AUTO_SCROLL) StepAutoScroll();
    // Timed lines run out first; the others are drawn when the view is open,
    // newest first. The text states are set once for all lines, when the
    // first line with a font is drawn; a line's glyphs are laid out again
    // only when the line or its view changed.
    float elapsed = -1;  // taken when a timed line needs it
    std::optional<TextStates> states;
    bool first = true;
    float z = 0;
    for (auto it = textLines.begin(); it != textLines.end();) {
        zCViewText* line = *it;
        if (line->timed) {
            // Taken once per call, so all timed lines count down by the same amount.
            if (elapsed < 0) elapsed = ElapsedRealTime();
            line->timer -= elapsed;
            if (line->timer <= 0) {
                delete line;
                it = textLines.erase(it);
                continue;
            }
        }
        ++it;
        // Timers run on while the view is not open; only the drawing is left out.
        if (!isOpen) continue;
        // The line's font becomes the font of the view, where LayOutLine reads it, and it stays
        // selected after the loop.
        font = line->font ? line->font : DefaultFont();
        if (line->colored) fontColor = line->color;
        if (!font || !zrenderer) continue;
        if (first) {
            first = false;
            // The batch needs a blend function of the view and an open tree. Otherwise the states
            // are held locally and restored when this function returns.
            if (viewBlend && textBatch.open) textBatch.Apply(*zrenderer, *viewBlend);
            else states.emplace(*zrenderer, viewBlend);
            z = TextDepth();
        }
        LayOutLine(*line);
        DrawGlyphs(*zrenderer, font->GetTexture(), line->glyphs, z, fontColor);
    }
}

// ---------------------------------------------------------------------------
// Text windows

namespace {

// Without a screen view the view is marked as opening but not attached to anything.
void StartOpening(zCView& v) {
    if (zCView::screenView) zCView::screenView->AddChild(&v);
}

}  // namespace

void zCView::OpenWithTimedText(int x, int y, const zSTRING& text, float time, const zRGBA* c) {
    longestText.Clear();
    longestTextLength = 0;
    // Leaves a border of 50 units on each side: 8192 - 50 = 8142.
    areaLeft = 50, areaTop = 50, areaRight = 8142, areaBottom = 8142;
    cursorX = 50, cursorY = 50;
    openProgress = closeProgress = 0;
    isOpen = isClosed = 0;
    opening = 1;
    closing = 0;
    DeleteTextLines();
    StartOpening(*this);
    timeUntilClose = TimeFor(text, time);
    CreateOrUpdateTextLine(x, y, text, TimeFor(text, time), c ? *c : zRGBA(0, 0, 0, 0), time != -2.0f, c ? 1 : 0);
}

void zCView::OpenWithTimedTextCenteredY(int x, const zSTRING& text, float time, const zRGBA* c) {
    const int h = font ? ToVirtualY(font->GetHeight() - 1) : 0;
    OpenWithTimedText(x, (8192 - h) / 2, text, time, c);
}

void zCView::OpenWithTimedTextCentered(const zSTRING& text, float time, const zRGBA* c) {
    OpenWithTimedText(0, 0, text, time, c);
    // Opening has stored the text at (0, 0). That line is removed before the text is shown again
    // in the middle, or it would appear twice.
    ClearTextLines();
    ShowTimedTextCentered(text, time, c);
}

// Wraps like AppendWrappedText, but stops after maxLines, passes on time, colour and offset, and
// returns the number of lines written. It really writes them, even when the caller only wants the
// count.
int zCView::LayoutText(const zSTRING& text, float time, const zRGBA* c, int offset, int maxLines, int margin) {
    int lines = 0;
    zSTRING pending;
    for (zSTRING& token : Tokens(text)) {
        if (lines >= maxLines) break;
        if (token == "\t") token = " ";
        if (token == "\n") {
            AddPendingLine(pending, time, c, offset);
            ++lines;
            continue;
        }
        const int w = GetTextWidth(token);
        if (cursorX + w + margin >= areaRight) {
            AddPendingLine(pending, time, c, offset);
            ++lines;
            // Serves only to measure the room left in the line; AddTextAreaLine chooses the start
            // position of the line itself.
            cursorX = areaLeft + margin;
            if (lines >= maxLines) break;
        }
        pending += token;
        cursorX += w;
    }
    return lines;
}

void zCView::PrintTextWindow(const zSTRING& title, const zSTRING& text, float time, const zRGBA& c) {
    const int s = GetLineHeight();
    // The height is a divisor below, so zero has to be ruled out first.
    if (!font || s <= 0) return;
    const int n = (areaBottom - areaTop) / s;
    const int margin = ToVirtualX(20);
    const auto reset = [this] {
        DeleteTextLines();
        cursorX = areaLeft;
        cursorY = areaTop;
        longestText.Clear();
        longestTextLength = 0;
    };
    reset();
    // The first pass finds out how many lines the text takes; the second prints them shifted to
    // the middle of the area.
    const int counted = LayoutText(text, time, &c, 0, n, margin);
    // Negative while there is free room, and a negative offset moves lines down. With room for 20
    // lines of 400, a title and 5 lines give t = 1 + 5 - 20 = -14 and an offset of -2800 - 200 =
    // -3000, so the title stands 3000 below the top.
    const int t = (title.IsEmpty() ? 0 : 1) + counted - n;
    const int offset =
        static_cast<int>(static_cast<float>(t) * 0.5f * static_cast<float>(s) - static_cast<float>(s) * 0.5f);
    // The lines of the counting pass must go, because the shifted ones have other positions and
    // would not replace them.
    reset();
    const zRGBA white(255, 255, 255, 255);
    if (!title.IsEmpty()) AddTextAreaLine(title, time, &white, offset);
    LayoutText(text, time, &c, offset, n, margin);
}

void zCView::PrintAutoSizedWindow(const zSTRING& title, const zSTRING& text, float time, const zRGBA& c) {
    longestText.Clear();
    longestTextLength = 0;
    SetTextArea(50, 50, 8142, 8142);
    openProgress = closeProgress = 0;
    isOpen = isClosed = 0;
    opening = 1;
    closing = 0;
    StartOpening(*this);
    timeUntilClose = TimeFor(text, time);
    if (sizeToTextWindow && screenView) {
        if (text.Length() > longestTextLength) {
            longestText = text;
            longestTextLength = std::min(text.Length(), 40);
        }
        const zCTextFont* screenFont = screenView->font;
        int width = screenView->ToVirtualX(screenFont ? screenFont->GetTextWidth(longestText) : 0) +
                    ToVirtualX(font ? font->GetTextWidth("    ") : 0);
        // At most three quarters of the screen's 8192 units. At this limit the window starts at
        // (8192 - 6144) / 2 = 1024.
        width = std::max(1, std::min(width, 6144));
        virtualWidth = width;
        // Glyphs are cut off at the pixel width, so it has to follow the new virtual width before
        // the text is drawn.
        if (owner) pixelWidth = std::max(1, owner->ToPixelX(virtualWidth));
        virtualX = (8192 - width) / 2;
        UpdatePixelPosition();
        UpdateChildPixelPositions();
    }
    // With -1 the area's lines are untimed and do not run out by themselves; the time is kept in
    // timeUntilClose.
    PrintTextWindow(title, text, -1, c);
}

void zCView::PrintTwoLines(const zSTRING& first, const zSTRING& second, const zRGBA& firstColor,
                           const zRGBA& secondColor, float time) {
    // With -1 the text that needs longer decides for both lines.
    timeUntilClose = time == -1.0f ? std::max(TimeFor(first, -1), TimeFor(second, -1)) : time;
    const auto reopen = [this] {
        if (isOpen) return;
        longestText.Clear();
        longestTextLength = 0;
        // A view in the middle of opening or closing keeps its progress instead of starting over.
        if (openProgress > 0 || closeProgress > 0) return;
        openProgress = closeProgress = 0;
        isOpen = isClosed = 0;
        opening = 1;
        closing = 0;
        SetTextArea(50, 50, 8142, 8142);
        StartOpening(*this);
    };
    int firstY;
    if (sizeToTextWindow && screenView) {
        // The longest text known so far takes part too, so the window is also sized for the lines
        // it still holds.
        for (const zSTRING* t : {&first, &second})
            if (t->Length() > longestTextLength) longestText = *t, longestTextLength = t->Length();
        const zCTextFont* screenFont = screenView->font;
        int width = screenView->ToVirtualX(screenFont ? screenFont->GetTextWidth(longestText + "    ") : 0);
        width = std::max(1, std::min(width, 7168));
        virtualWidth = width;
        if (owner) pixelWidth = std::max(1, owner->ToPixelX(virtualWidth));
        virtualX = (8192 - width) / 2;
        UpdatePixelPosition();
        UpdateChildPixelPositions();
        reopen();
        firstY = 4096 - GetLineHeight();
    } else {
        reopen();
        // The first line ends at the middle of the view and the second starts there.
        firstY = 4096 - (font ? ToVirtualY(font->GetHeight() - 1) : 0);
    }
    // The lines are centred, so a new text usually gets another x and would stand beside the old
    // one instead of replacing it.
    ClearTextLines();
    ShowTimedTextCenteredX(firstY, first, -2, &firstColor);
    ShowTimedTextCenteredX(4096, second, -2, &secondColor);
}

// The text is dropped when output is switched off or no message view is set.
void zCView::WriteToMessageView(const zSTRING& text) {
    if (messageOutputOn && messageView) messageView->AppendWrappedText(text);
}

// ---------------------------------------------------------------------------
// Modal entry

zSTRING zCView::InputText(int maxLength, const zSTRING& initial) {
    // Blocks the caller and runs a loop of its own for events, drawing and keys until key 13
    // arrives. An initial text longer than maxLength is not cut; it can only be shortened.
    zSTRING text = initial;
    int count = text.Length();
    const auto show = [&](bool withCursor) {
        const zSTRING shown = withCursor ? text + "|" : text;
        WriteText((8192 - GetTextWidth(shown)) / 2, (8192 - GetLineHeight()) / 2, shown);
    };
    show(true);
    // Without input nothing could end the loop, so the initial text is returned as it is.
    if (!zinput) return text;
    for (;;) {
        PumpSystemEvents();
        SystemSleep(10);
        RenderTree();
        // A held key repeats, as in the key dispatch.
        const int key = zinput->GetNextKey(1, 1);
        if (key == 0 || (key & 0x8000)) continue;
        if (key == 13) break;
        if (key == 8) {
            // Keeps count in step with the text and leaves an empty one alone.
            if (count > 0) {
                text.RemoveLast(1);
                --count;
            }
        } else if (count < maxLength && key >= 32) {
            int code = key;
            if (code >= 32 && code <= 44 && !zinput->IsKeyDown(42)) code += 32;
            if (code == 52) code = 46;
            text += static_cast<char>(code & 0xFF);
            ++count;
        }
        // The centred position shifts with each character, so the former line has to be deleted
        // before the new one is written.
        DeleteTextLines();
        longestText.Clear();
        longestTextLength = 0;
        cursorX = areaLeft;
        cursorY = areaTop;
        show(true);
    }
    DeleteTextLines();
    longestText.Clear();
    longestTextLength = 0;
    // The finished text stays in the view without its cursor mark.
    show(false);
    return text;
}
