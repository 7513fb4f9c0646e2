/*
 * Packs images into 4x4 colour blocks of two 16-bit endpoints and sixteen 2-bit indices, with an
 * optional 4-bit alpha half, and unpacks them again. The encoder gathers a block's pixels, skips
 * work for blocks it has just seen, and passes the colours to FitBlockColours. That fit sorts the
 * colours along a line, tries the ways to split the sorted row into palette groups, and rounds the
 * resulting endpoints to 5:6:5. Flat blocks take a table lookup instead. Fitting works in weighted
 * coordinates, and its palette arithmetic has to match the decoder's, or the errors it compares
 * would be wrong.
 */
#include "engine/render/zTexConvDXT.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kBits[3] = {5, 6, 5};  // red, green, blue
// Floor for the channel weights. The fit divides by them, so a zero weight must not get through.
constexpr double kMinWeight = 1.0 / 1024.0;

// A quantised value of n bits spread to 8 bits (top bits repeated below).
inline int Expand(int q, int n) { return (q << (8 - n)) | (q >> (2 * n - 8)); }

// Red goes to the top five bits, green to the middle six and blue to the low five.
inline uint16_t Pack(const int q[3]) { return static_cast<uint16_t>((q[0] << 11) | (q[1] << 5) | q[2]); }

inline int Shift(uint32_t mask) {
    int s = 0;
    // Without this exit an empty mask would keep the loop below running for ever.
    if (!mask) return 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Reads one channel of a packed pixel through its mask. Mask 0xF800 gives shift 11 and max 31, so
// raw 31 becomes 1.0. An empty mask reads as 0.0, and max stays 1.0 so that nothing divides by
// zero.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    double max = 1.0;
    explicit Channel(uint32_t m) : mask(m), shift(Shift(m)), max(m ? static_cast<double>(m >> Shift(m)) : 1.0) {}
    uint32_t Raw(uint32_t pixel) const { return (pixel & mask) >> shift; }
    double Unit(uint32_t pixel) const { return mask ? static_cast<double>(Raw(pixel)) / max : 0.0; }
};

// ---- single-colour table ---------------------------------------------------------------

struct SingleEntry {
    // Stays false for a value that no endpoint pair can produce; the search in FitSingleColour
    // steps over those.
    bool valid = false;
    uint8_t a = 0, b = 0;  // quantised values shifted to the top of the byte
};
// [channel width: 0 = 5 bits, 1 = 6 bits][kind][y]
using SingleTable = std::array<std::array<std::array<SingleEntry, 256>, 3>, 2>;

// Built once on first use by trying all endpoint pairs. For each reachable 8-bit value it holds
// the pair that produces it as the first endpoint (kind 0), as the midpoint of three-colour mode
// (kind 1) or as the two-thirds colour of four-colour mode (kind 2).
const SingleTable& GetSingleTable() {
    static const SingleTable table = [] {
        SingleTable t{};
        for (int w = 0; w < 2; ++w) {
            const int n = w == 0 ? 5 : 6;
            for (int a = (1 << n) - 1; a >= 0; --a)
                for (int b = (1 << n) - 1; b >= 0; --b) {
                    const int A = Expand(a, n), B = Expand(b, n);
                    const int y[3] = {A, (A + B) / 2, (A + 2 * B + 1) / 3};
                    for (int kind = 0; kind < 3; ++kind) {
                        SingleEntry& e = t[w][kind][y[kind]];
                        const int diff = std::abs(B - A);
                        const int stored = std::abs(Expand(e.b >> (8 - n), n) - Expand(e.a >> (8 - n), n));
                        // Among pairs that give the same value the closest endpoints win. On equal
                        // distance the pair found first stays, which is the one with the higher
                        // values because both loops run downwards.
                        if (!e.valid || diff < stored) {
                            e.valid = true;
                            e.a = static_cast<uint8_t>(a << (8 - n));
                            e.b = static_cast<uint8_t>(b << (8 - n));
                        }
                    }
                }
        }
        return t;
    }();
    return table;
}

// ---- per-block working state --------------------------------------------------------------

struct Work {
    int n = 0;                // points
    double w[3] = {};         // weights
    double wp[16][3] = {};    // weighted points
    double mean[3] = {};
    double low[3] = {}, high[3] = {};  // colour cube in centred weighted coordinates
    int u = 0;                // unique colours
    // Weighted but not centred, unlike csum; the mean is added back to the fitted endpoints before
    // the two are compared.
    double uc[16][3] = {};    // weighted coordinates of the unique colours
    // The part of the block's points that have this colour; the shares add up to 1.
    double share[16] = {};
    // Added over all colours these give zero, up to rounding, because the points are centred. The
    // split formulas rely on it.
    double csum[16][3] = {};  // sum of centred points / n
    // Leads from a point back to its unique colour, so that the indices found per colour can be
    // handed out per point.
    int pointUnique[16] = {};
};

using Order = std::array<uint8_t, 16>;

// Remembers the last 16 colour orders tried so that the passes stop when they start to repeat. An
// order and its reverse count as the same, since reversing only exchanges the two endpoints. u
// must be set before Contains is asked.
struct Ring {
    Order orders[16];
    int count = 0, next = 0;
    int u = 0;
    bool Contains(const Order& o) const {
        for (int i = 0; i < count; ++i) {
            bool same = true, reversed = true;
            for (int k = 0; k < u; ++k) {
                if (orders[i][k] != o[k]) same = false;
                if (orders[i][k] != o[u - 1 - k]) reversed = false;
            }
            if (same || reversed) return true;
        }
        return false;
    }
    void Add(const Order& o) {
        orders[next] = o;
        // Once 16 orders are held, the oldest is overwritten.
        next = (next + 1) % 16;
        count = std::min(count + 1, 16);
    }
};

inline double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Unique colours sorted by their projection on the axis; variant 2 puts the
// higher colour first on equal projections.
Order SortByProjection(const Work& wk, const double axis[3], bool higherFirst) {
    double key[16];
    Order o{};
    for (int i = 0; i < wk.u; ++i) {
        key[i] = Dot(wk.uc[i], axis);
        o[i] = static_cast<uint8_t>(i);
    }
    // Insertion sort, at most 16 entries. Ties are settled by index, so equal projections still
    // give one definite order that Ring can recognise.
    for (int i = 1; i < wk.u; ++i) {
        const uint8_t v = o[i];
        int j = i - 1;
        while (j >= 0) {
            const uint8_t c = o[j];
            const bool after = key[c] > key[v] || (key[c] == key[v] && (higherFirst ? c < v : c > v));
            if (!after) break;
            o[j + 1] = c;
            --j;
        }
        o[j + 1] = v;
    }
    return o;
}

// A line through the colours, with endpoints relative to the block mean. cost leaves out the terms
// all splits share, so it can be negative; lower is better.
struct PartitionFit {
    double cost = 0;
    double e0[3] = {}, e1[3] = {};  // centred
    double axis[3] = {};
    int groups = 2;
    bool valid = false;
};

// Prefix sums of the ordered colours.
struct Prefix {
    // Entry i holds the sum of the first i colours in order, so a group from i1 up to i2 costs one
    // subtraction.
    double s[17][3];
    double sh[17];
    Prefix(const Work& wk, const Order& o) {
        s[0][0] = s[0][1] = s[0][2] = 0;
        sh[0] = 0;
        for (int i = 0; i < wk.u; ++i) {
            for (int c = 0; c < 3; ++c) s[i + 1][c] = s[i][c] + wk.csum[o[i]][c];
            sh[i + 1] = sh[i] + wk.share[o[i]];
        }
    }
};

// Renumbers the groups of a split: the highest group in use, and the group
// count the fit reports.
void GroupsOfSplit(int u, int i1, int i2, int i3, int& m, int& groups) {
    // Group t holds the ordered colours between two neighbouring cuts. With five colours, cuts 1,
    // 3, 5 use groups 0, 1 and 2 and report 3 groups. Cuts 2, 2, 5 use groups 0 and 2, which is
    // one group besides the first, and report 2.
    const bool used[4] = {i1 > 0, i2 > i1, i3 > i2, u > i3};
    m = 0;
    int others = 0;
    for (int t = 1; t < 4; ++t)
        if (used[t]) {
            m = t;
            ++others;
        }
    if (others == 1) {
        if (m == 1) m = 2;
        groups = 2;
    } else {
        // A gap in the middle still counts: groups 0, 1 and 3 in use report 4, because the spacing
        // of the palette needs the fourth step.
        groups = m + 1;
    }
}

inline int HighestGroup(int u, int i1, int i2, int i3) {
    if (u > i3) return 3;
    if (i3 > i2) return 2;
    if (i2 > i1) return 1;
    return 0;
}

// Visits the ways to cut u ordered colours into consecutive groups, some of them possibly empty. k
// is the highest group number, so k = 2 pins the third cut to the end. The first group is never
// empty, since moving all groups down by one would describe the same line. Sixteen colours make
// 816 splits for k = 3 and 136 for k = 2.
template <class Visit>
void ForEachSplit(int u, int k, Visit visit) {
    for (int i1 = u; i1 >= 1; --i1)
        for (int i2 = u; i2 >= i1; --i2) {
            if (k == 2) {
                visit(i1, i2, u);
                continue;
            }
            for (int i3 = u; i3 >= i2; --i3) visit(i1, i2, i3);
        }
}

// Sums over one split, with t the group number of a colour: X is the sum of centred colour times
// t, T1 the mean of t and T2 the mean of t squared.
struct SplitSums {
    double X[3];
    double T1, T2;
};

inline SplitSums Sums(const Prefix& p, int u, int i1, int i2, int i3) {
    SplitSums r;
    for (int c = 0; c < 3; ++c)
        r.X[c] = (p.s[i2][c] - p.s[i1][c]) + 2 * (p.s[i3][c] - p.s[i2][c]) + 3 * (p.s[u][c] - p.s[i3][c]);
    const double g1 = p.sh[i2] - p.sh[i1], g2 = p.sh[i3] - p.sh[i2], g3 = p.sh[u] - p.sh[i3];
    r.T1 = g1 + 2 * g2 + 3 * g3;
    r.T2 = g1 + 4 * g2 + 9 * g3;
    return r;
}

// Finds the split whose least-squares line explains most of the spread. The line is p(t) = (t -
// T1) X / V, with V the variance of t, and it lowers the squared error by X.X / V, so the largest
// such value wins. The result is invalid when no split has any spread in t.
PartitionFit FitPartition(const Work& wk, const Order& o, int k) {
    const Prefix p(wk, o);
    PartitionFit best;
    double bestValue = -1;
    int b1 = wk.u, b2 = wk.u, b3 = wk.u;
    SplitSums bs{};
    ForEachSplit(wk.u, k, [&](int i1, int i2, int i3) {
        const SplitSums s = Sums(p, wk.u, i1, i2, i3);
        const double V = s.T2 - s.T1 * s.T1;
        // V is zero when all colours are in one group, as in the first split visited. The test is
        // written so that a NaN is turned away too.
        if (!(V > 1e-12)) return;
        const double value = Dot(s.X, s.X) / V;
        // On equal values the split visited later wins.
        if (value >= bestValue) {
            bestValue = value;
            b1 = i1;
            b2 = i2;
            b3 = i3;
            bs = s;
        }
    });
    if (bestValue < 0) return best;
    int m = 0;
    GroupsOfSplit(wk.u, b1, b2, b3, m, best.groups);
    // Renumbering a lone group scales t, T1 and X alike, so the line points
    // at 0 and at the highest t the split uses are the endpoints.
    const double V = bs.T2 - bs.T1 * bs.T1;
    // The second endpoint sits at the last group in use, not at k. A split into groups 0 and 1
    // therefore ends at t = 1 and the line is not stretched to colours nobody uses.
    const double tEnd = static_cast<double>(HighestGroup(wk.u, b1, b2, b3));
    for (int c = 0; c < 3; ++c) {
        best.e0[c] = (0.0 - bs.T1) * bs.X[c] / V;
        best.e1[c] = (tEnd - bs.T1) * bs.X[c] / V;
        best.axis[c] = bs.X[c];
    }
    best.cost = -Dot(bs.X, bs.X) / V;
    best.valid = true;
    return best;
}

// Does the same search with both endpoints held inside the colour cube. Clamping changes which
// split is best, so the cost is worked out from the clamped endpoints for each split.
PartitionFit FitPartitionInBox(const Work& wk, const Order& o, int k) {
    const Prefix p(wk, o);
    PartitionFit best;
    double bestCost = 0;
    bool have = false;
    ForEachSplit(wk.u, k, [&](int i1, int i2, int i3) {
        const SplitSums s = Sums(p, wk.u, i1, i2, i3);
        const double V = s.T2 - s.T1 * s.T1;
        if (!(V > 1e-12)) return;
        int m = 0, groups = 2;
        GroupsOfSplit(wk.u, i1, i2, i3, m, groups);
        // The split's t values as they are (a lone group 1 is not scaled here:
        // m is the highest t the split uses).
        const double mm = HighestGroup(wk.u, i1, i2, i3);
        const double g1 = p.sh[i2] - p.sh[i1], g2 = p.sh[i3] - p.sh[i2], g3 = p.sh[wk.u] - p.sh[i3];
        const double g[4] = {p.sh[i1], g1, g2, g3};
        // Coefficients for moving one endpoint when the other has been clamped. A and C are how
        // strongly the error depends on the second and the first endpoint, and B couples the two.
        double A = 0, B = 0, C = 0;
        for (int t = 0; t < 4; ++t) {
            A += t * t * g[t];
            B += t * (t - mm) * g[t];
            C += (t - mm) * (t - mm) * g[t];
        }
        double e0[3], e1[3];
        for (int c = 0; c < 3; ++c) {
            // u0 and u1 are the free optimum. The first endpoint is clamped, the second moves to
            // its best place for that and is clamped, and then the first is placed again for the
            // clamped second.
            const double u0 = (0.0 - s.T1) * s.X[c] / V, u1 = (mm - s.T1) * s.X[c] / V;
            const double a0 = std::clamp(u0, wk.low[c], wk.high[c]);
            const double a1 = std::clamp(A > 0 ? u1 + B / A * (a0 - u0) : u1, wk.low[c], wk.high[c]);
            const double a0b = std::clamp(C > 0 ? u0 + B / C * (a1 - u1) : a0, wk.low[c], wk.high[c]);
            e0[c] = a0b;
            e1[c] = a1;
        }
        // Weighted squared error of the line without the terms every split shares:
        // -2 (e0 . sum csum (1 - t/m) + e1 . sum csum t/m) + sum share |p(t)|^2.
        const double inv = 1.0 / mm;
        double q00 = 0, q01 = 0, q11 = 0;
        for (int t = 0; t < 4; ++t) {
            const double f = t * inv;
            q00 += (1 - f) * (1 - f) * g[t];
            q01 += (1 - f) * f * g[t];
            q11 += f * f * g[t];
        }
        double cost = 0;
        for (int c = 0; c < 3; ++c) {
            const double x = s.X[c] * inv;  // sum csum t/m; sum csum is 0
            cost += -2 * (e0[c] * -x + e1[c] * x) + q00 * e0[c] * e0[c] + 2 * q01 * e0[c] * e1[c] +
                    q11 * e1[c] * e1[c];
        }
        if (!have || cost <= bestCost) {
            have = true;
            bestCost = cost;
            for (int c = 0; c < 3; ++c) {
                best.e0[c] = e0[c];
                best.e1[c] = e1[c];
                best.axis[c] = s.X[c];
            }
            best.groups = groups;
        }
    });
    best.cost = bestCost;
    best.valid = have;
    return best;
}

// Result of rounding a pair of endpoints. The indices belong to unique colours, not to points.
struct Quantised {
    uint64_t key = 0;  // the candidate values and colour count it was made from
    uint16_t c0 = 0, c1 = 0;
    uint8_t index[16] = {};  // per unique colour
    int colours = 4;
    double error = 0;
};

// Endpoints in weighted coordinates to quantised endpoints and an index per
// unique colour.
struct KnownCandidates {
    uint64_t keys[16];
    int count = 0;
};

// Rounds two endpoints to 5:6:5. Each channel of each endpoint may go to the value below or above,
// which makes 2^6 = 64 combinations, and the one with the least error over the unique colours is
// taken. c is the number of palette colours that may be used, 3 or 4.
Quantised QuantiseEndpoints(const Work& wk, const double e0[3], const double e1[3], int c,
                            KnownCandidates* known = nullptr) {
    int cand[3][2][2];  // channel, endpoint, low/high (8-bit expanded)
    for (int ch = 0; ch < 3; ++ch) {
        const int bits = kBits[ch], step = 1 << (8 - bits);
        const double* e[2] = {e0, e1};
        for (int k = 0; k < 2; ++k) {
            const double v = wk.w[ch] > 0 ? e[k][ch] / wk.w[ch] * 255.0 : 0.0;
            int q = v < 0 ? 0 : (v > 255.0 ? 256 - step : static_cast<int>(std::floor(v)));
            q = std::min(q, 256 - step) & ~(step - 1);
            // Candidates are compared in their expanded form. For red at 97.5 the masked value 96
            // expands to 99, which is too high, so the low candidate drops to 88, expanding to 90,
            // and the high one is 99.
            if (q + (q >> bits) > v && q - step >= 0) q -= step;
            cand[ch][k][0] = q + (q >> bits);
            // At the top of the range there is no higher value, so both candidates are the same
            // 255.
            if (q + step < 256) q += step;
            cand[ch][k][1] = q + (q >> bits);
        }
    }
    // Endpoints that lie between the same candidates get the same key for the same colour count,
    // and trying them again could not give a new result.
    uint64_t key = static_cast<uint64_t>(c);
    for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < 2; ++k) key = key * 1000003u + static_cast<uint64_t>(cand[ch][k][0] * 257 + cand[ch][k][1]);
    if (known && known->count > 0)
        for (int i = 0; i < known->count; ++i)
            if (known->keys[i] == key) {
                Quantised same;
                same.key = key;
                // The huge error makes the caller's comparison fail; the other fields of this
                // result are not filled in.
                same.error = 1e300;  // already evaluated: never better
                return same;
            }
    if (known && known->count < 16) known->keys[known->count++] = key;
    // Channel values of every palette colour for every candidate pair.
    double pal[3][4][4];  // channel, pair, colour
    for (int ch = 0; ch < 3; ++ch)
        for (int pair = 0; pair < 4; ++pair) {
            // Bit 1 of the pair number picks the high candidate of the first endpoint and bit 0
            // that of the second.
            const int p0 = cand[ch][0][pair >> 1], p1 = cand[ch][1][pair & 1];
            const double s = wk.w[ch] / 255.0;
            pal[ch][pair][0] = p0 * s;
            pal[ch][pair][1] = p1 * s;
            if (c == 3) {
                pal[ch][pair][2] = ((p0 + p1) / 2) * s;
                pal[ch][pair][3] = 0;
            } else {
                // Integer rounding as in DecodeDXTBlocks, done before scaling, so that the error
                // is measured on the colours the decoder will show.
                pal[ch][pair][2] = ((2 * p0 + p1 + 1) / 3) * s;
                pal[ch][pair][3] = ((p0 + 2 * p1 + 1) / 3) * s;
            }
        }
    // Squared distance per channel, candidate pair, palette colour and unique
    // colour (16 lanes, unused ones with no share); a combination's distance
    // is the sum over the three channels.
    const int lanes = (wk.u + 3) & ~3;
    alignas(64) float dist[3][4][4][16];
    alignas(64) float share[16];
    for (int j = 0; j < lanes; ++j) share[j] = j < wk.u ? static_cast<float>(wk.share[j]) : 0.0f;
    for (int ch = 0; ch < 3; ++ch)
        for (int pair = 0; pair < 4; ++pair)
            for (int i = 0; i < c; ++i)
                for (int j = 0; j < lanes; ++j) {
                    const double d = j < wk.u ? pal[ch][pair][i] - wk.uc[j][ch] : 0.0;
                    dist[ch][pair][i][j] = static_cast<float>(d * d);
                }
    // Error of one combination, given up once it exceeds the bound.
    const auto error = [&](int m, float bound) {
        // The combination number holds the red pair in bits 0 and 1, the green pair in bits 2 and
        // 3 and the blue pair above them.
        const int pr = m & 3, pg = (m >> 2) & 3, pb = m >> 4;
        float err = 0;
        for (int j0 = 0; j0 < lanes; j0 += 4) {
            float nearest[4];
            for (int j = 0; j < 4; ++j)
                nearest[j] = dist[0][pr][0][j0 + j] + dist[1][pg][0][j0 + j] + dist[2][pb][0][j0 + j];
            for (int i = 1; i < c; ++i)
                for (int j = 0; j < 4; ++j)
                    nearest[j] = std::min(nearest[j],
                                          dist[0][pr][i][j0 + j] + dist[1][pg][i][j0 + j] + dist[2][pb][i][j0 + j]);
            for (int j = 0; j < 4; ++j) err += share[j0 + j] * nearest[j];
            // The sum can only grow, so once it is above the bound the combination has lost. The
            // partial sum returned is still above the bound, which is all the caller needs.
            if (err > bound) break;
        }
        return err;
    };
    // The combination of the candidates nearest the endpoints gives a first
    // bound; the search still picks the first combination of lowest error.
    int seed = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const double* e[2] = {e0, e1};
        int pair = 0;
        for (int k = 0; k < 2; ++k) {
            const double v = wk.w[ch] > 0 ? e[k][ch] / wk.w[ch] * 255.0 : 0.0;
            if (std::fabs(cand[ch][k][1] - v) < std::fabs(cand[ch][k][0] - v)) pair |= k == 0 ? 2 : 1;
        }
        seed |= pair << (2 * ch);
    }
    const float start = static_cast<float>(32.0 * (wk.w[0] * wk.w[0] + wk.w[1] * wk.w[1] + wk.w[2] * wk.w[2]));
    float bestErr = error(seed, start);
    int bestM = seed;
    // If the seed does not get below the starting bound, the search begins from combination 0
    // instead.
    if (!(bestErr < start)) {
        bestErr = start;
        bestM = 0;
    }
    // Per channel and pair, the error that channel adds at least: a
    // combination whose bounds sum above the best cannot win.
    float channelBound[3][4];
    for (int ch = 0; ch < 3; ++ch)
        for (int pair = 0; pair < 4; ++pair) {
            // Lets this channel choose its nearest palette entry by itself. The real index is
            // shared by three channels, so the true error cannot be less than the sum of these.
            float sum = 0;
            for (int j = 0; j < wk.u; ++j) {
                float d = dist[ch][pair][0][j];
                for (int i = 1; i < c; ++i) d = std::min(d, dist[ch][pair][i][j]);
                sum += share[j] * d;
            }
            channelBound[ch][pair] = sum;
        }
    for (int m = 0; m < 64; ++m) {
        if (m == seed) continue;
        // A little below the true floor, for the rounding of the float sums.
        const float least = (channelBound[0][m & 3] + channelBound[1][(m >> 2) & 3] + channelBound[2][m >> 4]) * 0.999f;
        if (least > bestErr) continue;
        const float err = error(m, bestErr);
        // On equal error the lowest combination number wins, so the result does not depend on the
        // seed having been tried first.
        if (err < bestErr || (err == bestErr && m < bestM)) {
            bestErr = err;
            bestM = m;
        }
    }
    const int pr = bestM & 3, pg = (bestM >> 2) & 3, pb = bestM >> 4;
    const int pairs[3] = {pr, pg, pb};
    Quantised r;
    int q0[3], q1[3];
    for (int ch = 0; ch < 3; ++ch) {
        // The top bits of an expanded value are the quantised value: 99 >> 3 = 12, and 12 expands
        // to 99 again.
        q0[ch] = cand[ch][0][pairs[ch] >> 1] >> (8 - kBits[ch]);
        q1[ch] = cand[ch][1][pairs[ch] & 1] >> (8 - kBits[ch]);
    }
    r.c0 = Pack(q0);
    r.c1 = Pack(q1);
    r.colours = c;
    // The indices are chosen again in double precision, and the lowest index wins a tie. This
    // total, not the float error, is what TryEndpointVariants compares.
    double total = 0;
    for (int j = 0; j < wk.u; ++j) {
        double best = 1e300;
        int bi = 0;
        for (int i = 0; i < c; ++i) {
            const double dr = pal[0][pr][i] - wk.uc[j][0], dg = pal[1][pg][i] - wk.uc[j][1],
                         db = pal[2][pb][i] - wk.uc[j][2];
            const double d = wk.share[j] * (dr * dr + dg * dg + db * db);
            if (d < best) {
                best = d;
                bi = i;
            }
        }
        r.index[j] = static_cast<uint8_t>(bi);
        total += best;
    }
    r.error = total;
    return r;
}

Quantised TryEndpointVariants(const Work& wk, const double e0[3], const double e1[3], int g, int blockColours,
                              bool fourOnly) {
    // Variants that quantise to candidates already tried give the same result.
    KnownCandidates known;
    // The fitted endpoints go first. Fewer than four groups start in three-colour mode unless four
    // colours are demanded; three-colour mode has a midpoint and so suits three evenly spaced
    // groups.
    Quantised best = QuantiseEndpoints(wk, e0, e1, (g == 4 || fourOnly) ? 4 : 3, &known);
    const auto tryPair = [&](double a0, double a1, double b0, double b1, int c) {
        // An exact match cannot be improved, so the remaining variants are skipped.
        if (best.error <= 0) return;
        double v0[3], v1[3];
        for (int ch = 0; ch < 3; ++ch) {
            v0[ch] = a0 * e0[ch] + a1 * e1[ch];
            v1[ch] = b0 * e0[ch] + b1 * e1[ch];
        }
        const Quantised q = QuantiseEndpoints(wk, v0, v1, c, &known);
        if (q.error < best.error) best = q;
    };
    if (g == 2 && !fourOnly) {
        // With e0 at 0 and e1 at 1 on the line, the endpoints become -1 and 1, whose midpoint is
        // 0. Both colours are still hit, but by other palette entries that may round better. The
        // next call does the same at the other end with 0 and 2.
        tryPair(2, -1, 0, 1, 3);
        tryPair(1, 0, -1, 2, 3);
    }
    if (blockColours == 4) {
        if (g == 2) {
            tryPair(1, 0, 0, 1, 4);
            // The endpoints 0 and 3 have their thirds at 1 and 2, so the two colours fall on the
            // first two entries. The following calls put them on the last two (-2 and 1) and the
            // middle two (-1 and 2).
            tryPair(1, 0, -2, 3, 4);
            tryPair(3, -2, 0, 1, 4);
            tryPair(2, -1, -1, 2, 4);
            tryPair(1.5, -0.5, 0, 1, 4);
            tryPair(1, 0, -0.5, 1.5, 4);
        } else if (g == 3) {
            // Endpoints at -0.5 and 1 have thirds at 0 and 0.5, so three groups at 0, 0.5 and 1
            // all fall on four-colour entries.
            tryPair(1.5, -0.5, 0, 1, 4);
            tryPair(1, 0, -0.5, 1.5, 4);
        }
    }
    return best;
}

// Fits a block whose points are practically one colour. For each way of making a value (kind) it
// finds the nearest reachable value per channel, adds up the errors and takes the best kind. One
// kind must serve all three channels, because a pixel has one index for them all.
zTDXTColourFit FitSingleColour(const Work& wk, int colours, bool fourOnly) {
    const SingleTable& table = GetSingleTable();
    int chosenY[3][3] = {};  // kind, channel
    double kindErr[3] = {0, 0, 0};
    // Three-colour blocks cannot use kind 2, the two-thirds colour, so it is not tried for them.
    const int kinds = colours - 1;  // kinds 0 .. colours - 2
    for (int kind = 0; kind < kinds; ++kind) {
        for (int ch = 0; ch < 3; ++ch) {
            const auto& entries = table[kBits[ch] == 6 ? 1 : 0][kind];
            const double exact = wk.wp[0][ch] * 255.0 / wk.w[ch];
            const int y0 = std::clamp(static_cast<int>(std::floor(exact + 0.5)), 0, 255);
            int y[2] = {-1, -1};
            double err[2] = {1e300, 1e300};
            // Looks for the nearest reachable value upwards first, then downwards. For exact 100.3
            // the rounded value 100 serves the downward search if it is reachable, and the upward
            // one starts at 101.
            for (int di = 0; di < 2; ++di) {
                const int d = di == 0 ? 1 : -1;
                int yy = y0;
                if (!entries[y0].valid || (d > 0 ? exact > y0 : exact < y0)) {
                    yy = std::clamp(y0 + d, 0, 255);
                    while (yy >= 0 && yy <= 255 && !entries[yy].valid) yy += d;
                    // No reachable value on this side; y stays -1 and the other side is taken.
                    if (yy < 0 || yy > 255) continue;
                }
                y[di] = yy;
                double e = 0;
                for (int i = 0; i < wk.n; ++i) {
                    const double diff = yy * wk.w[ch] - wk.wp[i][ch] * 255.0;
                    e += diff * diff;
                }
                err[di] = e;
            }
            // The smaller error over all points decides. On a tie an odd rounded value goes up and
            // an even one goes down.
            int pick;
            if (y[0] < 0) pick = 1;
            else if (y[1] < 0) pick = 0;
            else if (err[0] != err[1]) pick = err[0] < err[1] ? 0 : 1;
            else pick = (y0 & 1) ? 0 : 1;
            chosenY[kind][ch] = y[pick];
            kindErr[kind] += err[pick];
        }
    }
    // The midpoint exists only in three-colour mode, so fourOnly leaves kind 1 out. Plain
    // endpoints win ties against the other kinds.
    int kind;
    if (colours == 4) {
        if (fourOnly) kind = kindErr[0] <= kindErr[2] ? 0 : 2;
        else if (kindErr[1] < kindErr[0]) kind = kindErr[1] <= kindErr[2] ? 1 : 2;
        else kind = kindErr[0] <= kindErr[2] ? 0 : 2;
    } else {
        kind = kindErr[0] <= kindErr[1] ? 0 : 1;
    }
    zTDXTColourFit fit;
    int a[3], b[3];
    for (int ch = 0; ch < 3; ++ch) {
        const SingleEntry& e = table[kBits[ch] == 6 ? 1 : 0][kind][chosenY[kind][ch]];
        a[ch] = e.a >> (8 - kBits[ch]);
        b[ch] = e.b >> (8 - kBits[ch]);
    }
    fit.c0 = Pack(a);
    fit.c1 = Pack(b);
    // Kind 0 maps to index 1, kind 1 to index 2 and kind 2 to index 3. For kind 0 the table holds
    // two equal endpoints, so index 1 shows the wanted value as well.
    for (int i = 0; i < wk.n; ++i) fit.index[i] = static_cast<uint8_t>(kind + 1);
    fit.colours = kind == 1 ? 3 : (kind == 2 ? 4 : colours);
    fit.singleColour = true;
    return fit;
}

// Finds the direction of greatest spread by raising the matrix of summed products to a high power,
// which leaves the strongest direction dominant.
void PrincipalAxis(const Work& wk, const double centred[16][3], double axis[3]) {
    double M[3][3] = {};
    for (int i = 0; i < wk.n; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) M[r][c] += centred[i][r] * centred[i][c];
    double S[3][3] = {};
    const auto square = [](const double a[3][3], double out[3][3]) {
        double t[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) t[r][c] = a[r][0] * a[0][c] + a[r][1] * a[1][c] + a[r][2] * a[2][c];
        std::memcpy(out, t, sizeof(t));
    };
    for (int round = 0; round < 3; ++round) {
        const double trace = M[0][0] + M[1][1] + M[2][2];
        if (!(trace > 0) || !std::isfinite(trace)) break;
        // Scaled to a trace of 3.5, the largest eigenvalue lies between about 1.17 and 3.5. The
        // eight squarings below raise it to the power 256, at most about 10^139, so a double
        // neither overflows nor fades to zero.
        const double scale = 3.5 / trace;
        for (auto& row : M)
            for (double& v : row) v *= scale;
        for (int k = 0; k < 4; ++k) {
            square(M, S);
            square(S, M);
        }
    }
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (M[i][i] >= M[best][best]) best = i;
    const double d = M[best][best];
    // Without a usable spread the grey diagonal serves as the axis.
    if (!(d > 0) || !std::isfinite(d)) {
        axis[0] = axis[1] = axis[2] = 1.0 / std::sqrt(3.0);
        return;
    }
    // M is S times S and S is symmetric, so this diagonal entry is the squared length of the
    // column of S, and dividing by its root makes the axis a unit vector.
    const double s = std::sqrt(d);
    for (int i = 0; i < 3; ++i) axis[i] = S[i][best] / s;
}

}  // namespace

// Chooses endpoints and indices for up to 16 points with channels in 0..1. A block without spread
// goes to the table, two colours become the endpoints directly, and more colours go through two
// trials of sorting and splitting. The endpoints found are then rounded in several variants.
// fourOnly is for blocks whose reader has no three-colour mode.
zTDXTColourFit FitBlockColours(const double points[][3], int count, const float weights[3], int colours,
                               bool fourOnly) {
    zTDXTColourFit fit;
    Work wk;
    wk.n = std::clamp(count, 0, 16);
    if (fourOnly) colours = 4;
    for (int c = 0; c < 3; ++c) {
        // A weight that is NaN or infinite counts as zero and is then raised to the floor.
        const double w = std::isfinite(weights[c]) ? weights[c] : 0.0;
        wk.w[c] = w > kMinWeight ? w : kMinWeight;
    }
    if (wk.n == 0) {
        fit.colours = colours;
        return fit;
    }
    bool flat = true;
    for (int i = 0; i < wk.n; ++i)
        for (int c = 0; c < 3; ++c) {
            wk.wp[i][c] = points[i][c] * wk.w[c];
            // The tolerance is finer than one 8-bit step of 1/255, so neighbouring 8-bit values
            // still count as different colours.
            if (std::fabs(points[i][c] - points[0][c]) > 1.0 / 2048.0) flat = false;
        }
    if (flat) return FitSingleColour(wk, colours, fourOnly);

    double centred[16][3];
    for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = 0; i < wk.n; ++i) s += wk.wp[i][c];
        wk.mean[c] = s / wk.n;
        // The faces of the colour cube as seen from the mean: with weight 1 and mean 0.3 the range
        // is -0.3 to 0.7.
        wk.low[c] = -wk.mean[c];
        wk.high[c] = wk.w[c] - wk.mean[c];
    }
    for (int i = 0; i < wk.n; ++i)
        for (int c = 0; c < 3; ++c) centred[i][c] = wk.wp[i][c] - wk.mean[c];
    // Unique colours in order of first appearance.
    for (int i = 0; i < wk.n; ++i) {
        int j = 0;
        // Exact comparison is enough, since equal pixels pass through the same arithmetic. A block
        // that is not flat ends with at least two unique colours.
        for (; j < wk.u; ++j)
            if (wk.uc[j][0] == wk.wp[i][0] && wk.uc[j][1] == wk.wp[i][1] && wk.uc[j][2] == wk.wp[i][2]) break;
        if (j == wk.u) {
            for (int c = 0; c < 3; ++c) {
                wk.uc[j][c] = wk.wp[i][c];
                wk.csum[j][c] = 0;
            }
            wk.share[j] = 0;
            ++wk.u;
        }
        wk.pointUnique[i] = j;
        wk.share[j] += 1.0 / wk.n;
        for (int c = 0; c < 3; ++c) wk.csum[j][c] += centred[i][c] / wk.n;
    }

    // Highest group number of a split: 3 with four palette colours, 2 with three.
    const int k = colours - 1;
    double e0[3], e1[3];
    int groups = 2;
    if (wk.u == 2) {
        for (int c = 0; c < 3; ++c) {
            e0[c] = wk.uc[0][c];
            e1[c] = wk.uc[1][c];
        }
    } else {
        double axis[3];
        PrincipalAxis(wk, centred, axis);
        Ring ring;
        ring.u = wk.u;
        Order current = SortByProjection(wk, axis, false);
        ring.Add(current);

        // One chain of passes: fit, re-sort along the fit's axis, stop on an
        // order seen before.
        const auto chain = [&](int maxFits, Order& order, PartitionFit& last, int& fits, auto fitter) {
            for (int pass = 0; pass < maxFits; ++pass) {
                const PartitionFit f = fitter(wk, order, k);
                if (!f.valid) break;
                last = f;
                ++fits;
                Order next = SortByProjection(wk, f.axis, false);
                if (ring.Contains(next)) {
                    // Equal projections can be ordered two ways, so the other way is tried before
                    // giving up.
                    next = SortByProjection(wk, f.axis, true);
                    if (ring.Contains(next)) break;
                }
                ring.Add(next);
                order = next;
            }
        };
        PartitionFit fit1, fit2;
        int fits1 = 0, fits2 = 0;
        Order order1 = current;
        chain(17, order1, fit1, fits1, FitPartition);
        Order lastOrder1 = order1;

        // Second trial: start from the direction between the two colours
        // farthest apart.
        int pa = 0, pb = 1;
        double far = -1;
        for (int i = 0; i < wk.u; ++i)
            for (int j = i + 1; j < wk.u; ++j) {
                double d = 0;
                for (int c = 0; c < 3; ++c) d += (wk.uc[i][c] - wk.uc[j][c]) * (wk.uc[i][c] - wk.uc[j][c]);
                if (d > far) {
                    far = d;
                    pa = i;
                    pb = j;
                }
            }
        double dir[3];
        const double len = std::sqrt(far > 0 ? far : 1.0);
        for (int c = 0; c < 3; ++c) dir[c] = (wk.uc[pa][c] - wk.uc[pb][c]) / len;
        Order order2 = SortByProjection(wk, dir, false);
        bool start2 = true;
        // If both tie orders were already covered by the first trial, a second one would only
        // repeat it.
        if (ring.Contains(order2)) {
            order2 = SortByProjection(wk, dir, true);
            if (ring.Contains(order2)) start2 = false;
        }
        if (start2) {
            ring.Add(order2);
            chain(16, order2, fit2, fits2, FitPartition);
        }
        // On equal cost the second trial wins.
        const bool useTrial2 = fits2 > 0 && (fits1 == 0 || fit2.cost <= fit1.cost);
        PartitionFit chosen = useTrial2 ? fit2 : fit1;
        Order chosenOrder = useTrial2 ? order2 : lastOrder1;
        if (!chosen.valid) {
            // No split with spread: fall back to the extreme colours.
            for (int c = 0; c < 3; ++c) {
                chosen.e0[c] = wk.uc[pb][c] - wk.mean[c];
                chosen.e1[c] = wk.uc[pa][c] - wk.mean[c];
            }
            chosen.groups = 2;
        }
        // The free fit may place endpoints outside the cube, where no 5:6:5 colour exists.
        // Rounding would clamp them separately and bend the line, so the fit is repeated with the
        // limits built in.
        bool outside = false;
        for (int c = 0; c < 3; ++c)
            if (chosen.e0[c] < wk.low[c] || chosen.e0[c] > wk.high[c] || chosen.e1[c] < wk.low[c] ||
                chosen.e1[c] > wk.high[c])
                outside = true;
        if (outside && chosen.valid) {
            // The chosen order is in the old ring, as are its neighbours, so keeping that ring
            // could stop the new passes at once.
            ring = Ring();
            ring.u = wk.u;
            ring.Add(chosenOrder);
            PartitionFit boxed;
            int fits = 0;
            chain(9, chosenOrder, boxed, fits, FitPartitionInBox);
            // If the boxed search finds no valid split, the free fit stays and rounding clamps it.
            if (fits > 0) chosen = boxed;
        }
        for (int c = 0; c < 3; ++c) {
            // Back from centred to plain weighted coordinates, which the rounding step expects.
            e0[c] = chosen.e0[c] + wk.mean[c];
            e1[c] = chosen.e1[c] + wk.mean[c];
        }
        groups = chosen.groups;
    }
    const Quantised q = TryEndpointVariants(wk, e0, e1, groups, colours, fourOnly);
    fit.c0 = q.c0;
    fit.c1 = q.c1;
    fit.colours = q.colours;
    for (int i = 0; i < wk.n; ++i) fit.index[i] = q.index[wk.pointUnique[i]];
    return fit;
}

// Sides round up to whole blocks: 5 x 5 pixels take 2 x 2 blocks, 32 bytes, or 64 with explicit
// alpha. Sizes of zero or less give 0.
int64_t zDXTBlockBytes(int width, int height, zTDXTAlphaKind alpha) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t blocks = static_cast<int64_t>((width + 3) / 4) * ((height + 3) / 4);
    return blocks * (alpha == zDXT_ALPHA_EXPLICIT ? 16 : 8);
}

// Compresses an image into out, which must have room for zDXTBlockBytes bytes. The header in
// blocks is filled in first, even when the image is then turned down and nothing is written to
// out. Blocks go row by row, each with its alpha half, if there is one, ahead of the colour half.
int EncodeDXTBlocks(const zTDXTImage& image, zTDXTBlocks& blocks, uint8_t* out, zTDXTMode mode,
                    const float weights[3]) {
    blocks.width = image.width;
    blocks.height = image.height;
    blocks.alphaKind = mode.alpha;
    blocks.data = out;
    if (!out || !image.data || image.width <= 0 || image.height <= 0 || image.bytesPerPixel < 1 ||
        image.bytesPerPixel > 4)
        return 0;
    const Channel red(image.redMask), green(image.greenMask), blue(image.blueMask), alpha(image.alphaMask);
    const bool explicitAlpha = mode.alpha == zDXT_ALPHA_EXPLICIT;
    // Cut-out transparency needs index 3 of three-colour mode, so it applies only without explicit
    // alpha and with an alpha mask to test.
    const bool alphaTest = !explicitAlpha && mode.color == zDXT_COLOR_ALPHA_TEST && image.alphaMask;
    struct CachedBlock {
        bool used = false;
        uint32_t key[17];
        uint8_t block[8];
    };
    // One entry per slot, and a power of two because the slot number is cut out with a mask. A
    // newer block simply replaces an older one in the same slot.
    constexpr uint32_t kCacheSlots = 1024;
    std::vector<CachedBlock> cache(kCacheSlots);
    uint8_t* dst = out;
    for (int by = 0; by < image.height; by += 4)
        for (int bx = 0; bx < image.width; bx += 4) {
            uint32_t px[16];
            bool inside[16];
            for (int i = 0; i < 16; ++i) {
                const int x = bx + (i & 3), y = by + (i >> 2);
                // Blocks at the right and bottom edge may reach past the image; those pixels are
                // not read and do not influence the fit.
                inside[i] = x < image.width && y < image.height;
                px[i] = 0;
                if (!inside[i]) continue;
                const uint8_t* p = image.data + static_cast<int64_t>(y) * image.pitch +
                                   static_cast<int64_t>(x) * image.bytesPerPixel;
                // The first byte becomes the lowest bits, so the channel masks are meant for a
                // little-endian pixel value on any machine.
                for (int b = 0; b < image.bytesPerPixel; ++b) px[i] |= static_cast<uint32_t>(p[b]) << (8 * b);
            }
            // The alpha half is written before the cache is asked, so a cache hit has to supply
            // just the eight colour bytes.
            if (explicitAlpha) {
                for (int row = 0; row < 4; ++row) {
                    uint16_t word = 0;
                    for (int col = 0; col < 4; ++col) {
                        const int i = row * 4 + col;
                        if (!inside[i]) continue;
                        const double a = image.alphaMask ? alpha.Unit(px[i]) : 1.0;
                        // Rounds to the nearest of 16 steps: 0.5 gives floor(7.5 + 0.5) = 8. An
                        // image without an alpha mask is fully opaque.
                        const int v = std::clamp(static_cast<int>(std::floor(a * 15.0 + 0.5)), 0, 15);
                        word = static_cast<uint16_t>(word | (v << (4 * col)));
                    }
                    *dst++ = static_cast<uint8_t>(word);
                    *dst++ = static_cast<uint8_t>(word >> 8);
                }
            }
            // Blocks seen before in this image (flat areas, tiled patterns)
            // reuse their colour block.
            uint32_t key[17];
            for (int i = 0; i < 16; ++i) key[i] = inside[i] ? px[i] : 0x5A5A5A5Au;
            key[16] = 0;
            // The inside bits are part of the key, since a real pixel may have the same value as
            // the filler for outside ones.
            for (int i = 0; i < 16; ++i) key[16] |= inside[i] ? (1u << i) : 0u;
            uint32_t hash = 2166136261u;
            for (uint32_t k : key) hash = (hash ^ k) * 16777619u;
            CachedBlock& slot = cache[(hash ^ (hash >> 15)) & (kCacheSlots - 1)];
            // The hash merely picks the slot; the full key has to match before a block is reused.
            if (slot.used && std::memcmp(slot.key, key, sizeof(key)) == 0) {
                std::memcpy(dst, slot.block, 8);
                dst += 8;
                continue;
            }
            double pts[16][3];
            int pointOf[16];
            int n = 0, insideCount = 0;
            for (int i = 0; i < 16; ++i) {
                pointOf[i] = -1;
                if (!inside[i]) continue;
                ++insideCount;
                // Only a raw alpha of exactly zero makes a pixel transparent. Such pixels stay out
                // of the fit and get index 3 below.
                if (alphaTest && alpha.Raw(px[i]) == 0) continue;
                pts[n][0] = red.Unit(px[i]);
                pts[n][1] = green.Unit(px[i]);
                pts[n][2] = blue.Unit(px[i]);
                pointOf[i] = n++;
            }
            // A left-out pixel forces three colours, because index 3 must stay free to mean
            // transparent.
            const int colours = n == insideCount ? 4 : 3;
            zTDXTColourFit fit;
            fit.colours = colours;
            if (n > 0) fit = FitBlockColours(pts, n, weights, colours, explicitAlpha);
            uint16_t c0 = fit.c0, c1 = fit.c1;
            int used = fit.colours;
            // Equal endpoints make all the palette colours in use the same, so index 0 serves
            // every fitted pixel. Endpoint 0xFFFF plus 1 wraps to 0; the order check below then
            // swaps the two and turns index 0 into 1, which still points at 0xFFFF.
            if (c0 == c1) {
                c1 = static_cast<uint16_t>(c0 + 1);
                for (int i = 0; i < n; ++i) fit.index[i] = 0;
                used = 3;
            }
            // The order of the endpoints tells the reader the mode: c0 greater than c1 means four
            // colours, otherwise three.
            const bool wrong = used == 4 ? !(c0 > c1) : !(c0 <= c1);
            if (wrong) {
                std::swap(c0, c1);
                for (int i = 0; i < n; ++i) {
                    // After a swap, four-colour indices trade 0 with 1 and 2 with 3. In
                    // three-colour mode the midpoint, index 2, is the same from both ends and
                    // stays.
                    if (used == 4) fit.index[i] ^= 1;
                    else if (fit.index[i] < 2) fit.index[i] ^= 1;
                }
            }
            uint32_t bits = 0;
            for (int i = 0; i < 16; ++i) {
                const uint32_t idx = pointOf[i] < 0 ? 3u : fit.index[pointOf[i]];
                // Pixel i takes bits 2i and 2i + 1, with the top left pixel lowest.
                bits |= idx << (2 * i);
            }
            dst[0] = static_cast<uint8_t>(c0);
            dst[1] = static_cast<uint8_t>(c0 >> 8);
            dst[2] = static_cast<uint8_t>(c1);
            dst[3] = static_cast<uint8_t>(c1 >> 8);
            for (int b = 0; b < 4; ++b) dst[4 + b] = static_cast<uint8_t>(bits >> (8 * b));
            slot.used = true;
            std::memcpy(slot.key, key, sizeof(key));
            std::memcpy(slot.block, dst, 8);
            dst += 8;
        }
    return 0;
}

// Expands blocks to four bytes per pixel in the order blue, green, red, alpha. pixels must hold
// width x height x 4 bytes. The image header is reset and given its size even when there is
// nothing to decode.
void DecodeDXTBlocks(const zTDXTBlocks& blocks, zTDXTImage& image, uint8_t* pixels) {
    image = zTDXTImage();
    image.width = std::max(0, blocks.width);
    image.height = std::max(0, blocks.height);
    image.pitch = image.width * 4;
    image.bytesPerPixel = 4;
    image.data = pixels;
    if (!pixels || !blocks.data || image.width == 0 || image.height == 0) return;
    const bool explicitAlpha = blocks.alphaKind == zDXT_ALPHA_EXPLICIT;
    const uint8_t* src = blocks.data;
    for (int by = 0; by < image.height; by += 4)
        for (int bx = 0; bx < image.width; bx += 4) {
            uint8_t alphaOf[16];
            for (int i = 0; i < 16; ++i) alphaOf[i] = 255;
            if (explicitAlpha) {
                for (int row = 0; row < 4; ++row) {
                    const uint16_t word = static_cast<uint16_t>(src[2 * row] | (src[2 * row + 1] << 8));
                    // Multiplying by 17 spreads four bits over the whole byte: 0 stays 0, 8
                    // becomes 136 and 15 becomes 255.
                    for (int col = 0; col < 4; ++col) alphaOf[row * 4 + col] = static_cast<uint8_t>(17 * ((word >> (4 * col)) & 15));
                }
                src += 8;
            }
            const uint16_t c0 = static_cast<uint16_t>(src[0] | (src[1] << 8));
            const uint16_t c1 = static_cast<uint16_t>(src[2] | (src[3] << 8));
            const uint32_t bits = static_cast<uint32_t>(src[4]) | (static_cast<uint32_t>(src[5]) << 8) |
                                  (static_cast<uint32_t>(src[6]) << 16) | (static_cast<uint32_t>(src[7]) << 24);
            src += 8;
            int table[4][4];  // colour: red, green, blue, alpha
            const auto expand565 = [](uint16_t c, int out[4]) {
                out[0] = Expand((c >> 11) & 31, 5);
                out[1] = Expand((c >> 5) & 63, 6);
                out[2] = Expand(c & 31, 5);
                out[3] = 255;
            };
            expand565(c0, table[0]);
            expand565(c1, table[1]);
            // Explicit-alpha blocks always use four colours, as every DXT3
            // reader does.
            if (c0 > c1 || explicitAlpha) {
                for (int ch = 0; ch < 3; ++ch) {
                    // The added 1 rounds to the nearest third. QuantiseEndpoints uses the same
                    // formula, so a change here has to be made there too.
                    table[2][ch] = (2 * table[0][ch] + table[1][ch] + 1) / 3;
                    table[3][ch] = (table[0][ch] + 2 * table[1][ch] + 1) / 3;
                }
                table[2][3] = table[3][3] = 255;
            } else {
                for (int ch = 0; ch < 3; ++ch) table[2][ch] = (table[0][ch] + table[1][ch]) / 2;
                table[2][3] = 255;
                // Index 3 in three-colour mode is the transparent colour: magenta with alpha 0.
                table[3][0] = 255;
                table[3][1] = 0;
                table[3][2] = 255;
                table[3][3] = 0;
            }
            for (int i = 0; i < 16; ++i) {
                const int x = bx + (i & 3), y = by + (i >> 2);
                // Edge blocks are stored whole, so pixels beyond the image are dropped here while
                // the source still moves on by a full block.
                if (x >= image.width || y >= image.height) continue;
                const int* c = table[(bits >> (2 * i)) & 3];
                uint8_t* p = pixels + static_cast<int64_t>(y) * image.pitch + static_cast<int64_t>(x) * 4;
                p[0] = static_cast<uint8_t>(c[2]);
                p[1] = static_cast<uint8_t>(c[1]);
                p[2] = static_cast<uint8_t>(c[0]);
                p[3] = explicitAlpha ? alphaOf[i] : static_cast<uint8_t>(c[3]);
            }
        }
}
