/*
 * Pins down a schema loader that loads nothing but still serves the built-in types. For each kind
 * of address the synchronous and the asynchronous call must return the same error at once, with no
 * schema and no callback. The second test shows that the loader is a shared service and that it
 * also answers as a schema collection.
 */
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsISchemaLoader.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"

namespace {

// Counts both callbacks in one counter, so a count of zero proves that neither OnLoad nor OnError
// ran.
class RecordingLoadListener final : public nsISchemaLoadListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnLoad(nsISchema* aSchema) override {
    ++mCalls;
    return NS_OK;
  }
  NS_IMETHOD OnError(nsresult aStatus, const nsAString& aMessage) override {
    ++mCalls;
    return NS_OK;
  }
  int mCalls = 0;

 private:
  // Private because the object is reference counted: Release deletes it, and a stack instance
  // would not compile.
  ~RecordingLoadListener() = default;
};
NS_IMPL_ISUPPORTS(RecordingLoadListener, nsISchemaLoadListener, nsIWebServiceErrorHandler)

class SchemaLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsresult rv = NS_ERROR_FAILURE;
    mLoader = do_GetService(NS_SCHEMALOADER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_TRUE(mLoader);
  }
  void TearDown() override {
    mLoader = nullptr;
    EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  }
  nsCOMPtr<nsISchemaLoader> mLoader;
};

TEST_F(SchemaLoaderTest, RefusesEveryLoad) {
  // The scheme picks the error, whatever its letter case: HTTPS is treated like http. In
  // "/abs/c:types.xsd" the colon comes after a slash, so it ends no scheme and the address counts
  // as a path, like "types.xsd". The empty address is refused as an argument.
  const struct {
    const char16_t* uri;
    nsresult rv;
  } cases[] = {
      {u"http://example.org/types.xsd", NS_ERROR_SCHEMA_LOADING_ERROR},
      {u"HTTPS://example.org/types.xsd", NS_ERROR_SCHEMA_LOADING_ERROR},
      {u"ftp://example.org/types.xsd", NS_ERROR_SCHEMA_LOADING_ERROR},
      {u"urn:x-ovelandi:types", NS_ERROR_SCHEMA_LOADING_ERROR},
      {u"file:///tmp/types.xsd", NS_ERROR_NOT_IMPLEMENTED},
      {u"chrome://ovelandi/content/types.xsd", NS_ERROR_NOT_IMPLEMENTED},
      {u"types.xsd", NS_ERROR_NOT_IMPLEMENTED},
      {u"/abs/c:types.xsd", NS_ERROR_NOT_IMPLEMENTED},
      {u"", NS_ERROR_INVALID_ARG},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsISchema> schema;
    EXPECT_EQ(mLoader->Load(nsString(c.uri), getter_AddRefs(schema)), c.rv) << NS_ConvertUTF16toUTF8(c.uri).get();
    EXPECT_FALSE(schema);

    // The asynchronous form refuses at once and never calls the listener.
    nsRefPtr<RecordingLoadListener> listener = new RecordingLoadListener();
    EXPECT_EQ(mLoader->LoadAsync(nsString(c.uri), listener), c.rv);
    EXPECT_EQ(listener->mCalls, 0);
  }
  nsCOMPtr<nsISchema> schema;
  EXPECT_EQ(mLoader->ProcessSchemaElement(nullptr, nullptr, getter_AddRefs(schema)), NS_ERROR_INVALID_ARG);
}

TEST_F(SchemaLoaderTest, IsOneServiceThatKnowsTheBuiltinTypes) {
  nsCOMPtr<nsISchemaLoader> again = do_GetService(NS_SCHEMALOADER_CONTRACTID);
  // Both pointers are held at the same time, so equality means one shared instance.
  EXPECT_EQ(again.get(), mLoader.get());

  nsCOMPtr<nsISchemaCollection> collection = do_QueryInterface(mLoader);
  ASSERT_TRUE(collection);
  nsCOMPtr<nsISchemaType> type;
  ASSERT_EQ(collection->GetType(nsString(u"int"), nsString(u"http://www.w3.org/2001/XMLSchema"),
                                getter_AddRefs(type)),
            NS_OK);
  nsCOMPtr<nsISchemaBuiltinType> builtin = do_QueryInterface(type);
  ASSERT_TRUE(builtin);
  PRUint16 number = 0;
  builtin->GetBuiltinType(&number);
  EXPECT_EQ(number, nsISchemaBuiltinType::BUILTIN_TYPE_INT);

  nsCOMPtr<nsISchema> schema;
  // A namespace that was never loaded gets the same error as an unknown one in the built-in
  // collection.
  EXPECT_EQ(collection->GetSchema(nsString(u"urn:never-loaded"), getter_AddRefs(schema)),
            NS_ERROR_SCHEMA_UNKNOWN_TARGET_NAMESPACE);
}

}  // namespace
