// Voice modules: the output units of the symbolic lines an NPC can say.
//
// The game script defines one instance "SVM_<voice>" of the class "C_SVM"
// per voice (the integer "SVM_MODULES" gives their number); each string
// member of the class names, for one symbolic line, the output unit the
// speaker of that voice plays. oCVoiceModules turns the name a speech
// message carries ("$" + member name, or an output unit's own name) and the
// speaker's voice into the index of an output unit in the cutscene
// system's output-unit library, or -1.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <memory>

class zCCSLib;

class oCVoiceModule {
public:
    oCVoiceModule() = default;
    oCVoiceModule(const oCVoiceModule&) = delete;
    oCVoiceModule& operator=(const oCVoiceModule&) = delete;

    // Fills the record from the voice's instance. A class with a member that
    // is no single string fills nothing (the module stays empty).
    void Init(int voice);
    // The library index of the output unit the member of that (upper-case)
    // name holds in this voice; -1 when none.
    int FindEntry(const zSTRING& entryName, zCCSLib* library) const;

    int GetEntryCount() const { return entryCount; }
    int GetClassIndex() const { return classIndex; }
    zSTRING GetEntry(int k) const { return k >= 0 && k < entryCount ? entries[static_cast<size_t>(k)] : zSTRING(); }

private:
    int32_t entryCount = 0;
    int32_t classIndex = 0;
    std::unique_ptr<zSTRING[]> entries;
};

class oCVoiceModules {
public:
    // Most modules a script may ask for.
    static constexpr int kMaxModules = 1024;

    // Builds every module from the game script (none without "SVM_MODULES").
    oCVoiceModules();
    ~oCVoiceModules() = default;
    oCVoiceModules(const oCVoiceModules&) = delete;
    oCVoiceModules& operator=(const oCVoiceModules&) = delete;

    // -1 for a voice outside the modules, an empty name, a line the voice
    // lacks and an output unit the library lacks.
    int FindOutputUnit(const zSTRING& name, int voice) const;

    int GetModuleCount() const { return moduleCount; }
    const oCVoiceModule* GetModule(int voice) const {
        return voice >= 0 && voice < moduleCount ? &modules[static_cast<size_t>(voice)] : nullptr;
    }
    // The output-unit library the lookups read (the cutscene system's; not
    // owned; null gives -1 for every lookup).
    void SetOutputUnitLibrary(zCCSLib* library) { outputUnits = library; }
    zCCSLib* GetOutputUnitLibrary() const { return outputUnits; }

private:
    int32_t moduleCount = 0;
    std::unique_ptr<oCVoiceModule[]> modules;
    zCCSLib* outputUnits = nullptr;
};
