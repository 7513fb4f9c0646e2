// Shared helpers of the script machine tests.
#pragma once

#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/script/tests/zDatBuilder.h"

#include <gtest/gtest.h>

#include <string>

// Installs a fatal routine that counts and returns, so that tests can see
// errors that would end the program, and restores the old one afterwards.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = zerr.onFatal;
        zerr.onFatal = &ScriptTest::CountFatal;
        fatalCount = 0;
        zCScriptParser::ClearLastErrorText();
    }
    void TearDown() override { zerr.onFatal = saved; }

    static int Fatals() { return fatalCount; }
    static std::string LastError() { return zCScriptParser::GetLastErrorText(); }

    // Loads a built file into the parser; the test fails when it is refused.
    static void Load(zCScriptParser& p, const dat::Builder& b) {
        const auto bytes = b.Build();
        ASSERT_EQ(p.ReadCompiledFromMemory(bytes.data(), bytes.size()), 0) << LastError();
    }

private:
    static void CountFatal() { ++fatalCount; }
    static inline int fatalCount = 0;
    zERROR::FatalHandler saved = nullptr;
};
