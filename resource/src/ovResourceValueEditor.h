// Changes one multi-valued property of one resource, which it holds
// (ovIResourceValueEditor.h).
#ifndef OV_RESOURCE_SRC_OVRESOURCEVALUEEDITOR_H_
#define OV_RESOURCE_SRC_OVRESOURCEVALUEEDITOR_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"
#include "ovIResourceValueEditor.h"

// Answers QueryInterface for the object itself: the factory hands a whole
// document's values to AddValues.
#define OV_RESOURCEVALUEEDITOR_IMPL_IID \
  { 0x80e851d3, 0xb54b, 0x4bb1, { 0xbd, 0x41, 0xb0, 0x0e, 0xb9, 0xf1, 0x31, 0x08 } }

class ovResourceValueEditor final : public ovIResourceValueEditor {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_RESOURCEVALUEEDITOR_IMPL_IID)
  NS_DECL_ISUPPORTS
  // aSource: the data source of a detached resource, null for the
  // process-wide one.
  ovResourceValueEditor(ovIResource* aResource, const nsACString& aProperty, ovIDatabaseDataSource* aSource)
      : mResource(aResource), mProperty(aProperty), mSource(aSource) {}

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
  // AddValue of each value in turn, ending at the first failure.
  nsresult AddValues(const std::vector<nsCString>& aValues);

 private:
  ~ovResourceValueEditor() = default;
  // A typed value's text, then AddValue (aAdd) or RemoveValue.
  template <class Convert>
  nsresult Typed(bool aAdd, Convert aConvert);
  nsCOMPtr<ovIDatabaseDataSource> Source() const;

  const nsCOMPtr<ovIResource> mResource;
  const nsCString mProperty;
  const nsCOMPtr<ovIDatabaseDataSource> mSource;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEVALUEEDITOR_H_
