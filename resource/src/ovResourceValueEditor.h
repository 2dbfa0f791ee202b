// Changes one multi-valued property of one resource, which it holds
// (ovIResourceValueEditor.h).
#ifndef OV_RESOURCE_SRC_OVRESOURCEVALUEEDITOR_H_
#define OV_RESOURCE_SRC_OVRESOURCEVALUEEDITOR_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIResource.h"
#include "ovIResourceValueEditor.h"

class ovResourceValueEditor final : public ovIResourceValueEditor {
 public:
  NS_DECL_ISUPPORTS
  ovResourceValueEditor(ovIResource* aResource, const nsACString& aProperty)
      : mResource(aResource), mProperty(aProperty) {}

  NS_IMETHOD AddValue(const nsACString& aValue) override;
  NS_IMETHOD AddInt64Value(PRInt64 aValue) override;
  NS_IMETHOD AddDoubleValue(double aValue) override;
  NS_IMETHOD AddBoolValue(PRBool aValue) override;
  NS_IMETHOD AddDateTimeValue(ovIDateTime* aValue) override;
  NS_IMETHOD AddBinaryValue(ovIBinaryStorage* aValue) override;
  NS_IMETHOD RemoveValue(const nsACString& aValue) override;
  NS_IMETHOD RemoveInt64Value(PRInt64 aValue) override;
  NS_IMETHOD RemoveDoubleValue(double aValue) override;
  NS_IMETHOD RemoveBoolValue(PRBool aValue) override;
  NS_IMETHOD RemoveDateTimeValue(ovIDateTime* aValue) override;
  NS_IMETHOD RemoveBinaryValue(ovIBinaryStorage* aValue) override;
  NS_IMETHOD RemoveValueAt(PRUint32 aIndex) override;
  NS_IMETHOD ClearValues() override;

 private:
  ~ovResourceValueEditor() = default;
  // A typed value's text, then AddValue (aAdd) or RemoveValue.
  template <class Convert>
  nsresult Typed(bool aAdd, Convert aConvert);

  const nsCOMPtr<ovIResource> mResource;
  const nsCString mProperty;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEVALUEEDITOR_H_
