// Kernel information files: one small JSON record per running kernel in the
// data folder's "KernelInfo" folder, read by the navigator and rewritten by it.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace kv::config {

struct KernelInfo {
  int processID = 0;
  std::string kernelID;
  std::string sessionID;
  std::string dockerMode;
  bool navigatorFlag = false;
};

// The compact JSON object (keys processid, kernelid, sessionid, dockermode,
// navigatorflag in that order) and a line feed.
std::string EncodeKernelInfo(const KernelInfo& info);
Result<KernelInfo> DecodeKernelInfo(const std::string& text);

// The connection file's base name less its first seven and last five
// characters ("kernel-<id>.json" gives <id>). Names too short for that give
// their stem; an unusable name is an error.
Result<std::string> KernelIDFromConnectionFile(const std::string& path);

// Writes <folder>/<kernelID>.json (0600) through a temporary file and a
// rename, so that a kernel starting at the same moment never reads half a
// record. Every failure is reported.
Error WriteKernelInfo(int processID, const std::string& kernelID, const std::string& sessionID,
                      const std::string& dockerMode, bool navigatorFlag, const std::string& folder);

// Removes the files of kernels whose process has ended, and a file carrying
// this process's own id (left by an earlier process with the same id). A file
// that cannot be read or decoded is logged and skipped. Fails only when the
// folder cannot be listed (for example on the very first start).
Error ClearKernelInfo();

// The process ids of the other kernels whose files are in the folder and
// whose process is alive; files that cannot be read or decoded are skipped.
std::vector<int> OtherLiveKernels();

// Sets `kernelID`, creates the `kernelinfopath` folder and writes this
// kernel's file.
Error SaveKernelInfo();
// Removes this kernel's file (a kernel ending on its own, which no front end
// will restart); a file that another process has written since stays.
Error RemoveKernelInfo();

}  // namespace kv::config
