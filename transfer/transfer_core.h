// The transfer controller without its windows: it owns the torrent group,
// applies the transfer options of the option model, opens and closes the
// torrents the model lists, copies their statistics and totals back, keeps
// the completed-file records and pumps the engine. The toolkit timer and
// the windows around it (XferControl) drive it; tests drive it directly.
#pragma once

#include "bt/engine_pump.h"
#include "bt/torrent_group.h"
#include "options/the_vars.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

struct ctrl_main;

class transfer_core
{
public:
    // What the controller needs from the program around it.
    class host
    {
    public:
        virtual ~host() = default;
        // A message for the user's error box.
        virtual void report_error(const std::string& text) = 0;
        // Auto-downloading was switched off: the transfer windows close and
        // the pump stops.
        virtual void transfers_switched_off() = 0;
        // Starts the pump (every 25 ms, repeating; the owner may stretch the
        // period to pump_period_ms() after each tick).
        virtual void start_pump() = 0;
        // The incoming-port test runs at most once a run: whether it was
        // started.
        virtual bool port_test_started() const = 0;
        // Starts it on its own thread for port; port_test_started is true
        // from then on.
        virtual void start_port_test(unsigned port, bool previously_failed) = 0;
        // Copies a verdict the test gave since the last call into the saved
        // option (on this thread); without one the option stays as it is.
        virtual void take_port_test_verdict(bool& firewall_test_failed) = 0;
    };

    transfer_core(the_vars& vars, const ctrl_main& ctrl, host& events);
    ~transfer_core();
    transfer_core(const transfer_core&) = delete;
    transfer_core& operator=(const transfer_core&) = delete;

    // Listen only on this local address (dotted text); empty: every address.
    void set_listen_address(const std::string& address) { m_listen_address = address; }

    // Corrects and applies the transfer options; listens again and re-opens
    // the running torrents only when the port setting changed. The result is
    // set_temp_globals()'s (false when auto-downloading is off).
    bool apply_cur_vars();
    // Listens on the port setting and re-opens every running torrent.
    void init();

    // One tick's engine work (see engine_pump). Also takes over a verdict of
    // the port test. True when the engine was stepped.
    bool pump_tick();
    // The pump's period after this tick: engine_pump::TICK_MS, or its rest
    // period while the engine is at rest.
    uint32_t pump_period_ms() const { return m_pump.next_tick_ms(m_group.at_rest()); }

    bool open_torrent_file(bt_vars& bt, std::string& err);
    // Closes the torrent at once (waiting for its "stopped" announce).
    bool close_torrent_file(bt_vars& bt, std::string& err);
    // Closes the torrent so that its next opening hashes again the pieces
    // under these files (full paths): files deleted or cut short behind the
    // running torrent's back, which the resume file written at the close
    // would vouch for (it holds the modification times the torrent's own
    // open files have then).
    bool close_to_recheck(bt_vars& bt, const std::vector<std::string>& paths, std::string& err);
    // Fetches the record's statistics (also kept for stats_of).
    bool update_stats(const bt_vars& bt, torrent_stats& stats);
    std::string get_file_piece_bits(const std::string& filename, const bt_vars& bt) const;
    bool set_temp_globals();
    bool set_piece_priority_strategy(piece_priority_strategy strategy, const std::string& infohash);
    bool set_relevant_bits(const std::string& bits, const std::string& infohash);

    // Copies every running torrent's statistics and all-time totals into
    // the model; show is called for each record whose statistics were just
    // fetched (its peers are valid only during the call).
    void refresh_records(const std::function<void(size_t index, const torrent_stats& stats)>& show = nullptr);
    // The record's last statistics; all zero for a record that is not running.
    const torrent_stats& stats_of(const bt_vars& bt) const;

    // The model's completed files that still hold, for the engine.
    std::list<filelist> create_completed_list() const;
    // Records the running torrents' completed files (and their totals)
    // before the model is saved.
    void update_completed_file_info();

    // Asks every torrent to close and steps the closing torrents' "stopped"
    // announces on; true once all have closed. Called repeatedly.
    bool begin_shutdown();
    // Destroys every torrent and stops listening.
    void shutdown();

    qor_torrent_group& group() { return m_group; }
    bool listening() const { return m_listening; }
    // The port setting in force while listening, else -1.
    int cur_listen_port() const { return m_cur_listen_port; }

private:
    // Tells the player, once, of a torrent whose blocks cannot be written.
    void report_write_errors();
    // The totals of the record's open torrent into the model.
    void capture_totals(bt_vars& bt);

    the_vars& m_vars;
    const ctrl_main& m_ctrl;
    host& m_host;
    qor_torrent_group m_group;
    bool m_listening = false;
    int m_cur_listen_port = -1;
    // The port setting last given to the group (whether or not it could
    // listen there); -1 when none, so the next apply listens again.
    int m_applied_port = -1;
    // The port setting whose failure was last reported, so the user hears
    // of one busy port once, not after every game.
    int m_reported_port = -1;
    bool m_reported = false;
    engine_pump m_pump;
    std::set<std::string> m_write_reported; // info hashes
    std::string m_listen_address;
    std::map<std::string, torrent_stats> m_stats; // by info hash, running torrents only
};
