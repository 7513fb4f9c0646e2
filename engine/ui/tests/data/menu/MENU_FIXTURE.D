// Menus of the interface tests: one item of each kind, a sub-menu that hides
// its caller, event functions that count their calls.

CONST INT MENU_INFO_X = 500;
CONST INT MENU_INFO_Y = 7000;
CONST STRING MENU_FONT_INFO = "font_small.tga";

VAR INT confirmCalls;
VAR INT escapeCalls;
VAR INT keyCalls;

FUNC INT Ev_Confirm() { confirmCalls = confirmCalls + 1; return 0; };
FUNC INT Ev_Escape() { escapeCalls = escapeCalls + 1; return 0; };
FUNC INT Ev_PassKey() { keyCalls = keyCalls + 1; return 0; };

// ---- main: items named only at indexes 3 and 7
INSTANCE MENU_MAIN (C_MENU)
{
    itemInstances[3] = "MI_NEWGAME";
    itemInstances[7] = "MI_OPTIONS";
    initialSelection = 1;
    menuFlags = MENU_WITH_INFO_LINE;
};

INSTANCE MI_NEWGAME (P_MENU_ITEM)
{
    captions[0] = "New game";
    captions[1] = "Starts a new game";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 1000;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "NEW_GAME";
    itemFlags = ITEM_SELECTABLE | ITEM_OUTSIDE_GAME_ONLY;
    eventFunctions[EVT_CONFIRM] = Ev_Confirm;
    eventFunctions[EVT_ESCAPE] = Ev_Escape;
};

INSTANCE MI_OPTIONS (P_MENU_ITEM)
{
    captions[0] = "Options";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 2000;
    actionKinds[0] = ACTION_OPEN_MENU;
    actionParams[0] = "MENU_OPTIONS";
    eventFunctions[EVT_ESCAPE] = Ev_Escape;
};

// ---- options: one item of each value kind, hides the main menu
INSTANCE MENU_OPTIONS (C_MENU)
{
    itemInstances[0] = "MI_SLIDER";
    itemInstances[1] = "MI_CHOICE";
    itemInstances[2] = "MI_BUTTON";
    itemInstances[3] = "MI_NAME";
    itemInstances[4] = "MI_BACK";
    itemInstances[5] = "MI_CONSOLE";
    itemInstances[6] = "MI_DONE";
    menuFlags = MENU_HIDES_CALLER;
};

INSTANCE MI_SLIDER (P_MENU_ITEM)
{
    captions[0] = "Volume";
    itemType = ITEM_KIND_SLIDER;
    itemX = 1000; itemY = 1000; itemWidth = 4000; itemHeight = 400;
    optionSection = "SOUND"; optionKey = "soundVolume";
    kindValues[0] = 4.0;
    kindTexts[0] = "thumb.tga";
};

INSTANCE MI_CHOICE (P_MENU_ITEM)
{
    captions[0] = "low|medium|high";
    itemType = ITEM_KIND_CHOICE;
    itemX = 1000; itemY = 2000; itemWidth = 4000; itemHeight = 400;
    optionSection = "VIDEO"; optionKey = "detail";
};

INSTANCE MI_BUTTON (P_MENU_ITEM)
{
    captions[0] = "Subtitles";
    itemType = ITEM_KIND_BUTTON;
    itemX = 1000; itemY = 3000;
    backgroundImage = "on.tga";
    kindTexts[0] = "off.tga";
    optionSection = "GAME"; optionKey = "subtitles";
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MI_BUTTON";
};

INSTANCE MI_NAME (P_MENU_ITEM)
{
    captions[0] = "---";
    captions[1] = "Your name";
    itemType = ITEM_KIND_INPUT;
    itemX = 1000; itemY = 4000; itemWidth = 6000; itemHeight = 400;
    optionSection = "GAME"; optionKey = "playerName";
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MI_NAME";
};

INSTANCE MI_BACK (P_MENU_ITEM)
{
    captions[0] = "Back";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 5000;
    actionKinds[0] = ACTION_GO_BACK;
};

INSTANCE MI_CONSOLE (P_MENU_ITEM)
{
    captions[0] = "Console";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 6000;
    actionKinds[0] = ACTION_CONSOLE_LINE;
    actionParams[0] = "a|b";
};

INSTANCE MI_DONE (P_MENU_ITEM)
{
    captions[0] = "Done";
    itemType = ITEM_KIND_TEXT;
    itemX = 1000; itemY = 7000;
    actionKinds[0] = ACTION_END_MENU;
    actionParams[0] = "BACK_TO_GAME";
};

// ---- selection walks: the last item selected first
INSTANCE MENU_WRAP (C_MENU)
{
    itemInstances[0] = "MI_A";
    itemInstances[1] = "MI_GREY";
    itemInstances[2] = "MI_C";
    initialSelection = 2;
};

INSTANCE MENU_LONELY (C_MENU)
{
    itemInstances[0] = "MI_GREY";
    itemInstances[1] = "MI_A";
    itemInstances[2] = "MI_LABEL";
};

INSTANCE MI_A (P_MENU_ITEM) { captions[0] = "A"; itemType = ITEM_KIND_TEXT; itemY = 1000; };
INSTANCE MI_C (P_MENU_ITEM) { captions[0] = "C"; itemType = ITEM_KIND_TEXT; itemY = 3000; };
INSTANCE MI_GREY (P_MENU_ITEM)
{
    captions[0] = "Grey";
    itemType = ITEM_KIND_TEXT;
    itemY = 2000;
    itemFlags = ITEM_SELECTABLE | ITEM_GREYED;
};
INSTANCE MI_LABEL (P_MENU_ITEM) { captions[0] = "Label"; itemType = ITEM_KIND_TEXT; itemFlags = 0; };

// ---- items for the kinds' own tests
INSTANCE MI_LINES (P_MENU_ITEM)
{
    captions[0] = "first";
    captions[2] = "third<hr>";
    itemType = ITEM_KIND_TEXT;
};

INSTANCE MI_ILLEGAL (P_MENU_ITEM) { captions[0] = "?"; itemType = 4; };

INSTANCE MI_HASH_CHOICE (P_MENU_ITEM)
{
    captions[0] = "Quality#low|high|best";
    itemType = ITEM_KIND_CHOICE;
    itemWidth = 4000; itemHeight = 400;
    optionSection = "VIDEO"; optionKey = "quality";
};

INSTANCE MI_ZERO_SLIDER (P_MENU_ITEM)
{
    captions[0] = "Zero";
    itemType = ITEM_KIND_SLIDER;
    itemWidth = 4000; itemHeight = 400;
    optionSection = "SOUND"; optionKey = "zeroSteps";
};

INSTANCE MI_LIST (P_MENU_ITEM)
{
    captions[0] = "List";
    itemType = ITEM_KIND_LIST;
    itemWidth = 4000; itemHeight = 2000;
};

INSTANCE MI_KEYTEXT (P_MENU_ITEM)
{
    captions[0] = "Keys pass";
    itemType = ITEM_KIND_TEXT;
    eventFunctions[EVT_ITEM_KEY] = Ev_PassKey;
};

INSTANCE MENU_PASS (C_MENU)
{
    itemInstances[0] = "MI_PASS_RUN";
    itemInstances[1] = "MI_A";
};

INSTANCE MI_PASS_RUN (P_MENU_ITEM)
{
    captions[0] = "Run";
    itemType = ITEM_KIND_TEXT;
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MI_KEYTEXT";
};

INSTANCE MENU_SLIDE (C_MENU)
{
    itemInstances[0] = "MI_SLIDE_RUN";
    itemInstances[1] = "MI_A";
};

INSTANCE MI_SLIDE_RUN (P_MENU_ITEM)
{
    captions[0] = "Slide";
    itemType = ITEM_KIND_TEXT;
    actionKinds[0] = ACTION_RUN_ITEM;
    actionParams[0] = "MI_ZERO_SLIDER";
};

// ---- two items for the picture test
INSTANCE MENU_TWO (C_MENU)
{
    itemInstances[0] = "MI_A";
    itemInstances[1] = "MI_C";
};

// ---- a scrolling text of ten lines per page
INSTANCE MI_SCROLL (P_MENU_ITEM)
{
    captions[0] = "";
    itemType = ITEM_KIND_TEXT;
    itemWidth = 8000; itemHeight = 1912;
    itemFlags = ITEM_WRAPPED_TEXT;
};

// ---- items that take part only in extended menus or while an option allows
INSTANCE MENU_HIDE (C_MENU)
{
    itemInstances[0] = "MI_EXTENDED";
    itemInstances[1] = "MI_HIDEABLE";
    itemInstances[2] = "MI_C";
};

INSTANCE MI_EXTENDED (P_MENU_ITEM)
{
    captions[0] = "Extended";
    itemType = ITEM_KIND_TEXT;
    itemFlags = ITEM_SELECTABLE | ITEM_EXTENDED_ONLY;
};

INSTANCE MI_HIDEABLE (P_MENU_ITEM)
{
    captions[0] = "Hideable";
    itemType = ITEM_KIND_TEXT;
    hideSection = "GAME";
    hideKey = "hideMe";
    hideValue = 1;
};
