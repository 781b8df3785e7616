#include "tests/options/window_manager.h"

#include "support/qor_process.h"
#include "tests/testutil/testutil.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

window_manager::window_manager()
{
    if (!spawn_executable({"openbox", "--sm-disable"}, m_pid))
        m_pid = 0;
    // Ready once it names itself on the root window.
    for (int i = 0; i < 200 && m_pid > 0; ++i)
    {
        if (testutil::command_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
            std::string::npos)
            return;
        usleep(50 * 1000);
    }
}

window_manager::~window_manager()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

std::string type_into_window_command(const std::string& title, const std::string& typing, int timeout_s)
{
    // The window may appear before the window manager has taken it on:
    // activating it is tried again until it works. The typing goes through
    // the X server's test extension, as from a keyboard, to the active
    // window.
    return "timeout " + std::to_string(timeout_s) + " sh -c 'until xdotool search --sync --onlyvisible --name \"^" +
           title + "$\" windowactivate --sync >/dev/null 2>&1; do sleep 0.2; done; xdotool " + typing + "'";
}

bool type_into_window(const std::string& title, const std::string& typing, int timeout_s)
{
    return testutil::run_command(type_into_window_command(title, typing, timeout_s)) == 0;
}
