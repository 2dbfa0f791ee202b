// Result codes for failures of the system calls under the streams and
// files of this folder.
#ifndef OV_PLATFORM_IO_NSIOERRORS_H_
#define OV_PLATFORM_IO_NSIOERRORS_H_

#include <prerror.h>

#include "nsError.h"

// errno values (ENOENT ...).
nsresult NS_ErrorForErrno(int aErrno);
// The calling thread's NSPR error (PR_GetError()).
nsresult NS_ErrorAccordingToNSPR();

#endif  // OV_PLATFORM_IO_NSIOERRORS_H_
