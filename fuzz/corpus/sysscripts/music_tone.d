// The music script classes: the music system's settings, a theme (a music
// file the zones and menus start) and a jingle (a short motif over a theme).

CLASS C_MUSICSYS_CFG
{
    VAR FLOAT volume;
    VAR INT bitResolution;
    VAR INT globalReverbEnabled;
    VAR INT sampleRate;
    VAR INT numChannels;
    VAR INT reverbBufferSize;
};

CLASS C_MUSICTHEME
{
    VAR STRING file;
    VAR FLOAT vol;
    VAR INT loop;
    VAR FLOAT reverbMix;
    VAR FLOAT reverbTime;
    VAR INT transType;
    VAR INT transSubType;
};

CLASS C_MUSICJINGLE
{
    VAR STRING name;
    VAR INT loop;
    VAR FLOAT vol;
    VAR INT transSubType;
};

// Transition types: how a theme takes over from the one before.
CONST INT TRANSITION_TYPE_NONE = 1;
CONST INT TRANSITION_TYPE_GROOVE = 2;
CONST INT TRANSITION_TYPE_FILL = 3;
CONST INT TRANSITION_TYPE_BREAK = 4;
CONST INT TRANSITION_TYPE_INTRO = 5;
CONST INT TRANSITION_TYPE_END = 6;
CONST INT TRANSITION_TYPE_ENDANDINTRO = 7;

// When the change happens.
CONST INT TRANSITION_SUB_TYPE_IMMEDIATE = 1;
CONST INT TRANSITION_SUB_TYPE_BEAT = 2;
CONST INT TRANSITION_SUB_TYPE_MEASURE = 3;

PROTOTYPE C_MUSICTHEME_DEF (C_MUSICTHEME)
{
    vol = 1.0;
    loop = 1;
    reverbMix = -12.0;
    reverbTime = 9000.0;
    transType = TRANSITION_TYPE_GROOVE;
    transSubType = TRANSITION_SUB_TYPE_MEASURE;
};
// The demo module's music: the settings and one theme per music zone of the
// demo level. A zone named "DL_ZONE_<NAME>" plays "<NAME>_DAY_STD" by day
// when nobody fights ("_NGT" by night, "_THR" threatened, "_FGT" fighting;
// a missing night theme falls back to the day one, a missing fight theme to
// the threat theme and then to the standard one). The files are the loops
// musicgen writes below the music folder (".SGT" plays the ".WAV" of that
// name).

INSTANCE MUSICSYSCONFIG (C_MUSICSYS_CFG)
{
    volume = 0.8;
    bitResolution = 16;
    globalReverbEnabled = 1;
    sampleRate = 22050;
    numChannels = 32;
    reverbBufferSize = 4;
};

// The terrain outside: the level's default zone.
INSTANCE TERRAIN_DAY_STD (C_MUSICTHEME_DEF)
{
    file = "TONE.WAV";
};

INSTANCE TERRAIN_NGT_STD (C_MUSICTHEME_DEF)
{
    file = "NGT_STD.SGT";
};

INSTANCE TERRAIN_DAY_FGT (C_MUSICTHEME_DEF)
{
    file = "DAY_FGT.SGT";
    transType = TRANSITION_TYPE_FILL;
    transSubType = TRANSITION_SUB_TYPE_BEAT;
};

// The torch-lit room.
INSTANCE ROOM_DAY_STD (C_MUSICTHEME_DEF)
{
    file = "NGT_STD.SGT";
    reverbMix = -6.0;
};
