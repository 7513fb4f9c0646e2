// The option object: the program's settings from the ini file, the table of
// the game's directories and the command line.
//
// Settings live in sections of entries. Reading a setting that does not exist
// creates it with the reader's default, so the saved file comes to hold every
// setting the program has asked for. A temporary write changes what reads
// return but not what is saved. Change handlers hang on single entries.
//
// The directory table is read from the directory script "paths.d" beside the
// executable. That file is a script of the game's script language; the option
// object reads it through the reader that the script machine installs
// (SetDirectoryScriptReader).
//
// The option object takes no lock: it is used from the main thread.
#pragma once

#include "engine/foundation/zContainer.h"
#include "engine/foundation/zString.h"

#include <cstdint>

class zFILE_FILE;
struct zTIniEntry;

// A change handler gets the changed entry (its new text is the entry's
// currentValue). A result of 1 ends the handling: the entry's later handlers
// are not called.
using zTOptionChangeHandler = int (*)(zTIniEntry& entry);

struct zTIniEntry {
    static constexpr uint32_t EntryNotSaved = 1;  // zCOption::Save skips the entry

    zCArray<zTOptionChangeHandler> changeHandlers;
    zSTRING name;          // without surrounding blanks; empty for a comment entry
    zSTRING storedValue;   // the text saved to the file
    zSTRING currentValue;  // the text reads return
    uint32_t flags = 0;
};

struct zTIniSection {
    zTIniSection() = default;
    zTIniSection(const zTIniSection&) = delete;
    zTIniSection& operator=(const zTIniSection&) = delete;
    ~zTIniSection();

    zSTRING name;              // upper case, without surrounding blanks and brackets
    zCArray<zTIniEntry*> entries;  // owned, in file order
};

// Indices of the directory table (entry 23 has no name and no directory).
enum zTOptionPaths : int {
    DIR_SYSTEM = 0,
    DIR_WEB,
    DIR_SAVEGAMES,
    DIR_DATA,
    DIR_ANIMS,
    DIR_CUTSCENES,
    DIR_OUTPUTUNITS,
    DIR_MESHES,
    DIR_SCRIPTS,
    DIR_SOUND,
    DIR_VIDEO,
    DIR_MUSIC,
    DIR_TEX,
    DIR_TEX_DESKTOP,
    DIR_WORLD,
    DIR_PRESETS,
    DIR_TOOLS_DATA,
    DIR_COMPILED_ANIMS,
    DIR_COMPILED_MESHES,
    DIR_COMPILED_SCRIPTS,
    DIR_COMPILED_TEXTURES,
    DIR_TOOLS_CONFIG,
    SUBDIR_INTERN,
    DIR_ROOT = 24,
    DIR_EXECUTABLE = 25,
    zOPT_DIR_COUNT = 26,
};

// The names of the directory entries, by index ("DIR_SYSTEM" ... "DIR_EXECUTABLE";
// entry 23 is empty).
extern const zSTRING zOPT_DIR_NAMES[zOPT_DIR_COUNT];

// One text constant of a compiled directory script.
struct zTScriptTextConstant {
    zSTRING name;
    zSTRING value;
};

// Compiles a directory script from its text and appends its text constants
// (a symbol of another kind may be given with an empty value). fileName is the
// host path the text was read from. False when the script cannot be compiled.
using zTDirectoryScriptReader = bool (*)(const zSTRING& fileName, const zSTRING& sourceText,
                                        zCArray<zTScriptTextConstant>& constants);

class zCOption {
public:
    zCOption();
    virtual ~zCOption();
    zCOption(const zCOption&) = delete;
    zCOption& operator=(const zCOption&) = delete;

    // ---- typed writes (temporary: changes what reads return, not the file) ----
    void SetBool(const zSTRING& section, const char* key, bool value, int temporary = 0);
    int SetInt(const zSTRING& section, const char* key, int value, int temporary = 0);
    int SetInt(const zSTRING& section, const zSTRING& key, int value, int temporary = 0);
    int SetUnsigned(const zSTRING& section, const char* key, unsigned value, int temporary = 0);
    void SetFloat(const zSTRING& section, const char* key, float value, int temporary = 0);
    void SetFloat(const zSTRING& section, const zSTRING& key, float value, int temporary = 0);
    int SetString(const zSTRING& section, const char* key, const zSTRING& value, int temporary = 0);
    int SetString(const zSTRING& section, const zSTRING& key, const zSTRING& value, int temporary = 0);
    // Each byte as two lower-case hexadecimal digits, no separators.
    int SetRawBytes(const zSTRING& section, const char* key, const uint8_t* bytes, int count, int temporary = 0);
    int SetRawBytes(const zSTRING& section, const zSTRING& key, const uint8_t* bytes, int count,
                    int temporary = 0);

    // ---- typed reads (a missing or empty entry takes the default) -------------
    bool GetBool(const zSTRING& section, const char* key, bool defaultValue = false);
    bool GetBool(const zSTRING& section, const zSTRING& key, bool defaultValue = false);
    int GetInt(const zSTRING& section, const char* key, int defaultValue = 0);
    int GetInt(const zSTRING& section, const zSTRING& key, int defaultValue = 0);
    unsigned GetUnsigned(const zSTRING& section, const char* key, unsigned defaultValue = 0);
    float GetFloat(const zSTRING& section, const char* key, float defaultValue = 0.0f);
    float GetFloat(const zSTRING& section, const zSTRING& key, float defaultValue = 0.0f);
    zSTRING GetString(const zSTRING& section, const char* key, const char* defaultValue = nullptr);
    zSTRING GetString(const zSTRING& section, const zSTRING& key, const char* defaultValue = nullptr);
    // Stores a new byte buffer (new[], the caller deletes it with delete[]; null
    // for no bytes) through bytes and returns its length. A missing entry is
    // first written with the default bytes when they are given. A digit pair
    // yields the value of its leading hexadecimal digits (0 when there are none);
    // a last single digit is ignored.
    int GetRawBytes(const zSTRING& section, const char* key, uint8_t*& bytes, const uint8_t* defaultBytes = nullptr,
                    int defaultCount = 0);

    bool EntryExists(const zSTRING& section, const char* key);

    // ---- values the program cannot use ------------------------------------------
    // A whole number in [low, high]; an entry that is no whole number or lies
    // outside is reported (ReportUnusableValue) and gives the default. A
    // missing or empty entry gives the default without a word.
    int GetIntWithin(const zSTRING& section, const char* key, int defaultValue, int low, int high);
    // The same for a number.
    float GetFloatWithin(const zSTRING& section, const char* key, float defaultValue, float low, float high);
    // Logs, once per run and setting, a warning that names the section, the
    // key and the value the program cannot use, and the value it uses instead.
    void ReportUnusableValue(const zSTRING& section, const char* key, const zSTRING& value, const zSTRING& used);
    // The same for a command-line switch ("-NAME:VALUE").
    void ReportUnusableSwitch(const zSTRING& name, const zSTRING& value, const zSTRING& used);
    // Whether the text is one whole number (blanks around it allowed), and which.
    static bool ReadWholeNumber(const zSTRING& text, long& value);
    // Removes the entry (created first when missing); the section's last entry
    // takes its place. Returns 1.
    int RemoveEntry(const zSTRING& section, const char* key);
    void SetEntryFlags(const zSTRING& section, const char* key, uint32_t bits);
    void AddChangeHandler(const zSTRING& section, const char* key, zTOptionChangeHandler handler);

    zTIniSection* FindSection(const zSTRING& name, int create);
    zTIniEntry* FindEntry(zTIniSection* section, const zSTRING& key, int create);
    int GetNumSections() const { return sections.GetNum(); }
    zTIniSection* GetSection(int index) { return index >= 0 && index < sections.GetNum() ? sections[index] : nullptr; }

    // Reads the ini file from DIR_SYSTEM; false, with no sections, when it is
    // missing. A file that is there but cannot be read (or holds no text) is
    // a Fault naming it: the program runs on defaults in memory, and no Save
    // of this object writes over that file.
    bool Load(const zSTRING& fileName);
    // Writes the ini file to DIR_SYSTEM (CR LF line ends) through a temporary
    // file that replaces it when complete; false when nothing was written.
    bool Save(const zSTRING& fileName);
    bool WriteToFile(const zSTRING& fileName) { return Save(fileName); }

    // ---- directory table and command line ---------------------------------------

    // Stores the command line, reads "paths.d" from the executable's folder
    // (executableDirectory, a host folder; empty: the running program's
    // folder), sets the file layer's root directory and fills the directory
    // table. Returns 0.
    int Init(zSTRING commandLine, const zSTRING& executableDirectory = zSTRING());

    // Makes the entry's directory the engine's current directory (the file
    // layer's own; the process's working directory is not touched). An index
    // outside the table or an entry without a directory is a Fault and
    // changes nothing (result 2).
    int ChangeDir(int index);
    // The entry's text; an empty text outside the table.
    const zSTRING& GetDirectoryText(int index) const;
    // Removes what writes of processes that were killed left in the folders
    // the engine writes into (their temporary files only); returns how many.
    int RemoveStaleTempFiles() const;

    // Switches are written "-NAME" or "-NAME:VALUE"; names are compared
    // without regard to case, as substrings of the command line ("ZWIN" finds
    // "-ZWINDOW").
    bool HasCommandLineSwitch(const zSTRING& name) const;
    // The text after "-NAME:" up to the next blank, upper case; empty when absent.
    zSTRING GetCommandLineValue(const zSTRING& name) const;
    // The value as a number (0 without digits); -1 when the switch is absent.
    int GetCommandLineInt(const zSTRING& name) const;
    // The stored command line (upper case, ends with a blank).
    const zSTRING& GetCommandLine() const { return commandLine; }

    // The reader of the directory script; returns the one it replaces.
    static zTDirectoryScriptReader SetDirectoryScriptReader(zTDirectoryScriptReader reader);

    // 1: reads return an entry's currentValue; 0: its storedValue.
    int32_t readCurrent = 1;

private:
    void ReadDirectoryScript(const zSTRING& executableDirectory);
    void CheckDirectory(int index);

    zCArray<zTIniSection*> sections;
    zFILE_FILE* directoryFiles[zOPT_DIR_COUNT] = {};
    zSTRING directoryTexts[zOPT_DIR_COUNT];
    zSTRING commandLine;
    zSTRING unreadableIni;  // absolute engine path of an ini that Load could not read
    zCArray<zSTRING> reportedValues;  // "SECTION/key" or "-NAME" of every unusable value told
};

// The one option object while the engine runs (null before and after).
extern zCOption* zoptions;

// ---- section names ---------------------------------------------------------------
extern const zSTRING zOPT_SEC_INTERNAL;      // "INTERNAL"
extern const zSTRING zOPT_SEC_GAME;          // "GAME"
extern const zSTRING zOPT_SEC_VIDEO;         // "VIDEO"
extern const zSTRING zOPT_SEC_SOUND;         // "SOUND"
extern const zSTRING zOPT_SEC_MUSIC;         // "MUSIC"
extern const zSTRING zOPT_SEC_KEYS;          // "KEYS"
extern const zSTRING zOPT_SEC_KEYS_DEFAULT0; // "KEYSDEFAULT0"
extern const zSTRING zOPT_SEC_KEYS_DEFAULT1; // "KEYSDEFAULT1"
extern const zSTRING zOPT_SEC_PERFORMANCE;   // "PERFORMANCE"

// ---- key names shared by the sound and input parts -------------------------------
// Each key belongs to the part that reads it.
inline constexpr char zOPT_SND_SFX_VOL[] = "soundVolume";
inline constexpr char zOPT_SND_MUSIC_VOL[] = "musicVolume";
inline constexpr char zOPT_SND_SFX_ENABLED[] = "soundEnabled";
inline constexpr char zOPT_SND_MUSIC_ENABLED[] = "musicEnabled";
inline constexpr char zOPT_SND_USE_REVERB[] = "soundUseReverb";
inline constexpr char zOPT_SND_PROVIDER_INDEX[] = "soundProviderIndex";
inline constexpr char zOPT_SND_SAMPLERATE_INDEX[] = "soundSampleRateIndex";
inline constexpr char zOPT_SND_SPEAKER_INDEX[] = "soundSpeakerIndex";

inline constexpr char zOPT_GAMEKEY_UP[] = "keyUp";
inline constexpr char zOPT_GAMEKEY_DOWN[] = "keyDown";
inline constexpr char zOPT_GAMEKEY_LEFT[] = "keyLeft";
inline constexpr char zOPT_GAMEKEY_RIGHT[] = "keyRight";
inline constexpr char zOPT_GAMEKEY_STRAFE_LEFT[] = "keyStrafeLeft";
inline constexpr char zOPT_GAMEKEY_STRAFE_RIGHT[] = "keyStrafeRight";
inline constexpr char zOPT_GAMEKEY_ACTION[] = "keyAction";
inline constexpr char zOPT_GAMEKEY_SLOW[] = "keySlow";
inline constexpr char zOPT_GAMEKEY_SMOVE[] = "keySMove";
inline constexpr char zOPT_GAMEKEY_WEAPON[] = "keyWeapon";
inline constexpr char zOPT_GAMEKEY_SNEAK[] = "keySneak";
inline constexpr char zOPT_GAMEKEY_LOOK[] = "keyLook";
inline constexpr char zOPT_GAMEKEY_LOOK_FP[] = "keyLookFP";
inline constexpr char zOPT_GAMEKEY_END[] = "keyEnd";
inline constexpr char zOPT_GAMEKEY_INVENTORY[] = "keyInventory";
inline constexpr char zOPT_GAMEKEY_SCREEN_STATUS[] = "keyShowStatus";
inline constexpr char zOPT_GAMEKEY_SCREEN_LOG[] = "keyShowLog";
inline constexpr char zOPT_GAMEKEY_SCREEN_MAP[] = "keyShowMap";
inline constexpr char zOPT_GAMEKEY_ACTION_LEFT[] = "keyActionLeft";
inline constexpr char zOPT_GAMEKEY_ACTION_RIGHT[] = "keyActionRight";
inline constexpr char zOPT_GAMEKEY_PARADE[] = "keyParade";
inline constexpr char zOPT_GAMEKEY_LOCK_TARGET[] = "keyLockTarget";
inline constexpr char zOPT_GAMEKEY_POTION[] = "keyPotion";
inline constexpr char zOPT_GAMEKEY_HEAL[] = "keyHeal";
