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
    file = "DAY_STD.SGT";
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
