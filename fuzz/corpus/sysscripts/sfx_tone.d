// The sound script classes: one sound effect (a wave file with its pitch,
// volume and loop) and the sound system's settings.

CLASS C_SFX
{
    VAR STRING file;
    VAR FLOAT pitchOff;
    VAR FLOAT pitchVar;
    VAR INT vol;
    VAR INT loop;
    VAR INT loopStartOffset;
    VAR INT loopEndOffset;
    VAR FLOAT reverbLevel;
    VAR STRING pfxName;
};

CLASS C_SNDSYS_CFG
{
    VAR FLOAT volume;
    VAR INT bitResolution;
    VAR INT sampleRate;
    VAR INT useStereo;
    VAR INT numSfxChannels;
    VAR STRING used3DProviderName;
};

PROTOTYPE C_SFX_DEF (C_SFX)
{
    vol = 127;
    loopEndOffset = -1;
    reverbLevel = 0.5;
};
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
    file = "TONE.WAV";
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
