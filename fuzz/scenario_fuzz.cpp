// The scenario reader on arbitrary bytes: it reads the steps or refuses
// the text with a reason; a refusal leaves no steps.
#include "app/Scenario.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scenario::Scenario read;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool ok = scenario::ReadScenario(text, read, error);
    if (ok == read.steps.empty() || (!ok && error.empty())) std::abort();
    for (const scenario::Step& step : read.steps)
        if (step.line < 1 || step.frames < 0 || step.frames > scenario::kMaxFrameNumber ||
            step.text.size() > scenario::kMaxTextBytes || step.name.size() > scenario::kMaxTextBytes)
            std::abort();
    return 0;
}
