#pragma once

// The engine's sine, cosine, arc sine, arc tangent and exponential. The C libraries' own differ in
// the last bits between systems (Windows' runtime is another implementation than glibc) and even
// between processors (glibc picks fused multiply-add code on processors that have it), and those
// bits reach the scores through distances, bearings and fades. So the engine uses one
// implementation compiled into the program, musl's (third_party/musl-math), with the same bits
// everywhere. Square root and remainder need none: IEEE 754 defines their results exactly.

#include <velmaro_musl_math.h>

namespace velmaro::portable {

inline double sin(double x) noexcept {
  return velmaro_musl_sin(x);
}
inline double cos(double x) noexcept {
  return velmaro_musl_cos(x);
}
inline double asin(double x) noexcept {
  return velmaro_musl_asin(x);
}
inline double atan2(double y, double x) noexcept {
  return velmaro_musl_atan2(y, x);
}
inline double exp(double x) noexcept {
  return velmaro_musl_exp(x);
}

}  // namespace velmaro::portable
