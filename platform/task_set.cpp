/*
 * Implements the semaphore permits, the thread-per-task set, a fixed worker pool and thread
 * priority lowering that the header's templates build on. `Semaphore::acquire` hands out a
 * `Permit` holding a shared reference to the semaphore, and the permit's `release` calls
 * `give_back`, which lowers `m_taken` and frees the count. `TaskSet::spawn` calls `reap_finished`
 * before adding a task, and `join_all` joins whatever is left. `BlockingPool` workers sleep on one
 * condition variable and take jobs from a locked queue until it is empty and the pool is stopping.
 */
#include "platform/task_set.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorna {

Permit& Permit::operator=(Permit&& other) noexcept
{
    // Without this check a self-move would give the permit back and then leave this handle empty.
    if (this != &other) {
        release();
        m_semaphore = std::move(other.m_semaphore);
    }
    return *this;
}

void Permit::release() noexcept
{
    if (m_semaphore) {
        m_semaphore->give_back();
        // Resetting after giving back is what makes a second `release` do nothing.
        m_semaphore.reset();
    }
}

std::shared_ptr<Semaphore> Semaphore::create(std::size_t permits)
{
    // The counting semaphore needs a start count no greater than its maximum, so for example
    // create(2'000'000) gets 1'048'576 permits.
    return std::shared_ptr<Semaphore>(new Semaphore(std::min(permits, MAX_PERMITS)));
}

Permit Semaphore::acquire()
{
    // Only a caller that blocks counts as waiting.
    if (!m_semaphore.try_acquire()) {
        // `m_taken` rises only after the permit is in hand, so both counters may lag the semaphore
        // for a moment.
        m_waiting.fetch_add(1);
        m_semaphore.acquire();
        m_waiting.fetch_sub(1);
    }
    m_taken.fetch_add(1);
    return Permit(shared_from_this());
}

void Semaphore::give_back() noexcept
{
    m_taken.fetch_sub(1);
    m_semaphore.release();
}

void lower_this_thread_priority(int steps)
{
    // On Linux a nice value is the thread's own: the process's other threads keep theirs.
    constexpr int LOWEST_PRIORITY = 19;
    const auto thread = static_cast<id_t>(::gettid());
    // getpriority may return -1 as a real nice value, so errno is cleared and checked to tell that
    // from a failure.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) {
        return;
    }
    (void)::setpriority(PRIO_PROCESS, thread, std::min(now + steps, LOWEST_PRIORITY));
}

TaskSet::~TaskSet() { join_all(); }

std::size_t TaskSet::join_all()
{
    std::vector<Entry> tasks;
    {
        std::lock_guard lock(m_mutex);
        // The threads are joined after the lock is let go, so a task may still call `spawn` or
        // `pending` meanwhile.
        tasks.swap(m_tasks);
    }
    for (auto& entry : tasks) {
        if (entry.thread.joinable()) {
            entry.thread.join();
        }
    }
    return m_failures->load();
}

std::size_t TaskSet::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

void TaskSet::reap_finished()
{
    std::vector<Entry> finished;
    {
        std::lock_guard lock(m_mutex);
        // `done` is the runner's last store, so a task counted as finished has run its body and
        // dropped what it owned.
        auto split = std::stable_partition(m_tasks.begin(), m_tasks.end(), [](const Entry& entry) { return !entry.done->load(); });
        std::move(split, m_tasks.end(), std::back_inserter(finished));
        m_tasks.erase(split, m_tasks.end());
    }
    // A finished task's thread is at its very end; joining it frees its stack at once.
    for (auto& entry : finished) {
        if (entry.thread.joinable()) {
            entry.thread.join();
        }
    }
}

BlockingPool::BlockingPool(std::size_t threads)
{
    // At least one worker, so queued jobs always run.
    const std::size_t count = std::max<std::size_t>(threads, 1);
    m_threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

BlockingPool::~BlockingPool()
{
    {
        std::lock_guard lock(m_mutex);
        // Setting the flag under the lock means a worker cannot check it and then miss the
        // wake-up.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
}

void BlockingPool::enqueue(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void BlockingPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // A worker returns only on an empty queue, so on stopping the jobs already queued
            // still all run first.
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A packaged task keeps its job's exception for the waiter; nothing escapes here.
        try {
            job();
        } catch (...) {
        }
    }
}

BlockingPool& blocking_pool()
{
    // For example, 0 (unknown) gives 2 threads and 16 gives 8.
    static BlockingPool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
    return pool;
}

} // namespace vorna
