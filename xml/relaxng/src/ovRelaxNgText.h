// The text pattern: character content, with no schema view.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGTEXT_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGTEXT_H_

#include "xml/relaxng/src/ovRelaxNgNodeContainer.h"

class ovRelaxNgText final : public ovIRelaxNgText, public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_RELAXNG_DECL_NODE(OV_RELAXNG_KIND_TEXT)

  ovRelaxNgText() = default;

 private:
  ~ovRelaxNgText() override = default;

  ovRelaxNgAnnotationMap mAnnotations;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGTEXT_H_
