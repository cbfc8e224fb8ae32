#include <unistd.h>

#include "base/peer_user.h"
#include "base/platform.h"

namespace {

// Far above any machine's loopback connections (about 150 bytes a row).
constexpr std::size_t kSocketTableLimit = 64 * 1024 * 1024;

}  // namespace

PeerUser peer_user(const Endpoint& local, const Endpoint& remote) {
  for (int attempt = 0;; ++attempt) {
    std::vector<SocketRow> rows;
    bool readable = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::string text;
      if (!read_regular_file(table, kSocketTableLimit, text)) continue;
      readable = true;
      for (SocketRow& row : parse_proc_net_tcp(text)) rows.push_back(std::move(row));
    }
    if (!readable) return PeerUser::unknown;
    // The kernel writes the table a page at a time; a row that moves between
    // two reads can be missed, so a peer not found is looked for once more.
    if (attempt == 0 && find_row(rows, remote, local) == nullptr) continue;
    return decide_by_uid(rows, local, remote, ::geteuid());
  }
}
