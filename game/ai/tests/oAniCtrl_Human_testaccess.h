// What the tests reach of the human animation controller beyond its
// behaviour: the script values it reads once (guild values, the fight
// distance scaler) forgotten, so that a test's own script is read again,
// and the animation names the controller may look up.
#pragma once

#include "game/ai/oAniCtrl_Human.h"

#include <vector>

struct oCAniCtrl_HumanTestAccess {
    static void ForgetScriptValues() {
        oCAniCtrl_Human::s_guildValues.Clear();
        oCAniCtrl_Human::s_guildValuesIndex = -1;
        oCAniCtrl_Human::s_correctionScaler = 0.75f;
        oCAniCtrl_Human::s_correctionScalerRead = false;
    }
    // The running blow: its animation and the combo window of its first
    // step.
    static void SetBlow(oCAniCtrl_Human& ctrl, int hitAni, int windowStart, int windowEnd) {
        ctrl.hitAni = hitAni;
        ctrl.comboIndex = 0;
        ctrl.comboData[0].windowStart = windowStart;
        ctrl.comboData[0].windowEnd = windowEnd;
    }
    // Every name the animation tables resolve (the fight tables of modes 1
    // to 7 included).
    static std::vector<zSTRING> AniNames() {
        const oCAniCtrl_Human::NameTable& t = oCAniCtrl_Human::Names();
        std::vector<zSTRING> names(t.fixed.begin(), t.fixed.end());
        names.insert(names.end(), t.weaponStand.begin(), t.weaponStand.end());
        for (int m = 0; m < oCAniCtrl_Human::kNumWeaponModes; ++m) {
            for (int w = 0; w < 3; ++w) names.insert(names.end(), t.walk[w][m].begin(), t.walk[w][m].end());
            names.insert(names.end(), t.modes[m].begin(), t.modes[m].end());
            for (const zSTRING& n : t.fight[m])
                if (!n.empty()) names.push_back(n);
        }
        return names;
    }
    // Every transition name a walk-mode change may look up, standing and
    // walking, for every weapon tag.
    static std::vector<zSTRING> WalkModeChangeNames() {
        std::vector<zSTRING> names;
        const char* const pairs[6][2] = {{"WALK", "RUN"},   {"SNEAK", "RUN"}, {"RUN", "WALK"},
                                         {"SNEAK", "WALK"}, {"RUN", "SNEAK"}, {"WALK", "SNEAK"}};
        for (int m = 0; m < oCAniCtrl_Human::kNumWeaponModes; ++m) {
            const zSTRING t = oCAniCtrl_Human::GetWeaponAniTag(m);
            for (const auto& p : pairs) {
                names.push_back("T_" + t + p[0] + "_2_" + t + p[1]);
                names.push_back("T_" + t + p[0] + "L_2_" + t + p[1] + "L");
            }
        }
        return names;
    }
};
