// The states a character lives in. A state is three functions: the start
// (ZS_<name>), the loop (ZS_<name>_LOOP, which keeps the state while it
// answers 0) and the end (ZS_<name>_END).

// Talking to the hero (OTHER): the character's dialogue.
FUNC VOID ZS_TALK() {
    AI_TurnToNPC(self, other);
    AI_ProcessInfos(self);
};

FUNC INT ZS_TALK_LOOP() {
    if (InfoManager_HasFinished()) {
        return 1;
    };
    return 0;
};

FUNC VOID ZS_TALK_END() {
    AI_ContinueRoutine(self);
};

// Fighting the target (OTHER) until one of them falls: every loop runs one
// step of the fight AI (its moves come from the fight script); the fight
// ends when the target is dead, down or unconscious, or has put his weapon
// away (he gives in; a new blow starts the fight again).
FUNC VOID ZS_ATTACK() {
    AI_EquipBestMeleeWeapon(self);
    AI_DrawWeapon(self);
};

FUNC INT ZS_ATTACK_LOOP() {
    if (Npc_IsDead(other)) {
        return 1;
    };
    if (other.attribute[ATR_HITPOINTS] <= 0) {
        return 1;
    };
    if ((Npc_GetBodyState(other) & 127) == BS_UNCONSCIOUS) {
        return 1;
    };
    if (Npc_IsInFightMode(other, FMODE_NONE)) {
        return 1;
    };
    AI_Attack(self);
    return 0;
};

FUNC VOID ZS_ATTACK_END() {
    AI_RemoveWeapon(self);
    AI_ContinueRoutine(self);
};

// Knocked out (OTHER struck the blow): the character, hero or not, lies
// wounded for HAI_TIME_UNCONSCIOUS seconds (the program keeps the wounded
// animation playing), then gets up.
FUNC VOID ZS_UNCONSCIOUS() {
};

FUNC INT ZS_UNCONSCIOUS_LOOP() {
    if (Npc_GetStateTime(self) >= HAI_TIME_UNCONSCIOUS) {
        return 1;
    };
    return 0;
};

FUNC VOID ZS_UNCONSCIOUS_END() {
    AI_StandUp(self);
};

// The hero (OTHER) speaks to the character (SELF).
FUNC VOID B_ASSESSTALK() {
    AI_StartState(self, ZS_TALK, 0, "");
};

// Struck (SELF hit by OTHER): the character fights back.
FUNC VOID B_ASSESSDAMAGE() {
    Npc_SetTarget(self, other);
    AI_StartState(self, ZS_ATTACK, 0, "");
};

// Bram's corridor cutscene waits for the hero at the corridor's mouth once
// Bram stands at his place for the first time.
VAR INT BRAM_CUTSCENE_REGISTERED;

// Standing about at the routine's waypoint.
FUNC VOID ZS_STAND() {
    Npc_PercEnable(self, PERC_ASSESSTALK, B_ASSESSTALK);
    Npc_PercEnable(self, PERC_ASSESSDAMAGE, B_ASSESSDAMAGE);
    AI_SetWalkMode(self, NPC_WALK);
    AI_GotoWP(self, self.wp);
    AI_AlignToWP(self);
    if (Hlp_GetInstanceID(self) == Hlp_GetInstanceID(NPC_BRAM)) {
        if (BRAM_CUTSCENE_REGISTERED == FALSE) {
            AI_PlayCutscene(self, "DEMO_CORRIDOR");
            BRAM_CUTSCENE_REGISTERED = TRUE;
        };
    };
};

FUNC INT ZS_STAND_LOOP() {
    // A cutscene that took him as a role cleared his perceptions: standing
    // about, he listens and feels blows again.
    Npc_PercEnable(self, PERC_ASSESSTALK, B_ASSESSTALK);
    Npc_PercEnable(self, PERC_ASSESSDAMAGE, B_ASSESSDAMAGE);
    AI_Wait(self, 1.0);
    return 0;
};

FUNC VOID ZS_STAND_END() {
};

// Keeping watch: like standing, the weapon at hand.
FUNC VOID ZS_GUARD() {
    Npc_PercEnable(self, PERC_ASSESSTALK, B_ASSESSTALK);
    Npc_PercEnable(self, PERC_ASSESSDAMAGE, B_ASSESSDAMAGE);
    AI_SetWalkMode(self, NPC_WALK);
    AI_GotoWP(self, self.wp);
    AI_AlignToWP(self);
};

// How often a guard on watch noticed the hero coming near.
VAR INT GUARD_NOTICED_HERO;

// On watch the guard looks out for the hero: when he perceives him near
// (within 500), he turns to face him.
FUNC INT ZS_GUARD_LOOP() {
    if (Wld_DetectPlayer(self)) {
        if (Npc_IsNear(self, other)) {
            GUARD_NOTICED_HERO = GUARD_NOTICED_HERO + 1;
            AI_TurnToNPC(self, other);
        };
    };
    AI_Wait(self, 1.0);
    return 0;
};

FUNC VOID ZS_GUARD_END() {
};

// Asleep at night: only a blow wakes the character.
FUNC VOID ZS_SLEEP() {
    Npc_PercEnable(self, PERC_ASSESSDAMAGE, B_ASSESSDAMAGE);
    AI_SetWalkMode(self, NPC_WALK);
    AI_GotoWP(self, self.wp);
};

FUNC INT ZS_SLEEP_LOOP() {
    AI_Wait(self, 2.0);
    return 0;
};

FUNC VOID ZS_SLEEP_END() {
};

// The trade screen calls this on the hero when his gold does not cover a
// price.
FUNC VOID PLAYER_TRADE_NOT_ENOUGH_GOLD() {
    Print("Not enough gold to buy that.");
};
