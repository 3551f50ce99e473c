/*
 * Writes CSV records one per line. A field is quoted only when it holds a comma, quote, carriage
 * return or line feed, and quotes inside it are doubled. inert_text is a separate step that puts
 * an apostrophe before text a spreadsheet would read as a formula. Writer wraps an AtomicFile:
 * create opens it, write_record appends formatted records, and finish commits it once and then
 * closes the writer for good.
 */
#include "web/csv.h"

namespace vorna::csv {

namespace {

/// The first characters that make a spreadsheet read a cell as a formula; the tab and the
/// carriage return because some spreadsheets drop them and read what follows.
constexpr std::string_view FORMULA_STARTS = "=+-@\t\r";

} // namespace

std::string format_field(std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(field);
    }
    std::string out;
    out.reserve(field.size() + 2);
    out += '"';
    for (const char c : field) {
        // Each quote is doubled, so `say "hi"` becomes `"say ""hi"""`.
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string inert_text(std::string text)
{
    if (!text.empty() && FORMULA_STARTS.find(text.front()) != std::string_view::npos) {
        // "=SUM(A1)" becomes "'=SUM(A1)". A leading minus is prefixed as well, so "-5" turns into
        // "'-5".
        text.insert(text.begin(), '\'');
    }
    return text;
}

std::string format_record(const std::vector<std::string>& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += format_field(fields[i]);
    }
    // Records end with a bare line feed. An empty field list still yields one empty line.
    out += '\n';
    return out;
}

Result<Writer> Writer::create(const std::filesystem::path& path)
{
    auto file = AtomicFile::create(path);
    if (!file) {
        return fail(file.error().error());
    }
    return Writer(std::move(*file));
}

Status Writer::write_record(const std::vector<std::string>& fields)
{
    if (!m_file) {
        return fail("the CSV file is closed");
    }
    if (auto written = m_file->write(format_record(fields)); !written) {
        return fail(written.error().error());
    }
    return {};
}

Status Writer::finish()
{
    if (!m_file) {
        return {};
    }
    auto committed = m_file->commit();
    // The file is released even when the commit fails, so later writes report "closed" and a
    // second finish returns success without committing again.
    m_file.reset();
    if (!committed) {
        return fail(committed.error().error());
    }
    return {};
}

} // namespace vorna::csv
