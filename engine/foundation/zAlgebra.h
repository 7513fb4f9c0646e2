// The engine's 3D algebra: float vectors of two, three and four components,
// 3x3 and 4x4 matrices and rotation quaternions.
//
// Everything is single precision and a plain value: the layouts are exactly
// the floats listed (archives and binary files write them field by field,
// the renderer takes matrices as they are). Matrices are row-major and act on
// column vectors, p' = M p: column 0 is the right axis, column 1 the up
// axis, column 2 the at (viewing) axis, column 3 the position. Angles are in
// degrees unless a name says Rad.
#pragma once

#include "engine/foundation/zString.h"

#include <cmath>
#include <cstdint>

// float(pi / 180)
constexpr float zDEG2RAD = 0.017453292f;

// ---------------------------------------------------------------------------
// Small functions

// Approximation of 1/sqrt(x): the bit estimate and one Newton step.
float FastInverseSqrt(float x);

inline void ClampValue(float& value, float minimum, float maximum) {
    if (value < minimum) value = minimum;
    else if (value > maximum) value = maximum;
}

inline void ClampInt(int& value, int minimum, int maximum) {
    if (value < minimum) value = minimum;
    else if (value > maximum) value = maximum;
}

// Index (0 to 31) of the highest set bit; 0 for 0.
int HighestBitIndex(int32_t value);

// ---------------------------------------------------------------------------
// Vectors

class zVECTOR2 {
public:
    float x, y;

    zVECTOR2() = default;
    constexpr zVECTOR2(float x_, float y_) : x(x_), y(y_) {}

    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }

    zVECTOR2& operator+=(const zVECTOR2& v) { x += v.x; y += v.y; return *this; }
    zVECTOR2& operator-=(const zVECTOR2& v) { x -= v.x; y -= v.y; return *this; }
    zVECTOR2& operator*=(float f) { x *= f; y *= f; return *this; }
    zVECTOR2& operator/=(float f) { const float inv = 1.0f / f; x *= inv; y *= inv; return *this; }

    float LengthSquared() const { return x * x + y * y; }
    float Length() const { return std::sqrt(LengthSquared()); }

    static zVECTOR2 MultiplyComponents(const zVECTOR2& a, const zVECTOR2& b) { return {a.x * b.x, a.y * b.y}; }

    // "x y", each with "%.8g".
    zSTRING ToText() const;
    // x and y from the first two blank-separated words; a missing word reads as 0.
    void ParseText(const zSTRING& text);
};

inline zVECTOR2 operator+(const zVECTOR2& a, const zVECTOR2& b) { return {a.x + b.x, a.y + b.y}; }
inline zVECTOR2 operator-(const zVECTOR2& a, const zVECTOR2& b) { return {a.x - b.x, a.y - b.y}; }
inline zVECTOR2 operator*(const zVECTOR2& v, float f) { return {v.x * f, v.y * f}; }
inline zVECTOR2 operator*(float f, const zVECTOR2& v) { return {v.x * f, v.y * f}; }
inline float operator*(const zVECTOR2& a, const zVECTOR2& b) { return a.x * b.x + a.y * b.y; }  // dot
inline bool operator==(const zVECTOR2& a, const zVECTOR2& b) { return a.x == b.x && a.y == b.y; }

class zVECTOR3 {
public:
    float x, y, z;

    zVECTOR3() = default;
    constexpr zVECTOR3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    zVECTOR3 operator-() const { return {-x, -y, -z}; }
    zVECTOR3& operator+=(const zVECTOR3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    zVECTOR3& operator-=(const zVECTOR3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    zVECTOR3& operator*=(float f) { x *= f; y *= f; z *= f; return *this; }
    zVECTOR3& operator/=(float f) { const float inv = 1.0f / f; x *= inv; y *= inv; z *= inv; return *this; }

    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }
    // 15/16 of the largest absolute component plus 3/8 of the other two.
    float LengthEstimate() const;

    // Unguarded: a zero vector gives non-numbers.
    zVECTOR3& Normalize();
    // A length of exactly 0 counts as 0.000001, so a zero vector stays zero.
    zVECTOR3& NormalizeGuarded();
    zVECTOR3& NormalizeFast();

    // Every component differs by less than 0.001.
    bool IsNearlyEqual(const zVECTOR3& v) const;

    static zVECTOR3 MultiplyComponents(const zVECTOR3& a, const zVECTOR3& b) {
        return {a.x * b.x, a.y * b.y, a.z * b.z};
    }
};

inline zVECTOR3 operator+(const zVECTOR3& a, const zVECTOR3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline zVECTOR3 operator-(const zVECTOR3& a, const zVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline zVECTOR3 operator*(const zVECTOR3& v, float f) { return {v.x * f, v.y * f, v.z * f}; }
inline zVECTOR3 operator*(float f, const zVECTOR3& v) { return {v.x * f, v.y * f, v.z * f}; }
inline zVECTOR3 operator/(const zVECTOR3& v, float f) { const float inv = 1.0f / f; return v * inv; }
inline float operator*(const zVECTOR3& a, const zVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }  // dot
inline bool operator==(const zVECTOR3& a, const zVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const zVECTOR3& a, const zVECTOR3& b) { return !(a == b); }

inline zVECTOR3 CrossProduct(const zVECTOR3& a, const zVECTOR3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

class zVECTOR4 {
public:
    float x, y, z, w;

    zVECTOR4() = default;
    constexpr zVECTOR4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

    zVECTOR4& operator+=(const zVECTOR4& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
    zVECTOR4& operator-=(const zVECTOR4& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
    zVECTOR4& operator*=(float f) { x *= f; y *= f; z *= f; w *= f; return *this; }
};

inline zVECTOR4 operator+(const zVECTOR4& a, const zVECTOR4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline zVECTOR4 operator-(const zVECTOR4& a, const zVECTOR4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline zVECTOR4 operator*(const zVECTOR4& v, float f) { return {v.x * f, v.y * f, v.z * f, v.w * f}; }
inline zVECTOR4 operator*(float f, const zVECTOR4& v) { return v * f; }
inline float operator*(const zVECTOR4& a, const zVECTOR4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline bool operator==(const zVECTOR4& a, const zVECTOR4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Exchanges two four-float values (matrix rows).
void SwapVector4(float* a, float* b);
inline void SwapVector4(zVECTOR4& a, zVECTOR4& b) { SwapVector4(&a.x, &b.x); }

// ---------------------------------------------------------------------------
// Matrices

class zMATRIX3 {
public:
    float m[3][3];  // m[row][column]

    zMATRIX3() = default;
    zMATRIX3(const zVECTOR3& row0, const zVECTOR3& row1, const zVECTOR3& row2);

    float* operator[](int row) { return m[row]; }
    const float* operator[](int row) const { return m[row]; }

    void SetToIdentity();
    zMATRIX3 GetTransposed() const;
    // Adjugate over determinant. A zero determinant is not tested (the result
    // holds infinities); callers that care ask for the determinant.
    zMATRIX3 GetInverse(float* determinant = nullptr) const;

    static const zMATRIX3 Identity;
};

zMATRIX3 operator*(const zMATRIX3& a, const zMATRIX3& b);
zMATRIX3 operator*(float f, const zMATRIX3& a);
zVECTOR3 operator*(const zMATRIX3& a, const zVECTOR3& v);

class zMATRIX4 {
public:
    float m[4][4];  // m[row][column]

    zMATRIX4() = default;
    zMATRIX4(const zVECTOR4& row0, const zVECTOR4& row1, const zVECTOR4& row2, const zVECTOR4& row3);

    float* operator[](int row) { return m[row]; }
    const float* operator[](int row) const { return m[row]; }

    void SetToIdentity();
    void SetToTranslation(const zVECTOR3& v);
    void SetToScale(const zVECTOR3& v);
    // Rotation by an angle in radians about a unit axis.
    void SetToRotation(float radians, const zVECTOR3& unitAxis);
    // Degrees; the axis is used as given.
    void SetToAxisRotation(const zVECTOR3& axis, float degrees);
    // Degrees; the axis is scaled to unit length first (unguarded).
    void SetToAxisRotationNormalized(const zVECTOR3& axis, float degrees);
    // Radians; the axis is scaled to unit length first (unguarded).
    void SetToAxisRotationRad(const zVECTOR3& axis, float radians);

    zVECTOR3 GetAxisX() const { return {m[0][0], m[1][0], m[2][0]}; }
    zVECTOR3 GetAxisY() const { return {m[0][1], m[1][1], m[2][1]}; }
    zVECTOR3 GetAxisZ() const { return {m[0][2], m[1][2], m[2][2]}; }
    zVECTOR3 GetPosition() const { return {m[0][3], m[1][3], m[2][3]}; }
    void SetAxisX(const zVECTOR3& v) { m[0][0] = v.x; m[1][0] = v.y; m[2][0] = v.z; }
    void SetAxisY(const zVECTOR3& v) { m[0][1] = v.x; m[1][1] = v.y; m[2][1] = v.z; }
    void SetAxisZ(const zVECTOR3& v) { m[0][2] = v.x; m[1][2] = v.y; m[2][2] = v.z; }
    void SetPosition(const zVECTOR3& v) { m[0][3] = v.x; m[1][3] = v.y; m[2][3] = v.z; }
    zVECTOR4 GetRow(int row) const { return {m[row][0], m[row][1], m[row][2], m[row][3]}; }
    void SetRow(int row, const zVECTOR4& v) { m[row][0] = v.x; m[row][1] = v.y; m[row][2] = v.z; m[row][3] = v.w; }

    // The point transform without the translation column.
    zVECTOR3 TransformDirection(const zVECTOR3& v) const {
        return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
    }

    zMATRIX4 GetTransposed() const;
    // Inverse of rotation plus translation; row 3 is copied from the source.
    zMATRIX4 InverseRigid() const;
    // Gauss-Jordan with row pivoting. A singular matrix gives the partially
    // reduced identity of the column where elimination stopped.
    zMATRIX4 InverseGeneral() const;

    // Turn in place about the matrix's own axis (right-multiplication by the
    // rotation about X, Y or Z), degrees.
    void TurnAboutX(float degrees);
    void TurnAboutY(float degrees);
    void TurnAboutZ(float degrees);

    // M times diag(v.x, v.y, v.z, 1).
    void ScaleColumns(const zVECTOR3& v);
    // Orthonormal rotation part again, keeping the at axis' direction.
    void RebuildOrthonormal();
    bool IsOrthonormal() const;
    zVECTOR3 GetAxisLengths() const;
    // The rotation part with the axis scales divided out (unguarded).
    zMATRIX3 ExtractRotation() const;

    static const zMATRIX4 Identity;
};

zMATRIX4 operator*(const zMATRIX4& a, const zMATRIX4& b);
inline zVECTOR3 operator*(const zMATRIX4& a, const zVECTOR3& v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z + a.m[0][3],
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z + a.m[1][3],
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z + a.m[2][3]};
}
bool operator==(const zMATRIX4& a, const zMATRIX4& b);

// ---------------------------------------------------------------------------
// Quaternions: vector part x, y, z, scalar part w last, laid out as zVECTOR4.

class zQUATERNION : public zVECTOR4 {
public:
    zQUATERNION() = default;
    constexpr zQUATERNION(float x_, float y_, float z_, float w_) : zVECTOR4(x_, y_, z_, w_) {}
    constexpr zQUATERNION(const zVECTOR4& v) : zVECTOR4(v) {}

    void Normalize();

    // Writes rows and columns 0 to 2 of the matrix; the rest stays.
    void ToMatrix(zMATRIX4& matrix) const;
    void FromMatrix(const zMATRIX4& matrix);
    void FromMatrix3(const zMATRIX3& matrix);
    // Unit axis and angle in radians; (0, 0, 1) and 0 for no rotation.
    void ToAxisAngle(zVECTOR3& axis, float& angle) const;

    // Along the shorter arc; nearly equal quaternions give q0 for any t.
    void InterpolateSpherical(float t, const zQUATERNION& q0, const zQUATERNION& q1);
    // (1 - t) q0 +- t q1 along the shorter arc, not normalised.
    void InterpolateLinear(float t, const zQUATERNION& q0, const zQUATERNION& q1);
    // Spherical quadrangle interpolation between q0 and q1 with the inner
    // control points a and b.
    void InterpolateSquad(float t, const zQUATERNION& q0, const zQUATERNION& a, const zQUATERNION& b,
                          const zQUATERNION& q1);
    void Squad(float t, const zQUATERNION& q0, const zQUATERNION& a, const zQUATERNION& b,
               const zQUATERNION& q1) {
        InterpolateSquad(t, q0, a, b, q1);
    }
};

// ---------------------------------------------------------------------------
// A value followed smoothly over time (the mouse's horizontal movement):
// large jumps are followed up to four times faster than small ones.

struct zTValueSmoother {
    float rawValue;
    float smoothedValue;
    float timeConstant;
    int32_t enabled;

    zTValueSmoother() { Init(); }
    void Init() { rawValue = 0.0f; smoothedValue = 0.0f; timeConstant = 2.0f; enabled = 1; }
    // Takes a new raw value; with the smoother on, the value becomes the smoothed one.
    void Update(float& value);
    void Apply(float& value) { Update(value); }
};

static_assert(sizeof(zVECTOR2) == 8 && sizeof(zVECTOR3) == 12 && sizeof(zVECTOR4) == 16);
static_assert(sizeof(zQUATERNION) == 16 && sizeof(zMATRIX3) == 36 && sizeof(zMATRIX4) == 64);
static_assert(sizeof(zTValueSmoother) == 16);
