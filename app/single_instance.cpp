/*
 * Implements the loopback single-instance check. A running loader's instance_listener accepts
 * connections and writes instance_banner to each one. A starting loader's probe_running_loader
 * connects to each port in turn and accepts only a reply that begins with the mark. The connect
 * timeout is kept short so that dead ports pass quickly, while the banner gets a longer wait.
 */
#include "app/single_instance.h"

#include "net/qor_client.h"
#include "net/qor_net.h"
#include "update/version.h"

#include <cstring>

namespace
{
const char LOADER_MARK[] = "OmbrixLoader";
// The literal's terminating zero is left out, so only the visible characters are compared.
const size_t LOADER_MARK_LEN = sizeof LOADER_MARK - 1; // 12
const unsigned CONNECT_TIMEOUT_MS = 100;
const unsigned BANNER_TIMEOUT_MS = 1000;
const char LOOPBACK[] = "127.0.0.1";

// Reads until the mark can be judged: the banner may arrive in pieces.
bool answers_as_loader(qor_client& client)
{
    char buf[80];
    int have = 0;
    // A failed or timed-out Receive ends the loop early, and the check below then fails unless
    // enough bytes had already arrived.
    while (have < static_cast<int>(LOADER_MARK_LEN))
    {
        int got = 0;
        if (client.Receive(buf + have, static_cast<int>(sizeof buf) - have, &got, BANNER_TIMEOUT_MS) != NET_OK)
            break;
        have += got;
    }
    // Only the prefix is compared, so any version text after the mark is accepted.
    return have >= static_cast<int>(LOADER_MARK_LEN) && std::memcmp(buf, LOADER_MARK, LOADER_MARK_LEN) == 0;
}
} // namespace

std::string instance_banner()
{
    std::string banner = "OmbrixLoader " + get_ver_string();
    // The zero byte counts in size(), so poll sends it with the text.
    banner.push_back('\0');
    return banner;
}

bool probe_running_loader(unsigned first_port, unsigned last_port)
{
    for (unsigned port = first_port; port <= last_port; ++port)
    {
        qor_client client;
        // A refused or timed-out connect short-circuits, so the banner is read only on an open
        // connection.
        bool found = client.connect_to_host(LOOPBACK, static_cast<int>(port), CONNECT_TIMEOUT_MS) == NET_OK &&
                     answers_as_loader(client);
        client.disconnect();
        if (found)
            return true;
    }
    return false;
}

bool instance_listener::listen(unsigned first_port, unsigned last_port)
{
    for (unsigned port = first_port; port <= last_port; ++port)
    {
        // initialize fails when the port is taken, and the loop then tries the next port.
        if (m_server.initialize(port, LOOPBACK))
        {
            m_listening = true;
            m_port = port;
            return true;
        }
    }
    return false;
}

bool instance_listener::poll()
{
    if (!m_listening)
        return false;
    int sock = -1;
    if (!m_server.accept_connection(sock, nullptr, nullptr, 0) || sock < 0)
        return false;
    std::string banner = instance_banner();
    net_send_and_block(sock, banner.data(), static_cast<int>(banner.size()), BANNER_TIMEOUT_MS);
    net_close(sock);
    return true;
}

void instance_listener::shutdown()
{
    m_server.shutdown();
    m_listening = false;
}
