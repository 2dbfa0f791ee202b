// The stand-in's control socket: a Unix stream socket (mode 0600) on which
// each connection sends one line and gets one answer line, "ok ..." or
// "error ...":
//   maintenance <seconds>       the status page answers 503 with X-Recheck
//                               <seconds>; 0 ends the maintenance
//   dispersion <seconds>        X-ReconnectDispersion on the page; -1: none
//   mode <kind> normal|refuse|silent   how requests of that kind are met
//                               (see ovOperatorModes.h)
//   status                      "ok maintenance <s> dispersion <s>"
// Lines longer than 256 bytes are refused. Start and Stop are called on the
// main thread; the socket is served by a thread of its own until Stop,
// which wakes and joins it and removes the socket file.
#ifndef OV_OPERATOR_OVOPERATORCONTROL_H_
#define OV_OPERATOR_OVOPERATORCONTROL_H_

#include <memory>
#include <string>
#include <thread>

#include "nscore.h"
#include "operator/ovOperatorModes.h"

class ovOperatorControl {
 public:
  explicit ovOperatorControl(std::shared_ptr<ovOperatorModes> aModes);
  ~ovOperatorControl();

  // NS_ERROR_FILE_ALREADY_EXISTS when aPath names something other than a
  // socket; an old socket there is replaced.
  nsresult Start(const std::string& aPath);
  void Stop();

  // The answer to one request line.
  std::string Answer(const std::string& aLine);

 private:
  void Serve();

  const std::shared_ptr<ovOperatorModes> mModes;
  std::string mPath;
  int mListen = -1;
  int mWake[2] = {-1, -1};
  std::thread mThread;
};

#endif  // OV_OPERATOR_OVOPERATORCONTROL_H_
