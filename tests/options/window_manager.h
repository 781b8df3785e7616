// A window manager on the test display for the keyboard tests: it gives the
// newest window the focus, as a desktop does, and closes windows on Alt+F4.
#pragma once

#include <string>
#include <sys/types.h>

class window_manager
{
public:
    window_manager();
    ~window_manager();
    window_manager(const window_manager&) = delete;
    window_manager& operator=(const window_manager&) = delete;

    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = 0;
};

// Waits (at most timeout_s seconds) for a visible window whose title is
// title, makes it the active one and then types on the keyboard as the
// xdotool command says ("key Up", "keydown alt+F4"). True when it was typed.
bool type_into_window(const std::string& title, const std::string& typing, int timeout_s = 20);

// The same as a shell command line, to run beside a call that blocks.
std::string type_into_window_command(const std::string& title, const std::string& typing, int timeout_s = 20);
