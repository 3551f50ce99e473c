/*
 * Checks how finish_run turns the outcome of a run into a process status and a message on standard
 * error. Each table case is a callable that returns a Status or throws. The loop runs it with
 * standard error captured and compares both the text and the status. Exceptions from the
 * std::logic_error family come out as status 101 with an "internal fault" prefix, including one
 * raised through store::guarded. Error values, system errors, allocation failures and runtime
 * errors give status 1.
 */
#include "app/entry.h"

#include "store/connection.h"

#include <functional>
#include <future>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace vorna::app {
namespace {

TEST(FinishRun, ProgrammingErrorsAreInternalFaultsAndEverythingElseAnError)
{
    struct Case {
        const char* name;
        std::function<Status()> run;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"success", [] { return Status{}; }, 0, ""},
        {"an error value", [] { return Status(fail("no item with id 9")); }, 1, "Error: no item with id 9\n"},
        {"an index out of range",
         []() -> Status {
             // Calling at(3) on an empty vector throws std::out_of_range; the expected text is how
             // libstdc++ words that message.
             const std::vector<int> none;
             return none.at(3) == 0 ? Status{} : fail("unreached");
         },
         101, "Error: internal fault: vector::_M_range_check: __n (which is 3) >= this->size() (which is 0)\n"},
        {"a missing key", []() -> Status { return std::map<int, int>().at(1) == 0 ? Status{} : fail("unreached"); },
         101, "Error: internal fault: map::at\n"},
        {"a bad argument", []() -> Status { throw std::invalid_argument("stoi"); }, 101,
         "Error: internal fault: stoi\n"},
        {"a broken promise",
         []() -> Status {
             // A default-constructed future has no shared state, so get() throws
             // std::future_error, which derives from std::logic_error and so counts as an internal
             // fault.
             std::future<int> never;
             return never.get() == 0 ? Status{} : fail("unreached");
         },
         101, "Error: internal fault: std::future_error: No associated state\n"},
        {"a failed system call",
         []() -> Status { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write"); }, 1,
         "Error: write: No space left on device\n"},
        {"out of memory", []() -> Status { throw std::bad_alloc(); }, 1, "Error: out of memory\n"},
        {"a runtime error", []() -> Status { throw std::runtime_error("database is locked"); }, 1,
         "Error: database is locked\n"},
        {"an index out of range inside a store operation, with context",
         []() -> Status {
             // The context line leads the message and the original what() follows under "Caused
             // by", while the status stays 101.
             return with_context(
                 store::guarded([]() -> Status { return std::vector<int>().at(1) == 0 ? Status{} : Status{}; }),
                 "failed to list tags");
         },
         101,
         "Error: internal fault: failed to list tags\n\nCaused by:\n    vector::_M_range_check: __n (which is 1) >= "
         "this->size() (which is 0)\n"},
        {"a store failure stays an error",
         []() -> Status { return store::guarded([]() -> Status { throw std::runtime_error("disk I/O error"); }); }, 1,
         "Error: disk I/O error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        // Each case is traced by name, so a failing comparison says which row broke.
        const int status = finish_run(c.run);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(status, c.status);
    }
}

} // namespace
} // namespace vorna::app
