// GET /api/import-status: what the running import is doing and how the last
// transfer of this run ended, so a page reloaded mid-import loses nothing.
#pragma once

#include <httplib.h>
#include <picojson.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "transfer/transfer_error.h"

enum class ImportPhase { idle, checking, sending, verifying };
// Each phase's name in the snapshot, in the enum's order; the build reads the
// list for the import page.
inline constexpr const char* kImportPhaseNames[] = {"idle", "checking", "sending", "verifying"};

// The snapshot's members, and those of its "last"; the build reads these lines
// for the import page.
inline constexpr char kStatusPhase[] = "phase";
inline constexpr char kStatusSent[] = "sent";
inline constexpr char kStatusTotal[] = "total";
inline constexpr char kStatusElapsed[] = "elapsed_ms";
inline constexpr char kStatusLast[] = "last";
inline constexpr char kLastOk[] = "ok";
inline constexpr char kLastTarget[] = "target";
inline constexpr char kLastReceipt[] = "receipt";
inline constexpr char kLastError[] = "error";
inline constexpr char kLastFailure[] = "failure";
inline constexpr char kLastFinished[] = "finished";

// Shared by the import and the status route. Every call takes the status's
// own short lock, never the import gate, so the route answers at once.
class ImportStatus {
 public:
  // An import holds the gate and reads its form.
  void begin();
  // The selection was accepted; the archive is written and sent next.
  void sending();
  void sent(std::uint64_t sent, std::uint64_t total);
  void verifying();
  // The transfer ended: the outcome becomes "last" and the phase idle.
  void finish_ok(const std::string& target, const picojson::value& receipt);
  void finish_failed(const std::string& target, const std::string& error, TransferFailure failure);
  // Idle again without a transfer outcome (a refused form, say); keeps "last".
  void end();

  // {"elapsed_ms", "last", "phase", "sent", "total"}.
  picojson::object snapshot() const;

 private:
  void finish(picojson::object last);

  mutable std::mutex mutex_;
  ImportPhase phase_ = ImportPhase::idle;
  std::chrono::steady_clock::time_point started_{};
  std::uint64_t sent_ = 0;
  std::uint64_t total_ = 0;
  picojson::value last_;  // null until a transfer has ended
};

// Sets the phase back to idle when the import's scope ends, on every way out.
class ImportStatusScope {
 public:
  explicit ImportStatusScope(ImportStatus& status) : status_(status) { status_.begin(); }
  ImportStatusScope(const ImportStatusScope&) = delete;
  ImportStatusScope& operator=(const ImportStatusScope&) = delete;
  ~ImportStatusScope() { status_.end(); }

 private:
  ImportStatus& status_;
};

// A time as ISO 8601 in UTC to the second, e.g. "2026-12-20T14:03:05Z".
std::string iso8601_utc(std::chrono::system_clock::time_point time);

// The route: the same bearer token as the import (403 otherwise), then 200
// with the snapshot.
void serve_import_status(const httplib::Request& req, httplib::Response& res,
                         const std::string& token, const ImportStatus& status);
