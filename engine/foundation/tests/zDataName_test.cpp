#include "engine/foundation/zDataName.h"

#include <gtest/gtest.h>

#include <string>

TEST(DataName, OnlyNamesBelowTheRootPass) {
    struct Case {
        std::string name;
        bool below;
    };
    const Case cases[] = {
        {"TREE.3DS", true},
        {"LEVEL\\SUB\\HOUSE.MSH", true},
        {"a/b.tga", true},
        {"NAME..WITH..DOTS.TGA", true},  // dots inside a part are no step up
        {"...", true},
        {"", false},
        {"\\ABSOLUTE.TGA", false},
        {"/etc/passwd", false},
        {"C:WINDOWS", false},
        {"FILE.TGA:STREAM", false},
        {"..", false},
        {"..\\OUTSIDE.TGA", false},
        {"SUB/../../OUTSIDE.TGA", false},
        {"SUB\\..", false},
        {std::string("OK.TGA\0..\\X", 11), false},  // a zero byte hides the rest
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zIsNameBelowRoot(zSTRING(c.name)), c.below) << c.name;
    }
    EXPECT_TRUE(zHasParentPart("A\\..\\B"));
    EXPECT_TRUE(zHasParentPart("\\..\\B"));  // the part check ignores where the name starts
    EXPECT_FALSE(zHasParentPart("\\A\\B..C"));
}
