// oCVisualFX: a scripted visual effect placed in the world (a spell's
// flight, a burning body, an aura). This is the part the damage stages
// need: the spell values handed over before set-up, the set-up from a
// script instance name, the link to its origin, target and inflictor,
// casting, stopping and whether it has ended. What an effect shows is left
// to the classes derived from it; this base shows nothing and ends when it
// is stopped.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/world/zVob.h"

class oCVisualFX : public zCVob {
    zCLASS_DECLARATION(oCVisualFX)
public:
    oCVisualFX() = default;
    ~oCVisualFX() override = default;

    // A new effect (one reference for the caller), made by the installed
    // maker; the plain class when none is installed.
    using Maker = oCVisualFX* (*)();
    static oCVisualFX* CreateNew();
    // Installs the maker of new effects and answers the one it replaces.
    static Maker SetMaker(Maker maker);

    virtual void SetLevel(int level) { spellLevel = level; }
    virtual int GetLevel() const { return spellLevel; }
    virtual void SetDamage(float value) { damage = value; }
    virtual void SetDamageType(int type) { damageType = type; }
    virtual void SetSpellID(int id) { spellId = id; }
    virtual int GetSpellID() const { return spellId; }
    // Sets the effect up from the script instance of that name.
    virtual void SetByScript(const zSTRING& instanceName) { instance = instanceName; }
    const zSTRING& GetInstanceName() const { return instance; }
    // The effect starts at origin, heads for target (may be null) and was
    // released by inflictor (may be null). No references are held: the
    // objects are only named to the effect while it is set up and cast.
    virtual void Init(zCVob* originVob, zCVob* targetVob, zCVob* inflictorVob);
    virtual void Cast(bool killAfterDone);
    // Ends the effect; with killAfterDone it also leaves its world.
    virtual void Stop(bool killAfterDone);
    virtual void SetPlaying(bool on) { playing = on; }
    bool IsPlaying() const { return playing; }
    // True once the effect has ended.
    virtual bool IsFinished() const { return finished; }

    float GetDamage() const { return damage; }
    int GetDamageType() const { return damageType; }
    zCVob* GetOrigin() const { return origin; }
    zCVob* GetInflictor() const { return inflictor; }

protected:
    zSTRING instance;
    int spellLevel = 0;
    int spellId = -1;
    float damage = 0.0f;
    int damageType = 0;
    zCVob* origin = nullptr;
    zCVob* target = nullptr;
    zCVob* inflictor = nullptr;
    bool playing = false;
    bool finished = false;
};
