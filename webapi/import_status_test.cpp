/*
 * Checks the UTC formatter against fixed instants, then walks one status object through a failed
 * import and a refused form. Blocks open and close the scope object, so its constructor and
 * destructor take part as they would in an import. State is read back only through snapshot.
 */
#include "webapi/import_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// The key is spelled out instead of using kStatusPhase, so a changed member name fails here.
std::string phase_of(const ImportStatus& status) {
  return picojson::value(status.snapshot()).get("phase").to_str();
}

}  // namespace

TEST(Iso8601Utc, Table) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},   // a leap day of a year divisible by 400
      {4107542399, "2100-02-28T23:59:59Z"},  // and 2100 has none
      {1798201385, "2026-12-25T12:23:05Z"},
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso8601_utc(system_clock::time_point(seconds(c.seconds))), c.text) << c.seconds;
  }
}

TEST(ImportStatus, PhasesProgressAndTheLastOutcome) {
  ImportStatus status;
  picojson::value idle(status.snapshot());
  // picojson keeps an object's members in a std::map, so they serialize in name order.
  EXPECT_EQ(idle.serialize(),
            "{\"elapsed_ms\":0,\"last\":null,\"phase\":\"idle\",\"sent\":0,\"total\":0}");
  {
    const ImportStatusScope running(status);
    EXPECT_EQ(phase_of(status), "checking");
    status.sending();
    status.sent(4096, 10240);
    const picojson::value sending(status.snapshot());
    EXPECT_EQ(sending.get("phase").to_str(), "sending");
    EXPECT_EQ(sending.get("sent").get<double>(), 4096);
    EXPECT_EQ(sending.get("total").get<double>(), 10240);
    status.verifying();
    EXPECT_EQ(phase_of(status), "verifying");
    // The phase must be idle before the scope closes; the destructor's end call then has to leave
    // the outcome alone.
    status.finish_failed("pi@robot.local", "message", TransferFailure::link);
    EXPECT_EQ(phase_of(status), "idle");
  }
  const picojson::value after(status.snapshot());
  // 4096 was reported while sending, but an idle snapshot shows zero.
  EXPECT_EQ(after.get("sent").get<double>(), 0);
  const picojson::value& last = after.get("last");
  EXPECT_FALSE(last.get("ok").get<bool>());
  EXPECT_EQ(last.get("error").to_str(), "message");
  EXPECT_EQ(last.get("failure").to_str(), "link");
  EXPECT_EQ(last.get("target").to_str(), "pi@robot.local");

  // A refused form ends the import without touching the last outcome.
  { const ImportStatusScope refused(status); }
  EXPECT_EQ(picojson::value(status.snapshot()).get("last").serialize(), last.serialize());
}
