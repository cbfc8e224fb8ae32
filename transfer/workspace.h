// A private folder for the files of one import, removed when the import ends.
// Its owner keeps a lock on it while it lives, so a folder left by a program
// that was killed can be told from one in use and swept at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Held by a workspace's owner: POSIX flock on the folder, Windows a handle
// to it that shares no deletion. Released by the process's end too.
class WorkspaceLock {
 public:
  WorkspaceLock() = default;
  ~WorkspaceLock() { release(); }
  WorkspaceLock(const WorkspaceLock&) = delete;
  WorkspaceLock& operator=(const WorkspaceLock&) = delete;
  // Takes the lock on `dir`; false when it cannot be had.
  bool take(const std::filesystem::path& dir);
  void release();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

class ImportWorkspace {
 public:
  // Creates "lumenkite-import-" + 48 random hex digits in the user's temporary
  // directory. Raises "无法创建本机会话。", "不能创建本次导入的临时目录。" or the
  // file-system errors for "temp_directory_path" and "create_directory".
  ImportWorkspace();
  // The same with a chosen folder name instead of a random one (for tests).
  explicit ImportWorkspace(const std::string& name);
  // Removes the folder with everything in it; never raises.
  ~ImportWorkspace();
  ImportWorkspace(const ImportWorkspace&) = delete;
  ImportWorkspace& operator=(const ImportWorkspace&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  WorkspaceLock lock_;
};

// Removes every workspace this process holds, for a program that ends at
// once (a stop signal while no transfer runs), before it ends; the lock goes
// with the process. Never raises.
void remove_live_workspaces();

// Windows: the file goes once the last handle to it closes (the client's
// inherited one included), however the program ends; others who open it must
// share deletion. POSIX: nothing; a sweep at the next start takes what a
// killed program left.
class RemovedOnClose {
 public:
  explicit RemovedOnClose(const std::filesystem::path& file);
  ~RemovedOnClose();
  RemovedOnClose(const RemovedOnClose&) = delete;
  RemovedOnClose& operator=(const RemovedOnClose&) = delete;

 private:
  [[maybe_unused]] std::intptr_t handle_ = -1;  // Windows only
};

// Removes this user's "lumenkite-import-*" folders in the temporary directory
// whose owner has ended (a killed program's); a live one is never touched,
// nor a folder just being set up (empty, less than a minute old). Never raises.
void remove_abandoned_workspaces();

// Platform layer (workspace_posix.cpp, workspace_win32.cpp).

// The user's temporary directory; it exists and is a directory. Otherwise
// raises the file-system error for "temp_directory_path".
std::filesystem::path user_temp_directory();

// True for a folder of this user's own, not a link.
bool is_own_folder(const std::filesystem::path& dir);

// True while some process holds the folder's WorkspaceLock, or when that
// cannot be told.
bool workspace_in_use(const std::filesystem::path& dir);

// Creates this one folder, never its parent. Raises "不能创建本次导入的临时目录。"
// when something of that name exists, else the file-system error for
// "create_directory" with the path and the system's reason.
void create_workspace_folder(const std::filesystem::path& dir);
