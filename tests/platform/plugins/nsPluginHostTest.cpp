// The headless plug-in host as the file adapter asks it: a service under
// its contract, and no MIME type with a plug-in enabled.
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsIPluginHost.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"

namespace {

class PluginHostTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK); }
  void TearDown() override { EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK); }
};

TEST_F(PluginHostTest, EnablesNoType) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIPluginHost> host = do_GetService(NS_PLUGINHOST_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_TRUE(host);
  nsCOMPtr<nsIPluginHost> again = do_GetService(NS_PLUGINHOST_CONTRACTID);
  EXPECT_EQ(host.get(), again.get());
  for (const char* type : {"application/x-shockwave-flash", "application/pdf", "video/x-ms-wmv", "audio/mpeg",
                           "text/html", "", "not a type"}) {
    EXPECT_EQ(host->IsPluginEnabledForType(type), NS_ERROR_FAILURE) << type;
  }
  EXPECT_EQ(host->IsPluginEnabledForType(nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
