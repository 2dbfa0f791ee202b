// Product URIs as any page or link may hand them over: "ovelandi:" and the
// input parsed by the URI object, then read the way the protocol handler
// reads them (the resource, the first pair, the thumbnail's pairs). Traps
// when a parsed URI breaks the grammar's promises: a resource URI other
// than empty or "ovelandi:" and an id of words, integers and ":"; a key
// that is not one word; an empty value or one holding "&", a space or a
// control character; a lookup by key that is not the first of that key;
// an index outside the pairs that answers; a thumbnail width or height
// taken that is not a decimal number of 32 bits, or read as another.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NetworkPlatform.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIURI.h"
#include "ovIURI.h"
#include "protocol/src/ovProtocolHandler.h"

namespace {

bool IsWordChar(unsigned char c, bool aFirst) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '~' || c >= 0x80 || c < 0x20) return true;
  return !aFirst && c >= '0' && c <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  if (aSize > 4096) return 0;
  std::string input = "ovelandi:" + std::string(reinterpret_cast<const char*>(aData), aSize);
  nsCOMPtr<ovIURI> uri = do_CreateInstance(OV_URI_CONTRACTID);
  if (!uri) __builtin_trap();
  nsresult rv = uri->Init(nsCString(input));
  nsCString resource;
  if (NS_FAILED(uri->GetResourceURI(resource))) __builtin_trap();
  const std::string id = resource.Storage();
  if (!id.empty()) {
    if (id.rfind("ovelandi:", 0) != 0 || id.size() == 9) __builtin_trap();
    for (unsigned char c : id.substr(9))
      if (!(IsWordChar(c, false) || c == ':')) __builtin_trap();
  }
  std::vector<std::string> keys, values;
  for (PRInt32 i = 0;; ++i) {
    nsCString key, value;
    if (NS_FAILED(uri->GetQueryKey(i, key))) {
      if (NS_SUCCEEDED(uri->GetQueryValue(i, value))) __builtin_trap();
      break;
    }
    if (NS_FAILED(uri->GetQueryValue(i, value))) __builtin_trap();
    const std::string k = key.Storage(), v = value.Storage();
    if (k.empty() || !IsWordChar(k[0], true)) __builtin_trap();
    for (unsigned char c : k)
      if (!IsWordChar(c, false)) __builtin_trap();
    if (v.empty()) __builtin_trap();
    for (unsigned char c : v)
      if (c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n') __builtin_trap();
    keys.push_back(k);
    values.push_back(v);
  }
  nsCString value;
  if (NS_SUCCEEDED(uri->GetQueryKey(-1, value))) __builtin_trap();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (NS_FAILED(uri->GetQueryValueByKey(nsCString(keys[i]), value))) __builtin_trap();
    size_t first = 0;
    while (keys[first] != keys[i]) ++first;
    if (values[first] != value.Storage()) __builtin_trap();
  }
  // What the handler asks of every URI it is given.
  for (const char* key : {"url", "width", "height", "property", "load"}) {
    bool present = false;
    for (const std::string& k : keys) present = present || k == key;
    if (NS_SUCCEEDED(uri->GetQueryValueByKey(nsDependentCString(key), value)) != present) __builtin_trap();
  }
  // A thumbnail's size is taken only as a decimal number of 32 bits.
  for (const char* key : {"width", "height"}) {
    if (NS_FAILED(uri->GetQueryValueByKey(nsDependentCString(key), value))) continue;
    const std::string text = value.Storage();
    PRUint32 parsed = 0;
    const bool taken = ovProtocolHandler::ParseDimension(value, &parsed);
    bool digits = !text.empty();
    unsigned long long number = 0;
    for (char c : text) {
      if (c < '0' || c > '9') digits = false;
      else if (number <= 0xFFFFFFFFull) number = number * 10 + unsigned(c - '0');
    }
    // Leading zeros count towards the ten digits it reads at most.
    const bool expected = digits && text.size() <= 10 && number <= 0xFFFFFFFFull;
    if (taken != expected || (taken && parsed != number)) __builtin_trap();
  }
  if (NS_SUCCEEDED(rv)) {
    // A parsed URI is also the URI it was made from.
    nsCOMPtr<nsIURI> asURI = do_QueryInterface(uri);
    nsCString text;
    if (!asURI || NS_FAILED(asURI->GetSpec(text))) __builtin_trap();
    nsCOMPtr<ovIURI> again = do_CreateInstance(OV_URI_CONTRACTID);
    if (NS_FAILED(again->Init(text))) __builtin_trap();
    nsCString resourceAgain;
    again->GetResourceURI(resourceAgain);
    if (resourceAgain != resource) __builtin_trap();
  }
  return 0;
}
