// The particle effect script class: one emitter definition. Rates are
// particles per second, speeds world units per millisecond, lifetimes
// milliseconds, angles degrees; lists of numbers are texts separated by
// blanks.

CLASS C_PARTICLEFX
{
    // emission rate
    VAR FLOAT rateValue;
    VAR STRING rateKeys;
    VAR INT rateKeysLoop;
    VAR INT rateKeysSmooth;
    VAR FLOAT rateKeysFPS;
    VAR STRING childEmitterName;
    VAR FLOAT childEmitterDelay;

    // where particles are born
    VAR STRING shapeKind;
    VAR STRING shapeFrame;
    VAR STRING shapeOffset;
    VAR STRING shapeDistribution;
    VAR FLOAT shapeWalkSpeed;
    VAR INT shapeIsVolume;
    VAR STRING shapeDimensions;
    VAR STRING shapeMeshName;
    VAR INT shapeMeshRender;
    VAR STRING shapeScaleKeys;
    VAR INT shapeScaleLoop;
    VAR INT shapeScaleSmooth;
    VAR FLOAT shapeScaleFPS;

    // where they go
    VAR STRING directionMode;
    VAR STRING directionFrame;
    VAR STRING targetFrame;
    VAR STRING targetPosition;
    VAR FLOAT dirHeading;
    VAR FLOAT dirHeadingSpread;
    VAR FLOAT dirElevation;
    VAR FLOAT dirElevationSpread;
    VAR FLOAT speedAverage;
    VAR FLOAT speedSpread;
    VAR FLOAT lifeAverage;
    VAR FLOAT lifeSpread;
    VAR STRING gravity;
    VAR INT collisionResponse;

    // how they look
    VAR STRING visualName;
    VAR STRING visualOrientation;
    VAR INT visualQuad;
    VAR FLOAT texAnimFPS;
    VAR INT texAnimMode;
    VAR STRING colorStart;
    VAR STRING colorEnd;
    VAR STRING sizeStart;
    VAR FLOAT sizeEndFactor;
    VAR STRING blendMode;
    VAR FLOAT alphaStart;
    VAR FLOAT alphaEnd;
    VAR FLOAT trailFadeRate;
    VAR STRING trailTexture;
    VAR FLOAT trailWidth;
    VAR FLOAT markFadeRate;
    VAR STRING markTexture;
    VAR FLOAT markSize;
    VAR STRING driftMode;
    VAR FLOAT driftStrength;
    VAR INT useEmitterFrame;
    VAR STRING timeWindow;
    VAR INT isAmbientEffect;
};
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
