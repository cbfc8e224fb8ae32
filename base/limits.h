// The program's limits. The build reads these lines as well (for the tests
// and the import page), so each stays one line: a name and a plain integer
// expression of numbers and the names above it.
#pragma once

#include <cstddef>

// Model files per import.
inline constexpr std::size_t kMaxModels = 16;
// Bytes of one model file, both bounds included from 1.
inline constexpr std::size_t kMaxModelBytes = 16 * 1024 * 1024;
// Request body: every model at its largest, plus room for the multipart framing.
inline constexpr std::size_t kRequestBodyLimit = kMaxModels * kMaxModelBytes + 256 * 1024;
