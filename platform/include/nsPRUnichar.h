// PRUnichar is char16_t, so that u"" literals are platform strings. NSPR
// declares PRUnichar too unless this comes first: every header that
// includes NSPR includes this before it, and the build forces it into
// every translation unit (see platform/CMakeLists.txt). Programs outside
// include a platform header before any NSPR header of their own.
#ifndef OV_PLATFORM_NSPRUNICHAR_H_
#define OV_PLATFORM_NSPRUNICHAR_H_
#ifdef __cplusplus
#ifndef __PRUNICHAR__
#define __PRUNICHAR__
#endif
typedef char16_t PRUnichar;
#endif
#endif  // OV_PLATFORM_NSPRUNICHAR_H_
