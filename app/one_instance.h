// The single-instance listener on the GUI thread: every 500 ms it answers a
// waiting probe (a second loader starting) by bringing the main window
// forward, and it carries out the restore and quit requests that arrive from
// outside the normal event flow (g_bRestoreFlag, g_bQuitFlag).
#pragma once

#include "app/single_instance.h"

#include <wx/timer.h>

extern bool g_bRestoreFlag;
extern bool g_bQuitFlag;

class MyOneInstance : public wxTimer
{
public:
    // Binds the first free port of the range and starts polling; when every
    // port is taken the loader runs without the guard (no timer either).
    MyOneInstance();
    ~MyOneInstance() override;

    void Notify() override;
    void Shutdown();

    bool listening() const { return m_listener.listening(); }
    unsigned port() const { return m_listener.port(); }

private:
    instance_listener m_listener;
};
