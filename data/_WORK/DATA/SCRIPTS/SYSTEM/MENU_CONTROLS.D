// The key bindings: each row is a label whose command waits for a key
// (RUN) and the value item bound to the key's entry of [KEYS]. The
// commands SETDEFAULT and SETALTERNATIVE restore the two default sets.

INSTANCE MENU_OPT_CONTROLS (C_MENU_DEF)
{
    itemInstances[0] = "MENUITEM_KEY_HEADING";
    itemInstances[1] = "MENUITEM_KEY_UP";
    itemInstances[2] = "MENUITEM_KEY_UP_INP";
    itemInstances[3] = "MENUITEM_KEY_DOWN";
    itemInstances[4] = "MENUITEM_KEY_DOWN_INP";
    itemInstances[5] = "MENUITEM_KEY_LEFT";
    itemInstances[6] = "MENUITEM_KEY_LEFT_INP";
    itemInstances[7] = "MENUITEM_KEY_RIGHT";
    itemInstances[8] = "MENUITEM_KEY_RIGHT_INP";
    itemInstances[9] = "MENUITEM_KEY_STRAFELEFT";
    itemInstances[10] = "MENUITEM_KEY_STRAFELEFT_INP";
    itemInstances[11] = "MENUITEM_KEY_STRAFERIGHT";
    itemInstances[12] = "MENUITEM_KEY_STRAFERIGHT_INP";
    itemInstances[13] = "MENUITEM_KEY_ACTION";
    itemInstances[14] = "MENUITEM_KEY_ACTION_INP";
    itemInstances[15] = "MENUITEM_KEY_WEAPON";
    itemInstances[16] = "MENUITEM_KEY_WEAPON_INP";
    itemInstances[17] = "MENUITEM_KEY_SNEAK";
    itemInstances[18] = "MENUITEM_KEY_SNEAK_INP";
    itemInstances[19] = "MENUITEM_KEY_INVENTORY";
    itemInstances[20] = "MENUITEM_KEY_INVENTORY_INP";
    itemInstances[21] = "MENUITEM_KEY_MORE";
    itemInstances[22] = "MENUITEM_KEY_DEFAULT";
    itemInstances[23] = "MENUITEM_KEY_ALTERNATIVE";
    itemInstances[24] = "MENUITEM_KEY_BACK";
    initialSelection = 1;
    menuFlags = MENU_WITH_INFO_LINE | MENU_HIDES_CALLER;
};

INSTANCE MENUITEM_KEY_HEADING (C_MENU_ITEM_DEF)
{
    captions[0] = "Controls";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 400; itemWidth = 8192; itemHeight = 600;
    itemFlags = ITEM_TEXT_CENTRED;
};

INSTANCE MENUITEM_KEY_UP (C_MENU_ITEM_DEF)
{
    captions[0] = "Forward";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 1200; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_UP_INP";
};

INSTANCE MENUITEM_KEY_UP_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 1200; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyUp";
};

INSTANCE MENUITEM_KEY_DOWN (C_MENU_ITEM_DEF)
{
    captions[0] = "Back";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 1620; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_DOWN_INP";
};

INSTANCE MENUITEM_KEY_DOWN_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 1620; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyDown";
};

INSTANCE MENUITEM_KEY_LEFT (C_MENU_ITEM_DEF)
{
    captions[0] = "Turn left";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 2040; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_LEFT_INP";
};

INSTANCE MENUITEM_KEY_LEFT_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2040; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyLeft";
};

INSTANCE MENUITEM_KEY_RIGHT (C_MENU_ITEM_DEF)
{
    captions[0] = "Turn right";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 2460; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_RIGHT_INP";
};

INSTANCE MENUITEM_KEY_RIGHT_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2460; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyRight";
};

INSTANCE MENUITEM_KEY_STRAFELEFT (C_MENU_ITEM_DEF)
{
    captions[0] = "Step left";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 2880; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_STRAFELEFT_INP";
};

INSTANCE MENUITEM_KEY_STRAFELEFT_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2880; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyStrafeLeft";
};

INSTANCE MENUITEM_KEY_STRAFERIGHT (C_MENU_ITEM_DEF)
{
    captions[0] = "Step right";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 3300; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_STRAFERIGHT_INP";
};

INSTANCE MENUITEM_KEY_STRAFERIGHT_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 3300; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyStrafeRight";
};

INSTANCE MENUITEM_KEY_ACTION (C_MENU_ITEM_DEF)
{
    captions[0] = "Action";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 3720; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_ACTION_INP";
};

INSTANCE MENUITEM_KEY_ACTION_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 3720; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyAction";
};

INSTANCE MENUITEM_KEY_WEAPON (C_MENU_ITEM_DEF)
{
    captions[0] = "Draw weapon";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 4140; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_WEAPON_INP";
};

INSTANCE MENUITEM_KEY_WEAPON_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 4140; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyWeapon";
};

INSTANCE MENUITEM_KEY_SNEAK (C_MENU_ITEM_DEF)
{
    captions[0] = "Sneak";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 4560; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_SNEAK_INP";
};

INSTANCE MENUITEM_KEY_SNEAK_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 4560; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keySneak";
};

INSTANCE MENUITEM_KEY_INVENTORY (C_MENU_ITEM_DEF)
{
    captions[0] = "Inventory";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 4980; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_KEY_INVENTORY_INP";
};

INSTANCE MENUITEM_KEY_INVENTORY_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 4980; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyInventory";
};

INSTANCE MENUITEM_KEY_MORE (C_MENU_ITEM_DEF)
{
    captions[0] = "More keys";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 5600; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_OPEN_MENU;
    actionParams[0] = "MENU_OPT_CONTROLS_EXTKEYS";
};

INSTANCE MENUITEM_KEY_DEFAULT (C_MENU_ITEM_DEF)
{
    captions[0] = "Default keys";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 6020; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "SETDEFAULT";
};

INSTANCE MENUITEM_KEY_ALTERNATIVE (C_MENU_ITEM_DEF)
{
    captions[0] = "Alternative keys";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 6440; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "SETALTERNATIVE";
};

INSTANCE MENUITEM_KEY_BACK (C_MENU_ITEM_DEF)
{
    captions[0] = "Back";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 6860; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GO_BACK;
};

INSTANCE MENU_OPT_CONTROLS_EXTKEYS (C_MENU_DEF)
{
    itemInstances[0] = "MENUITEM_EXTKEY_HEADING";
    itemInstances[1] = "MENUITEM_EXTKEY_LOOK";
    itemInstances[2] = "MENUITEM_EXTKEY_LOOK_INP";
    itemInstances[3] = "MENUITEM_EXTKEY_LOOKFP";
    itemInstances[4] = "MENUITEM_EXTKEY_LOOKFP_INP";
    itemInstances[5] = "MENUITEM_EXTKEY_SMOVE";
    itemInstances[6] = "MENUITEM_EXTKEY_SMOVE_INP";
    itemInstances[7] = "MENUITEM_EXTKEY_SLOW";
    itemInstances[8] = "MENUITEM_EXTKEY_SLOW_INP";
    itemInstances[9] = "MENUITEM_EXTKEY_PARADE";
    itemInstances[10] = "MENUITEM_EXTKEY_PARADE_INP";
    itemInstances[11] = "MENUITEM_EXTKEY_LOCKTARGET";
    itemInstances[12] = "MENUITEM_EXTKEY_LOCKTARGET_INP";
    itemInstances[13] = "MENUITEM_EXTKEY_STATUS";
    itemInstances[14] = "MENUITEM_EXTKEY_STATUS_INP";
    itemInstances[15] = "MENUITEM_EXTKEY_LOG";
    itemInstances[16] = "MENUITEM_EXTKEY_LOG_INP";
    itemInstances[17] = "MENUITEM_EXTKEY_MAP";
    itemInstances[18] = "MENUITEM_EXTKEY_MAP_INP";
    itemInstances[19] = "MENUITEM_EXTKEY_POTION";
    itemInstances[20] = "MENUITEM_EXTKEY_POTION_INP";
    itemInstances[21] = "MENUITEM_EXTKEY_HEAL";
    itemInstances[22] = "MENUITEM_EXTKEY_HEAL_INP";
    itemInstances[23] = "MENUITEM_EXTKEY_END";
    itemInstances[24] = "MENUITEM_EXTKEY_END_INP";
    itemInstances[25] = "MENUITEM_EXTKEY_BACK";
    initialSelection = 1;
    menuFlags = MENU_WITH_INFO_LINE | MENU_HIDES_CALLER;
};

INSTANCE MENUITEM_EXTKEY_HEADING (C_MENU_ITEM_DEF)
{
    captions[0] = "More controls";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 400; itemWidth = 8192; itemHeight = 600;
    itemFlags = ITEM_TEXT_CENTRED;
};

INSTANCE MENUITEM_EXTKEY_LOOK (C_MENU_ITEM_DEF)
{
    captions[0] = "Look around";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 1200; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_LOOK_INP";
};

INSTANCE MENUITEM_EXTKEY_LOOK_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 1200; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyLook";
};

INSTANCE MENUITEM_EXTKEY_LOOKFP (C_MENU_ITEM_DEF)
{
    captions[0] = "First-person view";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 1620; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_LOOKFP_INP";
};

INSTANCE MENUITEM_EXTKEY_LOOKFP_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 1620; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyLookFP";
};

INSTANCE MENUITEM_EXTKEY_SMOVE (C_MENU_ITEM_DEF)
{
    captions[0] = "Jump";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 2040; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_SMOVE_INP";
};

INSTANCE MENUITEM_EXTKEY_SMOVE_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2040; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keySMove";
};

INSTANCE MENUITEM_EXTKEY_SLOW (C_MENU_ITEM_DEF)
{
    captions[0] = "Walk / run";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 2460; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_SLOW_INP";
};

INSTANCE MENUITEM_EXTKEY_SLOW_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2460; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keySlow";
};

INSTANCE MENUITEM_EXTKEY_PARADE (C_MENU_ITEM_DEF)
{
    captions[0] = "Parry";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 2880; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_PARADE_INP";
};

INSTANCE MENUITEM_EXTKEY_PARADE_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 2880; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyParade";
};

INSTANCE MENUITEM_EXTKEY_LOCKTARGET (C_MENU_ITEM_DEF)
{
    captions[0] = "Keep target";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 3300; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_LOCKTARGET_INP";
};

INSTANCE MENUITEM_EXTKEY_LOCKTARGET_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 3300; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyLockTarget";
};

INSTANCE MENUITEM_EXTKEY_STATUS (C_MENU_ITEM_DEF)
{
    captions[0] = "Status screen";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 3720; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_STATUS_INP";
};

INSTANCE MENUITEM_EXTKEY_STATUS_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 3720; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyShowStatus";
};

INSTANCE MENUITEM_EXTKEY_LOG (C_MENU_ITEM_DEF)
{
    captions[0] = "Quest log";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 4140; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_LOG_INP";
};

INSTANCE MENUITEM_EXTKEY_LOG_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 4140; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyShowLog";
};

INSTANCE MENUITEM_EXTKEY_MAP (C_MENU_ITEM_DEF)
{
    captions[0] = "Map";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 4560; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_MAP_INP";
};

INSTANCE MENUITEM_EXTKEY_MAP_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 4560; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyShowMap";
};

INSTANCE MENUITEM_EXTKEY_POTION (C_MENU_ITEM_DEF)
{
    captions[0] = "Drink a potion";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 4980; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_POTION_INP";
};

INSTANCE MENUITEM_EXTKEY_POTION_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 4980; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyPotion";
};

INSTANCE MENUITEM_EXTKEY_HEAL (C_MENU_ITEM_DEF)
{
    captions[0] = "Heal";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 5400; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_HEAL_INP";
};

INSTANCE MENUITEM_EXTKEY_HEAL_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 5400; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyHeal";
};

INSTANCE MENUITEM_EXTKEY_END (C_MENU_ITEM_DEF)
{
    captions[0] = "Menu";
    captions[1] = "Enter binds a key, Delete clears the binding.";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 5820; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GAME_COMMAND;
    actionParams[0] = "RUN MENUITEM_EXTKEY_END_INP";
};

INSTANCE MENUITEM_EXTKEY_END_INP (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemX = 4400; itemY = 5820; itemWidth = 3200; itemHeight = 400;
    itemFlags = 0;
    optionSection = "KEYS";
    optionKey = "keyEnd";
};

INSTANCE MENUITEM_EXTKEY_BACK (C_MENU_ITEM_DEF)
{
    captions[0] = "Back";
    itemType = ITEM_KIND_TEXT;
    itemX = 800; itemY = 6440; itemWidth = 3200; itemHeight = 400;
    itemFlags = ITEM_SELECTABLE;
    actionKinds[0] = ACTION_GO_BACK;
};
