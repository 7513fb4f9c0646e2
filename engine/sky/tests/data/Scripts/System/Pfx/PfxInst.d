// One definition per behaviour the tests look at.

// A single burst of 40 particles, thrown up in a sphere of 20.
INSTANCE PFX_BURST (PFX_BASE)
{
    rateValue = 40.0;
    shapeKind = "a SPHEREish shape";
    shapeDimensions = "20";
};

// Looping keyed emission, smooth keys, lower-case circle.
INSTANCE PFX_LOOP (PFX_BASE)
{
    rateValue = 100.0;
    rateKeys = "1 2 0.5";
    rateKeysLoop = 1;
    rateKeysSmooth = 1;
    rateKeysFPS = 2.0;
    shapeKind = "circle";
    shapeDimensions = "50";
    shapeDistribution = "uni";
    visualOrientation = "VELO3D";
    sizeEndFactor = 1.0001;
};

// Only at night, from 22 to 6 h.
INSTANCE PFX_NIGHT (PFX_BASE)
{
    rateValue = 10.0;
    timeWindow = "22 6";
};

// "0 0" is no window; a MESH direction without a MESH shape is random.
INSTANCE PFX_NOWINDOW (PFX_BASE)
{
    rateValue = 10.0;
    timeWindow = "0 0";
    directionMode = "MESH";
};

// Emits from the surface of a mesh, along its normals.
INSTANCE PFX_MESH (PFX_BASE)
{
    rateValue = 5.0;
    shapeKind = "MESH";
    shapeMeshName = "PFXSHAPE.3DS";
    directionMode = "MESH";
};

// Trails and marks, falling onto the level and bouncing.
INSTANCE PFX_TRAILMARK (PFX_BASE)
{
    rateValue = 4.0;
    dirElevation = -90.0;
    speedAverage = 0.5;
    gravity = "0 -0.001 0";
    collisionResponse = 1;
    trailFadeRate = 0.5;
    trailTexture = "TRAIL.TGA";
    trailWidth = 4.0;
    markFadeRate = 0.1;
    markTexture = "MARK.TGA";
    markSize = 20.0;
};

// A chain: the parent starts a child after 100 ms.
INSTANCE PFX_PARENT (PFX_BASE)
{
    rateValue = 3.0;
    childEmitterName = "pfx_child";
    childEmitterDelay = 100.0;
};

INSTANCE PFX_CHILD (PFX_BASE)
{
    rateValue = 7.0;
};

// Oriented by the object, in the object's frame.
INSTANCE PFX_OBJECT (PFX_BASE)
{
    rateValue = 2.0;
    shapeFrame = "object";
    shapeOffset = "0 0 100";
    directionFrame = "follow";
    visualOrientation = "VOB";
    useEmitterFrame = 1;
};

// Ambient dust, with its own drift.
INSTANCE PFX_AMBIENT (PFX_BASE)
{
    rateValue = 20.0;
    rateKeysLoop = 1;
    rateKeys = "1";
    rateKeysFPS = 1.0;
    driftMode = "WIND";
    driftStrength = 0.5;
    isAmbientEffect = 1;
};

// Names sort byte-wise: "PFX_A" before "PFX_A_LONGER" before "PFX_B".
INSTANCE PFX_A_LONGER (PFX_BASE) { rateValue = 1.0; blendMode = "alpha_add"; };
INSTANCE PFX_A (PFX_BASE) { rateValue = 1.0; blendMode = ""; };

// A child chain that leads back to itself.
INSTANCE PFX_CYCLE1 (PFX_BASE) { rateValue = 1.0; childEmitterName = "PFX_CYCLE2"; };
INSTANCE PFX_CYCLE2 (PFX_BASE) { rateValue = 1.0; childEmitterName = "PFX_CYCLE1"; };

// Floating dirt around the camera under water.
INSTANCE ZUNDERWATER (PFX_BASE)
{
    rateValue = 30.0;
    shapeKind = "SPHERE";
    shapeIsVolume = 1;
    shapeDimensions = "300";
    speedAverage = 0.0;
    lifeAverage = 100000.0;
};

// Stars falling at night.
INSTANCE ZSKYNIGHT1 (PFX_BASE)
{
    rateValue = 3.0;
};
