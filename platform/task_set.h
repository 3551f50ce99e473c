#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorna {

class Semaphore;

/// One permit of a `Semaphore`, given back when the handle ends (or on `release`). Holds a
/// shared reference, so the semaphore outlives every permit taken from it.
class Permit {
public:
    Permit() = default;
    Permit(Permit&& other) noexcept : m_semaphore(std::move(other.m_semaphore)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    /// Gives the permit back now; a second call does nothing.
    void release() noexcept;
    [[nodiscard]] bool held() const { return m_semaphore != nullptr; }

private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<Semaphore> semaphore) : m_semaphore(std::move(semaphore)) {}
    std::shared_ptr<Semaphore> m_semaphore;
};

/// A counting semaphore shared by reference counting. It is never closed: waiting for a
/// permit cannot fail.
class Semaphore : public std::enable_shared_from_this<Semaphore> {
public:
    /// The most permits one semaphore can hold.
    static constexpr std::size_t MAX_PERMITS = 1u << 20;

    /// A semaphore with `permits` permits (at most `MAX_PERMITS`; callers check the range).
    static std::shared_ptr<Semaphore> create(std::size_t permits);

    /// Waits until a permit is free and takes it.
    Permit acquire();

    /// How many callers are blocked in `acquire` right now (for tests and diagnostics).
    [[nodiscard]] std::size_t waiting() const { return m_waiting.load(); }

    /// How many permits are taken right now.
    [[nodiscard]] std::size_t taken() const { return m_taken.load(); }

private:
    friend class Permit;
    explicit Semaphore(std::size_t permits) : m_semaphore(static_cast<std::ptrdiff_t>(permits)) {}
    void give_back() noexcept;

    std::counting_semaphore<static_cast<std::ptrdiff_t>(MAX_PERMITS)> m_semaphore;
    std::atomic<std::size_t> m_waiting{0};
    std::atomic<std::size_t> m_taken{0};
};

/// A set of tasks, each on its own thread. A task that throws ends like a failed task: the
/// exception is dropped and counted, nothing else happens. The owner waits with `join_all`;
/// the destructor waits too.
class TaskSet {
public:
    TaskSet() = default;
    ~TaskSet();
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    /// Starts `body` (moved in, so it may own move-only values such as a `Permit`) on a new
    /// thread. When no thread can be started, the body runs on the caller's thread instead.
    template <typename F>
    void spawn(F&& body)
    {
        reap_finished();
        using Body = std::decay_t<F>;
        auto slot = std::make_shared<std::optional<Body>>(std::forward<F>(body));
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto runner = [slot, done, failures = m_failures]() {
            if (slot->has_value()) {
                // The body (and whatever it owns) ends before the task counts as done.
                Body local = std::move(**slot);
                slot->reset();
                try {
                    local();
                } catch (...) {
                    failures->fetch_add(1);
                }
            }
            done->store(true);
        };
        try {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(Entry{std::jthread(runner), done});
        } catch (const std::exception&) {
            // No thread could be started (or recorded): run the body here. When the thread did
            // start, the slot is empty by the time this runs or is emptied by the thread.
            runner();
        }
    }

    /// Waits until every spawned task has ended. Returns how many tasks ended by throwing
    /// since the set was made.
    std::size_t join_all();

    /// Tasks spawned and not yet joined.
    [[nodiscard]] std::size_t pending() const;

private:
    struct Entry {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_finished();

    mutable std::mutex m_mutex;
    std::vector<Entry> m_tasks;
    std::shared_ptr<std::atomic<std::size_t>> m_failures = std::make_shared<std::atomic<std::size_t>>(0);
};

/// Lowers the scheduling priority of the calling thread by `steps` (its nice value that many
/// steps higher, at most 19); does nothing where the system refuses. An unprivileged thread
/// cannot raise it back.
void lower_this_thread_priority(int steps);

/// Runs `work` on a thread of its own whose priority is `steps` below the caller's
/// (`lower_this_thread_priority`), waits for it and gives its result; what `work` throws is
/// thrown here. When no thread can be started, runs `work` on the caller's thread at its own
/// priority.
template <typename F>
auto run_at_lower_priority(int steps, F& work) -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> task([&work, steps] {
        lower_this_thread_priority(steps);
        return work();
    });
    auto result = task.get_future();
    std::thread thread;
    try {
        thread = std::thread(std::move(task));
    } catch (const std::system_error&) {
        return work();
    }
    thread.join();
    return result.get();
}

/// A small fixed pool of threads for blocking work (store writes off the task threads).
/// A job that throws delivers the exception through its future.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    /// Queues `job` and gives the future of its result.
    template <typename F>
    auto submit(F&& job) -> std::future<std::invoke_result_t<std::decay_t<F>&>>
    {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

private:
    void enqueue(std::function<void()> job);
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

/// The process-wide pool for blocking work, built on first use.
BlockingPool& blocking_pool();

} // namespace vorna
