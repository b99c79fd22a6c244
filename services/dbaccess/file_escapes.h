// The file escapes of a request text, found before the text reaches the
// driver: KORVELIN_READ_CSV and KORVELIN_WRITE_CSV name files that the driver
// reads or writes on the kernel's machine. SQL cells may name only the
// user's own files (internal/config/user_files.h), so the kernel finds every
// such name the way the driver's escape scanner will see it and refuses the
// request before anything is sent.
//
// The scan follows the driver's escape syntax exactly where it decides what
// a function block's name and argument are: quoted strings, quoted names,
// comments and pass-through sections hide braces, line breaks of ordinary
// text become carriage returns, and a function block's name and arguments
// are the text between its parentheses after inner blocks were translated.
// What an inner block turns into depends on the connection, so a file
// escape whose name or argument holds another escape is refused outright.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kv::dbaccess {

struct FileEscape {
  std::string function;  // "KORVELIN_READ_CSV" or "KORVELIN_WRITE_CSV"
  std::string path;      // the argument, as the driver will open it
};

struct EscapeScan {
  std::vector<FileEscape> files;
  // The file of the last KORVELIN_WRITE_CSV with one argument (a later block
  // overrides an earlier one): the driver writes the result sets there.
  std::string exportPath;
  bool nativeSQL = false;  // KORVELIN_NATIVESQL: the request is not sent
  Error refused;           // a function block whose effect cannot be judged here
};

EscapeScan ScanFileEscapes(std::string_view text);

// Checks every file a scan found (and its refusal, if any) against the
// rule of the files a cell may name (internal/config/user_files.h); a
// relative path is taken from the working folder, as the driver opens it.
// The error names the escape, the path and the rule.
Error CheckFileEscapes(const EscapeScan& scan);

}  // namespace kv::dbaccess
