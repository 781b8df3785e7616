#include "gui/desktop_open.h"

#include "support/qor_process.h"

#include <algorithm>
#include <vector>

namespace
{
std::function<void(const std::string&)>& browser_opener()
{
    // The viewers run on their own; the ones that have ended are reaped at
    // the next opening so they do not linger as zombies.
    static std::vector<pid_t> running;
    static std::function<void(const std::string&)> opener = [](const std::string& target)
    {
        running.erase(std::remove_if(running.begin(), running.end(),
                                     [](pid_t pid)
                                     {
                                         int code = 0;
                                         return wait_executable(pid, &code) != 2;
                                     }),
                      running.end());
        pid_t pid = 0;
        if (spawn_executable({"xdg-open", target}, pid))
            running.push_back(pid);
    };
    return opener;
}
} // namespace

void open_browser(const std::string& target)
{
    browser_opener()(target);
}

void set_browser_opener(std::function<void(const std::string&)> opener)
{
    browser_opener() = std::move(opener);
}
