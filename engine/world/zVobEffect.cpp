#include "engine/world/zVobEffect.h"

zCLASS_DEFINITION_ABSTRACT(zCEffect, zCVob, 0, 0) zCLASS_DEFINITION(zCVobStair, zCVob, 0, 0)
