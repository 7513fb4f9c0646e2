// oCSpell: one spell, either selected in a spell book or acting on an NPC
// for a while. So far: its number, category and level, the value the scripts
// store with it, and the duration timer of a lasting spell.
#pragma once

#include "engine/foundation/zObject.h"

class oCSpell : public zCObject {
    zCLASS_DECLARATION(oCSpell)
public:
    oCSpell() = default;
    explicit oCSpell(int number) : spellId(number) {}

    int GetSpellIndex() const { return spellId; }
    int GetCategory() const { return category; }
    int GetLevel() const { return level; }
    void SetCategory(int value) { category = value; }
    void SetLevel(int value) { level = value; }
    int GetSpellInfo() const { return spellInfo; }
    void SetSpellInfo(int value) { spellInfo = value; }

    // A lasting spell runs for the given milliseconds (below 0: until it is
    // ended by hand).
    void SetDuration(float millis) { timeLeft = millis; }
    float GetTimeLeft() const { return timeLeft; }
    // The frame's step of a lasting spell: it ends once its time ran out.
    void DoTimerStep(float frameMillis);
    void End() { ended = true; }
    bool HasEnded() const { return ended; }
    // The spells whose end an NPC reports (47 to 58).
    bool IsReportedOnEnd() const { return spellId >= 47 && spellId <= 58; }

private:
    int spellId = 0;
    int category = 0;
    int level = 1;
    int spellInfo = 0;
    float timeLeft = -1.0f;
    bool ended = false;
};
