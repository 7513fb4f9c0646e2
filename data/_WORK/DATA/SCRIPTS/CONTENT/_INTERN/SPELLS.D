// The spells: their settings (SPELL_ followed by the effect name of
// spellFXInstanceNames) and the mana rules while a spell is invested.

CONST INT SPL_STATUS_DONTINVEST = 0;
CONST INT SPL_STATUS_CANINVEST = 1;
CONST INT SPL_STATUS_SENDCAST = 2;
CONST INT SPL_STATUS_SENDSTOP = 3;
CONST INT SPL_STATUS_NEXTLEVEL = 4;

// The spell numbers of the demo (the items' "spell" and the arrays of
// TEXTS.D are indexed by them).
CONST INT SPL_LIGHT = 1;
CONST INT SPL_FIREBOLT = 3;

// Mana of one invest step.
CONST INT SPL_COST_LIGHT = 2;
CONST INT SPL_COST_FIREBOLT = 5;

CONST INT TARGET_COLLECT_NONE = 0;
CONST INT TARGET_COLLECT_FOCUS = 4;
CONST INT TARGET_TYPE_NPCS = 4;

PROTOTYPE SPELL_PROTOTYPE(C_SPELL) {
    time_per_mana = 500.0;
    damage_per_level = 0;
    damageType = DAM_MAGIC;
    spellType = 0;
    canTurnDuringInvest = 1;
    canChangeTargetDuringInvest = 1;
    isMultiEffect = 0;
    targetCollectAlgo = TARGET_COLLECT_FOCUS;
    targetCollectType = TARGET_TYPE_NPCS;
    targetCollectRange = 10000;
    targetCollectAzi = 60;
    targetCollectElev = 60;
};

INSTANCE SPELL_DEFAULT(SPELL_PROTOTYPE) {
};

// A light over the caster's head: no target.
INSTANCE SPELL_LIGHT(SPELL_PROTOTYPE) {
    targetCollectAlgo = TARGET_COLLECT_NONE;
    canTurnDuringInvest = 0;
};

// A bolt of fire at the character in focus; it burns for 25 points.
INSTANCE SPELL_FIREBOLT(SPELL_PROTOTYPE) {
    damage_per_level = 25;
    damageType = DAM_FIRE;
    targetCollectRange = 3000;
};

// One invest step costs the spell's mana (SPL_COST_...); the spell is ready
// after it.
FUNC INT SPELL_PROCESSMANA(VAR INT manaInvested) {
    if (Npc_GetActiveSpell(self) == SPL_FIREBOLT) {
        if (self.attribute[ATR_MANA] < SPL_COST_FIREBOLT) {
            return SPL_STATUS_DONTINVEST;
        };
        self.attribute[ATR_MANA] = self.attribute[ATR_MANA] - SPL_COST_FIREBOLT;
        return SPL_STATUS_SENDCAST;
    };
    if (self.attribute[ATR_MANA] < SPL_COST_LIGHT) {
        return SPL_STATUS_DONTINVEST;
    };
    self.attribute[ATR_MANA] = self.attribute[ATR_MANA] - SPL_COST_LIGHT;
    return SPL_STATUS_SENDCAST;
};

// Letting go of the key casts a spell that is ready, else puts it away.
FUNC INT SPELL_PROCESSMANA_RELEASE(VAR INT manaInvested) {
    if (manaInvested > 0) {
        return SPL_STATUS_SENDCAST;
    };
    return SPL_STATUS_SENDSTOP;
};

// Called when a spell leaves the caster (SELF), with its level.
FUNC VOID SPELL_CAST_LIGHT(VAR INT spellLevel) {
};

FUNC VOID SPELL_CAST_FIREBOLT(VAR INT spellLevel) {
};
