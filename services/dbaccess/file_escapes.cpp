#include "services/dbaccess/file_escapes.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "internal/config/user_files.h"
#include "util/kernel_utils.h"

namespace kv::dbaccess {

namespace {

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr std::string_view kFileFunctions[] = {"KORVELIN_READ_CSV", "KORVELIN_WRITE_CSV"};
constexpr std::string_view kClauses[] = {"d", "t", "ts", "fn", "oj", "call", "escape"};

// "{" keyword white-space+ at the start of rest: the length taken, or 0.
size_t clauseLength(std::string_view rest, std::string_view keyword) {
  if (rest.size() < keyword.size() + 2 || rest[0] != '{') return 0;
  if (!EqualFold(rest.substr(1, keyword.size()), keyword)) return 0;
  size_t n = 1 + keyword.size(), ws = n;
  while (ws < rest.size() && asciiSpace(rest[ws])) ++ws;
  return ws > n ? ws : 0;
}

struct Block {
  size_t start = 0;  // in `out`
  bool func = false;
  int depth = 0;
  std::vector<size_t> separators;
  bool innerInName = false;
  bool innerInArguments = false;
};

enum class State { Normal, String, Name, LineComment, BlockComment, PassThrough };

}  // namespace

// The driver's scanner builds the translated text and reads each block's
// name and arguments out of it; this one builds the same text, except that
// an inner block leaves nothing behind (its translation is the driver's
// business) and marks the block around it. Where the driver would give up
// on a malformed text this scan goes on: checking more than the driver
// would act on is harmless, stopping early would not be.
EscapeScan ScanFileEscapes(std::string_view text) {
  EscapeScan scan;
  std::string out;
  out.reserve(text.size());
  std::vector<Block> blocks;
  State state = State::Normal;
  static constexpr std::string_view kPassBegin = "@BEGIN_PASS_THRU", kPassEnd = "@END_PASS_THRU";
  size_t i = 0;
  auto at = [&](std::string_view tok) { return text.substr(i).starts_with(tok); };
  auto refuse = [&](Error e) {
    if (scan.refused.ok()) scan.refused = std::move(e);
  };
  while (i < text.size()) {
    const char c = text[i];
    if (state != State::Normal) {
      std::string_view exit;
      if (state == State::String) exit = "'";
      else if (state == State::Name) exit = "\"";
      else if (state == State::BlockComment) exit = "*/";
      else if (state == State::PassThrough) exit = kPassEnd;
      if (state == State::LineComment && (c == '\r' || c == '\n')) {
        out += '\r';
        ++i;
        state = State::Normal;
      } else if (!exit.empty() && at(exit)) {
        out += exit;
        i += exit.size();
        state = State::Normal;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      out += '\r';
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      out += c;
      ++i;
      state = c == '\'' ? State::String : State::Name;
      continue;
    }
    if (at("--") || at("/*")) {
      out.append(text.substr(i, 2));
      state = text[i + 1] == '-' ? State::LineComment : State::BlockComment;
      i += 2;
      continue;
    }
    if (at(kPassBegin)) {
      out += kPassBegin;
      i += kPassBegin.size();
      state = State::PassThrough;
      continue;
    }
    if (c == '{') {
      size_t n = 0;
      std::string_view keyword;
      for (auto k : kClauses)
        if ((n = clauseLength(text.substr(i), k)) != 0) {
          keyword = k;
          break;
        }
      if (n != 0) {
        Block b;
        b.start = out.size();
        b.func = keyword == "fn";
        blocks.push_back(std::move(b));
        i += n;
        continue;
      }
    }
    if (c == '}' && !blocks.empty()) {
      ++i;
      Block b = std::move(blocks.back());
      blocks.pop_back();
      if (b.func) {
        size_t nameEnd = b.separators.empty() ? out.size() : b.separators[0];
        std::string_view name = TrimSpace(std::string_view(out).substr(b.start, nameEnd - b.start));
        if (b.innerInName) {
          refuse(Error("The name of an escape function cannot be built from other escapes"));
        } else if (EqualFold(name, "KORVELIN_NATIVESQL")) {
          scan.nativeSQL = true;
        } else {
          for (auto f : kFileFunctions) {
            if (!EqualFold(name, f)) continue;
            if (b.innerInArguments) {
              refuse(Error::Format("Escape function {} must name its file as plain text, not through another escape",
                                   f));
              break;
            }
            // Every argument is checked: a block with more than one is
            // refused by the driver, so this checks no more than it reads.
            size_t arguments = 0;
            for (size_t k = 0; k + 1 < b.separators.size(); ++k) {
              std::string_view arg = TrimSpace(std::string_view(out).substr(
                  b.separators[k] + 1, b.separators[k + 1] - b.separators[k] - 1));
              if (arg.empty()) continue;
              scan.files.push_back({std::string(f), std::string(arg)});
              ++arguments;
            }
            if (f == "KORVELIN_WRITE_CSV" && arguments == 1 && b.separators.size() == 2)
              scan.exportPath = scan.files.back().path;
          }
        }
      }
      // What the block becomes is left to the driver; the block around it
      // is marked instead.
      out.resize(b.start);
      if (!blocks.empty()) {
        Block& outer = blocks.back();
        (outer.separators.empty() ? outer.innerInName : outer.innerInArguments) = true;
      }
      continue;
    }
    if (!blocks.empty()) {
      Block& b = blocks.back();
      if (c == '(') {
        if (b.depth == 0) b.separators.push_back(out.size());
        ++b.depth;
      } else if (c == ')') {
        if (b.depth-- == 1) b.separators.push_back(out.size());
      } else if (c == ',' && b.depth == 1) {
        b.separators.push_back(out.size());
      }
    }
    out += c;
    ++i;
  }
  return scan;
}

Error CheckFileEscapes(const EscapeScan& scan) {
  if (!scan.refused.ok()) return scan.refused;
  for (const auto& f : scan.files) {
    // The driver opens the path as written, so a relative one starts at the
    // working folder: the notebook's. A file to read must be there, and the
    // refusal says where it was looked for.
    const config::RelativeNames names = config::FromTheNotebook();
    auto checked = config::CheckUserFile(f.path, names);
    if (!checked.ok()) return checked.error().Wrapf("Escape function {} refused", f.function);
    std::error_code ec;
    if (f.function == "KORVELIN_READ_CSV" && !std::filesystem::exists(*checked, ec))
      return config::NoSuchFile(f.path, names).Wrapf("Escape function {} refused", f.function);
  }
  return {};
}

}  // namespace kv::dbaccess
