// A localised text built on the stack from a string bundle's key and up to
// ten arguments, then dropped. Empty arguments are left out, so the ones
// after them fill the earlier placeholders; with no argument at all the
// bundle's text comes back unformatted. A key the bundle lacks leaves the
// text empty (and is logged). Any thread that may use the bundle.
#ifndef OV_MAIL_SRC_OVMESSAGERESOURCE_H_
#define OV_MAIL_SRC_OVMESSAGERESOURCE_H_

#include "nsString.h"

class nsIStringBundle;

class ovMessageResource {
 public:
  static constexpr int kMaxArguments = 10;

  ovMessageResource(nsIStringBundle* aBundle, const char* aKey, const nsACString& a1 = nsCString(),
                    const nsACString& a2 = nsCString(), const nsACString& a3 = nsCString(),
                    const nsACString& a4 = nsCString(), const nsACString& a5 = nsCString(),
                    const nsACString& a6 = nsCString(), const nsACString& a7 = nsCString(),
                    const nsACString& a8 = nsCString(), const nsACString& a9 = nsCString(),
                    const nsACString& a10 = nsCString());
  ovMessageResource(nsIStringBundle* aBundle, const char* aKey, const nsAString& a1,
                    const nsAString& a2 = nsString(), const nsAString& a3 = nsString(),
                    const nsAString& a4 = nsString(), const nsAString& a5 = nsString(),
                    const nsAString& a6 = nsString(), const nsAString& a7 = nsString(),
                    const nsAString& a8 = nsString(), const nsAString& a9 = nsString(),
                    const nsAString& a10 = nsString());
  virtual ~ovMessageResource() = default;

  nsresult GetMessageUTF8(nsACString& aResult) const;
  const nsString& Message() const { return mMessage; }

 private:
  nsresult Init(nsIStringBundle* aBundle, const char* aKey, const nsAString* const* aArguments);

  nsString mMessage;
};

#endif  // OV_MAIL_SRC_OVMESSAGERESOURCE_H_
