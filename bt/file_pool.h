// The data files a torrent group holds open. A pack of thousands of small
// files must neither keep a descriptor per file nor run into the process's
// descriptor limit, so at most max_open files are open at a time across all
// torrents of the group, and the least recently used is closed first. Each
// file is opened beneath its torrent's save directory without following a
// symbolic link (qor_open_beneath).
//
// What was written must be on the device before the resume record that
// vouches for it. A file closed while the torrent runs (to make room) is
// remembered as not yet synced; close_all then syncs the files still open that were written, one
// by one, and everything closed before with one sync of the file system, so
// a download of thousands of files does not pay a sync per file. Files that
// were only read close without any sync, which keeps closing a seeding
// torrent of thousands of files cheap.
#pragma once

#include "support/qor_io.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

class file_pool
{
public:
    static constexpr size_t DEFAULT_MAX_OPEN = 64;

    explicit file_pool(size_t max_open = DEFAULT_MAX_OPEN);
    ~file_pool();
    file_pool(const file_pool&) = delete;
    file_pool& operator=(const file_pool&) = delete;

    // At least one; files beyond the new limit are closed at once.
    void set_max_open(size_t max_open);
    size_t max_open() const { return m_max_open; }
    size_t open_count() const { return m_lru.size(); }

    // The open file index of owner, read and write, opened as base/relative
    // (its directories made, the file created when missing) when it is not
    // open yet. Null with err when it cannot be opened. The handle stays
    // valid until the next call that may close files (get, set_max_open,
    // close, close_all).
    qor_io* get(const void* owner, uint32_t index, const std::string& base, const std::string& relative,
                std::string& err);
    // Null when that file is not open; does not count as a use.
    qor_io* find(const void* owner, uint32_t index) const;
    // Data went into the file: it is synced before it is closed.
    void mark_written(const void* owner, uint32_t index);
    // Puts everything owner wrote on the device: the open files written
    // since their last sync, and (one sync of the file system that holds
    // base) those closed since. False when a sync failed, then or when one
    // of owner's files was closed to make room: its data may not be on the
    // device.
    bool sync_all(const void* owner, const std::string& base);
    // Closes every file of owner (call sync_all first for the data to be
    // on the device) and forgets what it knew of owner's syncs.
    void close_all(const void* owner);

private:
    struct key
    {
        const void* owner;
        uint32_t index;
        bool operator==(const key& o) const { return owner == o.owner && index == o.index; }
    };
    struct key_hash
    {
        size_t operator()(const key& k) const
        {
            return std::hash<const void*>()(k.owner) ^ (std::hash<uint32_t>()(k.index) * 0x9e3779b97f4a7c15ull);
        }
    };
    struct entry
    {
        key k;
        qor_io* io = nullptr;
        bool written = false; // since its last sync
    };
    using lru_list = std::list<entry>; // most recently used first

    // Closes; the owner of a written file is noted as having data not yet
    // synced.
    void close_entry(lru_list::iterator it);
    void trim(size_t keep);

    size_t m_max_open;
    lru_list m_lru;
    std::unordered_map<key, lru_list::iterator, key_hash> m_index;
    struct owner_state
    {
        bool unsynced = false; // written files closed since the last sync_all
        bool failed = false;
    };
    std::unordered_map<const void*, owner_state> m_owners;
};
