/*
 * Holds both forms of the invocation to exact expected values. The Windows line is compared with a
 * literal, then split back into arguments by a small splitter of the test's own, and on Windows by
 * the system's as well, so the quoting is judged by what a started program would receive. The
 * POSIX list is compared directly. The expected command is spelled out separately, so a change to
 * the fixed command or options has to be repeated here.
 */
#include "transfer/ssh_command.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <vector>

#ifdef _WIN32
#include "base/wincompat.h"

#include <shellapi.h>
#endif

namespace {

const std::wstring kClient = L"C:\\Windows\\system32\\OpenSSH/ssh.exe";
const std::wstring kExample =
    L"\"C:\\Windows\\system32\\OpenSSH/ssh.exe\" -T -o ConnectTimeout=12 -o "
    L"ServerAliveInterval=15 -o ServerAliveCountMax=2 user@host \"set -eu; umask 077; "
    L"d=$(mktemp -d); trap 'rm -rf -- \\\"$d\\\"' EXIT; tar -xf - -C \\\"$d\\\"; sh "
    L"\\\"$d/stage-lumenkite-models.sh\\\" \\\"$d\\\"\"";
const std::string kRemote =
    "set -eu; umask 077; d=$(mktemp -d); trap 'rm -rf -- \"$d\"' EXIT; tar -xf - -C \"$d\"; "
    "sh \"$d/stage-lumenkite-models.sh\" \"$d\"";

// Splits a command line the way the Windows C runtime does: the program name
// runs to the next quote or blank, then backslashes count only before a quote.
std::vector<std::wstring> split_windows(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  std::wstring program;
  if (i < line.size() && line[i] == L'"') {
    for (++i; i < line.size() && line[i] != L'"'; ++i) program.push_back(line[i]);
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && line[i] != L' ' && line[i] != L'\t'; ++i) program.push_back(line[i]);
  }
  args.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes, which keeps the remote command in one piece.
    while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == L'\\') ++slashes, ++i;
      if (i < line.size() && line[i] == L'"') {
        // Backslashes before a quote count in pairs: each pair gives one, and an odd one left over
        // makes the quote literal. For \" that is 1 / 2 = 0 backslashes and a remainder of 1, so
        // just the quote is added.
        arg.append(slashes / 2, L'\\');
        if (slashes % 2) {
          arg.push_back(L'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg.push_back(L'"');  // "" inside quotes is one literal quote
          ++i;
        } else {
          // An unescaped quote is not copied; it only switches quoting on or off.
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, L'\\');
        // After backslashes the next character is left for another round, because a blank there
        // may end the argument.
        if (slashes == 0 && i < line.size()) arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(SshCommand, FixedTexts) {
  EXPECT_EQ(kSshRemoteCommand.size(), 121u);
  EXPECT_EQ(kSshRemoteCommand, kRemote);
}

TEST(SshCommand, CommandLineIsTheExample) {
  std::wstring line = ssh_command_line(kClient, L"user@host");
  // The 77 below is the closing quote, 3 for " -T", three times 3 for " -o", then 18, 23 and 22
  // for the settings with their blanks, and the last blank.
  EXPECT_EQ(line, kExample);
  // Quote + path, options, target, blank, quoted remote command with 8 escapes.
  EXPECT_EQ(line.size(), 1 + kClient.size() + 77 + 9 + 1 + (1 + 121 + 8 + 1));
  // From the quote that closes the client path to the blank before the target.
  EXPECT_EQ(line.substr(1 + kClient.size(), 77),
            L"\" -T -o ConnectTimeout=12 -o ServerAliveInterval=15 -o ServerAliveCountMax=2 ");
}

TEST(SshCommand, CommandLineSplitsIntoTenArguments) {
  const std::vector<std::wstring> expected = {kClient,      L"-T",
                                              L"-o",        L"ConnectTimeout=12",
                                              L"-o",        L"ServerAliveInterval=15",
                                              L"-o",        L"ServerAliveCountMax=2",
                                              L"user@host", wide(kRemote)};
  for (const std::wstring& target : {std::wstring(L"user@host"), std::wstring(L"pi@10.0.0.7")}) {
    std::vector<std::wstring> want = expected;
    // The target follows the program at 0 and the seven options at 1 to 7.
    want[8] = target;
    std::wstring line = ssh_command_line(kClient, target);
    EXPECT_EQ(split_windows(line), want);
#ifdef _WIN32
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> system_split(argv, argv + count);
    // The array and its strings are one block, already copied into system_split, so a single call
    // releases them.
    LocalFree(argv);
    EXPECT_EQ(system_split, want);
#endif
  }
}

TEST(SshCommand, PosixArguments) {
  const std::vector<std::string> expected = {"ssh",       "-T",
                                             "-o",        "ConnectTimeout=12",
                                             "-o",        "ServerAliveInterval=15",
                                             "-o",        "ServerAliveCountMax=2",
                                             "user@host", kRemote};
  EXPECT_EQ(ssh_arguments("user@host"), expected);
}

TEST(SshCommand, CallersOptionsComeFirstAndTheirCommandReplacesTheRemote) {
  // The quotes around x show that a caller's command is escaped on the Windows line and passed as
  // it is in the POSIX list.
  const SshInvocation invocation{{"-p", "2222", "-o", "ConnectTimeout=5"}, "exec true \"x\""};
  const std::vector<std::string> posix = ssh_arguments("user@host", invocation);
  const std::vector<std::string> want_posix = {"ssh",
                                               "-p",
                                               "2222",
                                               "-o",
                                               "ConnectTimeout=5",
                                               "-T",
                                               "-o",
                                               "ConnectTimeout=12",
                                               "-o",
                                               "ServerAliveInterval=15",
                                               "-o",
                                               "ServerAliveCountMax=2",
                                               "user@host",
                                               "exec true \"x\""};
  EXPECT_EQ(posix, want_posix);
  std::vector<std::wstring> want_windows;
  for (const std::string& argument : want_posix) want_windows.push_back(wide(argument));
  // Only the program differs: the Windows line names the client by its path, the list by "ssh".
  want_windows[0] = kClient;
  EXPECT_EQ(split_windows(ssh_command_line(kClient, L"user@host", invocation)), want_windows);
  // An option the Windows line cannot carry unquoted never reaches it.
  for (const char* bad : {"", "-o a b", "x\"y"}) {
    // The three values are refused for being empty, for a blank and for a double quote.
    EXPECT_THROW(ssh_command_line(kClient, L"user@host", SshInvocation{{bad}}),
                 std::invalid_argument);
  }
}

}  // namespace
