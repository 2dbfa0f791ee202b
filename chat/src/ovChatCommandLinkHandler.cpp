/*
 * Splits a chat link into a target and a command number and hands both to the chat user interface.
 * NewURI wraps the spec in a simple URI; NewChannel later takes that URI's path, has ParsePath
 * split it and passes the two parts on. NewChannel returns a failure code even after a delivered
 * click.
 */
#include "chat/src/ovChatCommandLinkHandler.h"

#include <cerrno>
#include <cstdlib>

#include "nsComponentManagerUtils.h"
#include "nsIURI.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "ovIChatUIService.h"
#include "ovILexicalAnalyzer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "chat"

NS_IMPL_ISUPPORTS(ovChatCommandLinkHandler, nsIProtocolHandler)

NS_IMETHODIMP ovChatCommandLinkHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral(OV_CHAT_LINK_SCHEME);
  return NS_OK;
}

NS_IMETHODIMP ovChatCommandLinkHandler::GetDefaultPort(PRInt32* aDefaultPort) {
  NS_ENSURE_ARG_POINTER(aDefaultPort);
  *aDefaultPort = -1;
  return NS_OK;
}

NS_IMETHODIMP ovChatCommandLinkHandler::GetProtocolFlags(PRUint32* aProtocolFlags) {
  NS_ENSURE_ARG_POINTER(aProtocolFlags);
  *aProtocolFlags = URI_STD;
  return NS_OK;
}

NS_IMETHODIMP ovChatCommandLinkHandler::NewURI(const nsACString& aSpec, const char*, nsIURI*, nsIURI** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  // A simple URI keeps what follows the scheme's colon as its path, so "ovelandichat:abc/5" gives
  // ParsePath "abc/5".
  nsCOMPtr<nsIURI> uri = do_CreateInstance(NS_SIMPLEURI_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = uri->SetSpec(aSpec);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = uri.forget().take();
  return NS_OK;
}

nsresult ovChatCommandLinkHandler::ParsePath(const nsACString& aPath, nsACString& aTarget, PRInt32* aCommand) {
  NS_ENSURE_NO_OBJECT;
  nsresult rv;
  nsCOMPtr<ovILexicalAnalyzer> lexer = do_CreateInstance(OV_LEXICALANALYZER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lexer->InitWithString(aPath);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString target;
  rv = lexer->ScanPattern("%*/", target);
  NS_ENSURE_SUCCESS(rv, rv);
  // The pattern hands out what it took; the "/" itself is no part of the
  // target.
  if (!target.IsEmpty() && target.Last() == '/') target.SetLength(target.Length() - 1);
  nsCString command;
  rv = lexer->ScanPattern("%d%e", command);
  NS_ENSURE_SUCCESS(rv, rv);
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(command.get(), &end, 10);
  // 2147483648 still fits a long long and is caught by the PR_INT32_MAX test; a number too large
  // even for long long is caught through errno.
  const bool error = command.IsEmpty() || errno != 0 || !end || *end != '\0' || value < PR_INT32_MIN ||
                     value > PR_INT32_MAX;
  NS_ENSURE_TRUE_LOGGED(!error, "!(error)", NS_ERROR_CANNOT_CONVERT_DATA);
  // Both results are written only after the last check, so a failed parse leaves the caller's
  // values as they were.
  aTarget = target;
  *aCommand = PRInt32(value);
  return NS_OK;
}

NS_IMETHODIMP ovChatCommandLinkHandler::NewChannel(nsIURI* aURI, nsIChannel** aResult) {
  NS_ENSURE_ARG_POINTER(aURI);
  if (aResult) *aResult = nullptr;
  nsCString path;
  nsresult rv = aURI->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString target;
  PRInt32 command = 0;
  rv = ParsePath(path, target, &command);
  NS_ENSURE_SUCCESS(rv, rv);
  // Fetched on the first link and kept; after a failed fetch the member is still null and the next
  // link tries again.
  if (!mUIService) {
    mUIService = do_GetService(OV_CHATUISERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mUIService->PropagateLinkClick(target, command);
  // A failed delivery is only logged: the caller gets the same code either way.
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH,
                 "ovIChatUIService.propagateLinkClick returned 0x%08x, guid=%s, command=%d", unsigned(rv),
                 target.get(), command);
  }
  // Nothing is loaded for a command link.
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovChatCommandLinkHandler::AllowPort(PRInt32 aPort, const char*, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = aPort == -1 ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
