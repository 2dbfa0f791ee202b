// Request bytes from any peer on the shared port: recognition gives a
// known verdict, and a head that parses holds only what the server may
// act on (a sound target, single-line texts, a body within the pipe).
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/src/ovHttpServer.h"
#include "http/src/ovHttpServerChannel.h"
#include "http/src/ovHttpServerEventSink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const char* bytes = reinterpret_cast<const char*>(aData);
  PRUint32 verdict = ovHttpServer::RecognizeBytes(bytes, PRUint32(aSize));
  if (verdict > OV_PROTOCOL_ACCEPT) __builtin_trap();

  // The head as the channel cuts it: through the first empty line.
  std::string input(bytes, aSize);
  size_t end = input.find("\r\n\r\n");
  std::string head = end == std::string::npos ? input : input.substr(0, end + 4);
  ovHttpRequestHead request;
  int status = ovHttpServerChannel::ParseHead(head, request);
  if (status != 0 && status != 400 && status != 413 && status != 501) __builtin_trap();
  if (status == 0) {
    if (request.mMethod.empty() || request.mURI.empty() || request.mURI[0] != '/') __builtin_trap();
    if (request.mContentLength > OV_HTTP_MAX_BODY) __builtin_trap();
    for (const auto& header : request.mHeaders) {
      if (header.first.empty() || header.first.find_first_of(": \r\n") != std::string::npos) __builtin_trap();
      if (header.second.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    }
    nsCString name, value;
    ovHttpServerEventSink::SplitQuery(nsCString(request.mURI.c_str()), name, value);
    if (name.Storage().find('=') != std::string::npos || value.Storage().find('&') != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
