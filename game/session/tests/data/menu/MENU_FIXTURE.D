// The game's menus as the session tests use them: a main menu whose first
// item ends it with the answer of ANSWER.D, and a key-binding menu.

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
