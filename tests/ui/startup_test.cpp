// Start-up of the built viewer up to the window, in a private copy beside its own config
// folder. The runs have no display, so every run that gets past the store ends at the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/child_process.h"
#include "programs.h"
#include "store/secrets.h"
#include "support/temp_dir.h"

namespace vorna::ui {
namespace {

using testing::VIEWER;

// Each test gets a fresh temporary folder holding bin/config, home/.config and work, and the
// viewer placed in bin, so its config folder is bin/config.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir / "bin" / "config");
        std::filesystem::create_directories(dir / "home" / ".config");
        std::filesystem::create_directories(dir / "work");
        // A hard link or a copy: the viewer finds its config folder through /proc/self/exe.
        std::error_code error;
        // The error_code overload does not throw; a failed link, for example across file systems,
        // falls back to copy_file, which throws if it fails as well.
        std::filesystem::create_hard_link(VIEWER, program(), error);
        if (error) {
            std::filesystem::copy_file(VIEWER, program());
        }
    }

    [[nodiscard]] std::filesystem::path program() const { return dir / "bin" / "vorna-ti-ui"; }

    // HOME and XDG_CONFIG_HOME point into the temporary folder, both display variables are empty,
    // and each key variable the test did not pass is set to empty, so every key the viewer sees is
    // one the test chose.
    child_process::ChildOutcome run(std::vector<std::pair<std::string, std::string>> env)
    {
        env.insert(env.end(), {{"HOME", (dir / "home").string()},
                               {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
                               {"DISPLAY", ""},
                               {"WAYLAND_DISPLAY", ""}});
        for (const char* name : {"VT_API_KEY", "URLHAUS_AUTH_KEY"}) {
            if (std::none_of(env.begin(), env.end(), [&](const auto& entry) { return entry.first == name; })) {
                env.emplace_back(name, "");
            }
        }
        auto outcome = child_process::run(child_process::ChildSpec{program(), {}, dir / "work", std::move(env)});
        EXPECT_TRUE(outcome.has_value());
        // A failed launch is recorded as a test failure and yields an empty outcome, so the
        // caller's checks still run.
        return outcome ? std::move(*outcome) : child_process::ChildOutcome{};
    }

    vorna::testing::TempDir dir;
};

TEST_F(Startup, AStoreThatCannotOpenEndsBeforeTheWindowButAfterTheKeysAreCopied)
{
    const auto store = dir / "no-such-folder" / "ti.db";

    // The key is given with spaces around it; the test checks only that "vt-key" does not appear
    // in the stored value.
    const auto outcome = run({{"VORNA_TI_DB", store.string()}, {"VT_API_KEY", "  vt-key  "}});

    EXPECT_EQ(child_process::status_text(outcome.status), "exit code: 1");
    EXPECT_EQ(outcome.err.rfind("Error: open " + store.string() + "\n\nCaused by:\n", 0), 0U) << outcome.err;
    const auto secrets = store::load_secrets(dir / "bin" / "config");
    ASSERT_TRUE(secrets.vt_api_key.has_value());
    EXPECT_FALSE(secrets.urlhaus_api_key.has_value());
    EXPECT_EQ(secrets.vt_api_key->find("vt-key"), std::string::npos) << "the key is stored protected";
}

TEST_F(Startup, AnUnreadableSecretsFileIsKeptBesideTheNewOneAsTheConsoleProgramKeepsIt)
{
    const auto config = dir / "bin" / "config";
    // vt_api_key holds a number where the loader expects text, so the file cannot be read as
    // secrets.
    const std::string wrong_types = "{\"vt_api_key\": 7, \"ver\": 1}";
    dir.write("bin/config/secrets.json", wrong_types);

    const auto outcome =
        run({{"VORNA_TI_DB", (dir / "no-such-folder" / "ti.db").string()}, {"URLHAUS_AUTH_KEY", "uh-key"}});

    EXPECT_EQ(child_process::status_text(outcome.status), "exit code: 1");
    std::smatch kept;
    const std::regex line("\\[secrets\\] (.*) could not be read; it is kept beside as "
                          "(secrets\\.json\\.unreadable-[0-9]{8}T[0-9]{6}Z)\n");
    // If stderr has no line feed, find returns npos, npos + 1 wraps to 0, and the empty first line
    // then fails the match.
    const std::string first_line = outcome.err.substr(0, outcome.err.find('\n') + 1);
    ASSERT_TRUE(std::regex_match(first_line, kept, line)) << outcome.err;
    EXPECT_EQ(kept[1], (config / "secrets.json").string());
    // The kept file must hold the original bytes unchanged.
    EXPECT_EQ(vorna::testing::read_file(config / kept[2].str()), wrong_types);
    const auto secrets = store::load_secrets(config);
    EXPECT_FALSE(secrets.vt_api_key.has_value());
    EXPECT_TRUE(secrets.urlhaus_api_key.has_value());
}

TEST_F(Startup, ANewStoreIsCreatedAndAMissingDisplayFailsTheRun)
{
    const auto store = dir / "fresh.db";

    const auto outcome = run({{"VORNA_TI_DB", store.string()}});

    EXPECT_EQ(child_process::status_text(outcome.status), "exit code: 1");
    EXPECT_EQ(outcome.err.rfind("vorna-ti-ui: the window could not be run (GLFW/OpenGL): ", 0), 0U) << outcome.err;
    EXPECT_TRUE(std::filesystem::exists(store));
    // No key is passed in this run, so no secrets file is written.
    EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "config" / "secrets.json"));
}

TEST_F(Startup, WithoutVornaTiDbTheStoreIsTiDbInTheWorkingFolder)
{
    // `env` starts the viewer with the variable removed, which an added variable cannot do.
    auto unset = child_process::run(child_process::ChildSpec{
        "env", {"-u", "VORNA_TI_DB", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + (dir / "home").string(),
                "XDG_CONFIG_HOME=" + (dir / "home" / ".config").string(), "VT_API_KEY=", "URLHAUS_AUTH_KEY=",
                program().string()},
        dir / "work", {}});

    ASSERT_TRUE(unset.has_value());
    // The store is created in the working folder dir/work, not beside the program in bin.
    EXPECT_TRUE(std::filesystem::exists(dir / "work" / "ti.db"));
    EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "ti.db"));
}

} // namespace
} // namespace vorna::ui
