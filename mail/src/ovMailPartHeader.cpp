/*
 * Keeps a header's value and parameters as text already encoded and folded for the wire. SetValue
 * and SetParameter add to what is there, working out the column first so that ovMailHeaderEncoder
 * knows how much room the line has left. An encoding failure is logged and the raw text used
 * instead, so these two report success all the same.
 */
#include "mail/src/ovMailPartHeader.h"

#include <new>

#include "mail/src/ovMailHeaderEncoder.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

NS_IMPL_ISUPPORTS1(ovMailPartHeader, ovIMailPartHeader)

bool ovMailPartHeader::IsValidName(const nsACString& aName) {
  // The upper bound is exclusive: a name of exactly OV_MAIL_HEADER_MAX_NAME_LENGTH characters is
  // refused.
  return !aName.IsEmpty() && aName.Length() < OV_MAIL_HEADER_MAX_NAME_LENGTH;
}

nsresult ovMailPartHeader::Converter(ovIQuotedPrintableConverter** aResult) {
  // Fetched on first use and kept, so a header that is only read or cloned never asks for the
  // service.
  if (!mConverter) {
    nsresult rv;
    mConverter = do_GetService(OV_QUOTEDPRINTABLECONVERTER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ADDREF(*aResult = mConverter);
  return NS_OK;
}

NS_IMETHODIMP ovMailPartHeader::GetName(nsACString& aName) {
  aName = mName;
  return NS_OK;
}

NS_IMETHODIMP ovMailPartHeader::SetName(const nsACString& aName) {
  NS_ENSURE_TRUE_LOGGED(IsValidName(aName), "name", NS_ERROR_ILLEGAL_VALUE);
  mName = aName;
  return NS_OK;
}

NS_IMETHODIMP ovMailPartHeader::GetValue(nsACString& aValue) {
  aValue = mValue;
  return NS_OK;
}

NS_IMETHODIMP ovMailPartHeader::SetValue(const nsACString& aValue, const nsACString& aCharset) {
  PRUint32 column;
  if (mValue.IsEmpty()) {
    // ": " follows the name and columns start at 1: the value of "Subject" (7 characters) begins
    // at column 10. The name must therefore be set before the value.
    column = mName.Length() + 3;
  } else {
    mValue.Append(' ');
    column = ovMailHeaderEncoder::ColumnAfter(mValue) + 1;
  }
  nsCOMPtr<ovIQuotedPrintableConverter> converter;
  nsresult rv = Converter(getter_AddRefs(converter));
  nsCString encoded;
  if (NS_SUCCEEDED(rv))
    rv = ovMailHeaderEncoder::EncodeValue(mName, aCharset, aValue, column, converter, encoded);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to encode value '%s', failed with 0x%08x",
                 nsCString(aValue).get(), unsigned(rv));
    // Only the raw value is added: words finished before the failure are in the local string and
    // are dropped with it.
    mValue.Append(aValue);
    return NS_OK;
  }
  mValue.Append(encoded);
  return NS_OK;
}

NS_IMETHODIMP ovMailPartHeader::SetParameter(const nsACString& aName, const nsACString& aValue,
                                             const nsACString& aCharset) {
  const PRUint32 column =
      mParameters.IsEmpty() ? aName.Length() + 5 : ovMailHeaderEncoder::ColumnAfter(mParameters);
  nsCOMPtr<ovIQuotedPrintableConverter> converter;
  nsresult rv = Converter(getter_AddRefs(converter));
  nsCString encoded;
  if (NS_SUCCEEDED(rv)) rv = ovMailHeaderEncoder::EncodeValue(aName, aCharset, aValue, column, converter, encoded);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to encode value '%s', failed with 0x%08x",
                 nsCString(aValue).get(), unsigned(rv));
    encoded = aValue;
  }
  nsCString item(aName);
  item.AppendLiteral("=\"");
  item.Append(encoded);
  item.Append('"');
  // Only a warning: the parameter is still written in full.
  if (item.Length() > ovMailHeaderEncoder::kLineLimit)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Parameter %s too long to fit line length limit %u",
                   nsCString(aName).get(), ovMailHeaderEncoder::kLineLimit);
  // The first parameter opens a continuation line of its own, and no ";" is stored in front of it.
  // Later ones bring their separator along, placed before a possible fold so that it ends the old
  // line.
  if (mParameters.IsEmpty()) {
    mParameters.AppendLiteral("\r\n ");
  } else {
    mParameters.AppendLiteral("; ");
    if (column + item.Length() > ovMailHeaderEncoder::kLineLimit) mParameters.AppendLiteral("\r\n ");
  }
  mParameters.Append(item);
  return NS_OK;
}

NS_IMETHODIMP ovMailPartHeader::GetParameters(nsACString& aParameters) {
  aParameters = mParameters;
  return NS_OK;
}

NS_IMETHODIMP ovMailPartHeader::SetParameters(const nsACString& aParameters) {
  // Taken as it is, without encoding or folding, and replaces what SetParameter has built up. The
  // text must already be in its final form.
  mParameters = aParameters;
  return NS_OK;
}

NS_IMETHODIMP ovMailPartHeader::Clone(ovIMailPartHeader** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMailPartHeader* clone = new (std::nothrow) ovMailPartHeader();
  NS_ENSURE_TRUE_LOGGED(clone, "cloneHeader", NS_ERROR_OUT_OF_MEMORY);
  // The strings are copied in their encoded form, so nothing is encoded twice. The converter is
  // left out; the clone fetches it when it needs one.
  clone->mName = mName;
  clone->mValue = mValue;
  clone->mParameters = mParameters;
  NS_ADDREF(*aResult = clone);
  return NS_OK;
}
