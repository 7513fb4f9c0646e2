// The effect scripts' string conversions on any text: the input is split
// into lines, and every line goes through the vector reader and each
// vocabulary of effects and keys, and into the string fields of a key and
// of an effect, whose converted values are then read back.
//
// Seeds: fuzz/corpus/visualfx/ holds the strings of the test fixture and of
// the demo effects.
#include "game/magic/oVisualFX.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
volatile float g_sink = 0.0f;
volatile uint32_t g_bits = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    oCEmitterKey key;
    using K = oTEmitKeyLayout;
    const uint32_t fields[] = {K::PFXFLYVECTOR_S,    K::PFXSHAPEOFFSET_S, K::PFXDIRMODE_S, K::PFXDIRTARGETFRAME_S,
                               K::PFXDIRTARGETPOS_S, K::EMSELFROTATION_S, K::EMTRJMODE_S};
    // The effect's own string fields, filled in turn with the same lines.
    auto* fx = new oCVisualFX();
    using L = oTVisualFXLayout;
    const uint32_t fxFields[] = {L::EMTRJMODE_S,         L::EMTRJLOOPMODE_S,     L::EMTRJEASE_S,
                                 L::EMCOLLSTATACTION_S,  L::EMCOLLDYNACTION_S,   L::EMSELFROTATION_S,
                                 L::VISSIZE_S,           L::EMFXCOLLSTAT_S,      L::EMFXCOLLDYN_S,
                                 L::EMFXCOLLDYNATTACH_S, L::EMFXCOLLSTATALIGN_S, L::EMFXCOLLDYNALIGN_S};
    size_t start = 0;
    size_t field = 0;
    float sink = 0.0f;
    uint32_t bits = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const zSTRING line(input.substr(start, end - start));
        const zVECTOR3 v = oCVisualFX::ParseVector(line);
        sink += v.x + v.y + v.z;
        bits ^= oCVisualFX::ParseTrajectoryMode(line);
        bits ^= static_cast<uint32_t>(oCVisualFX::ParseLoopMode(line));
        bits ^= static_cast<uint32_t>(oCVisualFX::ParseEase(line, 0));
        bits ^= oCVisualFX::ParseCollDynAction(line, bits);
        bits ^= oCVisualFX::ParseCollStatAction(line, bits);
        bits ^= static_cast<uint32_t>(oCVisualFX::ParseDirMode(line));
        key.block.SetString(fields[field % (sizeof(fields) / sizeof(fields[0]))], line);
        fx->GetScriptBlock().SetString(fxFields[field % (sizeof(fxFields) / sizeof(fxFields[0]))], line);
        ++field;
        start = end + 1;
    }
    key.ParseScriptStrings();
    fx->ParseScriptStrings();
    sink += fx->GetSelfRotation().z + fx->GetCurrentSize().x + fx->GetDecalSize().y;
    bits ^= fx->GetTrajectoryFlags() ^ fx->GetCollDynReaction() ^ fx->GetCollStatReaction();
    bits ^= static_cast<uint32_t>(fx->GetLoopMode() + fx->GetEase());
    fx->Release();
    sink += key.flyVector.x + key.shapeOffset.y + key.dirTargetPos.z + key.selfRotation.x;
    bits ^= key.trajectoryFlags ^ static_cast<uint32_t>(key.dirMode + key.dirTargetInObjectSpace);
    g_sink = sink;
    g_bits = bits;
    return 0;
}
