// What the external-storage manager grants for one transfer: the object
// store's address (ServiceURL, the part between "http://" and the path),
// the object's path (Location) and the headers the request must carry,
// copied onto it unchanged. The request URL is "http://" + service URL +
// location. The token owns a reference to the external source it was
// asked for. Handed to the requester as the subject of its completion
// listener; it answers only nsISupports, and users cast to the class.
// Built on the thread that parsed the response and read-only afterwards,
// so any thread may read it once handed over. Header values are
// credentials of the store: never logged.
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3TOKEN_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3TOKEN_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "ovIExternalSource.h"

class ovS3Token final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  ovS3Token(const nsACString& aServiceUrl, const nsACString& aLocation, ovIExternalSource* aSource);

  // Appends one header; both lists grow or neither does.
  nsresult AddHeader(const nsACString& aName, const nsACString& aValue);
  PRUint32 GetHeaderCount() const;
  // NS_ERROR_INVALID_ARG past the last header.
  nsresult GetHeader(PRUint32 aIndex, nsACString& aName, nsACString& aValue) const;
  ovIExternalSource* GetSource() const { return mSource; }
  const nsCString& ServiceUrl() const { return mServiceUrl; }
  const nsCString& Location() const { return mLocation; }
  // "http://" + service URL + location.
  nsCString RequestUrl() const;

  // aUrl without its query or fragment, as it may be logged: a signed URL
  // carries credentials.
  static nsCString LoggableUrl(const nsACString& aUrl);
  // The stored object of aPlainLength bytes: its cipher text, whole
  // 16-byte blocks.
  static constexpr PRUint64 CipherLength(PRUint64 aPlainLength) { return (aPlainLength + 15) / 16 * 16; }

 private:
  ~ovS3Token() = default;

  nsCString mServiceUrl;
  nsCString mLocation;
  std::vector<nsCString> mHeaderNames;
  std::vector<nsCString> mHeaderValues;
  nsCOMPtr<ovIExternalSource> mSource;
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3TOKEN_H_
