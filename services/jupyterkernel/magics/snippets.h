// SQL snippets: built-in statement templates, listed for a cell such as
// "select?" (one to three words of letters and a question mark).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kv::jupyterkernel::magics {

struct SnippetItem {
  std::string label;
  std::string body;
};

// Decodes the built-in snippet text (once more on each call; the lists'
// first use decodes it when nothing did). A text that does not decode is
// logged; the list then holds what decoded.
void initializeSnippets();
// The same from `text`, for tests of a broken text.
void initializeSnippetsFrom(std::string_view text);

const std::vector<SnippetItem>& SnippetItems();
// The heads: each label cut before its first " (" (unless that starts the
// label), without repeats, in order of first appearance.
const std::vector<std::string>& SnippetLabels();

// Prints every snippet whose label contains the upper-cased cell text
// without its final "?"; fails with "No SQL snippet found for '<cell>'" when
// none does. Only for cells that isSQLSnippet accepted.
Error getSnippets(const std::string& cell);

// The body as printed: line ends followed by three blanks, tabs as five.
std::string convertToDescription(std::string_view body);

bool contains(const std::vector<std::string>& list, const std::string& text);

}  // namespace kv::jupyterkernel::magics
