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
