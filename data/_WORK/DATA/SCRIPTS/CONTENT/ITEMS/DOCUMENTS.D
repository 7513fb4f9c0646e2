// Documents. The map of the demo level is the one the map key opens: its
// name is ITWR_MAP_ followed by the level's name.

FUNC VOID UseItWr_Map_DemoLevel() {
    var int document;
    document = Doc_CreateMap();
    Doc_SetPages(document, 1);
    Doc_SetPage(document, 0, "MAP_DEMOLEVEL.TGA", 1);
    Doc_SetLevel(document, "DEMOLEVEL.VLK");
    Doc_Show(document);
};

INSTANCE ITWR_MAP_DEMOLEVEL(C_ITEM) {
    name = "Map of the valley";
    mainflag = ITEM_KAT_DOCS;
    flags = ITEM_MISSION;
    material = MAT_LEATHER;
    value = 15;
    visual = "SHEET.3DS";
    scemeName = "MAP";
    on_state[0] = UseItWr_Map_DemoLevel;
    description = name;
    text[5] = "Value:";
    count[5] = value;
};

// A letter lying in the room: reading it tells the hero where Bram's ring
// went, and his quest log notes it.
FUNC VOID UseItWr_BramsLetter() {
    var int document;
    document = Doc_Create();
    Doc_SetPages(document, 1);
    Doc_SetPage(document, 0, "LETTER.TGA", 0);
    // Dark ink: the letter is written on parchment.
    Doc_SetFont(document, -1, "FONT_LETTER.TGA");
    Doc_SetMargins(document, -1, 24, 24, 24, 24, 1);
    Doc_PrintLine(document, 0, "Bram,");
    Doc_PrintLine(document, 0, "");
    Doc_PrintLines(document, 0, "I found your ring by the well and keep it safe for you. Ask the guard at the mouth of the valley.");
    Doc_Show(document);
    // Read before Bram told of his ring, the letter opens the topic itself:
    // a running mission, listed in the quest log (one done already stays
    // done).
    Log_CreateTopic(TOPIC_BRAMS_RING, LOG_MISSION);
    if (Npc_KnowsInfo(self, DIA_Bram_Letter) == FALSE) {
        Log_SetTopicStatus(TOPIC_BRAMS_RING, LOG_RUNNING);
    };
    Log_AddEntry(TOPIC_BRAMS_RING, "A letter in the room says the guard at the mouth of the valley keeps the ring.");
};

INSTANCE ITWR_BRAMSLETTER(C_ITEM) {
    name = "Letter";
    mainflag = ITEM_KAT_DOCS;
    flags = ITEM_MISSION;
    material = MAT_LEATHER;
    value = 0;
    visual = "SHEET.3DS";
    scemeName = "MAP";
    on_state[0] = UseItWr_BramsLetter;
    description = name;
};
