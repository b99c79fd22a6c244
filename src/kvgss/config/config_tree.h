// The binary configuration tree: a compact read-only image of named elements,
// each with named text attributes and text values, and the tree object
// through which every reader sees one image.
//
// Image: a 44-byte header of eleven little-endian 32-bit fields (version 2,
// generation, then offset and last index of the element, attribute and value
// tables, string table offset, string count, string table size), 36-byte
// element records stored level by level, 8-byte attribute records, 4-byte
// value records and a table of NUL-terminated strings. An image is used only
// after config_tree_validate accepts it, so queries may follow its offsets
// without further checks.
//
// Tree objects: every operation first checks both magics and returns -1 (or
// null) for a bad object. A file tree is re-read when config_tree_lock finds
// its modification time changed; the built-in tree's working copy never
// changes. Texts handed out point into the working image and stay valid until
// the image is replaced or the object freed.
#pragma once

#include <cstdint>
#include <mutex>

namespace kvgss {

inline constexpr uint32_t kConfigTreeMagic = 0x13579bdf;
inline constexpr uint32_t kConfigTreeVersion = 2;
inline constexpr uint32_t kConfigTreeMakeLock = 1;  // open flag bit 0
inline constexpr uint32_t kConfigHeaderSize = 44;

// Notification events.
inline constexpr int kConfigEventFetch = 0;     // return fresh image bytes, or null
inline constexpr int kConfigEventFinished = 1;  // a refresh attempt ended
inline constexpr int kConfigEventChanged = 2;   // the working image was replaced
using config_tree_notify_fn = const void* (*)(int event, void* user_data);

struct config_tree {
  uint32_t magic;
  uint64_t size;
  uint8_t* image;         // working image
  const uint8_t* source;  // file: private copy (owned); built-in: the constant image
  uint64_t source_size;
  std::recursive_mutex* lock;
  config_tree_notify_fn notify;
  void* notify_data;
  char* path;  // null for the built-in tree
  uint32_t flags;
  uint32_t mtime;  // low 32 bits of the file's modification time in seconds
  int (*reload)(config_tree*);
  uint32_t magic2;
};

struct config_tree_child {
  int32_t index;
  const char* name;
};
struct config_tree_attr {
  const char* name;
  const char* value;
};

// True when the image may be used: header, tables and strings lie inside
// `size` bytes, every offset starts a string inside a NUL-terminated string
// table, and every index range stays inside its table.
bool config_tree_validate(const uint8_t* image, uint64_t size);
// string table offset + string table size, or 0 for fewer than 44 bytes.
uint64_t config_tree_image_length(const uint8_t* image, uint64_t size);

config_tree* config_tree_open(const char* path, uint32_t flags);
config_tree* config_tree_open_builtin(const uint8_t* image, uint64_t size);
config_tree* config_tree_reopen(config_tree* tree);
int config_tree_is_builtin(config_tree* tree, int* flag);
int config_tree_set_notify(config_tree* tree, config_tree_notify_fn fn, void* user_data);
// Enters the lock (when the object has one), then brings the image up to date.
int config_tree_lock(config_tree* tree);
int config_tree_unlock(config_tree* tree);
int config_tree_free(config_tree* tree);
// The reload functions, also run by config_tree_lock.
int config_tree_reload(config_tree* tree);
int config_tree_recopy(config_tree* tree);

// Queries: 0, 1 when a result array cannot be allocated, -1 on a bad object
// or an index outside the image. Arrays are malloc'd and released with
// config_tree_release (words with config_tree_release_words).
int config_tree_root(config_tree* tree, int32_t* index);
int config_tree_find_child(config_tree* tree, int32_t index, const char* name, int32_t* child);
int config_tree_find_children(config_tree* tree, int32_t index, const char* name, int32_t** indices,
                              int32_t* count);
int config_tree_children(config_tree* tree, int32_t index, int32_t* count, config_tree_child** list);
int config_tree_attribute(config_tree* tree, int32_t index, const char* name, const char** text);
int config_tree_attributes(config_tree* tree, int32_t index, int32_t* count, config_tree_attr** list);
int config_tree_values(config_tree* tree, int32_t index, int32_t* count, const char*** texts);
int config_tree_word_count(config_tree* tree, int32_t index, int32_t* count);
int config_tree_words(config_tree* tree, int32_t index, int32_t* count, char*** words);
void config_tree_release(void* array);
void config_tree_release_words(char** words, int32_t count);

// The built-in image (generated from readable tables by gen_builtin_config.py).
const uint8_t* kvgss_builtin_config_image();
uint64_t kvgss_builtin_config_size();

}  // namespace kvgss
