/*
 * Serves configuration trees stored as one flat little-endian image: a header, then element,
 * attribute, value and string tables linked by index and offset. An open tree answers queries from
 * its own working copy, and an image is validated before it becomes that copy, so the readers
 * follow stored offsets without further checks. Locking a tree also refreshes it, from its file
 * when the modification time differs or from its memory source when the generation word differs.
 * Texts handed out point into the working copy, so callers hold the lock while using them and
 * fetch them again after a refresh.
 */
#include "src/kvgss/config/config_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <cstring>
#include <mutex>
#include <vector>

#include "src/kvgss/core/locks.h"

namespace kvgss {
namespace {

// Stamped at both ends of a tree object, so that Ok can tell a live tree from a null or
// overwritten one.
constexpr uint32_t kMagic = 0x13579bdf;
// Eleven header words of 4 bytes; an element is nine words, hence 36.
constexpr size_t kHeaderSize = 44;
constexpr size_t kElementSize = 36;

const uint8_t kBuiltin[] = {
#include "src/kvgss/config/builtin/builtin_image.inc"
};

// Builds the number byte by byte, so neither the host's byte order nor the alignment of p matters.
// Bytes 02 00 00 00 give 2.
uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// The fields stand in image order because ReadHeader fills them through a pointer to the first
// one; moving one would misread the image. The last_ fields are highest indices, not counts.
struct Header {
  uint32_t version, generation, element_off, last_element, attr_off, last_attr, value_off, last_value, string_off,
      string_count, string_size;
};
Header ReadHeader(const uint8_t* img) {
  Header h;
  uint32_t* f = &h.version;
  for (int i = 0; i < 11; ++i) f[i] = U32(img + 4 * i);
  return h;
}

// Also filled by position, so the order must match the nine words of an image element. Parent and
// first_child are element indices, and name is an offset into the string table.
struct Element {
  uint32_t depth, parent, name, first_child, child_count, first_attr, attr_count, first_value, value_count;
};

// NUL does not count as space, so loops that skip spaces stop at the end of a text.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The accepted bytes of a read file: version 2, valid, long enough.
bool Acceptable(const uint8_t* img, size_t size) {
  // The size test comes first, since reading the version needs the header bytes to be there.
  return size >= kHeaderSize && U32(img) == 2 && config_tree_validate(img, size);
}

// Reads as many bytes as fstat reported. An interrupted read is retried, and a file that ends
// early fails instead of leaving zeros at the end. An empty file succeeds here and is turned down
// by Acceptable.
bool ReadFile(int fd, std::vector<uint8_t>* out) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
  out->assign(static_cast<size_t>(st.st_size), 0);
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct config_tree {
  uint32_t magic1;
  size_t size;
  // Malloc'ed and owned by the tree, since refreshing frees or reallocates it.
  uint8_t* working;
  // For a file tree, an owned second copy of the file's bytes; for a memory tree, the caller's
  // image, which must outlive the tree.
  const uint8_t* source;
  size_t source_size;
  bool owns_source;
  // Null unless the tree was opened with kTreeLock. It is recursive, so a thread may lock again
  // while holding it, with one unlock for each lock.
  std::recursive_mutex* lock;
  // Called with 0 to ask for replacement bytes for a memory tree, with 1 after those were copied
  // or rejected, and with 2 once the working copy has been replaced.
  config_tree_notify_fn notify;
  void* user;
  // Non-null marks a file tree; other functions tell the two kinds apart by it.
  char* path;
  int flags;
  uint32_t mtime;
  int (*reload)(config_tree*);
  uint32_t magic2;
};

namespace {

bool Ok(const config_tree* t) { return t && t->magic1 == kMagic && t->magic2 == kMagic; }

// The index is not checked here, so it must come from this tree. With elements at offset 44, index
// 2 is read from 44 + 72 = 116.
Element ReadElement(const config_tree* t, int32_t i) {
  Header h = ReadHeader(t->working);
  const uint8_t* p = t->working + h.element_off + kElementSize * static_cast<uint32_t>(i);
  Element e;
  uint32_t* f = &e.depth;
  for (int k = 0; k < 9; ++k) f[k] = U32(p + 4 * k);
  return e;
}

// The pointer leads into the working copy and dangles once a refresh replaces that copy.
const char* String(const config_tree* t, uint32_t off) {
  return reinterpret_cast<const char*>(t->working + ReadHeader(t->working).string_off + off);
}

// An attribute is two words, the name offset and then the value offset. Attribute 3 has its name
// word at attr_off + 24 and its value word at attr_off + 28.
const char* AttrName(const config_tree* t, uint32_t i) {
  Header h = ReadHeader(t->working);
  return String(t, U32(t->working + h.attr_off + 8 * i));
}
const char* AttrValue(const config_tree* t, uint32_t i) {
  Header h = ReadHeader(t->working);
  return String(t, U32(t->working + h.attr_off + 8 * i + 4));
}
const char* Value(const config_tree* t, uint32_t i) {
  Header h = ReadHeader(t->working);
  return String(t, U32(t->working + h.value_off + 4 * i));
}

// Copies the bytes into malloc'ed memory, which Recopy can later reallocate. The source passes to
// the tree only on success; when this returns null, the caller still has to free it.
config_tree* NewTree(std::vector<uint8_t> bytes, const uint8_t* source, size_t source_size, bool owns_source,
                     int flags) {
  auto* t = new (std::nothrow) config_tree{};
  if (!t) return nullptr;
  t->working = static_cast<uint8_t*>(std::malloc(bytes.size()));
  if (!t->working) {
    delete t;
    return nullptr;
  }
  std::memcpy(t->working, bytes.data(), bytes.size());
  t->size = bytes.size();
  t->source = source;
  t->source_size = source_size;
  t->owns_source = owns_source;
  t->flags = flags;
  if (flags & kTreeLock) t->lock = new (std::nothrow) std::recursive_mutex;
  t->magic1 = t->magic2 = kMagic;
  return t;
}

// Asks for at least one byte, so a null result means that memory ran out and not that the input
// was empty.
uint8_t* Copy(const std::vector<uint8_t>& v) {
  auto* p = static_cast<uint8_t*>(std::malloc(v.size() ? v.size() : 1));
  if (p && !v.empty()) std::memcpy(p, v.data(), v.size());
  return p;
}

// Replaces both copies when the file's modification time differs, whether newer or older. Every
// failure returns 0 and keeps the old image and the old time, so the next lock tries again.
int Reload(config_tree* t) {
  if (!t->path) return 0;
  int fd = open(t->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<uint32_t>(st.st_mtime) == t->mtime) {
    close(fd);
    return 0;
  }
  std::vector<uint8_t> bytes;
  bool read_ok = false;
  // Reads only while the shared file lock is held; if it cannot be had, read_ok stays false and
  // the old image remains.
  if (gssp_lock_file_shared(nullptr, fd) == 0) {
    read_ok = ReadFile(fd, &bytes);
    gssp_unlock_file(nullptr, fd);
  }
  close(fd);
  if (!read_ok || !Acceptable(bytes.data(), bytes.size())) return 0;
  // Both copies are made before anything is freed, so running out of memory leaves the tree
  // usable.
  uint8_t* working = Copy(bytes);
  uint8_t* source = Copy(bytes);
  if (!working || !source) {
    std::free(working);
    std::free(source);
    return 0;
  }
  std::free(t->working);
  if (t->owns_source) std::free(const_cast<uint8_t*>(t->source));
  t->working = working;
  t->size = bytes.size();
  t->source = source;
  t->source_size = bytes.size();
  t->owns_source = true;
  t->mtime = static_cast<uint32_t>(st.st_mtime);
  // Texts fetched earlier now dangle, and this call tells the holder to fetch them again.
  if (t->notify) t->notify(2, t->user);
  return 0;
}

// Copies a memory source again while its generation word differs from the working copy's. With 5
// in the source and 4 in the copy, one round copies and the next sees 5 on both sides and stops.
// The limit of eight rounds keeps a source that goes on changing from holding the caller forever.
int Recopy(config_tree* t) {
  for (int rounds = 0; rounds < 8; ++rounds) {
    if (U32(t->source + 4) == U32(t->working + 4)) return 0;
    // The callback may supply the bytes itself; they must span source_size, because no other
    // length is passed. Null means the source is used directly.
    const uint8_t* bytes = t->notify ? t->notify(0, t->user) : nullptr;
    size_t size = t->source_size;
    if (!bytes) bytes = t->source;
    if (!Acceptable(bytes, size)) {
      if (t->notify) t->notify(1, t->user);
      return 0;
    }
    if (size > t->size) {
      void* p = std::realloc(t->working, size);
      if (!p) return 0;
      t->working = static_cast<uint8_t*>(p);
    }
    std::memcpy(t->working, bytes, size);
    t->size = size;
    if (t->notify) {
      t->notify(1, t->user);
      t->notify(2, t->user);
    }
  }
  return 0;
}

}  // namespace

const uint8_t* config_tree_builtin_image() { return kBuiltin; }
size_t config_tree_builtin_size() { return sizeof kBuiltin; }

// Checks tables first, then each element's ranges, then the shape, so that each step reads only
// what an earlier one proved to be inside the image. The version is left to Acceptable.
bool config_tree_validate(const uint8_t* img, size_t size) {
  if (!img || size < kHeaderSize) return false;
  const Header h = ReadHeader(img);
  // Offsets and counts are non-negative; an attribute or value table may be
  // empty (last index -1), as in an image that holds only a root.
  const uint32_t* fields = &h.element_off;
  // Walks the nine header fields from element_off to string_size as an array.
  for (int i = 0; i < 9; ++i) {
    const bool may_be_empty = &fields[i] == &h.last_attr || &fields[i] == &h.last_value;
    if (static_cast<int32_t>(fields[i]) < (may_be_empty ? -1 : 0)) return false;
  }
  // Every table must lie inside the image before anything is read from it.
  auto inside = [size](uint64_t off, uint64_t len) { return off >= kHeaderSize && off + len <= size; };
  // The attribute and value indices are widened as signed numbers, so 0xffffffff becomes -1 and
  // gives 0 entries instead of 4294967296. The 64-bit sums below cannot wrap.
  const uint64_t elements = uint64_t{h.last_element} + 1,
                 attrs = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(h.last_attr)) + 1),
                 values = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(h.last_value)) + 1);
  if (!inside(h.element_off, elements * kElementSize) || !inside(h.attr_off, attrs * 8) ||
      !inside(h.value_off, values * 4) || !inside(h.string_off, h.string_size) || h.string_size == 0)
    return false;
  const uint8_t* strings = img + h.string_off;
  // A string table that does not end in NUL would let a reader run off it.
  if (strings[0] != 0 || strings[h.string_size - 1] != 0) return false;
  // A name must start right after a NUL and not be empty. In a table holding NUL, "ab", NUL,
  // offset 1 passes and offset 2 fails because 'a' stands before it. Testing for 0 first keeps off
  // - 1 in range.
  auto good_name = [&](uint32_t off) { return off != 0 && off < h.string_size && strings[off] && !strings[off - 1]; };
  // Values may be empty, so offset 0 is allowed here.
  auto good_value = [&](uint32_t off) { return off < h.string_size && (off == 0 || !strings[off - 1]); };
  // An empty range may start at the total itself, as a leaf's child range can; the sum is taken in
  // 64 bits.
  auto range_ok = [](uint32_t first, uint32_t count, uint64_t total) {
    return static_cast<int32_t>(first) >= 0 && uint64_t{first} + count <= total;
  };
  auto element_at = [&](uint64_t i) {
    const uint8_t* p = img + h.element_off + kElementSize * i;
    Element e;
    uint32_t* f = &e.depth;
    for (int k = 0; k < 9; ++k) f[k] = U32(p + 4 * k);
    return e;
  };
  for (uint64_t i = 0; i < elements; ++i) {
    const Element e = element_at(i);
    if (static_cast<int32_t>(e.parent) < 0 || e.parent >= elements) return false;
    if (!good_name(e.name)) return false;
    if (!range_ok(e.first_child, e.child_count, elements) || !range_ok(e.first_attr, e.attr_count, attrs) ||
        !range_ok(e.first_value, e.value_count, values))
      return false;
  }
  // The shape: the root is its own parent at depth 0, and every child range
  // lies after its parent and holds elements that name that parent, one
  // level down. So no element is its own descendant, and the depth is
  // bounded, before any walk follows the child ranges.
  const Element root = element_at(0);
  if (root.parent != 0 || root.depth != 0) return false;
  for (uint64_t i = 0; i < elements; ++i) {
    const Element e = element_at(i);
    if (e.child_count == 0) continue;
    // Children must follow their parent, so element 3 may have its first child at 4 or later. An
    // element at the maximum depth may have none.
    if (e.first_child <= i || e.depth >= kConfigTreeMaxDepth) return false;
    for (uint32_t c = 0; c < e.child_count; ++c) {
      const Element child = element_at(uint64_t{e.first_child} + c);
      if (child.parent != i || child.depth != e.depth + 1) return false;
    }
  }
  for (uint64_t i = 0; i < attrs; ++i) {
    const uint8_t* p = img + h.attr_off + 8 * i;
    if (!good_name(U32(p)) || !good_value(U32(p + 4))) return false;
  }
  for (uint64_t i = 0; i < values; ++i)
    if (!good_value(U32(img + h.value_off + 4 * i))) return false;
  return true;
}

// Opens a file as a tree with two separate copies of its bytes, working and source. Returns null
// if the file cannot be read or accepted, or memory runs out.
config_tree* config_tree_open(const char* path, int flags) {
  if (!path) return nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  std::vector<uint8_t> bytes;
  bool ok = fstat(fd, &st) == 0 && ReadFile(fd, &bytes);
  close(fd);
  if (!ok || !Acceptable(bytes.data(), bytes.size())) return nullptr;
  uint8_t* source = Copy(bytes);
  if (!source) return nullptr;
  config_tree* t = NewTree(std::move(bytes), source, 0, true, flags);
  if (!t) {
    std::free(source);
    return nullptr;
  }
  // The bytes were moved into NewTree, so the length is taken from the tree.
  t->source_size = t->size;
  t->path = strdup(path);
  t->mtime = static_cast<uint32_t>(st.st_mtime);
  t->reload = Reload;
  // The tree already owns the source here, so freeing the tree releases everything.
  if (!t->path) {
    config_tree_free(t);
    return nullptr;
  }
  return t;
}

// Keeps the image pointer as the source, without a copy, so that Recopy can notice a changed
// generation word. Such trees are opened with the lock flag.
config_tree* config_tree_open_builtin(const uint8_t* image, size_t size) {
  if (!Acceptable(image, size)) return nullptr;
  config_tree* t = NewTree(std::vector<uint8_t>(image, image + size), image, size, false, kTreeLock);
  if (t) t->reload = Recopy;
  return t;
}

// Gives a second, independent tree: a file is read afresh, while a memory image is shared as
// source. The callback is not carried over.
config_tree* config_tree_reopen(config_tree* t) {
  if (!Ok(t)) return nullptr;
  if (t->path) return config_tree_open(t->path, t->flags);
  return config_tree_open_builtin(t->source, t->source_size);
}

int config_tree_is_builtin(config_tree* t, int* flag) {
  if (!Ok(t) || !flag) return -1;
  *flag = t->path ? 0 : 1;
  return 0;
}

// A null function turns notification off. File trees report only code 2.
int config_tree_set_notify(config_tree* t, config_tree_notify_fn fn, void* user) {
  if (!Ok(t)) return -1;
  t->notify = fn;
  t->user = user;
  return 0;
}

// The refresh runs after the mutex is taken, so threads that lock do not see the copy being
// replaced. A nested lock refreshes too, so texts fetched before it must be fetched again. A
// refresh that fails still gives 0.
int config_tree_lock(config_tree* t) {
  if (!Ok(t)) return -1;
  if (t->lock) t->lock->lock();
  if (t->reload) t->reload(t);
  return 0;
}

int config_tree_unlock(config_tree* t) {
  if (!Ok(t)) return -1;
  if (t->lock) t->lock->unlock();
  return 0;
}

// Clears both stamps before releasing anything. The mutex must not be held by then, and a borrowed
// source is left to its owner.
int config_tree_free(config_tree* t) {
  if (!Ok(t)) return -1;
  t->magic1 = t->magic2 = 0;
  delete t->lock;
  std::free(t->working);
  if (t->owns_source) std::free(const_cast<uint8_t*>(t->source));
  std::free(t->path);
  delete t;
  return 0;
}

// The root is element 0, which validation ensures by requiring it to be its own parent at depth 0.
int config_tree_root(config_tree* t, int32_t* index) {
  if (!Ok(t) || !index) return -1;
  *index = 0;
  return U32(t->working) == 2 ? 0 : -1;
}

int config_tree_name(config_tree* t, int32_t index, const char** name) {
  if (!Ok(t) || !name) return -1;
  *name = String(t, ReadElement(t, index).name);
  return 0;
}

// Names are compared with case, and the first match wins. A missing child is not an error: the
// result is 0 with the index set to -1.
int config_tree_find_child(config_tree* t, int32_t index, const char* name, int32_t* child) {
  if (!Ok(t) || !name || !child) return -1;
  Element e = ReadElement(t, index);
  *child = -1;
  for (uint32_t i = 0; i < e.child_count; ++i) {
    int32_t c = static_cast<int32_t>(e.first_child + i);
    if (std::strcmp(String(t, ReadElement(t, c).name), name) == 0) {
      *child = c;
      break;
    }
  }
  return 0;
}

// No match gives 0 with a null array; 1 means that memory ran out, so check the result before
// using the count. Release the array with config_tree_release.
int config_tree_find_children(config_tree* t, int32_t index, const char* name, int32_t** indices, uint32_t* count) {
  if (!Ok(t) || !name || !indices || !count) return -1;
  Element e = ReadElement(t, index);
  std::vector<int32_t> found;
  for (uint32_t i = 0; i < e.child_count; ++i) {
    int32_t c = static_cast<int32_t>(e.first_child + i);
    if (std::strcmp(String(t, ReadElement(t, c).name), name) == 0) found.push_back(c);
  }
  *count = static_cast<uint32_t>(found.size());
  *indices = nullptr;
  if (found.empty()) return 0;
  *indices = static_cast<int32_t*>(std::malloc(found.size() * sizeof(int32_t)));
  if (!*indices) return 1;
  std::memcpy(*indices, found.data(), found.size() * sizeof(int32_t));
  return 0;
}

// Only the array belongs to the caller; the names in it still point into the tree. The count is
// set last, so it stays 0 when allocation fails.
int config_tree_children(config_tree* t, int32_t index, uint32_t* count, config_tree_child** list) {
  if (!Ok(t) || !count || !list) return -1;
  Element e = ReadElement(t, index);
  *count = 0;
  *list = nullptr;
  if (e.child_count == 0) return 0;
  *list = static_cast<config_tree_child*>(std::malloc(e.child_count * sizeof(config_tree_child)));
  if (!*list) return 1;
  for (uint32_t i = 0; i < e.child_count; ++i) {
    int32_t c = static_cast<int32_t>(e.first_child + i);
    (*list)[i] = {c, String(t, ReadElement(t, c).name)};
  }
  *count = e.child_count;
  return 0;
}

// A missing attribute gives null and an empty one gives "", so callers can tell them apart. With
// duplicate names the first wins.
int config_tree_attribute(config_tree* t, int32_t index, const char* name, const char** text) {
  if (!Ok(t) || !name || !text) return -1;
  Element e = ReadElement(t, index);
  *text = nullptr;
  for (uint32_t i = 0; i < e.attr_count; ++i)
    if (std::strcmp(AttrName(t, e.first_attr + i), name) == 0) {
      *text = AttrValue(t, e.first_attr + i);
      break;
    }
  return 0;
}

int config_tree_attributes(config_tree* t, int32_t index, uint32_t* count, config_tree_attr** list) {
  if (!Ok(t) || !count || !list) return -1;
  Element e = ReadElement(t, index);
  *count = 0;
  *list = nullptr;
  if (e.attr_count == 0) return 0;
  *list = static_cast<config_tree_attr*>(std::malloc(e.attr_count * sizeof(config_tree_attr)));
  if (!*list) return 1;
  for (uint32_t i = 0; i < e.attr_count; ++i) (*list)[i] = {AttrName(t, e.first_attr + i), AttrValue(t, e.first_attr + i)};
  *count = e.attr_count;
  return 0;
}

// Values keep their stored order; as with children, only the array is released.
int config_tree_values(config_tree* t, int32_t index, uint32_t* count, const char*** texts) {
  if (!Ok(t) || !count || !texts) return -1;
  Element e = ReadElement(t, index);
  *count = 0;
  *texts = nullptr;
  if (e.value_count == 0) return 0;
  *texts = static_cast<const char**>(std::malloc(e.value_count * sizeof(const char*)));
  if (!*texts) return 1;
  for (uint32_t i = 0; i < e.value_count; ++i) (*texts)[i] = Value(t, e.first_value + i);
  *count = e.value_count;
  return 0;
}

// Counts the space-separated words of a single value: " a  bc " gives 2. More than one value
// returns 1, since there is no one text to split.
int config_tree_word_count(config_tree* t, int32_t index, uint32_t* count) {
  if (!Ok(t) || !count) return -1;
  Element e = ReadElement(t, index);
  *count = 0;
  if (e.value_count == 0) return 0;
  if (e.value_count > 1) return 1;
  const char* p = Value(t, e.first_value);
  while (*p) {
    while (*p && IsSpace(*p)) ++p;
    // Spaces at the end of the text lead here and must not count as a word.
    if (!*p) break;
    ++*count;
    while (*p && !IsSpace(*p)) ++p;
  }
  return 0;
}

// Splits the same text that config_tree_word_count counted, so the loop below always finds its n
// words. Each word is a copy that outlives a refresh; release them with config_tree_release_words.
// A result of 1 means several values or no memory.
int config_tree_words(config_tree* t, int32_t index, uint32_t* count, char*** words) {
  if (!Ok(t) || !count || !words) return -1;
  *words = nullptr;
  *count = 0;
  uint32_t n = 0;
  if (int rc = config_tree_word_count(t, index, &n); rc != 0) return rc;
  if (n == 0) return 0;
  Element e = ReadElement(t, index);
  char** out = static_cast<char**>(std::calloc(n, sizeof(char*)));
  if (!out) return 1;
  const char* p = Value(t, e.first_value);
  for (uint32_t k = 0; k < n; ++k) {
    while (IsSpace(*p)) ++p;
    const char* start = p;
    while (*p && !IsSpace(*p)) ++p;
    out[k] = strndup(start, static_cast<size_t>(p - start));
    if (!out[k]) {
      // Only the first k words exist at this point, so only those are released.
      config_tree_release_words(out, k);
      return 1;
    }
  }
  *words = out;
  *count = n;
  return 0;
}

void config_tree_release(void* array) { std::free(array); }

// The count must be the one returned with the array, because no null entry marks its end.
void config_tree_release_words(char** words, uint32_t count) {
  if (!words) return;
  for (uint32_t i = 0; i < count; ++i) std::free(words[i]);
  std::free(words);
}

}  // namespace kvgss
