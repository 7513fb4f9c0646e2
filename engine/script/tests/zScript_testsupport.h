// Shared helpers of the script machine tests.
#pragma once

#include "engine/foundation/zError.h"
#include "engine/script/tests/zDatBuilder_testsupport.h"
#include "engine/script/zParser.h"
#include "tests/support/fatal_testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Installs a fatal routine that counts and returns, so that tests can see
// errors that would end the program, and restores the old one afterwards.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        catcher = std::make_unique<testsupport::FatalCatcher>();
        zScriptNoteError(zSTRING());
    }
    void TearDown() override { catcher.reset(); }

    static int Fatals() { return catcher ? catcher->Count() : 0; }
    static std::string LastError() { return zScriptLastError(); }

    // Loads a built file into the parser; the test fails when it is refused.
    static void Load(zCScriptParser& p, const dat::Builder& b) {
        const auto bytes = b.Build();
        ASSERT_EQ(p.ReadCompiledFromMemory(bytes.data(), bytes.size()), 0) << LastError();
    }

private:
    static inline std::unique_ptr<testsupport::FatalCatcher> catcher;
};
