// The UTF-8 cleaner (see ovIUTF8Utils.h), also as a plain function.
#ifndef OV_CORE_SRC_OVUTF8UTILS_H_
#define OV_CORE_SRC_OVUTF8UTILS_H_

#include <cstddef>
#include <string>

#include "ovIUTF8Utils.h"

class ovUTF8Utils final : public ovIUTF8Utils {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIUTF8UTILS

  ovUTF8Utils() = default;

  static void CleanTo(const char* aText, size_t aLength, std::string& aOut);

 private:
  ~ovUTF8Utils() = default;
};

#endif  // OV_CORE_SRC_OVUTF8UTILS_H_
