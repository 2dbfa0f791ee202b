/*
 * Keeps one node of a mail's tree: a table of headers, a list of subparts and the contents as one
 * string. Text contents are stored as given and take their transfer form only when EncodeContents
 * is called on that part, while stream contents become base64 at once. The methods that add a text
 * or binary subpart finish it before they attach it, so a failure leaves the parent as it was.
 * ReplaceInContents and Clone walk down the whole tree; EncodeContents does not.
 */
#include "mail/src/ovMailPart.h"

#include <new>
#include <string>

#include "core/src/ovBase64Utils.h"
#include "core/src/ovStreamUtils.h"
#include "mail/src/ovMailPartHeader.h"
#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsEscape.h"
#include "nsIInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIAppendingEnumerator.h"
#include "ovIQuotedPrintableConverter.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

namespace {

// A multiple of four, so no line break splits a base64 group: a full line stands for 57 bytes.
constexpr size_t kBase64LineLength = 76;

// The part comes back with one reference already counted, which the caller's getter_AddRefs takes
// over.
nsresult NewPart(ovMailPart** aResult) {
  ovMailPart* part = new (std::nothrow) ovMailPart();
  NS_ENSURE_TRUE(part, NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aResult = part);
  return NS_OK;
}

// A null aResult means the caller does not want the new part; the parent's list still holds it.
void ReturnPart(ovIMailPart* aPart, ovIMailPart** aResult) {
  if (aResult) NS_ADDREF(*aResult = aPart);
}

}  // namespace

NS_IMPL_ISUPPORTS1(ovMailPart, ovIMailPart)

NS_IMETHODIMP ovMailPart::AddSubpart(ovIMailPart** aPart) {
  // The out pointer is required here, while the text and binary variants accept null.
  NS_ENSURE_ARG_POINTER(aPart);
  nsCOMPtr<ovMailPart> part;
  nsresult rv = NewPart(getter_AddRefs(part));
  NS_ENSURE_SUCCESS(rv, rv);
  mSubparts.push_back(part.get());
  ReturnPart(part, aPart);
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::AddTextSubpart(const nsACString& aContentType, const nsACString& aText,
                                         ovIMailPart** aPart) {
  nsCOMPtr<ovMailPart> part;
  nsresult rv = NewPart(getter_AddRefs(part));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMailPartHeader> type;
  rv = part->SetHeader(NS_LITERAL_CSTRING("Content-Type"), aContentType, getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  // The last argument is the charset used to encode the parameter's own value, not that of the
  // part. "UTF-8" is short and plain ASCII, so it is written unchanged, as charset="UTF-8".
  rv = type->SetParameter(NS_LITERAL_CSTRING("charset"), NS_LITERAL_CSTRING("UTF-8"), NS_LITERAL_CSTRING("ascii"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = part->SetHeader(NS_LITERAL_CSTRING("Content-Transfer-Encoding"), NS_LITERAL_CSTRING("quoted-printable"),
                       nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  // Stored unencoded although the header already says quoted-printable: EncodeContents has to be
  // called on this part before it is written out. Until then ReplaceInContents sees the readable
  // text.
  part->mContents = aText;
  mSubparts.push_back(part.get());
  ReturnPart(part, aPart);
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::AddBinarySubpart(const nsACString& aContentType, const nsACString& aContentId,
                                           nsIInputStream* aStream, ovIMailPart** aPart) {
  nsCOMPtr<ovMailPart> part;
  nsresult rv = NewPart(getter_AddRefs(part));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = part->SetHeader(NS_LITERAL_CSTRING("Content-Type"), aContentType, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = part->SetHeader(NS_LITERAL_CSTRING("Content-Transfer-Encoding"), NS_LITERAL_CSTRING("base64"), nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aContentId.IsEmpty()) {
    nsCString escaped;
    // Without esc_AlwaysCopy, an id that needs no escaping would leave the output empty and the
    // header would read "<>".
    NS_EscapeURL(aContentId, esc_Minimal | esc_AlwaysCopy, escaped);
    nsCString id("<");
    id.Append(escaped);
    id.Append('>');
    rv = part->SetHeader(NS_LITERAL_CSTRING("Content-ID"), id, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The stream is read before the part is attached, so a stream that fails adds no subpart.
  rv = part->SetContentsFromStream(aStream);
  NS_ENSURE_SUCCESS(rv, rv);
  mSubparts.push_back(part.get());
  ReturnPart(part, aPart);
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::SetHeader(const nsACString& aName, const nsACString& aValue,
                                    ovIMailPartHeader** aHeader) {
  // A new header object is filled before the table is touched, so a failure keeps the old entry.
  // On success the old object is dropped with its parameters; a caller still holding it changes
  // nothing in this part any more.
  nsCOMPtr<ovIMailPartHeader> header = new (std::nothrow) ovMailPartHeader();
  NS_ENSURE_TRUE(header, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = header->SetName(aName);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aValue.IsEmpty()) {
    rv = header->SetValue(aValue, NS_LITERAL_CSTRING("UTF-8"));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovCaseInsensitiveCStringKey key(aName);
  bool replaced = false;
  for (auto& entry : mHeaders) {
    // The keys are upper-cased, so "content-type" replaces "Content-Type" in the same place, and
    // the new spelling is the one kept in the header.
    if (entry.first == key) {
      entry.second = header;
      replaced = true;
      break;
    }
  }
  if (!replaced) mHeaders.emplace_back(key, header);
  if (aHeader) NS_ADDREF(*aHeader = header);
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::GetHeader(const nsACString& aName, ovIMailPartHeader** aHeader) {
  NS_ENSURE_ARG_POINTER(aHeader);
  *aHeader = nullptr;
  ovCaseInsensitiveCStringKey key(aName);
  for (auto& entry : mHeaders) {
    if (entry.first == key) {
      NS_ADDREF(*aHeader = entry.second);
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovMailPart::GetContents(nsACString& aText) {
  aText = mContents;
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::SetContents(const nsACString& aText) {
  mContents = aText;
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::ReplaceInContents(const nsACString& aSearch, const nsACString& aReplacement) {
  // Works on the contents as stored: in a part already turned into base64 the search runs over the
  // encoded characters. Each part is searched by itself, and a failure in a subpart leaves the
  // earlier replacements in place.
  mContents.ReplaceSubstring(aSearch, aReplacement);
  for (auto& subpart : mSubparts) {
    nsresult rv = subpart->ReplaceInContents(aSearch, aReplacement);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Encodes this part alone; the caller has to visit the subparts. Call it once per text: a second
// run over quoted-printable contents would escape the "=" signs of the first.
NS_IMETHODIMP ovMailPart::EncodeContents() {
  nsCOMPtr<ovIMailPartHeader> encoding;
  nsresult rv = GetHeader(NS_LITERAL_CSTRING("Content-Transfer-Encoding"), getter_AddRefs(encoding));
  // A part without the header is no error: its text is kept and only the line ends are made
  // uniform.
  if (NS_FAILED(rv) && rv != NS_ERROR_NOT_AVAILABLE) return rv;
  nsCString text;
  nsCString value;
  if (encoding) encoding->GetValue(value);
  if (value.LowerCaseEqualsLiteral("quoted-printable")) {
    nsCOMPtr<ovIQuotedPrintableConverter> converter = do_GetService(OV_QUOTEDPRINTABLECONVERTER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = converter->EncodeString(mContents, text);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    text = mContents;
  }
  nsCString lines;
  PRUint32 start = 0;
  // Ends each line with CR LF, whether it came with LF, CR LF or, at the very end, nothing: "a\nb"
  // becomes "a\r\nb\r\n". Empty text stays empty, and a final LF adds no extra blank line because
  // start then equals the length.
  while (start < text.Length()) {
    PRInt32 lf = text.FindChar('\n', start);
    PRUint32 end = lf < 0 ? text.Length() : PRUint32(lf);
    PRUint32 lineEnd = end;
    // The test against start keeps an empty line from reading the character before it. One CR at
    // most is dropped.
    if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
    lines.Append(Substring(text, start, lineEnd - start));
    lines.AppendLiteral("\r\n");
    if (lf < 0) break;
    start = end + 1;
  }
  mContents = lines;
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::SetContentsFromStream(nsIInputStream* aStream) {
  NS_ENSURE_TRUE_LOGGED(aStream, "contentsStream", NS_ERROR_NULL_POINTER);
  PRUint32 available = 0;
  // The size is asked for once, so the stream must have its whole content ready: bytes that turn
  // up later are not read.
  nsresult rv = aStream->Available(&available);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string bytes(available, '\0');
  PRUint32 read = 0;
  if (available) {
    rv = OV_ReadExactly(aStream, bytes.data(), available, &read);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A short read is refused before mContents changes. An empty stream passes, as both counts are
  // 0, and gives empty contents.
  NS_ENSURE_TRUE_LOGGED(read == available, "read == contentLength", NS_ERROR_NOT_AVAILABLE);
  std::string text;
  // The text is filled up with "=" to a multiple of four: a single byte ends up as two characters
  // and "==".
  ovBase64Utils::EncodeTo(reinterpret_cast<const PRUint8*>(bytes.data()), bytes.size(), false, text);
  while (text.size() % 4) text.push_back('=');
  nsCString contents;
  // 100 bytes give 136 characters, so one line of 76 and one of 60, each closed by CR LF.
  for (size_t at = 0; at < text.size(); at += kBase64LineLength) {
    contents.Append(text.data() + at, std::min(kBase64LineLength, text.size() - at));
    contents.AppendLiteral("\r\n");
  }
  mContents = contents;
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::EnumerateHeaders(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<ovIAppendingEnumerator> headers = do_CreateInstance(OV_APPENDINGENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto& entry : mHeaders) {
    // The header objects themselves are handed out, not clones, so a change made through them
    // changes this part.
    rv = headers->Add(entry.second);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "ovIAppendingEnumerator::Add(..) failed with 0x%08x", unsigned(rv));
      return NS_ERROR_FAILURE;
    }
  }
  NS_ADDREF(*aResult = headers);
  return NS_OK;
}

NS_IMETHODIMP ovMailPart::EnumerateSubparts(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The list is copied, so subparts added later do not show up in an enumeration already begun.
  std::vector<nsCOMPtr<nsISupports>> parts(mSubparts.begin(), mSubparts.end());
  return NS_NewArrayEnumerator(aResult, std::move(parts));
}

NS_IMETHODIMP ovMailPart::Clone(ovIMailPart** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovMailPart> clone = new (std::nothrow) ovMailPart();
  NS_ENSURE_TRUE_LOGGED(clone, "cloneRoot", NS_ERROR_OUT_OF_MEMORY);
  for (auto& entry : mHeaders) {
    nsCOMPtr<ovIMailPartHeader> header;
    nsresult rv = entry.second->Clone(getter_AddRefs(header));
    NS_ENSURE_SUCCESS(rv, rv);
    // Goes straight into the table: SetHeader would encode the value a second time and lose the
    // parameters.
    clone->mHeaders.emplace_back(entry.first, header);
  }
  for (auto& subpart : mSubparts) {
    nsCOMPtr<ovIMailPart> part;
    nsresult rv = subpart->Clone(getter_AddRefs(part));
    NS_ENSURE_SUCCESS(rv, rv);
    clone->mSubparts.push_back(part);
  }
  clone->mContents = mContents;
  NS_ADDREF(*aResult = clone);
  return NS_OK;
}
