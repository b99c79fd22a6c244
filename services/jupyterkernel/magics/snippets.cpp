/*
 * Parses a JSON array of labelled bodies into one process-wide record and answers cell lookups by
 * substring search over the labels. Readers go through Decoded(), which fills the record if no
 * initialize call has done so. An initialize call replaces the record whole and takes no lock, so
 * it must not run beside a reader, and references to single items do not outlive it.
 */
#include "services/jupyterkernel/magics/snippets.h"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/jupyterkernel/kernel_stdio.h"
#include "services/jupyterkernel/magics/snippet_data.h"
#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv::jupyterkernel::magics {

namespace {

struct Snippets {
  std::vector<SnippetItem> items;
  std::vector<std::string> labels;
  bool decoded = false;
};
Snippets& G() {
  static Snippets s;
  return s;
}
// The built-in text is decoded by the first use of the lists (a snippet
// cell, the snippets' help), not by the start, which never reads them;
// read-only afterwards.
const Snippets& Decoded() {
  static std::once_flag once;
  std::call_once(once, [] {
    // An earlier explicit initialize call wins: its text is not overwritten by the first read.
    if (!G().decoded) initializeSnippets();
  });
  return G();
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Stepping over the inserted text keeps the loop finite when `to` contains `from`, as when
    // "\n" becomes "\n   ".
    pos += to.size();
  }
  return s;
}

}  // namespace

void initializeSnippetsFrom(std::string_view text) {
  Snippets s;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    log::Errorf("Initializing Snippets: Can't unmarshal snippetdata, '{}'",
                doc.is_discarded() ? "the text is not JSON" : "the text is not a JSON array");
  } else {
    for (const auto& e : doc) {
      if (!e.is_object() || !e.value("label", nlohmann::json()).is_string() ||
          !e.value("body", nlohmann::json()).is_string()) {
        log::Errorf("Initializing Snippets: Can't unmarshal snippetdata, '{}'",
                    "an item without a text label and body");
        // Stops at the first bad item; those before it are kept, those after it are not looked at.
        break;
      }
      s.items.push_back({e["label"].get<std::string>(), e["body"].get<std::string>()});
    }
  }
  for (const auto& item : s.items) {
    std::string label = item.label;
    const size_t at = label.find(" (");
    // In "ALTER TABLE (Add)" the match is at 11, which leaves "ALTER TABLE"; a match at 0 would
    // leave an empty head.
    if (at != std::string::npos && at > 0) label.resize(at);
    if (!contains(s.labels, label)) s.labels.push_back(label);
  }
  // Set after a failed parse too, so that a later read keeps the short or empty list.
  s.decoded = true;
  G() = std::move(s);
}

void initializeSnippets() { initializeSnippetsFrom(kSnippetData); }

const std::vector<SnippetItem>& SnippetItems() { return Decoded().items; }
const std::vector<std::string>& SnippetLabels() { return Decoded().labels; }

bool contains(const std::vector<std::string>& list, const std::string& text) {
  for (const auto& e : list) {
    if (e == text) return true;
  }
  return false;
}

std::string convertToDescription(std::string_view body) {
  // A tab that starts a line ends up as eight blanks, five from this pass and three from the next.
  std::string s = ReplaceAll(std::string(body), "\n\t", "\n     ");
  s = ReplaceAll(std::move(s), "\n", "\n   ");
  return ReplaceAll(std::move(s), "\t", "     ");
}

Error getSnippets(const std::string& cell) {
  // The last character is dropped unseen, so "select?" gives "SELECT"; the empty check keeps
  // size() - 1 from wrapping around.
  const std::string key = ToUpper(cell.empty() ? cell : cell.substr(0, cell.size() - 1));
  bool found = false;
  for (const auto& item : SnippetItems()) {
    if (item.label.find(key) == std::string::npos) continue;
    KernelOut(item.label + ":\n   " + convertToDescription(item.body) + "\n\n");
    found = true;
  }
  if (!found) return Error::Format("No SQL snippet found for '{}'", cell);
  return Error();
}

}  // namespace kv::jupyterkernel::magics
