// Draws the real window under a virtual X server and checks the pictures it makes. Skips
// where no virtual X server is installed or starts; bounded in time so that it never hangs.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/child_process.h"
#include "programs.h"
#include "support/temp_dir.h"

namespace vorna::ui {
namespace {

const std::filesystem::path UI_SMOKE = VORNA_UI_SMOKE;
constexpr const char* SMOKE_TIME_LIMIT_SECONDS = "120";
constexpr std::uint32_t SCREEN_WIDTH = 1600;

using testing::on_path;

/// Width and height from a PNG's header; zero when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes)
{
    constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
    constexpr std::size_t WIDTH_OFFSET = 16;
    if (bytes.size() < WIDTH_OFFSET + 8 || bytes.compare(0, SIGNATURE.size(), SIGNATURE) != 0) {
        return {0, 0};
    }
    const auto read = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8U) | static_cast<unsigned char>(bytes[offset + i]);
        }
        return value;
    };
    return {read(WIDTH_OFFSET), read(WIDTH_OFFSET + 4)};
}

TEST(WindowSmoke, DrawsEveryScene)
{
    if (!on_path("xvfb-run") || !on_path("timeout")) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    vorna::testing::TempDir dir;
    for (const std::string scene : {"items", "windows", "busy"}) {
        SCOPED_TRACE(scene);
        const auto picture = dir / (scene + ".png");
        auto outcome = child_process::run(
            child_process::ChildSpec{"timeout",
                                     {SMOKE_TIME_LIMIT_SECONDS, "xvfb-run", "-a", "-s", "-screen 0 1600x900x24",
                                      UI_SMOKE.string(), picture.string(), scene},
                                     dir.path(),
                                     {}});
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        if (outcome->err.find("Xvfb failed to start") != std::string::npos) {
            GTEST_SKIP() << "the virtual X server does not start here: " << outcome->err;
        }
        ASSERT_TRUE(outcome->status.success()) << child_process::status_text(outcome->status) << "\n" << outcome->err;
        const auto [width, height] = png_size(vorna::testing::read_file(picture));
        EXPECT_GT(width, 0U);
        EXPECT_LE(width, SCREEN_WIDTH);
        EXPECT_GT(height, 0U);
    }
}

} // namespace
} // namespace vorna::ui
