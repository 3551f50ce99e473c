#include "store/log_room.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

namespace vorna::store {

namespace {

constexpr const char* FILE_LAYER_NAME = "vorna-store";

/// How far the log may grow past a look at the free room before the next look: other programs
/// may take room meanwhile, so they can take at most this much of the reserve unseen.
constexpr std::int64_t GROWTH_BETWEEN_LOOKS = std::int64_t{1} << 20;

/// A file of the store opened through SQLite's own file layer, which `real` points into (the
/// rest of the same allocation). Only the log's writes are watched.
struct WatchedFile {
    sqlite3_file base;
    sqlite3_file* real;
    /// The log file's name (SQLite keeps it until the file closes); null for other files.
    const char* log_path;
    /// The free room the log leaves on its disk; 0 lets every write through.
    std::int64_t reserve;
    /// The log may grow up to this offset without a new look at the free room.
    std::int64_t grows_unseen_until;
};

/// Where the real file starts in the allocation SQLite makes for a watched one.
constexpr std::size_t REAL_OFFSET =
    (sizeof(WatchedFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// SQLite hands each call the sqlite3_file it allocated with the size this layer asked for, and
// `base` is the first member of WatchedFile: the casts are the file layer's contract.
WatchedFile* watched(sqlite3_file* file) { return reinterpret_cast<WatchedFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return watched(file)->real; }
const sqlite3_io_methods& real_methods(sqlite3_file* file) { return *real(file)->pMethods; }

/// Whether a write of the log that ends at `end` keeps the reserve free; looks at the room
/// again only when the file grows past what the last look allowed.
int check_room(WatchedFile& file, std::int64_t end)
{
    if (end <= file.grows_unseen_until) {
        return SQLITE_OK;
    }
    sqlite3_int64 size = 0;
    if (const int sized = file.real->pMethods->xFileSize(file.real, &size); sized != SQLITE_OK) {
        return sized;
    }
    const std::int64_t growth = end - size;
    if (growth <= 0) {
        file.grows_unseen_until = size;
        return SQLITE_OK;
    }
    struct statvfs room {};
    if (statvfs(file.log_path, &room) != 0) {
        // Without a look at the room the write goes ahead as it would without a reserve.
        return SQLITE_OK;
    }
    const auto free_bytes = static_cast<std::int64_t>(room.f_bavail) * static_cast<std::int64_t>(room.f_frsize);
    const std::int64_t left = free_bytes - growth - file.reserve;
    if (left < 0) {
        return SQLITE_FULL;
    }
    file.grows_unseen_until = end + std::min(left, GROWTH_BETWEEN_LOOKS);
    return SQLITE_OK;
}

int close_file(sqlite3_file* file) { return real_methods(file).xClose(real(file)); }

int read_file(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    return real_methods(file).xRead(real(file), data, amount, offset);
}

int write_file(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    auto& watched_file = *watched(file);
    if (watched_file.log_path != nullptr && watched_file.reserve > 0) {
        if (const int room = check_room(watched_file, offset + amount); room != SQLITE_OK) {
            return room;
        }
    }
    return real_methods(file).xWrite(real(file), data, amount, offset);
}

int truncate_file(sqlite3_file* file, sqlite3_int64 size)
{
    watched(file)->grows_unseen_until = 0;
    return real_methods(file).xTruncate(real(file), size);
}

int sync_file(sqlite3_file* file, int flags) { return real_methods(file).xSync(real(file), flags); }

int file_size(sqlite3_file* file, sqlite3_int64* size) { return real_methods(file).xFileSize(real(file), size); }

int lock_file(sqlite3_file* file, int level) { return real_methods(file).xLock(real(file), level); }

int unlock_file(sqlite3_file* file, int level) { return real_methods(file).xUnlock(real(file), level); }

int check_reserved_lock(sqlite3_file* file, int* out) { return real_methods(file).xCheckReservedLock(real(file), out); }

int file_control(sqlite3_file* file, int operation, void* argument)
{
    return real_methods(file).xFileControl(real(file), operation, argument);
}

int sector_size(sqlite3_file* file) { return real_methods(file).xSectorSize(real(file)); }

int device_characteristics(sqlite3_file* file) { return real_methods(file).xDeviceCharacteristics(real(file)); }

int shm_map(sqlite3_file* file, int page, int page_size, int extend, void volatile** mapped)
{
    return real_methods(file).xShmMap(real(file), page, page_size, extend, mapped);
}

int shm_lock(sqlite3_file* file, int offset, int count, int flags)
{
    return real_methods(file).xShmLock(real(file), offset, count, flags);
}

void shm_barrier(sqlite3_file* file) { real_methods(file).xShmBarrier(real(file)); }

int shm_unmap(sqlite3_file* file, int delete_it) { return real_methods(file).xShmUnmap(real(file), delete_it); }

int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** mapped)
{
    return real_methods(file).xFetch(real(file), offset, amount, mapped);
}

int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* mapped)
{
    return real_methods(file).xUnfetch(real(file), offset, mapped);
}

/// The methods of a file of this layer whose real file has `version` of them (1 to 3): SQLite
/// calls no method past the version a file gives, so none reaches one that the real file lacks.
constexpr sqlite3_io_methods forwarding_methods(int version)
{
    return {version,
            close_file,
            read_file,
            write_file,
            truncate_file,
            sync_file,
            file_size,
            lock_file,
            unlock_file,
            check_reserved_lock,
            file_control,
            sector_size,
            device_characteristics,
            shm_map,
            shm_lock,
            shm_barrier,
            shm_unmap,
            fetch,
            unfetch};
}

// The third version of the methods, which SQLite's own file layer on this system has. A real
// file with an older one passes through unwatched, with methods of its own version.
constexpr int WATCHED_VERSION = 3;
const sqlite3_io_methods WATCHED_METHODS = forwarding_methods(WATCHED_VERSION);
const std::array<sqlite3_io_methods, WATCHED_VERSION - 1> UNWATCHED_METHODS{forwarding_methods(1),
                                                                            forwarding_methods(2)};

/// A file layer of the store and the layer whose files it opens. SQLite hands `open_file` the
/// `vfs` it registered, the first member: the cast is the file layer's contract.
struct StoreLayer {
    sqlite3_vfs vfs;
    sqlite3_vfs* real;
};

int open_file(sqlite3_vfs* layer, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    sqlite3_vfs* real_layer = reinterpret_cast<StoreLayer*>(layer)->real;
    auto& watched_file = *watched(file);
    watched_file.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + REAL_OFFSET);
    watched_file.log_path = (flags & SQLITE_OPEN_WAL) != 0 ? name : nullptr;
    watched_file.reserve = 0;
    watched_file.grows_unseen_until = 0;
    file->pMethods = nullptr;
    const int opened = real_layer->xOpen(real_layer, name, watched_file.real, flags, out_flags);
    const sqlite3_io_methods* methods = watched_file.real->pMethods;
    if (methods == nullptr) {
        return opened;
    }
    if (opened != SQLITE_OK) {
        methods->xClose(watched_file.real);
        return opened;
    }
    if (methods->iVersion < WATCHED_VERSION) {
        watched_file.log_path = nullptr;
        file->pMethods = &UNWATCHED_METHODS.at(static_cast<std::size_t>(std::max(methods->iVersion, 1) - 1));
        return SQLITE_OK;
    }
    file->pMethods = &WATCHED_METHODS;
    return SQLITE_OK;
}

} // namespace

const char* store_file_layer_over(sqlite3_vfs& real, std::string name)
{
    static std::mutex mutex;
    // Registered layers and their names stay for the life of the process, where SQLite may
    // reach them.
    static std::list<StoreLayer> layers;
    static std::list<std::string> names;
    const std::lock_guard lock(mutex);
    auto& made = layers.emplace_back(StoreLayer{real, &real});
    made.vfs.pNext = nullptr;
    made.vfs.zName = names.emplace_back(std::move(name)).c_str();
    made.vfs.szOsFile = static_cast<int>(REAL_OFFSET) + real.szOsFile;
    made.vfs.xOpen = open_file;
    sqlite3_vfs_register(&made.vfs, 0);
    return made.vfs.zName;
}

const char* store_file_layer()
{
    static const char* const name = store_file_layer_over(*sqlite3_vfs_find(nullptr), FILE_LAYER_NAME);
    return name;
}

LogRoomReserve::LogRoomReserve(StoreConnection& connection, std::int64_t bytes)
{
    sqlite3* handle = connection.db().getHandle();
    // A read opens the log when the store has one.
    (void)connection.exec("PRAGMA schema_version");
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || log == nullptr ||
        log->pMethods != &WATCHED_METHODS || watched(log)->log_path == nullptr) {
        return;
    }
    watched(log)->reserve = bytes;
    watched(log)->grows_unseen_until = 0;
    m_log = log;
}

LogRoomReserve::~LogRoomReserve()
{
    if (m_log != nullptr) {
        watched(m_log)->reserve = 0;
    }
}

} // namespace vorna::store
