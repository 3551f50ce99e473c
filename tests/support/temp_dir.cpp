/*
 * Makes a uniquely named scratch folder under the system temporary folder, writes files into it,
 * and removes the folder with all its contents when the object is destroyed. Also reads a whole
 * file, answering with an empty string on failure.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/file_io.h"

namespace vorna::testing {

TempDir::TempDir()
{
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable buffer, and
    // it holds the created folder's name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorna-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    // Removal errors go into this code instead of being thrown, because a destructor must not
    // throw.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const
{
    const auto target = m_path / name;
    // Creating the parents lets `name` hold subfolders, such as "a/b.txt".
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out << content;
    return target;
}

std::string read_file(const std::filesystem::path& path)
{
    // An unreadable file gives "", so a missing file and an empty file read the same.
    return read_whole_file(path).value_or(std::string());
}

} // namespace vorna::testing
