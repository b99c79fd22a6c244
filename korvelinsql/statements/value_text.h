// The text form of a present typed value (KorvelinValue::String), written
// into a caller's buffer. Row fetching that turns whole result sets into
// text picks one writer per column (textWriterFor) and calls it for every
// value of that column, so no value is formatted through a temporary string
// and no type is looked up per value; String uses the same writers, so both
// give the same text.
#pragma once

#include <cstdint>
#include <string>

#include "korvelinsql/framing/framing.h"

namespace korvelinsql {

// Appends the text of a present value of `code` with `scale` and wire bytes
// `bytes` to `out`.
using TextWriter = void (*)(ByteView bytes, uint8_t scale, std::string& out);

// The writer for the values of a column of `code`.
TextWriter textWriterFor(uint16_t code);

// The writer for one value (String).
void appendValueText(uint16_t code, uint8_t scale, ByteView bytes, std::string& out);

// Whether the text of `code` is the value's bytes as they are (any byte may
// occur in it); the other texts are digits, signs, points and letters.
bool textIsRawBytes(uint16_t code);

// Shortest round-trip text of a double (see formatFloat).
void appendFloatText(double v, std::string& out);
// Lower-case hexadecimal, two digits per byte.
void appendHexText(ByteView b, std::string& out);

}  // namespace korvelinsql
