#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace vorna::ui {

/// The outcome of one desktop job: a success text (a runner's text or a report) or an error
/// whose message the window shows.
using JobResult = Result<std::string>;

/// The outcome of the techniques job: a non-empty list of technique lines or an error whose
/// message the window shows.
using TechniquesResult = Result<std::vector<std::string>>;

/// What a non-blocking receive found.
enum class ReceiveState { Message, Empty, Disconnected };

template <typename T>
struct Received {
    ReceiveState state = ReceiveState::Empty;
    std::optional<T> message;
};

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
};

} // namespace detail

/// The sending end of a job channel: moves into the job thread; the channel disconnects when
/// it goes.
template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender()
    {
        if (!m_state) {
            return;
        }
        std::lock_guard lock(m_state->mutex);
        m_state->sender_alive = false;
        m_state->changed.notify_all();
    }

    /// Queues the message; false (and the message dropped) when the receiving end is gone.
    bool send(T message)
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->receiver_alive) {
            return false;
        }
        m_state->queue.push_back(std::move(message));
        m_state->changed.notify_all();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

/// The receiving end of a job channel: kept by the UI thread and polled without blocking.
template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    /// Takes a waiting message, or tells that none waits yet, or that the sender has gone
    /// without leaving one.
    Received<T> try_receive()
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->queue.empty()) {
            Received<T> received{ReceiveState::Message, std::move(m_state->queue.front())};
            m_state->queue.pop_front();
            return received;
        }
        return Received<T>{m_state->sender_alive ? ReceiveState::Empty : ReceiveState::Disconnected, std::nullopt};
    }

    /// Blocks until a message waits or the sender has gone; takes nothing.
    void wait() const
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return !m_state->queue.empty() || !m_state->sender_alive; });
    }

private:
    void release()
    {
        if (!m_state) {
            return;
        }
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        m_state->queue.clear();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

/// A new unbounded channel with one sending and one receiving end.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace vorna::ui
