#include "services/dataload/csv_reader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv::dataload {
namespace {

using Status = CsvReader::Status;

// Every record of `text` as "f1|f2|..." with a marker for its status.
std::vector<std::string> ReadAll(const std::string& text, size_t bufferBytes = CsvReader::kBufferBytes) {
  std::istringstream in(text);
  CsvReader r(in, bufferBytes);
  std::vector<std::string> out;
  for (;;) {
    CsvReader::Record rec = r.Read();
    if (rec.status == Status::EndOfFile) break;
    std::string s;
    for (size_t i = 0; i < rec.fields.size(); ++i) {
      if (i > 0) s += "|";
      s += rec.fields[i];
    }
    if (rec.status == Status::FieldCount) s += " <count: " + rec.err.Text() + ">";
    if (rec.status == Status::Malformed) {
      out.push_back("<malformed: " + rec.err.Text() + ">");
      break;
    }
    out.push_back(s);
  }
  return out;
}

TEST(CsvReader, RecordsFieldsAndQuoting) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"a,b\n1,2\n", {"a|b", "1|2"}},
      {"a,b\r\n1,2", {"a|b", "1|2"}},                        // CRLF, no final line feed
      {"\n\na,b\n\r\n1,2\n\n", {"a|b", "1|2"}},              // empty lines hold no record
      {"\"x,y\",\"say \"\"hi\"\"\"\n", {"x,y|say \"hi\""}},  // quoted commas and quotes
      {"\"two\nlines\",z\n", {"two\nlines|z"}},
      {"\"crlf\r\ninside\r\",z\r\n", {"crlf\r\ninside\r|z"}},  // CRs in quotes are the field's
      {" a , b\n", {" a | b"}},                              // blanks kept
      {"a,,\n", {"a||"}},
      {"\"\"\n", {""}},
      {"a,b\n1\n2,3\n", {"a|b", "1 <count: record on line 2: wrong number of fields>", "2|3"}},
      {"a,b\"c\n", {"<malformed: record on line 1: a double quote inside a field that is not quoted>"}},
      {"\"ab\"c,d\n", {"<malformed: record on line 1: extraneous text after a quoted field>"}},
      {"x\n\"open\n", {"x", "<malformed: record on line 2: a quoted field has no closing quote>"}},
  };
  // Through the smallest buffer every record, field and quote ends where
  // the buffered bytes end, and is read again once more has come.
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(c.text), c.want) << c.text;
    EXPECT_EQ(ReadAll(c.text, 16), c.want) << c.text;
  }
}

TEST(CsvReader, RecordsLongerThanTheBuffer) {
  std::string big(10000, 'x');
  EXPECT_EQ(ReadAll(big + ",\"" + big + "\"\"\"\nend,1\n", 4096),
            (std::vector<std::string>{big + "|" + big + "\"", "end|1"}));
}

TEST(CsvReader, EndOfFileRepeats) {
  std::istringstream in("");
  CsvReader r(in);
  EXPECT_EQ(r.Read().status, Status::EndOfFile);
  auto again = r.Read();
  EXPECT_EQ(again.status, Status::EndOfFile);
  EXPECT_EQ(again.err.Text(), "end of file");
}

}  // namespace
}  // namespace kv::dataload
