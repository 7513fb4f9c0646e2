// The first screen: a new game, saving and loading, the options, the way
// out. Saving and going back to the game are offered only while a game runs.

INSTANCE MENU_MAIN (C_MENU_DEF)
{
    itemInstances[0] = "MENUITEM_MAIN_TITLE";
    itemInstances[1] = "MENUITEM_MAIN_NEWGAME";
    itemInstances[2] = "MENUITEM_MAIN_SAVEGAME";
    itemInstances[3] = "MENUITEM_MAIN_LOADGAME";
    itemInstances[4] = "MENUITEM_MAIN_RESUME";
    itemInstances[5] = "MENUITEM_MAIN_OPTIONS";
    itemInstances[6] = "MENUITEM_MAIN_EXIT";
    initialSelection = 1;
    initialSelectionInGame = 4;
};


INSTANCE MENUITEM_MAIN_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "TARVOS";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 1000; itemWidth = 8192; itemHeight = 600;
    itemFlags = ITEM_TEXT_CENTRED;
};

INSTANCE MENUITEM_MAIN_NEWGAME (C_MENU_ITEM_DEF)
{
    captions[0] = "New game";
    captions[1] = "Starts a new adventure.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 2600; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "NEW_GAME";
};

INSTANCE MENUITEM_MAIN_SAVEGAME (C_MENU_ITEM_DEF)
{
    captions[0] = "Save game";
    captions[1] = "Saves the running game.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 3250; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED | ITEM_IN_GAME_ONLY;
    actionKinds[0] = ACTION_OPEN_MENU;
    actionParams[0] = "MENU_SAVEGAME_SAVE";
};

INSTANCE MENUITEM_MAIN_LOADGAME (C_MENU_ITEM_DEF)
{
    captions[0] = "Load game";
    captions[1] = "Continues a saved game.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 3900; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_OPEN_MENU;
    actionParams[0] = "MENU_SAVEGAME_LOAD";
};

INSTANCE MENUITEM_MAIN_RESUME (C_MENU_ITEM_DEF)
{
    captions[0] = "Back";
    captions[1] = "Back to the running game.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 4550; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED | ITEM_IN_GAME_ONLY;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "RESUME_GAME";
};

INSTANCE MENUITEM_MAIN_OPTIONS (C_MENU_ITEM_DEF)
{
    captions[0] = "Options";
    captions[1] = "Sound, picture, controls and game settings.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 5200; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_OPEN_MENU;
    actionParams[0] = "MENU_OPTIONS";
};

INSTANCE MENUITEM_MAIN_EXIT (C_MENU_ITEM_DEF)
{
    captions[0] = "Leave the game";
    captions[1] = "Back to the desktop.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 5850; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "LEAVE_GAME";
};
