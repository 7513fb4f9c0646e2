// The alpha-sorted draw item of a fading object and the object drawing
// seam of the level drawing.
#pragma once

#include "engine/render/zRenderer.h"

class zCVob;

class zCRndAlphaSortObject_Vob : public zCRndAlphaSortObject {
public:
    zCRndAlphaSortObject_Vob() = default;
    ~zCRndAlphaSortObject_Vob() override;
    zCRndAlphaSortObject_Vob(const zCRndAlphaSortObject_Vob&) = delete;
    zCRndAlphaSortObject_Vob& operator=(const zCRndAlphaSortObject_Vob&) = delete;

    // Draws the object faded, then lets it go.
    void Draw(int index) override;
    // Holds one reference to the object (null lets go).
    void SetVob(zCVob* newVob);
    zCVob* GetVob() const { return vob; }

    float alpha = 1.0f;

private:
    zCVob* vob = nullptr;
};

// Draws one object through the world's object drawing; 1 when drawn. The
// hook is the world's (tests install recording ones).
using zTBspDrawVobFunc = int (*)(zCVob* vob, int clipFlags);
extern zTBspDrawVobFunc zBspDrawVobHook;
int zBspDrawVobSeam(zCVob* vob, int clipFlags);
