/*
 * Shows a chat window as console lines and turns typed lines into calls on the window's listener.
 * Open keeps the listener and, if the party equals the chosen one, publishes it in shared state;
 * Typed forwards input to it, and Close withdraws it. The choice is looked at only in Open, so
 * ChooseParty has to run first. One mutex guards the shared state and is released before any
 * listener call. Message bodies are HTML and go through PlainText before printing.
 */
#include "host/console/ovConsoleChatWindow.h"

#include <ctime>
#include <mutex>

#include "host/console/ovConsoleOutput.h"
#include "nsString.h"

#define OV_LOG_MODULE "console"

namespace {

std::string Str(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// Local time as eight characters, such as 09:05:00, which fit the buffer with their terminator.
std::string Now() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[16];
  strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The chosen party and its open window's listener; main thread, but the
// choice is made at the command line.
std::mutex sLock;
std::string sParty;
nsCOMPtr<ovIChatWindowListener> sListener;

// Zero, surrogates and values past 0x10FFFF add nothing. 0x20AC takes the three-byte branch and
// gives 0xE2 0x82 0xAC.
void AppendUTF8(std::string& aOut, unsigned long aCode) {
  if (aCode == 0 || aCode > 0x10FFFF || (aCode >= 0xD800 && aCode <= 0xDFFF)) return;
  if (aCode < 0x80) {
    aOut += char(aCode);
  } else if (aCode < 0x800) {
    aOut += char(0xC0 | (aCode >> 6));
    aOut += char(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    aOut += char(0xE0 | (aCode >> 12));
    aOut += char(0x80 | ((aCode >> 6) & 0x3F));
    aOut += char(0x80 | (aCode & 0x3F));
  } else {
    aOut += char(0xF0 | (aCode >> 18));
    aOut += char(0x80 | ((aCode >> 12) & 0x3F));
    aOut += char(0x80 | ((aCode >> 6) & 0x3F));
    aOut += char(0x80 | (aCode & 0x3F));
  }
}

}  // namespace

NS_IMPL_ISUPPORTS(ovConsoleChatWindow, ovIChatWindow)

std::string ovConsoleChatWindow::PlainText(const std::string& aHtml) {
  std::string out;
  for (size_t i = 0; i < aHtml.size();) {
    const char c = aHtml[i];
    if (c == '<') {
      const size_t end = aHtml.find('>', i);
      // A tag that never closes drops the rest of the text.
      if (end == std::string::npos) break;
      // A line break stays one space on the console's single line.
      if (aHtml.compare(i, 3, "<br") == 0) out += ' ';
      i = end + 1;
      continue;
    }
    if (c == '&') {
      const size_t end = aHtml.find(';', i);
      // A name has at most nine characters; an ampersand with no semicolon that near is kept as
      // ordinary text.
      if (end != std::string::npos && end - i <= 10) {
        const std::string name = aHtml.substr(i + 1, end - i - 1);
        static const struct {
          const char* name;
          char text;
        } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
        bool done = false;
        for (const auto& n : kNamed)
          if (name == n.name) {
            out += n.text;
            done = true;
          }
        if (!done && name.size() > 1 && name[0] == '#') {
          const bool hex = name[1] == 'x' || name[1] == 'X';
          const std::string digits = name.substr(hex ? 2 : 1);
          char* stop = nullptr;
          const unsigned long code = strtoul(digits.c_str(), &stop, hex ? 16 : 10);
          // The whole of digits must parse: "&#65;" and "&#x41;" both give A, while "&#6z;" stays
          // as written. A code AppendUTF8 refuses still counts as done, so "&#0;" vanishes.
          if (!digits.empty() && stop && *stop == '\0') {
            AppendUTF8(out, code);
            done = true;
          }
        }
        if (done) {
          i = end + 1;
          continue;
        }
      }
    }
    // Control characters from a peer do not reach the terminal.
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    ++i;
  }
  return out;
}

// Takes effect at the next Open for this party; a listener already published stays until then or
// until its window closes.
void ovConsoleChatWindow::ChooseParty(const std::string& aCommonName) {
  std::lock_guard<std::mutex> lock(sLock);
  sParty = aCommonName;
}

bool ovConsoleChatWindow::Typed(const std::string& aLine) {
  nsCOMPtr<ovIChatWindowListener> listener;
  {
    // The copy holds a reference, so the listener outlives a Close during the call. Calling it
    // under the lock would deadlock if it came back into Open or Close.
    std::lock_guard<std::mutex> lock(sLock);
    listener = sListener;
  }
  if (!listener) return false;
  if (aLine == "/show") return NS_SUCCEEDED(listener->OnLinkClick(OV_CHAT_LINK_SHOW_HISTORY));
  if (aLine == "/hide") return NS_SUCCEEDED(listener->OnLinkClick(OV_CHAT_LINK_HIDE_HISTORY));
  if (aLine == "/delete") return NS_SUCCEEDED(listener->OnLinkClick(OV_CHAT_LINK_DELETE_HISTORY));
  // Seven is the length of "/topic " with its space: "/topic Lunch" sets Lunch, but a bare
  // "/topic" is sent as chat text.
  if (aLine.rfind("/topic ", 0) == 0) return NS_SUCCEEDED(listener->SetTopic(nsCString(aLine.substr(7).c_str())));
  return NS_SUCCEEDED(listener->SendText(nsCString(aLine.c_str())));
}

NS_IMETHODIMP ovConsoleChatWindow::Close() {
  // Emptied before SetWindow(nullptr), so a nested Close finds no listener to call again and a
  // later Open counts as new.
  nsCOMPtr<ovIChatWindowListener> listener = mListener.forget();
  {
    std::lock_guard<std::mutex> lock(sLock);
    // A listener published by another window stays.
    if (sListener == listener) sListener = nullptr;
  }
  ovConsoleSay(Now() + " chat with " + mPartyCommonName + " closed");
  if (listener) listener->SetWindow(nullptr);
  return NS_OK;
}

NS_IMETHODIMP ovConsoleChatWindow::Open(const nsACString& aPartyCommonName, const nsACString& aPartyName,
                                        ovIChatWindowListener* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  // Read before mListener is replaced. A repeated Open still updates the listener and party name,
  // but skips the printed line and SetWindow.
  const bool again = mListener != nullptr;
  mListener = aListener;
  mPartyCommonName = Str(aPartyCommonName);
  {
    std::lock_guard<std::mutex> lock(sLock);
    if (sParty == mPartyCommonName) sListener = aListener;
  }
  if (again) return NS_OK;  // shown already
  ovConsoleSay(Now() + " chat with " + mPartyCommonName + " (" + Str(aPartyName) + ")");
  return aListener->SetWindow(this);
}

NS_IMETHODIMP ovConsoleChatWindow::AddLink(const nsACString& aText, PRUint16 aLinkId, PRBool) {
  // These words must match those Typed accepts. Any id other than show or hide gives "/delete".
  const char* command = aLinkId == OV_CHAT_LINK_SHOW_HISTORY   ? "/show"
                        : aLinkId == OV_CHAT_LINK_HIDE_HISTORY ? "/hide"
                                                               : "/delete";
  ovConsoleSay(Now() + " " + command + ": " + Str(aText));
  return NS_OK;
}

NS_IMETHODIMP ovConsoleChatWindow::AddChatLine(const nsACString& aSender, const nsACString& aTime,
                                               const nsACString& aBody, PRBool) {
  // Sender and body are converted separately, so an unclosed tag in one cannot swallow the other.
  ovConsoleSay(Str(aTime) + " " + PlainText(Str(aSender)) + ": " + PlainText(Str(aBody)));
  return NS_OK;
}

NS_IMETHODIMP ovConsoleChatWindow::AddNotice(const nsACString&, const nsACString& aTime, const nsACString& aText,
                                             PRBool) {
  ovConsoleSay(Str(aTime) + " " + PlainText(Str(aText)));
  return NS_OK;
}

// Printed lines cannot be taken back, so these calls succeed without effect.
NS_IMETHODIMP ovConsoleChatWindow::RemoveLink(PRUint16) { return NS_OK; }
NS_IMETHODIMP ovConsoleChatWindow::HideHistory(PRUint16) { return NS_OK; }
NS_IMETHODIMP ovConsoleChatWindow::SetLinkEnabled(PRUint16, PRBool) { return NS_OK; }
NS_IMETHODIMP ovConsoleChatWindow::Refresh(PRBool) { return NS_OK; }
NS_IMETHODIMP ovConsoleChatWindow::Clear() {
  ovConsoleSay(Now() + " history deleted");
  return NS_OK;
}
NS_IMETHODIMP ovConsoleChatWindow::ClearInput() { return NS_OK; }
NS_IMETHODIMP ovConsoleChatWindow::EnableSendButton(PRBool aEnable) {
  ovConsoleSay(Now() + (aEnable ? " sending on" : " sending off"));
  return NS_OK;
}
NS_IMETHODIMP ovConsoleChatWindow::EnableTopicChange(PRBool aEnable) {
  ovConsoleSay(Now() + (aEnable ? " topic change on" : " topic change off"));
  return NS_OK;
}
NS_IMETHODIMP ovConsoleChatWindow::NotifyIncoming() { return NS_OK; }
NS_IMETHODIMP ovConsoleChatWindow::Unused15() { return NS_OK; }
// Only prints; a typed topic change goes to the listener through Typed.
NS_IMETHODIMP ovConsoleChatWindow::SetTopic(const nsACString& aTopic) {
  ovConsoleSay(Now() + " topic: " + PlainText(Str(aTopic)));
  return NS_OK;
}
NS_IMETHODIMP ovConsoleChatWindow::SetTitle(const nsACString& aTitle) {
  ovConsoleSay(Now() + " " + PlainText(Str(aTitle)));
  return NS_OK;
}
