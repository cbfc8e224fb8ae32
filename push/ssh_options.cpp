/*
 * Turns typed SSH options into arguments for the client, raising a UserError at the first one
 * refused. Each flag and value is narrowed to UTF-8, then checked by the rule for its flag; a
 * Key=Value option is looked up in one table that pairs a key with the check for its value. That
 * table also supplies the spelling sent to the client and the key list shown in messages.
 * Separately, the client's output is searched for phrases meaning that no connection was made.
 */
#include "push/ssh_options.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/user_error.h"
#include "startup/target.h"

namespace {

// A value the client reads as one word of ours: ASCII letters, digits and
// . _ - / + : @ \ ~, and no leading "-". No blank, quote, comma, "%" (the
// client's own expansions) or "=" can reach the client.
bool plain_word(const std::string& text) {
  // With a leading "-" the client could take the value for an option.
  if (text.empty() || text.size() > 1024 || text[0] == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("._-/+:@\\~").find(c) != std::string_view::npos;
  });
}

bool number_in(const std::string& text, unsigned low, unsigned high) {
  // At most five characters, and digits only, before std::stoul: it can neither throw nor
  // overflow. "022" and "0" fail here whatever `low` is; "65536" fails at the range check.
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const unsigned long value = std::stoul(text);
  return value >= low && value <= high;
}

bool one_of(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text == w; });
}

// The client ignores case in its keywords, so this must too. Sizes are compared first because
// std::equal gets no end for `b`.
bool same_key(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// One hop of ProxyJump: the address check's user@host, then an optional port.
bool jump_hop(const std::string& hop) {
  std::string address = hop;
  const std::size_t colon = hop.rfind(':');
  if (colon != std::string::npos) {
    if (!number_in(hop.substr(colon + 1), 1, 65535)) return false;
    address = hop.substr(0, colon);
  }
  try {
    check_target(native_from_ascii(address));
    return true;
  } catch (const UserError&) {
    return false;
  }
}

bool jump_hosts(const std::string& value) {
  // Hops are separated by commas, each checked alone; at most a few.
  std::size_t start = 0;
  // At the last hop `comma` is npos and the count runs past the end, where substr stops. A fifth
  // hop is never checked: the loop ends first and the list is refused.
  for (int hops = 0; hops < 4; ++hops) {
    const std::size_t comma = value.find(',', start);
    if (!jump_hop(value.substr(start, comma - start))) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
  return false;
}

bool existing_file(const std::string& path) {
  std::error_code error;
  // The error_code form makes a missing path false instead of an exception. Links are followed, so
  // a link to a key file passes.
  return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

struct AllowedKey {
  const char* name;
  bool (*value_ok)(const std::string&);
};

// A key added here must not be in kCommandKeys, which is searched first, and its check must be
// strict: the value goes to the client unchanged.
const AllowedKey kAllowedKeys[] = {
    {"ProxyJump", jump_hosts},
    {"UserKnownHostsFile", plain_word},
    {"StrictHostKeyChecking",
     [](const std::string& v) {
       return one_of(v, {"yes", "no", "accept-new"});
     }},
    {"ConnectTimeout", [](const std::string& v) { return number_in(v, 1, 600); }},
    {"ConnectionAttempts", [](const std::string& v) { return number_in(v, 1, 10); }},
    {"IdentitiesOnly",
     [](const std::string& v) {
       return one_of(v, {"yes", "no"});
     }},
    {"BatchMode",
     [](const std::string& v) {
       return one_of(v, {"yes", "no"});
     }},
};

// Keys that run a command or a program of the client's choosing, or reach
// beyond the one connection.
const char* const kCommandKeys[] = {
    "ProxyCommand",   "LocalCommand",  "PermitLocalCommand", "KnownHostsCommand",
    "Match",          "RemoteCommand", "ProxyUseFdpass",     "SecurityKeyProvider",
    "PKCS11Provider", "Include",       "LocalForward",       "RemoteForward",
    "DynamicForward", "ControlPath",   "ControlMaster",      "ControlPersist",
    "SendEnv",        "SetEnv",        "ForwardAgent",       "IdentityAgent",
    "Tunnel",
};

// Text that cannot be converted becomes empty, which no branch of check_ssh_options accepts as a
// value.
std::string narrow(const NativeText& text) {
  try {
    return utf8_from_native(text);
  } catch (const std::system_error&) {
    return {};
  }
}

[[noreturn]] void refuse(const std::string& what) {
  throw UserError("不接受 SSH 选项 " + what + "。" + "--ssh-option 只接受 " +
                  accepted_ssh_option_keys() + "，每项 Key=Value，值中不能有空格或引号。");
}

}  // namespace

bool is_ssh_option_flag(const NativeText& arg) {
  return arg == native_from_ascii("--port") || arg == native_from_ascii("--identity") ||
         arg == native_from_ascii("--ssh-option");
}

std::string accepted_ssh_option_keys() {
  std::string keys;
  for (const AllowedKey& key : kAllowedKeys)
    keys += (keys.empty() ? "" : "、") + std::string(key.name);
  return keys;
}

std::vector<std::string> check_ssh_options(const std::vector<SshOptionText>& options) {
  std::vector<std::string> arguments;
  for (const SshOptionText& option : options) {
    const std::string flag = narrow(option.flag);
    const std::string value = narrow(option.value);
    if (flag == "--port") {
      if (!number_in(value, 1, 65535)) throw UserError("--port 应为 1 至 65535 的端口号。");
      arguments.insert(arguments.end(), {"-p", value});
    } else if (flag == "--identity") {
      if (!plain_word(value) || !existing_file(value))
        throw UserError(
            "--identity 应为已存在的密钥文件，路径只能含字母、数字和 . _ - / + : @ \\ ~。");
      arguments.insert(arguments.end(), {"-i", value});
    } else {
      // Without "=" the whole value is the key, so a bare "ProxyJump" is found in the table and
      // then refused for its missing value.
      const std::size_t equals = value.find('=');
      const std::string key = value.substr(0, equals);
      // Searched first only for the clearer message: none of these keys is in kAllowedKeys, so the
      // lookup below would refuse them as well.
      for (const char* command_key : kCommandKeys) {
        if (same_key(key, command_key))
          throw UserError("不接受 SSH 选项 " + std::string(command_key) +
                          "：它能在本机运行命令或打开另外的连接。");
      }
      const AllowedKey* allowed = nullptr;
      for (const AllowedKey& candidate : kAllowedKeys) {
        if (same_key(key, candidate.name)) allowed = &candidate;
      }
      // The key is repeated in the message only when it is a plain word; an empty or odd one is
      // shown as a placeholder.
      if (!allowed || !plain_word(key)) refuse(plain_word(key) ? key : "（无法显示）");
      const std::string rest = equals == std::string::npos ? "" : value.substr(equals + 1);
      if (equals == std::string::npos || !allowed->value_ok(rest))
        throw UserError("SSH 选项 " + std::string(allowed->name) + " 的值不被接受。");
      // The table's spelling replaces the typed one: "proxyjump=..." is sent as "ProxyJump=...".
      arguments.insert(arguments.end(), {"-o", std::string(allowed->name) + "=" + rest});
    }
  }
  return arguments;
}

bool says_unreachable(const std::string& client_lines) {
  static const char* const kWords[] = {
      "Connection refused",
      "Connection timed out",
      "Operation timed out",
      "No route to host",
      "Network is unreachable",
      "Host is unreachable",
      "Could not resolve hostname",
      "Name or service not known",
      "Temporary failure in name resolution",
  };
  // One phrase anywhere in the text is enough, and case counts. Empty text gives false.
  return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* word) {
    return client_lines.find(word) != std::string::npos;
  });
}
