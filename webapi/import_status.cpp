/*
 * Holds the progress of the running import and the outcome of the last transfer under one mutex,
 * and serves both as JSON. begin resets the counts and the clock, the middle calls move the phase
 * on, and finish_ok or finish_failed stores an outcome through finish. snapshot reads everything
 * under the same lock, so a reply describes a single moment. No call checks the phase it starts
 * from, so the right order is up to the caller.
 */
#include "webapi/import_status.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <utility>

#include "webapi/json_reply.h"
#include "webapi/session_auth.h"

namespace {

// verifying must stay the last enumerator: its index 3 plus 1 equals the four names. A missing
// name stops the build, but two swapped names would not.
static_assert(std::size(kImportPhaseNames) == static_cast<std::size_t>(ImportPhase::verifying) + 1);

const char* phase_name(ImportPhase phase) {
  return kImportPhaseNames[static_cast<std::size_t>(phase)];
}

// picojson stores numbers as double, which is exact for integers up to 2^53.
picojson::value number(std::uint64_t value) { return picojson::value(static_cast<double>(value)); }

}  // namespace

void ImportStatus::begin() {
  const std::lock_guard<std::mutex> lock(mutex_);
  phase_ = ImportPhase::checking;
  // A steady clock keeps the elapsed time right when the system time is adjusted.
  started_ = std::chrono::steady_clock::now();
  sent_ = total_ = 0;
}

void ImportStatus::sending() {
  const std::lock_guard<std::mutex> lock(mutex_);
  phase_ = ImportPhase::sending;
}

// Both values replace the stored ones, so the caller passes running totals, not increments.
void ImportStatus::sent(std::uint64_t sent, std::uint64_t total) {
  const std::lock_guard<std::mutex> lock(mutex_);
  sent_ = sent;
  total_ = total;
}

void ImportStatus::verifying() {
  const std::lock_guard<std::mutex> lock(mutex_);
  phase_ = ImportPhase::verifying;
}

void ImportStatus::finish_ok(const std::string& target, const picojson::value& receipt) {
  picojson::object last;
  last[kLastOk] = picojson::value(true);
  last[kLastTarget] = picojson::value(target);
  last[kLastReceipt] = receipt;
  finish(std::move(last));
}

void ImportStatus::finish_failed(const std::string& target, const std::string& error,
                                 TransferFailure failure) {
  picojson::object last;
  last[kLastOk] = picojson::value(false);
  last[kLastTarget] = picojson::value(target);
  last[kLastError] = picojson::value(error);
  last[kLastFailure] = picojson::value(failure_name(failure));
  finish(std::move(last));
}

// The time is formatted before the lock is taken, which keeps the locked section short.
void ImportStatus::finish(picojson::object last) {
  last[kLastFinished] = picojson::value(iso8601_utc(std::chrono::system_clock::now()));
  const std::lock_guard<std::mutex> lock(mutex_);
  // The outcome and the idle phase change together, so a poll never sees an
  // import that is over without its outcome.
  last_ = picojson::value(std::move(last));
  phase_ = ImportPhase::idle;
}

// Harmless after a finish call: the phase is already idle and last_ is not touched.
void ImportStatus::end() {
  const std::lock_guard<std::mutex> lock(mutex_);
  phase_ = ImportPhase::idle;
}

picojson::object ImportStatus::snapshot() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // sent_ and total_ keep their old values after an import, so an idle snapshot reports zeros
  // instead of them.
  const bool running = phase_ != ImportPhase::idle;
  const auto elapsed = running ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started_)
                                     .count()
                               : 0;
  picojson::object body;
  body[kStatusPhase] = picojson::value(phase_name(phase_));
  body[kStatusSent] = number(running ? sent_ : 0);
  body[kStatusTotal] = number(running ? total_ : 0);
  body[kStatusElapsed] = number(static_cast<std::uint64_t>(elapsed));
  body[kStatusLast] = last_;
  return body;
}

std::string iso8601_utc(std::chrono::system_clock::time_point time) {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 borrow a day: -1 gives rest 86399 and day
  // -1, which is 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const long long z = days + 719468;
  // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
  // for negative z, so doe stays within 0 to 146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years here start in March, which puts the leap day last. For 2000-02-29, doe 146096 gives yoe
  // 399 and doy 365, so mp is 11, day 29 and month 2, and the year is 399 + 1600 + 1.
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day,
                rest / 3600, rest / 60 % 60, rest % 60);
  return text;
}

void serve_import_status(const httplib::Request& req, httplib::Response& res,
                         const std::string& token, const ImportStatus& status) {
  // Checked before the snapshot, so a refused caller learns nothing about the import.
  if (!is_session_authorization(req.get_header_value("Authorization"), token))
    return json_error(res, 403, kStaleSession);
  json_reply(res, 200, status.snapshot());
}
