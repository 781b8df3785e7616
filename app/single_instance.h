// Keeps one loader per machine and user. The running loader listens on the
// first free loopback port of a small range and greets every connection with
// a banner; a loader that starts later probes the range, and when a banner
// answers it ends and leaves the running one to come forward.
//
// Only the sockets live here; the timer that polls the listener and shows the
// window is MyOneInstance.
#pragma once

#include "net/qor_server.h"

#include <string>

const unsigned INSTANCE_FIRST_PORT = 7741;
const unsigned INSTANCE_LAST_PORT = 7749;

// "OmbrixLoader " + version text + one zero byte.
std::string instance_banner();

// True when a loader answers on one of the ports, tried in order. Something
// else on a port (another program, or silence) is passed over.
bool probe_running_loader(unsigned first_port = INSTANCE_FIRST_PORT, unsigned last_port = INSTANCE_LAST_PORT);

class instance_listener
{
public:
    // Binds 127.0.0.1 on the first port of the range that is free; false when
    // all are taken (the loader then runs unguarded).
    bool listen(unsigned first_port = INSTANCE_FIRST_PORT, unsigned last_port = INSTANCE_LAST_PORT);
    // Accepts one waiting connection without waiting, sends it the banner and
    // closes it. True when there was a connection: someone wants the window.
    bool poll();
    void shutdown();

    bool listening() const { return m_listening; }
    unsigned port() const { return m_port; }

private:
    qor_server m_server;
    bool m_listening = false;
    unsigned m_port = 0;
};
