/* Stands in for musl's internal src/internal/libm.h: the part of it the copied files use, with
 * their public and internal functions renamed (velmaro_musl_*) so they never meet the C library's
 * own. Written for this copy; the .c files beside it are musl's, unchanged. */
#ifndef VELMARO_MUSL_LIBM_H
#define VELMARO_MUSL_LIBM_H

#include <float.h>
#include <math.h>
#include <stdint.h>

#include "velmaro_musl_math.h"

#if FLT_EVAL_METHOD != 0
#error "these functions are compiled for double arithmetic without excess precision"
#endif

/* These renames must follow the includes above, so that <math.h> has already declared the C
   library's functions under their usual names. From here on, definitions and calls alike get the
   new names. */
#define sin velmaro_musl_sin
#define cos velmaro_musl_cos
#define asin velmaro_musl_asin
#define atan velmaro_musl_atan
#define atan2 velmaro_musl_atan2
#define exp velmaro_musl_exp
#define __sin velmaro_musl_kernel_sin
#define __cos velmaro_musl_kernel_cos
#define __rem_pio2 velmaro_musl_rem_pio2
#define __rem_pio2_large velmaro_musl_rem_pio2_large
#define __math_oflow velmaro_musl_math_oflow
#define __math_uflow velmaro_musl_math_uflow
#define __math_xflow velmaro_musl_math_xflow

#define hidden

/* Constant switches settle the optional branches at compile time; with `issignaling_inline` fixed
   at 0, no value is treated as a signalling NaN. */
#define WANT_ROUNDING 1
#define WANT_SNAN 0
#define issignaling_inline(x) 0
#define TOINT_INTRINSICS 0

#ifdef __GNUC__
/* `!!` turns any nonzero value into 1, the value the hint expects; a condition of 4 would
   otherwise count as a miss. */
#define predict_true(x) __builtin_expect(!!(x), 1)
#define predict_false(x) __builtin_expect(x, 0)
#else
#define predict_true(x) (x)
#define predict_false(x) (x)
#endif

static inline double eval_as_double(double x)
{
	double y = x;
	return y;
}

/* The volatile store and reload keep the compiler from folding the value into later arithmetic. */
static inline double fp_barrier(double x)
{
	volatile double y = x;
	return y;
}

/* The volatile store has to happen although `y` is never read, so a calculation done only for its
   floating-point exceptions is kept. */
static inline void fp_force_eval(double x)
{
	volatile double y;
	y = x;
}

static inline void fp_force_evalf(float x)
{
	volatile float y;
	y = x;
}

/* The copied files evaluate only doubles (and a float constant in the kernels' tiny-argument paths). */
#define FORCE_EVAL(x) do {                        \
	if (sizeof(x) == sizeof(float)) {         \
		fp_force_evalf((float)(x));       \
	} else {                                  \
		fp_force_eval(x);                 \
	}                                         \
} while(0)

/* The unions reinterpret the bits without converting the number: 1.0 becomes 0x3ff0000000000000,
   and `asdouble` turns it back. */
#define asuint64(f) ((union{double _f; uint64_t _i;}){f})._i
#define asdouble(i) ((union{uint64_t _i; double _f;}){i})._f

/* For 1.0, `hi` becomes 0x3ff00000 and `lo` 0. `d` is read once, before either is written. */
#define EXTRACT_WORDS(hi,lo,d)                    \
do {                                              \
  uint64_t __u = asuint64(d);                     \
  (hi) = __u >> 32;                               \
  (lo) = (uint32_t)__u;                           \
} while (0)

#define GET_HIGH_WORD(hi,d)                       \
do {                                              \
  (hi) = asuint64(d) >> 32;                       \
} while (0)

#define GET_LOW_WORD(lo,d)                        \
do {                                              \
  (lo) = (uint32_t)asuint64(d);                   \
} while (0)

/* `hi` is widened before the shift, since shifting a 32-bit value by 32 is undefined. The cast on
   `lo` keeps a negative int from spreading its sign bits over the high word. */
#define INSERT_WORDS(d,hi,lo)                     \
do {                                              \
  (d) = asdouble(((uint64_t)(hi)<<32) | (uint32_t)(lo)); \
} while (0)

#define SET_HIGH_WORD(d,hi)                       \
  INSERT_WORDS(d, hi, (uint32_t)asuint64(d))

#define SET_LOW_WORD(d,lo)                        \
  INSERT_WORDS(d, asuint64(d)>>32, lo)

/* The renames above apply here too, so this declares `velmaro_musl_atan`. */
double atan(double);
int __rem_pio2_large(double*,double*,int,int,int);
int __rem_pio2(double,double*);
double __sin(double,double,int);
double __cos(double,double);
double __math_xflow(uint32_t, double);
double __math_uflow(uint32_t);
double __math_oflow(uint32_t);

#endif
