// The barrier sky: the game worlds' outdoor sky, which adds thunder over the
// barrier dome. During heavy rain on a day with lightning, branching
// lightning strips run down a large dome mesh around the world from four
// quadrants of its crown, each with a flash at its start, a thunder sound and
// sometimes a flash of the whole screen.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/sky/zSkyOutdoor.h"

#include <array>
#include <memory>
#include <vector>

class zCMesh;
class zCPolyStrip;
class zCSoundFX;
struct zTRenderContext;

// One lightning strip; branches have the same form.
struct oTThunder {
    static constexpr int kMaxBranches = 3;

    oTThunder() = default;
    ~oTThunder();
    oTThunder(const oTThunder&) = delete;
    oTThunder& operator=(const oTThunder&) = delete;
    // Releases the strip and the branches and clears the record.
    void Clear();

    zVECTOR3 startPos{0, 0, 0};
    std::unique_ptr<oTThunder> branches[kMaxBranches];
    int32_t numBranches = 0;
    float branchStart[kMaxBranches] = {0, 0, 0};
    zCPolyStrip* strip = nullptr;  // counted
    int32_t numSegments = 0;
    int32_t active = 0;
    float visibleStart = 0;
    float visibleEnd = 0;
    int32_t isBranch = 0;
    int32_t quadrant = 0;  // 1 to 4 for main strips
};

class oCBarrier {
public:
    static constexpr int kNumThunders = 20;
    static constexpr int kMaxNeighbours = 8;
    static constexpr int kMaxVertexPolys = 50;
    static constexpr int kMaxQuadrantVertices = 10;
    static constexpr int kMainSegments = 11;
    static constexpr float kFlashMillis = 250.0f;

    oCBarrier();
    ~oCBarrier();
    oCBarrier(const oCBarrier&) = delete;
    oCBarrier& operator=(const oCBarrier&) = delete;

    // Loads the dome "magicfrontier_out.3ds" and sets it up; without it the
    // barrier never draws.
    void Init();
    // Sets the barrier up on a dome mesh (takes a reference); false, with a
    // logged error, when the mesh is not made of triangles only.
    bool InitWithMesh(zCMesh* mesh);
    // One frame: new strips by chance per quadrant, the strips, the sounds and
    // the screen flash.
    void Render(zTRenderContext& context);

    // Starts a strip of the quadrant (1 to 4) at one of its crown vertices
    // with the thunder sound at the volume (before the rain volume factor);
    // a volume above 0.2 asks for a screen flash. False when the quadrant has
    // no vertices or every strip record is busy.
    bool Shoot(int quadrant, float obstruction, float volume);
    // Whether quadrant q (1 to 4) may start a strip at the time (before the
    // chance of one in a thousand per frame).
    bool MayShoot(int quadrant, float nowMillis) const;

    zCMesh* GetMesh() const { return mesh; }
    int GetNumThunders() const { return numThunders; }
    const oTThunder& GetThunder(int i) const { return thunders[static_cast<size_t>(i)]; }
    int GetQuadrantCount(int quadrant) const { return quadrantCount[static_cast<size_t>(quadrant - 1)]; }
    int GetQuadrantVertex(int quadrant, int i) const {
        return quadrantVertices[static_cast<size_t>(quadrant - 1)][static_cast<size_t>(i)];
    }
    int GetTopVertex() const { return topVertex; }
    bool IsQuadrantBusy(int quadrant) const { return quadrantBusy[static_cast<size_t>(quadrant - 1)] != 0; }
    int IsFlashActive() const { return flashActive; }
    float GetFlashTimeLeft() const { return flashTimeLeft; }
    const std::vector<int>& GetNeighbours(int vertex) const { return links[static_cast<size_t>(vertex)].neighbours; }

    // The time of the last strip of each quadrant (ms of total time).
    static float s_lastShot[4];
    // The screen flash of lightning: while set the frame is drawn lit up.
    static int s_lightningFlash;
    // Restores the first strip times and the once-flag (tests, new game).
    static void ResetProcessState();
    static bool s_initDone;

private:
    struct VertexLinks {
        std::vector<int> neighbours;  // at most 8
        std::vector<int> polys;  // at most 50
    };
    void StartThunder(int vertex, int segments, int quadrant);
    void StartBranch(oTThunder& parent, int from, int to, int segments, int level);
    // Walks from the vertex down the dome: one of the two lowest neighbours.
    int NextVertexDown(int vertex, bool onlyLowest, int& other) const;
    zVECTOR3 StripPoint(int vertex) const;
    zCPolyStrip* NewStrip(int segments) const;
    int UpdateThunder(oTThunder& thunder, zTRenderContext& context);
    void DrawFlash(const zVECTOR3& at);

    zCMesh* mesh = nullptr;  // counted
    std::vector<VertexLinks> links;
    std::vector<zVECTOR3> vertices;
    int32_t numVertices = 0;
    int32_t numPolygons = 0;
    std::array<oTThunder, kNumThunders> thunders;
    int32_t numThunders = 0;
    std::array<std::array<int, kMaxQuadrantVertices>, 4> quadrantVertices{};
    std::array<int, 4> quadrantCount{};
    int32_t topVertex = -1;
    int32_t flashActive = 0;
    float flashTimeLeft = 0;
    bool flashRequested = false;
    std::array<zCSoundFX*, 4> shotSound{};  // counted
    std::array<int, 4> shotHandle{};
    zCMesh* flashMesh = nullptr;  // the flash at a strip's start (counted)
    std::array<int, 4> quadrantBusy{};
};

// The outdoor sky of the game worlds (with dome and wind) and its barrier.
class oCSkyControler_Barrier : public zCSkyControler_Outdoor {
    zCLASS_DECLARATION(oCSkyControler_Barrier);

public:
    oCSkyControler_Barrier();
    ~oCSkyControler_Barrier() override;
    void RenderBeforeWorld() override;
    oCBarrier& GetBarrier() { return *barrier; }

private:
    std::unique_ptr<oCBarrier> barrier;
};
