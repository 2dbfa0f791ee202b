// The query documents' shared steps: a new document of the resource
// namespace, and text and 16-bit properties set and read through variants.
#ifndef OV_RESOURCE_SRC_OVQUERYDOCUMENTS_H_
#define OV_RESOURCE_SRC_OVQUERYDOCUMENTS_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIXmlDocument.h"

nsresult OV_NewResourceDocument(const char* aName, nsCOMPtr<ovIXmlDocument>& aResult);
nsresult OV_SetTextProperty(ovIXmlDocument* aDocument, const char* aName, const nsACString& aValue);
nsresult OV_SetUint16Property(ovIXmlDocument* aDocument, const char* aName, PRUint16 aValue);
nsresult OV_GetTextProperty(ovIXmlDocument* aDocument, const char* aName, nsACString& aResult);
nsresult OV_GetUint16Property(ovIXmlDocument* aDocument, const char* aName, PRUint16* aResult);
nsresult OV_AppendChildDocument(ovIXmlDocument* aParent, ovIXmlDocument* aChild);

#endif  // OV_RESOURCE_SRC_OVQUERYDOCUMENTS_H_
