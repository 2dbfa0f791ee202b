// The typed-value rules shared by the property setter and getter and their
// value twins: how each of the twelve value types is stored in a new
// threadsafe variant, and how date-times and binary values are read back.
#ifndef OV_CORE_SRC_OVPROPERTYTYPING_H_
#define OV_CORE_SRC_OVPROPERTYTYPING_H_

#include <prtime.h>

#include "nsCOMPtr.h"
#include "nsIStorageStream.h"
#include "nsIVariant.h"
#include "nsString.h"
#include "ovIDateTime.h"

class ovPropertyTyping {
 public:
  // A new threadsafe variant holding the value as its type is stored.
  static nsresult MakeBool(PRBool aValue, nsIVariant** aResult);
  static nsresult MakeString(const nsACString& aValue, nsIVariant** aResult);
  static nsresult MakeUint8(PRUint8 aValue, nsIVariant** aResult);
  static nsresult MakeInt16(PRInt16 aValue, nsIVariant** aResult);
  static nsresult MakeUint16(PRUint16 aValue, nsIVariant** aResult);
  static nsresult MakeInt32(PRInt32 aValue, nsIVariant** aResult);
  static nsresult MakeUint32(PRUint32 aValue, nsIVariant** aResult);
  static nsresult MakeInt64(PRInt64 aValue, nsIVariant** aResult);
  static nsresult MakeUint64(PRUint64 aValue, nsIVariant** aResult);
  static nsresult MakeDateTime(ovIDateTime* aValue, nsIVariant** aResult);
  // As a new date-time object holding aValue.
  static nsresult MakeTime(PRTime aValue, nsIVariant** aResult);
  static nsresult MakeBinary(nsIStorageStream* aValue, nsIVariant** aResult);

  // An ovIDateTime interface, or text in the ISO 8601 form read into a new
  // date-time. An interface value holding no object: NS_ERROR_NOT_AVAILABLE.
  static nsresult ReadDateTime(nsIVariant* aValue, ovIDateTime** aResult);
  static nsresult ReadTime(nsIVariant* aValue, PRTime* aResult);
  // An nsIStorageStream interface, or Base64 text decoded into a new
  // binary storage.
  static nsresult ReadBinary(nsIVariant* aValue, nsIStorageStream** aResult);
};

#endif  // OV_CORE_SRC_OVPROPERTYTYPING_H_
