// A temporary folder for a benchmark's store, removed with everything in it at the end.

#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace vorna::bench {

class BenchFolder {
public:
    /// Makes a fresh folder under the system's temporary folder; `path()` is empty when that fails.
    BenchFolder()
    {
        std::string folder = (std::filesystem::temp_directory_path() / "vorna-bench-XXXXXX").string();
        if (mkdtemp(folder.data()) != nullptr) {
            m_path = folder;
        }
    }
    ~BenchFolder()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    BenchFolder(BenchFolder&&) = delete;
    BenchFolder& operator=(BenchFolder&&) = delete;

    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace vorna::bench
