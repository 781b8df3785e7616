// Another program on a loopback port: greets every connection with its own
// text and closes it, on a thread of its own until the object goes away.
#pragma once

#include "net/qor_net.h"
#include "net/qor_server.h"

#include <atomic>
#include <string>
#include <thread>

class foreign_server
{
public:
    explicit foreign_server(unsigned port, std::string greeting = "220 other service\r\n")
    {
        m_ok = m_server.initialize(port, "127.0.0.1");
        if (m_ok)
            m_thread = std::thread([this, greeting] { serve(greeting); });
    }
    ~foreign_server()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_server.shutdown();
    }
    foreign_server(const foreign_server&) = delete;
    foreign_server& operator=(const foreign_server&) = delete;

    bool ok() const { return m_ok; }

private:
    void serve(const std::string& greeting)
    {
        while (!m_stop)
        {
            int sock = -1;
            if (m_server.accept_connection(sock, nullptr, nullptr, 50) && sock >= 0)
            {
                net_send_and_block(sock, greeting.data(), static_cast<int>(greeting.size()), 1000);
                net_close(sock);
            }
        }
    }

    qor_server m_server;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_ok = false;
};
