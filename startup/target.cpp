/*
 * Reads the launch options and, in a separate call, tests an address. parse_arguments stores the
 * value after --target untested, so the address rules hold only once check_target has returned.
 * Both throw UserError on bad input.
 */
#include "startup/target.h"
#include "base/user_error.h"

#include <regex>
#include <stdexcept>

namespace {

const char kUsage[] = "用法：LumenkiteImport.exe [--target user@host] [--no-browser]";
const char kNotAscii[] = "请输入 ASCII SSH 用户和主机名。";
const char kBadAddress[] = "地址格式应为 user@host，可使用 USB 网口的 IPv4 地址或主机名。";

const std::regex& address_pattern() {
  // A leading "-" cannot match, so a matching address cannot pass for an ssh option; the host has
  // 1 to 253 characters (1 + 251 + 1).
  static const std::regex pattern(
      "^[A-Za-z_][A-Za-z0-9_-]{0,31}@[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$",
      std::regex::ECMAScript);
  return pattern;
}

}  // namespace

LaunchOptions parse_arguments(const std::vector<NativeText>& args) {
  static const NativeText target_flag = native_from_ascii("--target");
  static const NativeText no_browser_flag = native_from_ascii("--no-browser");
  LaunchOptions options;
  std::size_t i = 1;
  while (i < args.size()) {
    // A final --target, with no value after it, reaches the usage error.
    if (args[i] == target_flag && i + 1 < args.size()) {
      options.target_text = args[i + 1];
      i += 2;
    } else if (args[i] == no_browser_flag) {
      options.open_browser = false;
      i += 1;
    } else {
      throw UserError(kUsage);
    }
  }
  return options;
}

ImportTarget check_target(const NativeText& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (auto unit : text) {
    // On POSIX the units are bytes: every byte above 127 is part of a non-ASCII character.
    if (static_cast<unsigned long>(static_cast<std::make_unsigned_t<decltype(unit)>>(unit)) > 127)
      throw UserError(kNotAscii);
    narrow.push_back(static_cast<char>(unit));
  }
  // The pattern lets dots stand side by side, so "pi@a..b" is caught by the search alone.
  if (!std::regex_match(narrow, address_pattern()) || narrow.find("..") != std::string::npos)
    throw UserError(kBadAddress);
  return ImportTarget{text, narrow};
}
