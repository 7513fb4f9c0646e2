// oCVob: the base of every game object that lives in a world (NPCs, items,
// interactive objects). It adds to the engine vob the questions the game
// asks any of its objects (script instance, ownership, sound material, the
// moving AI), the highlight of the player's focus object, the on-screen debug
// display and the searches for a free place to put an object down.
//
// Also here: oCTouchDamage, the touch-damage vob that names the game's eight
// damage types.
#pragma once

#include "engine/world/zVob.h"
#include "engine/world/zVobEffect.h"

#include <cstdint>
#include <vector>

class oCAIVobMove;
class zCViewCamera;

class oCVob : public zCVob {
    zCLASS_DECLARATION(oCVob)
    friend struct oCVobTestAccess;

public:
    // The sound-material names, indexed by the material number.
    static constexpr int kNumSoundMaterials = 6;
    static const char* const kSoundMaterialNames[kNumSoundMaterials];

    oCVob() = default;
    ~oCVob() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    int Render(zTRenderContext& renderContext) override;

    virtual void ClearData() {}
    virtual void GetDebugText(zCViewCamera* camera);
    virtual int QueryInstanceIndex() { return -1; }
    virtual zSTRING QueryInstanceName() { return zSTRING(); }
    virtual bool IsOwnedByGuild(int guild) {
        (void)guild;
        return false;
    }
    virtual bool IsOwnedByNpc(int instanceIndex) {
        (void)instanceIndex;
        return false;
    }
    virtual bool UsesTwoPointFocusTest() { return false; }
    // The AI that moves the object when thrown or dropped: its own when that
    // is one, else a new one attached in place of its AI.
    virtual oCAIVobMove* GetMoveAI();
    virtual void QueryHitMaterial(int& kind, int& material) { (void)kind, (void)material; }
    virtual void SetSoundMaterial(int material) { (void)material; }
    virtual int GetSoundMaterial() { return 0; }

    // ---- debug display list (no references held) -------------------------
    static void ToggleDebugInfo(oCVob* vob);
    static void ShowAllDebugInfo(zCViewCamera* camera);
    static void ClearDebugList();
    // The lines of the debug display, first line first.
    std::vector<zSTRING> GetDebugLines();

    // ---- focus highlight -------------------------------------------------
    // The fade of the focus highlight (0..1) and the focus object seen in the
    // previous rendering.
    static float GetHighlightFade() { return s_highlightFade; }
    // The highlight step of one rendering of `vob` while the player's focus
    // object is `focus` (null: none), a frame lasts `frameMillis` and
    // [GAME] highlightInteractFocus is `interactOn`; true when `vob` is drawn
    // highlighted (the context then carries the colour).
    static bool UpdateFocusHighlight(oCVob* vob, zCVob* focus, float frameMillis, bool interactOn,
                                     zTRenderContext& context);

    // ---- places ------------------------------------------------------------
    // A free place near `position` (up to 6 passes of 9 candidates); on
    // success the place is written back, on failure `position` stays.
    bool SearchNpcPos(zVECTOR3& position);
    // The floor below `position` (a 1000-unit ray down) with the object's
    // origin-to-bottom offset plus 4 units; false when nothing is below.
    bool GetFloorPosition(zVECTOR3& position);
    bool GetFloorPositionAndVob(zVECTOR3& position, zCVob*& floorVob);
    // Moves the object onto the floor below `position` when there is one.
    void SetOnFloor(const zVECTOR3& position);
    // A place to drop the object near `position`, seen from the reference.
    bool SearchDropPosition(zVECTOR3& position, zCVob* reference);

    // Whether the object fits at the candidate (NPC space test or the
    // placement test of other objects).
    bool IsNpcSpaceFree(const zVECTOR3& candidate);
    bool IsPlaceFree(const zVECTOR3& candidate);

    // Candidates tried by the last SearchNpcPos.
    static int s_lastSearchCandidates;

    // The order in which the game world listed this object first (0: never).
    uint64_t GetListSerial() const { return listSerial; }

private:
    friend class oCWorld;
    uint64_t listSerial = 0;

    static float s_highlightFade;
    static zCVob* s_lastFocus;
    static std::vector<oCVob*> s_debugList;
};

// The game's touch-damage vob: the engine's with the game's damage types.
class oCTouchDamage : public zCTouchDamage {
    zCLASS_DECLARATION(oCTouchDamage)
public:
    static constexpr int kNumDamageTypes = 8;
    static const char* const kDamageTypeNames[kNumDamageTypes];

    oCTouchDamage() = default;
    const char* DamageTypeChoices(int index) const override;
};
