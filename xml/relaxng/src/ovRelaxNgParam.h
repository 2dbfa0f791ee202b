// A facet written inside a data pattern: its name and the text inside it.
// Nothing reads them back; a data pattern with params is a restriction.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGPARAM_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGPARAM_H_

#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

class ovRelaxNgParam final : public ovIRelaxNgParam, public ovIRelaxNgTextContent, public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_PARAM)
  NS_IMETHOD SetName(const nsACString& aName) override;
  NS_IMETHOD SetValue(const nsACString& aValue) override;
  NS_IMETHOD SetText(const nsACString& aText) override { return SetValue(aText); }

  explicit ovRelaxNgParam(const nsACString& aName) : mName(aName) {}

 private:
  ~ovRelaxNgParam() override = default;

  nsCString mName;
  nsCString mValue;
  ovRelaxNgAnnotationMap mAnnotations;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGPARAM_H_
