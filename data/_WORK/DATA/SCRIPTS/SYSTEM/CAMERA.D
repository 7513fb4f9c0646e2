// The demo module's camera modes, one per name the program chooses.
// Walking about.
INSTANCE CAMMODNORMAL (CCAMSYS_DEF)
{
};

// Running: a little further back.
INSTANCE CAMMODRUN (CCAMSYS_DEF)
{
    bestRange = 3.5;
    bestElevation = 20.0;
    veloTrans = 10.0;
};

// Conversations: the shots frame the speakers.
INSTANCE CAMMODDIALOG (CCAMSYS_DEF)
{
    bestRange = 2.5;
    bestElevation = 10.0;
};

// The inventory: the camera turns round the hero.
INSTANCE CAMMODINVENTORY (CCAMSYS_DEF)
{
    bestRange = 2.2;
    bestElevation = 15.0;
    bestAzimuth = 150.0;
};

// Close fighting.
INSTANCE CAMMODMELEE (CCAMSYS_DEF)
{
    bestRange = 2.8;
    bestElevation = 20.0;
    veloTrans = 12.0;
    veloRot = 12.0;
};

// Close fighting against several.
INSTANCE CAMMODMELEEMULT (CCAMSYS_DEF)
{
    bestRange = 3.5;
    bestElevation = 30.0;
};

// Spell casting.
INSTANCE CAMMODMAGIC (CCAMSYS_DEF)
{
    bestRange = 3.0;
    bestElevation = 20.0;
    targetOffsetX = 30.0;
};

// Bow and crossbow: over the shoulder.
INSTANCE CAMMODRANGED (CCAMSYS_DEF)
{
    bestRange = 2.0;
    minRange = 1.5;
    bestElevation = 10.0;
    targetOffsetX = 40.0;
};

// Ranged, close.
INSTANCE CAMMODRANGEDSHORT (CCAMSYS_DEF)
{
    bestRange = 1.5;
    minRange = 1.2;
    bestElevation = 10.0;
    targetOffsetX = 40.0;
};

// Swimming.
INSTANCE CAMMODSWIM (CCAMSYS_DEF)
{
    bestRange = 3.0;
    bestElevation = 15.0;
    targetOffsetY = 20.0;
};

// Diving.
INSTANCE CAMMODDIVE (CCAMSYS_DEF)
{
    bestRange = 3.0;
    bestElevation = 0.0;
    targetOffsetY = 0.0;
};

// Jumping.
INSTANCE CAMMODJUMP (CCAMSYS_DEF)
{
    bestElevation = 20.0;
};

// Jumping up a ledge.
INSTANCE CAMMODJUMPUP (CCAMSYS_DEF)
{
    bestElevation = 10.0;
    bestRange = 3.5;
};

// Climbing.
INSTANCE CAMMODCLIMB (CCAMSYS_DEF)
{
    bestElevation = 35.0;
    bestRange = 3.5;
};

// Falling.
INSTANCE CAMMODFALL (CCAMSYS_DEF)
{
    bestElevation = 60.0;
    bestRange = 3.5;
};

// After death: slowly round the body.
INSTANCE CAMMODDEATH (CCAMSYS_DEF)
{
    bestElevation = 45.0;
    bestRange = 4.0;
    veloTrans = 3.0;
    veloRot = 3.0;
};

// Looking about.
INSTANCE CAMMODLOOK (CCAMSYS_DEF)
{
    bestElevation = 0.0;
    bestRange = 2.5;
    veloTrans = 20.0;
    veloRot = 20.0;
};

// Looking back.
INSTANCE CAMMODLOOKBACK (CCAMSYS_DEF)
{
    bestElevation = 15.0;
    bestAzimuth = 180.0;
};

// Through the hero's eyes.
INSTANCE CAMMODFIRSTPERSON (CCAMSYS_DEF)
{
    bestRange = 0.0;
    minRange = 0.0;
    targetOffsetY = 0.0;
    veloTrans = 30.0;
    veloRot = 30.0;
};

// Throwing.
INSTANCE CAMMODTHROW (CCAMSYS_DEF)
{
    bestElevation = 15.0;
};

// Keeping a target in view.
INSTANCE CAMMODFOCUS (CCAMSYS_DEF)
{
    bestElevation = 20.0;
};

// Over the shoulder.
INSTANCE CAMMODSHOULDER (CCAMSYS_DEF)
{
    bestRange = 1.5;
    minRange = 1.0;
    bestElevation = 15.0;
    targetOffsetX = 40.0;
};

// Using an object of the world.
INSTANCE CAMMODMOBDEFAULT (CCAMSYS_DEF)
{
    bestElevation = 30.0;
    bestRange = 2.5;
};

// Using a ladder.
INSTANCE CAMMODMOBLADDER (CCAMSYS_DEF)
{
    bestElevation = 10.0;
    bestRange = 3.0;
};
