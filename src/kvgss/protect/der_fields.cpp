/*
 * Encodes and decodes tag-length-value elements in buffers the caller supplies. Writers check
 * their arguments, then the room for all the bytes they will write, and only then write, so a
 * refused call leaves both buffer and position alone. Readers share one header parser that checks
 * the header and the stated content length against the buffer, and they move the caller's position
 * only once the element is accepted. Sizes and writes rest on the same header arithmetic, so a
 * parent's length can be summed before its children are written.
 */
#include "src/kvgss/protect/der_fields.h"

#include <cstdlib>
#include <cstring>

namespace kvgss {
namespace {

// Counts the base-128 digits of a tag: 1 for tag 0, 2 for tag 200, at most 5 for 32 bits.
uint32_t TagDigits(uint32_t tag) {
  uint32_t n = 1;
  while (tag >>= 7) ++n;
  return n;
}

// Gives 0 for a length of 0, so callers use it only from 128 upwards, where the long form starts.
uint32_t LengthBytes(uint64_t length) {
  uint32_t n = 0;
  while (length) {
    ++n;
    length >>= 8;
  }
  return n;
}

// out->length is the capacity of the buffer, not the amount written so far. Whether the position
// lies inside it is left to Room.
bool CanWrite(const uint64_t* position, const kvgss_buffer_desc_struct* out, int cls, int flag) {
  return position && out && out->value && out->length != 0 && cls >= 0 && cls < 4 && flag == 0;
}

// The position is compared first so that the subtraction cannot wrap, and no sum is formed that
// could overflow.
bool Room(const uint64_t* position, const kvgss_buffer_desc_struct* out, uint64_t n) {
  return *position <= out->length && out->length - *position >= n;
}

// Writes identifier and length; the caller has checked the room.
void WriteHeader(uint64_t content_length, int constructed, uint32_t tag, int cls, uint8_t* p, uint64_t* position) {
  uint64_t i = *position;
  // Class in the top two bits, then the constructed bit: private, primitive tag 4 gives 0xC4,
  // private, constructed tag 1 gives 0xE1.
  uint8_t id = static_cast<uint8_t>((cls << 6) | (constructed ? 0x20 : 0));
  // Five bits hold tags up to 30; the value 31 announces that the tag follows in separate bytes.
  if (tag < 31) {
    p[i++] = static_cast<uint8_t>(id | tag);
  } else {
    p[i++] = static_cast<uint8_t>(id | 0x1F);
    // Most significant digit first, with the high bit set on all but the last: tag 200 is 1 * 128
    // + 72, written 81 48.
    for (uint32_t d = TagDigits(tag); d-- > 0;)
      p[i++] = static_cast<uint8_t>(((tag >> (7 * d)) & 0x7F) | (d ? 0x80 : 0));
  }
  if (content_length < 128) {
    p[i++] = static_cast<uint8_t>(content_length);
  } else {
    // A length of 300 is written 82 01 2C: the count of length bytes, then the length, high byte
    // first.
    uint32_t n = LengthBytes(content_length);
    p[i++] = static_cast<uint8_t>(0x80 + n);
    while (n-- > 0) p[i++] = static_cast<uint8_t>(content_length >> (8 * n));
  }
  *position = i;
}

// Must follow the same branches as WriteHeader, because the room checks trust this result. Tag 200
// with one content byte gives 1 + 2 + 1 = 4.
uint32_t HeaderSize(uint32_t tag, uint64_t content_length) {
  return 1 + (tag >= 31 ? TagDigits(tag) : 0) + 1 + (content_length >= 128 ? LengthBytes(content_length) : 0);
}

// Reads the header at *pos; 0 or the failure code (bounds as der_get_header
// documents).
uint32_t ReadHeader(const uint8_t* p, uint64_t size, uint64_t* pos, uint64_t* content_length, int* cls,
                    int* constructed, uint32_t* tag) {
  uint64_t i = *pos;
  // The shortest element has an identifier and a length byte. Testing i first keeps the
  // subtraction from wrapping.
  if (i > size || size - i < 2) return kDerBadLength;
  uint8_t id = p[i++];
  *cls = id >> 6;
  *constructed = (id & 0x20) ? 1 : 0;
  uint32_t t = id & 0x1F;
  if (t == 0x1F) {
    t = 0;
    for (int digits = 0;; ++digits) {
      if (i >= size || digits == 5) return kDerBadEncoding;  // cut off, or beyond 32 bits
      uint8_t d = p[i++];
      // Four digits have filled 28 bits; another shift by 7 fits in 32 bits only if the top three
      // of them are zero.
      if (digits == 4 && (t >> 25) != 0) return kDerBadEncoding;
      t = (t << 7) | (d & 0x7F);
      if (!(d & 0x80)) break;
    }
  }
  if (i >= size) return kDerBadLength;
  uint8_t first = p[i++];
  uint64_t len = first;
  if (first & 0x80) {
    uint32_t n = first & 0x7F;
    if (n == 0 || n > 8) return kDerBadEncoding;  // no indefinite form; lengths fit 64 bits
    len = 0;
    for (uint32_t k = 0; k < n; ++k) {
      if (i >= size) return kDerBadLength;
      len = (len << 8) | p[i++];
    }
  }
  // i is at most size here. Comparing with the remainder avoids i + len, which could overflow for
  // a 64-bit length.
  if (len > size - i) return kDerBadLength;
  *content_length = len;
  *tag = t;
  *pos = i;
  return 0;
}

bool Readable(const kvgss_buffer_desc_struct* b) { return b && b->value && b->length != 0; }

}  // namespace

// Finds the smallest two's complement width: 127 and -128 fit one byte, 128 and -129 need two. The
// loop stops at 8 untested, since every value fits there and the shift for the bounds would
// overflow.
uint32_t der_integer_length(int64_t value, uint32_t* length) {
  if (!length) return kMinorBadArgument;
  uint32_t n = 1;
  while (n < 8) {
    int64_t lo = -(int64_t{1} << (8 * n - 1));
    int64_t hi = (int64_t{1} << (8 * n - 1)) - 1;
    if (value >= lo && value <= hi) break;
    ++n;
  }
  *length = n;
  return kMinorOk;
}

uint32_t der_header_length(uint32_t tag, uint64_t content_length, uint32_t* length) {
  if (!length) return kMinorBadArgument;
  *length = HeaderSize(tag, content_length);
  return kMinorOk;
}

uint32_t der_integer_size(int64_t value, uint32_t tag, int flag, uint64_t* size) {
  if (!size || flag != 0) return kMinorBadArgument;
  uint32_t n = 0;
  der_integer_length(value, &n);
  *size = HeaderSize(tag, n) + n;
  return kMinorOk;
}

// Uses only the length of the buffer, so the size can be asked before the data exists.
uint32_t der_octets_size(const kvgss_buffer_desc_struct* buffer, uint32_t tag, int flag, uint64_t* size) {
  if (!size || !buffer || flag != 0) return kMinorBadArgument;
  *size = HeaderSize(tag, buffer->length) + buffer->length;
  return kMinorOk;
}

// Checks room for the header alone; the content is written by later calls, which check their own.
uint32_t der_put_header(uint64_t content_length, int constructed, uint32_t tag, int cls, uint64_t* position,
                        kvgss_buffer_desc_struct* out) {
  if (!CanWrite(position, out, cls, 0) || !Room(position, out, HeaderSize(tag, content_length)))
    return kMinorBadArgument;
  WriteHeader(content_length, constructed, tag, cls, static_cast<uint8_t*>(out->value), position);
  return kMinorOk;
}

// The header comes before the content, so the caller must already know the total size of the
// children.
uint32_t der_put_constructed(uint64_t content_length, uint32_t tag, int flag, int cls, uint64_t* position,
                             kvgss_buffer_desc_struct* out) {
  if (!CanWrite(position, out, cls, flag)) return kMinorBadArgument;
  return der_put_header(content_length, 1, tag, kDerPrivate, position, out);
}

uint32_t der_put_integer(int64_t value, uint32_t tag, int flag, int cls, uint64_t* position,
                         kvgss_buffer_desc_struct* out) {
  if (!CanWrite(position, out, cls, flag)) return kMinorBadArgument;
  uint32_t n = 0;
  der_integer_length(value, &n);
  // Header and content are checked together, so a short buffer never receives a header without its
  // value.
  if (!Room(position, out, HeaderSize(tag, n) + n)) return kMinorBadArgument;
  auto* p = static_cast<uint8_t*>(out->value);
  WriteHeader(n, 0, tag, kDerPrivate, p, position);
  // High byte first. The unsigned cast keeps the shift free of the sign, and n was chosen so that
  // the first byte carries it: -129 becomes FF 7F.
  for (uint32_t k = n; k-- > 0;) p[(*position)++] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k));
  return kMinorOk;
}

uint32_t der_put_octets(const kvgss_buffer_desc_struct* buffer, uint32_t tag, int flag, int cls, uint64_t* position,
                        kvgss_buffer_desc_struct* out) {
  if (!CanWrite(position, out, cls, flag) || !buffer || (buffer->length && !buffer->value)) return kMinorBadArgument;
  if (!Room(position, out, HeaderSize(tag, buffer->length) + buffer->length)) return kMinorBadArgument;
  auto* p = static_cast<uint8_t*>(out->value);
  WriteHeader(buffer->length, 0, tag, kDerPrivate, p, position);
  // An empty buffer may have a null value, which memcpy must not be given.
  if (buffer->length) std::memcpy(p + *position, buffer->value, buffer->length);
  *position += buffer->length;
  return kMinorOk;
}

// On success the position stands at the first content byte, not behind the element. On failure it
// is unchanged, but class and constructed flag may already be set.
uint32_t der_get_header(const kvgss_buffer_desc_struct* buffer, uint64_t* position, uint64_t* content_length, int* cls,
                        int* constructed, uint32_t* tag) {
  if (!Readable(buffer) || !position || !content_length || !cls || !constructed || !tag) return kMinorBadArgument;
  uint32_t e = ReadHeader(static_cast<const uint8_t*>(buffer->value), buffer->length, position, content_length, cls,
                          constructed, tag);
  return e ? e : kMinorOk;
}

uint32_t der_next_element(const kvgss_buffer_desc_struct* buffer, uint64_t* cursor, uint64_t end, uint32_t* tag,
                          uint64_t* consumed, int* present) {
  if (!Readable(buffer) || !cursor || !tag || !consumed || !present) return kMinorBadArgument;
  // The end of the parent is reported through *present with a good status; cursor and tag keep
  // their values.
  if (*consumed >= end) {
    *present = 0;
    return kMinorOk;
  }
  uint64_t pos = *cursor, len = 0;
  int cls = 0, constructed = 0;
  uint32_t t = 0;
  if (uint32_t e = ReadHeader(static_cast<const uint8_t*>(buffer->value), buffer->length, &pos, &len, &cls,
                              &constructed, &t))
    return e;
  // Header size plus content size: C0 02 aa bb gives 2 + 2 = 4.
  uint64_t step = pos - *cursor + len;
  if (step > end - *consumed) return kDerBadLength;  // the element reaches past its parent
  *cursor += step;
  *consumed += step;
  *tag = t;
  *present = 1;
  return kMinorOk;
}

uint32_t der_get_integer(const kvgss_buffer_desc_struct* buffer, uint32_t tag, uint64_t* position, int* cls,
                         int64_t* value) {
  if (!Readable(buffer) || !position || !cls || !value) return kMinorBadArgument;
  uint64_t pos = *position, len = 0;
  int constructed = 0, c = 0;
  uint32_t t = 0;
  const auto* p = static_cast<const uint8_t*>(buffer->value);
  if (uint32_t e = ReadHeader(p, buffer->length, &pos, &len, &c, &constructed, &t)) return e;
  // The class is not compared here but handed back for the caller to judge.
  if (constructed || len == 0 || t != tag) return kDerBadEncoding;
  const uint8_t* q = p + pos;
  // Redundant sign bytes are skipped. Zeros may all go, leaving the value 0, but an FF goes only
  // if the next byte still has its sign bit: FF FF 80 shrinks to 80, which is -128.
  const bool negative = (q[0] & 0x80) != 0;
  uint64_t k = 0;
  if (!negative) {
    while (k < len && q[k] == 0x00) ++k;
  } else {
    while (k + 1 < len && q[k] == 0xFF && (q[k + 1] & 0x80)) ++k;
  }
  if (len - k > 8 || (len - k == 8 && !negative && (q[k] & 0x80))) return kDerBadEncoding;  // beyond 64 bits
  // Starting from all ones extends the sign of a negative value shorter than eight bytes.
  uint64_t v = negative ? ~uint64_t{0} : 0;
  for (; k < len; ++k) v = (v << 8) | q[k];
  *value = static_cast<int64_t>(v);
  *cls = c;
  *position = pos + len;
  return kMinorOk;
}

uint32_t der_get_octets(const kvgss_buffer_desc_struct* buffer, uint32_t tag, uint64_t* position, int* cls,
                        kvgss_buffer_desc_struct* octets) {
  if (!Readable(buffer) || !position || !cls || !octets) return kMinorBadArgument;
  uint64_t pos = *position, len = 0;
  int constructed = 0, c = 0;
  uint32_t t = 0;
  const auto* p = static_cast<const uint8_t*>(buffer->value);
  if (uint32_t e = ReadHeader(p, buffer->length, &pos, &len, &c, &constructed, &t)) return e;
  if (constructed || t != tag) return kDerBadEncoding;
  void* copy = nullptr;
  // Empty content allocates nothing and gives a null value. Header and tag were checked earlier,
  // so no failure has a copy to free.
  if (len) {
    copy = std::calloc(1, len);
    if (!copy) return kMinorNoMemory;
    std::memcpy(copy, p + pos, len);
  }
  // Whatever the descriptor held is overwritten, not freed; the new copy belongs to the caller.
  octets->length = len;
  octets->value = copy;
  *cls = c;
  *position = pos + len;
  return kMinorOk;
}

}  // namespace kvgss
