/*
 * Does the arithmetic behind the engine's vectors, matrices, quaternions and the value smoother.
 * Rotations are built as matrices from an axis and an angle, turned or repaired in place, and
 * converted to quaternions when two of them have to be blended. The two directions of that
 * conversion share one sign convention, so they can only be changed together. Apart from the
 * smoother, which reads the frame time from ztimer, results depend on the operands alone. Most
 * divisions by a length are unguarded, which leaves it to the caller to keep zero vectors and zero
 * axes out.
 */
#include "engine/foundation/zAlgebra.h"

#include "engine/foundation/zTimer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// ---------------------------------------------------------------------------
// Small functions

float FastInverseSqrt(float x) {
    // The bits are moved with memcpy because reading a float through an integer pointer breaks the
    // aliasing rules. Shifting halves the exponent and subtracting negates it, which gives a first
    // guess for the Newton step. For x = 4 the guess is about 0.4831 and the step returns about
    // 0.4992, where the exact value is 0.5.
    uint32_t i;
    std::memcpy(&i, &x, sizeof i);
    i = 0x5F3759DFu - (i >> 1);
    float y;
    std::memcpy(&y, &i, sizeof y);
    return y * (1.5f - 0.5f * x * y * y);
}

// Counts how often the value can be halved before it reaches 0: 40 goes 20, 10, 5, 2, 1, so its
// index is 5. The unsigned copy matters for negative input, since a signed shift would keep
// refilling the top bit and the loop would not end; as it is, negative values give 31.
int HighestBitIndex(int32_t value) {
    uint32_t bits = static_cast<uint32_t>(value);
    int index = 0;
    while (bits >>= 1) ++index;
    return index;
}

// InverseGeneral exchanges whole matrix rows with this, so both pointers must have four floats
// behind them.
void SwapVector4(float* a, float* b) {
    for (int i = 0; i < 4; ++i) std::swap(a[i], b[i]);
}

// ---------------------------------------------------------------------------
// Vectors

zSTRING zVECTOR2::ToText() const {
    // Eight significant digits with sign, point and exponent take at most 14 characters, so two
    // numbers and the blank fit well within 64.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.8g %.8g", static_cast<double>(x), static_cast<double>(y));
    return zSTRING(buffer);
}

void zVECTOR2::ParseText(const zSTRING& text) {
    // Blank-separated words; runs of blanks separate once.
    x = static_cast<float>(std::atof(text.GetWordSkipBlanks(1, "").c_str()));
    y = static_cast<float>(std::atof(text.GetWordSkipBlanks(2, "").c_str()));
}

// Avoids the square root. For (3, 4, 0) a becomes 4 and rest 3, giving 4 - 0.25 + 0.75 + 0.375 =
// 4.875 instead of 5.
float zVECTOR3::LengthEstimate() const {
    float a = std::fabs(x), b = std::fabs(y), c = std::fabs(z);
    // Bring the largest into a.
    if (b > a) std::swap(a, b);
    // Only a has to be the largest; the order of b and c does not matter, as they are just added
    // up.
    if (c > a) std::swap(a, c);
    const float rest = b + c;
    return a - a * 0.0625f + rest * 0.25f + rest * 0.125f;
}

zVECTOR3& zVECTOR3::Normalize() {
    const float inv = 1.0f / std::sqrt(x * x + y * y + z * z);
    x *= inv;
    y *= inv;
    z *= inv;
    return *this;
}

zVECTOR3& zVECTOR3::NormalizeGuarded() {
    float length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0f) length = 0.000001f;
    const float inv = 1.0f / length;
    x *= inv;
    y *= inv;
    z *= inv;
    return *this;
}

// The length comes out only near 1, as FastInverseSqrt is approximate: (2, 0, 0) becomes about
// (0.9983, 0, 0). A zero vector stays zero, because the estimate for 0 is large but finite.
zVECTOR3& zVECTOR3::NormalizeFast() {
    const float inv = FastInverseSqrt(x * x + y * y + z * z);
    x *= inv;
    y *= inv;
    z *= inv;
    return *this;
}

// The tolerance is absolute and applies per component, whatever the size of the vectors. A
// component that is not a number makes the result false.
bool zVECTOR3::IsNearlyEqual(const zVECTOR3& v) const {
    return std::fabs(x - v.x) < 0.001f && std::fabs(y - v.y) < 0.001f && std::fabs(z - v.z) < 0.001f;
}

// ---------------------------------------------------------------------------
// zMATRIX3

namespace {
// Constant-initialised, so that static initialisers of other files may use them.
template <class M, int N>
constexpr M MakeIdentity() {
    // The empty braces zero all elements; the defaulted constructor alone would leave them unset,
    // and the loop writes only the diagonal.
    M id{};
    for (int i = 0; i < N; ++i) id.m[i][i] = 1.0f;
    return id;
}
}  // namespace

// With constinit the compiler rejects any initialiser that would have to run at program start.
constinit const zMATRIX3 zMATRIX3::Identity = MakeIdentity<zMATRIX3, 3>();

zMATRIX3::zMATRIX3(const zVECTOR3& row0, const zVECTOR3& row1, const zVECTOR3& row2) {
    const zVECTOR3* rows[3] = {&row0, &row1, &row2};
    for (int r = 0; r < 3; ++r) {
        m[r][0] = rows[r]->x;
        m[r][1] = rows[r]->y;
        m[r][2] = rows[r]->z;
    }
}

void zMATRIX3::SetToIdentity() {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

zMATRIX3 zMATRIX3::GetTransposed() const {
    zMATRIX3 t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t.m[r][c] = m[c][r];
    return t;
}

// no caller here: the general 3x3 inverse; the one 3x3 matrix this program inverts, a body's inertia, is diagonal
zMATRIX3 zMATRIX3::GetInverse(float* determinant) const {
    // Element [r][c] is the signed cofactor of m[c][r], so the transposition is already contained
    // in the indices. For example adj.m[0][1] is built from what remains of m without row 1 and
    // column 0.
    zMATRIX3 adj;
    adj.m[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    adj.m[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    adj.m[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    adj.m[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    adj.m[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    adj.m[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    adj.m[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    adj.m[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    adj.m[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    // Expansion along row 0 reuses the cofactors in column 0 of the adjugate.
    const float det = m[0][0] * adj.m[0][0] + m[0][1] * adj.m[1][0] + m[0][2] * adj.m[2][0];
    // Stored ahead of the division, so a caller can recognise a determinant of 0 and discard the
    // result.
    if (determinant) *determinant = det;
    return (1.0f / det) * adj;
}

// The product applied to a vector acts as b first and then a. It is gathered in a local matrix, so
// the target of an assignment may be one of the operands.
zMATRIX3 operator*(const zMATRIX3& a, const zMATRIX3& b) {
    zMATRIX3 p;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
    return p;
}

zMATRIX3 operator*(float f, const zMATRIX3& a) {
    zMATRIX3 p;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p.m[r][c] = f * a.m[r][c];
    return p;
}

zVECTOR3 operator*(const zMATRIX3& a, const zVECTOR3& v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z, a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}

// ---------------------------------------------------------------------------
// zMATRIX4

constinit const zMATRIX4 zMATRIX4::Identity = MakeIdentity<zMATRIX4, 4>();

zMATRIX4::zMATRIX4(const zVECTOR4& row0, const zVECTOR4& row1, const zVECTOR4& row2, const zVECTOR4& row3) {
    SetRow(0, row0);
    SetRow(1, row1);
    SetRow(2, row2);
    SetRow(3, row3);
}

void zMATRIX4::SetToIdentity() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

void zMATRIX4::SetToTranslation(const zVECTOR3& v) {
    SetToIdentity();
    SetPosition(v);
}

void zMATRIX4::SetToScale(const zVECTOR3& v) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = 0.0f;
    m[0][0] = v.x;
    m[1][1] = v.y;
    m[2][2] = v.z;
    m[3][3] = 1.0f;
}

// The terms with d assume x*x + y*y + z*z = 1; another axis length would distort the matrix. A
// quarter turn about (0, 0, 1) has c = 0, s = 1 and d = 1, so m[0][1] = -1 and m[1][0] = 1, which
// takes (1, 0, 0) to (0, 1, 0).
void zMATRIX4::SetToRotation(float radians, const zVECTOR3& axis) {
    const float c = std::cos(radians), s = std::sin(radians), d = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    m[0][0] = c + d * x * x;
    m[0][1] = d * x * y - s * z;
    m[0][2] = d * x * z + s * y;
    m[0][3] = 0.0f;
    m[1][0] = d * x * y + s * z;
    m[1][1] = c + d * y * y;
    m[1][2] = d * y * z - s * x;
    m[1][3] = 0.0f;
    m[2][0] = d * x * z - s * y;
    m[2][1] = d * y * z + s * x;
    m[2][2] = c + d * z * z;
    m[2][3] = 0.0f;
    m[3][0] = 0.0f;
    m[3][1] = 0.0f;
    m[3][2] = 0.0f;
    m[3][3] = 1.0f;
}

void zMATRIX4::SetToAxisRotation(const zVECTOR3& axis, float degrees) { SetToRotation(degrees * zDEG2RAD, axis); }

void zMATRIX4::SetToAxisRotationNormalized(const zVECTOR3& axis, float degrees) {
    SetToRotation(degrees * zDEG2RAD, axis * (1.0f / axis.Length()));
}

void zMATRIX4::SetToAxisRotationRad(const zVECTOR3& axis, float radians) {
    SetToRotation(radians, axis * (1.0f / axis.Length()));
}

zMATRIX4 zMATRIX4::GetTransposed() const {
    zMATRIX4 t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = m[c][r];
    return t;
}

// Relies on the transpose of a rotation being its inverse, so a matrix with scale or shear needs
// InverseGeneral. The new position is the old one turned back and negated: a quarter turn about Z
// at (5, 0, 0) gives the position (0, 5, 0).
zMATRIX4 zMATRIX4::InverseRigid() const {
    zMATRIX4 inv;
    const float px = m[0][3], py = m[1][3], pz = m[2][3];
    // Read from the source only: re-reading freshly written elements of the
    // result stalls on store forwarding.
    for (int r = 0; r < 3; ++r) {
        inv.m[r][0] = m[0][r];
        inv.m[r][1] = m[1][r];
        inv.m[r][2] = m[2][r];
        inv.m[r][3] = -(m[0][r] * px + m[1][r] * py + m[2][r] * pz);
    }
    for (int c = 0; c < 4; ++c) inv.m[3][c] = m[3][c];
    return inv;
}

// Reduces the copy a to the identity and repeats each row step on b, which starts as the identity
// and so ends as the inverse. It needs no particular form of row 3, unlike InverseRigid.
zMATRIX4 zMATRIX4::InverseGeneral() const {
    zMATRIX4 a = *this;
    zMATRIX4 b = Identity;
    for (int i = 0; i < 4; ++i) {
        // The row with the largest absolute value in column i, from the diagonal down, becomes the
        // pivot row. This keeps the divisor away from 0 where possible and limits rounding errors;
        // on a tie the upper row stays.
        int pivot = i;
        float best = std::fabs(a.m[i][i]);
        for (int r = i + 1; r < 4; ++r) {
            const float v = std::fabs(a.m[r][i]);
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        if (pivot != i) {
            // Both matrices must get the same exchange, or b would no longer record the steps made
            // on a.
            SwapVector4(a.m[i], a.m[pivot]);
            SwapVector4(b.m[i], b.m[pivot]);
        }
        if (a.m[i][i] == 0.0f) return b;
        const float inv = 1.0f / a.m[i][i];
        for (int c = 0; c < 4; ++c) {
            a.m[i][c] *= inv;
            b.m[i][c] *= inv;
        }
        // Rows above the pivot are cleared as well as those below, so no back substitution is
        // needed afterwards.
        for (int j = 0; j < 4; ++j) {
            if (j == i) continue;
            // Kept in a local because the inner loop overwrites a.m[j][i] when c reaches i, while
            // later columns still need the factor.
            const float f = a.m[j][i];
            for (int c = 0; c < 4; ++c) {
                b.m[j][c] -= f * b.m[i][c];
                a.m[j][c] -= f * a.m[i][c];
            }
        }
    }
    return b;
}

// Mixes columns 1 and 2, the up and at axes; the right axis and the position stay. The angle is
// negated, which turns the signs below into those of a right-multiplied rotation, and TurnAboutY
// and TurnAboutZ follow the same pattern.
void zMATRIX4::TurnAboutX(float degrees) {
    const float f = degrees * -zDEG2RAD;
    const float c = std::cos(f), s = std::sin(f);
    for (auto& row : m) {
        // Both old values are saved first, since the second assignment needs the element that the
        // first one replaces.
        const float e1 = row[1], e2 = row[2];
        row[1] = c * e1 - s * e2;
        row[2] = c * e2 + s * e1;
    }
}

void zMATRIX4::TurnAboutY(float degrees) {
    const float f = degrees * -zDEG2RAD;
    const float c = std::cos(f), s = std::sin(f);
    for (auto& row : m) {
        const float e0 = row[0], e2 = row[2];
        row[0] = s * e2 + c * e0;
        row[2] = c * e2 - s * e0;
    }
}

void zMATRIX4::TurnAboutZ(float degrees) {
    const float f = degrees * -zDEG2RAD;
    const float c = std::cos(f), s = std::sin(f);
    for (auto& row : m) {
        const float e0 = row[0], e1 = row[1];
        row[0] = c * e0 - s * e1;
        row[1] = c * e1 + s * e0;
    }
}

// Scales along the matrix's own axes, so the position column is left alone. Row 3 is not touched
// either, which equals the full product as long as it starts with three zeros.
void zMATRIX4::ScaleColumns(const zVECTOR3& v) {
    for (int r = 0; r < 3; ++r) {
        m[r][0] *= v.x;
        m[r][1] *= v.y;
        m[r][2] *= v.z;
    }
}

// The at axis must be normalised first, because the projection removed from up is only right for a
// unit vector. The old right axis is not used at all: it is derived as up cross at, so a mirrored
// matrix comes out unmirrored. If up cancels to zero against at, both up and right become zero.
void zMATRIX4::RebuildOrthonormal() {
    zVECTOR3 at = GetAxisZ();
    at.NormalizeGuarded();
    zVECTOR3 up = GetAxisY();
    up -= at * (up * at);
    up.NormalizeGuarded();
    const zVECTOR3 right = CrossProduct(up, at);
    SetAxisX(right);
    SetAxisY(up);
    SetAxisZ(at);
}

// Axes may deviate from a right angle by a dot product of 0.01 and from unit length by 0.01.
// Handedness is not part of the test, so mirrored axes pass.
bool zMATRIX4::IsOrthonormal() const {
    const zVECTOR3 ax = GetAxisX(), ay = GetAxisY(), az = GetAxisZ();
    const auto unit = [](const zVECTOR3& v) {
        const float l = v.Length();
        return l >= 0.99f && l <= 1.01f;
    };
    return std::fabs(ax * az) <= 0.01f && std::fabs(ay * az) <= 0.01f && std::fabs(ax * ay) <= 0.01f && unit(az) &&
           unit(ay) && unit(ax);
}

// no caller here: the scale of a transform; nothing in this program asks a transform for its scale
zVECTOR3 zMATRIX4::GetAxisLengths() const { return {GetAxisX().Length(), GetAxisY().Length(), GetAxisZ().Length()}; }

// no caller here: the rotation of a scaled transform as a 3x3 matrix; nothing in this program asks for it
zMATRIX3 zMATRIX4::ExtractRotation() const {
    const zVECTOR3 lengths = GetAxisLengths();
    const float inv[3] = {1.0f / lengths.x, 1.0f / lengths.y, 1.0f / lengths.z};
    zMATRIX3 rot;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rot.m[r][c] = m[r][c] * inv[c];
    return rot;
}

zMATRIX4 operator*(const zMATRIX4& a, const zMATRIX4& b) {
    zMATRIX4 p;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            p.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + a.m[r][3] * b.m[3][c];
    return p;
}

// Compares exactly, without a tolerance: 0 and -0 count as equal, and a matrix holding a
// non-number is unequal even to itself.
bool operator==(const zMATRIX4& a, const zMATRIX4& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (a.m[r][c] != b.m[r][c]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// zQUATERNION

void zQUATERNION::Normalize() {
    // Unguarded, so four zeros give non-numbers.
    const float inv = 1.0f / std::sqrt(x * x + y * y + z * z + w * w);
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
}

// Expects a unit quaternion; another length scales the written part by its square. The signs of
// the off-diagonal terms mirror those in QuaternionFromRotation, which makes the two undo each
// other.
void zQUATERNION::ToMatrix(zMATRIX4& t) const {
    t.m[0][0] = x * x + w * w - y * y - z * z;
    t.m[0][1] = 2.0f * (z * w + x * y);
    t.m[0][2] = 2.0f * (z * x - w * y);
    t.m[1][0] = 2.0f * (x * y - z * w);
    t.m[1][1] = w * w - x * x + y * y - z * z;
    t.m[1][2] = 2.0f * (z * y + x * w);
    t.m[2][0] = 2.0f * (z * x + w * y);
    t.m[2][1] = 2.0f * (z * y - x * w);
    t.m[2][2] = w * w - x * x - y * y + z * z;
}

namespace {

// Both matrix forms share one conversion over an element accessor.
template <class Get>
zQUATERNION QuaternionFromRotation(Get m) {
    zQUATERNION q;
    const float trace = m(0, 0) + m(1, 1) + m(2, 2);
    // For a rotation trace + 1 equals 4 w w, so s is 2 w here, and 0.5 / s then turns the
    // differences, each 4 w times a component, into x, y and z.
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f);
        q.w = s * 0.5f;
        s = 0.5f / s;
        q.x = (m(1, 2) - m(2, 1)) * s;
        q.y = (m(2, 0) - m(0, 2)) * s;
        q.z = (m(0, 1) - m(1, 0)) * s;
        return q;
    }
    // With w small or zero, dividing by it would lose precision, so the largest diagonal element
    // picks the component to solve for first. A half turn about X has the diagonal 1, -1, -1: i is
    // 0, s is 2, x becomes 1 and the rest 0.
    static const int next[3] = {1, 2, 0};
    int i = 0;
    if (m(1, 1) > m(0, 0)) i = 1;
    if (m(2, 2) > m(i, i)) i = 2;
    const int j = next[i], k = next[j];
    float s = std::sqrt(m(i, i) - (m(j, j) + m(k, k)) + 1.0f);
    float v[3];
    v[i] = s * 0.5f;
    if (s != 0.0f) s = 0.5f / s;
    q.w = (m(j, k) - m(k, j)) * s;
    v[j] = (m(i, j) + m(j, i)) * s;
    v[k] = (m(i, k) + m(k, i)) * s;
    q.x = v[0];
    q.y = v[1];
    q.z = v[2];
    return q;
}

}  // namespace

void zQUATERNION::FromMatrix(const zMATRIX4& t) {
    *this = QuaternionFromRotation([&t](int r, int c) { return t.m[r][c]; });
}

// no caller here: the 3x3 form of FromMatrix; every rotation this program converts is held in a 4x4 transform
void zQUATERNION::FromMatrix3(const zMATRIX3& t) {
    *this = QuaternionFromRotation([&t](int r, int c) { return t.m[r][c]; });
}

void zQUATERNION::ToAxisAngle(zVECTOR3& axis, float& angle) const {
    // For a unit quaternion this is the squared sine of half the angle. Below the limit, a turn of
    // about 0.11 degrees, the axis direction would be mostly rounding noise.
    const float n = x * x + y * y + z * z;
    if (n > 0.000001f) {
        const float inv = 1.0f / std::sqrt(n);
        axis = zVECTOR3(x * inv, y * inv, z * inv);
        // A unit quaternion's w may overshoot 1 by rounding; acos would give NaN.
        float cw = w;
        ClampValue(cw, -1.0f, 1.0f);
        angle = 2.0f * std::acos(cw);
    } else {
        axis = zVECTOR3(0.0f, 0.0f, 1.0f);
        angle = 0.0f;
    }
}

// Weights both ends by sines, so the rotation proceeds at constant speed along the arc. With a dot
// product of 0 and t = 0.5 both weights are about 0.7071.
void zQUATERNION::InterpolateSpherical(float t, const zQUATERNION& q0, const zQUATERNION& q1) {
    float d = q0 * q1;
    bool subtract = false;
    // q and -q are the same rotation, so a negative dot product means that the negated q1 is
    // nearer. The negation is put into k1 at the end.
    if (d < 0.0f) {
        d = -d;
        subtract = true;
    }
    // Clamped on both sides: rounding may push |d| just past 1.
    if (d > 1.0f) d = 1.0f;
    const float a = std::acos(d);
    const float sinA = std::sin(a);
    // After the sign handling a lies between 0 and a quarter circle, so a small sine can only mean
    // nearly equal ends, and dividing by it is avoided.
    if (sinA < 0.001f) {
        *this = q0;
        return;
    }
    const float inv = 1.0f / sinA;
    const float k0 = std::sin((1.0f - t) * a) * inv;
    float k1 = std::sin(t * a) * inv;
    if (subtract) k1 = -k1;
    *this = zQUATERNION(k0 * q0.x + k1 * q1.x, k0 * q0.y + k1 * q1.y, k0 * q0.z + k1 * q1.z, k0 * q0.w + k1 * q1.w);
}

// no caller here: the cheap blend of two rotations; every blend of this program is spherical
void zQUATERNION::InterpolateLinear(float t, const zQUATERNION& q0, const zQUATERNION& q1) {
    // The blend cuts across the arc and comes out shorter than 1: halfway between ends with a dot
    // product of 0 its length is about 0.7071. Normalize it before ToMatrix.
    const float k0 = 1.0f - t;
    const float k1 = (q0 * q1) >= 0.0f ? t : -t;
    *this = zQUATERNION(k0 * q0.x + k1 * q1.x, k0 * q0.y + k1 * q1.y, k0 * q0.z + k1 * q1.z, k0 * q0.w + k1 * q1.w);
}

void zQUATERNION::InterpolateSquad(float t, const zQUATERNION& q0, const zQUATERNION& a, const zQUATERNION& b,
                                   const zQUATERNION& q1) {
    // p runs along the outer arc and r along the inner one. The last weight 2t(1 - t) is 0 at both
    // ends, so the curve passes through q0 and q1, and peaks at 0.5 for t = 0.5, where the control
    // points pull most.
    zQUATERNION p, r;
    p.InterpolateSpherical(t, q0, q1);
    p.Normalize();
    r.InterpolateSpherical(t, a, b);
    r.Normalize();
    InterpolateSpherical(2.0f * t * (1.0f - t), p, r);
}

// ---------------------------------------------------------------------------
// zTValueSmoother

void zTValueSmoother::Update(float& value) {
    // Recorded even with the smoother off. smoothedValue then stands still, so smoothing later
    // resumes from the old value.
    rawValue = value;
    if (!enabled) return;
    const float d = value - smoothedValue;
    const float dd = d * d;
    // The last quotient rises from 1 for tiny differences towards 4 for large ones. With
    // timeConstant 2, a frame of 0.05 and a jump from 0 to 1 it is 5 / 2, so k = 2.5 and the
    // result is 2.5 / 3.5, about 0.714. timeConstant must not be 0.
    const float k = ztimer.frameSeconds / (timeConstant * 0.025f) * (4.0f * dd + 1.0f) / (dd + 1.0f);
    // As a weighted mean this cannot overshoot the new value, however long the frame; a frame time
    // of 0 changes nothing.
    smoothedValue = (smoothedValue + value * k) / (k + 1.0f);
    value = smoothedValue;
}
