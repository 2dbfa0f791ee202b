// Command links of the "ovelandichat" scheme through the platform's IO
// service: "target/number" goes to the user interface's link click, never
// to a channel; other paths call nothing; only port -1 is allowed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatUIServiceDouble.h"
#include "ResourceTestSupport.h"
#include "chat/src/ovChatCommandLinkHandler.h"
#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsIProtocolHandler.h"
#include "nsIURI.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace chattest {
NS_IMPL_ISUPPORTS(ChatUIServiceDouble, ovIChatUIService)
}  // namespace chattest

namespace {

class ChatCommandLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sUI = new chattest::ChatUIServiceDouble();
    ASSERT_EQ(restest::RegisterDouble(OV_CHATUISERVICE_CONTRACTID, static_cast<ovIChatUIService*>(sUI)), NS_OK);
  }
  static void TearDownTestSuite() { sUI = nullptr; }
  void SetUp() override {
    sUI->mClicks.clear();
    sUI->mClickResult = NS_OK;
    mIO = do_GetService(NS_IOSERVICE_CONTRACTID);
    ASSERT_TRUE(mIO);
  }
  // Follows the link as the platform does: a URI from the scheme's
  // handler, then a channel for it.
  nsresult Follow(const std::string& aSpec) {
    nsCOMPtr<nsIURI> uri;
    nsresult rv = mIO->NewURI(nsCString(aSpec.c_str()), nullptr, nullptr, getter_AddRefs(uri));
    EXPECT_EQ(rv, NS_OK) << aSpec;
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIChannel> channel;
    rv = mIO->NewChannelFromURI(uri, getter_AddRefs(channel));
    EXPECT_FALSE(channel) << aSpec << ": a command link never opens a channel";
    return rv;
  }

  static inline nsCOMPtr<chattest::ChatUIServiceDouble> sUI;
  nsCOMPtr<nsIIOService> mIO;
};

TEST_F(ChatCommandLinkTest, TheIOServiceFindsTheHandlerByScheme) {
  nsCOMPtr<nsIProtocolHandler> handler;
  ASSERT_EQ(mIO->GetProtocolHandler("ovelandichat", getter_AddRefs(handler)), NS_OK);
  ASSERT_TRUE(handler);
  nsCString scheme;
  PRInt32 port = 0;
  PRUint32 flags = 99;
  EXPECT_EQ(handler->GetScheme(scheme), NS_OK);
  EXPECT_STREQ(scheme.get(), "ovelandichat");
  EXPECT_EQ(handler->GetDefaultPort(&port), NS_OK);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(handler->GetProtocolFlags(&flags), NS_OK);
  EXPECT_EQ(flags, 0u);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(handler->NewURI(nsCString("ovelandichat:abc/12"), "UTF-8", nullptr, getter_AddRefs(uri)), NS_OK);
  nsCString uriText, path;
  EXPECT_EQ(uri->GetSpec(uriText), NS_OK);
  EXPECT_EQ(uri->GetPath(path), NS_OK);
  EXPECT_STREQ(uriText.get(), "ovelandichat:abc/12");
  EXPECT_STREQ(path.get(), "abc/12");
}

TEST_F(ChatCommandLinkTest, LinksCallTheUserInterfaceOrNothing) {
  struct Case {
    const char* uriText;
    nsresult result;    // NS_OK: any failure
    const char* click;  // null: none
  };
  const Case cases[] = {
      {"ovelandichat:abc/12", NS_ERROR_NOT_AVAILABLE, "abc/12"},
      {"ovelandichat:{2cbb6eb8-c619}/0", NS_ERROR_NOT_AVAILABLE, "{2cbb6eb8-c619}/0"},
      {"ovelandichat:/7", NS_ERROR_NOT_AVAILABLE, "/7"},
      {"ovelandichat:a.b/2147483647", NS_ERROR_NOT_AVAILABLE, "a.b/2147483647"},
      {"ovelandichat:abc", NS_OK, nullptr},
      {"ovelandichat:x/1y", NS_OK, nullptr},
      {"ovelandichat:x/", NS_OK, nullptr},
      {"ovelandichat:x/-3", NS_OK, nullptr},
      {"ovelandichat:x/1/2", NS_OK, nullptr},
      {"ovelandichat:x/99999999999", NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
      {"ovelandichat:x/2147483648", NS_ERROR_CANNOT_CONVERT_DATA, nullptr},
  };
  for (const Case& c : cases) {
    sUI->mClicks.clear();
    const nsresult rv = Follow(c.uriText);
    EXPECT_TRUE(NS_FAILED(rv)) << c.uriText;
    if (c.click) {
      EXPECT_EQ(rv, c.result) << c.uriText;
      EXPECT_EQ(sUI->mClicks, std::vector<std::string>{c.click}) << c.uriText;
    } else {
      EXPECT_TRUE(sUI->mClicks.empty()) << c.uriText;
      if (c.result != NS_OK) {
        EXPECT_EQ(rv, c.result) << c.uriText;
      }
    }
  }
}

TEST_F(ChatCommandLinkTest, AFailedClickIsOnlyLogged) {
  sUI->mClickResult = NS_ERROR_FAILURE;
  EXPECT_EQ(Follow("ovelandichat:abc/12"), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(sUI->mClicks, std::vector<std::string>{"abc/12"});
}

TEST(ChatCommandLinkPorts, OnlyMinusOne) {
  nsCOMPtr<ovChatCommandLinkHandler> handler = new ovChatCommandLinkHandler();
  for (PRInt32 port : {-1, 0, 1, 80, 443, 65535, -2}) {
    PRBool allowed = port != -1;
    EXPECT_EQ(handler->AllowPort(port, "ovelandichat", &allowed), NS_OK);
    EXPECT_EQ(bool(allowed), port == -1) << port;
  }
}

}  // namespace
