/*
 * Translates the two kinds of system error code into nsresult values, so that callers can return
 * one type of result. The two functions share no state: one is handed an errno value, the other
 * fetches the NSPR error itself. Either must be used right after the failing call, since a later
 * call can replace the code. A code without a case becomes NS_ERROR_FAILURE.
 */
#include "nsIOErrors.h"

#include <cerrno>

nsresult NS_ErrorForErrno(int aErrno) {
  switch (aErrno) {
    // Zero maps to success, so pass errno only after a call has reported failure.
    case 0:
      return NS_OK;
    case ENOENT:
      return NS_ERROR_FILE_NOT_FOUND;
    // The NSPR switch below answers the same condition with NS_ERROR_FILE_NOT_DIRECTORY, so a
    // caller fed by both must test for both.
    case ENOTDIR:
      return NS_ERROR_FILE_DESTINATION_NOT_DIR;
    case EISDIR:
      return NS_ERROR_FILE_IS_DIRECTORY;
    case EEXIST:
      return NS_ERROR_FILE_ALREADY_EXISTS;
    case ENOTEMPTY:
      return NS_ERROR_FILE_DIR_NOT_EMPTY;
    // The two refusals merge here; a caller that must tell them apart has to look at errno itself.
    case EACCES:
    case EPERM:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case EROFS:
      return NS_ERROR_FILE_READ_ONLY;
    case ENOSPC:
    case EDQUOT:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case EFBIG:
      return NS_ERROR_FILE_TOO_BIG;
    case ENAMETOOLONG:
      return NS_ERROR_FILE_NAME_TOO_LONG;
    case ELOOP:
      return NS_ERROR_FILE_UNRESOLVABLE_SYMLINK;
    case EXDEV:
      return NS_ERROR_FILE_COPY_OR_MOVE_FAILED;
    case EINVAL:
      return NS_ERROR_INVALID_ARG;
    case ENOMEM:
      return NS_ERROR_OUT_OF_MEMORY;
    case EOPNOTSUPP:
      return NS_ERROR_NOT_IMPLEMENTED;
    case EBUSY:
    case ETXTBSY:
      return NS_ERROR_FILE_IS_LOCKED;
    default:
      return NS_ERROR_FAILURE;
  }
}

nsresult NS_ErrorAccordingToNSPR() {
  switch (PR_GetError()) {
    case PR_WOULD_BLOCK_ERROR:
      return NS_BASE_STREAM_WOULD_BLOCK;
    case PR_FILE_NOT_FOUND_ERROR:
      return NS_ERROR_FILE_NOT_FOUND;
    case PR_READ_ONLY_FILESYSTEM_ERROR:
      return NS_ERROR_FILE_READ_ONLY;
    case PR_NOT_DIRECTORY_ERROR:
      return NS_ERROR_FILE_NOT_DIRECTORY;
    case PR_IS_DIRECTORY_ERROR:
      return NS_ERROR_FILE_IS_DIRECTORY;
    case PR_LOOP_ERROR:
      return NS_ERROR_FILE_UNRESOLVABLE_SYMLINK;
    case PR_FILE_EXISTS_ERROR:
      return NS_ERROR_FILE_ALREADY_EXISTS;
    case PR_FILE_IS_LOCKED_ERROR:
      return NS_ERROR_FILE_IS_LOCKED;
    case PR_FILE_TOO_BIG_ERROR:
      return NS_ERROR_FILE_TOO_BIG;
    case PR_NO_DEVICE_SPACE_ERROR:
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case PR_NAME_TOO_LONG_ERROR:
      return NS_ERROR_FILE_NAME_TOO_LONG;
    case PR_DIRECTORY_NOT_EMPTY_ERROR:
      return NS_ERROR_FILE_DIR_NOT_EMPTY;
    case PR_NO_ACCESS_RIGHTS_ERROR:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case PR_OUT_OF_MEMORY_ERROR:
      return NS_ERROR_OUT_OF_MEMORY;
    case PR_INVALID_ARGUMENT_ERROR:
      return NS_ERROR_INVALID_ARG;
    // A zero NSPR error also lands here, unlike errno 0 above.
    default:
      return NS_ERROR_FAILURE;
  }
}
