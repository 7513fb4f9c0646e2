// The collision detector: finds the contacts of a moving collision object
// with its partners through pair tests registered per pair of kinds.
//
// A dynamic pair test checks the whole move at once and reports its first
// contact; only the earliest dynamic contact of a detection survives, and a
// partner with a dynamic test never enters the sampled pass. A static pair
// test checks whether the two objects overlap at one moment; the detector
// samples the move in steps (the mover's StepSizeHint, else 4 units) against
// partners resting at their trafoOld. The tables are directed: (mover kind,
// partner kind) is never swapped.
#pragma once

#include "engine/foundation/zAlgebra.h"

#include <memory>
#include <vector>

class zCCollisionObject;

// One contact of a detection.
class zCCollisionReport {
public:
    virtual ~zCCollisionReport() = default;

    // The fraction of the move (0 trafoOld, 1 trafoNew) up to which the
    // mover is free.
    float time = 0.0f;
    zVECTOR3 contactPoint{0, 0, 0};
    // The contact normal as the pair test defines it, and seen from the
    // other side.
    zVECTOR3 normal0{0, 0, 0};
    zVECTOR3 normal1{0, 0, 0};
    zCCollisionObject* collObject0 = nullptr;  // the mover
    zCCollisionObject* collObject1 = nullptr;  // the partner
};

// A static test at move fraction t with the mover's transform at t and the
// partner's; a dynamic test over the whole move. When `report` is not null a
// test that finds a contact may set *report to a report of the detector's
// ring (NextReport); it may also answer true without one.
using zTStaticPairTest = bool (*)(float t, zCCollisionObject* mover, const zMATRIX4& moverTrafo,
                                  zCCollisionObject* partner, const zMATRIX4& partnerTrafo, zCCollisionReport** report);
using zTDynamicPairTest = bool (*)(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report);

class zCCollisionDetector {
public:
    static constexpr int kRingSize = 16;

    // The tables cover the kinds registered now.
    zCCollisionDetector();
    virtual ~zCCollisionDetector();
    zCCollisionDetector(const zCCollisionDetector&) = delete;
    zCCollisionDetector& operator=(const zCCollisionDetector&) = delete;

    // Empties `reports` and fills it with the contacts of the mover swept
    // from its trafoOld to its trafoNew against the partners.
    virtual void FindContacts(zCCollisionObject* mover, const std::vector<zCCollisionObject*>& partners,
                              std::vector<zCCollisionReport*>& reports);
    virtual void SetStaticPairTest(int moverKind, int partnerKind, zTStaticPairTest test);
    virtual void SetDynamicPairTest(int moverKind, int partnerKind, zTDynamicPairTest test);
    // Whether either table holds a test for exactly this order of kinds.
    virtual bool HasPairTest(int moverKind, int partnerKind) const;

    // The pair tests of the engine's kinds (the world calls this once when
    // it makes its detector).
    void RegisterEnginePairTests();
    // The three pairs of a character kind of the program's own (derived
    // from the engine's character), with the engine's character tests.
    void RegisterCharacterKindPairTests(int characterKind);
    // The kinds the tables cover.
    int GetNumKinds() const { return numKinds; }

    // The next report of the ring (cleared). The ring starts over with every
    // FindContacts; a detection that needs more than kRingSize reports gets
    // more (a report stays valid until the next FindContacts).
    zCCollisionReport* NextReport();

    // The detector of the movement phase (made at vob system start-up).
    static zCCollisionDetector* GetGlobal() { return s_global; }
    // Takes ownership of the new detector and deletes the old one.
    static void SetGlobal(zCCollisionDetector* detector);

private:
    int Slot(int moverKind, int partnerKind) const;
    zTStaticPairTest StaticTest(int moverKind, int partnerKind) const;
    zTDynamicPairTest DynamicTest(int moverKind, int partnerKind) const;
    void StaticPass(zCCollisionObject* mover, const std::vector<zCCollisionObject*>& partners,
                    std::vector<zCCollisionReport*>& reports);

    int numKinds = 0;
    std::vector<zTStaticPairTest> staticTests;
    std::vector<zTDynamicPairTest> dynamicTests;
    std::vector<std::unique_ptr<zCCollisionReport>> ring;
    size_t ringIndex = 0;
    // The partners not yet tested in a detection (kept for its storage; a
    // detection started inside another uses a list of its own).
    std::vector<zCCollisionObject*> untested;
    bool untestedInUse = false;

    static zCCollisionDetector* s_global;
};
