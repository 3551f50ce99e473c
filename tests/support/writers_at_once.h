#pragma once

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "store/connection.h"

namespace vorna::testing {

/// Runs `write(connection, thread)` on `threads` threads that start together, each with a
/// connection of its own to the store at `path`. Returns each thread's failures as `write`
/// tells them (or the error that kept its connection from opening); empty where it had none.
template <typename Write>
std::vector<std::string> write_at_once(const std::string& path, int threads, const Write& write)
{
    std::latch start(threads);
    std::vector<std::string> failures(static_cast<std::size_t>(threads));
    std::vector<std::thread> running;
    running.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            auto connection = store::StoreConnection::open(path);
            start.arrive_and_wait();
            failures[static_cast<std::size_t>(t)] = connection ? write(*connection, t) : connection.error().message;
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
    return failures;
}

} // namespace vorna::testing
