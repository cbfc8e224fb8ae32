#include "modelcheck/value_name_set.h"

#include <cstring>
#include <string>

#include "base/crypto.h"
#include "modelcheck/model_refusal.h"

namespace {

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;  // little-endian on every machine we build for
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct HashKey {
  std::uint64_t k0, k1;
};

// Drawn once per run: names chosen to collide in one run's table cannot be
// known in advance, so a crafted model costs what an ordinary one does.
const HashKey& hash_key() {
  static const HashKey key = [] {
    const std::string hex = random_hex(16);
    return HashKey{std::stoull(hex.substr(0, 16), nullptr, 16),
                   std::stoull(hex.substr(16, 16), nullptr, 16)};
  }();
  return key;
}

// SipHash-2-4 of the name under the run's key.
std::uint32_t hash_name(std::string_view name) {
  const HashKey& key = hash_key();
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull, v1 = key.k1 ^ 0x646f72616e646f6dull,
                v2 = key.k0 ^ 0x6c7967656e657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13) ^ v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotl(v1, 17) ^ v2;
    v2 = rotl(v2, 32);
  };
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  const char* p = name.data();
  std::size_t n = name.size();
  for (; n >= 8; p += 8, n -= 8) absorb(load_word(p));
  std::uint64_t last = 0;
  std::memcpy(&last, p, n);  // the last bytes low, the length in the top byte
  last |= static_cast<std::uint64_t>(name.size()) << 56;
  absorb(last);
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  const std::uint64_t h = v0 ^ v1 ^ v2 ^ v3;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Index of the slot that holds `name`, or of the free slot where it belongs.
std::size_t find_slot(const std::vector<ValueNameSet::Slot>& slots, std::string_view name,
                      std::uint32_t hash) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const ValueNameSet::Slot& slot = slots[i];
    if (slot.data == nullptr) return i;
    if (slot.hash == hash && slot.size == name.size() &&
        std::memcmp(slot.data, name.data(), name.size()) == 0)
      return i;
  }
}

// Keeps the table at most half full, for short probe runs.
void reserve_value_names(ValueNameSet& set, std::size_t names) {
  std::size_t size = set.slots.empty() ? 64 : set.slots.size();
  while (size < 2 * names) size *= 2;
  if (size == set.slots.size()) return;
  std::vector<ValueNameSet::Slot> grown(size);
  for (const auto& slot : set.slots)
    if (slot.data != nullptr)
      grown[find_slot(grown, std::string_view(slot.data, slot.size), slot.hash)] = slot;
  set.slots.swap(grown);
}

}  // namespace

bool has_value_name(const ValueNameSet& set, std::string_view name) {
  if (set.slots.empty()) return false;
  return set.slots[find_slot(set.slots, name, hash_name(name))].data != nullptr;
}

void add_value_name(ValueNameSet& set, std::string_view name) {
  if (set.count >= kMaxValueNames)
    throw ModelRefusal(reasons::kValues,
                       quoted_name(name) + " beyond " + std::to_string(kMaxValueNames) + " values",
                       name.data());
  reserve_value_names(set, set.count + 1);
  const std::uint32_t hash = hash_name(name);
  ValueNameSet::Slot& slot = set.slots[find_slot(set.slots, name, hash)];
  if (slot.data != nullptr)
    throw ModelRefusal(reasons::kValues, quoted_name(name) + " defined again", name.data());
  slot.data = name.data();  // never null: a view into the model or a literal
  slot.size = static_cast<std::uint32_t>(name.size());
  slot.hash = hash;
  ++set.count;
}
