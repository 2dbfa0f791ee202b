#include "ChatStoreSupport.h"

#include <gtest/gtest.h>

#include "PeerStoreFixture.h"
#include "nsComponentManagerUtils.h"
#include "ovIChatHistory.h"
#include "ovIResource.h"

namespace chattest {

nsCOMPtr<ovIChatMessage> MakeMessage(const char* aType, const char* aOwner, const char* aParty, const char* aBody,
                                     PRTime aTime) {
  nsCOMPtr<ovIChatMessage> message = do_CreateInstance(OV_CHATMESSAGE_CONTRACTID);
  EXPECT_TRUE(message);
  if (!message) return message;
  EXPECT_EQ(message->Create(nsCString(aType), nsCString(aOwner), nsCString(aParty)), NS_OK);
  EXPECT_EQ(message->SetBody(nsCString(aBody)), NS_OK);
  EXPECT_EQ(message->SetTimestamp(aTime), NS_OK);
  EXPECT_EQ(message->SetParty(nsCString(aParty)), NS_OK);
  return message;
}

nsCOMPtr<ovIChatMessage> StoreMessage(const char* aType, const char* aOwner, const char* aParty, const char* aBody,
                                      PRTime aTime) {
  nsCOMPtr<ovIChatMessage> message = MakeMessage(aType, aOwner, aParty, aBody, aTime);
  nsCOMPtr<ovIChatHistory> history = do_CreateInstance(OV_CHATHISTORY_CONTRACTID);
  EXPECT_TRUE(history);
  if (history && message) {
    EXPECT_EQ(history->AddMessage(message), NS_OK);
  }
  return message;
}

void ClearChat() { peertest::PeerStore::Clear("ChatEvent"); }

int CountChat() { return peertest::PeerStore::Count("ChatEvent"); }

std::string Body(nsISupports* aResource) {
  nsCOMPtr<ovIResource> resource = do_QueryInterface(aResource);
  nsCString body;
  if (resource) resource->GetProperty(nsCString("ChatBody"), body);
  return body.get();
}

}  // namespace chattest
