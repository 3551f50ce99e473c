// vorna-ti-ui: the desktop viewer of the threat-intelligence store.
#include "platform/console.h"
#include "view/desktop_app.h"

int main()
{
    auto status = vorna::ui::run_desktop_app();
    if (!status) {
        vorna::console::err_line(vorna::format_error_report(status.error()));
        return 1;
    }
    return *status;
}
