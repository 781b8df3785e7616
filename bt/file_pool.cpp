#include "bt/file_pool.h"

#include <algorithm>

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

bool file_pool::sync(const void* owner, uint32_t index)
{
    auto found = m_index.find({owner, index});
    if (found == m_index.end() || !found->second->written)
        return true;
    found->second->written = false;
    if (qor_sync(found->second->io))
        return true;
    m_failed[owner] = true;
    return false;
}

bool file_pool::close_all(const void* owner)
{
    for (auto it = m_lru.begin(); it != m_lru.end();)
    {
        auto next = std::next(it);
        if (it->k.owner == owner)
            close_entry(it);
        it = next;
    }
    auto failed = m_failed.find(owner);
    if (failed == m_failed.end())
        return true;
    m_failed.erase(failed);
    return false;
}

bool file_pool::sync_failed(const void* owner) const
{
    return m_failed.count(owner) != 0;
}

bool file_pool::close_entry(lru_list::iterator it)
{
    bool ok = !it->written || qor_sync(it->io);
    if (!ok)
        m_failed[it->k.owner] = true;
    qor_close(it->io);
    m_index.erase(it->k);
    m_lru.erase(it);
    return ok;
}

void file_pool::trim(size_t keep)
{
    while (m_lru.size() > keep)
        close_entry(std::prev(m_lru.end()));
}
