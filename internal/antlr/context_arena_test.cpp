#include "internal/antlr/context_arena.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "ParserRuleContext.h"

namespace kv::antlr {
namespace {

int alive = 0;

// A rule context of `Bytes` bytes of its own, counting the ones not yet
// taken apart.
template <size_t Bytes>
struct Counted : antlr4::ParserRuleContext {
  Counted(antlr4::ParserRuleContext* parent, size_t state) : antlr4::ParserRuleContext(parent, state) {
    ++alive;
    for (auto& b : payload) b = static_cast<unsigned char>(state);
  }
  ~Counted() override { --alive; }
  unsigned char payload[Bytes];
};

// Contexts over several blocks and one larger than a block: each keeps its
// own bytes and alignment until the arena is cleared, which takes every one
// apart and makes the next ones in the same memory; the arena's end takes
// apart what is left.
TEST(ContextArena, KeepsEachContextUntilClearedAndReusesItsBlocks) {
  alive = 0;
  std::vector<antlr4::ParserRuleContext*> made;
  {
    ContextArena arena;
    antlr4::ParserRuleContext* parent = nullptr;
    for (size_t i = 0; i < 3000; ++i) {
      auto* c = i == 1500 ? static_cast<antlr4::ParserRuleContext*>(arena.Make<Counted<100000>>(parent, i % 251))
                          : arena.Make<Counted<40>>(parent, i % 251);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % alignof(Counted<40>), 0u);
      made.push_back(c);
      parent = c;
    }
    EXPECT_EQ(alive, 3000);
    EXPECT_EQ(arena.Made(), 3000u);
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i]->invokingState, i % 251) << i;
      EXPECT_EQ(made[i]->parent, i == 0 ? nullptr : made[i - 1]) << i;
      const auto& bytes = i == 1500 ? static_cast<Counted<100000>*>(made[i])->payload[99999]
                                    : static_cast<Counted<40>*>(made[i])->payload[39];
      EXPECT_EQ(bytes, i % 251) << i;
    }

    arena.Clear();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(arena.Made(), 0u);
    // Same sizes, same order: the same places.
    for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(arena.Make<Counted<40>>(nullptr, 7), made[i]) << i;
    EXPECT_EQ(alive, 1000);
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace kv::antlr
