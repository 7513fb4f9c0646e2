// Registration of the archive test classes.
#include "engine/foundation/tests/zArchiver_testclasses.h"

// Registers each test class under the same base it derives from in the header. The third argument
// takes class flags, such as zCLASS_FLAG_NO_ARCHIVE, and the last is the archive version, 3 for
// zCArcTestVersioned; keep bases and versions in step with the header.
zCLASS_DEFINITION(zCArcTestAll, zCObject, 0, 0)
zCLASS_DEFINITION(zCArcTestNode, zCObject, 0, 0)
zCLASS_DEFINITION(zCArcTestDerived, zCArcTestNode, 0, 1)
zCLASS_DEFINITION_ABSTRACT(zCArcTestAbstractMid, zCArcTestNode, 0, 0)
zCLASS_DEFINITION(zCArcTestLeaf, zCArcTestAbstractMid, 0, 0)
zCLASS_DEFINITION(zCArcTestNoArchive, zCObject, zCLASS_FLAG_NO_ARCHIVE, 0)
zCLASS_DEFINITION(zCArcTestUnrelated, zCObject, 0, 0)
zCLASS_DEFINITION(zCArcTestVersioned, zCObject, 0, 3)
zCLASS_DEFINITION(zCArcTestSloppy, zCObject, 0, 0)
zCLASS_DEFINITION(zCArcTestProbe, zCArcTestNode, 0, 0)
zCLASS_DEFINITION(zCArcTestItem, zCObject, 0, 1)
zCLASS_DEFINITION(zCArcTestItemList, zCObject, 0, 1)
