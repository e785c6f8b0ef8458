#pragma once

namespace quelmar::control {

/// The largest degree findPolyRoots accepts; its work arrays are fixed at this size, so
/// it never allocates.
constexpr int MAXDEGREE = 100;

/// All roots of the real polynomial coefficients[0] x^degree + ... + coefficients[degree]
/// (highest power first). realParts and imagParts hold at least degree entries; root i
/// is stored at index i. On return degree is unchanged when every root was found, -1
/// when it exceeded MAXDEGREE, 0 when the leading coefficient is zero, and the number
/// of roots found when the iteration did not converge; each failure is logged, none is
/// thrown.
void findPolyRoots(const double* coefficients, int& degree, double* realParts, double* imagParts);

}  // namespace quelmar::control
