/*
 * Collects text lines at a running cursor and prints them over the view's quad. The margins set
 * where the cursor starts, each appended line moves it down by the font height, and ClearLines
 * puts it back. In a frame, DrawLines drops expired lines, PrintLine chooses font, colour and
 * blending, and BlitText places the glyphs. A font must be set before text is added, because text
 * added without one is dropped. The view owns its line objects and deletes them.
 */
#include "engine/ui/zViewPrint.h"

#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zUITexture.h"
#include "engine/ui/zView.h"

zCLASS_DEFINITION(zCViewPrint, zCViewFX, 0, 0)

    zCViewPrint::~zCViewPrint() {
    while (!lines.empty()) {
        delete lines.back();
        lines.pop_back();
    }
}

void zCViewPrint::SetFontByName(const zSTRING& fileName) {
    // Lines already added keep the font they were made with.
    if (zfontman) settings.font = zfontman->GetFont(zfontman->FindOrLoad(fileName));
}

// Also moves the cursor to the new top left corner but leaves existing lines where they are, so
// margins are set before the text.
void zCViewPrint::SetMargins(int left, int top, int right, int bottom) {
    marginLeft = left, marginTop = top, marginRight = right, marginBottom = bottom;
    cursorX = left;
    cursorY = top;
}

void zCViewPrint::GetTextRect(int& x0, int& y0, int& x1, int& y1) const {
    x0 = pixelX + marginLeft;
    y0 = pixelY + marginTop;
    x1 = pixelX + pixelWidth - marginRight;
    y1 = pixelY + pixelHeight - marginBottom;
}

// Copies the current font and colour into the line, so later changes of the settings do not reach
// it. The font is used unchecked: callers test it first.
void zCViewPrint::AppendLine(const zSTRING& text) {
    auto* line = new zCViewPrintLine();
    line->x = cursorX;
    line->y = cursorY;
    line->text = text;
    line->font = settings.font;
    line->color = settings.color;
    line->colored = 1;
    line->alpha = 255;
    line->blendFunc = 1;
    lines.push_back(line);
    cursorX = marginLeft;
    cursorY += settings.font->GetHeight();
}

void zCViewPrint::AddLine(const zSTRING& text) {
    if (!settings.font) return;
    AppendLine(text);
}

namespace {

bool IsBreak(unsigned char c) {
    switch (c) {
    case ' ':
    case '-':
    case '_':
    case '#':
    case '+':
    case '*':
    case '~':
    case 0x60:
    case 0xB4:
    case '=':
    case '/':
    case '&':
    case '%':
    case '$':
    case 0xA7:
    case '"':
    case '{':
    case '[':
    case ']':
    case '}':
    case ')':
    case '\\':
    case '\n': return true;
    default: return false;
    }
}

bool IsSkip(unsigned char c) { return c == '\r' || c == '\t' || c == ' '; }

}  // namespace

// Cuts the text into words and single break characters, then fills lines up to the right margin. A
// break character is a token of its own, so a line can break on either side of it.
void zCViewPrint::AddWrappedText(const zSTRING& text) {
    zCTextFont* const font = settings.font;
    if (!font) return;
    int left, top, right, bottom;
    GetTextRect(left, top, right, bottom);
    int x = left;
    // The gap after a token is measured as BlitText draws it, with the
    // blank's own width: a narrower measure (such as the letter "i") lets
    // every line grow past the right margin by a few pixels per word.
    const int gap = font->GetCharWidth(' ');
    // The added newline flushes the last line. Text that already ends in one therefore gets a
    // further empty line.
    const zSTRING copy = text + "\n";
    std::vector<zSTRING> tokens;
    zSTRING run;
    for (unsigned char c : copy) {
        if (IsSkip(c)) {
            if (!run.empty()) tokens.push_back(run), run.clear();
        } else if (IsBreak(c)) {
            if (!run.empty()) tokens.push_back(run), run.clear();
            tokens.push_back(zSTRING(std::string(1, static_cast<char>(c))));
        } else {
            run += static_cast<char>(c);
        }
    }
    if (!run.empty()) tokens.push_back(run);
    zSTRING pending;
    for (const zSTRING& token : tokens) {
        if (token == "\n") {
            AppendLine(pending);
            x = left;
            pending.clear();
            continue;
        }
        const int w = font->GetTextWidth(token);
        // With left 10, right 100, a gap of 4 and words 40 wide, the first word moves x to 54 and
        // the second ends at 94 and fits. The third would end at 138, so it starts a new line with
        // x at 54.
        if (x + w < right) {
            pending += token + " ";
            x += w + gap;
        } else {
            AppendLine(pending);
            pending = token + " ";
            x = left + gap + w;
        }
    }
}

void zCViewPrint::RemoveLine(zCViewPrintLine* line) {
    if (!line) return;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) {
            // The last line fills the hole, so the order in the list changes. Nothing moves on
            // screen, as each line has its own position.
            lines[i] = lines.back();
            lines.pop_back();
            delete line;
            return;
        }
}

void zCViewPrint::ClearLines() {
    while (!lines.empty()) {
        delete lines.back();
        lines.pop_back();
    }
    cursorX = marginLeft;
    cursorY = marginTop;
}

void zCViewPrint::Draw() {
    // Runs first because it may finish the opening, and the text then appears in the same frame.
    zCViewFX::Draw();
    if (isOpen && openTimer == 0 && closeTimer == 0) DrawLines();
}

void zCViewPrint::DrawLines() {
    const float elapsed = zCView::ElapsedRealTime();
    // Goes backwards because RemoveLine moves the last line into the freed place: that line has
    // already been handled, so none is skipped or timed twice.
    for (size_t i = lines.size(); i-- > 0;) {
        zCViewPrintLine* line = lines[i];
        if (line->timed) {
            line->timer -= elapsed;
            if (line->timer <= 0) {
                RemoveLine(line);
                continue;
            }
        }
        PrintLine(line);
    }
}

void zCViewPrint::PrintLine(zCViewPrintLine* line) {
    zCTextFont* font = line->font ? line->font : settings.font;
    if (!font) return;
    zRGBA c = line->colored ? line->color : settings.color;
    if (zrenderer) {
        // The line's own blending wins over the view's settings. With neither, mode 1 is used and
        // the alpha of the colour stays.
        if (line->ownBlend) {
            zrenderer->SetBlendFunc(line->blendFunc);
            c.alpha = static_cast<uint8_t>(line->alpha);
        } else if (settings.useSettings) {
            zrenderer->SetBlendFunc(settings.blendFunc);
            c.alpha = static_cast<uint8_t>(settings.alpha);
        } else {
            zrenderer->SetBlendFunc(1);
        }
    }
    BlitText(line, font, c);
}

void zCViewPrint::BlitText(zCViewPrintLine* line, zCTextFont* font, zRGBA c) {
    int x = pixelX + line->x + scrollX;
    const int y = pixelY + line->y + scrollY;
    const int clipLeft = pixelX, clipTop = pixelY, clipRight = pixelX + pixelWidth, clipBottom = pixelY + pixelHeight;
    const int h = font->GetHeight();
    const int blank = font->GetCharWidth(' ');
    const zCViewCamera* cam = zCViewCamera::activeCam;
    const float z = cam ? cam->GetNearClipDistance() + 1.0f : 1.0f;
    for (unsigned char ch : line->text) {
        if (ch <= ' ') {
            x += blank;
            continue;
        }
        float pos[4], uv[4];
        const int w = font->GetGlyphQuad(ch, x, y, pos, uv);
        const int x1 = x + w - 1, y1 = y + h - 1;
        // Stops at the first glyph that is not wholly inside the view, so a line scrolled across
        // the top or bottom edge vanishes whole. In a view from 0 to 100, a font 20 high at y 85
        // ends at 104 and is not drawn.
        if (x < clipLeft || y < clipTop || x1 > clipRight || y1 > clipBottom) return;
        zUIDrawScreenQuad(font->GetTexture(), pos[0], pos[1], pos[2], pos[3], z, uv[0], uv[1], uv[2], uv[3], c);
        x += w + 1;
    }
}
