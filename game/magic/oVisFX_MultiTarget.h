// oCVisFX_MultiTarget: the effect of a spell that strikes several targets
// at once. It keeps the spell's target list and makes one plain effect from
// the first entry (the caster) to every further entry; every life-cycle
// call goes to those sub-effects first, so that all beams or missiles open,
// rise in level, fly and stop together. A sub-effect reads the instance
// named after this effect with "_SUB" and "_L" + level when the script has
// it, else with "_SUB".
#pragma once

#include "game/magic/oVisualFX.h"

class oCVisFX_MultiTarget : public oCVisualFX {
    zCLASS_DECLARATION(oCVisFX_MultiTarget)
public:
    oCVisFX_MultiTarget();
    ~oCVisFX_MultiTarget() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    void OpenFX() override;
    void SetTargetList(const std::vector<zCVob*>& list) override;
    void InvestNext() override;
    void SetLevel(int n) override;
    void Cast(int killAfterDone) override;
    void Stop(int killAfterDone) override;
    int IsFinished() override;
    void SetByScript(const zSTRING& instanceName) override;
    void ResetFX() override;
    void SetDamage(float value) override;
    void SetDamageType(int type) override;

    const std::vector<oCVisualFX*>& GetMultiSubEffects() const { return multiSubEffects; }

private:
    void ReleaseSubEffects(bool stop);

    std::vector<oCVisualFX*> multiSubEffects;  // one reference each
};
