/*
 * Edits the values of one property on one resource by passing each change to a database data
 * source; no values are kept here. Typed values go through Typed, which has the shared converter
 * turn them into text and then calls AddValue or RemoveValue. The text methods, the list method
 * and the removals by index or in full go straight to the source. The source is looked up anew for
 * each operation, so calls fail with NS_ERROR_UNEXPECTED while there is none.
 */
#include "resource/src/ovResourceValueEditor.h"

#include "ovIBasicTypeConverterService.h"
#include "ovIBinaryStorage.h"
#include "ovIDatabaseDataSource.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "resource"

// Reference counting comes from the macros, while QueryInterface is written by hand because it
// also answers to the class's own IID.
NS_IMPL_ADDREF(ovResourceValueEditor)
NS_IMPL_RELEASE(ovResourceValueEditor)

NS_IMETHODIMP ovResourceValueEditor::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  // Asking for this IID yields the concrete object instead of an interface, so it is handled
  // before the ordinary interface lookup.
  if (aIID.Equals(NS_GET_IID(ovResourceValueEditor))) {
    AddRef();
    *aInstancePtr = this;
    return NS_OK;
  }
  return ns_impl::FinishQuery(ns_impl::FindInterface<ovResourceValueEditor, ovIResourceValueEditor>(this, aIID),
                              aInstancePtr);
}

nsCOMPtr<ovIDatabaseDataSource> ovResourceValueEditor::Source() const {
  // A source given to this editor takes precedence over the shared one. The shared pointer is not
  // cached, so a source set later is picked up and one dropped at shutdown is not held on to. The
  // returned reference keeps it alive during the call.
  if (mSource) return mSource;
  return ovResourceServices::DataSource();
}

// The callback does the conversion, and aAdd selects what happens to the text.
// AddBoolValue(PR_TRUE), for example, passes the text from BoolToString to AddValue. A missing
// converter or a failed conversion ends the call before the data source is touched.
template <class Convert>
nsresult ovResourceValueEditor::Typed(bool aAdd, Convert aConvert) {
  nsCOMPtr<ovIBasicTypeConverterService> converter = ovResourceServices::Converter();
  NS_ENSURE_TRUE_LOGGED(converter, "gConverterService", NS_ERROR_UNEXPECTED);
  nsCString text;
  nsresult rv = aConvert(converter.get(), text);
  NS_ENSURE_SUCCESS(rv, rv);
  return aAdd ? AddValue(text) : RemoveValue(text);
}

NS_IMETHODIMP ovResourceValueEditor::AddValue(const nsACString& aValue) {
  nsCOMPtr<ovIDatabaseDataSource> source = Source();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->AddValue(mResource, mProperty, aValue);
}

// The list reaches the source in a single call instead of one AddValue per entry.
nsresult ovResourceValueEditor::AddValues(const std::vector<nsCString>& aValues) {
  nsCOMPtr<ovIDatabaseDataSource> source = Source();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->AddValues(mResource, mProperty, aValues);
}

NS_IMETHODIMP ovResourceValueEditor::AddInt64Value(PRInt64 aValue) {
  // Capturing by reference is sound because Typed runs the callback before it returns.
  return Typed(true, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->Int64ToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::AddDoubleValue(double aValue) {
  return Typed(true, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->DoubleToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::AddBoolValue(PRBool aValue) {
  return Typed(true, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->BoolToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::AddDateTimeValue(ovIDateTime* aValue) {
  return Typed(true, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->DateTimeToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::AddBinaryValue(ovIBinaryStorage* aValue) {
  return Typed(true, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->BinaryToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::RemoveValue(const nsACString& aValue) {
  nsCOMPtr<ovIDatabaseDataSource> source = Source();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->RemoveValue(mResource, mProperty, aValue);
}

NS_IMETHODIMP ovResourceValueEditor::RemoveInt64Value(PRInt64 aValue) {
  // Removal is by text, made with the same conversion as in AddInt64Value, so the two must keep
  // using the same converter method for a stored value to be found again.
  return Typed(false, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->Int64ToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::RemoveDoubleValue(double aValue) {
  // The double is matched through its converted text, not by numeric comparison here.
  return Typed(false, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->DoubleToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::RemoveBoolValue(PRBool aValue) {
  return Typed(false, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->BoolToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::RemoveDateTimeValue(ovIDateTime* aValue) {
  return Typed(false,
               [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->DateTimeToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::RemoveBinaryValue(ovIBinaryStorage* aValue) {
  return Typed(false, [&](ovIBasicTypeConverterService* c, nsACString& t) { return c->BinaryToString(aValue, t); });
}

NS_IMETHODIMP ovResourceValueEditor::RemoveValueAt(PRUint32 aIndex) {
  nsCOMPtr<ovIDatabaseDataSource> source = Source();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  // The index is passed on unchecked, so the source decides what happens when it is out of range.
  return source->RemoveValueAt(mResource, mProperty, aIndex);
}

NS_IMETHODIMP ovResourceValueEditor::ClearValues() {
  nsCOMPtr<ovIDatabaseDataSource> source = Source();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  // Clears the values of this property alone, as the source is given both the resource and the
  // property.
  return source->RemoveAllValues(mResource, mProperty);
}
