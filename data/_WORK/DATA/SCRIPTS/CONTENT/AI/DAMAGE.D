// How hits hurt: the least a blow takes, what a missed blow still takes,
// how long a body burns, how blood looks, how many pain cries a voice has.

CONST INT NPC_MINIMAL_DAMAGE = 5;                     // hitpoints a hit takes at least
CONST INT NPC_MINIMAL_PERCENT = 10;                   // share of a missed blow that still hurts
CONST INT NPC_BURN_TICKS_PER_DAMAGE_POINT = 1000;     // ms of burning per point of fire damage
CONST INT NPC_BURN_DAMAGE_POINTS_PER_INTERVALL = 10;  // hitpoints one burning tick takes
CONST INT NPC_VOICE_VARIATION_MAX = 5;                // pain cries of a voice
CONST INT BLOOD_DAMAGE_MAX = 50;                      // damage above this makes no bigger stain
CONST INT BLOOD_SIZE_DIVISOR = 10;                    // shrinks the stain

// A human struck down by a human goes down unconscious; a monster's victim,
// or a monster, dies.
FUNC INT C_DropUnconscious() {
    if (self.guild < GIL_MAX) {
        if (other.guild < GIL_MAX) {
            return TRUE;
        };
    };
    return FALSE;
};
