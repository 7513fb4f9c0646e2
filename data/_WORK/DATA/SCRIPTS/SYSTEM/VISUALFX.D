// The demo module's effects: the light spell and the effect of a spell the
// module does not describe. A spell's effect is SPELLFX_ followed by its
// effect name; keys are the effect's name followed by _KEY_ and the phase.

PROTOTYPE CFX_BASE_PROTO(CFX_BASE) {
    VISALPHA = 1.0;
    VISALPHABLEND_S = "ADD";
    EMTRJTARGETRANGE = 5.0;
    EMTRJNUMKEYS = 1;
    EMTRJEASE_S = "LINEAR";
    EMFXLIFESPAN = -1.0;
    CASTERDRAININTERVAL = -1.0;
};

// A light that sits on the caster's head for a minute.
INSTANCE SPELLFX_LIGHT(CFX_BASE_PROTO) {
    EMTRJMODE_S = "FIXED";
    EMTRJORIGINNODE_S = "BIP01 HEAD";
    EMFXLIFESPAN = 60.0;
};

INSTANCE SPELLFX_LIGHT_KEY_CAST(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 600.0;
};

INSTANCE SPELLFX_DEFAULT(CFX_BASE_PROTO) {
    EMTRJMODE_S = "FIXED";
    EMFXLIFESPAN = 0.5;
};
