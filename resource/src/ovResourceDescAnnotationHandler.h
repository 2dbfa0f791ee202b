// Collects the description annotations of one grammar (Title, Description,
// Icon, ItemName, ViewURI, Metadata) while the RELAX NG loader resolves it;
// a later annotation of a name replaces an earlier one.
#ifndef OV_RESOURCE_SRC_OVRESOURCEDESCANNOTATIONHANDLER_H_
#define OV_RESOURCE_SRC_OVRESOURCEDESCANNOTATIONHANDLER_H_

#include "nsCOMPtr.h"
#include "nsISchema.h"
#include "nsString.h"
#include "ovIRelaxNgLoader.h"

class ovResourceDescAnnotationHandler final : public ovIRelaxNgAnnotationHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD HandleAnnotation(ovIRelaxNgAnnotation* aAnnotation, ovIRelaxNgNode* aNode, PRBool* aHandled) override;

  nsCString mTitle;
  nsCString mDescription;
  nsCString mIcon;
  nsCString mItemName;
  nsCString mViewURI;
  nsCString mMetadataName;
  nsCOMPtr<nsISchemaComplexType> mMetadataType;

 private:
  ~ovResourceDescAnnotationHandler() = default;
  nsresult TakeMetadata(ovIRelaxNgAnnotation* aAnnotation, ovIRelaxNgNode* aGrammar);
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEDESCANNOTATIONHANDLER_H_
