// Test signals and measures for the voice tests: tones, speech-like noise, energy and the best
// normalised cross-correlation over a range of lags.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace olm::test {

inline std::vector<int16_t> sine(size_t n, double freq, unsigned rate, double amplitude) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = int16_t(amplitude * std::sin(2 * M_PI * freq * double(i) / rate));
  return out;
}

// Noise shaped like speech: a sum of slowly wandering tones with a syllable-rate envelope.
inline std::vector<int16_t> babble(size_t n, unsigned rate, uint32_t seed = 1) {
  std::vector<int16_t> out(n);
  double ph[4] = {0, 0, 0, 0};
  const double base[4] = {180, 520, 1300, 2600};
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = double(i) / rate;
    double v = 0;
    for (int k = 0; k < 4; ++k) {
      const double f = base[k] * (1 + 0.2 * std::sin(2 * M_PI * (0.7 + 0.3 * k) * t));
      ph[k] += 2 * M_PI * f / rate;
      v += std::sin(ph[k]) / (k + 1);
    }
    v += (double((seed >> 9) & 0xFFFF) / 65536.0 - 0.5) * 0.3;
    const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 4 * t);
    out[i] = int16_t(v * env * 9000);
  }
  return out;
}

inline double energy(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return e;
}

// The best normalised correlation of b against a, for b lagging a by 0 ... max_lag samples; the
// lag found goes to *lag_out.
inline double best_correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t max_lag,
                               size_t* lag_out = nullptr) {
  double best = 0;
  for (size_t lag = 0; lag <= max_lag && lag < b.size(); ++lag) {
    const size_t n = std::min(a.size(), b.size() - lag);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      ab += double(a[i]) * b[i + lag];
      aa += double(a[i]) * a[i];
      bb += double(b[i + lag]) * b[i + lag];
    }
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (c > best) {
      best = c;
      if (lag_out) *lag_out = lag;
    }
  }
  return best;
}

}  // namespace olm::test
