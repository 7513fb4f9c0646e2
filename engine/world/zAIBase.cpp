/*
 * Registers two abstract AI classes, the second derived from the first.
 */
#include "engine/world/zAIBase.h"

zCLASS_DEFINITION_ABSTRACT(zCAIBase, zCObject, 0, 0)
zCLASS_DEFINITION_ABSTRACT(zCAIBaseSound, zCAIBase, 0, 0)
