/*
 * Stores a name and a value; each SetValue, also reached through SetText, replaces the earlier
 * text instead of appending.
 */
#include "xml/relaxng/src/ovRelaxNgParam.h"

#define OV_LOG_MODULE "xml"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovRelaxNgParam, ovIRelaxNgParam, ovIRelaxNgNode, ovIRelaxNgTextContent)

NS_IMETHODIMP ovRelaxNgParam::SetName(const nsACString& aName) {
  mName = aName;
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgParam::SetValue(const nsACString& aValue) {
  mValue = aValue;
  return NS_OK;
}
