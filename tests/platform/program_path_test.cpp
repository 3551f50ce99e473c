/*
 * Tests program_folder, which must name an existing directory that program_folder_or_current then
 * returns unchanged, and find_config_file_in, which looks for an entry under <base>/config.
 */
#include "platform/program_path.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vorna {
namespace {

TEST(ProgramPath, TheProgramFolderHoldsThisExecutable)
{
    const auto folder = program_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    EXPECT_EQ(program_folder_or_current(), *folder);
}

TEST(ProgramPath, FindsAnyEntryInTheConfigFolder)
{
    testing::TempDir dir;
    dir.write("config/feeds.yaml", "feeds: []\n");
    // attack_map.yaml is a directory here, yet it is still returned, because any entry counts, not
    // only regular files.
    std::filesystem::create_directories(dir / "config/attack_map.yaml");

    EXPECT_EQ(find_config_file_in(dir.path(), "feeds.yaml"), dir.path() / "config" / "feeds.yaml");
    EXPECT_EQ(find_config_file_in(dir.path(), "attack_map.yaml"), dir.path() / "config" / "attack_map.yaml");
    EXPECT_FALSE(find_config_file_in(dir.path(), "sources.yaml").has_value());
}

} // namespace
} // namespace vorna
