// The console's chat window: the text a line's HTML body becomes on the
// terminal, and which window typed lines reach (only the chosen party's,
// while it is open), as links or as sent text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console/ovConsoleChatWindow.h"
#include "nsCOMPtr.h"

namespace {

// Records the window's calls as short strings in order, so a test can compare the whole sequence
// at once, including calls that should not have come.
class ListenerDouble final : public ovIChatWindowListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnLinkClick(PRUint16 aLinkId) override {
    mCalls.push_back("link " + std::to_string(aLinkId));
    return NS_OK;
  }
  // Leaves no entry, so the comparisons below say nothing about resources.
  NS_IMETHOD OnResource(ovIResource*) override { return NS_OK; }
  NS_IMETHOD SetWindow(ovIChatWindow* aWindow) override {
    // A null window is how the listener learns of the closing.
    mCalls.push_back(aWindow ? "shown" : "closed");
    return NS_OK;
  }
  NS_IMETHOD SetTopic(const nsACString& aTopic) override {
    mCalls.push_back("topic " + std::string(aTopic.BeginReading(), aTopic.Length()));
    return NS_OK;
  }
  NS_IMETHOD SendText(const nsACString& aText) override {
    mCalls.push_back("send " + std::string(aText.BeginReading(), aText.Length()));
    return NS_OK;
  }
  std::vector<std::string> mCalls;

 private:
  // Private because the object is reference counted: Release deletes it, and it cannot live on the
  // stack.
  ~ListenerDouble() = default;
};
NS_IMPL_ISUPPORTS(ListenerDouble, ovIChatWindowListener)

TEST(ConsoleChatWindow, BodiesBecomePlainText) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Decimal 233 and hex E9 are the same character, two bytes in UTF-8. References that cannot be
  // resolved stay as typed, control characters and line breaks each become one space (hence two
  // after "bell"), and an unfinished tag is dropped up to the end.
  const Case cases[] = {
      {"hi", "hi"},
      {"<b>bold</b> and <i>it</i>", "bold and it"},
      {"a &lt; b &amp;&amp; c &gt; d", "a < b && c > d"},
      {"line<br>next", "line next"},
      {"<a href=\"http://x.test/\">http://x.test/</a>", "http://x.test/"},
      {"&#233;t&#xE9;", "\xC3\xA9t\xC3\xA9"},
      {"&unknown; &#; &", "&unknown; &#; &"},
      {"bell\x07 and\nnew line", "bell  and new line"},
      {"<span class=\"moz-smiley-s1\"><span> :-) </span></span>", " :-) "},
      {"cut <b", "cut "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(ovConsoleChatWindow::PlainText(c.html), c.text);
  }
}

TEST(ConsoleChatWindow, TypedLinesReachTheChosenPartysOpenWindow) {
  // The party is chosen before a window exists for it; the choice has to hold until bob's window
  // opens further down.
  ovConsoleChatWindow::ChooseParty("bob@users.test");
  EXPECT_FALSE(ovConsoleChatWindow::Typed("nobody yet"));
  nsCOMPtr<ListenerDouble> carol = new ListenerDouble();
  nsCOMPtr<ovIChatWindow> carolsWindow = new ovConsoleChatWindow();
  ASSERT_EQ(carolsWindow->Open(nsCString("carol@users.test"), nsCString("Carol"), carol), NS_OK);
  EXPECT_EQ(carol->mCalls, std::vector<std::string>{"shown"});
  // Carol's window is open but she is not the chosen party, so the line is refused and not passed
  // to her.
  EXPECT_FALSE(ovConsoleChatWindow::Typed("not for carol"));

  nsCOMPtr<ListenerDouble> bob = new ListenerDouble();
  nsCOMPtr<ovIChatWindow> bobsWindow = new ovConsoleChatWindow();
  ASSERT_EQ(bobsWindow->Open(nsCString("bob@users.test"), nsCString("Bob"), bob), NS_OK);
  // Opened again (brought up): no second report.
  ASSERT_EQ(bobsWindow->Open(nsCString("bob@users.test"), nsCString("Bob"), bob), NS_OK);
  for (const char* line : {"hi", "/show", "/hide", "/delete", "/other", "/topic plans", "/topic", "/topics x"})
    EXPECT_TRUE(ovConsoleChatWindow::Typed(line));
  // The single "shown" covers both Open calls. Three commands become link numbers, and "/topic
  // plans" sets the topic; "/topic" without a text, "/topics x" and the unknown "/other" are sent
  // as ordinary text.
  EXPECT_EQ(bob->mCalls, (std::vector<std::string>{"shown", "send hi", "link 3", "link 2", "link 1", "send /other",
                                                   "topic plans", "send /topic", "send /topics x"}));
  ASSERT_EQ(bobsWindow->Close(), NS_OK);
  EXPECT_EQ(bob->mCalls.back(), "closed");
  // Bob is still the chosen party here, so it is the closed window that makes Typed refuse.
  EXPECT_FALSE(ovConsoleChatWindow::Typed("after close"));
  // Her window was open all along, so a line sent to the wrong window would show up here.
  EXPECT_EQ(carol->mCalls, std::vector<std::string>{"shown"});
  ASSERT_EQ(carolsWindow->Close(), NS_OK);
}

}  // namespace
