// Bram's dialogue. Spoken lines are the output units
// DIA_<speaker>_<info>_<voice>_<line> of the output-unit library.

// Ending the conversation.
FUNC INT DIA_Bram_Exit_Condition() {
    return TRUE;
};

FUNC VOID DIA_Bram_Exit_Info() {
    AI_StopProcessInfos(self);
};

INSTANCE DIA_Bram_Exit(C_INFO) {
    npc = NPC_BRAM;
    nr = 999;
    condition = DIA_Bram_Exit_Condition;
    information = DIA_Bram_Exit_Info;
    description = "Farewell.";
    permanent = TRUE;
};

// Bram greets the hero the first time they meet.
FUNC INT DIA_Bram_Hello_Condition() {
    return TRUE;
};

FUNC VOID DIA_Bram_Hello_Info() {
    AI_Output(self, other, "DIA_Bram_Hello_01_00"); // A stranger! Not many come up the valley these days.
    AI_Output(other, self, "DIA_Bram_Hello_00_01"); // I am Tarvos.
};

INSTANCE DIA_Bram_Hello(C_INFO) {
    npc = NPC_BRAM;
    nr = 1;
    important = TRUE;
    condition = DIA_Bram_Hello_Condition;
    information = DIA_Bram_Hello_Info;
};

// He asks the hero to find his ring; agreeing opens the quest.
FUNC INT DIA_Bram_Ring_Condition() {
    if (Npc_KnowsInfo(other, DIA_Bram_Hello)) {
        return TRUE;
    };
    return FALSE;
};

FUNC VOID DIA_Bram_Ring_Yes() {
    AI_Output(other, self, "DIA_Bram_Ring_Yes_00_00"); // I will look for it.
    AI_Output(self, other, "DIA_Bram_Ring_Yes_01_01"); // Thank you. It must be somewhere near the room.
    Log_CreateTopic(TOPIC_BRAMS_RING, LOG_MISSION);
    Log_SetTopicStatus(TOPIC_BRAMS_RING, LOG_RUNNING);
    Log_AddEntry(TOPIC_BRAMS_RING, "Bram lost his ring near the room in the valley. I promised to look for it.");
    Info_ClearChoices(DIA_Bram_Ring);
};

FUNC VOID DIA_Bram_Ring_No() {
    AI_Output(other, self, "DIA_Bram_Ring_No_00_00"); // Not now.
    Info_ClearChoices(DIA_Bram_Ring);
};

FUNC VOID DIA_Bram_Ring_Info() {
    AI_Output(other, self, "DIA_Bram_Ring_00_00"); // You look troubled.
    AI_Output(self, other, "DIA_Bram_Ring_01_01"); // I lost my ring. Will you help me find it?
    Info_ClearChoices(DIA_Bram_Ring);
    Info_AddChoice(DIA_Bram_Ring, "Not now.", DIA_Bram_Ring_No);
    Info_AddChoice(DIA_Bram_Ring, "I will look for it.", DIA_Bram_Ring_Yes);
};

INSTANCE DIA_Bram_Ring(C_INFO) {
    npc = NPC_BRAM;
    nr = 2;
    condition = DIA_Bram_Ring_Condition;
    information = DIA_Bram_Ring_Info;
    description = "You look troubled.";
};

// With the letter from the room the hero can tell Bram where his ring is.
FUNC INT DIA_Bram_Letter_Condition() {
    if (Npc_KnowsInfo(other, DIA_Bram_Ring) && (Npc_HasItems(other, ITWR_BRAMSLETTER) > 0)) {
        return TRUE;
    };
    return FALSE;
};

FUNC VOID DIA_Bram_Letter_Info() {
    AI_Output(other, self, "DIA_Bram_Letter_00_00"); // The guard keeps your ring. It says so in this letter.
    AI_Output(self, other, "DIA_Bram_Letter_01_01"); // Then I know where to ask. Thank you.
    Log_AddEntry(TOPIC_BRAMS_RING, "I told Bram that the guard keeps his ring.");
    Log_SetTopicStatus(TOPIC_BRAMS_RING, LOG_SUCCESS);
};

INSTANCE DIA_Bram_Letter(C_INFO) {
    npc = NPC_BRAM;
    nr = 3;
    condition = DIA_Bram_Letter_Condition;
    information = DIA_Bram_Letter_Info;
    description = "I know where your ring is.";
};

// Bram trades: after his lines the trade screen opens.
FUNC INT DIA_Bram_Trade_Condition() {
    if (Npc_KnowsInfo(other, DIA_Bram_Hello)) {
        return TRUE;
    };
    return FALSE;
};

FUNC VOID DIA_Bram_Trade_Info() {
    AI_Output(other, self, "DIA_Bram_Trade_00_00"); // Show me what you have.
    AI_Output(self, other, "DIA_Bram_Trade_01_01"); // Bread, arrows, a scroll. Gold only.
};

INSTANCE DIA_Bram_Trade(C_INFO) {
    npc = NPC_BRAM;
    nr = 4;
    condition = DIA_Bram_Trade_Condition;
    information = DIA_Bram_Trade_Info;
    description = "Show me your goods.";
    trade = TRUE;
    permanent = TRUE;
};
