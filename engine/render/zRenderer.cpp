#include "engine/render/zRenderer.h"

zCRenderer* zrenderer = nullptr;
