/*
 * Holds the address, headers and source granted for one transfer. Headers are appended one by one
 * to two parallel lists, and GetHeader pairs them again by index, so AddHeader must keep both
 * lists the same length. RequestUrl joins the address parts into what is sent, and LoggableUrl
 * gives the form for logs.
 */
#include "externalstorage/s3/src/ovS3Token.h"

#include <algorithm>
#include <new>

#include "ovLog.h"

#define OV_LOG_MODULE "extstorage"

NS_IMPL_ISUPPORTS(ovS3Token, nsISupports)

ovS3Token::ovS3Token(const nsACString& aServiceUrl, const nsACString& aLocation, ovIExternalSource* aSource)
    : mServiceUrl(aServiceUrl), mLocation(aLocation), mSource(aSource) {}

nsresult ovS3Token::AddHeader(const nsACString& aName, const nsACString& aValue) {
  try {
    mHeaderNames.emplace_back(aName);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  try {
    mHeaderValues.emplace_back(aValue);
  } catch (const std::bad_alloc&) {
    // Takes the name back out, or the next header's value would pair with this name.
    mHeaderNames.pop_back();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

PRUint32 ovS3Token::GetHeaderCount() const {
  if (mHeaderNames.size() != mHeaderValues.size())
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Assertion failed: mHeaderNames.Count() == mHeaderValues.Count(), Number of items in mHeaderNames "
                 "(%u) doesn't match number of items in mHeaderValues (%u)",
                 unsigned(mHeaderNames.size()), unsigned(mHeaderValues.size()));
  return PRUint32(mHeaderNames.size());
}

nsresult ovS3Token::GetHeader(PRUint32 aIndex, nsACString& aName, nsACString& aValue) const {
  // Checks both lists, since GetHeaderCount reports the names alone even when the sizes differ.
  if (aIndex >= mHeaderNames.size() || aIndex >= mHeaderValues.size()) return NS_ERROR_INVALID_ARG;
  aName.Assign(mHeaderNames[aIndex]);
  aValue.Assign(mHeaderValues[aIndex]);
  return NS_OK;
}

nsCString ovS3Token::LoggableUrl(const nsACString& aUrl) {
  const nsCString url(aUrl);
  const char* begin = url.get();
  const char* end = begin + url.Length();
  const char* cut = std::find_if(begin, end, [](char c) { return c == '?' || c == '#'; });
  return nsCString(begin, PRUint32(cut - begin));
}

nsCString ovS3Token::RequestUrl() const {
  nsCString url("http://");
  url.Append(mServiceUrl);
  url.Append(mLocation);
  return url;
}
