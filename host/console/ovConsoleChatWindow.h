// The chat window of the console front end, `@ovelandi/chat/window;1`: a
// chat's lines, notices, links and title as lines on standard output,
// each with its time ("12:01:07 alice: hi"). Open reports the window shown
// at once; Close reports it closed. The window of the party the console
// was started for (--chat NAME) takes the lines typed on standard input:
// "/show", "/hide" and "/delete" follow the history links, "/topic TEXT"
// changes the topic, any other line is sent. Called on the main thread (through the session's proxy).
#ifndef OV_HOST_CONSOLE_OVCONSOLECHATWINDOW_H_
#define OV_HOST_CONSOLE_OVCONSOLECHATWINDOW_H_

#include <string>

#include "nsCOMPtr.h"
#include "ovIChatWindow.h"

#define OV_CONSOLECHATWINDOW_CID \
  { 0x5a2d8e41, 0x7c3b, 0x4f19, { 0x8e, 0x06, 0x2b, 0x9d, 0x41, 0xc7, 0x5e, 0x13 } }

class ovConsoleChatWindow final : public ovIChatWindow {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATWINDOW

  ovConsoleChatWindow() = default;

  // The text of a line's HTML body: tags dropped, the character
  // references the converter writes read back.
  static std::string PlainText(const std::string& aHtml);
  // Hands a typed line to the window of the chosen party (main thread);
  // false when no such window is open.
  static bool Typed(const std::string& aLine);
  // The party (common name) whose window takes typed lines.
  static void ChooseParty(const std::string& aCommonName);

 private:
  ~ovConsoleChatWindow() = default;
  nsCOMPtr<ovIChatWindowListener> mListener;
  std::string mPartyCommonName;
};

#endif  // OV_HOST_CONSOLE_OVCONSOLECHATWINDOW_H_
