// Internal to korvsso (korvsso.cpp, logon.cpp): an entry point's log lines,
// written when its `flags` ask for them. Each macro is one statement, so an
// `else` after it still belongs to the caller's `if`.
#pragma once

#include "korvsso/korvsso.h"

#define TRACE(...)                                                                             \
  do {                                                                                         \
    if (flags & ::kvgss::kKorvssoTrace) ::kvgss::korvsso_log("TRACE", __LINE__, __VA_ARGS__);  \
  } while (0)
#define DEBUG(...)                                                                             \
  do {                                                                                         \
    if (flags & ::kvgss::kKorvssoDebug) ::kvgss::korvsso_log("DEBUG", __LINE__, __VA_ARGS__);  \
  } while (0)
