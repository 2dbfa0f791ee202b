// The check every text of the stand-in's servers passes before it is kept
// or logged. Any thread.
#ifndef OV_OPERATOR_OVOPERATORTEXT_H_
#define OV_OPERATOR_OVOPERATORTEXT_H_

#include <string_view>

#include "nsString.h"

// Texts that the stand-in keeps or logs may hold none of CR, LF and NUL.
inline bool OV_IsCleanOperatorText(const nsACString& aText) {
  for (char c : std::string_view(aText.BeginReading(), aText.Length()))
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

#endif  // OV_OPERATOR_OVOPERATORTEXT_H_
