// The NPC's debug lines: walk mode and AI state, whether it noticed the
// player, its body state with the modifier letters, its distance to the
// player, its name, its two attitudes towards the player and its guilds.
#include "engine/script/zParser.h"
#include "engine/ui/zView.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRightColumn = 5800;

// Gives an empty string for a mode outside 0 to 5, so the table is never read out of range.
const char* WalkModeName(int mode) {
    static const char* const kNames[] = {"Run", "Walk", "Sneak", "Water", "Swim", "Dive"};
    return mode >= 0 && mode < 6 ? kNames[mode] : "";
}

// Values outside 0 to 3 are shown as plain numbers, for example 4 as "4".
zSTRING AttitudeWord(int attitude) {
    switch (attitude) {
    case 3: return "friendly";
    case 2: return "neutral";
    case 1: return "angry";
    case 0: return "hostile";
    default: return zSTRING(attitude);
    }
}

zSTRING BodyStateLetters(uint32_t bodyState) {
    zSTRING letters;
    if ((bodyState & oCNpc::BS_MOD_MASK) == 0) {
        if (bodyState & oCNpc::BS_FLAG_INTERRUPTABLE) letters += "I";
        if (bodyState & oCNpc::BS_FLAG_FREEHANDS) letters += "F";
    }
    static const struct {
        uint32_t bit;
        const char* letter;
    } kModifiers[] = {
        {oCNpc::BS_MOD_HIDDEN, "H"},  {oCNpc::BS_MOD_DRUNK, "D"},      {oCNpc::BS_MOD_NUTS, "N"},
        {oCNpc::BS_MOD_BURNING, "B"}, {oCNpc::BS_MOD_CONTROLLED, "C"}, {oCNpc::BS_MOD_TRANSFORMED, "T"},
    };
    for (const auto& m : kModifiers)
        if (bodyState & m.bit) letters += m.letter;
    return letters;
}

}  // namespace

// Builds the lines with their positions and leaves the drawing to DrawDebugText. Two rows start at
// x, five more at the fixed right column, both from y downwards: with y 100 and line height 200
// the right rows lie at 100, 300, 500, 700 and 900.
std::vector<oCNpc::oTDebugTextLine> oCNpc::DebugTextLines(int x, int y, int lineHeight) {
    oCNpc* player = oCGame::GetHero();
    std::vector<oTDebugTextLine> lines;
    const auto add = [&lines](int atX, int atY, const zSTRING& text) { lines.push_back({atX, atY, text}); };

    // Without an animation controller the mode counts as 0 and is shown as "Run".
    const int walkMode = anictrl ? anictrl->GetWalkMode() : 0;
    add(x, y, zSTRING("Walk : ") + WalkModeName(walkMode) + "   State : " + state.GetStateDebugText());

    // Means that the player is in this NPC's vobList; for the player's own lines it is "no".
    const bool detected =
        player && player != this && std::find(vobList.begin(), vobList.end(), player) != vobList.end();
    // Is 0 without a player, and the cast below cuts off fractions: 123.9 is shown as 123.
    const float distance = player ? (player->GetWorldPos() - GetWorldPos()).Length() : 0.0f;
    add(x, y + lineHeight,
        zSTRING("P.detect : ") + (detected ? "yes" : "no") + "    BS:" + QueryBodyStateName() + "(" +
            BodyStateLetters(bodyState) + ")" + "   D:" + zSTRING(static_cast<int>(distance)) + " cm");

    int rowY = y;
    add(kRightColumn, rowY, "NpcName : " + GetName(0));
    rowY += lineHeight;
    // Without a player the attitudes are the neutral ones.
    add(kRightColumn, rowY, "TempAttitude : " + AttitudeWord(player ? QueryAttitudeTowards(player) : 2));
    rowY += lineHeight;
    add(kRightColumn, rowY, "PermAttitude : " + AttitudeWord(player ? QueryPermAttitudeTowards(player) : 2));
    rowY += lineHeight;
    add(kRightColumn, rowY, "Guild : " + QueryGuildName());
    rowY += lineHeight;
    zCScriptParser* parser = ogame ? &ogame->GetGameParser() : nullptr;
    // The guild names come from a script array indexed by the true guild. A negative index means
    // that there is no parser or no such symbol, and the error text is shown instead.
    const int guilds = parser ? parser->FindSymbolIndex("TXT_GUILDS") : -1;
    add(kRightColumn, rowY,
        "TrueGuild : " + (guilds < 0 ? zSTRING("Error : Missing guild-names !")
                                     : parser->GetStringElement(guilds, QueryTrueGuild())));
    return lines;
}

// Does nothing without a screen view. The row spacing is the view's own line height, so the rows
// follow its font.
void oCNpc::DrawDebugText(int x, int y) {
    zCView* view = zCView::screenView;
    if (!view) return;
    for (const oTDebugTextLine& line : DebugTextLines(x, y, view->GetLineHeight()))
        view->WriteText(line.x, line.y, line.text);
}
