/*
 * Builds a repeatable list of gains in three parts: fixed values, a grid with its neighbours, and
 * seeded random ones.
 */
#include "test_gains.h"

#include <cmath>
#include <cstdint>
#include <random>

#include "shared/bit_cast.h"

std::vector<double> test_gains(int step, int random_count) {
  std::vector<double> gains = {0.0, 1.0, 0.5, 0.25, 0.75, bit_cast<double>(uint64_t{0x3FD3333333333333}),
                               1e-12, 0.001};
  // The step must be at least 1 for the loop to advance properly: 16384 visits k = 1 and 16385,
  // giving six gains. Dividing by 2^15 is exact in a double.
  for (int k = 1; k < 32768; k += step) {
    const double g = k / 32768.0;
    gains.push_back(g);
    gains.push_back(std::nextafter(g, 0.0));
    gains.push_back(std::nextafter(g, 1.0));
  }
  std::mt19937_64 random(2026);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int i = 0; i < random_count; ++i) gains.push_back(uniform(random));
  return gains;
}
