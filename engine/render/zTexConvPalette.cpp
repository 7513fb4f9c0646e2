/*
 * Builds a palette of up to 256 colours for a 32-bit image and maps pixels to palette entries.
 * tcCreatePalette sorts the pixels into a 32 x 32 x 32 histogram, which Cumulate turns into
 * running sums, so that the total of a box takes eight lookups. Cut then keeps splitting the box
 * with the largest squared error, and the mean colour of each box becomes a palette entry. The box
 * functions give right results only after Cumulate has run, once. MapToPalette needs none of this
 * state, only the palette bytes.
 */
#include "engine/render/zTexConvPalette.h"

#include <cstring>
#include <vector>

namespace {

// Cells 1 to 32 hold data; plane 0 on each axis stays zero, so a lookup at lower bound 0 needs no
// special case.
constexpr int kSide = 33;
constexpr int kCells = kSide * kSide * kSide;

// The factors are kSide squared and kSide, so they must change with it.
inline int Cell(int a1, int a2, int a3) { return a1 * 1089 + a2 * 33 + a3; }

// Lower bounds are exclusive and upper bounds inclusive: l = 0, u = 32 covers cells 1 to 32. The
// volume counts cells, not pixels.
struct Box {
    int l1 = 0, u1 = 0, l2 = 0, u2 = 0, l3 = 0, u3 = 0;
    int volume = 0;
};

// The histogram and its cumulative moments.
struct Moments {
    std::vector<uint32_t> count, sumB, sumG, sumR;
    std::vector<float> squares;
    Moments() : count(kCells), sumB(kCells), sumG(kCells), sumR(kCells), squares(kCells) {}
};

// Inclusion and exclusion over the eight corners. It needs cumulated tables; unsigned wrapping in
// between cancels out.
template <class T>
T BoxSum(const Box& b, const std::vector<T>& t) {
    return t[Cell(b.u1, b.u2, b.u3)] - t[Cell(b.u1, b.u2, b.l3)] - t[Cell(b.u1, b.l2, b.u3)] +
           t[Cell(b.u1, b.l2, b.l3)] - t[Cell(b.l1, b.u2, b.u3)] + t[Cell(b.l1, b.u2, b.l3)] +
           t[Cell(b.l1, b.l2, b.u3)] - t[Cell(b.l1, b.l2, b.l3)];
}

// The terms of the box sum on the box's lower face along an axis.
int64_t Bottom(const Box& b, int axis, const std::vector<uint32_t>& t) {
    // Bottom plus Top at a position gives the sum of the box cut off there. Bottom doesn't depend
    // on the position, so a scan computes it once. Alone it can be negative, hence the signed
    // 64-bit terms.
    const auto v = [&t](int i) { return static_cast<int64_t>(t[i]); };
    switch (axis) {
    case 1:
        return -v(Cell(b.l1, b.u2, b.u3)) + v(Cell(b.l1, b.u2, b.l3)) + v(Cell(b.l1, b.l2, b.u3)) -
               v(Cell(b.l1, b.l2, b.l3));
    case 2:
        return -v(Cell(b.u1, b.l2, b.u3)) + v(Cell(b.u1, b.l2, b.l3)) + v(Cell(b.l1, b.l2, b.u3)) -
               v(Cell(b.l1, b.l2, b.l3));
    default:
        return -v(Cell(b.u1, b.u2, b.l3)) + v(Cell(b.u1, b.l2, b.l3)) + v(Cell(b.l1, b.u2, b.l3)) -
               v(Cell(b.l1, b.l2, b.l3));
    }
}

// The terms of the face at a cut position along an axis.
int64_t Top(const Box& b, int axis, int pos, const std::vector<uint32_t>& t) {
    const auto v = [&t](int i) { return static_cast<int64_t>(t[i]); };
    switch (axis) {
    case 1:
        return v(Cell(pos, b.u2, b.u3)) - v(Cell(pos, b.u2, b.l3)) - v(Cell(pos, b.l2, b.u3)) +
               v(Cell(pos, b.l2, b.l3));
    case 2:
        return v(Cell(b.u1, pos, b.u3)) - v(Cell(b.u1, pos, b.l3)) - v(Cell(b.l1, pos, b.u3)) +
               v(Cell(b.l1, pos, b.l3));
    default:
        return v(Cell(b.u1, b.u2, pos)) - v(Cell(b.u1, b.l2, pos)) - v(Cell(b.l1, b.u2, pos)) +
               v(Cell(b.l1, b.l2, pos));
    }
}

// Sums as 64-bit numbers: the 32-bit prefix tables wrap for very large
// images, and their differences over a box are still exact modulo 2^32.
struct Sums {
    int64_t n, b, g, r;
};

Sums WholeSums(const Box& box, const Moments& m) {
    return Sums{static_cast<uint32_t>(BoxSum(box, m.count)), static_cast<uint32_t>(BoxSum(box, m.sumB)),
                static_cast<uint32_t>(BoxSum(box, m.sumG)), static_cast<uint32_t>(BoxSum(box, m.sumR))};
}

// Sum of squares minus squared sum over n: the total squared error, not divided by n, so
// well-filled boxes are split earlier. Two pixels with blue 0 and 8, otherwise 0, give 64 - 64 / 2
// = 32.
float BoxVariance(const Box& box, const Moments& m) {
    const Sums s = WholeSums(box, m);
    if (s.n == 0) return 0.0f;
    const double sq = BoxSum(box, m.squares);
    const double mean2 = (static_cast<double>(s.b) * s.b + static_cast<double>(s.g) * s.g +
                          static_cast<double>(s.r) * s.r) /
                         static_cast<double>(s.n);
    return static_cast<float>(sq - mean2);
}

// The sum of squares is the same for every cut, so the largest squared sum over n, added for both
// halves, leaves the least error. For blue 0 and 8, separating them scores 0 + 64 against 32
// unsplit. The end is exclusive, so both halves keep at least one plane; cut stays -1 if no
// position separates the pixels.
float FindBestCut(const Box& box, int axis, int first, int last, const Sums& whole, const Moments& m, int& cut) {
    const int64_t baseN = Bottom(box, axis, m.count), baseB = Bottom(box, axis, m.sumB),
                  baseG = Bottom(box, axis, m.sumG), baseR = Bottom(box, axis, m.sumR);
    float best = 0.0f;
    cut = -1;
    for (int p = first; p < last; ++p) {
        const int64_t ln = static_cast<uint32_t>(baseN + Top(box, axis, p, m.count));
        // A cut with all pixels on one side gains nothing and would divide by zero.
        if (ln == 0 || ln == whole.n) continue;
        const int64_t lb = static_cast<uint32_t>(baseB + Top(box, axis, p, m.sumB));
        const int64_t lg = static_cast<uint32_t>(baseG + Top(box, axis, p, m.sumG));
        const int64_t lr = static_cast<uint32_t>(baseR + Top(box, axis, p, m.sumR));
        const int64_t un = whole.n - ln, ub = whole.b - lb, ug = whole.g - lg, ur = whole.r - lr;
        const double value = (static_cast<double>(lb) * lb + static_cast<double>(lg) * lg +
                              static_cast<double>(lr) * lr) /
                                 static_cast<double>(ln) +
                             (static_cast<double>(ub) * ub + static_cast<double>(ug) * ug +
                              static_cast<double>(ur) * ur) /
                                 static_cast<double>(un);
        if (static_cast<float>(value) > best) {
            best = static_cast<float>(value);
            cut = p;
        }
    }
    return best;
}

void Volume(Box& b) { b.volume = (b.u1 - b.l1) * (b.u2 - b.l2) * (b.u3 - b.l3); }

bool Cut(Box& a, Box& b, const Moments& m) {
    const Sums whole = WholeSums(a, m);
    int cut1, cut2, cut3;
    const float max1 = FindBestCut(a, 1, a.l1 + 1, a.u1, whole, m, cut1);
    const float max2 = FindBestCut(a, 2, a.l2 + 1, a.u2, whole, m, cut2);
    const float max3 = FindBestCut(a, 3, a.l3 + 1, a.u3, whole, m, cut3);
    int axis;
    // When nothing can be split, all three scores are 0 and the tie lands here, so only this
    // branch tests its cut. Another axis wins only with a score above 0, which implies a valid
    // cut.
    if (max1 >= max2 && max1 >= max3) {
        axis = 1;
        if (cut1 < 0) return false;
    } else if (max2 >= max1 && max2 >= max3) {
        axis = 2;
    } else {
        axis = 3;
    }
    // Copy before changing a bound. With a cut at 10 in 0 to 32, a keeps cells 1 to 10 and b takes
    // 11 to 32.
    b = a;
    switch (axis) {
    case 1: b.l1 = a.u1 = cut1; break;
    case 2: b.l2 = a.u2 = cut2; break;
    default: b.l3 = a.u3 = cut3; break;
    }
    Volume(a);
    Volume(b);
    return true;
}

// Works in place: each cell is read into the line sum before it is overwritten, and the plane
// below is already final because a1 ascends.
void Cumulate(Moments& m) {
    for (int a1 = 1; a1 < kSide; ++a1) {
        uint32_t areaN[kSide] = {}, areaB[kSide] = {}, areaG[kSide] = {}, areaR[kSide] = {};
        float areaS[kSide] = {};
        for (int a2 = 1; a2 < kSide; ++a2) {
            uint32_t lineN = 0, lineB = 0, lineG = 0, lineR = 0;
            float lineS = 0.0f;
            for (int a3 = 1; a3 < kSide; ++a3) {
                const int i = Cell(a1, a2, a3);
                lineN += m.count[i];
                lineB += m.sumB[i];
                lineG += m.sumG[i];
                lineR += m.sumR[i];
                lineS += m.squares[i];
                areaN[a3] += lineN;
                areaB[a3] += lineB;
                areaG[a3] += lineG;
                areaR[a3] += lineR;
                areaS[a3] += lineS;
                const int below = Cell(a1 - 1, a2, a3);
                m.count[i] = m.count[below] + areaN[a3];
                m.sumB[i] = m.sumB[below] + areaB[a3];
                m.sumG[i] = m.sumG[below] + areaG[a3];
                m.sumR[i] = m.sumR[below] + areaR[a3];
                m.squares[i] = m.squares[below] + areaS[a3];
            }
        }
    }
}

}  // namespace

int tcCreatePalette(const uint8_t* image, uint8_t* palette, int pixelCount) {
    if (!palette) return 0;
    // The palette must have room for 256 entries of 3 bytes, whatever count is returned. Entries
    // past that count stay zero.
    std::memset(palette, 0, 768);
    if (!image || pixelCount <= 0) return 0;
    Moments m;
    for (int i = 0; i < pixelCount; ++i) {
        const uint32_t b = image[4 * i], g = image[4 * i + 1], r = image[4 * i + 2];
        // Blue 200 goes to cell 200 / 8 + 1 = 26. The sums keep all 8 bits, so the means are finer
        // than the cells.
        const int c = Cell(static_cast<int>(b >> 3) + 1, static_cast<int>(g >> 3) + 1, static_cast<int>(r >> 3) + 1);
        ++m.count[c];
        m.sumB[c] += b;
        m.sumG[c] += g;
        m.sumR[c] += r;
        m.squares[c] += static_cast<float>(b * b + g * g + r * r);
    }
    Cumulate(m);

    Box boxes[256];
    float variance[256] = {};
    boxes[0].u1 = boxes[0].u2 = boxes[0].u3 = 32;
    Volume(boxes[0]);
    int next = 0;
    int colours = 256;
    for (int i = 1; i < 256; ++i) {
        if (Cut(boxes[next], boxes[i], m)) {
            // A single cell can't be split, so its error is set to 0 to keep it from being picked.
            variance[next] = boxes[next].volume > 1 ? BoxVariance(boxes[next], m) : 0.0f;
            variance[i] = boxes[i].volume > 1 ? BoxVariance(boxes[i], m) : 0.0f;
        } else {
            // Cut failed before writing to boxes[i]. Zero error stops this box from being chosen
            // again, which would loop forever.
            variance[next] = 0.0f;
            --i;  // this box index is used again
        }
        next = 0;
        float largest = variance[0];
        for (int k = 1; k <= i; ++k)
            if (variance[k] > largest) {
                largest = variance[k];
                next = k;
            }
        // No box is left worth splitting. An image of one colour fails its first cut, i drops to
        // 0, and the result is 1 colour.
        if (largest <= 0.0f) {
            colours = i + 1;
            break;
        }
    }
    for (int k = 0; k < colours; ++k) {
        const Sums s = WholeSums(boxes[k], m);
        if (s.n > 0) {
            palette[3 * k] = static_cast<uint8_t>(s.b / s.n);
            palette[3 * k + 1] = static_cast<uint8_t>(s.g / s.n);
            palette[3 * k + 2] = static_cast<uint8_t>(s.r / s.n);
        }
    }
    return colours;
}

void MapToPalette(const uint8_t* image, uint8_t* indices, const uint8_t* palette, int pixelCount,
                  int colourCount) {
    if (!image || !indices || !palette || pixelCount <= 0) return;
    // A count out of range means a full palette, so 768 bytes are then read.
    if (colourCount < 1 || colourCount > 256) colourCount = 256;
    int pb[256], pg[256], pr[256];
    for (int k = 0; k < colourCount; ++k) {
        pb[k] = palette[3 * k] >> 2;
        pg[k] = palette[3 * k + 1] >> 2;
        pr[k] = palette[3 * k + 2] >> 2;
    }
    // Runs of equal pixels are common; the last answer is kept.
    uint32_t lastPixel = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    for (int i = 0; i < pixelCount; ++i) {
        const uint8_t* p = image + 4 * i;
        // The fourth byte is left out, so the key is at most 0xFFFFFF and the first pixel can't
        // match the initial lastPixel.
        const uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
        if (key == lastPixel) {
            indices[i] = lastIndex;
            continue;
        }
        const int b = p[0] >> 2, g = p[1] >> 2, r = p[2] >> 2;
        // The largest distance on 6-bit channels is 3 x 63 x 63 = 11907, so the first entry always
        // beats the start value.
        int best = 1000000, index = 0;
        for (int k = 0; k < colourCount; ++k) {
            const int d = (b - pb[k]) * (b - pb[k]) + (g - pg[k]) * (g - pg[k]) + (r - pr[k]) * (r - pr[k]);
            // On equal distance the highest index wins; changing this to a strict test would alter
            // the output for duplicate entries.
            if (d <= best) {
                best = d;
                index = k;
            }
        }
        lastPixel = key;
        lastIndex = static_cast<uint8_t>(index);
        indices[i] = lastIndex;
    }
}
