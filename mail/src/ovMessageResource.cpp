/*
 * Turns a bundle key and its arguments into one finished text while the object is being
 * constructed. Both constructors reduce their ten parameters to an array of wide string pointers
 * and pass it to Init, which packs the non-empty ones together, asks the bundle for the text and
 * copies it into mMessage. The constructors drop the result of Init, so a caller sees a failed
 * lookup only as an empty text plus a warning in the log. Afterwards the object is only read, as
 * UTF-16 through Message() or as UTF-8 through GetMessageUTF8.
 */
#include "mail/src/ovMessageResource.h"

#include "nsIStringBundle.h"
#include "nsMemory.h"
#include "ovLog.h"

#define OV_LOG_MODULE "messageresource"

// Takes UTF-8 arguments and widens them, since Init and the bundle work in UTF-16. A call with
// only a bundle and a key also lands here, because the other constructor has no default for its
// first argument.
ovMessageResource::ovMessageResource(nsIStringBundle* aBundle, const char* aKey, const nsACString& a1,
                                     const nsACString& a2, const nsACString& a3, const nsACString& a4,
                                     const nsACString& a5, const nsACString& a6, const nsACString& a7,
                                     const nsACString& a8, const nsACString& a9, const nsACString& a10) {
  // The list must name exactly kMaxArguments parameters: a shorter one would still compile, but
  // would leave null pointers at the end that Init dereferences.
  const nsACString* narrow[kMaxArguments] = {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10};
  // These strings own the converted text that arguments points to, so they have to stay in scope
  // until Init returns.
  nsString wide[kMaxArguments];
  const nsAString* arguments[kMaxArguments];
  for (int i = 0; i < kMaxArguments; ++i) {
    CopyUTF8toUTF16(*narrow[i], wide[i]);
    arguments[i] = &wide[i];
  }
  Init(aBundle, aKey, arguments);
}

// The arguments are already wide, so their addresses go to Init without a copy. Omitted ones are
// temporaries of the caller's expression; they live until the constructor has returned, which is
// long enough because Init keeps no pointer to them.
ovMessageResource::ovMessageResource(nsIStringBundle* aBundle, const char* aKey, const nsAString& a1,
                                     const nsAString& a2, const nsAString& a3, const nsAString& a4,
                                     const nsAString& a5, const nsAString& a6, const nsAString& a7,
                                     const nsAString& a8, const nsAString& a9, const nsAString& a10) {
  const nsAString* arguments[kMaxArguments] = {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10};
  Init(aBundle, aKey, arguments);
}

// Expects kMaxArguments non-null pointers in aArguments. Without a bundle or a key nothing is
// looked up and the result is NS_ERROR_NOT_INITIALIZED; that case is logged like a failed lookup.
nsresult ovMessageResource::Init(nsIStringBundle* aBundle, const char* aKey, const nsAString* const* aArguments) {
  mMessage.Truncate();
  // Gives the warning at the end a printable string even when aKey is null.
  const char* key = aKey ? aKey : "";
  nsresult rv = NS_ERROR_NOT_INITIALIZED;
  if (aBundle && aKey) {
    nsString flat[kMaxArguments];
    const PRUnichar* params[kMaxArguments];
    PRUint32 count = 0;
    for (int i = 0; i < kMaxArguments; ++i) {
      // count is both the number kept and the next free slot, so it never runs ahead of i. With
      // "Ann", "" and "3" the loop ends with count 2, params[0] "Ann" and params[1] "3", so the
      // bundle's second placeholder shows 3. A caller whose middle argument may be empty has to
      // reckon with this shift.
      if (aArguments[i]->IsEmpty()) continue;
      // An nsAString need not be null-terminated, while the bundle takes plain PRUnichar pointers;
      // the copy into an nsString supplies the terminator. Each slot is assigned once and then
      // left alone, so the pointer taken from it stays valid through the call below.
      flat[count].Assign(*aArguments[i]);
      params[count] = flat[count].get();
      ++count;
    }
    NS_ConvertUTF8toUTF16 name(key);
    PRUnichar* text = nullptr;
    // Only the first count entries of params are set, so count has to go along with the array.
    // With no argument left the plain lookup is used, and placeholders in the bundle's text then
    // stay as they are written.
    rv = count ? aBundle->FormatStringFromName(name.get(), params, count, &text)
               : aBundle->GetStringFromName(name.get(), &text);
    if (NS_SUCCEEDED(rv) && text) mMessage.Assign(text);
    // The bundle hands over a buffer that the caller owns, and mMessage has its own copy by now.
    // The check stands apart from rv so that a buffer returned along with an error is released
    // too.
    if (text) nsMemory::Free(text);
    // A lookup that reports success but delivers no text counts as a failure, so that it reaches
    // the warning below instead of passing silently as an empty message.
    if (NS_SUCCEEDED(rv) && !text) rv = NS_ERROR_FAILURE;
  }
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Failed to create message resource from name \"%s\"", key);
  return rv;
}

// Replaces whatever aResult held. It returns NS_OK even when the lookup in the constructor failed,
// so callers have to test for an empty string, not the result code, to notice a missing text.
nsresult ovMessageResource::GetMessageUTF8(nsACString& aResult) const {
  CopyUTF16toUTF8(mMessage, aResult);
  return NS_OK;
}
