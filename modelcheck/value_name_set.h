// Names of the values defined so far in one graph, as views into the model;
// at most 65,536 names. An open-addressing table in one array: a graph at the
// limits makes about 130,000 lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxValueNames = 65536;

struct ValueNameSet {
  struct Slot {
    const char* data = nullptr;  // null: free
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
  };
  std::vector<Slot> slots;  // a power of two, at most half full
  std::size_t count = 0;
};

// Adds a name; a repeated name or a 65,537th fails with a ModelRefusal met at
// the name's bytes.
void add_value_name(ValueNameSet& set, std::string_view name);

bool has_value_name(const ValueNameSet& set, std::string_view name);
