// A chat window that writes down every call it gets, one short line each,
// in order ("link <text> <id> <flag>", "line <sender> <body> end|old",
// "<kind> <text> end|old", "topic <text>", "title <text>", "refresh
// end|old", ...). It is called directly, without the session's proxy.
#ifndef OV_TESTS_CHAT_SRC_CHATWINDOWRECORDER_H_
#define OV_TESTS_CHAT_SRC_CHATWINDOWRECORDER_H_

#include <string>
#include <vector>

#include "ovIChatWindow.h"

namespace chattest {

class ChatWindowRecorder final : public ovIChatWindow {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATWINDOW

  // The calls since the last Take, then forgets them.
  std::vector<std::string> Take();
  // Whether any call so far starts with aPrefix.
  bool Saw(const std::string& aPrefix) const;

  std::vector<std::string> mCalls;
  // The time texts of the lines and notices, in order.
  std::vector<std::string> mTimes;

 private:
  ~ChatWindowRecorder() = default;
  void Add(std::string aCall) { mCalls.push_back(std::move(aCall)); }
};

}  // namespace chattest

#endif  // OV_TESTS_CHAT_SRC_CHATWINDOWRECORDER_H_
