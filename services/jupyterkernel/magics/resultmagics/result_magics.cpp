/*
 * Implements the %table, %meta and %savecolumn magics and registers them together with %chart. A
 * handler checks its parameters, asks the query service for the result set with the given id, or
 * for the newest one if the cell names none, and returns a MagicOutcome. %table answers with a
 * data message; the other two print text through KernelOut and return an empty outcome. Failures
 * go back through Fail, with the failing step wrapped around the cause where a lower layer
 * reported it.
 */
#include "services/jupyterkernel/magics/resultmagics/result_magics.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "internal/config/registry.h"
#include "platform/platform.h"
#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/resultmagics/common.h"
#include "services/jupyterkernel/runsql_message_handler.h"
#include "services/query/resultset.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics::results {

namespace fs = std::filesystem;

namespace {

// Two hexadecimal digits per byte, either case.
Result<std::string> DecodeHex(const std::string& text) {
  // Returns -1 for a character that is no hexadecimal digit, which no real digit value can equal.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  // Stops before an unpaired last character, so odd input is never read past its end. The length
  // is tested after the loop, so a bad digit in a full pair is reported first.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? text[i] : text[i + 1];
      return Error::Format("invalid hexadecimal digit '{}'", bad);
    }
    // "4A" gives 4 * 16 + 10 = 74, the byte 'J'.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (text.size() % 2 != 0) return Error("odd length hexadecimal text");
  return out;
}

}  // namespace

// Works on a copy of the parameters because the first positional value may have to be stored as
// the id.
MagicOutcome tableHandler(const ParamMap& in, const MsgReceipt&) {
  ParamMap params = in;
  if (Param(params, "id").empty()) {
    // A lone named chunk parameter also stands at position "0": it is not
    // an identifier.
    const std::string first = Param(params, "0");
    if (!HasPrefix(ToLower(first), "chunk")) params["id"] = first;
  }
  // Without a chunk parameter the first part is shown.
  int64_t part = 1;
  if (const std::string chunk = Param(params, "chunk"); !chunk.empty()) {
    auto n = ParseDecimal(chunk);
    if (!n.ok()) return Fail(n.error());
    part = *n;
  }
  const std::string id = Param(params, "id");
  const Context ctx = Context::Background();
  auto got = id.empty() ? query::GetMostRecentResultSet(ctx, part) : query::GetResultSetByID(ctx, id, part);
  if (!got.ok()) return Fail(got.error().Wrap("Unable to get result set data"));
  const auto& [data, metadata] = *got;
  // Tested before the metadata, so a result set without rows prints a note and is not treated as
  // an error.
  if (data.empty()) {
    KernelOut("Empty Result Set");
    return {};
  }
  if (metadata.empty()) return Fail(Error("Empty metadata"));
  auto md = query::ParseMetadata(metadata);
  if (!md.ok()) return Fail(md.error());
  // The part number is padded to five digits, so part 2 is passed as "00002".
  auto shown = getMetadataString(detail::Columns(*md), md->resultSetID, md->rowCount, md->chunkCount, 0,
                                 md->historyID, fmt::format("{:05d}", part));
  if (!shown.ok()) return Fail(shown.error());
  DataMessage m;
  m.type = "resultset";
  m.metadata = *shown;
  m.data = data;
  return MagicOutcome{std::move(m), Error()};
}

MagicOutcome metaHandler(const ParamMap& in, const MsgReceipt&) {
  std::string id = Param(in, "id");
  if (id.empty()) id = Param(in, "0");
  // A negative part asks the readers for the metadata alone, so a result set
  // without rows (no CSV file) is described as well.
  constexpr int64_t kMetadataOnly = -1;
  const Context ctx = Context::Background();
  auto got = id.empty() ? query::GetMostRecentResultSet(ctx, kMetadataOnly)
                        : query::GetResultSetByID(ctx, id, kMetadataOnly);
  if (!got.ok()) return Fail(got.error().Wrap("Unable to get result set metadata"));
  if (got->second.empty()) return Fail(Error("Empty metadata"));
  auto md = query::ParseMetadata(got->second);
  if (!md.ok()) return Fail(md.error());

  std::string out;
  out += fmt::format("Result Set ID: {}\n", md->resultSetID);
  out += fmt::format("History ID:    {}\n", md->historyID);
  // The total is added only when it is known to be above zero: 100 stored rows of 2500 print as
  // "100 of 2500".
  out += fmt::format("Rows:          {}{}\n", md->rowCount,
                     md->dbRowCount > 0 ? fmt::format(" of {}", md->dbRowCount) : std::string());
  out += fmt::format("Parts:         {}\n", md->chunkCount);
  out += "Column Definitions:\n";
  for (const auto& c : detail::Columns(*md)) {
    const std::string& t = c.columnTypeName;
    std::string first, second;
    // A DECIMAL with precision 10 and scale 2 prints as "DECIMAL(10, 2)" and a VARCHAR of length
    // 20 as "VARCHAR(20)"; INTEGER and TIMESTAMP get no suffix.
    if (detail::IsDecimalType(t)) {
      first = fmt::format("({}, ", c.precision);
      second = fmt::format("{})", c.scale);
    } else if (!detail::IsNumericType(t) && !detail::IsTimeType(t)) {
      first = fmt::format("({})", c.length);
    }
    out += fmt::format("    {}: {}{}{}\n", c.columnName, t, first, second);
  }
  KernelOut(out);
  return {};
}

// Settles the parameters, the target path and the overwrite question before the value is fetched,
// so a request that cannot be saved never queries the data. The file is written only after the
// value has been decoded in full.
MagicOutcome saveColumnHandler(const ParamMap& params, const MsgReceipt&) {
  const std::string column = Param(params, "column");
  if (column.empty()) return Fail(Error("column is required, please specify with 'column' parameter"));
  int64_t row = 1;
  // Tests for presence, not for text, so "row=" with nothing after it is an error instead of
  // falling back to row 1. Zero, negative and overflowing numbers get the same message.
  if (params.count("row")) {
    auto n = ParseDecimal(Param(params, "row"));
    if (!n.ok() || *n < 1) return Fail(Error("Invalid row parameter, must be integer larger than 0"));
    row = *n;
  }
  std::string filename = Param(params, "filename");
  if (filename.empty()) filename = column + ".png";
  bool overwrite = false;
  if (params.count("overwrite")) {
    const std::string v = ToLower(Param(params, "overwrite"));
    if (v != "true" && v != "false") return Fail(Error("overwrite value must be true or false"));
    overwrite = v == "true";
  }

  const std::string images = platform::JoinPath(config::GetString("kvpath"), config::GetString("imagesdir"));
  const bool absolute = IsAbsoluteName(filename);
  const fs::path target = absolute ? fs::path(filename) : fs::path(images) / filename;
  // The file name comes from the cell: wherever it points, the file it names
  // must stay in the images folder.
  if (!detail::Inside(target, images))
    return Fail(Error::Format("File name '{}' must name a file in the images folder {}{}", filename, images,
                              absolute ? "" : " (relative names are taken in that folder)"));
  // The images folder is created for a relative name, or for an absolute one directly in it. An
  // absolute name in a deeper folder creates nothing.
  const bool createImages = !absolute || EqualFold(target.parent_path().lexically_normal().string(),
                                                   fs::path(images).lexically_normal().string());
  if (createImages) {
    if (!platform::MkdirAllOwnerOnly(images).ok()) return Fail(Error("Failed to create dir " + images));
  }
  const std::string path = target.string();
  struct stat st {};
  // lstat looks at the link itself, so even a link whose target is gone counts as an existing file
  // and needs overwrite.
  if (!overwrite && ::lstat(path.c_str(), &st) == 0) return Fail(Error(path + " already exists"));

  auto value = query::GetColumnData(Context::Background(), Param(params, "id"), row, column);
  if (!value.ok()) return Fail(value.error().Wrap("Unable to get column data"));
  const auto& [text, type] = *value;
  // An empty cell has no bytes to save, so it fails here instead of producing an empty file.
  if (text.empty() || type.empty()) return Fail(Error("Unable to get column data"));
  // The type is compared exactly; other column types are refused because the text is about to be
  // decoded as hexadecimal.
  if (type != "BLOB") return Fail(Error::Format("Column {} is not of supported type {}", column, "BLOB"));
  auto bytes = DecodeHex(text);
  if (!bytes.ok()) return Fail(bytes.error().Wrap("Failed to decode blob data"));
  // Written beside the target and renamed over it: a link at the target is
  // replaced, never followed.
  if (Error e = platform::WriteFileAtomic(path, *bytes); !e.ok()) return Fail(e.Wrap("Failed to save data"));
  KernelOut(fmt::format("Successfully saved data in row {} column {} to {}.", row, column, path));
  return {};
}

// The names are registered with their percent sign, as they are typed in a cell.
void RegisterResultMagics() {
  MagicTable& t = MagicTable::Instance();
  t.Register("%table", tableHandler);
  t.Register("%meta", metaHandler);
  t.Register("%savecolumn", saveColumnHandler);
  t.Register("%chart", chartHandler);
}

}  // namespace kv::jupyterkernel::magics::results
