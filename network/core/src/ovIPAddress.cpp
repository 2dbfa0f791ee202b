#include "network/core/src/ovIPAddress.h"

#include <new>

#include "nsCOMPtr.h"

#define OV_LOG_MODULE "ipaddress"

namespace {

// A port only when every character after the colon is a decimal digit;
// otherwise -1 (no port).
PRInt32 ParsePort(const nsACString& aDigits) {
  if (aDigits.IsEmpty() || aDigits.Length() > 10) return -1;
  PRInt64 value = 0;
  for (PRUint32 i = 0; i < aDigits.Length(); ++i) {
    char c = aDigits[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value > 0x7fffffff ? -1 : PRInt32(value);
}

}  // namespace

NS_IMPL_ISUPPORTS(ovIPAddress, ovIIPAddress)

// A host holding a colon (IPv6), or starting with a bracket, is written in
// brackets, so that FromString can tell the port from the address.
NS_IMETHODIMP ovIPAddress::ToString(nsACString& aText) {
  nsCString text;
  if (mHost.Contains(':') || mHost.First() == '[') {
    text.Append('[');
    text.Append(mHost);
    text.Append(']');
  } else {
    text.Assign(mHost);
  }
  if (mPort > 0) {
    text.Append(':');
    text.AppendInt(mPort);
  }
  aText.Assign(text);
  return NS_OK;
}

// Reads back every text ToString writes: "host", "host:port", "[v6]" and
// "[v6]:port". Text after the port digits leaves the port at -1.
NS_IMETHODIMP ovIPAddress::FromString(const nsACString& aText) {
  mHost.Truncate();
  mPort = -1;
  nsCString text(aText);
  PRUint32 rest = 0;
  if (text.First() == '[') {
    // The last bracket: the port behind it holds none.
    PRInt32 close = text.RFindChar(']');
    if (close < 0) return NS_OK;
    mHost.Assign(Substring(text, 1, PRUint32(close) - 1));
    rest = PRUint32(close) + 1;
    if (rest >= text.Length() || text[rest] != ':') return NS_OK;
    mPort = ParsePort(Substring(text, rest + 1));
    return NS_OK;
  }
  PRInt32 colon = text.FindChar(':');
  if (colon < 0) {
    mHost.Assign(text);
    return NS_OK;
  }
  mHost.Assign(Substring(text, 0, PRUint32(colon)));
  mPort = ParsePort(Substring(text, PRUint32(colon) + 1));
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::GetAccessible(PRBool* aAccessible) {
  NS_ENSURE_TRUE(aAccessible, NS_ERROR_INVALID_ARG);
  *aAccessible = mAccessible;
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::SetAccessible(PRBool aAccessible) {
  mAccessible = aAccessible;
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::GetHost(nsACString& aHost) {
  aHost.Assign(mHost);
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::SetHost(const nsACString& aHost) {
  mHost.Assign(aHost);
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::GetPort(PRInt32* aPort) {
  NS_ENSURE_TRUE(aPort, NS_ERROR_INVALID_ARG);
  *aPort = mPort;
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::SetPort(PRInt32 aPort) {
  mPort = aPort;
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::Equals(ovIIPAddress* aOther, PRBool* aResult) {
  NS_ENSURE_TRUE(aOther, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  nsCString mine, theirs;
  nsresult rv = ToString(mine);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aOther->ToString(theirs);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = mine.Equals(theirs);
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::EqualsHost(ovIIPAddress* aOther, PRBool* aResult) {
  NS_ENSURE_TRUE(aOther, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  nsCString theirs;
  nsresult rv = aOther->GetHost(theirs);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = mHost.Equals(theirs);
  return NS_OK;
}

NS_IMETHODIMP ovIPAddress::Clone(ovIIPAddress** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIPAddress> copy = new (std::nothrow) ovIPAddress();
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  copy->mHost = mHost;
  copy->mPort = mPort;
  copy->mAccessible = mAccessible;
  *aResult = copy.forget().take();
  return NS_OK;
}
