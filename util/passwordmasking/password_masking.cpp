// The patterns search an ASCII-upper-cased copy of the text. Only ASCII
// letters change, so the copy has the same byte length and every offset found
// in it is an offset into the caller's text: masking can never cut a UTF-8
// character or run past the end.
#include "util/passwordmasking/password_masking.h"

#include <cctype>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <re2/re2.h>

#include "services/logging/logging.h"
#include "util/kernel_utils.h"

namespace kv {

namespace {

struct Patterns {
  // Group 1 is the password text in each.
  RE2 double_quoted{R"re(PASSWORD\s*=?\s*(\"((?:[^\"]+|\"\")*)\"))re"};
  RE2 single_quoted{R"re(PASSWORD\s*=?\s*('((?:[^']+|'')*)'))re"};
  RE2 parenthesised{R"re(PASSWORD\s*=?\s*\((.*?)\))re"};
  RE2 bare{R"re(PASSWORD\s*=\s*([^'\"].*?)([;,\s]|$))re"};
  RE2 multi_line_comment{R"re(\/\*(.|[\r\n])*?\*\/)re"};
  RE2 single_line_comment{R"re((?m)--.*$)re"};
  RE2 quoted_string{R"re('(.*?)')re"};
  RE2 profile_statement{R"re(\b(CREATE|MODIFY)\s+PROFILE\b)re"};
};

const Patterns& GetPatterns() {
  static const Patterns patterns;
  return patterns;
}

struct Range {
  size_t start = 0;
  size_t end = 0;  // one past the last byte
};

struct Candidate {
  Range match;
  Range pass;
  std::string_view pass_text;
};

// All non-overlapping matches, left to right; group 1 when `groups` > 0.
template <typename F>
void ForEachMatch(const RE2& re, std::string_view text, F&& f) {
  const int ngroups = std::min(re.NumberOfCapturingGroups(), 1) + 1;
  std::vector<re2::StringPiece> m(ngroups);
  size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED,
                  m.data(), ngroups)) {
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    const size_t end = start + m[0].size();
    f(m, start, end);
    pos = end > start ? end : end + 1;
  }
}

std::vector<Range> FindRanges(const RE2& re, std::string_view text) {
  std::vector<Range> out;
  ForEachMatch(re, text, [&](const auto&, size_t s, size_t e) { out.push_back({s, e}); });
  return out;
}

std::string RangesText(const std::vector<Range>& ranges) {
  std::string s = "[";
  for (const auto& r : ranges) s += fmt::format("[{} {}]", r.start, r.end);
  return s + "]";
}

// Ranges sorted by start, with the running maximum of their ends, so that a
// lookup is a binary search even when ranges of different kinds overlap (a
// quote inside a comment): texts of a megabyte hold thousands of ranges.
class RangeSet {
 public:
  explicit RangeSet(std::vector<Range> ranges) : ranges_(std::move(ranges)) {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    size_t m = 0;
    for (const auto& r : ranges_) max_end_.push_back(m = std::max(m, r.end));
  }
  // True when some range has start <= offset < end.
  bool Contains(size_t offset) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                               [](size_t o, const Range& r) { return o < r.start; });
    if (it == ranges_.begin()) return false;
    return max_end_[static_cast<size_t>(it - ranges_.begin()) - 1] > offset;
  }

 private:
  std::vector<Range> ranges_;
  std::vector<size_t> max_end_;
};

std::string_view MaskFor(std::string_view pass) {
  if (!pass.empty() && pass.front() == '"') return "\"********\"";
  if (!pass.empty() && pass.front() == '\'') return "'********'";
  pass = TrimSpace(pass);
  if (pass.size() >= 2 && pass.front() == '(' && pass.back() == ')') return "('********')";
  return "********";
}

}  // namespace

std::string GetPasswordMaskedSQL(std::string_view sql) {
  log::Debugf("Enter GetPassword MaskedSQL");
  const Patterns& p = GetPatterns();

  const std::string upper = ToUpper(sql);

  // A profile statement runs from CREATE/MODIFY PROFILE to the next semicolon.
  std::vector<Range> profiles;
  ForEachMatch(p.profile_statement, upper, [&](const auto&, size_t s, size_t e) {
    size_t semi = upper.find(';', e);
    profiles.push_back({s, semi == std::string::npos ? upper.size() : semi});
  });

  std::vector<Range> excluded = FindRanges(p.multi_line_comment, sql);
  log::Debugf("Multi-line comment ranges: {}", RangesText(excluded));
  std::vector<Range> single = FindRanges(p.single_line_comment, sql);
  log::Debugf("Single-line comment ranges: {}", RangesText(single));
  std::vector<Range> quoted = FindRanges(p.quoted_string, sql);
  log::Debugf("Quoted string ranges: {}", RangesText(quoted));
  excluded.insert(excluded.end(), single.begin(), single.end());
  excluded.insert(excluded.end(), quoted.begin(), quoted.end());
  const RangeSet excluded_set(std::move(excluded));
  const RangeSet profile_set(std::move(profiles));

  std::vector<Candidate> candidates;
  std::set<std::pair<size_t, size_t>> seen;
  const std::string_view up(upper);
  for (const RE2* re : {&p.double_quoted, &p.single_quoted, &p.parenthesised, &p.bare}) {
    ForEachMatch(*re, up, [&](const std::vector<re2::StringPiece>& m, size_t s, size_t e) {
      if (!up.substr(s).starts_with("PASSWORD")) return;
      if (excluded_set.Contains(s) || profile_set.Contains(s)) return;
      if (!seen.emplace(s, e).second) {
        log::Debugf("Mask already exists");
        return;
      }
      const size_t ps = static_cast<size_t>(m[1].data() - up.data());
      candidates.push_back({{s, e}, {ps, ps + m[1].size()}, up.substr(ps, m[1].size())});
    });
  }
  log::Infof("After initialize Password matches, size = '{}'", candidates.size());
  if (candidates.empty()) {
    log::Infof("No passwords to mask");
    return std::string(sql);
  }

  // At one keyword the lowest-numbered pattern wins: stable order by start.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.match.start < b.match.start; });
  // Chosen password spans never overlap, so by their start they are also
  // ordered by end: only the neighbours of a new span can overlap it.
  std::set<size_t> chosen_starts;
  std::map<size_t, const Candidate*> chosen;  // by password start
  for (const auto& c : candidates) {
    if (chosen_starts.count(c.match.start)) continue;
    auto next = chosen.lower_bound(c.pass.start);
    if (next != chosen.end() && next->second->pass.start < c.pass.end) continue;
    if (next != chosen.begin() && std::prev(next)->second->pass.end > c.pass.start) continue;
    if (c.pass.start == c.pass.end && next != chosen.end() && next->first == c.pass.start) continue;
    chosen_starts.insert(c.match.start);
    chosen.emplace(c.pass.start, &c);
  }

  std::string out;
  out.reserve(sql.size());
  size_t at = 0;
  for (const auto& [start, c] : chosen) {
    out.append(sql.substr(at, c->pass.start - at));
    out.append(MaskFor(c->pass_text));
    at = c->pass.end;
  }
  out.append(sql.substr(at));
  return out;
}

std::string GetSecretMaskedMagic(std::string_view magic) {
  const std::string masked = GetPasswordMaskedSQL(magic);
  static const RE2 logdata{R"re((?i)logdata\s*=\s*)re"};
  std::string out;
  size_t copied = 0;
  ForEachMatch(logdata, masked, [&](const auto&, size_t, size_t valueStart) {
    if (valueStart < copied) return;
    size_t end = valueStart;
    if (end < masked.size() && (masked[end] == '"' || masked[end] == '\'')) {
      const size_t close = masked.find(masked[end], end + 1);
      end = close == std::string::npos ? masked.size() : close + 1;
      out.append(masked, copied, valueStart - copied);
      out += masked[valueStart];
      out += "********";
      out += masked[valueStart];
    } else {
      while (end < masked.size() && masked[end] != ',' && masked[end] != '"' && masked[end] != '\'' &&
             masked[end] != '\n' && masked[end] != '\r')
        ++end;
      out.append(masked, copied, valueStart - copied);
      out += "********";
    }
    copied = end;
  });
  out.append(masked, copied, std::string::npos);
  return out;
}

bool IsSecretName(std::string_view name) {
  std::string n(name);
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view w : {"password", "passwd", "token", "secret", "logdata", "credential"})
    if (n.find(w) != std::string::npos) return true;
  return false;
}

std::string LoggedValue(std::string_view name, std::string_view value) {
  return IsSecretName(name) ? std::string("*****") : std::string(value);
}

}  // namespace kv
