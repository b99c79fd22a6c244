// Small helpers the driver's parts share: fixed-width byte fields, text
// cutting on character boundaries, strict number parsing, durations.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelinsql/framing/framing.h"
#include "util/error.h"

namespace korvelinsql {

// Appends `pad` up to `width`; a longer input is returned unchanged.
Bytes padByteSlice(ByteView b, size_t width, uint8_t pad);
// The text cut to whole UTF-8 characters within `width`, then padded.
Bytes fixedWidthBytes(std::string_view text, size_t width, uint8_t pad);
// The longest prefix of whole UTF-8 characters of at most `maxBytes`; an
// invalid byte counts as a one-byte character.
std::string_view limitWidthUTF8(std::string_view text, size_t maxBytes);
std::string_view substringToRune(std::string_view text, size_t count);

// Strict unsigned decimal: digits only, no sign or blanks, within range.
std::optional<uint8_t> parse10Uint8(std::string_view s);
std::optional<uint16_t> parse10Uint16(std::string_view s);
std::optional<uint32_t> parse10Uint32(std::string_view s);
std::vector<uint32_t> parseAllUint32(std::string_view s);
uint32_t composeParseAllUint32(std::string_view s, unsigned digitsPerPart, unsigned parts);

// "%.f ms"
std::string formatDuration(std::chrono::nanoseconds d);
std::string formatElapsed(std::chrono::steady_clock::time_point start);

std::string formatByteSliceAsHexDigits(const std::optional<ByteView>& b, std::string_view none);

std::map<std::string, std::string> mapStringStringAddAll(const std::map<std::string, std::string>& a,
                                                         const std::map<std::string, std::string>& b);

// Command lines (the browser command of the browser logon). Only the blank
// separates tokens; quotes stay part of the token text.
std::vector<std::string> splitCommandLine(std::string_view text);
struct ProcessDescription {
  std::string program;             // first token, surrounding quotes removed
  std::vector<std::string> argv;   // every token, surrounding quotes removed
  std::string commandLine;         // the whole text, unchanged
};
kv::Result<ProcessDescription> parseCommandLine(std::string_view text);
// Starts the program without a shell and without waiting for it.
kv::Error execCommandLine(std::string_view text);
// Starts `program` with `argv` as they stand, without a shell or waiting.
kv::Error execProcess(const ProcessDescription& d);

// Opens for writing (creating, not truncating) and closes again.
kv::Error ensureWritableFile(const std::string& path);
std::string getOSProgramBaseName();
std::string getOSUserName();  // empty when it cannot be told
int sliceContainsStringIndex(const std::vector<std::string>& list, std::string_view s);

// Seeds the process-wide generator once (later calls do nothing) and returns it.
uint64_t randomNumber();
void randSeed();

}  // namespace korvelinsql
