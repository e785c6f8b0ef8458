#pragma once

namespace quelmar::control {

/// The largest degree findPolyRoots accepts; its work arrays are fixed at this size, so
/// it never allocates.
constexpr int MAXDEGREE = 100;

/// All roots of the real polynomial coefficients[0] x^degree + ... + coefficients[degree]
/// (highest power first). realParts and imagParts hold at least degree entries; root i
/// is stored at index i: the roots at the origin first, then the others in the order
/// found, a complex pair in adjacent entries with the positive imaginary part first.
/// On return degree is unchanged when every root was found; -1 when it exceeded
/// MAXDEGREE or was negative, or an array is missing; 0 when the leading coefficient is
/// zero or a coefficient is not finite; the number of roots found (which occupy the
/// first entries) when the iteration did not converge. Each failure is logged, none is
/// thrown. Allocates nothing; any thread.
void findPolyRoots(const double* coefficients, int& degree, double* realParts, double* imagParts);

}  // namespace quelmar::control
