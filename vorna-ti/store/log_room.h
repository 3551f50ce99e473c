#pragma once

#include <cstdint>
#include <string>

#include "store/connection.h"

struct sqlite3_file;
struct sqlite3_vfs;

namespace vorna::store {

/// The name of the file layer that store connections open their files through: SQLite's own,
/// whose log can be told to leave room on its disk (`LogRoomReserve`). Registered on first use.
const char* store_file_layer();

/// Registers a file layer named `name` that opens files through `real` as `store_file_layer()`
/// does through the system's default layer, and gives its name: the log of a file with SQLite's
/// third version of the file methods can be watched, and a file with an older version passes
/// through unwatched. It stays registered for the life of the process, and `real` must too.
const char* store_file_layer_over(sqlite3_vfs& real, std::string name);

/// The free room that a store's log leaves on its disk while retention runs: enough for the
/// log's index to grow beside every page the log holds, and for the next command to open the
/// store and recover its log after a run that was killed.
inline constexpr std::int64_t LOG_ROOM_RESERVE_BYTES = std::int64_t{4} << 20;

/// While it lives, the connection's log never grows into the last `bytes` of free room on its
/// filesystem: a write of the log that would is refused as a full disk ("database or disk is
/// full"), so the transaction that made it rolls back and the room stays for the log's index
/// and for opening the store again. Holds nothing for a store that keeps no log file, or whose
/// connection does not use `store_file_layer()`.
class LogRoomReserve {
public:
    LogRoomReserve(StoreConnection& connection, std::int64_t bytes);
    LogRoomReserve(const LogRoomReserve&) = delete;
    LogRoomReserve& operator=(const LogRoomReserve&) = delete;
    ~LogRoomReserve();

    /// Whether the log's room is watched.
    [[nodiscard]] bool held() const { return m_log != nullptr; }

private:
    sqlite3_file* m_log = nullptr;
};

} // namespace vorna::store
