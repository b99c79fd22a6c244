// The settings a notebook may not change. They are set at start-up from the
// command line, the site profile or the hosting environment, and every part
// of the kernel trusts them: the folders it reads and writes (the root rule
// of user_files.h is judged against `jupyterlabroot`), the site's policy,
// the hosted deployment's token. One list serves every road by which a cell
// could set one: %setenv, %setpreference and the stored preferences copied
// into the registry at every start.
#pragma once

#include <string_view>

#include "util/error.h"

namespace kv::config {

// Case and surrounding blanks do not matter.
bool IsSiteSetting(std::string_view key);

// The refusal a cell gets for one of them.
Error SiteSettingRefused(std::string_view key);

}  // namespace kv::config
