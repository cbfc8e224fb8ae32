#include "transfer/workspace.h"

#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "base/crypto.h"

namespace {

const char kPrefix[] = "lumenkite-import-";
constexpr std::size_t kHexDigits = 48;

bool is_workspace_name(const std::string& name) {
  const std::string prefix = kPrefix;
  if (name.size() != prefix.size() + kHexDigits || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An empty folder may be one whose owner has not yet taken its lock.
bool may_be_setting_up(const std::filesystem::path& dir) {
  std::error_code error;
  if (!std::filesystem::is_empty(dir, error) || error) return false;
  const auto written = std::filesystem::last_write_time(dir, error);
  if (error) return true;
  return std::filesystem::file_time_type::clock::now() - written < std::chrono::minutes(1);
}

// The workspaces of this process, for a program that must end at once.
std::mutex live_mutex;
std::set<std::filesystem::path>& live_workspaces() {
  static std::set<std::filesystem::path> live;
  return live;
}

// Empties and removes one folder; never raises.
void remove_folder(const std::filesystem::path& dir, WorkspaceLock* lock) {
  // The files go before the lock, so no sweep races the removal; on Windows
  // the folder itself can only go once the lock is released.
  std::error_code ignored;
  try {
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  } catch (...) {
  }
  if (lock) lock->release();
  try {
    std::filesystem::remove_all(dir, ignored);
  } catch (...) {
  }
}

}  // namespace

ImportWorkspace::ImportWorkspace() : ImportWorkspace(kPrefix + random_hex(kHexDigits / 2)) {}

ImportWorkspace::ImportWorkspace(const std::string& name) {
  std::filesystem::path dir = user_temp_directory() / name;
  create_workspace_folder(dir);
  // Taken before any file is in it: a sweep leaves a folder with files alone
  // only while its lock is held.
  lock_.take(dir);
  dir_ = std::move(dir);
  const std::lock_guard<std::mutex> hold(live_mutex);
  try {
    live_workspaces().insert(dir_);
  } catch (...) {
    remove_folder(dir_, &lock_);
    throw;
  }
}

ImportWorkspace::~ImportWorkspace() {
  // A folder that cannot be removed stays behind; the import keeps its own
  // result.
  const std::lock_guard<std::mutex> hold(live_mutex);
  live_workspaces().erase(dir_);
  remove_folder(dir_, &lock_);
}

void remove_live_workspaces() {
  const std::lock_guard<std::mutex> hold(live_mutex);
  for (const std::filesystem::path& dir : live_workspaces()) remove_folder(dir, nullptr);
  live_workspaces().clear();
}

void remove_abandoned_workspaces() {
  try {
    std::error_code error;
    const std::filesystem::path temp = user_temp_directory();
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
      if (is_workspace_name(entry.path().filename().string())) found.push_back(entry.path());
    }
    for (const std::filesystem::path& dir : found) {
      // No owner ever comes back for a folder once it let go of it.
      if (!is_own_folder(dir) || may_be_setting_up(dir) || workspace_in_use(dir)) continue;
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } catch (...) {
    // A sweep is a courtesy; the import goes on without it.
  }
}
