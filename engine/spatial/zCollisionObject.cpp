/*
 * Supplies the kind descriptors of the engine's collision objects and two calculations on a single
 * object: its placement part way through a move, and its box in object space. InterpolateTrafo
 * blends trafoOld into trafoNew, while GetLocalBounds asks the owning vob and its visual. Neither
 * changes the object, so both can be repeated for many fractions of one move.
 */
#include "engine/spatial/zCollisionObject.h"

#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"

#define zCOLLISION_OBJECT_DEFINITION(className_, volatile_, number_) \
    const zTCollObjectKind className_::kind = {&className_::Create, volatile_, number_, #className_};

// Of the kinds listed here only zCCollObjectCharacter passes 0 for volatile_, so its object
// outlives a single move.
zCOLLISION_OBJECT_DEFINITION(zCCollObjectUndef, 1, zCOLL_KIND_UNDEF)
    zCOLLISION_OBJECT_DEFINITION(zCCollObjectLevelPolys, 1, zCOLL_KIND_LEVEL_POLYS)
        zCOLLISION_OBJECT_DEFINITION(zCCollObjectCharacter, 0, zCOLL_KIND_CHARACTER)
            zCOLLISION_OBJECT_DEFINITION(zCCollObjectPoint, 1, zCOLL_KIND_POINT)
                zCOLLISION_OBJECT_DEFINITION(zCCollObjectProjectile, 1, zCOLL_KIND_PROJECTILE)
                    zCOLLISION_OBJECT_DEFINITION(zCCollObjectComplex, 1, zCOLL_KIND_COMPLEX)
                        zCOLLISION_OBJECT_DEFINITION(zCCollObjectBoxBlocker, 1, zCOLL_KIND_BOX_BLOCKER)
                            zCOLLISION_OBJECT_DEFINITION(zCCollObjectBoxPassThrough, 1, zCOLL_KIND_BOX_PASS_THROUGH)

                                void zCCollisionObject::InterpolateTrafo(zMATRIX4& out, float fraction) const {
    if (fraction <= 0.0f) {
        out = trafoOld;
        return;
    }
    if (fraction >= 1.0f) {
        out = trafoNew;
        return;
    }
    // `out` must not be trafoOld itself, which is read again after `out` is written. With x going
    // from 100 to 140, a fraction of 0.25 gives 110.
    zQUATERNION qOld, qNew, q;
    qOld.FromMatrix(trafoOld);
    qNew.FromMatrix(trafoNew);
    q.InterpolateSpherical(fraction, qOld, qNew);
    out = trafoNew;
    q.ToMatrix(out);
    out.SetPosition(trafoOld.GetPosition() + (trafoNew.GetPosition() - trafoOld.GetPosition()) * fraction);
}

void zCCollisionObject::GetLocalBounds(zTAlignedBox3D& box) const {
    if (!parent) {
        box = zTAlignedBox3D(zVECTOR3(-0.1f, -0.1f, -0.1f), zVECTOR3(0.1f, 0.1f, 0.1f));
        return;
    }
    zCVisual* visual = parent->GetVisual();
    if (visual && visual->HasLocalBBox()) {
        box = visual->GetBounds();
        return;
    }
    // InverseRigid undoes rotation and translation only, so trafoOSToWS must carry no scale.
    box = parent->GetBBox3DWorld().Transformed(parent->trafoOSToWS.InverseRigid());
}
