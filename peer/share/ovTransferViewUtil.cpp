/*
 * Turns byte counts, a speed and a time left into the progress text that a transfer view shows.
 * Init fetches two string bundles, and FormatProgressText copies them under the lock, formats each
 * number into its own text and lets a message class put the texts into a label. Until Init has
 * succeeded, FormatProgressText returns NS_ERROR_NOT_INITIALIZED.
 */
#include "peer/share/ovTransferViewUtil.h"

#include <cinttypes>
#include <cstdio>

#include "mail/src/ovMessageResource.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "transfer_data_source"

NS_IMPL_ISUPPORTS(ovTransferViewUtil, ovITransferViewUtil)

namespace {

// Durations are counted in milliseconds.
constexpr PRInt64 kSecond = 1000;
constexpr PRInt64 kMinute = 60 * kSecond;
constexpr PRInt64 kHour = 60 * kMinute;
constexpr PRInt64 kDay = 24 * kHour;

void AppendFormatted(nsACString& aResult, const char* aFormat, double aValue, const char* aUnit) {
  char text[64];
  std::snprintf(text, sizeof(text), aFormat, aValue);
  aResult.Append(text);
  aResult.Append(aUnit);
}

}  // namespace

// The width of five pads short numbers: 1536 gives "  1.5 KB" and 1048576 gives "  1.0 MB". Just
// below the megabyte limit, 1048575 still counts as kilobytes and rounds to "1024.0 KB".
void ovTransferViewUtil::SizeText(PRUint64 aCount, nsACString& aResult) {
  aResult.Truncate();
  // The high word or more than 20 bits of the low word: a megabyte or more.
  if ((aCount >> 32) != 0 || (aCount & 0xFFFFFFFFu) > 0xFFFFFu) {
    AppendFormatted(aResult, "%5.1f", double(aCount) / 1048576.0, " MB");
  } else if (aCount >= 1024) {
    AppendFormatted(aResult, "%5.1f", double(aCount) / 1024.0, " KB");
  } else {
    char text[32];
    std::snprintf(text, sizeof(text), "%" PRIu64, PRUint64(aCount));
    aResult.Assign(text);
    aResult.AppendLiteral(" B");
  }
}

// The division truncates, so 999 of 1000 is "99", and an unknown total of 0 gives "0" instead of a
// division by zero.
void ovTransferViewUtil::PercentText(PRUint64 aDone, PRUint64 aTotal, nsACString& aResult) {
  aResult.Truncate();
  char text[32];
  std::snprintf(text, sizeof(text), "%" PRIu64, aTotal ? PRUint64(aDone * 100 / aTotal) : PRUint64(0));
  aResult.Assign(text);
}

// Only the largest unit that fits is shown, rounded down: 5400000, or 90 minutes, becomes 1 with
// the SUFFIX_DUR_HOUR word. Values from 1 to 999 give 0 seconds, and values below 1 leave the text
// empty.
nsresult ovTransferViewUtil::DurationText(PRInt32 aTimeLeft, nsIStringBundle* aWords, nsACString& aResult) {
  aResult.Truncate();
  if (aTimeLeft < 1) return NS_OK;
  const PRInt64 t = aTimeLeft;
  PRInt64 count = 0;
  const char* key = nullptr;
  if (t >= 2 * kDay) {
    count = t / kDay, key = "SUFFIX_DUR_DAYS";
  } else if (t >= kDay) {
    count = t / kDay, key = "SUFFIX_DUR_DAY";
  } else if (t >= 2 * kHour) {
    count = t / kHour, key = "SUFFIX_DUR_HOURS";
  } else if (t >= kHour) {
    count = t / kHour, key = "SUFFIX_DUR_HOUR";
  } else if (t >= kMinute) {
    count = t / kMinute, key = "SUFFIX_DUR_MIN";
  } else {
    count = t / kSecond, key = t >= 2 * kSecond ? "SUFFIX_DUR_SECS" : "SUFFIX_DUR_SEC";
  }
  NS_ENSURE_TRUE(aWords, NS_ERROR_NOT_INITIALIZED);
  PRUnichar* word = nullptr;
  nsresult rv = aWords->GetStringFromName(NS_ConvertUTF8toUTF16(key).get(), &word);
  // A success code without a string would otherwise pass for an empty unit word.
  if (NS_SUCCEEDED(rv) && !word) rv = NS_ERROR_FAILURE;
  nsCString text;
  if (NS_SUCCEEDED(rv)) CopyUTF16toUTF8(nsString(word), text);
  // The bundle hands over ownership of the string, so it is freed before the early return below.
  if (word) nsMemory::Free(word);
  NS_ENSURE_SUCCESS(rv, rv);
  char number[32];
  std::snprintf(number, sizeof(number), "%ld", long(count));
  aResult.Assign(number);
  aResult.Append(' ');
  aResult.Append(text);
  return NS_OK;
}

NS_IMETHODIMP ovTransferViewUtil::Init() {
  std::lock_guard<std::mutex> lock(mLock);
  if (mLabels && mWords) return NS_OK;
  nsresult rv;
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStringBundle> labels, words;
  rv = bundles->CreateBundle(OV_TRANSFERVIEW_BUNDLE_URL, getter_AddRefs(labels));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = bundles->CreateBundle(OV_WORKBENCH_BUNDLE_URL, getter_AddRefs(words));
  NS_ENSURE_SUCCESS(rv, rv);
  // Both members are set only after both loads succeeded, so a failed Init can simply be called
  // again.
  NS_ENSURE_TRUE(labels && words, NS_ERROR_FAILURE);
  mLabels = labels;
  mWords = words;
  return NS_OK;
}

NS_IMETHODIMP ovTransferViewUtil::FormatProgressText(PRUint64 aDone, PRUint64 aTotal, PRInt64 aSpeed,
                                                     PRInt32 aTimeLeft, nsACString& aResult) {
  aResult.Truncate();
  nsCOMPtr<nsIStringBundle> labels, words;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The local references let the formatting and the bundle lookups run without the lock.
    labels = mLabels;
    words = mWords;
  }
  NS_ENSURE_TRUE(labels && words, NS_ERROR_NOT_INITIALIZED);
  nsCString done, total, speed, duration, percent;
  SizeText(aDone, done);
  SizeText(aTotal, total);
  if (aSpeed > 0) {
    SizeText(PRUint64(aSpeed), speed);
    speed.AppendLiteral("/sec");
  }
  nsresult rv = DurationText(aTimeLeft, words, duration);
  NS_ENSURE_SUCCESS(rv, rv);
  PercentText(aDone, aTotal, percent);
  // The longer label is taken only when speed and duration both have a text. With a speed but no
  // time left, the short label is used.
  const char* label = aSpeed > 0 && aTimeLeft >= 1 ? "OV_TRANSFERVIEW_PROGRESSANDSPEEDINFO_LABEL"
                                                   : "OV_TRANSFERVIEW_PROGRESSINFO_LABEL";
  // The message class leaves the empty texts out.
  return ovMessageResource(labels, label, done, total, speed, percent, duration).GetMessageUTF8(aResult);
}
