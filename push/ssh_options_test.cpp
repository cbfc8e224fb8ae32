/*
 * Checks which typed SSH options are accepted, what arguments they become and which are refused,
 * using tables of cases run through one helper. Further tests feed sample client output to the
 * unreachable check and command-line questions to query_request, which is declared in another
 * header. The failure messages in the table loops print the value, so a failing row can be found.
 */
#include "push/ssh_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/user_error.h"
#include "push/robot_query.h"
#include "testing/test_support.h"

namespace {

std::vector<std::string> checked(const std::string& flag, const std::string& value) {
  return check_ssh_options({{native_from_ascii(flag), native_from_ascii(value)}});
}

TEST(SshOptions, AcceptedFormsBecomeArgumentsOfTheirOwn) {
  const ScopedTempDir dir;
  const std::string key = (dir.path() / "id_ed25519").string();
  // The temporary stream closes at the end of this statement, so the file exists before any case
  // is checked; --identity refuses a path with no file.
  std::ofstream(key) << "key";
  // The lowercase "proxyjump" row shows that the key comes out in the table's spelling while its
  // value, port and second hop included, stays as typed.
  const struct {
    const char* flag;
    std::string value;
    std::vector<std::string> arguments;
  } cases[] = {
      {"--port", "2222", {"-p", "2222"}},
      {"--port", "65535", {"-p", "65535"}},
      {"--identity", key, {"-i", key}},
      {"--ssh-option", "ProxyJump=ops@jump.example", {"-o", "ProxyJump=ops@jump.example"}},
      {"--ssh-option",
       "proxyjump=ops@10.0.0.1:2200,lk@robot-7",
       {"-o", "ProxyJump=ops@10.0.0.1:2200,lk@robot-7"}},
      {"--ssh-option",
       "StrictHostKeyChecking=accept-new",
       {"-o", "StrictHostKeyChecking=accept-new"}},
      {"--ssh-option", "UserKnownHostsFile=/dev/null", {"-o", "UserKnownHostsFile=/dev/null"}},
      {"--ssh-option", "ConnectTimeout=5", {"-o", "ConnectTimeout=5"}},
      {"--ssh-option", "IdentitiesOnly=yes", {"-o", "IdentitiesOnly=yes"}},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c.flag, c.value), c.arguments) << c.value;
}

TEST(SshOptions, RefusesWhatCouldAddOptionsOrRunCommands) {
  // Most rows differ from an accepted form in one point: 65536 is one above the highest port,
  // "022" has a leading zero, and the ProxyJump list has five hops where four are allowed.
  // "Port=22" is refused because a port is taken only through --port.
  const struct {
    const char* flag;
    const char* value;
  } cases[] = {
      {"--port", "0"},
      {"--port", "65536"},
      {"--port", "022"},
      {"--port", "22 -oProxyCommand=x"},
      {"--port", "-1"},
      {"--identity", "/no/such/key"},
      {"--identity", "-oProxyCommand=sh"},
      {"--identity", "/tmp"},  // a folder, not a key file
      {"--ssh-option", "ProxyCommand=nc %h %p"},
      {"--ssh-option", "proxycommand=sh"},
      {"--ssh-option", "LocalCommand=id"},
      {"--ssh-option", "KnownHostsCommand=id"},
      {"--ssh-option", "Match=exec id"},
      {"--ssh-option", "Port=22"},
      {"--ssh-option", "ProxyJump"},
      {"--ssh-option", "ProxyJump=ops@jump -oProxyCommand=sh"},
      {"--ssh-option", "ProxyJump=ops@jump\"x"},
      {"--ssh-option", "ProxyJump=ssh://ops@jump"},
      {"--ssh-option", "ProxyJump=-oProxyCommand=sh"},
      {"--ssh-option", "ProxyJump=ops@jump:0"},
      {"--ssh-option", "ProxyJump=ops@a,ops@b,ops@c,ops@d,ops@e"},
      {"--ssh-option", "UserKnownHostsFile=/tmp/a /tmp/b"},
      {"--ssh-option", "UserKnownHostsFile=%d/known"},
      {"--ssh-option", "StrictHostKeyChecking=ask"},
      {"--ssh-option", "ConnectTimeout=5s"},
      // push shares its own connection; a user's would outlive it.
      {"--ssh-option", "ControlPath=/tmp/x"},
      {"--ssh-option", "controlmaster=no"},
      {"--ssh-option", "ControlPersist=yes"},
  };
  for (const auto& c : cases) EXPECT_THROW(checked(c.flag, c.value), UserError) << c.value;
  // The loop above already requires this value to throw; here the message is read, which must name
  // the refused key.
  try {
    checked("--ssh-option", "ProxyCommand=nc %h %p");
  } catch (const UserError& error) {
    EXPECT_NE(std::string(error.what()).find("ProxyCommand"), std::string::npos);
  }
}

TEST(SshOptions, TellsUnreachableFromRefusedInTheClientsWords) {
  EXPECT_TRUE(says_unreachable("ssh: connect to host 127.0.0.1 port 1: Connection refused\n"));
  EXPECT_TRUE(
      says_unreachable("ssh: Could not resolve hostname robot-9: Name or service not known"));
  EXPECT_TRUE(says_unreachable("ssh: connect to host 10.1.2.3 port 22: Connection timed out\n"));
  EXPECT_TRUE(says_unreachable("ssh: connect to host 10.1.2.3 port 22: No route to host\n"));
  // In these two the robot did answer and the login or host key failed, so they must not count as
  // unreachable.
  EXPECT_FALSE(says_unreachable("lk@127.0.0.1: Permission denied (publickey).\n"));
  EXPECT_FALSE(says_unreachable("Host key verification failed.\n"));
  EXPECT_FALSE(says_unreachable(""));
}

TEST(RobotQuery, QuestionsFromTheCommandLine) {
  // 64 lowercase hex digits, the valid form. The refused variants each break one rule: 63 digits,
  // capitals, or a last character ";" with the length kept at 64.
  const std::string id(64, 'a');
  const struct {
    const char* flag;
    std::string value;
    const char* request;  // null: refused
  } cases[] = {
      {"--list", "", "list"},
      {"--keep", "3", "keep 3"},
      {"--keep", "0", nullptr},
      {"--keep", "03", nullptr},
      {"--keep", "12345", nullptr},
      {"--keep", "", nullptr},
      {"--prune", id, nullptr},  // filled below
      {"--prune", id.substr(1), nullptr},
      {"--prune", std::string(64, 'A'), nullptr},
      {"--prune", id.substr(1) + ";", nullptr},
  };
  for (const auto& c : cases) {
    std::string request;
    const bool taken =
        query_request(native_from_ascii(c.flag), native_from_ascii(c.value), request);
    // A null `request` normally means refused. The row with the full id is the exception, as its
    // text is built at run time: it is recognised by flag and value, and "prune " + id is expected
    // below.
    const bool want = c.request != nullptr || (std::string(c.flag) == "--prune" && c.value == id);
    EXPECT_EQ(taken, want) << c.flag << " " << c.value;
    // The text is compared only for an accepted question; after a refusal `request` is left
    // unchecked.
    if (taken) {
      EXPECT_EQ(request, c.request ? c.request : "prune " + id);
    }
  }
}

}  // namespace
