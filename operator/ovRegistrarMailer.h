// The registrar's outgoing mail: each message is queued and one worker
// thread of the mailer delivers it over SMTP to the configured host, in
// the order queued. Delivery failures are logged (never the text of the
// message: it holds control codes) and the message is dropped.
//
// Send may be called on any thread; the destructor stops the worker after
// the queued messages were tried. Addresses must hold no CR, LF or NUL
// (the registrar refuses such texts before they get here); Send refuses
// them too.
#ifndef OV_OPERATOR_OVREGISTRARMAILER_H_
#define OV_OPERATOR_OVREGISTRARMAILER_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "core/src/ovLocks.h"
#include "nscore.h"

class ovRegistrarMailer {
 public:
  // aServer is "host[:port]" (port 25 when none is given).
  ovRegistrarMailer(const std::string& aServer, const std::string& aFrom, const std::string& aHelo);
  ~ovRegistrarMailer();
  ovRegistrarMailer(const ovRegistrarMailer&) = delete;
  ovRegistrarMailer& operator=(const ovRegistrarMailer&) = delete;

  nsresult Send(const std::string& aTo, const std::string& aSubject, const std::string& aBody);
  // Called on the worker after each message with its outcome (tests).
  void SetObserver(std::function<void(nsresult)> aObserver);

 private:
  struct Message {
    std::string mTo, mSubject, mBody;
  };
  void Run();
  nsresult Deliver(const Message& aMessage);

  std::string mHost;
  int mPort = 25;
  std::string mFrom, mHelo;
  ovMutex mLock;
  std::condition_variable_any mWake;
  std::deque<Message> mQueue OV_GUARDED_BY(mLock);
  bool mStopping OV_GUARDED_BY(mLock) = false;
  std::function<void(nsresult)> mObserver OV_GUARDED_BY(mLock);
  std::thread mWorker;
};

#endif  // OV_OPERATOR_OVREGISTRARMAILER_H_
