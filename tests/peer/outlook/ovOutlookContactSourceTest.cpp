// The Outlook contact source without Outlook: not available, Import
// fails, and its two parameters are kept.
#include <gtest/gtest.h>

#include "ResourceTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "ovIContactImportRequest.h"
#include "ovIContactSource.h"
#include "ovModuleTestSupport.h"

// Creates the contact source through the component manager and drives it through ovIContactSource.
// One test looks it up by class ID, the others by contract ID through Source(). CountingRequest is
// a reference-counted double that shows whether a failed import touched a request.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// One object serves as both the request passed to Import and the registered sink. Only Init,
// AddContact and Finish raise mCalls; GetStepCount and SetStep leave it alone.
class CountingRequest final : public ovIContactImportRequest, public ovIContactImportRequestSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetStepCount(PRInt32* aSteps) override {
    *aSteps = 1;
    return NS_OK;
  }
  NS_IMETHOD Init(ovIContactImportRequestImp*, ovIContactSource*, nsISupports*) override {
    ++mCalls;
    return NS_OK;
  }
  NS_IMETHOD AddContact(ovIResource*) override {
    ++mCalls;
    return NS_OK;
  }
  NS_IMETHOD Finish(nsresult, PRUint32) override {
    ++mCalls;
    return NS_OK;
  }
  NS_IMETHOD SetStep(PRInt32) override { return NS_OK; }
  int mCalls = 0;

 private:
  ~CountingRequest() = default;
};
NS_IMPL_ISUPPORTS(CountingRequest, ovIContactImportRequest, ovIContactImportRequestSink)

nsCOMPtr<ovIContactSource> Source() {
  nsresult rv;
  nsCOMPtr<ovIContactSource> source = do_CreateInstance(OV_OUTLOOKCONTACTSOURCE_CONTRACTID, &rv);
  // ASSERT_EQ cannot be used in a function that returns a value, so callers check the result with
  // ASSERT_TRUE before using it.
  EXPECT_EQ(rv, NS_OK);
  return source;
}

TEST(OutlookContactSourceTest, IsRegisteredUnderItsClassId) {
  static const nsCID kOutlookSourceCID = OV_ICONTACTSOURCE_IID;
  nsresult rv;
  nsCOMPtr<ovIContactSource> source = do_CreateInstance(kOutlookSourceCID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCString name;
  ASSERT_EQ(source->GetName(name), NS_OK);
  EXPECT_STREQ(name.get(), "MS Outlook");
}

TEST(OutlookContactSourceTest, WithoutOutlookNothingIsImported) {
  nsCOMPtr<ovIContactSource> source = Source();
  ASSERT_TRUE(source);
  // Starts true, so an IsAvailable that returned NS_OK without writing its result would fail the
  // test.
  PRBool available = PR_TRUE;
  EXPECT_EQ(source->IsAvailable(&available), NS_OK);
  EXPECT_FALSE(available);
  nsCOMPtr<CountingRequest> request = new CountingRequest();
  ASSERT_EQ(restest::RegisterDouble(OV_CONTACTIMPORTREQUEST_CONTRACTID,
                                    static_cast<ovIContactImportRequestSink*>(request.get())),
            NS_OK);
  nsCOMPtr<ovIContactImportRequest> made;
  EXPECT_EQ(source->Import(static_cast<ovIContactImportRequest*>(request.get()), getter_AddRefs(made)), NS_ERROR_FAILURE);
  EXPECT_FALSE(made);
  EXPECT_EQ(request->mCalls, 0);
}

TEST(OutlookContactSourceTest, KeepsNameAndPassword) {
  nsCOMPtr<ovIContactSource> source = Source();
  ASSERT_TRUE(source);
  struct {
    const char* name;
    nsresult get;
  } cases[] = {{"Name", NS_OK}, {"Password", NS_OK}, {"Profile", NS_ERROR_NOT_AVAILABLE}, {"name", NS_ERROR_NOT_AVAILABLE}};
  for (const auto& c : cases) {
    // The old text shows that reading an unset parameter empties the result.
    nsCString value("stale");
    EXPECT_EQ(source->GetParameter(nsCString(c.name), value), c.get) << c.name;
    if (NS_SUCCEEDED(c.get)) {
      EXPECT_TRUE(value.IsEmpty()) << c.name;
    }
    // Setting an unknown name succeeds but keeps nothing: after "Profile" is set to "v-Profile",
    // the second loop still expects NS_ERROR_NOT_AVAILABLE.
    EXPECT_EQ(source->SetParameter(nsCString(c.name), nsCString(std::string("v-").append(c.name).c_str())), NS_OK);
  }
  // Reads only after all four sets, so "v-name" would show up here if "name" overwrote "Name".
  for (const auto& c : cases) {
    nsCString value;
    EXPECT_EQ(source->GetParameter(nsCString(c.name), value), c.get) << c.name;
    if (NS_SUCCEEDED(c.get)) {
      EXPECT_EQ(std::string(value.get()), std::string("v-") + c.name);
    }
  }
}

}  // namespace
