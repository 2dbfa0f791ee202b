// The texts of one .properties file, read once when the bundle is made.
#ifndef OV_PLATFORM_INTL_NSSTRINGBUNDLE_H_
#define OV_PLATFORM_INTL_NSSTRINGBUNDLE_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nsIStringBundle.h"

class nsStringBundle final : public nsIStringBundle {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISTRINGBUNDLE

  // aText: the file's bytes (UTF-8). A key given twice keeps its last value.
  explicit nsStringBundle(std::string_view aText);

  // %S / %n$S / %% formatting (see nsIStringBundle.h).
  static std::u16string Format(std::u16string_view aFormat, const PRUnichar** aParams, PRUint32 aLength);

 private:
  ~nsStringBundle() override = default;
  const std::u16string* Find(const PRUnichar* aName) const;

  // Immutable after construction, so lookups need no lock.
  std::vector<std::pair<std::u16string, std::u16string>> mEntries;
  std::unordered_map<std::u16string, size_t> mIndex;
};

#endif  // OV_PLATFORM_INTL_NSSTRINGBUNDLE_H_
