#pragma once
// The classes a map colours a channel's values in, shared by the report's maps and the
// store's default layer styles: the step values are recorded in, breaks rounded to it, and
// the colours of the classes.

#include <vector>

namespace vexa {

// The classes of a graduated map and their colours, low to high (a perceptually even ramp
// from dark violet to yellow, legible to the colour-blind).
inline constexpr int kMapClasses = 9;
inline constexpr const char* kMapPalette[kMapClasses] = {"#440154", "#472d7b", "#3b528b", "#2c728e", "#21918c",
                                                         "#28ae80", "#5ec962", "#addc30", "#fde725"};

// The value at fraction q (0..1) of the values (nearest rank); reorders them.
double Quantile(std::vector<double>& values, double q);
// The step a channel's values are recorded in: the largest power of ten (from 1e-6 to 1)
// every value is a whole multiple of; 0 without values.
double Resolution(const std::vector<double>& values);
// The digits after the point a step shows in (0 for a step of 1 or more).
int DecimalsOf(double step);
// [lo, hi] cut into classes of equal width whose breaks are whole multiples of the
// resolution: lo rounded down, the class width up (a resolution of 0 or one finer than a
// twentieth of a class takes the power of ten below half a class).
void RoundBreaks(double& lo, double& hi, double resolution, int classes);

}  // namespace vexa
