// The class breaks of a graduated map.
#include "tools/vexa/base/class_breaks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vexa {

double Quantile(std::vector<double>& v, double q) {
    const auto k = static_cast<std::size_t>(std::floor(q * static_cast<double>(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

double Resolution(const std::vector<double>& values) {
    // The finest step any value needs, looked at on up to a few thousand of them.
    const std::size_t every = std::max<std::size_t>(1, values.size() / 4000);
    int decimals = -1;
    bool any = false;
    for (std::size_t i = 0; i < values.size(); i += every) {
        const double v = values[i];
        if (!std::isfinite(v)) continue;
        any = true;
        int d = std::max(decimals, 0);
        for (double scale = std::pow(10.0, d); d < 6; ++d, scale *= 10) {
            const double x = std::fabs(v) * scale;
            if (std::fabs(x - std::round(x)) <= 1e-6 * std::max(1.0, x)) break;
        }
        decimals = std::max(decimals, d);
    }
    return any ? std::pow(10.0, -decimals) : 0.0;
}

int DecimalsOf(double step) {
    if (!(step > 0) || step >= 1) return 0;
    return static_cast<int>(std::lround(std::ceil(-std::log10(step) - 1e-9)));
}

void RoundBreaks(double& lo, double& hi, double resolution, int classes) {
    if (classes <= 0) return;
    const double span = hi - lo;
    // A step finer than about a twentieth of a class shows nothing but noise.
    double step = resolution;
    if (span > 0) {
        const double fine = std::pow(10.0, std::floor(std::log10(span / classes / 2)));
        if (!(step >= fine)) step = fine;
    } else if (!(step > 0)) {
        step = lo != 0 ? std::pow(10.0, std::floor(std::log10(std::fabs(lo))) - 2) : 1;
    }
    const double low = std::floor(lo / step + 1e-9) * step;
    const double width = std::max(1.0, std::ceil((hi - low) / classes / step - 1e-9)) * step;
    // Whole multiples of the step, printed without the binary fraction's tail.
    hi = std::round((low + width * classes) / step) * step;
    lo = std::round(low / step) * step;
}

}  // namespace vexa
