// The binary configuration tree: a compact read-only image of named elements,
// each with named text attributes and an optional text value. A client
// installation may ship one as a file; the library always holds the built-in
// one. Every reader goes through a tree object, which validates an image
// before it is used and rereads a file tree when its modification time moves.
//
// Operations return 0, 1 when a result array cannot be allocated, or -1 for
// a bad object. Texts handed out point into the working image and stay valid
// until the image is replaced or the object freed; arrays belong to the caller
// (release with config_tree_release / config_tree_release_words).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvgss {

struct config_tree;

inline constexpr int kTreeLock = 1;  // open flag: make a lock

// The deepest element an accepted image may hold (the root is at depth 0);
// walks that follow child ranges stop there too.
inline constexpr uint32_t kConfigTreeMaxDepth = 32;

// Notification events: 0 asks for fresh bytes (return them or null), 1 a
// refresh attempt finished with the bytes lent, 2 the working image was
// replaced.
using config_tree_notify_fn = const uint8_t* (*)(int event, void* user);

struct config_tree_child {
  int32_t index;
  const char* name;
};
struct config_tree_attr {
  const char* name;
  const char* value;
};

// The built-in image and its size.
const uint8_t* config_tree_builtin_image();
size_t config_tree_builtin_size();

bool config_tree_validate(const uint8_t* image, size_t size);

config_tree* config_tree_open(const char* path, int flags);
config_tree* config_tree_open_builtin(const uint8_t* image, size_t size);
config_tree* config_tree_reopen(config_tree* tree);
int config_tree_is_builtin(config_tree* tree, int* flag);
int config_tree_set_notify(config_tree* tree, config_tree_notify_fn fn, void* user);
int config_tree_lock(config_tree* tree);
int config_tree_unlock(config_tree* tree);
int config_tree_free(config_tree* tree);

int config_tree_root(config_tree* tree, int32_t* index);
int config_tree_find_child(config_tree* tree, int32_t index, const char* name, int32_t* child);
int config_tree_find_children(config_tree* tree, int32_t index, const char* name, int32_t** indices,
                              uint32_t* count);
int config_tree_children(config_tree* tree, int32_t index, uint32_t* count, config_tree_child** list);
int config_tree_attribute(config_tree* tree, int32_t index, const char* name, const char** text);
int config_tree_attributes(config_tree* tree, int32_t index, uint32_t* count, config_tree_attr** list);
int config_tree_values(config_tree* tree, int32_t index, uint32_t* count, const char*** texts);
int config_tree_word_count(config_tree* tree, int32_t index, uint32_t* count);
int config_tree_words(config_tree* tree, int32_t index, uint32_t* count, char*** words);
// The element's name (a text in the working image).
int config_tree_name(config_tree* tree, int32_t index, const char** name);

void config_tree_release(void* array);
void config_tree_release_words(char** words, uint32_t count);

}  // namespace kvgss
