// The hero's status screen and his quest log. The game writes the values
// into the items by name; the titles are the menu's own.

INSTANCE MENU_STATUS (C_MENU_DEF)
{
    itemInstances[0] = "MENU_ITEM_STATUS_HEADING";
    itemInstances[1] = "MENU_ITEM_PLAYERNAME_TITLE";
    itemInstances[2] = "MENU_ITEM_PLAYERNAME";
    itemInstances[3] = "MENU_ITEM_PLAYERGUILD_TITLE";
    itemInstances[4] = "MENU_ITEM_PLAYERGUILD";
    itemInstances[5] = "MENU_ITEM_LEVEL_TITLE";
    itemInstances[6] = "MENU_ITEM_LEVEL";
    itemInstances[7] = "MENU_ITEM_EXP_TITLE";
    itemInstances[8] = "MENU_ITEM_EXP";
    itemInstances[9] = "MENU_ITEM_LEVEL_NEXT_TITLE";
    itemInstances[10] = "MENU_ITEM_LEVEL_NEXT";
    itemInstances[11] = "MENU_ITEM_LEARN_TITLE";
    itemInstances[12] = "MENU_ITEM_LEARN";
    itemInstances[13] = "MENU_ITEM_ATTRIBUTE_1_TITLE";
    itemInstances[14] = "MENU_ITEM_ATTRIBUTE_1";
    itemInstances[15] = "MENU_ITEM_ATTRIBUTE_2_TITLE";
    itemInstances[16] = "MENU_ITEM_ATTRIBUTE_2";
    itemInstances[17] = "MENU_ITEM_ATTRIBUTE_3_TITLE";
    itemInstances[18] = "MENU_ITEM_ATTRIBUTE_3";
    itemInstances[19] = "MENU_ITEM_ATTRIBUTE_4_TITLE";
    itemInstances[20] = "MENU_ITEM_ATTRIBUTE_4";
    itemInstances[21] = "MENU_ITEM_ARMOR_1_TITLE";
    itemInstances[22] = "MENU_ITEM_ARMOR_1";
    itemInstances[23] = "MENU_ITEM_ARMOR_2_TITLE";
    itemInstances[24] = "MENU_ITEM_ARMOR_2";
    itemInstances[25] = "MENU_ITEM_ARMOR_3_TITLE";
    itemInstances[26] = "MENU_ITEM_ARMOR_3";
    itemInstances[27] = "MENU_ITEM_ARMOR_4_TITLE";
    itemInstances[28] = "MENU_ITEM_ARMOR_4";
    itemInstances[29] = "MENU_ITEM_TALENTS_HEADING";
    itemInstances[30] = "MENU_ITEM_TALENT_1_TITLE";
    itemInstances[31] = "MENU_ITEM_TALENT_1_SKILL";
    itemInstances[32] = "MENU_ITEM_TALENT_1";
    itemInstances[33] = "MENU_ITEM_TALENT_2_TITLE";
    itemInstances[34] = "MENU_ITEM_TALENT_2_SKILL";
    itemInstances[35] = "MENU_ITEM_TALENT_2";
    itemInstances[36] = "MENU_ITEM_TALENT_3_TITLE";
    itemInstances[37] = "MENU_ITEM_TALENT_3_SKILL";
    itemInstances[38] = "MENU_ITEM_TALENT_3";
    itemInstances[39] = "MENU_ITEM_TALENT_4_TITLE";
    itemInstances[40] = "MENU_ITEM_TALENT_4_SKILL";
    itemInstances[41] = "MENU_ITEM_TALENT_4";
    itemInstances[42] = "MENU_ITEM_TALENT_5_TITLE";
    itemInstances[43] = "MENU_ITEM_TALENT_5_SKILL";
    itemInstances[44] = "MENU_ITEM_TALENT_5";
    itemInstances[45] = "MENU_ITEM_TALENT_6_TITLE";
    itemInstances[46] = "MENU_ITEM_TALENT_6_SKILL";
    itemInstances[47] = "MENU_ITEM_TALENT_6";
    itemInstances[48] = "MENU_ITEM_TALENT_7_TITLE";
    itemInstances[49] = "MENU_ITEM_TALENT_7_SKILL";
    itemInstances[50] = "MENU_ITEM_TALENT_7";
    itemInstances[51] = "MENU_ITEM_TALENT_8_TITLE";
    itemInstances[52] = "MENU_ITEM_TALENT_8_SKILL";
    itemInstances[53] = "MENU_ITEM_TALENT_8";
    windowPicture = "INV_BACK.TGA";
    menuFlags = MENU_HIDES_CALLER;
};

INSTANCE MENU_ITEM_STATUS_HEADING (C_MENU_ITEM_DEF)
{
    captions[0] = "Character";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 300; itemWidth = 4000; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_PLAYERNAME_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Name";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 900; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_PLAYERNAME (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 900; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_PLAYERGUILD_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Guild";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 1220; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_PLAYERGUILD (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    captions[1] = "no guild";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 1220; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LEVEL_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Level";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 1540; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LEVEL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 1540; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_EXP_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Experience";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 1860; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_EXP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 1860; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LEVEL_NEXT_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Next level";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 2180; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LEVEL_NEXT (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 2180; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LEARN_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Learning points";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 2500; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LEARN (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 2500; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ATTRIBUTE_1_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 3420; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ATTRIBUTE_1 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 3420; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ATTRIBUTE_2_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 3740; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ATTRIBUTE_2 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 3740; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ATTRIBUTE_3_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 4060; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ATTRIBUTE_3 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 4060; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ATTRIBUTE_4_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 4380; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ATTRIBUTE_4 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 4380; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ARMOR_1_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Blunt";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 5220; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ARMOR_1 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 5220; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ARMOR_2_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Point";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 5540; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ARMOR_2 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 5540; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ARMOR_3_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Fire";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 5860; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ARMOR_3 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 5860; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ARMOR_4_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Magic";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 6180; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_ARMOR_4 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 2200; itemY = 6180; itemWidth = 1800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENTS_HEADING (C_MENU_ITEM_DEF)
{
    captions[0] = "Talents";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 300; itemWidth = 3400; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_1_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 920; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_1_SKILL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 920; itemWidth = 900; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_1 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7200; itemY = 920; itemWidth = 700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_2_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 1240; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_2_SKILL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 1240; itemWidth = 900; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_2 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7200; itemY = 1240; itemWidth = 700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_3_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 1560; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_3_SKILL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 1560; itemWidth = 900; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_3 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7200; itemY = 1560; itemWidth = 700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_4_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 1880; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_4_SKILL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 1880; itemWidth = 900; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_4 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7200; itemY = 1880; itemWidth = 700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_5_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2200; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_5_SKILL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 2200; itemWidth = 900; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_5 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7200; itemY = 2200; itemWidth = 700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_6_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2520; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_6_SKILL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 2520; itemWidth = 900; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_6 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7200; itemY = 2520; itemWidth = 700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_7_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2840; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_7_SKILL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 2840; itemWidth = 900; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_7 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7200; itemY = 2840; itemWidth = 700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_8_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 3160; itemWidth = 1700; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_8_SKILL (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 3160; itemWidth = 900; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TALENT_8 (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7200; itemY = 3160; itemWidth = 700; itemHeight = 300;
    itemFlags = 0;
};

// The quest log: the four headings on the left choose a list; the list of
// the selected heading shows beside them (the game fills the lists with the
// log's topics). Enter, or the cursor key right, moves into the list; there
// Enter shows the chosen topic's entries in the viewer on the right.
INSTANCE MENU_LOG (C_MENU_DEF)
{
    itemInstances[0] = "MENU_ITEM_LOG_HEADING";
    itemInstances[1] = "MENU_ITEM_DAY_TITLE";
    itemInstances[2] = "MENU_ITEM_DAY";
    itemInstances[3] = "MENU_ITEM_TIME_TITLE";
    itemInstances[4] = "MENU_ITEM_TIME";
    itemInstances[5] = "MENU_ITEM_SEL_MISSIONS_ACT";
    itemInstances[6] = "MENU_ITEM_SEL_MISSIONS_OLD";
    itemInstances[7] = "MENU_ITEM_SEL_MISSIONS_FAILED";
    itemInstances[8] = "MENU_ITEM_SEL_LOG";
    itemInstances[9] = "MENU_ITEM_LIST_MISSIONS_ACT";
    itemInstances[10] = "MENU_ITEM_LIST_MISSIONS_OLD";
    itemInstances[11] = "MENU_ITEM_LIST_MISSIONS_FAILED";
    itemInstances[12] = "MENU_ITEM_LIST_LOG";
    itemInstances[13] = "MENU_ITEM_CONTENT_VIEWER";
    initialSelection = 5;
    windowPicture = "INV_BACK.TGA";
    menuFlags = MENU_HIDES_CALLER;
};

INSTANCE MENU_ITEM_LOG_HEADING (C_MENU_ITEM_DEF)
{
    captions[0] = "Log";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 300; itemWidth = 3000; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_DAY_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Day";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 300; itemWidth = 800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_DAY (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 5200; itemY = 300; itemWidth = 800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TIME_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Time";
    itemType = ITEM_KIND_TEXT;
    itemX = 6200; itemY = 300; itemWidth = 800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_TIME (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 7000; itemY = 300; itemWidth = 800; itemHeight = 300;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_SEL_MISSIONS_ACT (C_MENU_ITEM_DEF)
{
    captions[0] = "Running missions";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 1000; itemWidth = 2400; itemHeight = 400;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "EFFECTS MENU_ITEM_LIST_MISSIONS_ACT";
};

INSTANCE MENU_ITEM_SEL_MISSIONS_OLD (C_MENU_ITEM_DEF)
{
    captions[0] = "Done";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 1500; itemWidth = 2400; itemHeight = 400;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "EFFECTS MENU_ITEM_LIST_MISSIONS_OLD";
};

INSTANCE MENU_ITEM_SEL_MISSIONS_FAILED (C_MENU_ITEM_DEF)
{
    captions[0] = "Failed";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 2000; itemWidth = 2400; itemHeight = 400;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "EFFECTS MENU_ITEM_LIST_MISSIONS_FAILED";
};

INSTANCE MENU_ITEM_SEL_LOG (C_MENU_ITEM_DEF)
{
    captions[0] = "Notes";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 2500; itemWidth = 2400; itemHeight = 400;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "EFFECTS MENU_ITEM_LIST_LOG";
};

// The lists share one place: only the selected heading's list shows.
INSTANCE MENU_ITEM_LIST_MISSIONS_ACT (C_MENU_ITEM_DEF)
{
    itemType = ITEM_KIND_LIST;
    itemX = 3000; itemY = 1000; itemWidth = 2000; itemHeight = 6200;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LIST_MISSIONS_OLD (C_MENU_ITEM_DEF)
{
    itemType = ITEM_KIND_LIST;
    itemX = 3000; itemY = 1000; itemWidth = 2000; itemHeight = 6200;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LIST_MISSIONS_FAILED (C_MENU_ITEM_DEF)
{
    itemType = ITEM_KIND_LIST;
    itemX = 3000; itemY = 1000; itemWidth = 2000; itemHeight = 6200;
    itemFlags = 0;
};

INSTANCE MENU_ITEM_LIST_LOG (C_MENU_ITEM_DEF)
{
    itemType = ITEM_KIND_LIST;
    itemX = 3000; itemY = 1000; itemWidth = 2000; itemHeight = 6200;
    itemFlags = 0;
};

// The entries of the topic chosen in a list.
INSTANCE MENU_ITEM_CONTENT_VIEWER (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 5200; itemY = 1000; itemWidth = 2500; itemHeight = 6200;
    itemFlags = ITEM_WRAPPED_TEXT;
};
