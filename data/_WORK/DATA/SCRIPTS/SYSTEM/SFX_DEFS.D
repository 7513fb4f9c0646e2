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
