#include "app/entry.h"

#include <cstdio>

namespace vorna::app {

int run_main(int /*argc*/, char** /*argv*/)
{
    std::fputs("vorna-ti: the command line is not built yet\n", stderr);
    return 1;
}

} // namespace vorna::app
