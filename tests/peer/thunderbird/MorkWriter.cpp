/*
 * Builds a Mork text in memory and, beside it, the cells a reader should find there. The
 * constructor writes the header and the column dictionary, so that later cells can name their
 * column by id. Rows then pass through CellText and Line into the same text. A cell by reference
 * may write its value dictionary while it is being built, so cells are built before their row is
 * added. Row alone records expected cells; meta tables reach only the text. WriteCards drives all
 * this from a seed.
 */
#include "MorkWriter.h"

#include <cstdio>

namespace morktest {

namespace {

std::string Hex(unsigned aValue) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", aValue);
  return buf;
}

}  // namespace

// Columns get the hexadecimal ids 80, 81, 82 and so on in the order given. Only the list of names
// goes through Line; the dictionary's opening line is added directly and so is never split.
MorkWriter::MorkWriter(std::vector<std::string> aColumns, size_t aWidth) : mWidth(aWidth) {
  mText = "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n";
  std::string dict = "< <(a=c)> // (f=iso-8859-1)\n";
  mText += dict;
  std::string line = "  ";
  unsigned id = 0x80;
  for (const std::string& name : aColumns) {
    mColumnIds[name] = Hex(id);
    line += "(" + Hex(id) + "=" + Escape(name) + ")";
    ++id;
  }
  line += ">";
  Line(line);
  mText += "\n";
}

// The aHexEvery counter moves only for characters that no other rule escapes, because the earlier
// conditions short-circuit. With aHexEvery 5, "Smith" becomes "Smit$68". Reading the bytes as
// unsigned keeps each escape at two digits, which with the closing null fills buf exactly.
std::string MorkWriter::Escape(const std::string& aText, size_t aHexEvery) {
  std::string out;
  size_t plain = 0;
  for (unsigned char c : aText) {
    if (c == ')' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '$' || c < 0x20 || c >= 0x80 || (aHexEvery && ++plain % aHexEvery == 0)) {
      char buf[4];
      snprintf(buf, sizeof buf, "$%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

void MorkWriter::Line(const std::string& aLine) {
  if (!mWidth || aLine.size() <= mWidth) {
    mText += aLine + "\n";
    return;
  }
  // At width 9 a line of 20 characters goes out in pieces of 9, 9 and 2. The added backslash is
  // not counted in the width, and the last piece gets none.
  for (size_t at = 0; at < aLine.size(); at += mWidth) {
    mText += aLine.substr(at, mWidth);
    mText += at + mWidth < aLine.size() ? "\\\n" : "\n";
  }
}

// A value seen before returns its earlier id and writes nothing; new ids count up from hexadecimal
// 100.
std::string MorkWriter::AddValue(const std::string& aValue) {
  auto found = mValueIds.find(aValue);
  if (found != mValueIds.end()) return found->second;
  std::string id = Hex(mNextValue++);
  mValueIds[aValue] = id;
  Line("<(" + id + "=" + Escape(aValue, 5) + ")>");
  return id;
}

void MorkWriter::BeginTable(const std::string& aId) { Line("{" + aId + ":^80 {(k^BF:c)(s=9)} "); }

void MorkWriter::EndTable() { Line("}"); }

// A column the constructor was not given makes at() throw.
std::string MorkWriter::CellText(const std::string& aColumn, const std::string& aValue, bool aByReference) {
  const std::string& column = mColumnIds.at(aColumn);
  if (aByReference) return "(^" + column + "^" + AddValue(aValue) + ")";
  return "(^" + column + "=" + Escape(aValue) + ")";
}

void MorkWriter::Row(const std::string& aId, const Cells& aCells, RowOptions aOptions) {
  // Values first: their dictionaries go before the row.
  std::vector<std::string> cells;
  for (const auto& [column, value] : aCells) cells.push_back(CellText(column, value, aOptions.byReference));
  std::string head = std::string("  [") + (aOptions.cut ? "-" : "") + aId + ":^80";
  if (aOptions.cellPerLine) {
    Line(head);
    for (size_t i = 0; i < cells.size(); ++i) Line("    " + cells[i] + (i + 1 == cells.size() ? "]" : ""));
    if (cells.empty()) Line("  ]");
  } else {
    std::string line = head;
    for (const std::string& cell : cells) line += cell;
    Line(line + "]");
  }
  // Without cut the new cells are laid over the earlier ones; with cut only the new ones remain.
  Cells& row = mExpected[aId];
  if (aOptions.cut) row.clear();
  for (const auto& [column, value] : aCells) row[column] = value;
}

void MorkWriter::MetaTable(const std::string& aTableId, const std::string& aRowId, const Cells& aCells) {
  std::string line = "{" + aTableId + ":^80 {(k^BF:c)(s=9)[" + aRowId + ":^82";
  for (const auto& [column, value] : aCells) line += CellText(column, value, false);
  Line(line + "]}");
  Line("}");
}

void MorkWriter::BeginTransaction() { Line("@$${" + Hex(++mTransaction) + "{@"); }

void MorkWriter::EndTransaction() { Line("@$$}" + Hex(mTransaction) + "}@"); }

void MorkWriter::Comment(const std::string& aText) { Line("// " + aText); }

std::vector<std::string> CardColumns() {
  return {"DisplayName", "FirstName", "LastName", "NickName", "PrimaryEmail", "SecondEmail", "Notes", "ListName"};
}

MorkWriter WriteCards(size_t aCount, unsigned aSeed) {
  std::mt19937 random(aSeed);
  // The raw generator output modulo aMax, unlike a library distribution, gives the same cards for
  // a seed with every standard library.
  auto pick = [&](size_t aMax) { return size_t(random() % aMax); };
  static const char* const kFirst[] = {"Ann", "Bj\xc3\xb6rn", "Chlo\xc3\xa9", "D(a)n", "Eve\\", "F$ank", "G\xe2\x82\xac"};
  static const char* const kLast[] = {"Smith", "O'Neil", "M\xc3\xbcller", "Tab\tby", "Paren)", "Dollar$41", "^Caret"};
  MorkWriter writer(CardColumns());
  writer.Comment("cards for the reader's tests");
  writer.BeginTransaction();
  writer.BeginTable("1");
  for (size_t i = 1; i <= aCount; ++i) {
    std::string first = kFirst[pick(7)], last = kLast[pick(7)];
    Cells cells;
    cells["FirstName"] = first;
    cells["LastName"] = last;
    if (pick(4)) cells["DisplayName"] = first + " " + last + " #" + std::to_string(i);
    cells["PrimaryEmail"] = "user" + std::to_string(i) + "@example.org";
    if (pick(3) == 0) cells["SecondEmail"] = "alt=" + std::to_string(i) + "(x)@example.net";
    if (pick(5) == 0) cells["Notes"] = std::string("line one\nline two ) \\ $ ") + char(0x7f) + " end";
    RowOptions options;
    options.byReference = pick(2) == 0;
    options.cellPerLine = pick(10) == 0;
    writer.Row(std::to_string(i), cells, options);
  }
  writer.EndTable();
  writer.EndTransaction();
  writer.MetaTable("2", "m1", {{"DisplayName", "meta row, not a card"}});
  // Later transactions overwrite some cards and cut others.
  writer.BeginTransaction();
  for (size_t i = 1; i <= aCount; i += 7) writer.Row(std::to_string(i), {{"NickName", "nick " + std::to_string(i)}});
  // Card 36 is in both loops: it gets a nickname first, then the cut leaves it with only its new
  // PrimaryEmail.
  for (size_t i = 3; i <= aCount; i += 11) {
    RowOptions cut;
    cut.cut = true;
    cut.byReference = i % 2 == 0;
    writer.Row(std::to_string(i), {{"PrimaryEmail", "new" + std::to_string(i) + "@example.com"}}, cut);
  }
  writer.EndTransaction();
  return writer;
}

}  // namespace morktest
