#include "engine/mesh/zMaterial.h"

zCLASS_DEFINITION(zCMaterial, zCObject, 0, 0)
