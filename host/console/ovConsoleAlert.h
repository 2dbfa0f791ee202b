// The alert pop-up of the console front end, `@ovelandi/alert;1`: each
// notification is one line "alert: TITLE: TEXT" on standard output. Any
// thread may call; there is nobody to click, so the listener is never told.
#ifndef OV_HOST_CONSOLE_OVCONSOLEALERT_H_
#define OV_HOST_CONSOLE_OVCONSOLEALERT_H_

#include "ovIAlertService.h"

#define OV_CONSOLEALERT_CID \
  { 0x3f0c7a52, 0x8d1e, 0x4b6a, { 0x9e, 0x27, 0x51, 0xc4, 0x0a, 0x7d, 0x22, 0x93 } }

class ovConsoleAlert final : public ovIAlertService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIALERTSERVICE

  ovConsoleAlert() = default;

 private:
  ~ovConsoleAlert() = default;
};

#endif  // OV_HOST_CONSOLE_OVCONSOLEALERT_H_
