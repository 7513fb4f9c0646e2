/*
 * Keeps the program's one shared hook table.
 */
#include "engine/foundation/zVideoHooks.h"

zTVideoHooks& zvideoHooks() {
    // Function-local, so it is ready even during static initialisation.
    static zTVideoHooks hooks;
    return hooks;
}
