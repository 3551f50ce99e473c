// The store's file layer over a system layer whose files have an older version of SQLite's
// file methods, as a build of SQLite from before the third version gives them.

#include "store/log_room.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/connection.h"
#include "support/temp_dir.h"

namespace vorna::store {
namespace {

sqlite3_vfs* const SYSTEM_LAYER = sqlite3_vfs_find(nullptr);

/// The system's methods `methods`, given as version `version` of them: the same functions, of
/// which SQLite then calls only those of that version.
const sqlite3_io_methods* as_version(const sqlite3_io_methods* methods, int version)
{
    static std::mutex mutex;
    static std::map<std::pair<const sqlite3_io_methods*, int>, sqlite3_io_methods> given;
    const std::lock_guard lock(mutex);
    auto& copy = given.try_emplace({methods, version}, *methods).first->second;
    copy.iVersion = version;
    return &copy;
}

template <int VERSION>
int open_as_version(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    const int opened = SYSTEM_LAYER->xOpen(SYSTEM_LAYER, name, file, flags, out_flags);
    if (file->pMethods != nullptr) {
        file->pMethods = as_version(file->pMethods, VERSION);
    }
    return opened;
}

/// The store's file layer over a copy of the system's layer whose files have version VERSION
/// of the methods; registered once, for the life of the process.
template <int VERSION>
std::string store_layer_over_version()
{
    static const std::string name = [] {
        static sqlite3_vfs system_as_version = *SYSTEM_LAYER;
        static const std::string system_name = "system-methods-" + std::to_string(VERSION);
        system_as_version.pNext = nullptr;
        system_as_version.zName = system_name.c_str();
        system_as_version.xOpen = open_as_version<VERSION>;
        sqlite3_vfs_register(&system_as_version, 0);
        return std::string(store_file_layer_over(system_as_version, "store-over-" + system_name));
    }();
    return name;
}

TEST(StoreFileLayer, OpensStoresWhoseFilesHaveOlderMethodsAndWatchesOnlyALogWithTheThird)
{
    struct Case {
        int version;
        std::string layer;
        const char* journal_mode; ///< the first version has no shared memory, so no log
        bool watched;
    };
    const Case cases[] = {{1, store_layer_over_version<1>(), "delete", false},
                          {2, store_layer_over_version<2>(), "wal", false},
                          {3, store_layer_over_version<3>(), "wal", true}};
    const testing::TempDir dir;
    for (const auto& c_case : cases) {
        SCOPED_TRACE("version " + std::to_string(c_case.version));
        const auto path = dir / ("store-" + std::to_string(c_case.version) + ".db");
        {
            auto store = StoreConnection::open("file:" + path.string() + "?vfs=" + c_case.layer);
            ASSERT_TRUE(store) << store.error().message;
            ASSERT_TRUE(apply_schema(*store));
            EXPECT_EQ(store->db().execAndGet("PRAGMA journal_mode").getString(), c_case.journal_mode);
            const LogRoomReserve reserve(*store, LOG_ROOM_RESERVE_BYTES);
            EXPECT_EQ(reserve.held(), c_case.watched);
            ASSERT_TRUE(store->exec("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'f', 'u')"));
        }
        auto again = StoreConnection::open("file:" + path.string() + "?vfs=" + c_case.layer);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->db().execAndGet("SELECT item_url FROM items").getString(), "u");
    }
}

} // namespace
} // namespace vorna::store
