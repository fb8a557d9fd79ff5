/*
 * Picks one of five template instances by a switch, since a template argument must be a
 * compile-time constant.
 */
#include "support/radical_inverse_by_base.h"

#include "scalar/qmc.h"

float radicalInverse(int n, int base) {
    switch (base) {
    case 2: return radicalInverse<2>(n);
    case 3: return radicalInverse<3>(n);
    case 5: return radicalInverse<5>(n);
    case 7: return radicalInverse<7>(n);
    case 11: return radicalInverse<11>(n);
    default: return 0.0f;
    }
}
