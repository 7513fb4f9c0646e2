// A game tree with the option object for the model file tests: compiled
// files go to DIR_COMPILED_ANIMS, scripts and sources lie below DIR_ANIMS.
#pragma once

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/mesh/zModelProto.h"

#include <fstream>
#include <string>
#include <vector>

namespace modeltest {

class ModelFilesTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zCModelPrototype::s_autoConvertData = false;
    }
    void TearDown() override {
        zCModelPrototype::s_autoConvertData = false;
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    disktest::stdfs::path AnimDir() const { return root / "Data" / "Anims"; }
    disktest::stdfs::path CompiledDir() const { return root / "Data" / "Anims" / "_compiled"; }
    void WriteFile(const disktest::stdfs::path& p, const std::vector<uint8_t>& bytes) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> ReadFile(const disktest::stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void WriteText(const disktest::stdfs::path& p, const std::string& text) { disktest::Touch(p, text); }
    // Sets the file's modification time (seconds relative to now).
    void SetAge(const disktest::stdfs::path& p, int secondsFromNow) {
        disktest::stdfs::last_write_time(
            p, disktest::stdfs::file_time_type::clock::now() + std::chrono::seconds(secondsFromNow));
    }
};

}  // namespace modeltest
