// Forced into every translation unit that uses the platform (see
// platform/CMakeLists.txt): PRUnichar is char16_t, so that u"" literals are
// platform strings, whichever of NSPR or the platform is included first.
#ifndef OV_PLATFORM_NSPRUNICHAR_H_
#define OV_PLATFORM_NSPRUNICHAR_H_
#ifdef __cplusplus
#ifndef __PRUNICHAR__
#define __PRUNICHAR__
#endif
typedef char16_t PRUnichar;
#endif
#endif  // OV_PLATFORM_NSPRUNICHAR_H_
