// A small writer of Mork 1.4 address books for the tests: one column
// dictionary, value dictionaries, tables with rows (cells by value
// reference or as escaped literals), meta tables, transactions, cut rows
// and lines continued with "\". It keeps what a reader must find: every
// row's cells by column name after all that was written.
#ifndef OV_TESTS_PEER_THUNDERBIRD_MORKWRITER_H_
#define OV_TESTS_PEER_THUNDERBIRD_MORKWRITER_H_

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace morktest {

// Column name to value.
using Cells = std::map<std::string, std::string>;

struct RowOptions {
  bool byReference = false;  // values through the value dictionary
  bool cut = false;          // "[-": the row's earlier cells are cleared
  bool cellPerLine = false;  // the row stays open over several lines
};

class MorkWriter {
 public:
  // Lines longer than aWidth are continued with "\" (0: never).
  explicit MorkWriter(std::vector<std::string> aColumns, size_t aWidth = 72);

  // Mork's escapes for a value or name: "\" before ")" and "\", "$XX"
  // for "$", control and non-ASCII bytes, and for every aHexEvery-th
  // other character (0: none).
  static std::string Escape(const std::string& aText, size_t aHexEvery = 0);

  // A value dictionary holding aValue (one per call); its id.
  std::string AddValue(const std::string& aValue);
  void BeginTable(const std::string& aId);
  void EndTable();
  // A row of the open table, or a bare row outside tables.
  void Row(const std::string& aId, const Cells& aCells, RowOptions aOptions = {});
  // A table whose meta table holds a row: never a row of the book.
  void MetaTable(const std::string& aTableId, const std::string& aRowId, const Cells& aCells);
  void BeginTransaction();
  void EndTransaction();
  void Comment(const std::string& aText);

  std::string Text() const { return mText; }
  const std::map<std::string, Cells>& Expected() const { return mExpected; }
  const std::string& ColumnId(const std::string& aName) const { return mColumnIds.at(aName); }

 private:
  void Line(const std::string& aLine);
  std::string CellText(const std::string& aColumn, const std::string& aValue, bool aByReference);

  size_t mWidth;
  std::string mText;
  std::map<std::string, std::string> mColumnIds;
  std::map<std::string, std::string> mValueIds;
  unsigned mNextValue = 0x100;
  unsigned mTransaction = 0;
  std::map<std::string, Cells> mExpected;
};

// aCount cards "1".."aCount" with names, e-mail addresses and notes that
// need every escape; some by reference, some cut and rewritten in a
// later transaction, some spread over lines.
MorkWriter WriteCards(size_t aCount, unsigned aSeed);

// The columns WriteCards uses.
std::vector<std::string> CardColumns();

}  // namespace morktest

#endif  // OV_TESTS_PEER_THUNDERBIRD_MORKWRITER_H_
