/*
 * Answers a request from the current operator modes: the path is judged first, then maintenance,
 * then the reconnect dispersion, and the outcome goes out as plain text through the channel. The
 * modes object is shared and read afresh for each request to the page's path, so a change of mode
 * shows in the next answer.
 */
#include "operator/ovStatusPage.h"

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "ovIHttpServerChannel.h"

#define OV_LOG_MODULE "operator_hub"

NS_IMPL_ISUPPORTS(ovStatusPage, ovIHttpServerRequestHandler)

ovStatusPage::ovStatusPage(std::shared_ptr<ovOperatorModes> aModes) : mModes(std::move(aModes)) {}

NS_IMETHODIMP ovStatusPage::OnRequest(ovIHttpServerChannel* aChannel, const nsACString& aRequestURI,
                                      const nsACString& aName, const nsACString& aValue) {
  NS_ENSURE_ARG_POINTER(aChannel);
  std::string path(aRequestURI.BeginReading(), aRequestURI.Length());
  // Without a '?' find gives npos and substr keeps the whole path.
  path = path.substr(0, path.find('?'));
  PRInt32 status = 200;
  const char* text = "OK";
  nsCString body("online\n");
  nsresult rv;
  if (path != OV_STATUS_PAGE_PATH) {
    status = 404;
    text = "Not Found";
    body.AssignLiteral("not found\n");
  } else if (PRInt32 recheck = mModes->Maintenance(); recheck > 0) {
    // Maintenance is asked before the dispersion, so a 503 never carries the dispersion header. A
    // recheck time of 0 or below means no maintenance.
    status = 503;
    text = "Service Unavailable";
    body.AssignLiteral("maintenance\n");
    nsCString value;
    value.AppendInt(recheck);
    rv = aChannel->SetResponseHeader(nsCString("X-Recheck"), value, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (PRInt32 dispersion = mModes->ReconnectDispersion(); dispersion >= 0) {
    // 0 counts as set and is sent; only a negative value leaves the header out.
    nsCString value;
    value.AppendInt(dispersion);
    rv = aChannel->SetResponseHeader(nsCString("X-ReconnectDispersion"), value, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = aChannel->SetResponseStatus(status);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChannel->SetResponseStatusText(nsCString(text));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> stream;
  rv = NS_NewCStringInputStream(getter_AddRefs(stream), body);
  NS_ENSURE_SUCCESS(rv, rv);
  // The length must match the body the stream was made from, and the whole response has to be in
  // place before SendResponse.
  rv = aChannel->SetResponseStream(stream, nsCString("text/plain"), PRInt64(body.Length()));
  NS_ENSURE_SUCCESS(rv, rv);
  return aChannel->SendResponse();
}
