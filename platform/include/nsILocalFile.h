// An nsIFile on this machine's file system, component
// "@mozilla.org/file/local;1". InitWithPath takes an absolute path (a
// relative one is NS_ERROR_FILE_UNRECOGNIZED_PATH); repeated and trailing
// "/" are dropped, "." and ".." are kept until Normalize.
// AppendRelativePath adds several components ("a/b/c"; no "..", no leading
// "/"). The persistent descriptor is the native path; the relative
// descriptor is the path from another file's directory ("../x/y"), both as
// UTF-8. OpenNSPRFileDesc opens the file with NSPR flags and mode.
// A file object is used by one thread at a time.
#ifndef OV_PLATFORM_NSILOCALFILE_H_
#define OV_PLATFORM_NSILOCALFILE_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <cstdio>

#include <prio.h>

#include "nsIFile.h"

#define NS_ILOCALFILE_IID \
  { 0xa0518856, 0xf097, 0x4ecb, { 0x8a, 0x6f, 0x83, 0x85, 0x61, 0x63, 0x9c, 0xe6 } }

#define NS_LOCAL_FILE_CONTRACTID "@mozilla.org/file/local;1"
#define NS_LOCAL_FILE_CID \
  { 0x6f36015e, 0xfaea, 0x4464, { 0xa1, 0x6a, 0x96, 0x4c, 0x51, 0x40, 0x95, 0xcd } }

class nsILocalFile : public nsIFile {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ILOCALFILE_IID)

  NS_IMETHOD InitWithPath(const nsAString& aFilePath) = 0;
  NS_IMETHOD InitWithNativePath(const nsACString& aFilePath) = 0;
  NS_IMETHOD InitWithFile(nsILocalFile* aFile) = 0;
  // Whether the Exists/Is*/size/time queries follow a final symlink (they
  // do by default; the *OfLink forms never do).
  NS_IMETHOD GetFollowLinks(PRBool* aFollowLinks) = 0;
  NS_IMETHOD SetFollowLinks(PRBool aFollowLinks) = 0;
  NS_IMETHOD OpenNSPRFileDesc(PRInt32 aFlags, PRInt32 aMode, PRFileDesc** aResult) = 0;
  NS_IMETHOD OpenANSIFileDesc(const char* aMode, FILE** aResult) = 0;
  NS_IMETHOD GetDiskSpaceAvailable(PRInt64* aDiskSpaceAvailable) = 0;
  NS_IMETHOD AppendRelativePath(const nsAString& aRelativeFilePath) = 0;
  NS_IMETHOD AppendRelativeNativePath(const nsACString& aRelativeFilePath) = 0;
  NS_IMETHOD GetPersistentDescriptor(nsACString& aDescriptor) = 0;
  NS_IMETHOD SetPersistentDescriptor(const nsACString& aDescriptor) = 0;
  // Showing or opening the file in a desktop shell: NS_ERROR_NOT_IMPLEMENTED
  // (there is none).
  NS_IMETHOD Reveal() = 0;
  NS_IMETHOD Launch() = 0;
  NS_IMETHOD GetRelativeDescriptor(nsILocalFile* aFromFile, nsACString& aResult) = 0;
  NS_IMETHOD SetRelativeDescriptor(nsILocalFile* aFromFile, const nsACString& aRelativeDesc) = 0;
};

#define NS_DECL_NSILOCALFILE                                                                 \
  NS_IMETHOD InitWithPath(const nsAString& aFilePath) override;                              \
  NS_IMETHOD InitWithNativePath(const nsACString& aFilePath) override;                       \
  NS_IMETHOD InitWithFile(nsILocalFile* aFile) override;                                     \
  NS_IMETHOD GetFollowLinks(PRBool* aFollowLinks) override;                                  \
  NS_IMETHOD SetFollowLinks(PRBool aFollowLinks) override;                                   \
  NS_IMETHOD OpenNSPRFileDesc(PRInt32 aFlags, PRInt32 aMode, PRFileDesc** aResult) override; \
  NS_IMETHOD OpenANSIFileDesc(const char* aMode, FILE** aResult) override;                   \
  NS_IMETHOD GetDiskSpaceAvailable(PRInt64* aDiskSpaceAvailable) override;                   \
  NS_IMETHOD AppendRelativePath(const nsAString& aRelativeFilePath) override;                \
  NS_IMETHOD AppendRelativeNativePath(const nsACString& aRelativeFilePath) override;         \
  NS_IMETHOD GetPersistentDescriptor(nsACString& aDescriptor) override;                      \
  NS_IMETHOD SetPersistentDescriptor(const nsACString& aDescriptor) override;                \
  NS_IMETHOD Reveal() override;                                                              \
  NS_IMETHOD Launch() override;                                                              \
  NS_IMETHOD GetRelativeDescriptor(nsILocalFile* aFromFile, nsACString& aResult) override;   \
  NS_IMETHOD SetRelativeDescriptor(nsILocalFile* aFromFile, const nsACString& aRelativeDesc) \
      override;

// A new local file for the path; aFollowLinks as SetFollowLinks.
nsresult NS_NewLocalFile(const nsAString& aPath, PRBool aFollowLinks, nsILocalFile** aResult);
nsresult NS_NewNativeLocalFile(const nsACString& aPath, PRBool aFollowLinks, nsILocalFile** aResult);

#endif  // OV_PLATFORM_NSILOCALFILE_H_
