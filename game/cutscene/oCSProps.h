// oCCSProps: the game's cutscene properties. A vob that reports bit 0 of its
// cutscene state flags (an NPC without hit points, among others) cannot take
// a role. Archive form: that of zCCSProps.
#pragma once

#include "engine/camera/zCCSProps.h"

class oCCSProps : public zCCSProps {
    zCLASS_DECLARATION(oCCSProps)
public:
    oCCSProps() = default;
    bool CheckRole(zCCSRole* role, zCVob* vob) override;
    int GetCheckResult() const { return checkResult; }

private:
    int checkResult = 0;  // cleared at every role check
};
