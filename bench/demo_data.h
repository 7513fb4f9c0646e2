// A private copy of the checked-in demo data for one benchmark run, and the
// engine's options read from it, so that nothing a run writes (compiled
// caches, settings) reaches the tree.
#pragma once

#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/render/zRndD3D.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zVisual.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace benchdata {

// Copies data/ into a fresh temporary folder named after the prefix. On
// failure the error names it and the folder may be partly there.
inline std::filesystem::path CopyDemoData(const char* prefix, std::string& error) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(std::random_device{}()));
    std::error_code ec;
    std::filesystem::copy(std::filesystem::path(VELKOR_SOURCE_DIR) / "data", root,
                          std::filesystem::copy_options::recursive, ec);
    if (ec) error = "cannot copy the demo data: " + ec.message();
    return root;
}

// The options of the copied tree (its SYSTEM folder, directory script and
// all), made the engine's; the log stays quiet.
inline zCOption* OpenDemoOptions(const std::filesystem::path& root) {
    zerr.SetFilterLevel(-1);
    zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
    auto* options = new zCOption();
    options->Init(zSTRING(), zSTRING((root / "SYSTEM").string()));
    zoptions = options;
    return options;
}

// What a benchmark on a private copy of the demo data needs of the engine:
// the copy and its options, a renderer without a window, a resource manager
// that loads at once, the visual classes and the particle system; all
// undone in reverse order and the copy removed at the end. `error` names
// what failed.
class DemoEngine {
public:
    explicit DemoEngine(const char* prefix) {
        root = CopyDemoData(prefix, error);
        if (!error.empty()) return;
        options = OpenDemoOptions(root);
        renderer = std::make_unique<zCRnd_D3D>();
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
        zCVisual::InitVisualClasses();
        zCParticleFX::InitParticleSystem();
    }
    ~DemoEngine() {
        if (manager) {
            zCParticleFX::CleanupParticleSystem();
            zCVisual::CleanupVisualClasses();
        }
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        if (options) {
            zoptions = nullptr;
            delete options;
        }
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    DemoEngine(const DemoEngine&) = delete;
    DemoEngine& operator=(const DemoEngine&) = delete;

    std::string error;

private:
    std::filesystem::path root;
    zCOption* options = nullptr;
    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
};

}  // namespace benchdata
