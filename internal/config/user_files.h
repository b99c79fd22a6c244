// The files a notebook cell may name: the one rule behind every road by
// which a cell reads, writes or sends a file (file escapes, files the
// database elicits, exports, the data load, chart data).
//
// A cell is one user's code run often without a close reading, so a file it
// names must be the user's own file: inside the JupyterLab root, not in the
// kernel's data folder (the store, the logs and every stored result set of
// every connection live there), and with no hidden component below the root
// (with the root at the home folder, "~/.bashrc" and "~/.ssh" would be in
// reach). The path is judged with its links resolved, so a link cannot lead
// around the rule.
#pragma once

#include <string>

#include "util/error.h"

namespace kv::config {

// The JupyterLab root (`jupyterlabroot`), or the working folder without one.
std::string UserFilesRoot();

// Judges a path a cell names. A relative path is taken from `base` (the
// working folder when empty). Returns the path with its links resolved, or
// an error naming the rule the path breaks.
kv::Result<std::string> CheckUserFile(const std::string& path, const std::string& base = {});

// Where a checked file is opened: its folder's path below the resolved root
// and its own name as written, so that opening `relative` beneath `root`
// without following links (platform::OpenBeneath) opens what was checked or
// fails, whatever is swapped on the path in between. A link at the name
// itself is then refused, never followed.
struct CheckedFile {
  std::string root;      // the JupyterLab root, links resolved
  std::string relative;  // below it: the folders resolved, the name as given
  std::string path;      // root / relative: the file written
};
kv::Result<CheckedFile> CheckUserFileBeneath(const std::string& path, const std::string& base = {});

// Where a road of the cell takes a relative file name: the folder, and the
// rule as a message says it. Every refusal and every "not found" of such a
// road names both, so a user can tell where a name was looked for.
struct RelativeNames {
  std::string folder;
  std::string rule;
};
// `%dataload`: under the JupyterLab root.
RelativeNames UnderTheRoot();
// File escapes, files the database asks for and `%installfile`: from the
// notebook's folder, the kernel's working folder, where the driver opens
// them.
RelativeNames FromTheNotebook();
// " (<rule>, <folder>)" for a relative path, "" for an absolute one.
std::string WhereRelative(const std::string& path, const RelativeNames& names);
// CheckUserFile with `names.folder` as the base; a refusal of a relative
// path ends with where it was taken from.
kv::Result<std::string> CheckUserFile(const std::string& path, const RelativeNames& names);
// "There is no file '<path>'", and where a relative one was looked for.
Error NoSuchFile(const std::string& path, const RelativeNames& names);

// A file the kernel itself wrote to carry a cell's own text to the database
// (a script it installs): the rule lets it through while the grant lives.
class KernelFileGrant {
 public:
  explicit KernelFileGrant(std::string path);
  ~KernelFileGrant();
  KernelFileGrant(const KernelFileGrant&) = delete;
  KernelFileGrant& operator=(const KernelFileGrant&) = delete;

 private:
  std::string path_;
};

}  // namespace kv::config
