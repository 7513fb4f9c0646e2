// The demo module's sounds: the sound system's settings, the menu sounds and
// the fight's strike and hit sounds (waves written by effectgen below the
// sound folder).

INSTANCE SNDSYSCONFIG (C_SNDSYS_CFG)
{
    volume = 1.0;
    bitResolution = 16;
    sampleRate = 22050;
    useStereo = 1;
    numSfxChannels = 16;
};

// The menus: moving between items, choosing one, leaving a menu.
INSTANCE MENU_BROWSE (C_SFX_DEF)
{
    file = "MENU_BROWSE.WAV";
    vol = 90;
};

INSTANCE MENU_SELECT (C_SFX_DEF)
{
    file = "MENU_SELECT.WAV";
};

INSTANCE MENU_ESC (C_SFX_DEF)
{
    file = "MENU_ESC.WAV";
};

// The main menu's first appearance, and a new game chosen there.
INSTANCE GAMESTART (C_SFX_DEF)
{
    file = "MENU_SELECT.WAV";
};

INSTANCE NEWGAME (C_SFX_DEF)
{
    file = "MENU_SELECT.WAV";
};

// Options applied from the options menu.
INSTANCE MENU_APPLY (C_SFX_DEF)
{
    file = "MENU_SELECT.WAV";
};

// The fight. A strike is "CS_" + the striker's letter + "A" + the letter of
// what it meets: the striker "M" bare-handed, "I" with a weapon; what it
// meets "M" a person, "I" a weapon that parries, "O" an interactive object.
// A strike on the level is "CS_" + the striker's letter + "HL".
INSTANCE CS_IAM (C_SFX_DEF)
{
    file = "FIGHT_HIT.WAV";
    pitchVar = 1.5;
};

INSTANCE CS_MAM (C_SFX_DEF)
{
    file = "FIGHT_PUNCH.WAV";
    pitchVar = 1.5;
};

INSTANCE CS_IAI (C_SFX_DEF)
{
    file = "FIGHT_CLASH.WAV";
    pitchVar = 1.0;
};

INSTANCE CS_IAO (C_SFX_DEF)
{
    file = "FIGHT_WALL.WAV";
};

INSTANCE CS_IHL (C_SFX_DEF)
{
    file = "FIGHT_WALL.WAV";
    vol = 110;
};

INSTANCE CS_MHL (C_SFX_DEF)
{
    file = "FIGHT_PUNCH.WAV";
    vol = 90;
};
