/*
 * Runs CheckUserFile against real files and symbolic links in a temporary folder. SetUp builds the
 * tree and points `jupyterlabroot` and `kvpath` in the process-wide registry at it; TearDown
 * blanks both and deletes the tree. One test goes through a table of paths with the rule each
 * should break, the other grants a file outside the root and checks it again after the grant has
 * ended.
 */
#include "internal/config/user_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/config/registry.h"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

// A root at a "home folder" with the kernel's data folder inside it, links
// into the data folder, out of the root and onto a hidden file.
class UserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id alone, so tests in one process reuse the folder and rely on TearDown:
    // create_symlink fails where the link already exists.
    dir_ = fs::temp_directory_path() / ("kvuserfiles-" + std::to_string(::getpid()));
    root_ = dir_ / "home";
    fs::create_directories(root_ / "Korvelin" / "Resultsets" / "r1");
    fs::create_directories(root_ / "notes");
    fs::create_directories(root_ / ".ssh");
    fs::create_directories(dir_ / "outside");
    for (const fs::path& f : {root_ / "notes" / "in.csv", root_ / ".bashrc", root_ / ".ssh" / "id_rsa",
                              root_ / "Korvelin" / "Resultsets" / "r1" / "results.csv", dir_ / "outside" / "secret"})
      std::ofstream(f) << "x\n";
    // One link per outcome: out of the root, into the data folder, onto a hidden file, and one
    // that stays inside and is accepted.
    fs::create_symlink(dir_ / "outside" / "secret", root_ / "notes" / "out.lnk");
    fs::create_symlink(root_ / "Korvelin", root_ / "notes" / "data.lnk");
    fs::create_symlink(root_ / ".bashrc", root_ / "notes" / "profile");
    fs::create_symlink(root_ / "notes" / "in.csv", root_ / "notes" / "same.csv");
    Set("jupyterlabroot", root_.string());
    Set("kvpath", (root_ / "Korvelin").string());
  }
  void TearDown() override {
    // The empty values stay in the run-time layer: the root then falls back to the working folder,
    // and the data folder check does not apply.
    Set("jupyterlabroot", "");
    Set("kvpath", "");
    fs::remove_all(dir_);
  }
  fs::path dir_, root_;
};

TEST_F(UserFiles, OnlyTheUsersOwnFilesUnderTheRoot) {
  const std::string outside = "lies outside the JupyterLab root";
  const std::string data = "lies in the kernel's data folder";
  const std::string hidden = "has the hidden component";
  struct Case {
    std::string path, base, rule;  // empty rule: accepted
  } cases[] = {
      {(root_ / "notes" / "in.csv").string(), "", ""},
      {"in.csv", (root_ / "notes").string(), ""},
      {(root_ / "notes" / "new.csv").string(), "", ""},  // a file still to be written
      {(root_ / "notes" / "same.csv").string(), "", ""},  // a link that stays inside
      {"../../outside/secret", (root_ / "notes").string(), outside},
      {"/etc/passwd", "", outside},
      {root_.string(), "", outside},  // the root itself names no file
      {(root_ / "notes" / "out.lnk").string(), "", outside},
      {"Korvelin/Resultsets/r1/results.csv", root_.string(), data},
      {(root_ / "Korvelin").string(), "", data},
      {(root_ / "Korvelin" / "Config" / "userinfo.db").string(), "", data},
      {(root_ / "notes" / "data.lnk" / "Resultsets" / "r1" / "results.csv").string(), "", data},
      {(root_ / ".bashrc").string(), "", hidden},
      {".ssh/id_rsa", root_.string(), hidden},
      {(root_ / "notes" / "profile").string(), "", hidden},  // a link onto a hidden file
      {(root_ / "notes" / ".cache" / "x.csv").string(), "", hidden},
  };
  for (const auto& c : cases) {
    auto r = CheckUserFile(c.path, c.base);
    if (c.rule.empty()) {
      EXPECT_TRUE(r.ok()) << c.path << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_NE(r.error().Text().find(c.rule), std::string::npos) << c.path << ": " << r.error().Text();
      // A refusal quotes the path as the cell wrote it, not the resolved one.
      EXPECT_NE(r.error().Text().find("'" + c.path + "'"), std::string::npos) << r.error().Text();
    }
  }
  // A link inside the root is accepted, but the path returned is that of its target.
  EXPECT_EQ(*CheckUserFile((root_ / "notes" / "same.csv").string()), (root_ / "notes" / "in.csv").string());
}

TEST_F(UserFiles, AKernelFileIsLetThroughOnlyWhileItsGrantLives) {
  const std::string script = (dir_ / "outside" / "secret").string();
  {
    // The inner block bounds the grant's life: its destructor removes the path, and the same call
    // is then refused.
    KernelFileGrant grant(script);
    EXPECT_TRUE(CheckUserFile(script).ok());
  }
  EXPECT_FALSE(CheckUserFile(script).ok());
}

}  // namespace
}  // namespace kv::config
