// Which sanitizer the build runs under, for the few places whose limits
// must leave room for its bookkeeping. gcc names them with __SANITIZE_*,
// clang with __has_feature.
#ifndef OV_CORE_SRC_OVSANITIZERS_H_
#define OV_CORE_SRC_OVSANITIZERS_H_

#if defined(__SANITIZE_ADDRESS__)
#define OV_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define OV_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(OV_ADDRESS_SANITIZER)
#define OV_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(OV_THREAD_SANITIZER)
#define OV_THREAD_SANITIZER 1
#endif
#endif

#endif  // OV_CORE_SRC_OVSANITIZERS_H_
