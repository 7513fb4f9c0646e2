// The menu script classes, their flags, the item kinds, actions and events.

CLASS C_MENU
{
    VAR STRING windowPicture;
    VAR STRING extraText;
    VAR INT windowX;
    VAR INT windowY;
    VAR INT windowWidth;
    VAR INT windowHeight;
    VAR INT opacity;
    VAR STRING themeInstance;
    VAR INT timerPeriod;
    VAR STRING itemInstances[150];
    VAR INT menuFlags;
    VAR INT initialSelection;
    VAR INT initialSelectionInGame;
};

CLASS C_MENU_ITEM
{
    VAR STRING fontFile;
    VAR STRING captions[10];
    VAR STRING backgroundImage;
    VAR STRING blendName;
    VAR INT opacity;
    VAR INT itemType;
    VAR INT actionKinds[5];
    VAR STRING actionParams[5];
    VAR STRING optionKey;
    VAR STRING optionSection;
    VAR FUNC eventFunctions[10];
    VAR INT itemX;
    VAR INT itemY;
    VAR INT itemWidth;
    VAR INT itemHeight;
    VAR FLOAT openScale;
    VAR INT itemFlags;
    VAR INT startDelay;
    VAR FLOAT animLength;
    VAR FLOAT kindValues[4];
    VAR STRING kindTexts[4];
    VAR INT marginX;
    VAR INT marginY;
    VAR STRING hideSection;
    VAR STRING hideKey;
    VAR INT hideValue;
};

CONST INT MENU_HIDES_CALLER = 2;
CONST INT MENU_SIZED_FOR_640x480 = 8;
CONST INT MENU_CENTRED_WINDOW = 32;
CONST INT MENU_WITH_INFO_LINE = 64;

CONST INT ITEM_KIND_TEXT = 1;
CONST INT ITEM_KIND_SLIDER = 2;
CONST INT ITEM_KIND_INPUT = 3;
CONST INT ITEM_KIND_CHOICE = 5;
CONST INT ITEM_KIND_BUTTON = 6;
CONST INT ITEM_KIND_LIST = 7;

CONST INT ITEM_SELECTABLE = 4;
CONST INT ITEM_TEXT_CENTRED = 16;
CONST INT ITEM_GREYED = 32;
CONST INT ITEM_VALUE_KEYS_TO_NEXT = 128;
CONST INT ITEM_OUTSIDE_GAME_ONLY = 256;
CONST INT ITEM_IN_GAME_ONLY = 512;
CONST INT ITEM_AFFECTS_QUALITY = 1024;
CONST INT ITEM_WRAPPED_TEXT = 2048;
CONST INT ITEM_TEMPORARY_OPTION = 4096;
CONST INT ITEM_EXTENDED_ONLY = 16384;

CONST INT ACTION_GO_BACK = 1;
CONST INT ACTION_OPEN_MENU = 2;
CONST INT ACTION_RUN_ITEM = 3;
CONST INT ACTION_END_MENU = 4;
CONST INT ACTION_CONSOLE_LINE = 5;
CONST INT ACTION_SOUND = 6;
CONST INT ACTION_GAME_COMMAND = 7;

CONST INT EVT_CONFIRM = 1;
CONST INT EVT_ITEM_ACCEPTED = 2;
CONST INT EVT_ESCAPE = 3;
CONST INT EVT_TICK = 4;
CONST INT EVT_ITEM_KEY = 6;
CONST INT EVT_MOVED_UP = 7;
CONST INT EVT_MOVED_DOWN = 8;

CONST INT MENU_INFO_X = 1000;
CONST INT MENU_INFO_Y = 7300;
CONST STRING MENU_FONT_INFO = "font_default.tga";

PROTOTYPE C_MENU_DEF (C_MENU)
{
    windowX = 0;
    windowY = 0;
    windowWidth = 8192;
    windowHeight = 8192;
    opacity = 255;
    timerPeriod = 1000;
    menuFlags = MENU_WITH_INFO_LINE;
};

PROTOTYPE C_MENU_ITEM_DEF (C_MENU_ITEM)
{
    fontFile = "font_menu.tga";
    opacity = 255;
    itemFlags = ITEM_SELECTABLE;
};
// The first screen: a new game, the options, the way out.

INSTANCE MENU_MAIN (C_MENU_DEF)
{
    itemInstances[0] = "MENUITEM_MAIN_TITLE";
    itemInstances[1] = "MENUITEM_MAIN_NEWGAME";
    itemInstances[2] = "MENUITEM_MAIN_OPTIONS";
    itemInstances[3] = "MENUITEM_MAIN_EXIT";
    initialSelection = 1;
    initialSelectionInGame = 2;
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

INSTANCE MENUITEM_MAIN_OPTIONS (C_MENU_ITEM_DEF)
{
    captions[0] = "Options";
    captions[1] = "Sound, picture and game settings.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 3300; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_OPEN_MENU;
    actionParams[0] = "MENU_OPTIONS";
};

INSTANCE MENUITEM_MAIN_EXIT (C_MENU_ITEM_DEF)
{
    captions[0] = "Leave the game";
    captions[1] = "Back to the desktop.";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 4000; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "LEAVE_GAME";
};
// Options bound to the ini file: each label passes the left and right keys
// on to the value item beside it.

INSTANCE MENU_OPTIONS (C_MENU_DEF)
{
    itemInstances[0] = "MENUITEM_OPT_HEADING";
    itemInstances[1] = "MENUITEM_OPT_VOLUME";
    itemInstances[2] = "MENUITEM_OPT_VOLUME_SLIDER";
    itemInstances[3] = "MENUITEM_OPT_BLOOD";
    itemInstances[4] = "MENUITEM_OPT_BLOOD_CHOICE";
    itemInstances[5] = "MENUITEM_OPT_MUSIC";
    itemInstances[6] = "MENUITEM_OPT_NAME";
    itemInstances[7] = "MENUITEM_OPT_BACK";
    initialSelection = 1;
    menuFlags = MENU_WITH_INFO_LINE | MENU_HIDES_CALLER;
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
    captions[1] = "Left and right change the volume of the sound effects.";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 2400; itemWidth = 3000; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_VALUE_KEYS_TO_NEXT;
};

INSTANCE MENUITEM_OPT_VOLUME_SLIDER (C_MENU_ITEM_DEF)
{
    captions[0] = "";
    itemType = ITEM_KIND_SLIDER;
    itemX = 4500; itemY = 2400; itemWidth = 2500; itemHeight = 500;
    itemFlags = 0;
    optionSection = "SOUND";
    optionKey = "soundVolume";
    kindValues[0] = 10.0;
};

INSTANCE MENUITEM_OPT_BLOOD (C_MENU_ITEM_DEF)
{
    captions[0] = "Blood";
    captions[1] = "How much blood a fight shows.";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 3100; itemWidth = 3000; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_VALUE_KEYS_TO_NEXT;
};

INSTANCE MENUITEM_OPT_BLOOD_CHOICE (C_MENU_ITEM_DEF)
{
    captions[0] = "none|little|some|much";
    itemType = ITEM_KIND_CHOICE;
    itemX = 4500; itemY = 3100; itemWidth = 2500; itemHeight = 500;
    itemFlags = 0;
    optionSection = "GAME";
    optionKey = "bloodDetail";
};

INSTANCE MENUITEM_OPT_MUSIC (C_MENU_ITEM_DEF)
{
    captions[0] = "Music";
    captions[1] = "Switches the music on or off.";
    itemType = ITEM_KIND_BUTTON;
    itemX = 1000; itemY = 3800; itemWidth = 6000; itemHeight = 500;
    optionSection = "SOUND";
    optionKey = "musicEnabled";
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MENUITEM_OPT_MUSIC";
};

INSTANCE MENUITEM_OPT_NAME (C_MENU_ITEM_DEF)
{
    captions[0] = "---";
    captions[1] = "Your name; Return to type it.";
    itemType = ITEM_KIND_INPUT;
    itemX = 1000; itemY = 4500; itemWidth = 6000; itemHeight = 500;
    optionSection = "INTERNAL";
    optionKey = "idUserName";
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MENUITEM_OPT_NAME";
};

INSTANCE MENUITEM_OPT_BACK (C_MENU_ITEM_DEF)
{
    captions[0] = "Back";
    itemType = ITEM_KIND_TEXT;
    itemX = 0; itemY = 5600; itemWidth = 8192; itemHeight = 500;
    itemFlags = ITEM_SELECTABLE | ITEM_TEXT_CENTRED;
    actionKinds[0] = ACTION_GO_BACK;
};
