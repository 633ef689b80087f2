/* musl's double sin, cos, asin, atan2 and exp, compiled into the program under their own names, so
 * the results are the same bits on every system and processor the program runs on. */
#ifndef VELMARO_MUSL_MATH_H
#define VELMARO_MUSL_MATH_H

#ifdef __cplusplus
extern "C" {
#endif

double velmaro_musl_sin(double x);
double velmaro_musl_cos(double x);
double velmaro_musl_asin(double x);
double velmaro_musl_atan2(double y, double x);
double velmaro_musl_exp(double x);

#ifdef __cplusplus
}
#endif

#endif
