/*
 * Picks the descriptive annotations off a grammar's root node as they are handed over one at a
 * time. Plain texts go straight into the public fields, while a Metadata annotation passes through
 * TakeMetadata, which also registers its element with the grammar. The manager reads the fields
 * after the loader's read has returned, since a later annotation may still replace a value before
 * then.
 */
#include "resource/src/ovResourceDescAnnotationHandler.h"

#include "nsISimpleEnumerator.h"
#include "ovIRelaxNgGrammar.h"
#include "ovIRelaxNgNode.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resource"

NS_IMPL_ISUPPORTS1(ovResourceDescAnnotationHandler, ovIRelaxNgAnnotationHandler)

NS_IMETHODIMP ovResourceDescAnnotationHandler::HandleAnnotation(ovIRelaxNgAnnotation* aAnnotation,
                                                                ovIRelaxNgNode* aNode, PRBool* aHandled) {
  NS_ENSURE_ARG(aAnnotation);
  NS_ENSURE_ARG(aNode);
  NS_ENSURE_ARG_POINTER(aHandled);
  *aHandled = PR_FALSE;
  PRUint16 kind = 0;
  nsresult rv = aNode->GetKind(&kind);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  rv = aAnnotation->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = aAnnotation->GetText(text);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only the grammar's own annotations describe the type.
  if (kind != OV_RELAXNG_KIND_GRAMMAR) return NS_OK;
  nsCString* field = nullptr;
  if (name.EqualsLiteral("Title")) field = &mTitle;
  else if (name.EqualsLiteral("Description")) field = &mDescription;
  else if (name.EqualsLiteral("Icon")) field = &mIcon;
  else if (name.EqualsLiteral("ItemName")) field = &mItemName;
  else if (name.EqualsLiteral("ViewURI")) field = &mViewURI;
  // An empty text is stored and reported as handled too; the manager then takes an empty mTitle as
  // a grammar without a type.
  if (field) {
    field->Assign(text);
    *aHandled = PR_TRUE;
    return NS_OK;
  }
  // An unknown name is no error: aHandled stays false.
  if (!name.EqualsLiteral("Metadata")) return NS_OK;
  rv = TakeMetadata(aAnnotation, aNode);
  NS_ENSURE_SUCCESS(rv, rv);
  *aHandled = PR_TRUE;
  return NS_OK;
}

// Takes the first child only, which must be a schema element of complex type; further children are
// not looked at.
nsresult ovResourceDescAnnotationHandler::TakeMetadata(ovIRelaxNgAnnotation* aAnnotation, ovIRelaxNgNode* aGrammar) {
  nsCOMPtr<nsISimpleEnumerator> children;
  nsresult rv = aAnnotation->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // A missing enumerator counts as a failure, not as an empty annotation.
  rv = children ? children->HasMoreElements(&more) : NS_ERROR_FAILURE;
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "A Metadata annotation holds no element");
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsISupports> first;
  rv = children->GetNext(getter_AddRefs(first));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaElement> element = do_QueryInterface(first, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsString elementName;
  rv = element->GetName(elementName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaType> type;
  rv = element->GetType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> complexType = do_QueryInterface(type, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRelaxNgGrammar> grammar = do_QueryInterface(aGrammar, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The grammar refuses an element of its own namespace.
  rv = grammar->RegisterElement(element);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set last, so that a failure above leaves the earlier name and type together.
  mMetadataName = NS_ConvertUTF16toUTF8(elementName);
  mMetadataType = complexType;
  return NS_OK;
}
