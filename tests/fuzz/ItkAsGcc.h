// Included before the sources of the fuzz build that include ITK. ITK's compiler detection as installed knows only the compiler ITK
// was built with (GCC) and stops any other: it is read here once, with clang taken for a recent GCC; its guard keeps
// ITK's own includes from reading it again. Everything else sees clang as it is.
#if __has_include(<itk_compiler_detection.h>)
#pragma push_macro("__clang__")
#pragma push_macro("__GNUC__")
#pragma push_macro("__GNUC_MINOR__")
#undef __clang__
#undef __GNUC__
#undef __GNUC_MINOR__
#define __GNUC__ 11
#define __GNUC_MINOR__ 4
#include <itk_compiler_detection.h>
#pragma pop_macro("__GNUC_MINOR__")
#pragma pop_macro("__GNUC__")
#pragma pop_macro("__clang__")
#endif
