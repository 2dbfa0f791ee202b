// The chat user-interface service of the console front end,
// `@ovelandi/chat/UI-service;1`: Init succeeds; a followed command link is
// printed ("chat link TARGET/COMMAND"), as the console has no other use
// for it. Main thread.
#ifndef OV_HOST_CONSOLE_OVCONSOLECHATUISERVICE_H_
#define OV_HOST_CONSOLE_OVCONSOLECHATUISERVICE_H_

#include "ovIChatUIService.h"

#define OV_CONSOLECHATUISERVICE_CID \
  { 0x1e7b3c95, 0x4d20, 0x4a8f, { 0xa6, 0x3c, 0x70, 0x15, 0xe8, 0x2b, 0x9f, 0x44 } }

class ovConsoleChatUIService final : public ovIChatUIService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATUISERVICE

  ovConsoleChatUIService() = default;

 private:
  ~ovConsoleChatUIService() = default;
};

#endif  // OV_HOST_CONSOLE_OVCONSOLECHATUISERVICE_H_
