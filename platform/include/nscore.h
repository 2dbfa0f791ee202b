// Basic types of the component platform: result codes, reference counts,
// method declaration macros. Integer types come from NSPR.
#ifndef OV_PLATFORM_NSCORE_H_
#define OV_PLATFORM_NSCORE_H_

#include "nsPRUnichar.h"  // also forced in by the build, before NSPR
#include <prtypes.h>
#include <cstddef>
#include <cstdint>

typedef PRUint32 nsresult;
typedef PRUint32 nsrefcnt;

#define NS_IMETHOD_(type) virtual type
#define NS_IMETHOD NS_IMETHOD_(nsresult)
#define NS_IMETHODIMP_(type) type
#define NS_IMETHODIMP NS_IMETHODIMP_(nsresult)
#define NS_METHOD_(type) type
#define NS_METHOD nsresult
#define NS_CALLBACK(name) nsresult (*name)
#define NS_COM
#define NS_EXPORT __attribute__((visibility("default")))
#define NS_HIDDEN __attribute__((visibility("hidden")))
#define NS_COM_GLUE

#define NS_FAILED(rv) (((nsresult)(rv)) & 0x80000000u)
#define NS_SUCCEEDED(rv) (!NS_FAILED(rv))

#endif  // OV_PLATFORM_NSCORE_H_
