// The external-storage manager's grants, kept in an SQLite file so they
// outlive the hub process: per object (its 40-hex SourceURI) the peer that
// was granted its upload, what it announced (size, types, recipients) and
// whether its upload was reported done; and per uploaded object and peer
// how many downloads that peer reported (s3_downloads), which the
// operator reads to follow what recipients fetched.
//
// The first requester of an object owns it: a later request of another
// peer is refused, one of the owner is granted again (an answer may have
// been lost). Only the owner reports the upload done. The caller checks
// its texts first (see ovS3ManagerService); the table binds them as
// parameters, never into the SQL.
//
// Any thread: the connection is in SQLite's serialized mode, each call
// prepares its own statements, and a claim is one INSERT OR IGNORE, so two
// peers racing for one object cannot both own it.
#ifndef OV_OPERATOR_OVS3GRANTTABLE_H_
#define OV_OPERATOR_OVS3GRANTTABLE_H_

#include "mozIStorageConnection.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include <vector>

class nsIFile;

class ovS3GrantTable final {
 public:
  struct Upload {
    nsCString mSourceUri;
    PRInt64 mSize = 0;
    nsCString mResourceType;
    nsCString mMimeType;
    std::vector<nsCString> mRecipients;
  };
  enum class Claim { kGranted, kUploaded, kRefused };

  // Opens (or makes) the file and its table.
  nsresult Open(nsIFile* aFile);
  void Close() { mConnection = nullptr; }

  nsresult ClaimUpload(const Upload& aUpload, const nsACString& aRequester, Claim* aResult);
  // NS_ERROR_NOT_AVAILABLE without a grant for the object,
  // OV_ERROR_SECURITY_NOTAUTHORIZED when another peer owns it.
  nsresult MarkUploaded(const nsACString& aSourceUri, const nsACString& aRequester);
  nsresult IsUploaded(const nsACString& aSourceUri, bool* aResult);
  // Counts one download of an uploaded object by aPeer;
  // NS_ERROR_NOT_AVAILABLE (nothing kept) for an object not uploaded.
  nsresult RecordDownload(const nsACString& aSourceUri, const nsACString& aPeer);

 private:
  // The owner of the object's grant and whether it is uploaded; an empty
  // owner when nobody was granted it.
  nsresult Lookup(const nsACString& aSourceUri, nsACString& aOwner, bool* aUploaded);

  nsCOMPtr<mozIStorageConnection> mConnection;
};

#endif  // OV_OPERATOR_OVS3GRANTTABLE_H_
