/*
 * Defines the test character's collision kind and registers it during static initialization.
 */
#include "engine/spatial/tests/collision_testsupport.h"

namespace ctest {

zTCollObjectKind TestNpcCollObject::kind = {&TestNpcCollObject::Create, 0, -1, "oCCollObjectCharacter"};

namespace {
// Stays below kind, because statics in one source file initialize in definition order.
const zCCollObjectKindRegistrar npcKindRegistrar(&TestNpcCollObject::kind, &TestNpcCollObject::Create);
}

}  // namespace ctest
