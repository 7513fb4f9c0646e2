// Saving and loading: the quick-save slot (slot 0) and the slots 1 to 5.
// Executing a save slot first takes the typed title, then saves (a title
// left with ESC saves nothing).
// Moving over a slot fills the detail items with what the slot holds; the
// detail items are listed by both menus (which find them by name).

INSTANCE MENU_SAVEGAME_SAVE (C_MENU_DEF)
{
    itemInstances[0] = "MENUITEM_SAVE_HEADING";
    itemInstances[1] = "MENUITEM_SAVE_SLOT0";
    itemInstances[2] = "MENUITEM_SAVE_SLOT1";
    itemInstances[3] = "MENUITEM_SAVE_SLOT2";
    itemInstances[4] = "MENUITEM_SAVE_SLOT3";
    itemInstances[5] = "MENUITEM_SAVE_SLOT4";
    itemInstances[6] = "MENUITEM_SAVE_SLOT5";
    itemInstances[7] = "MENUITEM_SAVE_BACK";
    itemInstances[8] = "MENUITEM_LOADSAVE_LEVELNAME_VALUE";
    itemInstances[9] = "MENUITEM_LOADSAVE_GAMETIME_VALUE";
    itemInstances[10] = "MENUITEM_LOADSAVE_DATETIME_VALUE";
    itemInstances[11] = "MENUITEM_LOADSAVE_PLAYTIME_VALUE";
    itemInstances[12] = "MENUITEM_LOADSAVE_THUMBPIC";
    initialSelection = 1;
    menuFlags = MENU_WITH_INFO_LINE | MENU_HIDES_CALLER;
};

INSTANCE MENUITEM_SAVE_HEADING (C_MENU_ITEM_DEF)
{
    captions[0] = "Save game";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 600; itemWidth = 8192; itemHeight = 600;
    itemFlags = ITEM_TEXT_CENTRED;
};

INSTANCE MENUITEM_SAVE_SLOT0 (C_MENU_ITEM_DEF)
{
    captions[0] = "Quick save";
    captions[1] = "Enter a name and save into this slot.";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 1500; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "SAVEGAME_SAVE";
};

INSTANCE MENUITEM_SAVE_SLOT1 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Enter a name and save into this slot.";
    itemType = ITEM_KIND_INPUT;
    itemX = 400; itemY = 2050; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MENUITEM_SAVE_SLOT1";
    actionKinds[1] = ACTION_END_MENU;
    actionParams[1] = "SAVEGAME_SAVE";
};

INSTANCE MENUITEM_SAVE_SLOT2 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Enter a name and save into this slot.";
    itemType = ITEM_KIND_INPUT;
    itemX = 400; itemY = 2600; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MENUITEM_SAVE_SLOT2";
    actionKinds[1] = ACTION_END_MENU;
    actionParams[1] = "SAVEGAME_SAVE";
};

INSTANCE MENUITEM_SAVE_SLOT3 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Enter a name and save into this slot.";
    itemType = ITEM_KIND_INPUT;
    itemX = 400; itemY = 3150; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MENUITEM_SAVE_SLOT3";
    actionKinds[1] = ACTION_END_MENU;
    actionParams[1] = "SAVEGAME_SAVE";
};

INSTANCE MENUITEM_SAVE_SLOT4 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Enter a name and save into this slot.";
    itemType = ITEM_KIND_INPUT;
    itemX = 400; itemY = 3700; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MENUITEM_SAVE_SLOT4";
    actionKinds[1] = ACTION_END_MENU;
    actionParams[1] = "SAVEGAME_SAVE";
};

INSTANCE MENUITEM_SAVE_SLOT5 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Enter a name and save into this slot.";
    itemType = ITEM_KIND_INPUT;
    itemX = 400; itemY = 4250; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MENUITEM_SAVE_SLOT5";
    actionKinds[1] = ACTION_END_MENU;
    actionParams[1] = "SAVEGAME_SAVE";
};

INSTANCE MENUITEM_SAVE_BACK (C_MENU_ITEM_DEF)
{
    captions[0] = "Back";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 5200; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GO_BACK;
};

INSTANCE MENU_SAVEGAME_LOAD (C_MENU_DEF)
{
    itemInstances[0] = "MENUITEM_LOAD_HEADING";
    itemInstances[1] = "MENUITEM_LOAD_SLOT0";
    itemInstances[2] = "MENUITEM_LOAD_SLOT1";
    itemInstances[3] = "MENUITEM_LOAD_SLOT2";
    itemInstances[4] = "MENUITEM_LOAD_SLOT3";
    itemInstances[5] = "MENUITEM_LOAD_SLOT4";
    itemInstances[6] = "MENUITEM_LOAD_SLOT5";
    itemInstances[7] = "MENUITEM_LOAD_BACK";
    itemInstances[8] = "MENUITEM_LOADSAVE_LEVELNAME_VALUE";
    itemInstances[9] = "MENUITEM_LOADSAVE_GAMETIME_VALUE";
    itemInstances[10] = "MENUITEM_LOADSAVE_DATETIME_VALUE";
    itemInstances[11] = "MENUITEM_LOADSAVE_PLAYTIME_VALUE";
    itemInstances[12] = "MENUITEM_LOADSAVE_THUMBPIC";
    initialSelection = 1;
    menuFlags = MENU_WITH_INFO_LINE | MENU_HIDES_CALLER;
};

INSTANCE MENUITEM_LOAD_HEADING (C_MENU_ITEM_DEF)
{
    captions[0] = "Load game";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 600; itemWidth = 8192; itemHeight = 600;
    itemFlags = ITEM_TEXT_CENTRED;
};

INSTANCE MENUITEM_LOAD_SLOT0 (C_MENU_ITEM_DEF)
{
    captions[0] = "Quick save";
    captions[1] = "Continue the game saved in this slot.";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 1500; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "SAVEGAME_LOAD";
};

INSTANCE MENUITEM_LOAD_SLOT1 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Continue the game saved in this slot.";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 2050; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "SAVEGAME_LOAD";
};

INSTANCE MENUITEM_LOAD_SLOT2 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Continue the game saved in this slot.";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 2600; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "SAVEGAME_LOAD";
};

INSTANCE MENUITEM_LOAD_SLOT3 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Continue the game saved in this slot.";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 3150; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "SAVEGAME_LOAD";
};

INSTANCE MENUITEM_LOAD_SLOT4 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Continue the game saved in this slot.";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 3700; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "SAVEGAME_LOAD";
};

INSTANCE MENUITEM_LOAD_SLOT5 (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Continue the game saved in this slot.";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 4250; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "SAVEGAME_LOAD";
};

INSTANCE MENUITEM_LOAD_BACK (C_MENU_ITEM_DEF)
{
    captions[0] = "Back";
    itemType = ITEM_KIND_TEXT;
    itemX = 400; itemY = 5200; itemWidth = 3600; itemHeight = 450;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GO_BACK;
};

// The details of the slot under the cursor.

INSTANCE MENUITEM_LOADSAVE_LEVELNAME_VALUE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4600; itemY = 1500; itemWidth = 3200; itemHeight = 450;
    itemFlags = 0;
};

INSTANCE MENUITEM_LOADSAVE_GAMETIME_VALUE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4600; itemY = 2050; itemWidth = 3200; itemHeight = 450;
    itemFlags = 0;
};

INSTANCE MENUITEM_LOADSAVE_DATETIME_VALUE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4600; itemY = 2600; itemWidth = 3200; itemHeight = 450;
    itemFlags = 0;
};

INSTANCE MENUITEM_LOADSAVE_PLAYTIME_VALUE (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4600; itemY = 3150; itemWidth = 3200; itemHeight = 450;
    itemFlags = 0;
};

INSTANCE MENUITEM_LOADSAVE_THUMBPIC (C_MENU_ITEM_DEF)
{
    itemType = ITEM_KIND_TEXT;
    itemX = 4600; itemY = 3800; itemWidth = 3000; itemHeight = 2200;
    itemFlags = 0;
};
