// The scalar radicalInverse<B> for a base chosen at run time, for tests that
// loop over the bases. Defined in its own baseline object
// (radical_inverse_by_base.cpp, library dirpole_test_scalar), so that the
// gang tests, built for AVX2 + FMA, compare against the scalar arithmetic.
#pragma once

// radicalInverse<base>(n) for base 2, 3, 5, 7 or 11; 0 for any other base.
float radicalInverse(int n, int base);
