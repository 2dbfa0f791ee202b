#include "ChatWindowRecorder.h"

namespace chattest {

namespace {

std::string S(const nsACString& aText) { return nsCString(aText).get(); }
const char* End(PRBool aAtEnd) { return aAtEnd ? "end" : "old"; }

}  // namespace

NS_IMPL_ISUPPORTS(ChatWindowRecorder, ovIChatWindow)

std::vector<std::string> ChatWindowRecorder::Take() {
  std::vector<std::string> calls;
  calls.swap(mCalls);
  return calls;
}

bool ChatWindowRecorder::Saw(const std::string& aPrefix) const {
  for (const std::string& call : mCalls)
    if (call.rfind(aPrefix, 0) == 0) return true;
  return false;
}

NS_IMETHODIMP ChatWindowRecorder::Close() {
  Add("close");
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::Open(const nsACString& aPartyCommonName, const nsACString& aPartyName,
                                       ovIChatWindowListener*) {
  Add("open " + S(aPartyCommonName) + " " + S(aPartyName));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::AddLink(const nsACString& aText, PRUint16 aLinkId, PRBool aFlag) {
  Add("link " + S(aText) + " " + std::to_string(aLinkId) + " " + std::to_string(int(aFlag)));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::AddChatLine(const nsACString& aSender, const nsACString& aTime,
                                              const nsACString& aBody, PRBool aAtEnd) {
  mTimes.push_back(S(aTime));
  Add("line " + S(aSender) + " " + S(aBody) + " " + End(aAtEnd));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::AddNotice(const nsACString& aKind, const nsACString& aTime, const nsACString& aText,
                                            PRBool aAtEnd) {
  mTimes.push_back(S(aTime));
  Add(S(aKind) + " " + S(aText) + " " + End(aAtEnd));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::RemoveLink(PRUint16 aLinkId) {
  Add("remove " + std::to_string(aLinkId));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::HideHistory(PRUint16 aLinkId) {
  Add("hide " + std::to_string(aLinkId));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::SetLinkEnabled(PRUint16 aLinkId, PRBool aEnabled) {
  Add("enabled " + std::to_string(aLinkId) + " " + std::to_string(int(aEnabled)));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::Refresh(PRBool aAtEnd) {
  Add(std::string("refresh ") + End(aAtEnd));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::Clear() {
  Add("clear");
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::ClearInput() {
  Add("clearinput");
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::EnableSendButton(PRBool aEnable) {
  Add("send " + std::to_string(int(aEnable)));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::EnableTopicChange(PRBool aEnable) {
  Add("topicchange " + std::to_string(int(aEnable)));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::NotifyIncoming() {
  Add("incoming");
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::Unused15() {
  Add("unused15");
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::SetTopic(const nsACString& aTopic) {
  Add("topic " + S(aTopic));
  return NS_OK;
}
NS_IMETHODIMP ChatWindowRecorder::SetTitle(const nsACString& aTitle) {
  Add("title " + S(aTitle));
  return NS_OK;
}

}  // namespace chattest
