#pragma once
// Helpers shared by the store tests: a private home with ~/.quor handed to the stores, a UTC time
// builder and direct SQL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/home.hpp"
#include "core/record_form.hpp"
#include "core/sqlite.hpp"
#include "core/state_registry.hpp"
#include "core/time.hpp"
#include "stores/conversations.hpp"
#include "stores/day_notes.hpp"
#include "stores/memory_store.hpp"
#include "stores/training_log.hpp"
#include "support/fake_clock.hpp"
#include "support/testkit.hpp"

namespace quor::stores::testing {

// A command's answer as its row writes it (keys in ascending order, as the stores write them), so
// the checks read its keys.
template <class R>
core::Result<json> form_of(const core::Result<R>& result) {
  if (!result) return core::fail(result.error());
  return json(core::form_value(*result));
}

namespace fs = std::filesystem;

// A UTC wall-clock time as a time point.
inline core::SystemTime at_utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// A file of `head`, a hole up to `size` bytes (it reads as NUL bytes and takes no disk), then
// `tail`: for files past a read cap without writing them out.
inline void write_sparse(const fs::path& path, const std::string& head, off_t size, const std::string& tail) {
  testkit::write_file(path, head);
  ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size())) << path;
  ::close(fd);
}

// Past the stores' 64 MiB read cap.
inline constexpr off_t kPastTheCap = off_t{70} << 20;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(quor()); }

  fs::path quor() const { return home_.path() / ".quor"; }
  MemoryStore& memory() { return *memory_; }
  ConversationStore& conversations() { return *conversations_; }
  DayNotes& notes_store() { return *notes_; }
  TrainingData& training() { return *training_; }
  // The stores as the set-up hook binds them, for tests that go through the command rows.
  void bind_stores(core::StateRegistry& states) {
    states.add(memory_);
    states.add(conversations_);
    states.add(notes_);
    states.add(training_);
  }

  // A connection of the test's own, to seed and inspect what the store wrote.
  core::Database open(const std::string& file) {
    auto db = core::Database::open((quor() / file).string());
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
    return std::move(*db);
  }

  void sql(const std::string& file, const std::string& statement) {
    auto db = open(file);
    auto r = db.exec(statement);
    ASSERT_TRUE(r.has_value()) << r.error().message << " in " << statement;
  }

  std::int64_t count(const std::string& file, const std::string& query) {
    auto db = open(file);
    auto st = db.prepare(query);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row);
    return st->column_int64(0);
  }

  testkit::TempDir home_;
  std::shared_ptr<MemoryStore> memory_ = std::make_shared<MemoryStore>(core::data_dir_in(home_.path()));
  std::shared_ptr<ConversationStore> conversations_ =
      std::make_shared<ConversationStore>(core::data_dir_in(home_.path()));
  std::shared_ptr<DayNotes> notes_ = std::make_shared<DayNotes>(core::data_dir_in(home_.path()));
  std::shared_ptr<TrainingData> training_ =
      std::make_shared<TrainingData>(home_.path(), core::data_dir_in(home_.path()));
};

}  // namespace quor::stores::testing
