// Gains that put sample x gain on, just beside, and far from whole numbers:
// where truncation after rounding is easiest to get wrong.
#pragma once

#include <vector>

// 0, 1, 0.5, 0.25, 0.75, the double just below 0.3, two tiny gains; k / 32768
// and its two neighbouring doubles for k = 1, 1 + step, ...; then
// `random_count` uniform gains in [0, 1) from a fixed seed.
std::vector<double> test_gains(int step, int random_count);
