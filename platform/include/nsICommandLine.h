// The command line handed to the command-line handlers. Arguments are
// UTF-16; a flag is an argument "-name" ("--name" is read as "-name", and
// "--name=value" as "-name" "value"). Flag names may be given to the
// lookups with or without the leading dash; they match ASCII
// case-insensitively unless aCaseSensitive. A flag that occurs several
// times is taken one occurrence per call, first to last.
#ifndef OV_PLATFORM_NSICOMMANDLINE_H_
#define OV_PLATFORM_NSICOMMANDLINE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;

#define NS_ICOMMANDLINE_IID \
  { 0x06640194, 0x13d6, 0x47bd, { 0x81, 0x10, 0xe6, 0x09, 0x63, 0xfd, 0xa1, 0xfc } }

class nsICommandLine : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICOMMANDLINE_IID)

  enum : PRUint32 { STATE_INITIAL_LAUNCH = 0, STATE_REMOTE_AUTO = 1, STATE_REMOTE_EXPLICIT = 2 };

  NS_IMETHOD GetLength(PRInt32* aLength) = 0;
  // NS_ERROR_INVALID_ARG for an index out of range.
  NS_IMETHOD GetArgument(PRInt32 aIndex, nsAString& aResult) = 0;
  // Index of the first occurrence, -1 when absent.
  NS_IMETHOD FindFlag(const nsAString& aFlag, PRBool aCaseSensitive, PRInt32* aResult) = 0;
  // Removes the arguments aStart..aEnd, both included.
  NS_IMETHOD RemoveArguments(PRInt32 aStart, PRInt32 aEnd) = 0;
  // Whether the flag was there; its first occurrence is removed.
  NS_IMETHOD HandleFlag(const nsAString& aFlag, PRBool aCaseSensitive, PRBool* aResult) = 0;
  // The argument after the first occurrence of the flag (whatever it looks
  // like); both are removed. Absent flag: aResult void, NS_OK. The flag
  // given last, without its value: NS_ERROR_INVALID_ARG, nothing removed.
  NS_IMETHOD HandleFlagWithParam(const nsAString& aFlag, PRBool aCaseSensitive, nsAString& aResult) = 0;
  NS_IMETHOD GetState(PRUint32* aState) = 0;
  NS_IMETHOD GetPreventDefault(PRBool* aPreventDefault) = 0;
  NS_IMETHOD SetPreventDefault(PRBool aPreventDefault) = 0;
  // The directory the process was started in; may be null.
  NS_IMETHOD GetWorkingDirectory(nsIFile** aResult) = 0;
  // aArgument as a file: absolute as it stands, else relative to the
  // working directory.
  NS_IMETHOD ResolveFile(const nsAString& aArgument, nsIFile** aResult) = 0;
};

#define NS_DECL_NSICOMMANDLINE                                                                     \
  NS_IMETHOD GetLength(PRInt32* aLength) override;                                                 \
  NS_IMETHOD GetArgument(PRInt32 aIndex, nsAString& aResult) override;                             \
  NS_IMETHOD FindFlag(const nsAString& aFlag, PRBool aCaseSensitive, PRInt32* aResult) override;   \
  NS_IMETHOD RemoveArguments(PRInt32 aStart, PRInt32 aEnd) override;                               \
  NS_IMETHOD HandleFlag(const nsAString& aFlag, PRBool aCaseSensitive, PRBool* aResult) override;  \
  NS_IMETHOD HandleFlagWithParam(const nsAString& aFlag, PRBool aCaseSensitive, nsAString& aResult) override; \
  NS_IMETHOD GetState(PRUint32* aState) override;                                                  \
  NS_IMETHOD GetPreventDefault(PRBool* aPreventDefault) override;                                  \
  NS_IMETHOD SetPreventDefault(PRBool aPreventDefault) override;                                   \
  NS_IMETHOD GetWorkingDirectory(nsIFile** aResult) override;                                      \
  NS_IMETHOD ResolveFile(const nsAString& aArgument, nsIFile** aResult) override;

#endif  // OV_PLATFORM_NSICOMMANDLINE_H_
