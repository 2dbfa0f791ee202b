/*
 * Builds a message body in one stateless pass: a blank check, UTF-8 cleaning, then either keeping
 * HTML as it is or converting plain text by way of UTF-16.
 */
#include "chat/src/ovChatTypedText.h"

#include "mozITXTToHTMLConv.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsComponentManagerUtils.h"
#include "ovITXTToHTMLConv.h"
#include "ovIUTF8Utils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "chat"

namespace {

// Links, glyphs and structure phrases as the window shows them, and the
// user's "<", ">" and "&" as text.
constexpr PRUint32 kTypedTextConversion = mozITXTToHTMLConv::kURLs | mozITXTToHTMLConv::kGlyphSubstitution |
                                          mozITXTToHTMLConv::kStructPhrase | mozITXTToHTMLConv::kEscapeHTML;
static_assert(kTypedTextConversion == (14 | 16));

}  // namespace

nsresult ovChatTypedText::ToHtml(const nsACString& aTyped, nsACString& aHtml, bool* aSend) {
  NS_ENSURE_ARG_POINTER(aSend);
  *aSend = false;
  aHtml.Truncate();
  nsCString compressed(aTyped);
  // Only this copy is compressed, for the test below: " <br> " becomes "<br>" and counts as empty.
  // The text sent keeps its spacing.
  compressed.CompressWhitespace();
  if (compressed.IsEmpty() || compressed.EqualsLiteral("<br>")) return NS_OK;

  nsresult rv;
  nsCOMPtr<ovIUTF8Utils> utf8 = do_GetService(OV_UTF8UTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = utf8->CleanUTF8(aTyped, text);
  NS_ENSURE_SUCCESS(rv, rv);
  if (StringBeginsWith(text, nsDependentCString("<"))) {
    // The window's own HTML editor wrote it.
    aHtml = text;
    *aSend = true;
    return NS_OK;
  }
  // Cut before the conversion, whose escaping would turn the tag into visible text: "hi<br>" has 6
  // characters and keeps 2.
  if (text.Length() >= 4 && StringEndsWith(text, nsDependentCString("<br>"))) text.SetLength(text.Length() - 4);
  nsCOMPtr<mozITXTToHTMLConv> converter = do_CreateInstance(OV_TXTTOHTMLCONV_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ConvertUTF8toUTF16 wide(text);
  PRUnichar* converted = nullptr;
  rv = converter->ScanTXT(wide.get(), kTypedTextConversion, &converted);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(converted, "converted", NS_ERROR_UNEXPECTED);
  CopyUTF16toUTF8(nsDependentString(converted), aHtml);
  // ScanTXT allocated the buffer and the caller owns it; aHtml has its own copy by now.
  NS_Free(converted);
  *aSend = true;
  return NS_OK;
}
