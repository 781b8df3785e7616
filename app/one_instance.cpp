/*
 * A repeating timer polls the single-instance listener and turns a probe, or a flag set elsewhere,
 * into raising or force-closing the main window. Each flag is cleared before acting. Without a
 * main window, the request is dropped.
 */
#include "app/one_instance.h"

#include "app/main_frame.h"

bool g_bRestoreFlag = false;
bool g_bQuitFlag = false;

namespace
{
const int POLL_INTERVAL_MS = 500;
}

MyOneInstance::MyOneInstance()
{
    if (m_listener.listen())
        Start(POLL_INTERVAL_MS, wxTIMER_CONTINUOUS);
}

MyOneInstance::~MyOneInstance()
{
    Shutdown();
}

void MyOneInstance::Notify()
{
    if (m_listener.poll())
        g_bRestoreFlag = true;
    if (g_bRestoreFlag)
    {
        g_bRestoreFlag = false;
        if (g_mainframe)
        {
            g_mainframe->Show(true);
            g_mainframe->Raise();
        }
    }
    if (g_bQuitFlag)
    {
        g_bQuitFlag = false;
        if (g_mainframe)
        {
            g_mainframe->Show(true);
            g_mainframe->Close(true);
        }
    }
}

void MyOneInstance::Shutdown()
{
    // The timer stops first, so no Notify polls a closed listener.
    Stop();
    m_listener.shutdown();
}
