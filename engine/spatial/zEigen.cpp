/*
 * Finds the eigenvalues and eigenvectors of a symmetric 3x3 matrix. Solve3 first reduces the
 * matrix to tridiagonal form, then removes the remaining off-diagonal terms by repeated rotations.
 * The input is overwritten: afterwards column k of the matrix is the eigenvector for diagonal[k],
 * and no step sorts the values. Failures are collected in `errors` and, where a path is available,
 * appended to a log file.
 */
#include "engine/spatial/zEigen.h"

#include "platform/fs/fs.h"
#include "platform/system/system.h"

#include <cmath>
#include <cstdio>

std::string zCMgcEigenD::errorFileOverride;
int zCMgcEigenD::maxIterations = 30;

std::string zCMgcEigenD::GetErrorFile() {
    if (!errorFileOverride.empty()) return errorFileOverride;
    const std::string dir = plat::StateDirectory();
    if (dir.empty()) return {};
    return dir + "/eigen.err";
}

zCMgcEigenD::zCMgcEigenD(int n) {
    if (n <= 1) {
        ReportError(zERR_SIZE);
        return;
    }
    size = n;
    matrix.assign(static_cast<size_t>(n * n), 0.0);
    diagonal.assign(static_cast<size_t>(n), 0.0);
    subdiagonal.assign(static_cast<size_t>(n), 0.0);
}

void zCMgcEigenD::ReportError(int code) {
    static const char* const messages[] = {"invalid matrix size", "allocation failed",
                                           "QL algorithm - exceeded maximum iterations"};
    // The lowest set bit picks the message, so code 4 selects the third and code 6 logs only the
    // second. A code with none of the three low bits is still kept in `errors` but not logged.
    int bit = 0;
    while (bit < 3 && !(code & (1 << bit))) ++bit;
    errors |= code;
    if (bit >= 3) return;
    const std::string path = GetErrorFile();
    if (path.empty()) return;
    if (std::FILE* file = plat::fs::OpenStream(path, "ab")) {
        std::fprintf(file, "zCMgcEigenD: %s\n", messages[bit]);
        std::fclose(file);
    }
}

void zCMgcEigenD::Solve3() {
    // Any other size returns with no error recorded.
    if (size != 3) return;
    Tridiagonalize3();
    DiagonalizeQL();
}

void zCMgcEigenD::Tridiagonalize3() {
    if (size != 3) return;
    // Only the upper triangle is read, and it is copied first because the matrix is later
    // overwritten with the basis.
    const double a = Matrix(0, 0);
    double b = Matrix(0, 1), c = Matrix(0, 2);
    const double d = Matrix(1, 1), e = Matrix(1, 2), f = Matrix(2, 2);
    double* D = diagonal.data();
    double* E = subdiagonal.data();
    D[0] = a;
    E[2] = 0.0;
    // A reflection in the last two axes clears the corner term. For a = 0, b = 3, c = 4, d = 1, e
    // = 0, f = 2, ell is 5 and q is 0.8, giving D = 0, 1.64, 1.36 and E = 5, -0.48; the sum of the
    // diagonal stays 3.
    if (c != 0.0) {
        const double ell = std::sqrt(b * b + c * c);
        b /= ell;
        c /= ell;
        const double q = 2.0 * b * e + c * (f - d);
        D[1] = d + c * q;
        D[2] = f - c * q;
        E[0] = ell;
        E[1] = e - b * q;
        const double rows[3][3] = {{1, 0, 0}, {0, b, c}, {0, c, -b}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) Matrix(r, k) = rows[r][k];
    } else {
        D[1] = d;
        D[2] = f;
        E[0] = b;
        E[1] = e;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) Matrix(r, k) = r == k ? 1.0 : 0.0;
    }
}

void zCMgcEigenD::DiagonalizeQL() {
    const int n = size;
    double* D = diagonal.data();
    double* E = subdiagonal.data();
    for (int i0 = 0; i0 < n; ++i0) {
        int iteration = 0;
        for (;;) {
            int i2 = i0;
            for (; i2 <= n - 2; ++i2) {
                const double dd = std::fabs(D[i2]) + std::fabs(D[i2 + 1]);
                // The coupling counts as zero once adding it to its neighbours no longer changes
                // their sum in double precision.
                if (std::fabs(E[i2]) + dd == dd) break;
            }
            if (i2 > n - 2) i2 = n - 1;
            if (i2 == i0) break;
            // The count restarts for each eigenvalue. On failure the matrix and diagonal are left
            // partly reduced.
            if (iteration++ >= maxIterations) {
                ReportError(zERR_QL);
                return;
            }
            // E[i0] is not zero here, or the search above would have stopped at i0. Giving r the
            // sign of g avoids cancellation in the shift. For the block D = 2, 2 with E = 1, g
            // becomes 1 and a single sweep yields the eigenvalues 1 and 3.
            double g = (D[i0 + 1] - D[i0]) / (2.0 * E[i0]);
            double r = std::sqrt(g * g + 1.0);
            g = D[i2] - D[i0] + E[i0] / (g < 0.0 ? g - r : g + r);
            double s = 1.0, c = 1.0, p = 0.0;
            for (int i3 = i2 - 1; i3 >= i0; --i3) {
                const double f = s * E[i3];
                const double b = c * E[i3];
                // Dividing the smaller magnitude by the larger keeps the square from overflowing.
                if (std::fabs(g) <= std::fabs(f)) {
                    c = g / f;
                    r = std::sqrt(c * c + 1.0);
                    E[i3 + 1] = f * r;
                    s = 1.0 / r;
                    c *= s;
                } else {
                    s = f / g;
                    r = std::sqrt(s * s + 1.0);
                    E[i3 + 1] = g * r;
                    c = 1.0 / r;
                    s *= c;
                }
                g = D[i3 + 1] - p;
                r = (D[i3] - g) * s + 2.0 * c * b;
                p = s * r;
                D[i3 + 1] = g + p;
                g = c * r - b;
                // The same rotation is applied to the two matching columns, which keeps each
                // vector paired with its diagonal entry.
                for (int k = 0; k < n; ++k) {
                    const double h = Matrix(k, i3 + 1);
                    Matrix(k, i3 + 1) = s * Matrix(k, i3) + c * h;
                    Matrix(k, i3) = c * Matrix(k, i3) - s * h;
                }
            }
            D[i0] -= p;
            E[i0] = g;
            E[i2] = 0.0;
        }
    }
}
