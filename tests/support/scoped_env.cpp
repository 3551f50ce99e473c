/*
 * Sets environment variables for a scope, saving each earlier value or its absence as it goes, and
 * puts every saved one back when the object is destroyed.
 */
#include "support/scoped_env.h"

#include <algorithm>
#include <cstdlib>

namespace vorna::testing {

ScopedEnv::~ScopedEnv()
{
    // Reverse order matters when one name was changed twice: after setting A to "1" and then "2",
    // "1" is restored first and A's original value last.
    std::for_each(m_saved.rbegin(), m_saved.rend(), [](const auto& saved) {
        const auto& [name, value] = saved;
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    });
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value)
{
    // The old value is copied into a std::string before setenv runs, because setenv can invalidate
    // the pointer that getenv returned.
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

void ScopedEnv::clear_proxies()
{
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        unset(name);
    }
}

} // namespace vorna::testing
