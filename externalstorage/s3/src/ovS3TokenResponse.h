// Reads an UploadResponse or DownloadResponse of the external-storage
// manager into the request key it answers and the token it grants.
//
//   SourceURI   the key: SourceURI + "#upload" or "#download"
//   Granted     false: OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, no token
//   Uploaded    (uploads only, when granted) true: a token with empty
//               texts and no headers, OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED
//   ServiceURL, Location
//   HeaderName<i>, HeaderValue<i>
//               from 0 up to the first missing name; a name without its
//               value fails the response
//
// Parse answers NS_OK once the key is read (even when the response then
// fails: the status says how, so the waiting request can be ended) and a
// failure when there is no key to match. Every text is outside input: one
// with CR, LF or NUL fails the response, as does a key that has no
// pending request (NS_ERROR_UNEXPECTED, from aFindSource). Any thread;
// the packet is only read.
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3TOKENRESPONSE_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3TOKENRESPONSE_H_

#include <functional>

#include "externalstorage/s3/src/ovS3Token.h"
#include "nsCOMPtr.h"
#include "nsString.h"

class ovIXmlPacket;

#define OV_S3_UPLOAD_KEY_SUFFIX "#upload"
#define OV_S3_DOWNLOAD_KEY_SUFFIX "#download"

class ovS3TokenResponse {
 public:
  struct Result {
    nsCString mKey;
    nsRefPtr<ovS3Token> mToken;  // null unless granted
    nsresult mStatus = NS_ERROR_UNEXPECTED;
  };
  // The external source the request for aKey was made for; null when no
  // request for it is pending.
  using SourceFinder = std::function<nsCOMPtr<ovIExternalSource>(const nsACString& aKey)>;

  static nsresult Parse(ovIXmlPacket* aPacket, bool aUpload, const SourceFinder& aFindSource, Result* aResult);

  // The key of a request for aSourceUri.
  static nsCString Key(const nsACString& aSourceUri, bool aUpload);
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3TOKENRESPONSE_H_
