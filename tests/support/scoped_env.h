#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna::testing {

/// Sets or unsets environment variables for a scope and restores every one of them, last
/// change first, when the scope ends.
class ScopedEnv {
public:
    ScopedEnv() = default;
    /// Sets `name` to `value`, or unsets it when `value` is nothing.
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    /// Sets `name` to `value`, or unsets it when `value` is nothing.
    void set(const std::string& name, const std::optional<std::string>& value);
    void unset(const std::string& name) { set(name, std::nullopt); }
    /// Unsets every proxy variable libcurl reads, so requests to 127.0.0.1 go direct.
    void clear_proxies();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace vorna::testing
