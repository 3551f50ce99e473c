#pragma once

#include <filesystem>
#include <string>

namespace vorna::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it when
/// the object ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    /// Writes `content` to the file `name` inside the folder (parents created) and gives its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

/// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

} // namespace vorna::testing
