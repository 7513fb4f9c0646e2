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
    LIGHTPRESETNAME = "TORCH";
};

INSTANCE SPELLFX_LIGHT_KEY_CAST(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 600.0;
};

INSTANCE SPELLFX_DEFAULT(CFX_BASE_PROTO) {
    EMTRJMODE_S = "FIXED";
    EMFXLIFESPAN = 0.5;
};

// An aura: flames around the caster and a warm light that grows when the
// aura is cast and shrinks when it is stopped, before it fades out.
INSTANCE SPELLFX_AURA(CFX_BASE_PROTO) {
    VISNAME = "TORCH_FLAME.PFX";
    EMTRJMODE_S = "FIXED";
    LIGHTPRESETNAME = "TORCH";
    SENDASSESSMAGIC = 1;
};

INSTANCE SPELLFX_AURA_KEY_OPEN(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 200.0;
};

INSTANCE SPELLFX_AURA_KEY_CAST(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 800.0;
};

INSTANCE SPELLFX_AURA_KEY_STOP(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 400.0;
};

// A missile: a burning ball held in the caster's hand until it is cast; then
// it flies at the target, homing three times in ten, lights its way and
// bursts where it hits.
INSTANCE SPELLFX_MISSILE(CFX_BASE_PROTO) {
    VISNAME = "TORCH_FLAME.PFX";
    VISSIZE_S = "20 20";
    EMTRJMODE_S = "FIXED";
    EMTRJSPEED = 1200.0;
    EMTRJTARGETNODE_S = "BIP01 HEAD";
    EMCHECKCOLLISION = 1;
    EMCOLLDYNACTION_S = "COLLIDE CREATE";
    EMCOLLSTATACTION_S = "COLLIDE CREATE";
    EMFXCOLLDYN_S = "SPELLFX_MISSILE_BURST";
    EMFXCOLLSTAT_S = "SPELLFX_MISSILE_BURST";
    EMFXLIFESPAN = 5.0;
    LIGHTPRESETNAME = "TORCH";
};

INSTANCE SPELLFX_MISSILE_KEY_INIT(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 150.0;
};

INSTANCE SPELLFX_MISSILE_KEY_INVEST_1(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 250.0;
};

INSTANCE SPELLFX_MISSILE_KEY_CAST(C_PARTICLEFXEMITKEY) {
    EMTRJMODE_S = "TARGET MISSILE";
    LIGHTRANGE = 400.0;
    EMTRJSPEED = 1500.0;
};

INSTANCE SPELLFX_MISSILE_KEY_COLLIDE(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 600.0;
};

INSTANCE SPELLFX_MISSILE_BURST(CFX_BASE_PROTO) {
    VISNAME = "TORCH_FLAME.PFX";
    EMTRJMODE_S = "FIXED";
    EMFXLIFESPAN = 0.5;
};

// The fire bolt: a burning ball with a fiery trail, held in the caster's
// hand until it is cast; then it flies at its target, lights its way,
// flares where it hits and burns the one it hits. Every key keeps collision
// detection on.
INSTANCE SPELLFX_FIREBOLT(CFX_BASE_PROTO) {
    VISNAME = "TORCH_FLAME.PFX";
    VISSIZE_S = "20 20";
    EMTRJMODE_S = "FIXED";
    EMTRJORIGINNODE_S = "ZS_RIGHTHAND";
    EMTRJSPEED = 1000.0;
    EMTRJRETARGETDELAY = 0.1;
    EMFXSPAWN_S = "SPELLFX_FIREBOLT_TRAIL";
    EMCHECKCOLLISION = 1;
    EMCOLLDYNACTION_S = "COLLIDE CREATE";
    EMCOLLSTATACTION_S = "COLLIDE CREATE";
    EMFXCOLLDYN_S = "SPELLFX_FIREBOLT_IMPACT";
    EMFXCOLLSTAT_S = "SPELLFX_FIREBOLT_IMPACT";
    EMFXCOLLDYNATTACH_S = "SPELLFX_FIREBOLT_BURN";
    EMFXLIFESPAN = 5.0;
    LIGHTPRESETNAME = "TORCH";
};

INSTANCE SPELLFX_FIREBOLT_KEY_INIT(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 150.0;
    EMCHECKCOLLISION = 1;
};

INSTANCE SPELLFX_FIREBOLT_KEY_CAST(C_PARTICLEFXEMITKEY) {
    EMTRJMODE_S = "TARGET";
    LIGHTRANGE = 300.0;
    EMCHECKCOLLISION = 1;
};

// The collision key: the light flares up as the bolt bursts.
INSTANCE SPELLFX_FIREBOLT_KEY_COLLIDE(C_PARTICLEFXEMITKEY) {
    LIGHTRANGE = 700.0;
    PFXEMITRATE = 200.0;
};

// The trail rides on the bolt and leaves a fiery strip behind it.
INSTANCE SPELLFX_FIREBOLT_TRAIL(CFX_BASE_PROTO) {
    VISNAME = "TORCH_FLAME.TRL";
    VISALPHABLEND_S = "ADD";
    USERSTRING[0] = "8";
};

INSTANCE SPELLFX_FIREBOLT_IMPACT(CFX_BASE_PROTO) {
    VISNAME = "TORCH_FLAME.PFX";
    EMTRJMODE_S = "FIXED";
    EMFXLIFESPAN = 0.5;
};

// Flames on the one hit, for as long as the damage lasts.
INSTANCE SPELLFX_FIREBOLT_BURN(CFX_BASE_PROTO) {
    VISNAME = "TORCH_FLAME.PFX";
    EMTRJMODE_S = "FIXED";
};

// Flames on a character set burning by fire damage, for as long as it
// burns (the damage names this effect).
INSTANCE VOB_BURN(CFX_BASE_PROTO) {
    VISNAME = "TORCH_FLAME.PFX";
    EMTRJMODE_S = "FIXED";
};

// The blend after a video: the screen goes black and comes back.
INSTANCE BLACK_SCREEN(CFX_BASE_PROTO) {
    VISNAME = "BLACK.SCX";
    EMTRJMODE_S = "FIXED";
    USERSTRING[1] = "0 0 0 255";
    USERSTRING[2] = "0.5";
    VISALPHABLEND_S = "BLEND";
    EMFXLIFESPAN = 0.5;
};
