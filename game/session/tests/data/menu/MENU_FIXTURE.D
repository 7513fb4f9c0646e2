// The game's menus as the session tests use them: a main menu whose first
// item ends it with the answer of ANSWER.D, a key-binding menu and a
// savegame menu with three slot items, a back item and the detail items.

INSTANCE MENU_MAIN (C_MENU)
{
    itemInstances[0] = "MI_ANSWER";
};

INSTANCE MI_ANSWER (C_MENU_ITEM)
{
    captions[0] = "Answer";
    itemType = ITEM_KIND_TEXT;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = 4;
    actionParams[0] = MENU_ANSWER;
};

INSTANCE MENU_OPT_CONTROLS (C_MENU)
{
    itemInstances[0] = "MI_KEY_UP_CMD";
    itemInstances[1] = "MI_KEY_UP";
    itemInstances[2] = "MI_KEY_DOWN";
};

INSTANCE MI_KEY_UP_CMD (C_MENU_ITEM)
{
    captions[0] = "Up";
    itemType = ITEM_KIND_TEXT;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = 7;
    actionParams[0] = "RUN MI_KEY_UP";
};

INSTANCE MI_KEY_UP (C_MENU_ITEM)
{
    itemType = ITEM_KIND_TEXT;
    optionSection = "KEYS";
    optionKey = "keyUp";
};

INSTANCE MI_KEY_DOWN (C_MENU_ITEM)
{
    itemType = ITEM_KIND_TEXT;
    optionSection = "KEYS";
    optionKey = "keyDown";
};

INSTANCE MENU_SAVEGAME_SAVE (C_MENU)
{
    itemInstances[0] = "MENUITEM_SAVE_SLOT1";
    itemInstances[1] = "MENUITEM_SAVE_SLOT0";
    itemInstances[2] = "MENUITEM_SAVE_SLOT12";
    itemInstances[3] = "MENUITEM_SAVE_BACK";
    itemInstances[4] = "MENUITEM_LOADSAVE_PLAYTIME_VALUE";
    itemInstances[5] = "MENUITEM_LOADSAVE_DATETIME_VALUE";
    itemInstances[6] = "MENUITEM_LOADSAVE_LEVELNAME_VALUE";
    itemInstances[7] = "MENUITEM_LOADSAVE_GAMETIME_VALUE";
    itemInstances[8] = "MENUITEM_LOADSAVE_THUMBPIC";
};

INSTANCE MENUITEM_SAVE_SLOT1 (C_MENU_ITEM)
{
    captions[0] = "slot one";
    itemType = ITEM_KIND_INPUT;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
};

INSTANCE MENUITEM_SAVE_SLOT0 (C_MENU_ITEM)
{
    captions[0] = "Quick save";
    itemType = ITEM_KIND_TEXT;
};

INSTANCE MENUITEM_SAVE_SLOT12 (C_MENU_ITEM)
{
    captions[0] = "slot twelve";
    itemType = ITEM_KIND_INPUT;
    itemFlags = ITEM_SELECTABLE;
};

INSTANCE MENUITEM_SAVE_BACK (C_MENU_ITEM)
{
    captions[0] = "Back";
    itemType = ITEM_KIND_TEXT;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GO_BACK;
};

INSTANCE MENUITEM_LOADSAVE_PLAYTIME_VALUE (C_MENU_ITEM)
{
    itemType = ITEM_KIND_TEXT;
};

INSTANCE MENUITEM_LOADSAVE_DATETIME_VALUE (C_MENU_ITEM)
{
    itemType = ITEM_KIND_TEXT;
};

INSTANCE MENUITEM_LOADSAVE_LEVELNAME_VALUE (C_MENU_ITEM)
{
    itemType = ITEM_KIND_TEXT;
};

INSTANCE MENUITEM_LOADSAVE_GAMETIME_VALUE (C_MENU_ITEM)
{
    itemType = ITEM_KIND_TEXT;
};

INSTANCE MENUITEM_LOADSAVE_THUMBPIC (C_MENU_ITEM)
{
    itemType = ITEM_KIND_TEXT;
};
