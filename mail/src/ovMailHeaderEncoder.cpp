#include "mail/src/ovMailHeaderEncoder.h"

#include <algorithm>
#include <string>

#include "core/src/ovBase64Utils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

namespace {

bool IsUtf8(const nsACString& aCharset) {
  return aCharset.LowerCaseEqualsLiteral("utf-8") || aCharset.LowerCaseEqualsLiteral("utf8");
}

bool IsContinuation(unsigned char aByte) { return (aByte & 0xC0) == 0x80; }

// The longest prefix of aBytes[aStart, aStart + aCount) that ends on a
// character boundary; 0 when not even one whole character fits. Bytes that
// are not UTF-8 (more than three continuation bytes) are cut where the
// count ends.
PRUint32 WholeCharacters(const std::string& aBytes, size_t aStart, PRUint32 aCount) {
  const size_t end = aStart + aCount;
  if (end >= aBytes.size()) return aCount;
  size_t cut = end;
  int back = 0;
  while (cut > aStart && back < 3 && IsContinuation(static_cast<unsigned char>(aBytes[cut]))) {
    --cut;
    ++back;
  }
  if (IsContinuation(static_cast<unsigned char>(aBytes[cut]))) return aCount;
  return PRUint32(cut - aStart);
}

// The length of the character starting at aStart: its lead byte and at
// most three continuation bytes.
PRUint32 CharacterLength(const std::string& aBytes, size_t aStart) {
  size_t end = aStart + 1;
  while (end < aBytes.size() && end - aStart < 4 && IsContinuation(static_cast<unsigned char>(aBytes[end]))) ++end;
  return PRUint32(end - aStart);
}

// Columns the byte at aAt takes in a Q word once escaped.
PRUint32 QColumns(const std::string& aBytes, size_t aAt) {
  const unsigned char byte = static_cast<unsigned char>(aBytes[aAt]);
  // "=", "_" and '"' are escaped too: counting them as one would let a
  // word run past the line, and a bare quote would end a quoted parameter.
  if (byte < ' ' || byte > '~' || byte == '?' || byte == '=' || byte == '_' || byte == '"') return 3;
  // The converter escapes a space or TAB that stands before a line end.
  if ((byte == ' ' || byte == '\t') && aAt + 1 < aBytes.size() && (aBytes[aAt + 1] == '\n' || aBytes[aAt + 1] == '\r'))
    return 3;
  return 1;
}

}  // namespace

PRUint32 ovMailHeaderEncoder::ColumnAfter(const nsACString& aText) {
  const nsCString text(aText);
  const PRInt32 lf = text.RFindChar('\n');
  if (lf < 0) return text.Length();
  return text.Length() - PRUint32(lf);
}

ovMailHeaderEncoder::Kind ovMailHeaderEncoder::Choose(const nsACString& aHeaderName, const nsACString& aValue,
                                                      PRUint32 aColumn) {
  const nsCString value(aValue);
  const PRInt32 word = value.Find("=?");
  if (word >= 0) {
    bool spaceOnly = true;
    for (PRInt32 i = 0; i < word && spaceOnly; ++i)
      spaceOnly = value[i] == ' ' || value[i] == '\t' || value[i] == '\r' || value[i] == '\n';
    if (spaceOnly) return kPlain;
  }
  PRUint32 count = 0;
  for (PRUint32 i = 0; i < value.Length(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(value[i]);
    if (byte < ' ' || byte > '~') ++count;
  }
  const PRUint32 length = value.Length();
  if (count == 0) return length + aColumn <= kLineLimit ? kPlain : kQ;
  Kind kind = length + 2 * count < 4 * ((length + 2) / 3) ? kQ : kB;
  if (kind == kB && aHeaderName.LowerCaseEqualsLiteral("subject")) kind = kQ;
  return kind;
}

nsresult ovMailHeaderEncoder::Encode(Kind aKind, const nsACString& aCharset, const nsACString& aValue,
                                     PRUint32 aColumn, ovIQuotedPrintableConverter* aConverter,
                                     nsACString& aResult) {
  NS_ENSURE_TRUE_LOGGED(!aCharset.IsEmpty(), "!(charset.IsEmpty())", NS_ERROR_ILLEGAL_VALUE);
  if (aKind == kPlain) {
    aResult.Append(aValue);
    return NS_OK;
  }
  if (aKind == kQ) NS_ENSURE_ARG(aConverter);
  const nsCString charset(aCharset);
  const bool utf8 = IsUtf8(aCharset);
  const PRInt32 overhead = PRInt32(charset.Length()) + 10;
  if (overhead > PRInt32(kLineLimit))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Charset %s is too long line length limit %u", charset.get(),
                   kLineLimit);
  // A continuation line is " " and the word: its room keeps it within 76.
  const PRInt32 continuationRoom = 75 - overhead;
  PRInt32 room = 77 - overhead;
  if (room < PRInt32(aColumn)) {
    aResult.AppendLiteral("\r\n ");
    room = continuationRoom;
  } else {
    room -= PRInt32(aColumn);
  }
  const std::string bytes(aValue.BeginReading(), aValue.Length());
  size_t taken = 0;
  bool lineStarted = false;  // whether this line already holds a word
  while (taken < bytes.size()) {
    const size_t remaining = bytes.size() - taken;
    PRUint32 count = 0;
    if (aKind == kB) {
      const PRInt32 fit = 3 * room / 4 - 2;
      count = fit > 0 ? PRUint32(std::min<size_t>(remaining, size_t(fit))) : 0;
      if (utf8 && count < remaining) count = WholeCharacters(bytes, taken, count);
    } else {
      PRInt32 used = 0;
      while (taken + count < bytes.size() && used < room) {
        used += QColumns(bytes, taken + count);
        ++count;
      }
      // Every word holds whole characters, so that each decodes on its own.
      if (utf8 && count < remaining) count = WholeCharacters(bytes, taken, count);
    }
    if (count == 0) {
      if (!lineStarted && room != continuationRoom) {
        // Too little room left on this line for one character: start the
        // first word on a continuation line.
        aResult.AppendLiteral("\r\n ");
        room = continuationRoom;
        continue;
      }
      // Not even a continuation line holds one character (a very long
      // charset): one character per word, so the encoding still ends.
      count = utf8 ? CharacterLength(bytes, taken) : 1;
    }
    aResult.AppendLiteral("=?");
    aResult.Append(charset);
    if (aKind == kB) {
      aResult.AppendLiteral("?B?");
      std::string text;
      ovBase64Utils::EncodeTo(reinterpret_cast<const PRUint8*>(bytes.data() + taken), count, false, text);
      while (text.size() % 4) text.push_back('=');
      aResult.Append(text.data(), text.size());
    } else {
      aResult.AppendLiteral("?Q?");
      nsCString encoded;
      nsresult rv = aConverter->Encode(reinterpret_cast<const PRUint8*>(bytes.data() + taken), count, encoded);
      NS_ENSURE_SUCCESS(rv, rv);
      for (PRUint32 i = 0; i < encoded.Length(); ++i) {
        const char c = encoded[i];
        switch (c) {
          case '?': aResult.AppendLiteral("=3F"); break;
          case '_': aResult.AppendLiteral("=5F"); break;
          case '"': aResult.AppendLiteral("=22"); break;
          case ' ': case '\t': case '\n': case '\r': aResult.Append('_'); break;
          default: aResult.Append(c);
        }
      }
    }
    aResult.AppendLiteral("?=");
    taken += count;
    lineStarted = true;
    if (taken < bytes.size()) {
      room = continuationRoom;
      aResult.AppendLiteral("\r\n ");
      lineStarted = false;
    }
  }
  return NS_OK;
}

nsresult ovMailHeaderEncoder::EncodeValue(const nsACString& aHeaderName, const nsACString& aCharset,
                                          const nsACString& aValue, PRUint32 aColumn,
                                          ovIQuotedPrintableConverter* aConverter, nsACString& aResult) {
  return Encode(Choose(aHeaderName, aValue, aColumn), aCharset, aValue, aColumn, aConverter, aResult);
}
