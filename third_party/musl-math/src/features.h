/* exp_data.h includes musl's <features.h> for its "hidden" marker: this copy links statically and
 * renames its symbols instead, so the marker is empty. The system's own header, where there is one,
 * is still read. */
#ifndef VELMARO_MUSL_FEATURES_H
#define VELMARO_MUSL_FEATURES_H
#if defined(__has_include_next)
#if __has_include_next(<features.h>)
#include_next <features.h>
#endif
#endif
#ifndef hidden
#define hidden
#endif
#endif
