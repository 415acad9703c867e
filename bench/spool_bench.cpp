// spool::enqueue against raw SQLite doing the same work: create the folder,
// open the database with the same flags, busy timeout, write-ahead journal,
// the four schema statements, the insert, close, and the marker file. Each
// call opens its own connection, as the spool does.
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"
#include "store/spool.h"

namespace {

namespace fs = std::filesystem;

namespace schema = qor::spool::schema;

// The spool's own schema strings, so the raw path runs the same statements in the same order.
const char* const kSchema[] = {schema::kCreateMessages, schema::kAddDelivered, schema::kAddDeferred,
                               schema::kCreateWanSeen};

const std::string kBody =
    "\r<EVENT type=\"notice\" from=\"bench\">a message of ordinary length</EVENT>";

// A fresh folder for one benchmark's shell.
fs::path shell_dir(const char* name) {
  // The pid keeps concurrent runs apart. Removing the folder first drops anything left under the
  // same name.
  fs::path dir = fs::temp_directory_path() / ("qor-spool-bench-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  return dir;
}

bool raw_enqueue(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  sqlite3* db = nullptr;
  const std::string file = (dir / "spool.db").string();
  if (sqlite3_open_v2(file.c_str(), &db, schema::kOpenFlags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed here.
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_extended_result_codes(db, 1);
  // Waits up to 5000 ms on a locked database instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  bool ok = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const char* sql : kSchema) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  ok = ok && sqlite3_prepare_v2(db, schema::kInsertMessage, -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) {
    // Parameters 1 to 4 of kInsertMessage are bound to "bench", the body, the current Unix time in
    // seconds, and 0. SQLITE_TRANSIENT makes SQLite copy the text.
    sqlite3_bind_text(stmt, 1, "bench", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, kBody.data(), static_cast<int>(kBody.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3,
                       std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    sqlite3_bind_int64(stmt, 4, 0);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
  }
  // Runs on every path after a successful open, including a failed prepare, where stmt is null and
  // finalize does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  // The marker file is created only after the insert succeeds.
  if (ok) std::ofstream(dir / ".has-messages", std::ios::trunc);
  return ok;
}

void SpoolEnqueue(benchmark::State& state) {
  const fs::path dir = shell_dir("spool");
  for (auto _ : state) {
    // Every iteration adds a row to the same database in `dir`, so the table grows over the run.
    if (!qor::spool::enqueue(dir, "bench", kBody).ok()) state.SkipWithError("enqueue failed");
  }
  fs::remove_all(dir);
}

void RawSqlite(benchmark::State& state) {
  const fs::path dir = shell_dir("raw");
  for (auto _ : state) {
    if (!raw_enqueue(dir)) state.SkipWithError("raw enqueue failed");
  }
  fs::remove_all(dir);
}

BENCHMARK(SpoolEnqueue)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using qor::bench::Ratio;
  const int status = qor::bench::run_and_print_ratios(
      argc, argv,
      {Ratio{"spool enqueue / raw SQLite (throughput)", "RawSqlite", "SpoolEnqueue", ">= 0.95"}});
  // Each benchmark removed only its own folder, so this removes the per-pid parent folder.
  fs::remove_all(fs::temp_directory_path() / ("qor-spool-bench-" + std::to_string(getpid())));
  return status;
}
