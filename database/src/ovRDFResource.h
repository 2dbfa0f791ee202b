// The RDF resource of one stored resource: its URI is the resource's id,
// and its delegate "resource" is the resource. Made by the data source's
// GetRDFResource; used on the user interface's thread.
#ifndef OV_DATABASE_SRC_OVRDFRESOURCE_H_
#define OV_DATABASE_SRC_OVRDFRESOURCE_H_

#include "nsCOMPtr.h"
#include "nsIRDFResource.h"
#include "ovIResource.h"

class ovRDFResource final : public nsIRDFResource {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIRDFNODE
  NS_DECL_NSIRDFRESOURCE

  explicit ovRDFResource(ovIResource* aResource) : mResource(aResource) {}

 private:
  ~ovRDFResource() = default;
  // The id, read once: GetValueConst hands out its text.
  nsresult Id(const nsCString** aResult);

  nsCOMPtr<ovIResource> mResource;
  nsCString mId;
  bool mHaveId = false;
};

#endif  // OV_DATABASE_SRC_OVRDFRESOURCE_H_
