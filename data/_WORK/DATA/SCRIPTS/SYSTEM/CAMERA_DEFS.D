// The camera script class: one instance per camera mode. Ranges are metres
// from the followed figure, angles degrees (azimuth 0 straight behind it),
// offsets world units, speeds per second. The order and kinds of the members
// are fixed: twenty floats, then three ints.

CLASS CCAMSYS
{
    VAR FLOAT bestRange;
    VAR FLOAT minRange;
    VAR FLOAT maxRange;
    VAR FLOAT bestElevation;
    VAR FLOAT minElevation;
    VAR FLOAT maxElevation;
    VAR FLOAT bestAzimuth;
    VAR FLOAT minAzimuth;
    VAR FLOAT maxAzimuth;
    VAR FLOAT spare1;
    VAR FLOAT spare2;
    VAR FLOAT spare3;
    VAR FLOAT rotOffsetX;
    VAR FLOAT rotOffsetY;
    VAR FLOAT rotOffsetZ;
    VAR FLOAT targetOffsetX;
    VAR FLOAT targetOffsetY;
    VAR FLOAT targetOffsetZ;
    VAR FLOAT veloTrans;
    VAR FLOAT veloRot;
    VAR INT translate;
    VAR INT rotate;
    VAR INT collision;
};

// The values every mode starts from.
PROTOTYPE CCAMSYS_DEF (CCAMSYS)
{
    bestRange = 3.0;
    minRange = 2.0;
    maxRange = 8.0;
    bestElevation = 25.0;
    minElevation = -60.0;
    maxElevation = 85.0;
    bestAzimuth = 0.0;
    minAzimuth = -180.0;
    maxAzimuth = 180.0;
    rotOffsetX = 0.0;
    rotOffsetY = 0.0;
    rotOffsetZ = 0.0;
    targetOffsetX = 0.0;
    targetOffsetY = 60.0;
    targetOffsetZ = 0.0;
    veloTrans = 8.0;
    veloRot = 8.0;
    translate = 1;
    rotate = 1;
    collision = 1;
};
