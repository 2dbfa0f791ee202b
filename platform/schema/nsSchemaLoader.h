// The schema loader service "@mozilla.org/xmlextras/schemas/schemaloader;1".
// It refuses every load (see nsISchemaLoader.h) and, as a collection,
// answers what the built-in collection answers.
#ifndef OV_PLATFORM_SCHEMA_NSSCHEMALOADER_H_
#define OV_PLATFORM_SCHEMA_NSSCHEMALOADER_H_

#include "nsCOMPtr.h"
#include "nsISchemaLoader.h"

class nsSchemaLoader final : public nsISchemaLoader, public nsISchemaCollection {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISCHEMALOADER
  NS_DECL_NSISCHEMACOLLECTION

  nsSchemaLoader();

  // Whether a URI names a document on another host (a scheme other than
  // the local ones file, resource, chrome, jar, data and about).
  static bool IsRemoteURI(const nsAString& aURI);

 private:
  ~nsSchemaLoader() = default;

  nsresult RefuseLoad(const nsAString& aSchemaURI);

  const nsCOMPtr<nsISchemaCollection> mBuiltins;
};

#endif  // OV_PLATFORM_SCHEMA_NSSCHEMALOADER_H_
