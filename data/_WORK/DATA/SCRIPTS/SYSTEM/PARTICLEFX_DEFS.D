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
