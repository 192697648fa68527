// The team of threads of a run: task hand-out, barriers and progress marks.
// Waits spin a while (the waits within a solve are short), then give the core
// away; between tasks an idle member sleeps until the next one.
#include "solver/thread_team.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AQX2D_PAUSE() _mm_pause()
#else
#define AQX2D_PAUSE() ((void)0)
#endif

namespace aqx2d {

namespace {

// Checks before a wait starts to pause between them, and before it gives
// the core away.
constexpr int CHECKS_BEFORE_PAUSE = 256;
constexpr int SPINS_BEFORE_YIELD = 4000;
// Spins before an idle member sleeps until the next task.
constexpr int SPINS_BEFORE_SLEEP = 20000;

// Spins (then yields) until `ready` holds.
template <class Ready>
inline void wait_until(Ready ready) {
  for (int k = 0; !ready(); ++k) {
    if (k < CHECKS_BEFORE_PAUSE) {
      continue;
    } else if (k < SPINS_BEFORE_YIELD) {
      AQX2D_PAUSE();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

ThreadTeam::ThreadTeam(Int size) : size_(size < 1 ? 1 : size), slots_(new Slot[std::size_t(size_)]) {
  threads_.reserve(std::size_t(size_ - 1));
  for (Int member = 1; member < size_; ++member) threads_.emplace_back([this, member] { serve(member); });
}

ThreadTeam::~ThreadTeam() {
  stopping_ = true;
  task_number_.fetch_add(1, std::memory_order_release);
  task_number_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadTeam::barrier() {
  if (size_ == 1) return;
  const std::uint32_t passed = passed_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) == std::uint32_t(size_ - 1)) {
    arrived_.store(0, std::memory_order_relaxed);
    passed_.store(passed + 1, std::memory_order_release);
    return;
  }
  wait_until([&] { return passed_.load(std::memory_order_acquire) != passed; });
}

std::int64_t ThreadTeam::wait_progress(Int member, std::int64_t mark) {
  const std::atomic<std::int64_t>& p = slots_[std::size_t(member)].progress;
  std::int64_t reached = p.load(std::memory_order_acquire);
  wait_until([&] { return reached >= mark || (reached = p.load(std::memory_order_acquire)) >= mark; });
  return reached;
}

void ThreadTeam::run_task(TaskFunction function, void* task) {
  function_ = function;
  task_ = task;
  if (size_ > 1) {
    task_number_.fetch_add(1, std::memory_order_release);
    task_number_.notify_all();
  }
  function(task, 0);
  barrier();  // every member has ended the task
}

void ThreadTeam::serve(Int member) {
  std::uint32_t seen = 0;
  for (;;) {
    for (int k = 0; task_number_.load(std::memory_order_acquire) == seen; ++k) {
      if (k < SPINS_BEFORE_SLEEP) {
        AQX2D_PAUSE();
      } else {
        task_number_.wait(seen, std::memory_order_acquire);
      }
    }
    seen = task_number_.load(std::memory_order_acquire);
    if (stopping_) return;
    function_(task_, member);
    barrier();
  }
}

}  // namespace aqx2d
