// A torrent's connection log for the transfers window: connects, drops and
// refused incoming connections. Lines since the last successful announce are
// current; the announce before them left the earlier ones. Reading takes
// everything.
#pragma once

#include <list>
#include <string>

class connect_log
{
public:
    void add(const std::string& line);
    // A successful announce: the current lines become the earlier ones.
    void rotate();
    // Earlier lines, then current ones; both lists are emptied.
    std::list<std::string> take();

private:
    std::list<std::string> m_current;
    std::list<std::string> m_earlier;
};
