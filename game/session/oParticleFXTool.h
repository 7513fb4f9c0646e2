// A development tool of the game console: shows one particle effect on a
// test object in the running world, edits its emitter live in an instance
// editor and appends new, empty emitter instances to the particle script.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"

class zCConsole;
class zCParticleFX;
class zCScriptBlock;
class zCVob;
class zCWorld;

class oCParticleFXTool {
public:
    // Name of the object that carries the effect.
    static constexpr const char* kTestVobName = "Particle_Test_Vob";
    // The script file new instances are appended to, below the script folder.
    static constexpr const char* kInstanceFile = "SYSTEM\\PFX\\PFX.D";
    // Longest instance name CreateInstance accepts.
    static constexpr int kMaxInstanceName = 64;

    explicit oCParticleFXTool(zCWorld* world);
    ~oCParticleFXTool();
    oCParticleFXTool(const oCParticleFXTool&) = delete;
    oCParticleFXTool& operator=(const oCParticleFXTool&) = delete;

    void SetInstanceName(const zSTRING& name);
    const zSTRING& GetInstanceName() const { return instanceName; }
    void SetPosition(float x, float y, float z) { position = zVECTOR3(x, y, z); }
    // Shows the effect of the instance name at the stored position on a new
    // test object (the previous one leaves the world).
    void Start();
    // Takes the test object out of its world; fresh objects wait for Start.
    void Delete();
    // Opens an instance editor on the current emitter; `changed` runs after
    // every change (the session's StepParticleTool).
    void Edit(void (*changed)(const zSTRING&));
    // Copies the edited script fields back into the emitter and converts
    // them.
    void ApplyEditedFields();
    // Appends an empty instance of the upper-cased name to the particle
    // script and reads the script again. False (nothing written) for a name
    // that is no identifier of at most kMaxInstanceName characters.
    static bool CreateInstance(const zSTRING& name);
    static bool IsInstanceIdentifier(const zSTRING& name);
    // Adds the text at the end of a script file (made when missing) by
    // writing the whole new file beside it and letting it take the old one's
    // place: a failed write leaves the old file as it was.
    static bool AppendToScriptFile(const zSTRING& path, const zSTRING& text);

    zCVob* GetTestVob() const { return testVob; }
    zCParticleFX* GetEffect() const { return effect; }
    zCConsole* GetEditor() const { return editor; }
    zCWorld* GetWorld() const { return world; }

private:
    void MakeFreshObjects(const char* vobName);

    zCParticleFX* effect = nullptr;
    zCVob* testVob = nullptr;
    zSTRING instanceName = "a.pfx";
    zVECTOR3 position{0, 0, 0};
    zCWorld* world = nullptr;
    zCConsole* editor = nullptr;
    // The edited copy of the emitter's script fields.
    zCScriptBlock* editedFields = nullptr;
};
