// The demo module's sounds: the sound system's settings and the menu sounds
// (waves written by effectgen below the sound folder).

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
