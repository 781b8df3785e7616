#include "bt/connect_log.h"

namespace
{
// Strangers decide how many lines arrive (every refused connection adds one);
// an owner that never reads the log must not pay for it in memory.
constexpr size_t MAX_CURRENT_LINES = 2000;
} // namespace

void connect_log::add(const std::string& line)
{
    if (m_current.size() >= MAX_CURRENT_LINES)
        m_current.pop_front();
    m_current.push_back(line);
}

void connect_log::rotate()
{
    m_earlier.swap(m_current);
    m_current.clear();
}

std::list<std::string> connect_log::take()
{
    std::list<std::string> out;
    out.swap(m_earlier);
    out.splice(out.end(), m_current);
    return out;
}
