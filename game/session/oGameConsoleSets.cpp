#include "game/session/oGameConsoleSets.h"

#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"
#include "engine/ui/zInput.h"
#include "game/magic/oVisualFX.h"
#include "game/session/oGameOptions.h"

namespace {

bool statisticsLogOn = true;

// A switch's value as a temporary value; without the switch the default,
// stored.
void ApplyStartParameter(const char* key, const char* switchName, const char* defaultValue) {
    if (zoptions->HasCommandLineSwitch(switchName))
        zoptions->SetString("INTERNAL", key, zoptions->GetCommandLineValue(switchName), 1);
    else zoptions->SetString("INTERNAL", key, defaultValue);
}

}  // namespace

void ApplyStartParameters() {
    if (!zoptions) return;
    ApplyStartParameter("gamePath", "3D", "newworld\\newworld.vlk");
    ApplyStartParameter("playerInstanceName", "PLAYER", "PC_HERO");
    ApplyStartParameter("gameScript", "PARSE", "tarvos.dat");
    statisticsLogOn = zoptions->GetBool("INTERNAL", "logStatistics", true);
}

bool IsStatisticsLogOn() { return statisticsLogOn; }

void RegisterGameConsoleCommandsB() {
    // The commands of the set come with the console's game commands.
    ApplyStartParameters();
}

void RegisterGameConsoleCommandsC() {
    if (zinput) {
        zinput->BindKeys(1);
        zinput->BindKeys(0);
    }
    if (!zoptions) return;
    oTGameSettings& settings = GameSettings();
    settings.highlightMeleeFocus = zoptions->GetInt("GAME", "highlightMeleeFocus", 0);
    settings.highlightInteractFocus = zoptions->GetBool("GAME", "highlightInteractFocus", false);
    settings.speechReverbLevel = zoptions->GetFloat("GAME", "useSpeechReverbLevel", 2.0f);
    settings.usePotionKeys = zoptions->GetBool("GAME", "usePotionKeys", true);
    settings.useQuickSaveKeys = zoptions->GetBool("GAME", "useQuickSaveKeys", false);
    zoptions->GetFloat("ENGINE", "zInventoryItemsDistanceScale", 0.0f);
    const bool radialFog = zoptions->GetBool("RENDERER_D3D", "zFogRadial", false);
    if (zrenderer) zrenderer->EnableRadialFog(radialFog);
}

void ReleaseVisualFXParser() { oCVisualFX::ReleaseParser(); }
