// The demo module's particle effects. A vob shows one through its visual
// "<NAME>.PFX".

// The flame on top of a torch: glowing flakes that rise from a small disc,
// shrink and fade from yellow to red.
INSTANCE TORCH_FLAME (C_PARTICLEFX)
{
    rateValue = 60;
    rateKeys = "1";
    rateKeysLoop = 1;
    rateKeysFPS = 1;

    shapeKind = "CIRCLE";
    shapeFrame = "WORLD";
    shapeOffset = "0 0 0";
    shapeDistribution = "RAND";
    shapeIsVolume = 1;
    shapeDimensions = "5";

    directionMode = "DIR";
    directionFrame = "WORLD";
    dirHeading = 0;
    dirHeadingSpread = 180;
    dirElevation = 90;
    dirElevationSpread = 15;
    speedAverage = 0.05;
    speedSpread = 0.015;
    lifeAverage = 450;
    lifeSpread = 120;
    gravity = "0 0 0";

    visualName = "TORCH_FLAME.TGA";
    visualOrientation = "NONE";
    visualQuad = 1;
    colorStart = "255 220 120";
    colorEnd = "255 70 10";
    sizeStart = "7 9";
    sizeEndFactor = 0.3;
    blendMode = "ADD";
    alphaStart = 255;
    alphaEnd = 0;
    driftMode = "NONE";
};
