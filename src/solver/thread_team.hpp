// The threads of a run started with --threads K: a team created once at the
// start-up, whose members run one task together, meet at barriers and tell
// each other how far they have gone. Nothing is allocated once it stands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/types.hpp"

namespace aqx2d {

class ThreadTeam {
 public:
  // Starts `size` - 1 threads; the caller is member 0. A size of 1 starts none.
  explicit ThreadTeam(Int size);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  Int size() const { return size_; }

  // Runs task(member) on every member 0..size-1, the caller taking member 0,
  // and returns when all of them have ended. A task meets the others only
  // through barrier() and the progress marks; it must not throw.
  template <class Task>
  void run(Task& task) {
    run_task(&call<Task>, &task);
  }

  // Within a task: waits until every member has reached it; whatever a
  // member wrote before it, every member may read after it.
  void barrier();

  // Within a task: member `member` has come as far as `mark` (marks only grow).
  void set_progress(Int member, std::int64_t mark) { slots_[std::size_t(member)].progress.store(mark, std::memory_order_release); }

  // Within a task: waits until member `member` has come as far as `mark`;
  // what it wrote before that mark may be read after. Returns the mark it
  // has reached (`mark` or more).
  std::int64_t wait_progress(Int member, std::int64_t mark);

  // The most members a team has.
  static constexpr Int MAX_SIZE = 256;

 private:
  using TaskFunction = void (*)(void*, Int);
  template <class Task>
  static void call(void* task, Int member) {
    (*static_cast<Task*>(task))(member);
  }
  void run_task(TaskFunction function, void* task);
  void serve(Int member);

  struct alignas(64) Slot {
    std::atomic<std::int64_t> progress{0};
  };

  Int size_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<std::uint32_t> arrived_{0};
  alignas(64) std::atomic<std::uint32_t> passed_{0};  // barriers passed
  alignas(64) std::atomic<std::uint32_t> task_number_{0};
  TaskFunction function_ = nullptr;
  void* task_ = nullptr;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace aqx2d
