// One conversation's kept messages (see ovIChatHistory.h). The two ids are
// written once by Init and read by every query; the session calls with its
// lock held, so the history takes none of its own.
#ifndef OV_CHAT_SRC_OVCHATHISTORY_H_
#define OV_CHAT_SRC_OVCHATHISTORY_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIChatHistory.h"

class ovIResourceQuery;

class ovChatHistory final : public ovIChatHistory {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATHISTORY

  ovChatHistory() = default;

 private:
  ~ovChatHistory() = default;

  // The conversation's query, ordered by ChatTimestamp (0: unordered).
  nsresult BuildQuery(PRUint16 aOrdering, ovIResourceQuery** aResult);
  static nsresult Limit(ovIResourceQuery* aQuery, PRUint32 aFrom, PRUint32 aCount);
  static nsresult Execute(ovIResourceQuery* aQuery, nsISimpleEnumerator** aResult);

  nsCString mMyPeerId;
  nsCString mPartyPeerId;
};

#endif  // OV_CHAT_SRC_OVCHATHISTORY_H_
