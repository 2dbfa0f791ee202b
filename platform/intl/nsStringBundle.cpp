/*
 * Parses .properties text once, in the constructor, into a list of entries in file order and an
 * index from key to list position; afterwards both are only read. A lookup by number becomes a
 * lookup by the number's decimal text. Callers get a new copy of the text found, with placeholders
 * filled in for the Format calls.
 */
#include "nsStringBundle.h"

#include <string>

#include "nsCOMPtr.h"
#include "nsEnumeratorUtils.h"
#include "nsIPropertyElement.h"
#include "nsMemory.h"
#include "nsPropertiesParser.h"
#include "nsString.h"

#define OV_LOG_MODULE "intl"

namespace {

class nsPropertyElement final : public nsIPropertyElement {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROPERTYELEMENT

  nsPropertyElement(const std::u16string& aKey, const std::u16string& aValue) : mKey(aKey), mValue(aValue) {}

 private:
  ~nsPropertyElement() override = default;
  std::u16string mKey;
  std::u16string mValue;
};

NS_IMPL_ISUPPORTS(nsPropertyElement, nsIPropertyElement)

NS_IMETHODIMP nsPropertyElement::GetKey(nsACString& aKey) {
  CopyUTF16toUTF8(nsString(mKey), aKey);
  return NS_OK;
}

NS_IMETHODIMP nsPropertyElement::GetValue(nsAString& aValue) {
  aValue.Assign(mValue.data(), PRUint32(mValue.size()));
  return NS_OK;
}

nsresult Hand(const std::u16string& aText, PRUnichar** aResult) {
  *aResult = ToNewUnicode(nsString(aText));
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

std::u16string IdKey(PRInt32 aID) {
  std::string digits = std::to_string(aID);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

NS_IMPL_ISUPPORTS(nsStringBundle, nsIStringBundle)

nsStringBundle::nsStringBundle(std::string_view aText) {
  nsPropertiesParser::Parse(aText, [this](std::u16string&& aKey, std::u16string&& aValue) {
    // emplace copies aKey, an lvalue here, so the move into mEntries below still has the whole
    // key. A duplicate keeps its first position and takes the new value: a=1, b=2, a=3 enumerates
    // as a=3, b=2.
    auto [it, fresh] = mIndex.emplace(aKey, mEntries.size());
    if (fresh) {
      mEntries.emplace_back(std::move(aKey), std::move(aValue));
    } else {
      mEntries[it->second].second = std::move(aValue);
    }
  });
}

const std::u16string* nsStringBundle::Find(const PRUnichar* aName) const {
  auto it = mIndex.find(aName);
  return it == mIndex.end() ? nullptr : &mEntries[it->second].second;
}

std::u16string nsStringBundle::Format(std::u16string_view aFormat, const PRUnichar** aParams, PRUint32 aLength) {
  std::u16string out;
  PRUint32 next = 0;
  // A null entry inside the array adds nothing, unlike an index past its end. Inserted text is not
  // scanned again, so a % in a parameter stays literal.
  auto param = [&](PRUint32 aIndex, std::u16string_view aWritten) {
    if (aIndex < aLength && aParams) {
      if (aParams[aIndex]) out += aParams[aIndex];
    } else {
      out += aWritten;  // no such parameter: leave the placeholder visible
    }
  };
  for (size_t i = 0; i < aFormat.size(); ++i) {
    char16_t c = aFormat[i];
    if (c != u'%' || i + 1 == aFormat.size()) {
      out.push_back(c);
      continue;
    }
    char16_t d = aFormat[i + 1];
    if (d == u'%') {
      out.push_back(u'%');
      ++i;
    } else if (d == u'S' || d == u's') {
      // Only unnumbered placeholders advance next: in "%2$S %S" the second one takes parameter 0.
      param(next++, aFormat.substr(i, 2));
      ++i;
    } else if (d >= u'1' && d <= u'9') {
      // The first digit is 1 to 9, so n is at least 1 and n - 1 cannot wrap. The bound on n ends
      // the loop after six digits, at most 999999, long before overflow. For "%12$S", n is 12, j
      // stops at the $ and parameter 11 is used.
      size_t j = i + 1;
      PRUint32 n = 0;
      while (j < aFormat.size() && aFormat[j] >= u'0' && aFormat[j] <= u'9' && n < 100000) n = n * 10 + (aFormat[j++] - u'0');
      if (j + 1 < aFormat.size() && aFormat[j] == u'$' && (aFormat[j + 1] == u'S' || aFormat[j + 1] == u's')) {
        param(n - 1, aFormat.substr(i, j + 2 - i));
        i = j + 1;
      } else {
        // Only the % is written; the digits follow as ordinary characters, so "%5d" comes out
        // unchanged.
        out.push_back(c);
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

NS_IMETHODIMP nsStringBundle::GetStringFromID(PRInt32 aID, PRUnichar** aResult) {
  std::u16string key = IdKey(aID);
  return GetStringFromName(key.c_str(), aResult);
}

NS_IMETHODIMP nsStringBundle::GetStringFromName(const PRUnichar* aName, PRUnichar** aResult) {
  NS_ENSURE_ARG_POINTER(aName);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  const std::u16string* text = Find(aName);
  if (!text) return NS_ERROR_FAILURE;
  return Hand(*text, aResult);
}

NS_IMETHODIMP nsStringBundle::FormatStringFromID(PRInt32 aID, const PRUnichar** aParams, PRUint32 aLength,
                                                 PRUnichar** aResult) {
  std::u16string key = IdKey(aID);
  return FormatStringFromName(key.c_str(), aParams, aLength, aResult);
}

NS_IMETHODIMP nsStringBundle::FormatStringFromName(const PRUnichar* aName, const PRUnichar** aParams,
                                                   PRUint32 aLength, PRUnichar** aResult) {
  NS_ENSURE_ARG_POINTER(aName);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // With a zero length a null array is accepted, and the placeholders stay in the text.
  if (aLength) NS_ENSURE_ARG_POINTER(aParams);
  const std::u16string* text = Find(aName);
  if (!text) return NS_ERROR_FAILURE;
  return Hand(Format(*text, aParams, aLength), aResult);
}

NS_IMETHODIMP nsStringBundle::GetSimpleEnumeration(nsISimpleEnumerator** aElements) {
  NS_ENSURE_ARG_POINTER(aElements);
  std::vector<nsCOMPtr<nsISupports>> elements;
  elements.reserve(mEntries.size());
  for (const auto& [key, value] : mEntries) {
    nsCOMPtr<nsISupports> element = static_cast<nsIPropertyElement*>(new nsPropertyElement(key, value));
    elements.push_back(element);
  }
  return NS_NewArrayEnumerator(aElements, std::move(elements));
}
