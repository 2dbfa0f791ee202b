// A file or directory by path; the object names it whether or not it
// exists. Paths are absolute. The "Native" forms take and give the path's
// bytes on disk (UTF-8 here); the others the same text in UTF-16.
//
// Append adds one path component (no "/" in it, not "..": those are
// NS_ERROR_FILE_UNRECOGNIZED_PATH; an empty one adds nothing).
// Create(type, perm) makes the file or directory and any missing parents
// (those with perm plus search permission wherever perm gives read);
// NS_ERROR_FILE_ALREADY_EXISTS when it exists. CreateUnique picks
// "name-1.ext", "name-2.ext" ... when the name is taken, and points this
// object at what it made. Remove(recursive): a non-empty directory needs
// recursive (else NS_ERROR_FILE_DIR_NOT_EMPTY); a symlink is removed, not
// followed. CopyTo/MoveTo(newParentDir, newName): a null parent means the
// same directory, an empty name the same leaf name; a missing new parent
// is made. A file copied onto a file replaces it; nothing is copied onto
// an existing directory (NS_ERROR_FILE_ALREADY_EXISTS). Copying a directory
// copies its tree (links stay links unless following them); MoveTo points
// this object at the new place. Times are
// milliseconds since 1970. Missing files: NS_ERROR_FILE_NOT_FOUND (Exists
// answers false instead). Equals compares paths; Contains(inFile,
// recursive) whether inFile lies below this directory (only directly below
// unless recursive). GetParent of "/" gives null. GetDirectoryEntries
// enumerates nsIFile (an nsILocalFile each), without "." and "..", in no
// particular order.
#ifndef OV_PLATFORM_NSIFILE_H_
#define OV_PLATFORM_NSIFILE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;

#define NS_IFILE_IID \
  { 0x9ab20e29, 0x5979, 0x410d, { 0xa7, 0x1a, 0x87, 0x0c, 0x35, 0x1c, 0x68, 0xae } }

class nsIFile : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFILE_IID)

  enum : PRUint32 { NORMAL_FILE_TYPE = 0, DIRECTORY_TYPE = 1 };

  NS_IMETHOD Append(const nsAString& aNode) = 0;
  NS_IMETHOD AppendNative(const nsACString& aNode) = 0;
  // Drops "." components, resolves ".." and follows symlinks where the
  // path exists.
  NS_IMETHOD Normalize() = 0;
  NS_IMETHOD Create(PRUint32 aType, PRUint32 aPermissions) = 0;
  NS_IMETHOD GetLeafName(nsAString& aLeafName) = 0;
  NS_IMETHOD SetLeafName(const nsAString& aLeafName) = 0;
  NS_IMETHOD GetNativeLeafName(nsACString& aLeafName) = 0;
  NS_IMETHOD SetNativeLeafName(const nsACString& aLeafName) = 0;
  NS_IMETHOD CopyTo(nsIFile* aNewParentDir, const nsAString& aNewName) = 0;
  NS_IMETHOD CopyToNative(nsIFile* aNewParentDir, const nsACString& aNewName) = 0;
  NS_IMETHOD CopyToFollowingLinks(nsIFile* aNewParentDir, const nsAString& aNewName) = 0;
  NS_IMETHOD CopyToFollowingLinksNative(nsIFile* aNewParentDir, const nsACString& aNewName) = 0;
  NS_IMETHOD MoveTo(nsIFile* aNewParentDir, const nsAString& aNewName) = 0;
  NS_IMETHOD MoveToNative(nsIFile* aNewParentDir, const nsACString& aNewName) = 0;
  NS_IMETHOD Remove(PRBool aRecursive) = 0;
  NS_IMETHOD GetPermissions(PRUint32* aPermissions) = 0;
  NS_IMETHOD SetPermissions(PRUint32 aPermissions) = 0;
  NS_IMETHOD GetPermissionsOfLink(PRUint32* aPermissions) = 0;
  NS_IMETHOD SetPermissionsOfLink(PRUint32 aPermissions) = 0;
  NS_IMETHOD GetLastModifiedTime(PRInt64* aTime) = 0;
  NS_IMETHOD SetLastModifiedTime(PRInt64 aTime) = 0;
  NS_IMETHOD GetLastModifiedTimeOfLink(PRInt64* aTime) = 0;
  NS_IMETHOD SetLastModifiedTimeOfLink(PRInt64 aTime) = 0;
  NS_IMETHOD GetFileSize(PRInt64* aFileSize) = 0;
  NS_IMETHOD SetFileSize(PRInt64 aFileSize) = 0;
  NS_IMETHOD GetFileSizeOfLink(PRInt64* aFileSize) = 0;
  // Where a symlink points (as stored in the link); NS_ERROR_FILE_INVALID_PATH
  // for a file that is not a link.
  NS_IMETHOD GetTarget(nsAString& aTarget) = 0;
  NS_IMETHOD GetNativeTarget(nsACString& aTarget) = 0;
  NS_IMETHOD GetPath(nsAString& aPath) = 0;
  NS_IMETHOD GetNativePath(nsACString& aPath) = 0;
  NS_IMETHOD Exists(PRBool* aResult) = 0;
  NS_IMETHOD IsWritable(PRBool* aResult) = 0;
  NS_IMETHOD IsReadable(PRBool* aResult) = 0;
  NS_IMETHOD IsExecutable(PRBool* aResult) = 0;
  // A leaf name starting with ".".
  NS_IMETHOD IsHidden(PRBool* aResult) = 0;
  NS_IMETHOD IsDirectory(PRBool* aResult) = 0;
  NS_IMETHOD IsFile(PRBool* aResult) = 0;
  NS_IMETHOD IsSymlink(PRBool* aResult) = 0;
  // Neither a file nor a directory (a device, a socket, a FIFO).
  NS_IMETHOD IsSpecial(PRBool* aResult) = 0;
  NS_IMETHOD CreateUnique(PRUint32 aType, PRUint32 aPermissions) = 0;
  NS_IMETHOD Clone(nsIFile** aResult) = 0;
  NS_IMETHOD Equals(nsIFile* aInFile, PRBool* aResult) = 0;
  NS_IMETHOD Contains(nsIFile* aInFile, PRBool aRecursive, PRBool* aResult) = 0;
  NS_IMETHOD GetParent(nsIFile** aParent) = 0;
  NS_IMETHOD GetDirectoryEntries(nsISimpleEnumerator** aEntries) = 0;
};

#define NS_DECL_NSIFILE                                                                      \
  NS_IMETHOD Append(const nsAString& aNode) override;                                        \
  NS_IMETHOD AppendNative(const nsACString& aNode) override;                                 \
  NS_IMETHOD Normalize() override;                                                           \
  NS_IMETHOD Create(PRUint32 aType, PRUint32 aPermissions) override;                         \
  NS_IMETHOD GetLeafName(nsAString& aLeafName) override;                                     \
  NS_IMETHOD SetLeafName(const nsAString& aLeafName) override;                               \
  NS_IMETHOD GetNativeLeafName(nsACString& aLeafName) override;                              \
  NS_IMETHOD SetNativeLeafName(const nsACString& aLeafName) override;                        \
  NS_IMETHOD CopyTo(nsIFile* aNewParentDir, const nsAString& aNewName) override;             \
  NS_IMETHOD CopyToNative(nsIFile* aNewParentDir, const nsACString& aNewName) override;      \
  NS_IMETHOD CopyToFollowingLinks(nsIFile* aNewParentDir, const nsAString& aNewName) override; \
  NS_IMETHOD CopyToFollowingLinksNative(nsIFile* aNewParentDir, const nsACString& aNewName)  \
      override;                                                                              \
  NS_IMETHOD MoveTo(nsIFile* aNewParentDir, const nsAString& aNewName) override;             \
  NS_IMETHOD MoveToNative(nsIFile* aNewParentDir, const nsACString& aNewName) override;      \
  NS_IMETHOD Remove(PRBool aRecursive) override;                                             \
  NS_IMETHOD GetPermissions(PRUint32* aPermissions) override;                                \
  NS_IMETHOD SetPermissions(PRUint32 aPermissions) override;                                 \
  NS_IMETHOD GetPermissionsOfLink(PRUint32* aPermissions) override;                          \
  NS_IMETHOD SetPermissionsOfLink(PRUint32 aPermissions) override;                           \
  NS_IMETHOD GetLastModifiedTime(PRInt64* aTime) override;                                   \
  NS_IMETHOD SetLastModifiedTime(PRInt64 aTime) override;                                    \
  NS_IMETHOD GetLastModifiedTimeOfLink(PRInt64* aTime) override;                             \
  NS_IMETHOD SetLastModifiedTimeOfLink(PRInt64 aTime) override;                              \
  NS_IMETHOD GetFileSize(PRInt64* aFileSize) override;                                       \
  NS_IMETHOD SetFileSize(PRInt64 aFileSize) override;                                        \
  NS_IMETHOD GetFileSizeOfLink(PRInt64* aFileSize) override;                                 \
  NS_IMETHOD GetTarget(nsAString& aTarget) override;                                         \
  NS_IMETHOD GetNativeTarget(nsACString& aTarget) override;                                  \
  NS_IMETHOD GetPath(nsAString& aPath) override;                                             \
  NS_IMETHOD GetNativePath(nsACString& aPath) override;                                      \
  NS_IMETHOD Exists(PRBool* aResult) override;                                               \
  NS_IMETHOD IsWritable(PRBool* aResult) override;                                           \
  NS_IMETHOD IsReadable(PRBool* aResult) override;                                           \
  NS_IMETHOD IsExecutable(PRBool* aResult) override;                                         \
  NS_IMETHOD IsHidden(PRBool* aResult) override;                                             \
  NS_IMETHOD IsDirectory(PRBool* aResult) override;                                          \
  NS_IMETHOD IsFile(PRBool* aResult) override;                                               \
  NS_IMETHOD IsSymlink(PRBool* aResult) override;                                            \
  NS_IMETHOD IsSpecial(PRBool* aResult) override;                                            \
  NS_IMETHOD CreateUnique(PRUint32 aType, PRUint32 aPermissions) override;                   \
  NS_IMETHOD Clone(nsIFile** aResult) override;                                              \
  NS_IMETHOD Equals(nsIFile* aInFile, PRBool* aResult) override;                             \
  NS_IMETHOD Contains(nsIFile* aInFile, PRBool aRecursive, PRBool* aResult) override;        \
  NS_IMETHOD GetParent(nsIFile** aParent) override;                                          \
  NS_IMETHOD GetDirectoryEntries(nsISimpleEnumerator** aEntries) override;

#endif  // OV_PLATFORM_NSIFILE_H_
