// nsILocalFile over POSIX calls. The path is kept as its native (UTF-8)
// bytes; nothing is cached, so every query sees the disk as it is now.
#ifndef OV_PLATFORM_IO_NSLOCALFILE_H_
#define OV_PLATFORM_IO_NSLOCALFILE_H_

#include <sys/stat.h>

#include "nsILocalFile.h"
#include "nsString.h"

class nsLocalFile final : public nsILocalFile {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIFILE
  NS_DECL_NSILOCALFILE

  nsLocalFile() = default;
  nsLocalFile(const nsACString& aPath, bool aFollowLinks) : mPath(aPath), mFollowLinks(aFollowLinks) {}

  const nsCString& NativePath() const { return mPath; }

 private:
  ~nsLocalFile() = default;
  nsresult Stat(struct stat* aStat, bool aFollow) const;
  // Whether the file's mode passes aTest; false when it cannot be read.
  nsresult ModeIs(PRBool* aResult, bool aFollow, bool (*aTest)(unsigned aMode));
  nsresult CheckAccess(int aMode, PRBool* aResult) const;
  // The destination of a copy or move: the new parent (or ours) plus the new
  // name (or our leaf name).
  nsresult Destination(nsIFile* aNewParentDir, const nsACString& aNewName, nsCString& aResult) const;
  // The first steps of a copy or move: this file's stat and the target path.
  nsresult StatAndDestination(nsIFile* aNewParentDir, const nsACString& aNewName, bool aFollowLinks,
                              struct stat* aStat, nsCString& aTarget) const;
  nsresult CopyInternal(nsIFile* aNewParentDir, const nsACString& aNewName, bool aFollowLinks);

  nsCString mPath;  // empty until initialised
  bool mFollowLinks = true;
};

#endif  // OV_PLATFORM_IO_NSLOCALFILE_H_
