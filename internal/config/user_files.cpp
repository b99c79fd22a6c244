/*
 * Decides whether a path named by a cell may be used, by resolving its links and comparing the
 * result with the resolved root and data folder. CheckUserFile lets a granted path through first,
 * then applies the root, data folder and hidden name rules in turn. CheckUserFileBeneath builds on
 * it and splits the path for an open beneath the root. Grants live in one process-wide multiset
 * behind a mutex; a KernelFileGrant adds its path on construction and removes it on destruction.
 */
#include "internal/config/user_files.h"

#include <filesystem>
#include <mutex>
#include <set>

#include "internal/config/registry.h"

namespace kv::config {

namespace {

namespace fs = std::filesystem;

std::mutex& GrantMu() {
  static std::mutex mu;
  return mu;
}
// A multiset, so that two live grants on one path count separately. Hold GrantMu while using it.
std::multiset<std::string>& Grants() {
  static std::multiset<std::string> s;
  return s;
}

// weakly_canonical accepts a tail that does not exist yet, so a file still to be written can be
// judged too.
fs::path Resolved(const fs::path& p, std::error_code& ec) {
  fs::path abs = fs::absolute(p, ec);
  return ec ? fs::path() : fs::weakly_canonical(abs, ec);
}

// The path of `real` below `base`, or empty when it is not below it (or is
// `base` itself and `allowSelf` is false).
fs::path Below(const fs::path& real, const fs::path& base, bool allowSelf) {
  // Compares whole components: against "/r", "/r/a" gives "a", "/r2/a" gives "../r2/a" and is
  // rejected, and "/r" itself gives ".".
  fs::path rel = real.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return {};
  if (rel == "." && !allowSelf) return {};
  return rel;
}

}  // namespace

std::string UserFilesRoot() {
  std::string root = GetString("jupyterlabroot");
  if (root.empty()) {
    std::error_code ec;
    root = fs::current_path(ec).string();
  }
  return root;
}

kv::Result<std::string> CheckUserFile(const std::string& path, const std::string& base) {
  std::error_code ec;
  fs::path given(path);
  if (given.is_relative()) given = (base.empty() ? fs::current_path(ec) : fs::path(base)) / given;
  fs::path real = ec ? fs::path() : Resolved(given, ec);
  if (ec) return Error::Format("The file '{}' cannot be resolved: {}", path, ec.message());
  {
    std::lock_guard l(GrantMu());
    // A grant is matched by the resolved path and skips the rules below, the root included.
    if (Grants().count(real.string())) return real.string();
  }
  const std::string root = UserFilesRoot();
  fs::path realRoot = Resolved(root, ec);
  fs::path rel = ec ? fs::path() : Below(real, realRoot, false);
  if (rel.empty())
    return Error::Format(
        "The file '{}' lies outside the JupyterLab root '{}': cells read and write files only under that folder",
        path, root);
  // The data folder is checked before hidden names: its own name may be
  // plain, and it must be refused all the same.
  if (const std::string data = GetString("kvpath"); !data.empty()) {
    std::error_code dec;
    fs::path realData = Resolved(data, dec);
    // Passing true makes the data folder itself match, not just what lies in it.
    if (!dec && !Below(real, realData, true).empty())
      return Error::Format(
          "The file '{}' lies in the kernel's data folder '{}': cells do not read or write the kernel's own files",
          path, data);
  }
  // Only components below the root are looked at, so a root that itself sits under a hidden folder
  // still works.
  for (const fs::path& part : rel) {
    const std::string name = part.string();
    if (!name.empty() && name[0] == '.')
      return Error::Format(
          "The file '{}' has the hidden component '{}': cells do not read or write hidden files or folders", path,
          name);
  }
  return real.string();
}

kv::Result<CheckedFile> CheckUserFileBeneath(const std::string& path, const std::string& base) {
  auto checked = CheckUserFile(path, base);
  if (!checked.ok()) return checked.error();
  std::error_code ec;
  fs::path given(path);
  if (given.is_relative()) given = (base.empty() ? fs::current_path(ec) : fs::path(base)) / given;
  const fs::path name = given.filename();
  // Only the folder is resolved; the last name stays as written. For a link notes/same.csv onto
  // notes/in.csv, `relative` is notes/same.csv, whereas CheckUserFile returns the path of in.csv.
  fs::path folder = ec ? fs::path() : Resolved(given.parent_path(), ec);
  fs::path realRoot = ec ? fs::path() : Resolved(UserFilesRoot(), ec);
  fs::path rel = ec ? fs::path() : Below(folder / name, realRoot, false);
  if (ec || rel.empty() || name.empty() || name == "." || name == "..")
    return Error::Format("The file '{}' cannot be opened inside the JupyterLab root '{}'", path, UserFilesRoot());
  return CheckedFile{realRoot.string(), rel.string(), (realRoot / rel).string()};
}

RelativeNames UnderTheRoot() { return {UserFilesRoot(), "relative names are taken under the JupyterLab root"}; }

RelativeNames FromTheNotebook() {
  std::error_code ec;
  return {fs::current_path(ec).string(), "relative names are taken from the notebook's folder"};
}

std::string WhereRelative(const std::string& path, const RelativeNames& names) {
  if (fs::path(path).is_absolute()) return "";
  return " (" + names.rule + ", " + names.folder + ")";
}

kv::Result<std::string> CheckUserFile(const std::string& path, const RelativeNames& names) {
  auto checked = CheckUserFile(path, names.folder);
  if (checked.ok()) return checked;
  return Error(checked.error().Text() + WhereRelative(path, names));
}

Error NoSuchFile(const std::string& path, const RelativeNames& names) {
  return Error("There is no file '" + path + "'" + WhereRelative(path, names));
}

KernelFileGrant::KernelFileGrant(std::string path) {
  std::error_code ec;
  fs::path real = Resolved(path, ec);
  // Kept in the resolved form that CheckUserFile looks up, or as given when resolving fails.
  path_ = ec ? path : real.string();
  std::lock_guard l(GrantMu());
  Grants().insert(path_);
}

KernelFileGrant::~KernelFileGrant() {
  std::lock_guard l(GrantMu());
  // Erasing by iterator drops one entry; erasing by value would also end other grants on the same
  // path.
  auto it = Grants().find(path_);
  if (it != Grants().end()) Grants().erase(it);
}

}  // namespace kv::config
