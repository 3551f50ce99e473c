/*
 * Writes each warning line to the error stream with its control characters escaped.
 */
#include "collect/warn.h"

#include "platform/console.h"
#include "platform/terminal_text.h"

namespace vorna::collect {

void warn(std::string_view line) { console::err_line(text::escape_controls(line)); }

} // namespace vorna::collect
