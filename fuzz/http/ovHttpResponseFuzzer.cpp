// Response bytes from any peer the client channel reaches: the head as the
// channel cuts it (through the first empty line within 1024 bytes) either
// fails as untrusted or gives a status, a length and headers the channel
// may act on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/src/ovHttpClientChannel.h"
#include "ovNetworkErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  std::string input(reinterpret_cast<const char*>(aData), aSize);
  if (input.size() > OV_HTTP_CLIENT_MAX_HEAD) input.resize(OV_HTTP_CLIENT_MAX_HEAD);
  size_t end = input.find("\r\n\r\n");
  std::string head = end == std::string::npos ? input : input.substr(0, end + 4);
  ovHttpResponseHead response;
  nsresult rv = ovHttpClientChannel::ParseHead(head, response);
  if (NS_FAILED(rv)) {
    if (rv != OV_ERROR_HTTP_BAD_RESPONSE) __builtin_trap();
    return 0;
  }
  if (end == std::string::npos) __builtin_trap();  // only a whole head parses
  if (response.mStatus < 100 || response.mStatus > 999) __builtin_trap();
  if (response.mContentLength < -1) __builtin_trap();
  if (response.mHeaders.Find("TRANSFER-ENCODING")) __builtin_trap();
  const std::string* length = response.mHeaders.Find("content-length");
  if ((length != nullptr) != (response.mContentLength >= 0)) __builtin_trap();
  if (length) {
    // Digits only, and the value they spell.
    PRUint64 value = 0;
    for (char c : *length) {
      if (c < '0' || c > '9') __builtin_trap();
      value = value * 10 + PRUint64(c - '0');
    }
    if (value != PRUint64(response.mContentLength)) __builtin_trap();
  }
  return 0;
}
