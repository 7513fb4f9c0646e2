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
