#include "mail/src/ovSmptClient.h"

#include "mail/src/ovMailAddress.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsISocketTransportService.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIBase64Utils.h"
#include "ovIDateTime.h"
#include "ovIMailPartHeader.h"
#include "ovIRandomGenerator.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

namespace {

constexpr PRInt32 kSmtpPort = 25;
const char kBoundaryPrefix[] = "------------";

// Appends aContents with SMTP's dot-stuffing: a "." starting a line doubled.
void AppendStuffed(const nsCString& aContents, nsACString& aOut) {
  if (aContents.IsEmpty()) return;
  nsCString text(aContents);
  if (text.First() == '.') text.Insert('.', 0);
  text.ReplaceSubstring(NS_LITERAL_CSTRING("\r\n."), NS_LITERAL_CSTRING("\r\n.."));
  aOut.Append(text);
}

// The wire form of aPart and its subparts (boundaries drawn at random),
// dot-stuffed; appended to aOut.
nsresult WritePart(ovIMailPart* aPart, nsACString& aOut) {
  nsCOMPtr<nsISimpleEnumerator> subparts;
  nsresult rv = aPart->EnumerateSubparts(getter_AddRefs(subparts));
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovIMailPart>> parts;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(subparts->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = subparts->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIMailPart> part = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    parts.push_back(part);
  }
  nsCString boundary;
  if (!parts.empty()) {
    nsCOMPtr<ovIRandomGenerator> random = do_GetService(OV_RANDOMGENERATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    boundary.AssignLiteral(kBoundaryPrefix);
    for (int i = 0; i < 12; ++i) {
      PRUint32 value = 0;
      rv = random->GetRandomInt(&value);
      NS_ENSURE_SUCCESS(rv, rv);
      boundary.Append('0');
      boundary.Append(char('0' + (value & 0xFF) % 10));
    }
    nsCOMPtr<ovIMailPartHeader> type;
    rv = aPart->GetHeader(NS_LITERAL_CSTRING("Content-Type"), getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = type->SetParameter(NS_LITERAL_CSTRING("boundary"), boundary, NS_LITERAL_CSTRING("ascii"));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsISimpleEnumerator> headers;
  rv = aPart->EnumerateHeaders(getter_AddRefs(headers));
  NS_ENSURE_SUCCESS(rv, rv);
  while (NS_SUCCEEDED(headers->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = headers->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIMailPartHeader> header = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString name, value, parameters;
    header->GetName(name);
    header->GetValue(value);
    header->GetParameters(parameters);
    aOut.Append(name);
    aOut.AppendLiteral(": ");
    aOut.Append(value);
    if (!parameters.IsEmpty()) {
      aOut.AppendLiteral("; ");
      aOut.Append(parameters);
    }
    aOut.AppendLiteral("\r\n");
  }
  aOut.AppendLiteral("\r\n");
  rv = aPart->EncodeContents();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString contents;
  aPart->GetContents(contents);
  AppendStuffed(contents, aOut);
  aOut.AppendLiteral("\r\n");
  for (auto& part : parts) {
    aOut.AppendLiteral("--");
    aOut.Append(boundary);
    aOut.AppendLiteral("\r\n");
    rv = WritePart(part, aOut);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!parts.empty()) {
    aOut.AppendLiteral("--");
    aOut.Append(boundary);
    aOut.AppendLiteral("--\r\n");
  }
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS3(ovSmptClient, ovISmtpClient, nsIInputStreamCallback, nsIOutputStreamCallback)

// --- ovISmtpClient ---

NS_IMETHODIMP ovSmptClient::Open(const nsACString& aHost, ovIMailMessage* aMail, ovISmtpClientListener* aListener) {
  NS_ENSURE_ARG(aMail);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mTransport, "!(mTransport)", NS_ERROR_ALREADY_INITIALIZED);
  mClose = false;
  mAwaitingReply = false;
  mState = kGreeting;
  mReplies.Clear();
  mOutputBuffer.Truncate();
  nsresult rv;
  nsCOMPtr<nsISocketTransportService> service = do_GetService(NS_SOCKETTRANSPORTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventTarget> target = do_QueryInterface(service, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISocketTransport> transport;
  rv = service->CreateTransport(nullptr, 0, aHost, kSmtpPort, nullptr, getter_AddRefs(transport));
  NS_ENSURE_SUCCESS(rv, rv);
  // A server silent while a reply is awaited ends the connection.
  transport->SetTimeout(nsISocketTransport::TIMEOUT_READ_WRITE, mReplyTimeout);
  nsCOMPtr<nsIInputStream> input;
  nsCOMPtr<nsIOutputStream> output;
  rv = transport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(input));
  if (NS_SUCCEEDED(rv)) rv = transport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(output));
  nsCOMPtr<nsIAsyncInputStream> asyncInput = do_QueryInterface(input);
  nsCOMPtr<nsIAsyncOutputStream> asyncOutput = do_QueryInterface(output);
  if (NS_SUCCEEDED(rv) && !(asyncInput && asyncOutput)) rv = NS_ERROR_NO_INTERFACE;
  nsCOMPtr<ovIDateTime> date;
  nsCString dateText;
  if (NS_SUCCEEDED(rv)) date = do_CreateInstance(OV_DATETIME_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = date->SetTime(PR_Now());
  if (NS_SUCCEEDED(rv)) rv = date->GetRFC822String(dateText);
  if (NS_SUCCEEDED(rv)) rv = aMail->SetHeader(NS_LITERAL_CSTRING("Date"), dateText, nullptr);
  if (NS_FAILED(rv)) {
    transport->Close(rv);
    return rv;
  }
  mTransportService = target;
  mTransport = transport;
  mInput = asyncInput;
  mOutput = asyncOutput;
  mMail = aMail;
  mListener = aListener;
  rv = WaitForInput();
  if (NS_FAILED(rv)) {
    Reports none;
    CloseInternal(rv, none);
  }
  return rv;
}

NS_IMETHODIMP ovSmptClient::Send(const nsACString& aSender, const nsACString& aRecipient, nsISupports* aContext) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mClose, "!(mClose)", NS_ERROR_NOT_INITIALIZED);
  // The addresses go into commands and header lines as they are.
  NS_ENSURE_TRUE_LOGGED(OV_IsPlainMailbox(aSender) && OV_IsPlainMailbox(aRecipient), "plain mailboxes",
                        NS_ERROR_ILLEGAL_VALUE);
  // Before Open, or once the connection has ended: nobody would report it.
  NS_ENSURE_TRUE_LOGGED(mTransport && mMail, "mTransport", NS_ERROR_NOT_INITIALIZED);
  Entry entry;
  nsresult rv = mMail->Clone(getter_AddRefs(entry.mMail));
  NS_ENSURE_SUCCESS(rv, rv);
  entry.mSender = aSender;
  entry.mRecipient = aRecipient;
  entry.mContext = aContext;
  mPending.push_back(std::move(entry));
  if (mState == kIdle && mOutputBuffer.IsEmpty()) return WaitForOutput();
  return NS_OK;
}

NS_IMETHODIMP ovSmptClient::Close() {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mClose, "!(mClose)", NS_ERROR_NOT_INITIALIZED);
  mClose = true;
  if (mPending.empty() && mTransport && mState == kIdle && mOutputBuffer.IsEmpty()) return WaitForOutput();
  return NS_OK;
}

// --- reading replies ---

NS_IMETHODIMP ovSmptClient::OnInputStreamReady(nsIAsyncInputStream*) {
  Reports reports;
  {
    ovMutexLock lock(mLock);
    if (!mInput) return NS_OK;  // the connection ended meanwhile
    nsresult rv = ReadReplies(reports);
    if (NS_FAILED(rv)) CloseInternal(rv, reports);
  }
  Report(reports);
  return NS_OK;
}

nsresult ovSmptClient::ReadReplies(Reports& aReports) {
  char buffer[4096];
  for (;;) {
    PRUint32 read = 0;
    nsresult rv = mInput->Read(buffer, sizeof buffer, &read);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) break;
    NS_ENSURE_SUCCESS(rv, rv);
    // The server hung up while we wait for its reply.
    NS_ENSURE_TRUE_LOGGED(read > 0, "server closed the connection", NS_ERROR_NET_RESET);
    rv = mReplies.Append(buffer, read);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  bool acted = false;
  for (;;) {
    bool complete = false;
    PRInt32 code = 0;
    nsCString text;
    nsresult rv = mReplies.Next(&complete, &code, text);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!complete) break;
    rv = OnReply(code, text, aReports);
    NS_ENSURE_SUCCESS(rv, rv);
    acted = true;
  }
  // Part of a reply only: wait for the rest.
  if (!acted) return WaitForInput();
  return NS_OK;
}

nsresult ovSmptClient::OnReply(PRInt32 aCode, const nsACString& aText, Reports& aReports) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Received %d %s, status %d", aCode, nsCString(aText).get(),
              int(mState));
  const PRInt32 kind = aCode / 100 * 100;
  const bool refused = kind == 400 || kind == 500;
  mAwaitingReply = false;
  switch (mState) {
    case kGreeting:
      if (refused) return NS_ERROR_FAILURE;
      mState = kHelo;
      break;
    case kHelo:
      return NS_OK;  // nothing was asked
    case kHeloSent:
    case kMessageSent:
      if (refused) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "SMTP communication failed, response %d %s", aCode,
                     nsCString(aText).get());
        return NS_ERROR_FAILURE;
      }
      // Only a completion moves on; anything else is waited out.
      if (kind != 200) {
        mAwaitingReply = true;
        return WaitForInput();
      }
      if (mState == kMessageSent && !mPending.empty()) {
        aReports.mListener = mListener;
        aReports.mItems.emplace_back(NS_OK, mPending.front().mContext);
        mPending.pop_front();
      }
      mState = kIdle;
      break;
    case kMailFromSent:
    case kRcptToSent:
      if (refused) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "SMTP communication failed, response %d %s", aCode,
                     nsCString(aText).get());
        return NS_ERROR_FAILURE;
      }
      break;
    case kDataSent:
      if (aCode != 354) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Failure response to DATA, response %d %s", aCode,
                     nsCString(aText).get());
        return NS_ERROR_FAILURE;
      }
      break;
    default:
      break;
  }
  return WaitForOutput();
}

// --- writing ---

NS_IMETHODIMP ovSmptClient::OnOutputStreamReady(nsIAsyncOutputStream*) {
  Reports reports;
  {
    ovMutexLock lock(mLock);
    if (!mOutput) return NS_OK;
    nsresult rv = WriteStep();
    if (NS_FAILED(rv)) CloseInternal(rv, reports);
  }
  Report(reports);
  return NS_OK;
}

nsresult ovSmptClient::WriteStep() {
  if (!mOutputBuffer.IsEmpty()) {
    bool done = false;
    nsresult rv = FlushOutput(&done);
    NS_ENSURE_SUCCESS(rv, rv);
    mAwaitingReply = done;
    return done ? WaitForInput() : WaitForOutput();
  }
  if (mAwaitingReply) return NS_OK;
  switch (mState) {
    case kHelo:
      mState = kHeloSent;
      return SendText(NS_LITERAL_CSTRING("HELO " OV_SMTP_HELO_DOMAIN "\r\n"), false);
    case kIdle:
      if (mPending.empty()) {
        if (mClose) {
          Reports none;
          CloseInternal(NS_OK, none);
        }
        return NS_OK;
      }
      mState = kMailFromSent;
      return SendText(NS_LITERAL_CSTRING("MAIL FROM: <") + mPending.front().mSender + NS_LITERAL_CSTRING(">\r\n"),
                      false);
    case kMailFromSent:
      if (mPending.empty()) return NS_OK;
      mState = kRcptToSent;
      return SendText(NS_LITERAL_CSTRING("RCPT TO: <") + mPending.front().mRecipient + NS_LITERAL_CSTRING(">\r\n"),
                      false);
    case kRcptToSent:
      mState = kDataSent;
      return SendText(NS_LITERAL_CSTRING("DATA\r\n"), false);
    case kDataSent: {
      if (mPending.empty()) return NS_OK;
      mState = kMessageSent;
      nsCString message;
      nsresult rv = BuildMessage(mPending.front(), message);
      NS_ENSURE_SUCCESS(rv, rv);
      return SendText(message, true);
    }
    default:
      return NS_OK;
  }
}

nsresult ovSmptClient::SendText(const nsACString& aText, bool aIsMessage) {
  NS_ENSURE_TRUE_LOGGED(mOutputBuffer.IsEmpty(), "!mOutputBuffer", NS_ERROR_UNEXPECTED);
  if (aIsMessage)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sending body (log suppressed because of confidentiality), status %d",
                int(mState));
  else
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sending %s, status %d", nsCString(aText).get(), int(mState));
  mOutputBuffer = aText;
  bool done = false;
  nsresult rv = FlushOutput(&done);
  NS_ENSURE_SUCCESS(rv, rv);
  mAwaitingReply = done;
  return done ? WaitForInput() : WaitForOutput();
}

nsresult ovSmptClient::FlushOutput(bool* aDone) {
  *aDone = false;
  while (!mOutputBuffer.IsEmpty()) {
    PRUint32 written = 0;
    nsresult rv = mOutput->Write(mOutputBuffer.get(), mOutputBuffer.Length(), &written);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    if (!written) return NS_OK;
    mOutputBuffer.Cut(0, written);
  }
  *aDone = true;
  return NS_OK;
}

nsresult ovSmptClient::BuildMessage(Entry& aEntry, nsACString& aText) {
  aText.Truncate();
  aText.AppendLiteral("From: ");
  aText.Append(aEntry.mSender);
  aText.AppendLiteral("\r\nTo: ");
  aText.Append(aEntry.mRecipient);
  aText.AppendLiteral("\r\n");
  nsresult rv = aEntry.mMail->ReplaceInContents(NS_LITERAL_CSTRING("@@EMAILADDRESS@@"), aEntry.mRecipient);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString encoded;
  rv = base64->EncodeString(aEntry.mRecipient, PR_TRUE, encoded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aEntry.mMail->ReplaceInContents(NS_LITERAL_CSTRING("@@EMAILENCODED@@"), encoded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WritePart(aEntry.mMail, aText);
  NS_ENSURE_SUCCESS(rv, rv);
  aText.AppendLiteral("\r\n.\r\n");
  return NS_OK;
}

// --- waiting and ending ---

nsresult ovSmptClient::WaitForInput() {
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  return mInput->AsyncWait(this, 0, 0, mTransportService);
}

nsresult ovSmptClient::WaitForOutput() {
  NS_ENSURE_TRUE(mOutput, NS_ERROR_NOT_INITIALIZED);
  return mOutput->AsyncWait(this, 0, 0, mTransportService);
}

void ovSmptClient::CloseInternal(nsresult aStatus, Reports& aReports) {
  if (mTransport) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "CloseInternal with result 0x%08x", unsigned(aStatus));
    mOutput->CloseWithStatus(NS_OK);
    mInput->CloseWithStatus(NS_OK);
    mTransport->Close(NS_OK);
    mTransport = nullptr;
    mInput = nullptr;
    mOutput = nullptr;
  }
  for (Entry& entry : mPending) aReports.mItems.emplace_back(aStatus, entry.mContext);
  mPending.clear();
  mMail = nullptr;
  // Nothing is reported after this: let the listener (which usually holds
  // this client) go.
  aReports.mListener = std::move(mListener);
}

void ovSmptClient::Report(Reports& aReports) {
  if (!aReports.mListener) return;
  for (auto& item : aReports.mItems) aReports.mListener->OnMailSent(item.first, item.second);
}
