// Configuration tree images and tree objects.
//
// Validation is the only gate between file bytes and the queries: it bounds
// every table by the image length and requires the string table to end in a
// NUL, so that no query can read past the image.
#include "src/kvgss/config/config_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "src/kvgss/core/locks.h"

namespace kvgss {
namespace {

#include "src/kvgss/config/builtin_config.inc"

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

struct Header {
  uint32_t version, generation;
  int32_t elem_off, last_elem, attr_off, last_attr, value_off, last_value, str_off, str_count, str_size;
};

Header ReadHeader(const uint8_t* img) {
  Header h{};
  h.version = U32(img);
  h.generation = U32(img + 4);
  h.elem_off = I32(img + 8);
  h.last_elem = I32(img + 12);
  h.attr_off = I32(img + 16);
  h.last_attr = I32(img + 20);
  h.value_off = I32(img + 24);
  h.last_value = I32(img + 28);
  h.str_off = I32(img + 32);
  h.str_count = I32(img + 36);
  h.str_size = I32(img + 40);
  return h;
}

struct ElementRec {
  int32_t depth, parent, name, first_child, child_count, first_attr, attr_count, first_value, value_count;
};

ElementRec ReadElement(const uint8_t* img, const Header& h, int32_t i) {
  const uint8_t* p = img + h.elem_off + 36 * static_cast<int64_t>(i);
  return {I32(p), I32(p + 4), I32(p + 8), I32(p + 12), I32(p + 16), I32(p + 20), I32(p + 24), I32(p + 28),
          I32(p + 32)};
}

const char* Str(const uint8_t* img, const Header& h, uint32_t off) {
  return reinterpret_cast<const char*>(img + h.str_off + off);
}

bool GoodName(const uint8_t* strings, int64_t size, uint32_t off) {
  return off != 0 && off < size && strings[off] != 0 && strings[off - 1] == 0;
}
bool GoodValue(const uint8_t* strings, int64_t size, uint32_t off) {
  return off < size && (off == 0 || strings[off - 1] == 0);
}

bool Range(int32_t first, int32_t count, int32_t last) {
  return first >= 0 && static_cast<int64_t>(first) + static_cast<uint32_t>(count) - 1 <= last;
}

bool Live(const config_tree* t) { return t && t->magic == kConfigTreeMagic && t->magic2 == kConfigTreeMagic; }

// The tree's header, when `index` names one of its elements.
bool Element(const config_tree* t, int32_t index, Header* h, ElementRec* e) {
  if (!Live(t)) return false;
  *h = ReadHeader(t->image);
  if (index < 0 || index > h->last_elem) return false;
  *e = ReadElement(t->image, *h, index);
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int32_t CountWords(const char* s) {
  int32_t n = 0;
  while (*s) {
    while (*s && IsSpace(*s)) ++s;
    if (!*s) break;
    ++n;
    while (*s && !IsSpace(*s)) ++s;
  }
  return n;
}

// Reads a whole open file; null on a read error or allocation failure.
uint8_t* ReadAll(int fd, uint64_t size) {
  auto* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!buf) return nullptr;
  uint64_t got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, buf + got, size - got);
    if (r < 0) {
      std::free(buf);
      return nullptr;
    }
    if (r == 0) break;
    got += static_cast<uint64_t>(r);
  }
  if (got != size) {
    std::free(buf);
    return nullptr;
  }
  return buf;
}

bool Accept(const uint8_t* img, uint64_t size) {
  return size >= kConfigHeaderSize && U32(img) == kConfigTreeVersion && config_tree_validate(img, size) &&
         size >= config_tree_image_length(img, size);
}

uint8_t* Copy(const uint8_t* p, uint64_t n) {
  auto* q = static_cast<uint8_t*>(std::malloc(n ? n : 1));
  if (q && n) std::memcpy(q, p, n);
  return q;
}

config_tree* NewTree() {
  auto* t = static_cast<config_tree*>(std::calloc(1, sizeof(config_tree)));
  if (!t) return nullptr;
  t->magic = t->magic2 = kConfigTreeMagic;
  return t;
}

void Destroy(config_tree* t) {
  t->magic = t->magic2 = 0;
  delete t->lock;
  std::free(t->image);
  if (t->path) std::free(const_cast<uint8_t*>(t->source));
  std::free(t->path);
  std::free(t);
}

// The recopy loop ends here even if an owner keeps handing out images of yet
// another generation.
constexpr int kMaxRecopyRounds = 8;

}  // namespace

uint64_t config_tree_image_length(const uint8_t* image, uint64_t size) {
  if (!image || size < kConfigHeaderSize) return 0;
  Header h = ReadHeader(image);
  return static_cast<uint64_t>(static_cast<uint32_t>(h.str_off)) + static_cast<uint32_t>(h.str_size);
}

bool config_tree_validate(const uint8_t* img, uint64_t size) {
  if (!img || size < kConfigHeaderSize) return false;
  Header h = ReadHeader(img);
  for (int32_t f : {h.elem_off, h.last_elem, h.attr_off, h.last_attr, h.value_off, h.last_value, h.str_off,
                    h.str_count, h.str_size})
    if (f < 0) return false;
  auto inside = [&](int64_t off, int64_t records, int64_t rec_size) {
    return off >= kConfigHeaderSize && off + records * rec_size <= static_cast<int64_t>(size);
  };
  if (!inside(h.elem_off, int64_t{h.last_elem} + 1, 36) || !inside(h.attr_off, int64_t{h.last_attr} + 1, 8) ||
      !inside(h.value_off, int64_t{h.last_value} + 1, 4) || !inside(h.str_off, h.str_size, 1))
    return false;
  const uint8_t* strings = img + h.str_off;
  // Every string read from the table then ends inside it.
  if (h.str_size == 0 || strings[h.str_size - 1] != 0) return false;
  for (int32_t i = 0; i <= h.last_elem; ++i) {
    ElementRec e = ReadElement(img, h, i);
    // The root names itself as parent, so an image of a root alone is valid.
    if (e.parent < 0 || (e.parent >= h.last_elem && e.parent != 0)) return false;
    if (!GoodName(strings, h.str_size, static_cast<uint32_t>(e.name))) return false;
    if (!Range(e.first_child, e.child_count, h.last_elem)) return false;
    if (!Range(e.first_attr, e.attr_count, h.last_attr)) return false;
    if (!Range(e.first_value, e.value_count, h.last_value)) return false;
  }
  for (int32_t i = 0; i <= h.last_attr; ++i) {
    const uint8_t* p = img + h.attr_off + 8 * static_cast<int64_t>(i);
    if (!GoodName(strings, h.str_size, U32(p)) || !GoodValue(strings, h.str_size, U32(p + 4))) return false;
  }
  for (int32_t i = 0; i <= h.last_value; ++i) {
    if (!GoodValue(strings, h.str_size, U32(img + h.value_off + 4 * static_cast<int64_t>(i)))) return false;
  }
  return true;
}

config_tree* config_tree_open(const char* path, uint32_t flags) {
  if (!path) return nullptr;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  config_tree* t = nullptr;
  uint8_t* buf = nullptr;
  if (::fstat(fd, &st) == 0 && (buf = ReadAll(fd, static_cast<uint64_t>(st.st_size))) != nullptr) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint8_t* source = Accept(buf, size) ? Copy(buf, size) : nullptr;
    t = source ? NewTree() : nullptr;
    if (t) {
      t->image = buf;
      t->size = size;
      t->source = source;
      t->source_size = size;
      t->path = strdup(path);
      t->flags = flags;
      t->mtime = static_cast<uint32_t>(st.st_mtim.tv_sec);
      t->reload = config_tree_reload;
      if (flags & kConfigTreeMakeLock) t->lock = new (std::nothrow) std::recursive_mutex;
      if (!t->path || ((flags & kConfigTreeMakeLock) && !t->lock)) {
        Destroy(t);
        t = nullptr;
      }
      buf = nullptr;
      source = nullptr;
    }
    std::free(source);
    std::free(buf);
  }
  ::close(fd);
  return t;
}

config_tree* config_tree_open_builtin(const uint8_t* image, uint64_t size) {
  if (!image || !Accept(image, size)) return nullptr;
  config_tree* t = NewTree();
  if (!t) return nullptr;
  t->image = Copy(image, size);
  t->size = size;
  t->source = image;
  t->source_size = size;
  t->reload = config_tree_recopy;
  t->lock = new (std::nothrow) std::recursive_mutex;
  if (!t->image || !t->lock) {
    Destroy(t);
    return nullptr;
  }
  return t;
}

config_tree* config_tree_reopen(config_tree* t) {
  if (!Live(t)) return nullptr;
  if (t->path) return config_tree_open(t->path, t->flags);
  return config_tree_open_builtin(t->source, t->source_size);
}

int config_tree_is_builtin(config_tree* t, int* flag) {
  if (!Live(t) || !flag) return -1;
  *flag = t->path ? 0 : 1;
  return 0;
}

int config_tree_set_notify(config_tree* t, config_tree_notify_fn fn, void* user_data) {
  if (!Live(t)) return -1;
  t->notify = fn;
  t->notify_data = user_data;
  return 0;
}

int config_tree_lock(config_tree* t) {
  if (!Live(t)) return -1;
  if (t->lock) t->lock->lock();
  if (t->reload) t->reload(t);
  return 0;
}

int config_tree_unlock(config_tree* t) {
  if (!Live(t)) return -1;
  if (t->lock) t->lock->unlock();
  return 0;
}

int config_tree_free(config_tree* t) {
  if (!Live(t)) return -1;
  Destroy(t);
  return 0;
}

int config_tree_reload(config_tree* t) {
  if (!Live(t)) return -1;
  if (!t->path) return 0;
  int fd = ::open(t->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || static_cast<uint32_t>(st.st_mtim.tv_sec) == t->mtime) {
    ::close(fd);
    return 0;
  }
  // The shared lock keeps a writer that takes the exclusive lock from
  // replacing the bytes halfway through the read.
  if (gssp_lock_file_shared(nullptr, fd) != 0) {
    ::close(fd);
    return 0;
  }
  struct stat locked{};
  uint8_t* buf = nullptr;
  if (::fstat(fd, &locked) == 0) buf = ReadAll(fd, static_cast<uint64_t>(locked.st_size));
  gssp_unlock_file(nullptr, fd);
  ::close(fd);
  if (!buf) return 0;
  uint64_t size = static_cast<uint64_t>(locked.st_size);
  uint8_t* source = Accept(buf, size) ? Copy(buf, size) : nullptr;
  if (!source) {
    std::free(buf);
    return 0;
  }
  std::free(t->image);
  std::free(const_cast<uint8_t*>(t->source));
  t->image = buf;
  t->size = size;
  t->source = source;
  t->source_size = size;
  t->mtime = static_cast<uint32_t>(locked.st_mtim.tv_sec);
  if (t->notify) t->notify(kConfigEventChanged, t->notify_data);
  return 0;
}

int config_tree_recopy(config_tree* t) {
  if (!Live(t)) return -1;
  for (int round = 0; round < kMaxRecopyRounds && U32(t->source + 4) != U32(t->image + 4); ++round) {
    const auto* bytes = t->notify ? static_cast<const uint8_t*>(t->notify(kConfigEventFetch, t->notify_data)) : nullptr;
    uint64_t size = t->source_size;
    if (!bytes) {
      bytes = t->source;
    } else {
      // An owner's image is as long as its header says.
      size = config_tree_image_length(bytes, kConfigHeaderSize);
    }
    if (!Accept(bytes, size)) {
      if (t->notify) t->notify(kConfigEventFinished, t->notify_data);
      return 0;
    }
    if (t->size < size) {
      auto* grown = static_cast<uint8_t*>(std::realloc(t->image, size));
      if (!grown) return 0;
      t->image = grown;
      t->size = size;
    }
    std::memcpy(t->image, bytes, size);
    if (t->notify) {
      t->notify(kConfigEventFinished, t->notify_data);
      t->notify(kConfigEventChanged, t->notify_data);
    }
  }
  return 0;
}

int config_tree_root(config_tree* t, int32_t* index) {
  if (!Live(t) || !index) return -1;
  *index = 0;
  return U32(t->image) == kConfigTreeVersion ? 0 : -1;
}

int config_tree_find_child(config_tree* t, int32_t index, const char* name, int32_t* child) {
  Header h;
  ElementRec e;
  if (!Element(t, index, &h, &e) || !name || !child) return -1;
  *child = -1;
  for (int32_t i = 0; i < e.child_count; ++i) {
    ElementRec c = ReadElement(t->image, h, e.first_child + i);
    if (std::strcmp(Str(t->image, h, c.name), name) == 0) {
      *child = e.first_child + i;
      break;
    }
  }
  return 0;
}

int config_tree_find_children(config_tree* t, int32_t index, const char* name, int32_t** indices,
                              int32_t* count) {
  Header h;
  ElementRec e;
  if (!Element(t, index, &h, &e) || !name || !indices || !count) return -1;
  *indices = nullptr;
  *count = 0;
  if (e.child_count == 0) return 0;
  auto* out = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * e.child_count));
  if (!out) return 1;
  int32_t n = 0;
  for (int32_t i = 0; i < e.child_count; ++i) {
    ElementRec c = ReadElement(t->image, h, e.first_child + i);
    if (std::strcmp(Str(t->image, h, c.name), name) == 0) out[n++] = e.first_child + i;
  }
  if (n == 0) {
    std::free(out);
    out = nullptr;
  }
  *indices = out;
  *count = n;
  return 0;
}

int config_tree_children(config_tree* t, int32_t index, int32_t* count, config_tree_child** list) {
  Header h;
  ElementRec e;
  if (!Element(t, index, &h, &e) || !count || !list) return -1;
  *count = 0;
  *list = nullptr;
  if (e.child_count == 0) return 0;
  auto* out = static_cast<config_tree_child*>(std::malloc(sizeof(config_tree_child) * e.child_count));
  if (!out) return 1;
  for (int32_t i = 0; i < e.child_count; ++i) {
    ElementRec c = ReadElement(t->image, h, e.first_child + i);
    out[i] = {e.first_child + i, Str(t->image, h, c.name)};
  }
  *count = e.child_count;
  *list = out;
  return 0;
}

int config_tree_attribute(config_tree* t, int32_t index, const char* name, const char** text) {
  Header h;
  ElementRec e;
  if (!Element(t, index, &h, &e) || !name || !text) return -1;
  *text = nullptr;
  for (int32_t i = 0; i < e.attr_count; ++i) {
    const uint8_t* p = t->image + h.attr_off + 8 * static_cast<int64_t>(e.first_attr + i);
    if (std::strcmp(Str(t->image, h, U32(p)), name) == 0) {
      *text = Str(t->image, h, U32(p + 4));
      break;
    }
  }
  return 0;
}

int config_tree_attributes(config_tree* t, int32_t index, int32_t* count, config_tree_attr** list) {
  Header h;
  ElementRec e;
  if (!Element(t, index, &h, &e) || !count || !list) return -1;
  *count = 0;
  *list = nullptr;
  if (e.attr_count == 0) return 0;
  auto* out = static_cast<config_tree_attr*>(std::malloc(sizeof(config_tree_attr) * e.attr_count));
  if (!out) return 1;
  for (int32_t i = 0; i < e.attr_count; ++i) {
    const uint8_t* p = t->image + h.attr_off + 8 * static_cast<int64_t>(e.first_attr + i);
    out[i] = {Str(t->image, h, U32(p)), Str(t->image, h, U32(p + 4))};
  }
  *count = e.attr_count;
  *list = out;
  return 0;
}

int config_tree_values(config_tree* t, int32_t index, int32_t* count, const char*** texts) {
  Header h;
  ElementRec e;
  if (!Element(t, index, &h, &e) || !count || !texts) return -1;
  *count = 0;
  *texts = nullptr;
  if (e.value_count == 0) return 0;
  auto* out = static_cast<const char**>(std::malloc(sizeof(char*) * e.value_count));
  if (!out) return 1;
  for (int32_t i = 0; i < e.value_count; ++i)
    out[i] = Str(t->image, h, U32(t->image + h.value_off + 4 * static_cast<int64_t>(e.first_value + i)));
  *count = e.value_count;
  *texts = out;
  return 0;
}

int config_tree_word_count(config_tree* t, int32_t index, int32_t* count) {
  Header h;
  ElementRec e;
  if (!Element(t, index, &h, &e) || !count) return -1;
  *count = 0;
  if (e.value_count == 0) return 0;
  if (e.value_count > 1) return 1;
  *count = CountWords(Str(t->image, h, U32(t->image + h.value_off + 4 * static_cast<int64_t>(e.first_value))));
  return 0;
}

int config_tree_words(config_tree* t, int32_t index, int32_t* count, char*** words) {
  Header h;
  ElementRec e;
  if (!Element(t, index, &h, &e) || !count || !words) return -1;
  *count = 0;
  *words = nullptr;
  if (e.value_count == 0) return 0;
  if (e.value_count > 1) return 1;
  const char* s = Str(t->image, h, U32(t->image + h.value_off + 4 * static_cast<int64_t>(e.first_value)));
  int32_t n = CountWords(s);
  if (n == 0) return 0;
  auto** out = static_cast<char**>(std::calloc(n, sizeof(char*)));
  if (!out) return 1;
  for (int32_t k = 0; k < n; ++k) {
    while (IsSpace(*s)) ++s;
    const char* end = s;
    while (*end && !IsSpace(*end)) ++end;
    out[k] = strndup(s, end - s);
    if (!out[k]) {
      config_tree_release_words(out, k);
      return 1;
    }
    s = end;
  }
  *count = n;
  *words = out;
  return 0;
}

void config_tree_release(void* array) { std::free(array); }

void config_tree_release_words(char** words, int32_t count) {
  if (!words) return;
  for (int32_t i = 0; i < count; ++i) std::free(words[i]);
  std::free(words);
}

const uint8_t* kvgss_builtin_config_image() { return kBuiltinConfigImage; }
uint64_t kvgss_builtin_config_size() { return sizeof kBuiltinConfigImage; }

}  // namespace kvgss
