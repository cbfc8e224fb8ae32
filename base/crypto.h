// Digests and random tokens: the identities of the system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bytes as lowercase hex, two digits per byte, high nibble first.
std::string hex_lower(const unsigned char* data, std::size_t size);

// What the platform's digest and random generator report, on every platform.
inline constexpr char kNoSha256[] = "SHA-256 不可用。";
inline constexpr char kHashFailed[] = "无法校验模型文件。";
inline constexpr char kNoRandom[] = "无法创建本机会话。";

// SHA-256 of the bytes as 64 lowercase hex characters. Raises kNoSha256 when
// the algorithm cannot be opened and kHashFailed when hashing fails. The input
// must be shorter than 4 GiB.
std::string sha256_hex(std::string_view bytes);

// `count` bytes from the system's preferred cryptographic random generator, as
// hex text. Raises kNoRandom when the generator fails.
std::string random_hex(std::size_t count);

// The run's session token: kSessionTokenBytes random bytes as twice as many
// lowercase hex characters. The build reads this line for the import page.
inline constexpr std::size_t kSessionTokenBytes = 24;
std::string draw_session_token();
