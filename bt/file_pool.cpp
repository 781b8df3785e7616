/*
 * Keeps open files in a list ordered by use, most recent first, with a hash index from (owner,
 * index) to each list node. get moves a hit to the front; on a miss, it closes files from the tail
 * until one below the limit, then opens. close_entry is the one path by which files close: for a
 * written file it flushes, and notes in the owner's state that a file-system sync is owed or that
 * the flush failed. sync_all settles that state and close_all forgets it.
 */
#include "bt/file_pool.h"

#include <algorithm>

// Held at 1 or more, so trim(m_max_open - 1) in get cannot wrap.
file_pool::file_pool(size_t max_open) : m_max_open(std::max<size_t>(1, max_open))
{
}

file_pool::~file_pool()
{
    while (!m_lru.empty())
        close_entry(std::prev(m_lru.end()));
}

void file_pool::set_max_open(size_t max_open)
{
    m_max_open = std::max<size_t>(1, max_open);
    trim(m_max_open);
}

qor_io* file_pool::get(const void* owner, uint32_t index, const std::string& base, const std::string& relative,
                       std::string& err)
{
    auto found = m_index.find({owner, index});
    if (found != m_index.end())
    {
        // splice moves the node without invalidating the iterator that m_index holds for it.
        m_lru.splice(m_lru.begin(), m_lru, found->second);
        return found->second->io;
    }
    // Room first: the open below must not be the one past the limit.
    trim(m_max_open - 1);
    qor_io* io = qor_open_beneath(base, relative, OPEN_READWRITE, true, err);
    if (!io)
        return nullptr;
    m_lru.push_front(entry{{owner, index}, io, false});
    m_index[{owner, index}] = m_lru.begin();
    return io;
}

qor_io* file_pool::find(const void* owner, uint32_t index) const
{
    auto found = m_index.find({owner, index});
    return found == m_index.end() ? nullptr : found->second->io;
}

void file_pool::mark_written(const void* owner, uint32_t index)
{
    auto found = m_index.find({owner, index});
    if (found != m_index.end())
        found->second->written = true;
}

bool file_pool::sync_all(const void* owner, const std::string& base)
{
    bool ok = true;
    for (entry& e : m_lru)
    {
        if (e.k.owner != owner || !e.written)
            continue;
        e.written = false;
        // The sync is evaluated before &&, so every written file is synced even after one has
        // failed.
        ok = qor_sync(e.io) && ok;
    }
    auto state = m_owners.find(owner);
    if (state != m_owners.end())
    {
        if (state->second.unsynced)
            ok = qor_sync_file_system(base) && ok;
        ok = ok && !state->second.failed;
        // A failure stays until close_all: the data it lost is not back.
        state->second.unsynced = false;
        state->second.failed = !ok;
    }
    return ok;
}

void file_pool::close_all(const void* owner)
{
    for (auto it = m_lru.begin(); it != m_lru.end();)
    {
        // next is taken first because close_entry erases the node it is given.
        auto next = std::next(it);
        if (it->k.owner == owner)
            close_entry(it);
        it = next;
    }
    m_owners.erase(owner);
}

void file_pool::close_entry(lru_list::iterator it)
{
    if (it->written)
    {
        // operator[] creates the owner's state on its first closed written file.
        owner_state& state = m_owners[it->k.owner];
        state.unsynced = true;
        // Buffered bytes that cannot reach the kernel are lost.
        if (fflush(it->io->file) != 0)
            state.failed = true;
    }
    qor_close(it->io);
    m_index.erase(it->k);
    m_lru.erase(it);
}

void file_pool::trim(size_t keep)
{
    while (m_lru.size() > keep)
        close_entry(std::prev(m_lru.end()));
}
