// The maintainer's map in docs/architecture.md: every subcommand has a row naming the file
// and function where its work starts, and each file exists and defines that function.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/records.h"

namespace vorna::testing {
namespace {

const std::filesystem::path SOURCE_DIR = VORNA_SOURCE_DIR;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The text between the first two backquotes of `cell`, or empty.
std::string backquoted(const std::string& cell)
{
    const auto open = cell.find('`');
    const auto close = open == std::string::npos ? open : cell.find('`', open + 1);
    return close == std::string::npos ? std::string() : cell.substr(open + 1, close - open - 1);
}

struct Row {
    std::string file;
    std::string function;
};

/// The rows of the table under "## Where each subcommand starts", by subcommand.
std::map<std::string, Row> subcommand_rows(const std::string& document)
{
    std::map<std::string, Row> rows;
    std::istringstream in(document);
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) {
            in_section = line == "## Where each subcommand starts";
            continue;
        }
        if (!in_section || !line.starts_with("| `")) {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream cells_in(line.substr(1));
        for (std::string cell; std::getline(cells_in, cell, '|');) {
            cells.push_back(cell);
        }
        if (cells.size() < 3) {
            ADD_FAILURE() << "a row without three cells: " << line;
            continue;
        }
        std::string function = backquoted(cells[2]);
        // Named with its namespace; the file defines it by its own name.
        if (const auto colons = function.rfind("::"); colons != std::string::npos) {
            function = function.substr(colons + 2);
        }
        rows[backquoted(cells[0])] = Row{backquoted(cells[1]), function};
    }
    return rows;
}

TEST(ArchitectureMap, EverySubcommandStartsInAFunctionItsFileDefines)
{
    const auto rows = subcommand_rows(read_file(SOURCE_DIR / "docs" / "architecture.md"));
    EXPECT_EQ(rows.size(), cli::SUBCOMMAND_NAMES.size());
    for (const auto name : cli::SUBCOMMAND_NAMES) {
        SCOPED_TRACE(name);
        const auto row = rows.find(std::string(name));
        ASSERT_TRUE(row != rows.end()) << "no row for the subcommand";
        const auto file = SOURCE_DIR / row->second.file;
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
        ASSERT_FALSE(row->second.function.empty());
        // A definition, not a call: the name at the start of a line's signature or after a
        // return type, followed by its parameters.
        const std::string source = read_file(file);
        const std::string call = row->second.function + "(";
        bool defined = false;
        std::istringstream lines(source);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(call);
            defined = defined || (at != std::string::npos && !line.starts_with(" ") && !line.starts_with("\t") &&
                                  (at == 0 || line[at - 1] == ' ' || line[at - 1] == ':'));
        }
        EXPECT_TRUE(defined) << row->second.function << " is not defined in " << row->second.file;
    }
}

} // namespace
} // namespace vorna::testing
