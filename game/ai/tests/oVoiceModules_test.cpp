// Voice modules on a compiled script with three voices of which two have
// instances, over a small output-unit library.
#include "game/ai/oVoiceModules.h"
#include "game/ai/tests/oAIScript_testsupport.h"

#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSLib.h"

#include <gtest/gtest.h>

namespace {

// Each member holds the name of an output unit, so a lookup takes two steps: from member to unit
// name, then from unit name to its index in the library.
const char* const kVoices =
    "CONST INT SVM_MODULES = 3;\n"
    "CLASS C_SVM { VAR STRING GREET; VAR STRING ATTACK; VAR STRING WHAT; };\n"
    "INSTANCE SVM_0(C_SVM) { GREET = \"SVM_0_GREET\"; ATTACK = \"SVM_0_ATTACK\"; };\n"
    "INSTANCE SVM_2(C_SVM) { GREET = \"SVM_2_GREET\"; WHAT = \"SVM_2_MISSING\"; ATTACK = \"SVM_2_ATTACK\"; };\n";

class VoiceTest : public aitest::AIScriptTest {
protected:
    void SetUp() override {
        AIScriptTest::SetUp();
        library = new zCCSLib();
        // The blocks are added by hand and not read from a file, so the loaded mark has to be set
        // by hand as well.
        library->SetLoaded(true);
        // The names stand in ascending byte order, with the leading blank before the letter S.
        for (const char* name : {" $GREET", "SVM_0_ATTACK", "SVM_0_GREET", "SVM_2_ATTACK", "SVM_2_GREET"}) {
            auto* block = new zCCSBlock();
            block->SetBlockName(name);
            library->Add(block);
            // The library keeps its own reference, so the one from new can go.
            block->Release();
        }
    }
    void TearDown() override {
        library->Release();
        AIScriptTest::TearDown();
    }
    zCCSLib* library = nullptr;
};

// A leading $ asks for a member of the voice's instance, without regard to case or surrounding
// blanks: "$  Greet  " for voice 0 reads GREET, gets SVM_0_GREET and returns its index. Other
// names are searched in the library as they stand, case included.
TEST_F(VoiceTest, LookupsByVoiceAndName) {
    Compile(kVoices);
    oCVoiceModules voices;
    voices.SetOutputUnitLibrary(library);
    ASSERT_EQ(voices.GetModuleCount(), 3);
    const int greet0 = library->Search("SVM_0_GREET");
    const int greet2 = library->Search("SVM_2_GREET");
    // A missing unit gives -1, the same as a failed lookup, so without this check the expectations
    // below could pass with nothing found.
    ASSERT_GE(greet0, 0);
    struct Case {
        const char* name;
        int voice;
        int expected;
    };
    const Case cases[] = {
        {"$GREET", 0, greet0},
        {"$greet", 0, greet0},
        {"$  Greet  ", 0, greet0},
        {"$GREET", 2, greet2},
        {"$GREET", 1, -1},  // no instance for voice 1
        {"$GREET", 3, -1},  // outside the modules
        {"$GREET", -1, -1},
        {"$WHAT", 0, -1},  // left unassigned by voice 0
        {"$WHAT", 2, -1},  // a unit the library lacks
        {"$NOSUCHLINE", 0, -1},
        {"$", 0, -1},
        {"", 0, -1},
        {"SVM_2_ATTACK", 1, library->Search("SVM_2_ATTACK")},  // a unit's own name, any voice
        {"svm_2_attack", 1, -1},
        {" $GREET", 0, library->Search(" $GREET")},  // no symbolic route after a blank
        {" $ATTACK", 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(voices.FindOutputUnit(c.name, c.voice), c.expected) << '"' << c.name << "\" voice " << c.voice;

    // Without a library even a line the voice does have finds nothing.
    voices.SetOutputUnitLibrary(nullptr);
    EXPECT_EQ(voices.FindOutputUnit("$GREET", 0), -1);
}

TEST_F(VoiceTest, ScriptsWithoutModulesOrWithAnUnfitClass) {
    struct Case {
        const char* script;
        int modules;
        int entries;
    };
    const Case cases[] = {
        {"VAR INT NOTHING;\n", 0, 0},
        {"CONST INT SVM_MODULES = -2;\n", 0, 0},
        {"CONST INT SVM_MODULES = 1;\n", 1, 0},  // no class
        // A member that is no single string leaves the module empty.
        {"CONST INT SVM_MODULES = 1; CLASS C_SVM { VAR STRING A; VAR INT B; };\n"
         "INSTANCE SVM_0(C_SVM) { A = \"X\"; B = 3; };\n",
         1, 0},
        {"CONST INT SVM_MODULES = 1; CLASS C_SVM { VAR STRING A[2]; };\n"
         "INSTANCE SVM_0(C_SVM) { A[1] = \"X\"; };\n",
         1, 0},
        // An instance of another class is no voice.
        {"CONST INT SVM_MODULES = 1; CLASS C_SVM { VAR STRING A; }; CLASS C_OTHER { VAR STRING A; VAR STRING B; };\n"
         "INSTANCE SVM_0(C_OTHER) { A = \"X\"; B = \"Y\"; };\n",
         1, 0},
        {"CONST INT SVM_MODULES = 1; CLASS C_SVM { VAR STRING A; VAR STRING B; };\n"
         "INSTANCE SVM_0(C_SVM) { B = \"Y\"; };\n",
         1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The scripts define the same symbols again and again, so the parser has to be emptied
        // before each one.
        Parser().ClearAll();
        Compile(c.script);
        oCVoiceModules voices;
        voices.SetOutputUnitLibrary(library);
        EXPECT_EQ(voices.GetModuleCount(), c.modules);
        // With a count of 0 there is no module 0 to ask.
        if (c.modules) {
            EXPECT_EQ(voices.GetModule(0)->GetEntryCount(), c.entries);
        }
        // No case finds a unit: either the module has no entries, or A is unassigned. The library
        // holds no unit called X in any case.
        EXPECT_EQ(voices.FindOutputUnit("$A", 0), -1);
    }
}

}  // namespace
