// A base for resource doubles: every operation answers
// NS_ERROR_NOT_IMPLEMENTED until a double overrides it. The double
// declares and implements nsISupports itself.
#ifndef OV_TESTS_RESOURCE_SRC_REFUSINGRESOURCE_H_
#define OV_TESTS_RESOURCE_SRC_REFUSINGRESOURCE_H_

#include "ovIResource.h"

namespace restest {

// The methods are independent refusals with no state behind them, so overriding one never changes
// what another answers. The type is abstract until a double supplies AddRef, Release and
// QueryInterface; FakeResource is one such double.
class RefusingResource : public ovIResource {
 public:
  // A double that goes into a map keyed by id needs its own GetId. Helpers that ignore the result,
  // such as IdOf, would read the untouched string as an empty id, and two such doubles would share
  // one key.
  NS_IMETHOD GetId(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSubjectId(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetSubjectId(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetComplexType(nsISchemaComplexType**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetResourceDesc(ovIResourceDesc**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMetadata(ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The PRBool is not set to false here: the caller's variable keeps its earlier value, so only
  // the nsresult tells that there was no answer.
  NS_IMETHOD IsOfType(const nsACString&, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetProperty(const nsACString&, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The typed getters do not fall back on GetProperty. A double that answers the text form still
  // refuses the int64, double, boolean, date and binary forms until each is overridden.
  NS_IMETHOD GetInt64Property(const nsACString&, PRInt64*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDoubleProperty(const nsACString&, double*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetBoolProperty(const nsACString&, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDateTimeProperty(const nsACString&, ovIDateTime**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetBinaryProperty(const nsACString&, ovIBinaryStorage**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD HasProperty(const nsACString&, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPropertyValues(const nsACString&, ovIResourceValueList**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Setters refuse separately from the getters, so a double that overrides only a getter is
  // read-only for that kind of value.
  NS_IMETHOD SetProperty(const nsACString&, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetInt64Property(const nsACString&, PRInt64) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetDoubleProperty(const nsACString&, double) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetBoolProperty(const nsACString&, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetDateTimeProperty(const nsACString&, ovIDateTime*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetBinaryProperty(const nsACString&, ovIBinaryStorage*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPropertyEditor(const nsACString&, ovIResourceValueEditor**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD AddChild(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CreateChild(const nsACString&, const nsACString&, ovIResource**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Reserved1 and Reserved2 belong to the interface like the other methods; without an override of
  // both, a double could not be instantiated.
  NS_IMETHOD Reserved1(nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD HasChild(ovIResource*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetChild(const nsACString&, const nsACString&, ovIResource**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // This is a failure, not an empty enumerator. A double for a resource without children has to
  // override it and hand out an enumerator that has no elements.
  NS_IMETHOD GetChildren(const nsACString&, const nsACString&, nsISimpleEnumerator**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetAllChildren(nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveChild(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveChildren(const nsACString&, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Reserved2() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetReferencedResources(const nsACString&, PRBool, nsISimpleEnumerator**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 protected:
  // Protected, so a double is destroyed through its own Release and not by a delete on the base
  // pointer.
  virtual ~RefusingResource() = default;
};

}  // namespace restest

#endif  // OV_TESTS_RESOURCE_SRC_REFUSINGRESOURCE_H_
