#include "bt/qor_torrent.h"

#include "support/numstr.h"
#include "support/qor_random.h"
#include "support/qor_timer.h"
#include "support/qorm.h"

#include <new>

namespace
{
constexpr size_t PEER_ID_PREFIX_LENGTH = 8;
const char* const UNKNOWN_PEER_ID_PREFIX = "-UNKNOWN";

// The prefix names our client to other peers; the random rest keeps two
// torrents (or two runs) from sharing an id.
std::string make_peer_id(const std::string& prefix)
{
    std::string id = prefix.size() == PEER_ID_PREFIX_LENGTH ? prefix : UNKNOWN_PEER_ID_PREFIX;
    uint64_t r = get_rand_num64();
    unsigned char six[6];
    for (int i = 0; i < 6; ++i)
        six[i] = static_cast<unsigned char>(r >> (8 * i));
    return id + qorm::bin2hex(six, sizeof six);
}

// Sent with every announce so the tracker knows us across address changes.
std::string make_announce_key()
{
    uint32_t r = get_rand_num32();
    const unsigned char be[4] = {static_cast<unsigned char>(r >> 24), static_cast<unsigned char>(r >> 16),
                                 static_cast<unsigned char>(r >> 8), static_cast<unsigned char>(r)};
    return qorm::bin2hex(be, sizeof be);
}
} // namespace

qor_torrent::qor_torrent(uint32_t listen_port, const std::string& peer_id_prefix, const std::string& user_agent)
    : m_listen_port(listen_port), m_peer_id_prefix(peer_id_prefix), m_user_agent(user_agent)
{
}

qor_torrent::~qor_torrent()
{
    force_close();
    // The group's pool knows the files by this torrent's address, which the
    // next torrent may be given.
    close_files();
}

bool qor_torrent::open(const char* data, unsigned len, const std::string& download_dir, std::string& err)
{
    err = "(no open error)";
    metafile mf;
    std::string why;
    if (!load_metainfo(data ? std::string(data, len) : std::string(), mf, why))
    {
        err = why;
        return false;
    }
    if (!m_pool)
    {
        m_own_pool = std::make_unique<file_pool>();
        m_pool = m_own_pool.get();
    }

    m_trackers.reset(mf.announce_list, mf.announce, [](uint32_t n) { return get_rand_num32() % n; });
    m_name = mf.name;
    m_piece_length = mf.piece_length_value;
    m_piece_hashes = std::move(mf.pieces);
    m_length = mf.length;
    m_files = std::move(mf.files);
    m_info = std::move(mf.info);
    // Of the bytes as they stand: a re-encoding would differ for a torrent
    // written with unusual (but valid enough) number forms, and the torrent
    // would join a swarm of its own.
    m_info_hash = mf.info_hash;
    m_info_bytes.assign(data + m_info.begin, m_info.end - m_info.begin);
    m_private = false;
    for (const bencode_keyval& e : m_info.dict)
        if (e.key == "private" && e.val.type == BENCODE_INTEGER && e.val.num == "1")
            m_private = true;
    m_total_pieces = static_cast<uint32_t>(m_piece_hashes.size());
    m_have_bytes = (m_total_pieces + 7) / 8;
    try
    {
        m_have.assign(m_have_bytes, 0);
        // Built now rather than when restoring starts, so the per-file
        // queries answer right while the torrent still waits for the disk.
        prepare_piece_info();
        open_web_seeds(mf.url_list);
        update_rarest_list();
    }
    catch (const std::bad_alloc&)
    {
        err = "Memory allocation failed.";
        return false;
    }
    m_have_count = 0;
    m_complete = true;

    m_download_dir = download_dir;
    m_peer_id = make_peer_id(m_peer_id_prefix);
    m_key = make_announce_key();

    m_interval = 0;
    m_tracker_interval = 0;
    m_last_announce = 0;
    m_event = EVENT_STARTED;
    m_close_state = CLOSE_RUNNING;
    m_open_time = refresh_timer();
    return true;
}

uint64_t qor_torrent::file_length(size_t index) const
{
    return numstr::ToUint64(is_single_file() ? m_length : m_files[index].length);
}

void qor_torrent::prepare_piece_info()
{
    std::vector<uint64_t> lengths(file_count());
    for (size_t i = 0; i < lengths.size(); ++i)
        lengths[i] = file_length(i);
    m_piece_info = lay_out_pieces(m_piece_length, m_total_pieces, lengths);
    m_total_bytes = layout_total_bytes(m_piece_info, m_piece_length);
    m_bytes_left = m_total_bytes;
}

bool qor_torrent::update(unsigned up_budget, unsigned down_budget, unsigned& up_used, unsigned& down_used, bool& busy,
                         std::string& err)
{
    err = "(no update error)";
    start_step_budgets(up_budget, down_budget);
    up_used = 0;
    down_used = 0;
    m_busy = false;
    bool ok = true;
    if (m_files_state == FILES_READY)
    {
        // The close sequence and the announce; a failed announce stage ends
        // the step with its error.
        ok = update_announce(err);
        if (ok && m_close_state == CLOSE_RUNNING)
            ok = update_peers(err);
        // Web seeds need no tracker: a failed announce does not hold them
        // up for a step.
        if (m_close_state == CLOSE_RUNNING)
            update_web_seeds();
        if (ok && m_close_state == CLOSE_RUNNING)
            check_request_timeouts();
        up_used = m_step_up;
        down_used = m_step_down;
    }
    else if (m_close_state != CLOSE_RUNNING)
    {
        m_close_state = CLOSE_DONE;
    }
    else
    {
        ok = update_storage(err);
    }
    busy = m_busy;
    return ok;
}

void qor_torrent::nice_close()
{
    if (m_close_state != CLOSE_RUNNING)
        return;
    create_piece_bits_file();
    close_files();
    close_peers();
    m_close_state = CLOSE_REQUESTED;
}

void qor_torrent::force_close(uint32_t wait_ms)
{
    nice_close();
    const uint32_t start = refresh_timer();
    std::string err;
    while (m_close_state != CLOSE_DONE && get_elapsed_ms(start) < wait_ms)
    {
        unsigned up = 0;
        unsigned down = 0;
        bool busy = false;
        if (!update(0, 0, up, down, busy, err))
            break;
        if (!busy)
            make_delay(1);
    }
    give_up_close();
}

void qor_torrent::give_up_close()
{
    if (m_close_state == CLOSE_RUNNING || m_close_state == CLOSE_DONE)
        return;
    m_tracker_client.disconnect();
    m_udp_tracker.stop();
    m_tracker_update_state = 0;
    m_close_state = CLOSE_DONE;
}
