// The Mork reader over real files: books written by the test writer read
// back exactly, and hand-written files for the format's corners.
#include <gtest/gtest.h>

#include <memory>

#include "MorkWriter.h"
#include "ovModuleTestSupport.h"
#include "peer/thunderbird/nsMorkReader.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using morktest::Cells;

const char kHead[] = "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n";

// The reader stays with the results because tests go on to ask it for columns, the meta row and
// resolved values after the parse.
struct Parsed {
  nsresult rv = NS_ERROR_UNEXPECTED;
  std::unique_ptr<nsMorkReader> reader;
  // Resolved non-empty cells by column name, per row id.
  std::map<std::string, Cells> rows;
  // Cells as the reader stores them, with their leading "^" or "=", placed by column index; empty
  // ones are kept here, unlike in rows.
  std::map<std::string, std::vector<std::string>> raw;
};

// ForEachRow's callback, with the Parsed being filled as its closure. It needs parsed->reader to
// be set already, and returns true so that the walk goes on to the next row.
bool Collect(const std::string& aId, const nsMorkReader::Row& aCells, void* aClosure) {
  auto* parsed = static_cast<Parsed*>(aClosure);
  Cells& row = parsed->rows[aId];
  std::vector<std::string>& raw = parsed->raw[aId];
  // Cells are appended, so a row handed over twice under one id would show up as too many raw
  // cells.
  for (size_t i = 0; i < aCells.size(); ++i) raw.emplace_back(aCells[i]);
  for (size_t i = 0; i < aCells.size(); ++i) {
    std::string value;
    parsed->reader->ResolveValue(aCells[i], value);
    // Empty values are left out because the expected maps name only the cells that were given a
    // value. A row without any still has its entry, made by the lookup above.
    if (!value.empty()) row[parsed->reader->GetColumn(PRUint32(i)).mName] = value;
  }
  return true;
}

// Each call writes its own numbered file, parses it and removes it, so what the tests ask of the
// reader afterwards has to come from memory. Rows are collected even when parsing failed; callers
// check rv before they rely on them. The check on Init is an EXPECT because an ASSERT cannot be
// used in a function that returns a value.
Parsed ParseText(const std::string& aText, size_t aMaxCells = nsMorkReader::kMaxCells) {
  static int sCount = 0;
  std::string path = ovtest::ModuleEnvironment::Runtime().Root() + "/books/abook-" + std::to_string(++sCount) + ".mab";
  ovtest::WriteFile(path, aText);
  Parsed parsed;
  parsed.reader = std::make_unique<nsMorkReader>(aMaxCells);
  EXPECT_EQ(parsed.reader->Init(), NS_OK);
  parsed.rv = parsed.reader->ParseFile(ovtest::FileFor(path));
  parsed.reader->ForEachRow(Collect, &parsed);
  std::filesystem::remove(path);
  return parsed;
}

class MorkReaderTest : public ::testing::Test {
 protected:
  // The severity is process-wide state, so TearDown sets it again after each test. The level
  // chosen here must still let through the "Ignoring value" message that one of the tests looks
  // for in the log.
  void SetUp() override { OV_LogSetOutputSeverity(OV_LOG_BONE); }
  void TearDown() override { OV_LogSetOutputSeverity(OV_LOG_MARROW); }
};

struct RoundTrip {
  size_t cards;
  size_t width;
};

class MorkRoundTripTest : public MorkReaderTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(MorkRoundTripTest, WrittenCardsReadBackExactly) {
  // The seed follows from the card count, so a failing book can be written again: 100 cards use
  // seed 107, the same arguments the test for escapes and continuations passes.
  morktest::MorkWriter writer = morktest::WriteCards(GetParam().cards, 7u + unsigned(GetParam().cards));
  ASSERT_EQ(writer.Expected().size(), GetParam().cards);
  Parsed parsed = ParseText(writer.Text());
  ASSERT_EQ(parsed.rv, NS_OK);
  // Rows are indexed by column position, so the columns must come back in the writer's order and
  // not just in the same number.
  ASSERT_EQ(parsed.reader->GetColumnCount(), morktest::CardColumns().size());
  for (PRUint32 i = 0; i < parsed.reader->GetColumnCount(); ++i) {
    EXPECT_EQ(parsed.reader->GetColumn(i).mName, morktest::CardColumns()[i]);
    EXPECT_EQ(parsed.reader->GetColumn(i).mId, writer.ColumnId(morktest::CardColumns()[i]));
  }
  // Equal sizes here, together with every expected id being found below, also rule out extra rows.
  ASSERT_EQ(parsed.rows.size(), writer.Expected().size());
  size_t mismatches = 0;
  for (const auto& [id, cells] : writer.Expected()) {
    auto found = parsed.rows.find(id);
    if (found == parsed.rows.end() || found->second != cells) {
      // Only the first four differing rows are reported by id; the total is checked after the
      // loop, so a broken reader does not flood the output with thousands of failures.
      if (++mismatches < 5) ADD_FAILURE() << "row " << id << " differs";
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The meta table's row is kept apart.
  std::string meta;
  // This has to be an ASSERT, as the next line indexes the first cell. Index 0 is DisplayName, the
  // first of CardColumns and the one column the meta row sets.
  ASSERT_FALSE(parsed.reader->GetMetaRow().empty());
  parsed.reader->ResolveValue(parsed.reader->GetMetaRow()[0], meta);
  EXPECT_EQ(meta, "meta row, not a card");
}

INSTANTIATE_TEST_SUITE_P(Books, MorkRoundTripTest,
                         ::testing::Values(RoundTrip{1, 72}, RoundTrip{100, 72}, RoundTrip{100, 0},
                                           RoundTrip{100, 9}, RoundTrip{20000, 72}));

TEST_F(MorkReaderTest, EscapesAndContinuationsOfTheWriterAreExercised) {
  // The round trip proves little if the writer never wrote the hard parts.
  std::string text = morktest::WriteCards(100, 107).Text();
  // The values in WriteCards bring these about: "D(a)n" gives the escaped parenthesis, "F$ank"
  // gives $24, the line break in Notes gives $0A and the first byte of an accented letter gives
  // $C3. "^80^" shows a DisplayName written by reference.
  for (const char* needle : {"\\)", "\\\\", "$24", "$0A", "$C3", "\\\n", "@$${", "[-", "^80^"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

struct EdgeCase {
  const char* name;
  std::string text;
  nsresult rv;
  std::map<std::string, Cells> rows;
};

// Declares two columns for the hand-written books: 80 is DisplayName at index 0 and 81 is
// PrimaryEmail at index 1.
std::string Columns() { return "< <(a=c)> // (f=iso-8859-1)\n  (80=DisplayName)(81=PrimaryEmail)>\n"; }

// Each entry is a whole file with the result it must give. Input that ends inside a row still
// succeeds and keeps the cells read so far, while input that ends inside a dictionary fails.
std::vector<EdgeCase> EdgeCases() {
  const std::string book = kHead + Columns();
  // Two characters after a dollar are consumed even when they are not uppercase hexadecimal
  // digits: "x$4gy" loses "$4g" and leaves "xy". With only one character left, just the dollar
  // goes, so "ab$4" gives "ab4". Rows are merged by id alone, whatever table or scope they stand
  // in.
  return {
      {"last line without a line break", book + "[1(^80=Ann)(^81=a@x)]", NS_OK, {{"1", {{"DisplayName", "Ann"}, {"PrimaryEmail", "a@x"}}}}},
      {"CRLF lines", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\r\n< <(a=c)>\r\n(80=DisplayName)>\r\n[1(^80=Ann)]\r\n", NS_OK,
       {{"1", {{"DisplayName", "Ann"}}}}},
      {"escaped parenthesis in a dictionary value", book + "<(90=a\\)b)>\n[1(^80^90)]\n", NS_OK, {{"1", {{"DisplayName", "a)b"}}}}},
      {"dollar and two digits", book + "<(90=$41$42c)>\n[1(^80^90)]\n", NS_OK, {{"1", {{"DisplayName", "ABc"}}}}},
      {"dollar and a small letter drops three", book + "<(90=x$4gy)>\n[1(^80^90)]\n", NS_OK, {{"1", {{"DisplayName", "xy"}}}}},
      {"small hexadecimal letters are no digits", book + "<(90=x$4ay)>\n[1(^80^90)]\n", NS_OK, {{"1", {{"DisplayName", "xy"}}}}},
      {"dollar last is dropped", book + "<(90=ab$)>\n[1(^80^90)]\n", NS_OK, {{"1", {{"DisplayName", "ab"}}}}},
      {"dollar with one character after", book + "<(90=ab$4)>\n[1(^80^90)]\n", NS_OK, {{"1", {{"DisplayName", "ab4"}}}}},
      {"escaped backslash", book + "<(90=ab\\\\)>\n[1(^80^90)]\n", NS_OK, {{"1", {{"DisplayName", "ab\\"}}}}},
      {"literal with escaped parenthesis", book + "[1(^80=a\\)b$20c)]\n", NS_OK, {{"1", {{"DisplayName", "a)b c"}}}}},
      {"unknown value id resolves empty", book + "[1(^80^99)(^81=a@x)]\n", NS_OK, {{"1", {{"PrimaryEmail", "a@x"}}}}},
      {"cells naming their column are not stored", book + "[1(DisplayName=Ann)(^81=a@x)]\n", NS_OK,
       {{"1", {{"PrimaryEmail", "a@x"}}}}},
      {"unknown column id", book + "[1(^8F=Ann)(^81=a@x)]\n", NS_OK, {{"1", {{"PrimaryEmail", "a@x"}}}}},
      {"row written twice is one row", book + "@$${1{@\n[1(^80=Ann)(^81=a@x)]\n@$$}1}@\n@$${2{@\n[1(^80=Bob)]\n@$$}2}@\n", NS_OK,
       {{"1", {{"DisplayName", "Bob"}, {"PrimaryEmail", "a@x"}}}}},
      {"cut row is cleared first", book + "[1(^80=Ann)(^81=a@x)]\n@$${2{@\n[-1(^80=Bob)]\n@$$}2}@\n", NS_OK,
       {{"1", {{"DisplayName", "Bob"}}}}},
      {"rows of several tables and scopes with one id", book + "{1:^80 {(k^BF:c)(s=9)} \n[1:^80(^80=Ann)]}\n{2:^81 \n[1:^81(^81=a@x)]}\n",
       NS_OK, {{"1", {{"DisplayName", "Ann"}, {"PrimaryEmail", "a@x"}}}}},
      {"meta table rows stay out", book + "{1:^80 {(k^BF:c)(s=9)[m:^82(^80=Meta)]} [2(^80=Ann)]}\n", NS_OK,
       {{"2", {{"DisplayName", "Ann"}}}}},
      {"row continued on the next lines", book + "[1\n  (^80=Ann)\n  (^81=a@x)]\n[2(^80=Bob)]\n", NS_OK,
       {{"1", {{"DisplayName", "Ann"}, {"PrimaryEmail", "a@x"}}}, {"2", {{"DisplayName", "Bob"}}}}},
      {"backslash continues a line", book + "[1(^80=A\\\nnn)(^81=a@\\\n\\\nx)]\n", NS_OK,
       {{"1", {{"DisplayName", "Ann"}, {"PrimaryEmail", "a@x"}}}}},
      {"row open at the end keeps the rows so far", book + "[1(^80=Ann)]\n[2(^80=Bob)\n(^81=b@x)", NS_OK,
       {{"1", {{"DisplayName", "Ann"}}}, {"2", {{"DisplayName", "Bob"}, {"PrimaryEmail", "b@x"}}}}},
      {"continuation at the end of input", book + "[1(^80=Ann)]\n[2(^80=Bo\\", NS_OK,
       {{"1", {{"DisplayName", "Ann"}}}, {"2", {{"DisplayName", "Bo"}}}}},
      {"comments and group markers are ignored", book + "// a comment (80=x)\n@$$}1}@\n}\n[1(^80=Ann)]\n", NS_OK,
       {{"1", {{"DisplayName", "Ann"}}}}},
      {"leading spaces", book + "    [1(^80=Ann)]\n", NS_OK, {{"1", {{"DisplayName", "Ann"}}}}},
      {"unterminated dictionary", book + "<(90=Ann)\n(91=Bob)\n", NS_ERROR_FAILURE, {}},
      {"unterminated column dictionary", kHead + std::string("< <(a=c)>\n(80=DisplayName)\n"), NS_ERROR_FAILURE, {}},
      {"column dictionary header at the end", kHead + std::string("< <(a=c)>"), NS_ERROR_FAILURE, {}},
      {"wrong header", "// <!-- <mdb:mork:z v=\"1.5\"/> -->\n" + Columns() + "[1(^80=Ann)]\n", NS_ERROR_FAILURE, {}},
      {"header with trailing space", "// <!-- <mdb:mork:z v=\"1.4\"/> --> \n" + Columns(), NS_ERROR_FAILURE, {}},
      {"empty file", "", NS_ERROR_FAILURE, {}},
      {"header only", kHead, NS_OK, {}},
  };
}

TEST_F(MorkReaderTest, EdgeCases) {
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    Parsed parsed = ParseText(c.text);
    EXPECT_EQ(parsed.rv, c.rv);
    // For files that must fail only the result code is compared; their empty rows say nothing
    // about what the reader holds by then.
    if (NS_SUCCEEDED(c.rv)) {
      EXPECT_EQ(parsed.rows, c.rows);
    }
  }
}

TEST_F(MorkReaderTest, StoredCellsKeepTheirRawForm) {
  Parsed parsed = ParseText(std::string(kHead) + Columns() + "<(90=Ann)>\n[1(^80^90)(^81=a\\)b)]\n");
  ASSERT_EQ(parsed.rv, NS_OK);
  ASSERT_EQ(parsed.raw.count("1"), 1u);
  // A reference is stored as its id and looked up only on resolving, whereas a literal is stored
  // already unescaped: "a\)b" is held as "=a)b".
  EXPECT_EQ(parsed.raw["1"], (std::vector<std::string>{"^90", "=a)b"}));
  // The old text shows that resolving an empty cell clears the output instead of leaving it alone.
  // A cell that starts with neither "^" nor "=" resolves to empty too.
  std::string value = "stale";
  parsed.reader->ResolveValue("", value);
  EXPECT_EQ(value, "");
  parsed.reader->ResolveValue("x90", value);
  EXPECT_EQ(value, "");
}

TEST_F(MorkReaderTest, ColumnsLearntAfterARowAreDroppedFromIt) {
  // Remembers where the log ends now, so that only messages from this parse are searched.
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  Parsed parsed = ParseText(std::string(kHead) + "< <(a=c)>\n(80=DisplayName)>\n[1(^80=Ann)]\n< <(a=c)>\n(81=PrimaryEmail)>\n"
                                    "[1(^80=Ann2)(^81=a@x)]\n[2(^80=Bob)(^81=b@x)]\n");
  ASSERT_EQ(parsed.rv, NS_OK);
  EXPECT_EQ(parsed.reader->GetColumnCount(), 2u);
  // Row 1 was made while there was one column and keeps that size: its second writing still
  // changes DisplayName to "Ann2", but index 1 is out of range and "a@x" is dropped. Row 2 comes
  // after the second dictionary and has both cells.
  EXPECT_EQ(parsed.raw["1"].size(), 1u);
  EXPECT_EQ(parsed.raw["2"].size(), 2u);
  EXPECT_EQ(parsed.rows["1"], (Cells{{"DisplayName", "Ann2"}}));
  EXPECT_EQ(parsed.rows["2"], (Cells{{"DisplayName", "Bob"}, {"PrimaryEmail", "b@x"}}));
  std::string log = ovtest::ModuleEnvironment::Runtime().LogSince(mark);
  EXPECT_NE(log.find("Ignoring value \"=a@x\" because it is out of array (size=1, index=1)"), std::string::npos);
}

TEST_F(MorkReaderTest, MetaRowIsTheLastOneMet) {
  Parsed parsed = ParseText(std::string(kHead) + Columns() + "{1:^80 {(k^BF:c)(s=9)[m1(^80=First)]}\n}\n"
                                                "{2:^80 {(k^BF:c)(s=9)[m2(^80=Second)]} [5(^80=Row)]}\n");
  ASSERT_EQ(parsed.rv, NS_OK);
  EXPECT_EQ(parsed.rows, (std::map<std::string, Cells>{{"5", {{"DisplayName", "Row"}}}}));
  // The meta row has a place for both columns though m2 sets only the first, and its cell is raw,
  // hence the "=" before the text. Row 5 shares a table with m2 and is still an ordinary row.
  ASSERT_EQ(parsed.reader->GetMetaRow().size(), 2u);
  EXPECT_EQ(parsed.reader->GetMetaRow()[0], "=Second");
}

// Uses the reader directly, because ParseText would create the file first.
TEST_F(MorkReaderTest, MissingFileIsAnError) {
  nsMorkReader reader;
  ASSERT_EQ(reader.Init(), NS_OK);
  nsresult rv = reader.ParseFile(ovtest::FileFor(ovtest::ModuleEnvironment::Runtime().Root() + "/no/such.mab"));
  EXPECT_TRUE(NS_FAILED(rv));
  EXPECT_EQ(reader.GetRowCount(), 0u);
}

TEST_F(MorkReaderTest, WalkStopsWhenTheCallbackSaysSo) {
  Parsed parsed = ParseText(std::string(kHead) + Columns() + "[1(^80=A)]\n[2(^80=B)]\n[3(^80=C)]\n");
  ASSERT_EQ(parsed.rv, NS_OK);
  int calls = 0;
  parsed.reader->ForEachRow(
      [](const std::string&, const nsMorkReader::Row&, void* aCalls) {
        // The first call gives 1 < 2 and goes on; the second gives 2 < 2, which is false and ends
        // the walk before row 3. The count travels through the closure because a lambda with
        // captures would not convert to a plain function pointer.
        return ++*static_cast<int*>(aCalls) < 2;
      },
      &calls);
  EXPECT_EQ(calls, 2);
}

TEST_F(MorkReaderTest, CellsAreBoundedNotColumnsTimesRows) {
  // 300 columns and 400 rows under a bound of 100,000 cells: cells set at
  // the first column cost little; at the last one the book is refused
  // before it takes them all.
  const size_t columns = 300, rows = 400, bound = 100000;
  std::string head = std::string(kHead) + "< <(a=c)>\n";
  for (size_t i = 0; i < columns; ++i) head += "(" + std::to_string(1000 + i) + "=C" + std::to_string(i) + ")";
  head += ">\n";
  // Counting each row up to its last set cell, id 1000 costs 400 × 1 = 400 cells, while id 1299
  // costs 400 × 300 = 120,000 and passes the bound within the 334th row.
  for (const size_t at : {size_t(1000), size_t(1000 + columns - 1)}) {
    std::string text = head;
    for (size_t r = 0; r < rows; ++r) text += "[" + std::to_string(r) + "(^" + std::to_string(at) + "=v)]\n";
    Parsed parsed = ParseText(text, bound);
    if (at == 1000) {
      EXPECT_EQ(parsed.rv, NS_OK);
      EXPECT_EQ(parsed.reader->GetRowCount(), rows);
    } else {
      // Checks the test's own premise: if the sizes are changed so that the full grid fits the
      // bound, the refusal expected below no longer follows.
      EXPECT_GT(rows * columns, bound);
      EXPECT_EQ(parsed.rv, NS_ERROR_OUT_OF_MEMORY);
    }
  }
}

// Calls Unescape directly on a character range, without a file or a reader. A bad first digit
// costs as much as a bad second one: "$g4x" leaves "x". A backslash at the very end is dropped,
// and "$C3$A9" yields two separate bytes.
TEST(MorkUnescapeTest, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"plain", "plain"}, {"a\\)b", "a)b"}, {"a\\\\b", "a\\b"}, {"end\\", "end"}, {"$41", "A"},
               {"$4g", ""},        {"$g4x", "x"},    {"$", ""},           {"$4", "4"},      {"x$7F", "x\x7f"},
               {"$C3$A9", "\xc3\xa9"}};
  for (const auto& c : cases) {
    std::string in = c.in, out;
    nsMorkReader::Unescape(in.data(), in.data() + in.size(), out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
