// zCMgcEigenD: eigenvalues and eigenvectors of a small symmetric matrix
// (tridiagonal reduction, then the QL method with implicit shifts). Errors
// are appended as lines to "eigen.err" in the per-user state folder.
#pragma once

#include <string>
#include <vector>

class zCMgcEigenD {
public:
    enum { zERR_SIZE = 1, zERR_ALLOC = 2, zERR_QL = 4 };

    explicit zCMgcEigenD(int n);

    int GetSize() const { return size; }
    double& Matrix(int row, int col) { return matrix[static_cast<size_t>(row * size + col)]; }
    double GetEigenvalue(int i) const { return diagonal[static_cast<size_t>(i)]; }
    // Column col of the solved matrix is the eigenvector of eigenvalue col.
    double GetEigenvector(int row, int col) const { return matrix[static_cast<size_t>(row * size + col)]; }
    int GetErrors() const { return errors; }

    // 3 x 3: Householder reduction, then QL.
    void Solve3();
    void Tridiagonalize3();
    void DiagonalizeQL();

    // Where error lines go: "eigen.err" in the per-user state folder.
    static std::string GetErrorFile();

private:
    friend struct zCMgcEigenDTestAccess;
    // A file in place of the state folder's (empty: none), and the
    // iterations allowed per eigenvalue (30).
    static std::string errorFileOverride;
    static int maxIterations;

    void ReportError(int code);

    int size = 0;
    std::vector<double> matrix;
    std::vector<double> diagonal;
    std::vector<double> subdiagonal;
    int errors = 0;
};
