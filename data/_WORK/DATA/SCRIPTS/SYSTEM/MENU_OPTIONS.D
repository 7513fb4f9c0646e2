// Options bound to the ini file: each label passes the left and right keys
// on to the value item beside it. Return on a label applies its options
// through the game's functions (the sound, the quality preset, the video
// mode); coming back from the key bindings applies the controls.

INSTANCE MENU_OPTIONS (C_MENU_DEF)
{
    itemInstances[0] = "MENUITEM_OPT_HEADING";
    itemInstances[1] = "MENUITEM_OPT_VOLUME";
    itemInstances[2] = "MENUITEM_OPT_VOLUME_SLIDER";
    itemInstances[3] = "MENUITEM_OPT_BLOOD";
    itemInstances[4] = "MENUITEM_OPT_BLOOD_CHOICE";
    itemInstances[5] = "MENUITEM_OPT_MUSIC";
    itemInstances[6] = "MENUITEM_OPT_MUSIC_CHOICE";
    itemInstances[7] = "MENUITEM_OPT_QUALITY";
    itemInstances[8] = "MENUITEM_OPT_QUALITY_CHOICE";
    itemInstances[9] = "MENUITEM_OPT_RESOLUTION";
    itemInstances[10] = "MENUITEM_VID_RESOLUTION_CHOICE";
    itemInstances[11] = "MENUITEM_OPT_NAME_TITLE";
    itemInstances[12] = "MENUITEM_OPT_NAME";
    itemInstances[13] = "MENUITEM_OPT_CONTROLS";
    itemInstances[14] = "MENUITEM_OPT_BACK";
    initialSelection = 1;
    menuFlags = MENU_WITH_INFO_LINE | MENU_HIDES_CALLER;
};

// The screen's modes as the resolution box offers them. A box reads its
// value against its list as it opens, so the quality box, opened before
// it, fills the list first.
FUNC INT MENU_FILL_RESOLUTIONS()
{
    Update_ChoiceBox("MENUITEM_VID_RESOLUTION_CHOICE");
    return 0;
};

INSTANCE MENUITEM_OPT_HEADING (C_MENU_ITEM_DEF)
{
    captions[0] = "Options";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 1000; itemWidth = 8192; itemHeight = 600;
    itemFlags = ITEM_TEXT_CENTRED;
};

INSTANCE MENUITEM_OPT_VOLUME (C_MENU_ITEM_DEF)
{
    captions[0] = "Sound volume";
    captions[1] = "Left and right change the volume of the sound effects, Return applies it.";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 2000; itemWidth = 3000; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_VALUE_KEYS_TO_NEXT;
    eventFunctions[EVT_CONFIRM] = Apply_Options_Audio;
};

INSTANCE MENUITEM_OPT_VOLUME_SLIDER (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_SLIDER;
    itemX = 4500; itemY = 2000; itemWidth = 2500; itemHeight = 500;
    itemFlags = 0;
    optionSection = "SOUND";
    optionKey = "soundVolume";
    kindValues[0] = 10.0;
    // The track and the thumb that shows the volume.
    backgroundImage = "BAR_BACK.TGA";
    kindTexts[0] = "BAR_MISC.TGA";
};

INSTANCE MENUITEM_OPT_BLOOD (C_MENU_ITEM_DEF)
{
    captions[0] = "Blood";
    captions[1] = "How much blood a fight shows; Return applies it.";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 2600; itemWidth = 3000; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_VALUE_KEYS_TO_NEXT;
    eventFunctions[EVT_CONFIRM] = Apply_Options_Game;
};

INSTANCE MENUITEM_OPT_BLOOD_CHOICE (C_MENU_ITEM_DEF)
{
    captions[0] = "none|little|some|much";
    itemType = ITEM_KIND_CHOICE;
    itemX = 4500; itemY = 2600; itemWidth = 2500; itemHeight = 500;
    itemFlags = 0;
    optionSection = "GAME";
    optionKey = "bloodDetail";
};

INSTANCE MENUITEM_OPT_MUSIC (C_MENU_ITEM_DEF)
{
    captions[0] = "Music";
    captions[1] = "Switches the music on or off.";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 3200; itemWidth = 3000; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_VALUE_KEYS_TO_NEXT;
    eventFunctions[EVT_CONFIRM] = Apply_Options_Audio;
};

// The music's state as a word: off or on.
INSTANCE MENUITEM_OPT_MUSIC_CHOICE (C_MENU_ITEM_DEF)
{
    captions[0] = "off|on";
    itemType = ITEM_KIND_CHOICE;
    itemX = 4500; itemY = 3200; itemWidth = 2500; itemHeight = 500;
    itemFlags = 0;
    optionSection = "SOUND";
    optionKey = "musicEnabled";
};

INSTANCE MENUITEM_OPT_QUALITY (C_MENU_ITEM_DEF)
{
    captions[0] = "Quality";
    captions[1] = "Left and right pick a preset of view distance and detail, Return applies it.";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 3800; itemWidth = 3000; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_VALUE_KEYS_TO_NEXT;
    eventFunctions[EVT_CONFIRM] = Apply_Options_Performance;
};

// 0 keeps the settings as they are.
INSTANCE MENUITEM_OPT_QUALITY_CHOICE (C_MENU_ITEM_DEF)
{
    captions[0] = "custom|low|medium|high";
    itemType = ITEM_KIND_CHOICE;
    itemX = 4500; itemY = 3800; itemWidth = 2500; itemHeight = 500;
    itemFlags = 0;
    optionSection = "INTERNAL";
    optionKey = "perfQualityIndex";
    eventFunctions[EVT_ITEM_KEY] = MENU_FILL_RESOLUTIONS;
};

INSTANCE MENUITEM_OPT_RESOLUTION (C_MENU_ITEM_DEF)
{
    captions[0] = "Resolution";
    captions[1] = "Left and right pick the screen's mode, Return switches to it.";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 4400; itemWidth = 3000; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_VALUE_KEYS_TO_NEXT;
    eventFunctions[EVT_CONFIRM] = Apply_Options_Video;
};

// The modes are the game's (width x height x depth).
INSTANCE MENUITEM_VID_RESOLUTION_CHOICE (C_MENU_ITEM_DEF)
{
    captions[0] = "-";
    itemType = ITEM_KIND_CHOICE;
    itemX = 4500; itemY = 4400; itemWidth = 2500; itemHeight = 500;
    itemFlags = 0;
    optionSection = "INTERNAL";
    optionKey = "vidResIndex";
    eventFunctions[EVT_ITEM_KEY] = MENU_FILL_RESOLUTIONS;
};

INSTANCE MENUITEM_OPT_NAME_TITLE (C_MENU_ITEM_DEF)
{
    captions[0] = "Your name";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 5000; itemWidth = 3000; itemHeight = 500;
    itemFlags = 0;
};

INSTANCE MENUITEM_OPT_NAME (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Your name; Return to type it.";
    itemType = ITEM_KIND_INPUT;
    itemX = 4500; itemY = 5000; itemWidth = 3000; itemHeight = 500;
    optionSection = "INTERNAL";
    optionKey = "idUserName";
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MENUITEM_OPT_NAME";
};

INSTANCE MENUITEM_OPT_CONTROLS (C_MENU_ITEM_DEF)
{
    captions[0] = "Controls";
    captions[1] = "The keys and what they do.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 5600; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_OPEN_MENU;
    actionParams[0] = "MENU_OPT_CONTROLS";
    // Back from the bindings: they are applied.
    eventFunctions[EVT_CONFIRM] = Apply_Options_Controls;
};

INSTANCE MENUITEM_OPT_BACK (C_MENU_ITEM_DEF)
{
    captions[0] = "Back";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 6100; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_GO_BACK;
};
