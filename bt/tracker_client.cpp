// The announce to the torrent's tracker, as a state machine that moves by at
// most one stage per torrent step and polls its socket with a time-out of 0,
// so a slow or silent tracker never holds up the thread that drives the
// engine. The connect, header and body time-outs all count from the start of
// the announce. A udp:// tracker is asked through udp_tracker_client within
// the same deadline; its answer is used as an HTTP tracker's is.
#include "bt/qor_torrent.h"
#include "bt/tracker_response.h"
#include "bt/udp_tracker.h"
#include "net/net_names.h"
#include "net/qor_net.h"
#include "support/numstr.h"
#include "support/qor_timer.h"

namespace
{
enum announce_stage
{
    STAGE_IDLE = 0,
    STAGE_CONNECTING = 1,
    STAGE_CONNECTED = 2,
    STAGE_HEADERS = 3,
    STAGE_BODY = 4,
    STAGE_DECODE = 5,
    STAGE_UDP = 6
};

constexpr uint32_t RETRY_INTERVAL_S = 60;
constexpr uint32_t STAGE_TIMEOUT_MS = qor_torrent::ANNOUNCE_TIMEOUT_MS;
constexpr unsigned HTTP_SEND_TIMEOUT_MS = 5000;
// Until a peer has reached us from outside, announce more often than the
// tracker asks, so that new peers learn about us soon.
constexpr uint32_t NO_INCOMING_MAX_INTERVAL_S = 300;
// Trackers list peers in answers of a few KiB; a tracker that keeps sending
// must not exhaust memory.
constexpr size_t MAX_TRACKER_BODY = 1024 * 1024;
// A dictionary-form answer of 200 peers has about 1,400 elements; the limit
// bounds the decoded tree of any answer within the body cap to a few MB.
constexpr unsigned MAX_TRACKER_ELEMENTS = 16384;

const char* event_parameter(int event)
{
    switch (event)
    {
    case EVENT_STARTED:
        return "&event=started";
    case EVENT_COMPLETED:
        return "&event=completed";
    case EVENT_STOPPED:
        return "&event=stopped";
    default:
        return "";
    }
}

uint32_t udp_event(int event)
{
    switch (event)
    {
    case EVENT_STARTED:
        return UDP_EVENT_STARTED;
    case EVENT_COMPLETED:
        return UDP_EVENT_COMPLETED;
    case EVENT_STOPPED:
        return UDP_EVENT_STOPPED;
    default:
        return UDP_EVENT_NONE;
    }
}

bool is_udp_url(const std::string& url)
{
    return url.compare(0, 6, "udp://") == 0;
}
} // namespace

bool qor_torrent::update_tracker(std::string& err)
{
    err = "(no_update_tracker error)";
    switch (m_tracker_update_state)
    {
    case STAGE_IDLE:
        return announce_step_start(err);
    case STAGE_CONNECTING:
        return announce_step_connecting(err);
    case STAGE_CONNECTED:
        announce_step_send();
        return true;
    case STAGE_HEADERS:
        return announce_step_headers(err);
    case STAGE_BODY:
        return announce_step_body(err);
    case STAGE_UDP:
        return announce_step_udp(err);
    default:
        return announce_step_decode(err);
    }
}

bool qor_torrent::announce_failed(const std::string& status, const std::string& message, std::string& err)
{
    err = message;
    m_tracker_client.disconnect();
    m_udp_tracker.stop();
    m_tracker_update_state = STAGE_IDLE;
    // With several trackers a failure counts only once none of them has
    // answered in a round: while the next one is asked at once, the status
    // does not say that the torrent lost its tracker.
    m_next_tracker_now = leave_failed_tracker(message);
    if (!status.empty() && !m_next_tracker_now)
        m_status_text = status;
    return false;
}

bool qor_torrent::leave_failed_tracker(const std::string& reason)
{
    // The "stopped" announce goes to the tracker last used only; with one
    // tracker there is nowhere else to go.
    if (m_close_state != CLOSE_RUNNING || m_trackers.size() < 2)
        return false;
    const std::string failed_url = m_trackers.current();
    const bool at_once = m_trackers.failed();
    add_to_connect_log(tracker_switch_line(failed_url, reason, m_trackers.current(), at_once, RETRY_INTERVAL_S));
    if (at_once)
        m_interval = 0;
    // A tracker that has never answered us does not know the torrent yet,
    // whatever the one before was told.
    if (m_event == EVENT_NONE && m_trackers.current() != failed_url && !m_trackers.current_has_answered())
        m_event = EVENT_STARTED;
    return at_once;
}

bool qor_torrent::announce_step_start(std::string& err)
{
    m_status_text = "Updating";
    m_tracker_body.clear();
    m_tracker_client.disconnect();
    m_last_announce = refresh_timer();
    // Used when this announce fails; a good answer replaces them.
    m_tracker_interval = RETRY_INTERVAL_S;
    m_interval = RETRY_INTERVAL_S;

    const std::string& announce = m_trackers.current();
    if (is_udp_url(announce))
        return announce_udp_start(announce, err);
    std::string path;
    if (!net_parse_url(announce, m_tracker_host, m_tracker_port, path))
        return announce_failed("Tracker URL Corrupt", "Tracker URL (" + announce + ") could not be parsed", err);
    m_tracker_path = path;
    int rc = m_tracker_client.connect_to_host(m_tracker_host.c_str(), static_cast<int>(m_tracker_port), 0);
    if (rc == NET_OK)
        m_tracker_update_state = STAGE_CONNECTED;
    else if (rc == NET_TIMEOUT)
        m_tracker_update_state = STAGE_CONNECTING;
    else
        return announce_failed("Tracker Connect Failed", "Connection to tracker failed", err);
    m_busy = true;
    return true;
}

bool qor_torrent::announce_udp_start(const std::string& announce, std::string& err)
{
    std::string host;
    unsigned port = 0;
    if (!udp_tracker_parse_url(announce, host, port))
        return announce_failed("Tracker URL Corrupt", "Tracker URL (" + announce + ") could not be parsed", err);
    udp_announce_params p;
    p.info_hash = m_info_hash;
    p.peer_id = m_peer_id;
    p.downloaded = m_session_downloaded;
    p.left = m_bytes_left;
    p.uploaded = m_session_uploaded;
    p.event = udp_event(m_event);
    p.key = static_cast<uint32_t>(std::stoul(m_key, nullptr, 16));
    p.port = static_cast<uint16_t>(m_listen_port);
    m_announce_event = m_event;
    m_udp_tracker.start_announce(host, port, p, MAX_PEERS_PER_ANSWER, m_last_announce, STAGE_TIMEOUT_MS);
    m_tracker_update_state = STAGE_UDP;
    return announce_step_udp(err);
}

bool qor_torrent::announce_step_udp(std::string& err)
{
    switch (m_udp_tracker.step())
    {
    case udp_step::pending:
        return true;
    case udp_step::failed:
        return announce_failed(m_udp_tracker.status(), m_udp_tracker.error(), err);
    case udp_step::done:
        break;
    }
    m_busy = true;
    if (m_event == m_announce_event)
        m_event = EVENT_NONE;
    const tracker_response& resp = m_udp_tracker.answer().announce;
    if (!resp.failure_reason.empty())
        return announce_failed(resp.failure_reason, resp.failure_reason, err);
    announce_succeeded(resp);
    return true;
}

bool qor_torrent::announce_step_connecting(std::string& err)
{
    int rc = m_tracker_client.wait_connect(0);
    if (rc == NET_OK)
    {
        m_tracker_update_state = STAGE_CONNECTED;
        m_busy = true;
        return true;
    }
    if (rc != NET_TIMEOUT)
        return announce_failed("Tracker Connect Failed", "Connection to tracker failed", err);
    if (time_elapsed(STAGE_TIMEOUT_MS, m_last_announce))
        return announce_failed("Tracker Connect Timed Out", "Tracker Connect Timed Out", err);
    return true;
}

void qor_torrent::announce_step_send()
{
    // Private trackers put their own query (a passkey) into the announce URL;
    // ours continues it.
    m_tracker_path += m_tracker_path.find('?') == std::string::npos ? "?" : "&";
    m_tracker_path += "info_hash=" + qor_http::Escape(m_info_hash.data(), static_cast<unsigned>(m_info_hash.size()));
    m_tracker_path += "&peer_id=" + qor_http::Escape(m_peer_id.data(), static_cast<unsigned>(m_peer_id.size()));
    m_tracker_path += "&key=" + m_key;
    m_tracker_path += "&port=" + numstr::ToStr(m_listen_port);
    m_tracker_path += "&uploaded=" + numstr::ToStr(m_session_uploaded);
    m_tracker_path += "&downloaded=" + numstr::ToStr(m_session_downloaded);
    m_tracker_path += "&left=" + numstr::ToStr(m_bytes_left);
    m_tracker_path += "&compact=1";
    m_tracker_path += event_parameter(m_event);
    m_announce_event = m_event;
    m_tracker_http.init(&m_tracker_client, m_user_agent.c_str());
    // A tracker that keeps sending (an endless chunked body, say) is held to
    // the same time-outs as a silent one.
    m_tracker_http.set_deadline(m_last_announce, STAGE_TIMEOUT_MS);
    m_tracker_http.StartGet(m_tracker_host, m_tracker_path, true, HTTP_SEND_TIMEOUT_MS, "");
    m_tracker_update_state = STAGE_HEADERS;
    m_busy = true;
}

bool qor_torrent::announce_step_headers(std::string& err)
{
    int rc = m_tracker_http.GetHeaders(0);
    if (rc == NET_OK)
    {
        m_tracker_update_state = STAGE_BODY;
        m_busy = true;
        return true;
    }
    if (rc != NET_TIMEOUT)
        return announce_failed("HTTP Header Error", "Got error while trying to process HTTP headers from server", err);
    if (time_elapsed(STAGE_TIMEOUT_MS, m_last_announce))
        return announce_failed("HTTP Header Timeout", "HTTP Header Timeout", err);
    return true;
}

bool qor_torrent::announce_step_body(std::string& err)
{
    char buf[1024];
    int got = 0;
    int rc = m_tracker_http.Receive(buf, sizeof buf, &got, 0);
    if (rc == NET_OK)
    {
        if (m_tracker_body.size() + static_cast<size_t>(got) > MAX_TRACKER_BODY)
            return announce_failed("Corrupt Tracker Response", "Tracker response is larger than 1 MiB", err);
        m_tracker_body.append(buf, static_cast<size_t>(got));
        m_busy = true;
        return true;
    }
    if (rc == HTTP_DONE)
    {
        m_tracker_update_state = STAGE_DECODE;
        m_busy = true;
        return true;
    }
    if (rc == NET_TIMEOUT)
    {
        if (time_elapsed(STAGE_TIMEOUT_MS, m_last_announce))
            return announce_failed("HTTP Body Timeout", "HTTP Body Timeout", err);
        return true;
    }
    return announce_failed("Corrupt Tracker Response", "Got error while receiving tracker response", err);
}

bool qor_torrent::announce_step_decode(std::string& err)
{
    bencode codec;
    codec.set_element_limit(MAX_TRACKER_ELEMENTS);
    unsigned pos = 0;
    bencode_val root = codec.decode_r(m_tracker_body.data(), static_cast<unsigned>(m_tracker_body.size()), pos);
    std::string().swap(m_tracker_body);
    // Not bencoded at all: the event was not delivered and goes with the
    // next try.
    if (root.type == BENCODE_NONE)
        return announce_failed("Corrupt Tracker Response", "Got a corrupted response from the tracker", err);

    // An event raised while this announce was under way still has to go out.
    if (m_event == m_announce_event)
        m_event = EVENT_NONE;
    tracker_response resp;
    resp.max_peers = MAX_PEERS_PER_ANSWER;
    if (!codec.tracker_response_parse(&resp, &root))
        return announce_failed(codec.get_errmsg(), codec.get_errmsg(), err);
    if (!resp.failure_reason.empty())
        return announce_failed(resp.failure_reason, resp.failure_reason, err);
    announce_succeeded(resp);
    return true;
}

void qor_torrent::announce_succeeded(const tracker_response& resp)
{
    m_connect_log.rotate();
    m_trackers.answered();
    m_status_text.clear();
    m_tracker_interval = resp.interval != 0 ? resp.interval : RETRY_INTERVAL_S;
    m_interval = m_tracker_interval;
    if (m_no_incoming && m_interval > NO_INCOMING_MAX_INTERVAL_S)
        m_interval = NO_INCOMING_MAX_INTERVAL_S;
    if (m_event != EVENT_NONE)
        m_interval = 0;
    for (const tracker_peer_info& p : resp.peers)
    {
        if (m_peers.size() > MAX_PEERS)
            break;
        connect_peer(&p);
    }
    m_tracker_client.disconnect();
    m_tracker_update_state = STAGE_IDLE;
}

bool qor_torrent::update_announce(std::string& err)
{
    if (m_close_state == CLOSE_REQUESTED && m_tracker_update_state == STAGE_IDLE)
    {
        // Without a delivered "started" announce there is nobody to tell
        // that we stop, so the close completes at once.
        if (m_event == EVENT_STARTED)
        {
            m_close_state = CLOSE_DONE;
            return true;
        }
        m_event = EVENT_STOPPED;
        m_interval = 0;
        m_last_announce = 0;
        m_close_state = CLOSE_STOPPED_PENDING;
    }
    if (m_close_state == CLOSE_DONE)
        return true;
    // 64 bits: a tracker may ask for intervals whose milliseconds overflow.
    if (m_tracker_update_state == STAGE_IDLE &&
        get_elapsed_ms(m_last_announce) < static_cast<uint64_t>(m_interval) * 1000u)
        return true;
    m_next_tracker_now = false;
    bool ok = update_tracker(err);
    m_tracker_error = !ok && !m_next_tracker_now;
    if (m_close_state == CLOSE_STOPPED_PENDING && m_tracker_update_state == STAGE_IDLE)
        m_close_state = CLOSE_DONE;
    return ok;
}

void qor_torrent::announce_completed()
{
    // A "started" that has not gone out yet is still owed first; one that is
    // on its way now is followed by the "completed".
    if (m_event != EVENT_STARTED || m_tracker_update_state != STAGE_IDLE)
        m_event = EVENT_COMPLETED;
    m_interval = 0;
}

void qor_torrent::note_incoming_connection()
{
    if (!m_no_incoming)
        return;
    m_no_incoming = false;
    // An announce due at once (an event to tell, the next tracker to ask)
    // stays due.
    if (m_interval != 0)
        m_interval = m_tracker_interval;
}

void qor_torrent::set_stats(uint64_t uploaded, uint64_t downloaded)
{
    m_stats_uploaded = uploaded;
    m_stats_downloaded = downloaded;
}
