/*
 * Tests the table parser and both decisions on fixed data, so neither a real connection nor
 * Windows is needed. The uid tests parse kernel text into rows first and then ask about peers of
 * one server endpoint. The process tests build their rows directly and use a small map in place of
 * the system's answers. Tests that read addresses from the kernel text are skipped on hosts of the
 * other byte order, where the same digits mean other addresses.
 */
#include "base/peer_user.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// As a little-endian kernel prints them: our server on 127.0.0.1:8080, our
// accepted socket (uid 0) and its peers at 54321 (uid 65534), 54322 (closed,
// in time-wait), 54323 (an IPv6 socket of uid 1000) and 54324 from
// 127.0.0.2 (uid 0); an IPv6-only socket on ::1 that cannot be a peer.
const char kTcp[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "20718 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 "
    "30001 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "30002 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:D432 0100007F:1F90 06 00000000:00000000 03:00001770 00000000     0        0 "
    "0 3 0000000000000000\n"
    "   4: 0200007F:D434 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 "
    "30005 1 0000000000000000 20 4 30 10 -1\n";
// In the first row the third address word is FFFF0000, stored on a little-endian host as 00 00 ff
// ff, which ends the IPv4-mapped prefix. The second row lacks that prefix.
const char kTcp6[] =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:D433 0000000000000000FFFF00000100007F:1F90 01 "
    "00000000:00000000 00:00000000 00000000  1000        0 30004 1 0000000000000000 20 4 0 10 -1\n"
    "   1: 00000000000000000000000001000000:1F90 00000000000000000000000001000000:D435 01 "
    "00000000:00000000 00:00000000 00000000     0        0 30006 1 0000000000000000 20 4 0 10 -1\n";

// Looks at the first byte in memory of a 16-bit 1: it is 1 when the low byte comes first and 0
// otherwise.
bool little_endian() {
  const std::uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// The order matters to the tests that use indexes: the IPv4 rows are 0 to 4, and the one
// IPv4-mapped row follows as 5.
std::vector<SocketRow> fixture_rows() {
  std::vector<SocketRow> rows = parse_proc_net_tcp(kTcp);
  for (const SocketRow& row : parse_proc_net_tcp(kTcp6)) rows.push_back(row);
  return rows;
}

// Port 8080 is 1F90 in the tables above.
const Endpoint kServer{"127.0.0.1", 8080};

}  // namespace

TEST(ProcNetTcp, ReadsEndpointsOwnersAndInodes) {
  if (!little_endian()) GTEST_SKIP() << "the fixture is a little-endian kernel's text";
  const std::vector<SocketRow> rows = fixture_rows();
  // The header lines and the IPv6-only row give none.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].local, kServer);
  // A listening socket has no peer, so its remote end is all zeros; the parser keeps it as a row
  // like the others.
  EXPECT_EQ(rows[0].remote, (Endpoint{"0.0.0.0", 0}));
  EXPECT_EQ(rows[2].local, (Endpoint{"127.0.0.1", 54321}));
  EXPECT_EQ(rows[2].remote, kServer);
  EXPECT_EQ(rows[2].owner, 65534u);
  EXPECT_TRUE(rows[2].owned);
  // The uid column of this row is 0, like that of a real owner; only the inode shows that no
  // process holds the socket.
  EXPECT_FALSE(rows[3].owned);
  EXPECT_EQ(rows[4].local, (Endpoint{"127.0.0.2", 54324}));
  // The mapped IPv6 address must come out as plain dotted text, or it would never equal an IPv4
  // endpoint.
  EXPECT_EQ(rows[5].local, (Endpoint{"127.0.0.1", 54323}));
  EXPECT_EQ(rows[5].owner, 1000u);
}

TEST(ProcNetTcp, SkipsLinesThatAreNoRows) {
  // In order: no line at all, too few fields, a uid that is no number, port 0x10000 (65536, one
  // too large), a digit that is not hex, and an address of six digits. None of them depends on the
  // byte order, so this test runs on every host.
  const char* const texts[] = {
      "",
      "   0: 0100007F:1F90\n",
      "   0: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000 x 0 1\n",
      "   0: 0100007F:10000 0100007F:D431 01 00000000:00000000 00:00000000 00000000 0 0 1\n",
      "   0: 0100007G:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000 0 0 1\n",
      "   0: 00007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000 0 0 1\n",
  };
  for (const char* text : texts) EXPECT_TRUE(parse_proc_net_tcp(text).empty()) << text;
}

TEST(PeerUserByUid, TheRowOfThePeersEndDecides) {
  if (!little_endian()) GTEST_SKIP() << "the fixture is a little-endian kernel's text";
  const std::vector<SocketRow> rows = fixture_rows();
  struct Case {
    const char* label;
    Endpoint peer;
    std::uint64_t our_uid;
    PeerUser expected;
  };
  // Our own socket's row has uid 0 too: only the peer's row may count.
  const Case cases[] = {
      {"another user", {"127.0.0.1", 54321}, 0, PeerUser::other},
      {"the same user", {"127.0.0.1", 54321}, 65534, PeerUser::same},
      {"closed, no process holds it", {"127.0.0.1", 54322}, 0, PeerUser::other},
      {"IPv6 socket of ours", {"127.0.0.1", 54323}, 1000, PeerUser::same},
      {"IPv6 socket of another", {"127.0.0.1", 54323}, 0, PeerUser::other},
      {"from 127.0.0.2", {"127.0.0.2", 54324}, 0, PeerUser::same},
      {"same port, other address", {"127.0.0.2", 54321}, 65534, PeerUser::other},
      {"no row", {"127.0.0.1", 54399}, 0, PeerUser::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_by_uid(rows, kServer, c.peer, c.our_uid), c.expected) << c.label;
  }
}

TEST(PeerUserByProcess, ThePeersProcessMustRunAsUs) {
  const std::uint64_t our_pid = 100;
  // What opening each process's token would say; absent: it cannot be opened.
  const std::map<std::uint64_t, bool> runs_as_us = {{200, true}, {300, false}};
  // Records which processes the decision asks about, for the check at the end of each case.
  std::vector<std::uint64_t> asked;
  // Process 400 is not in the map, so it stands for one whose token cannot be read.
  const auto lookup = [&](std::uint64_t pid) -> std::optional<bool> {
    asked.push_back(pid);
    const auto it = runs_as_us.find(pid);
    if (it == runs_as_us.end()) return std::nullopt;
    return it->second;
  };
  // Process 0 makes a row unowned, as the rules for the Windows table have it.
  const auto row = [](int from, int to, std::uint64_t pid) {
    return SocketRow{{"127.0.0.1", from}, {"127.0.0.1", to}, pid, pid != 0};
  };
  // With the server on 8080, row(8080, 50000, ...) is our end and row(50000, 8080, ...) the
  // peer's.
  const Endpoint peer{"127.0.0.1", 50000};
  struct Case {
    const char* label;
    std::vector<SocketRow> rows;
    PeerUser expected;
  };
  // Our own row separates unknown from other: unowned, it gives unknown even if the peer's row
  // names process 300. An unowned row of a different connection, such as 8080 to 50001, must not
  // have that effect.
  const Case cases[] = {
      {"same user", {row(8080, 50000, our_pid), row(50000, 8080, 200)}, PeerUser::same},
      {"another user", {row(8080, 50000, our_pid), row(50000, 8080, 300)}, PeerUser::other},
      {"token cannot be read", {row(8080, 50000, our_pid), row(50000, 8080, 400)}, PeerUser::other},
      {"our own process", {row(8080, 50000, our_pid), row(50000, 8080, our_pid)}, PeerUser::same},
      {"peer's row of process 0",
       {row(8080, 50000, our_pid), row(50000, 8080, 0)},
       PeerUser::other},
      {"no row of the peer's", {row(8080, 50000, our_pid), row(50001, 8080, 200)}, PeerUser::other},
      {"no row of ours", {row(50000, 8080, 200)}, PeerUser::other},
      {"a table of process 0 only", {row(8080, 50000, 0), row(50000, 8080, 0)}, PeerUser::unknown},
      {"our row of process 0", {row(8080, 50000, 0), row(50000, 8080, 300)}, PeerUser::unknown},
      {"other rows of process 0",
       {row(8080, 50001, 0), row(8080, 50000, our_pid), row(50000, 8080, 0)},
       PeerUser::other},
  };
  for (const Case& c : cases) {
    // The lookup appends to this list by reference, so it is emptied to keep the cases apart.
    asked.clear();
    EXPECT_EQ(decide_by_process(c.rows, kServer, peer, our_pid, lookup), c.expected) << c.label;
    // Our own process must be recognised by its id alone; the map has no entry for 100, so asking
    // would give other.
    for (std::uint64_t pid : asked) EXPECT_NE(pid, our_pid) << c.label;
  }
}
