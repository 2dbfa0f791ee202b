/*
 * Turns Mork text into columns, a value dictionary and rows. ParseFile checks the header, then
 * looks at how each line begins and passes it to ReadDictionary or ReadTableLine, which pull
 * further lines through NextLine until their part is complete. Cell texts are appended to mStore
 * and rows keep only offsets into it, in raw form until ResolveValue is asked. Columns must be
 * read before the rows that use them, because a row's length is fixed when it is first met. Errors
 * of the input are kept in mReadError, apart from a plain end.
 */
#include "peer/thunderbird/nsMorkReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIFileInputStream.h"
#include "nsILineInputStream.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mork_reader"

namespace {

const char kHeader[] = "// <!-- <mdb:mork:z v=\"1.4\"/> -->";
const char kColumnDictStart[] = "< <(a=c)>";

inline bool StartsWith(const char* aBegin, const char* aEnd, const char* aPrefix) {
  size_t n = strlen(aPrefix);
  // The length is compared first, so memcmp never reads past aEnd.
  return size_t(aEnd - aBegin) >= n && memcmp(aBegin, aPrefix, n) == 0;
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lower-case digits land here as well, so UnescapeAppend drops a sequence such as "$c3" whole.
  return -1;
}

// Scans to aStop (or one of two stops) from aFrom, "\" keeping the next
// character in; answers the stop's position or aEnd.
inline const char* ScanTo(const char* aFrom, const char* aEnd, char aStop, char aOther = '\0') {
  // Example: in "a\)b)" with stop ")", the escaped one at index 2 is stepped over and index 4 is
  // answered. A "\" as the last character gives aEnd. With aOther left at zero there is only one
  // stop.
  for (const char* p = aFrom; p < aEnd; ++p) {
    if (*p == '\\') {
      if (++p == aEnd) return aEnd;
      continue;
    }
    if (*p == aStop || (aOther && *p == aOther)) return p;
  }
  return aEnd;
}

}  // namespace

// A repeated id keeps its first position and takes the last value: (80=A)(81=B)(80=C) leaves the
// pairs 80/C and 81/B. Position matters because ParseFile numbers the columns in this order.
void nsMorkReader::NameMap::Put(std::string aKey, std::string aValue) {
  auto found = mIndex.find(aKey);
  if (found != mIndex.end()) {
    mPairs[found->second].second = std::move(aValue);
    return;
  }
  // The index entry is made first: it needs the size before the pair is added, and aKey before it
  // is moved away.
  mIndex.emplace(aKey, mPairs.size());
  mPairs.emplace_back(std::move(aKey), std::move(aValue));
}

// The row grows just far enough to hold aIndex. Setting a cell again takes no new room in the row,
// but its former text stays unused in mStore.
bool nsMorkReader::SetCell(Row& aRow, size_t aIndex, const std::string& aText) {
  if (aIndex >= aRow.mCells.size()) {
    size_t more = aIndex + 1 - aRow.mCells.size();
    // Only growth is counted: a row holding 3 cells that gets index 7 takes 8 - 3 = 5 more. The
    // test comes before the resize, so the bound holds before memory is taken.
    if (mCellsTaken + more > mMaxCells) return false;
    mCellsTaken += more;
    // Cells mostly come in column order: one allocation for a usual row.
    if (aRow.mCells.empty()) aRow.mCells.reserve(std::min(aRow.mLength, std::max<size_t>(aIndex + 1, 32)));
    aRow.mCells.resize(aIndex + 1);
  }
  // Span keeps offset and length in 32 bits; a larger store could not be addressed.
  if (mStore.size() + aText.size() > PR_UINT32_MAX) return false;
  aRow.mCells[aIndex] = Row::Span{PRUint32(mStore.size()), PRUint32(aText.size())};
  mStore.append(aText);
  return true;
}

void nsMorkReader::ClearRow(Row& aRow, size_t aLength) {
  // mCellsTaken is the sum of the cells held by all rows, the meta row included, so what a row
  // gives up must be subtracted before its cells are cleared.
  mCellsTaken -= aRow.mCells.size();
  aRow.mCells.clear();
  // clear alone would keep the allocation, and memory would then outgrow what mCellsTaken accounts
  // for.
  aRow.mCells.shrink_to_fit();
  aRow.mLength = aLength;
}

// Only reserves room; ParseFile gives the same result without it.
nsresult nsMorkReader::Init() {
  mValueMap.reserve(16);
  mTable.reserve(16);
  return NS_OK;
}

void nsMorkReader::Unescape(const char* aBegin, const char* aEnd, std::string& aOut) {
  aOut.clear();
  UnescapeAppend(aBegin, aEnd, aOut);
}

void nsMorkReader::UnescapeAppend(const char* aBegin, const char* aEnd, std::string& aOut) {
  // Most texts have no escape at all.
  const char* p = aBegin;
  while (p < aEnd && *p != '\\' && *p != '$') ++p;
  // The part before the first escape is copied in one go, and the loop goes on from there.
  // Example: "a$41\$b" gives "aA$b", since 4 * 16 + 1 = 65 is "A" and the "\" keeps the second "$"
  // literal.
  aOut.append(aBegin, p);
  for (; p < aEnd; ++p) {
    char c = *p;
    if (c == '\\') {
      if (p + 1 < aEnd) aOut.push_back(*++p);
      continue;
    }
    if (c == '$') {
      // Fewer than two characters follow the "$": "x$4" becomes "x4".
      if (aEnd - p < 3) continue;  // dropped; what follows is copied
      int high = HexValue(p[1]), low = HexValue(p[2]);
      // A pair that is not hexadecimal adds nothing, but its two characters are skipped all the
      // same.
      if (high >= 0 && low >= 0) aOut.push_back(char(high * 16 + low));
      p += 2;
      continue;
    }
    aOut.push_back(c);
  }
}

bool nsMorkReader::NextLine(nsCString& aLine) {
  if (mAtEnd) return false;
  PRBool more = PR_FALSE;
  nsresult rv = mLines->ReadLine(aLine, &more);
  if (NS_FAILED(rv)) mReadError = rv;
  if (NS_FAILED(rv) || !more) {
    mAtEnd = true;
    return false;
  }
  // A final "\" continues the line on the next one; the end of input ends
  // the joined line with what it has.
  while (!aLine.IsEmpty() && aLine.Last() == '\\') {
    aLine.Truncate(aLine.Length() - 1);
    nsCString next;
    rv = mLines->ReadLine(next, &more);
    if (NS_FAILED(rv)) mReadError = rv;
    if (NS_FAILED(rv) || !more) {
      mAtEnd = true;
      // The part joined so far still goes to the caller as a line. The next call answers false,
      // and a read error waits in mReadError until ParseFile returns it.
      break;
    }
    aLine.Append(next);
  }
  if (mDebug) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Line: %s", aLine.get());
  return true;
}

template <class Map>
nsresult nsMorkReader::ReadDictionary(nsCString& aLine, Map& aMap) {
  const char* p = aLine.BeginReading();
  const char* end = aLine.EndReading();
  // This opening line carries a ">" of its own, which the loop below would take for the end of the
  // dictionary. It is therefore skipped whole and reading starts on the next line.
  if (StartsWith(p, end, kColumnDictStart)) {
    if (!NextLine(aLine)) return NS_FAILED(mReadError) ? mReadError : NS_ERROR_FAILURE;
    p = aLine.BeginReading();
    end = aLine.EndReading();
  }
  std::string key, value;
  bool keyPending = false;
  for (;;) {
    while (p < end) {
      char c = *p;
      if (c == '(') {
        const char* eq = static_cast<const char*>(memchr(p + 1, '=', size_t(end - p - 1)));
        // The key is taken as it stands, without unescaping. If the line has no "=", the key stays
        // pending and a "=" on a later line supplies its value, unless another "(" replaces it
        // first.
        const char* keyEnd = eq ? eq : end;
        key.assign(p + 1, keyEnd);
        keyPending = true;
        p = keyEnd;
        continue;
      }
      if (c == '=' && keyPending) {
        // Example: "(80=Bob$20B)" gives key "80" and value "Bob B". A ">" inside the value is
        // harmless because the scan runs to ")", and without a ")" the value ends with the line.
        const char* close = ScanTo(p + 1, end, ')');
        Unescape(p + 1, close, value);
        if constexpr (std::is_same_v<Map, NameMap>) {
          aMap.Put(std::move(key), std::move(value));
        } else {
          aMap[key].assign(value);
        }
        key.clear();
        keyPending = false;
        p = close < end ? close + 1 : end;
        continue;
      }
      if (c == '>') return NS_OK;
      ++p;
    }
    // The input must not end before the closing ">": unlike an open row in ReadTableLine, an
    // unfinished dictionary is a failure.
    if (!NextLine(aLine)) return NS_FAILED(mReadError) ? mReadError : NS_ERROR_FAILURE;
    p = aLine.BeginReading();
    end = aLine.EndReading();
  }
}

nsresult nsMorkReader::ReadTableLine(nsCString& aLine, const ColumnMap& aColumnMap, bool* aEnded) {
  *aEnded = false;
  Row* row = nullptr;
  // -1 stands for no column, or one the map does not know; a value that follows is then not
  // stored. Column and row both live on across lines, so a row may be spread over several.
  PRInt64 column = -1;
  bool meta = false;
  size_t columnCount = mColumns.size();
  std::string text;
  for (;;) {
    const char* p = aLine.BeginReading();
    const char* end = aLine.EndReading();
    while (p < end) {
      char c = *p;
      if (c == '(' && row) {
        const char* from = p + 1;
        bool byId = from < end && *from == '^';
        if (byId) ++from;
        const char* refEnd = ScanTo(from, end, '=', '^');
        ColumnMap::const_iterator found;
        if (byId) {
          found = aColumnMap.find(std::string_view(from, size_t(refEnd - from)));
        } else {
          Unescape(from, refEnd, text);
          found = aColumnMap.find(std::string_view(text));
        }
        column = found == aColumnMap.end() ? -1 : PRInt64(found->second);
        p = refEnd;
        continue;
      }
      if ((c == '=' || c == '^') && column >= 0) {
        const char* close = ScanTo(p + 1, end, ')');
        if (c == '^') {
          // The mark is stored with the text so that ResolveValue can tell the two kinds apart:
          // "(^80=Bob)" stores "=Bob", and "(^80^9F)" stores "^9F".
          text.assign(p, close);
        } else {
          text.assign(1, '=');
          UnescapeAppend(p + 1, close, text);
        }
        // The row may be older than the column. A row first met with 5 columns keeps that length,
        // so after a further dictionary a cell for index 6 is logged and left out.
        if (size_t(column) < row->size()) {
          if (mDebug) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Cell %d: %s", int(column), text.c_str());
          if (!SetCell(*row, size_t(column), text)) {
            OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Address book holds more than %u cells, not read",
                         unsigned(mMaxCells));
            return NS_ERROR_OUT_OF_MEMORY;
          }
        } else {
          OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Ignoring value \"%s\" because it is out of array (size=%d, index=%d)",
                      text.c_str(), int(row->size()), int(column));
        }
        column = -1;
        p = close < end ? close + 1 : end;
        continue;
      }
      if (c == '[') {
        ++p;
        // A "-" before the id empties the row before its new cells are read: "[-12:x(" cuts row
        // "12", and what lies between ":" and "(" is skipped.
        bool cut = p < end && *p == '-';
        if (cut) ++p;
        const char* idEnd = p;
        while (idEnd < end && *idEnd != '(' && *idEnd != ':' && *idEnd != ']') ++idEnd;
        std::string id(p, idEnd);
        p = idEnd;
        while (p < end && *p != '(' && *p != ']') ++p;
        if (meta) {
          // Cleared at every meta row, so only the last one remains; its id is not kept.
          ClearRow(mMetaRow, columnCount);
          row = &mMetaRow;
        } else {
          auto [found, made] = mTable.try_emplace(std::move(id), &mStore, columnCount);
          // A known id gets its existing row, so later cells update it. The pointer stays good
          // while the table grows, because unordered_map does not move its elements on a rehash.
          row = &found->second;
          if (!made) columnCount = row->size();
        }
        if (cut) ClearRow(*row, row->size());
        column = -1;
        continue;
      }
      if (c == ']') {
        row = nullptr;
        column = -1;
        meta = false;
        ++p;
        continue;
      }
      if (c == '{') {
        // Braces before the next row on this line tell whether it lies in
        // a meta table.
        ++p;
        while (p < end && *p != '[') {
          if (*p == '{')
            meta = true;
          else if (*p == '}')
            meta = false;
          ++p;
        }
        continue;
      }
      ++p;
    }
    // With no row open the call ends with this line, and ParseFile decides what the next one is.
    // An open row needs more lines.
    if (!row) return NS_OK;
    if (!NextLine(aLine)) {
      *aEnded = true;
      return mReadError;
    }
  }
}

nsresult nsMorkReader::ParseFile(nsIFile* aFile) {
  NS_ENSURE_ARG(aFile);
  nsresult rv;
  nsCOMPtr<nsIFileInputStream> stream = do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_TRUE_LOGGED(stream, "stream", NS_ERROR_FAILURE);
  rv = stream->Init(aFile, PR_RDONLY, -1, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  mLines = do_QueryInterface(stream, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mAtEnd = false;
  mReadError = NS_OK;
  // Room for what a book of this size usually holds.
  PRInt64 size = 0;
  if (NS_SUCCEEDED(aFile->GetFileSize(&size)) && size > 0) {
    // The cap limits what a very large file reserves up front. A file of 1048576 bytes reserves
    // 524288 bytes of text and 4096 rows; no file reserves more than 134217728 bytes and 1048576
    // rows beyond what is already held.
    size_t bytes = size_t(std::min<PRInt64>(size, PRInt64(1) << 28));
    mStore.reserve(mStore.size() + bytes / 2);
    mTable.reserve(mTable.size() + bytes / 256);
  }
  mDebug = OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_MARROW);

  nsCString line;
  bool first = NextLine(line);
  if (NS_FAILED(mReadError)) return mReadError;
  if (!first || !line.EqualsLiteral(kHeader)) {
    stream->Close();
    return NS_ERROR_FAILURE;
  }
  ColumnMap columnMap;
  rv = NS_OK;
  while (NS_SUCCEEDED(rv) && NextLine(line)) {
    const char* p = line.BeginReading();
    const char* end = line.EndReading();
    while (p < end && *p == ' ') ++p;
    if (p == end) continue;
    if (StartsWith(p, end, kColumnDictStart)) {
      NameMap names;
      // The dictionary begins on the next line.
      line.Cut(0, PRUint32(p - line.BeginReading()));
      rv = ReadDictionary(line, names);
      if (NS_FAILED(rv)) break;
      for (auto& [id, name] : names.mPairs) {
        // The next free index, taken before the column is added. An id that comes again in a later
        // dictionary is pointed at a new column: with 80 and 81 at 0 and 1, a second 80 gets 2.
        columnMap[id] = PRUint32(mColumns.size());
        mColumns.push_back(Column{id, name});
      }
    } else if (StartsWith(p, end, "<(")) {
      line.Cut(0, PRUint32(p - line.BeginReading()));
      rv = ReadDictionary(line, mValueMap);
    } else if (*p == '{' || *p == '[') {
      line.Cut(0, PRUint32(p - line.BeginReading()));
      bool ended = false;
      rv = ReadTableLine(line, columnMap, &ended);
      if (ended) break;
    }
  }
  // NextLine also answers false on a read error, which would otherwise pass for a normal end of
  // the file.
  if (NS_SUCCEEDED(rv)) rv = mReadError;
  stream->Close();
  mLines = nullptr;
  return rv;
}

// The callback gets the cells in raw form and calls ResolveValue for those it needs; aClosure is
// handed through untouched.
void nsMorkReader::ForEachRow(RowCallback aCallback, void* aClosure) const {
  for (const auto& [id, cells] : mTable)
    if (!aCallback(id, cells, aClosure)) return;
}

void nsMorkReader::ResolveValue(std::string_view aCell, std::string& aValue) const {
  // Cleared first, so an unknown id or an unmarked text leaves it empty. For the same reason aCell
  // must not be a view into aValue.
  aValue.clear();
  if (aCell.empty()) return;
  if (aCell[0] == '^') {
    auto found = mValueMap.find(aCell.substr(1));
    if (found != mValueMap.end()) aValue = found->second;
  } else if (aCell[0] == '=') {
    aValue.assign(aCell.substr(1));
  }
}
