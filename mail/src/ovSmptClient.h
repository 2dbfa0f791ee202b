// The SMTP client (see ovISmtpClient.h): HELO, then MAIL FROM, RCPT TO and
// DATA for each queued recipient, over non-blocking streams of a platform
// socket transport.
//
// Everything below is guarded by mLock; the stream callbacks run on the
// socket-transport thread and take it for their whole step, then call the
// listener with it released. A reply is acted on only once whole: the
// reader gathers its lines (a "250-" line continues it) across reads.
#ifndef OV_MAIL_SRC_OVSMPTCLIENT_H_
#define OV_MAIL_SRC_OVSMPTCLIENT_H_

#include <deque>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "mail/src/ovSmtpReplyReader.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"
#include "nsIInputStreamCallback.h"
#include "nsIOutputStreamCallback.h"
#include "nsISocketTransport.h"
#include "nsString.h"
#include "ovIMailMessage.h"
#include "ovISmtpClient.h"

class ovSmptClient final : public ovISmtpClient, public nsIInputStreamCallback, public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISMTPCLIENT
  NS_DECL_NSIINPUTSTREAMCALLBACK
  NS_DECL_NSIOUTPUTSTREAMCALLBACK

  ovSmptClient() = default;

  // How long the server may stay silent while a reply is awaited (60 s).
  // Before Open; for tests.
  void SetReplyTimeout(PRUint32 aSeconds) { mReplyTimeout = aSeconds; }

  // Dialogue states.
  enum State : PRUint32 {
    kGreeting = 0,
    kHelo = 1,
    kHeloSent = 2,
    kIdle = 3,
    kMailFromSent = 4,
    kRcptToSent = 5,
    kDataSent = 6,
    kMessageSent = 7
  };

 private:
  struct Entry {
    nsCString mSender;
    nsCString mRecipient;
    nsCOMPtr<nsISupports> mContext;
    nsCOMPtr<ovIMailPart> mMail;
  };
  // Recipients to report once the lock is let go, and to whom.
  struct Reports {
    nsCOMPtr<ovISmtpClientListener> mListener;
    std::vector<std::pair<nsresult, nsCOMPtr<nsISupports>>> mItems;
  };

  ~ovSmptClient() = default;

  nsresult ReadReplies(Reports& aReports) OV_REQUIRES(mLock);
  nsresult OnReply(PRInt32 aCode, const nsACString& aText, Reports& aReports) OV_REQUIRES(mLock);
  nsresult WriteStep() OV_REQUIRES(mLock);
  nsresult SendText(const nsACString& aText, bool aIsMessage) OV_REQUIRES(mLock);
  nsresult FlushOutput(bool* aDone) OV_REQUIRES(mLock);
  nsresult BuildMessage(Entry& aEntry, nsACString& aText) OV_REQUIRES(mLock);
  nsresult WaitForInput() OV_REQUIRES(mLock);
  nsresult WaitForOutput() OV_REQUIRES(mLock);
  // Ends the connection: every queued recipient goes into aReports.
  void CloseInternal(nsresult aStatus, Reports& aReports) OV_REQUIRES(mLock);
  static void Report(Reports& aReports);

  ovMutex mLock;
  PRUint32 mState OV_GUARDED_BY(mLock) = kGreeting;
  nsCOMPtr<nsIEventTarget> mTransportService OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISocketTransport> mTransport OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIAsyncInputStream> mInput OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIAsyncOutputStream> mOutput OV_GUARDED_BY(mLock);
  nsCString mOutputBuffer OV_GUARDED_BY(mLock);  // what is still to be written
  ovSmtpReplyReader mReplies OV_GUARDED_BY(mLock);  // reply bytes not yet acted on
  nsCOMPtr<ovISmtpClientListener> mListener OV_GUARDED_BY(mLock);
  std::deque<Entry> mPending OV_GUARDED_BY(mLock);
  bool mClose OV_GUARDED_BY(mLock) = false;
  // A command is written and its reply has not come: a second readiness
  // of the output (Send and a reply can both ask for one) writes nothing.
  bool mAwaitingReply OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovIMailMessage> mMail OV_GUARDED_BY(mLock);
  PRUint32 mReplyTimeout = 60;
};

#endif  // OV_MAIL_SRC_OVSMPTCLIENT_H_
