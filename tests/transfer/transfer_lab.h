// What the controller tests share: a torrent made over data of the test's
// choosing with its announce pointed at a scripted tracker on loopback that
// names a real seeder (ombrix-torrent --seed, started as its own process),
// and a host that records what the controller told the program around it.
#pragma once

#include "bt/metafile.h"
#include "tests/bt/scripted_tracker.h"
#include "tests/bt/torrent_fixture.h"
#include "transfer/port_test.h"
#include "transfer/transfer_core.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace xferlab
{
// ombrix-torrent over one torrent as a process of its own: a seeder, or a
// leecher that ends with status 0 once its download is complete. Stopped
// (SIGTERM, then SIGKILL) when the object goes.
class torrent_process
{
public:
    torrent_process(const std::string& torrent_file, const std::string& data_dir, unsigned port, const std::string& log,
                    bool seed);
    ~torrent_process();
    torrent_process(const torrent_process&) = delete;
    torrent_process& operator=(const torrent_process&) = delete;
    // Whether it has ended; status then holds its exit status.
    bool ended(int& status);

private:
    pid_t m_pid = -1;
};

class seeder : public torrent_process
{
public:
    seeder(const std::string& torrent_file, const std::string& data_dir, unsigned port, const std::string& log)
        : torrent_process(torrent_file, data_dir, port, log, true)
    {
    }
};

// A torrent over pattern data with its .torrent file written, and the data
// in a seeder's directory.
struct test_torrent
{
    std::string name;
    std::vector<btfixture::file> files;
    std::string torrent_file;
    std::string meta;     // the .torrent bytes
    std::string infohash; // 20 raw bytes
    std::string seed_dir;
};
test_torrent make_test_torrent(const std::string& root, const std::string& name, const std::string& announce,
                               const std::vector<size_t>& sizes, uint32_t piece_length, unsigned seed);

// The bytes a pattern file holds.
std::string pattern(size_t n, unsigned seed);
// A tracker answer naming one peer on 127.0.0.1, with a long interval.
std::string answer_with_peer(uint16_t port);
// Whether any request the tracker got carries this text.
bool tracker_saw(btfixture::scripted_tracker& tracker, const std::string& text);
size_t tracker_count(btfixture::scripted_tracker& tracker, const std::string& text);

class recording_host : public transfer_core::host
{
public:
    void report_error(const std::string& text) override { errors.push_back(text); }
    void transfers_switched_off() override { ++switched_off; }
    void start_pump() override { ++pump_starts; }
    bool port_test_started() const override { return !port_tests.empty(); }
    void start_port_test(unsigned port, bool previously_failed) override
    {
        port_tests.push_back(port);
        previously_failed_seen.push_back(previously_failed);
    }
    // The verdict comes from the port test's own flags, as in the loader.
    void take_port_test_verdict(bool& firewall_test_failed) override { ::take_port_test_verdict(firewall_test_failed); }

    std::vector<std::string> errors;
    int switched_off = 0;
    int pump_starts = 0;
    std::vector<unsigned> port_tests;
    std::vector<bool> previously_failed_seen;
};

// Runs the controller's pump the way its timer does until cond holds or
// ms passed.
bool pump_until(transfer_core& core, const std::function<bool()>& cond, unsigned ms);
} // namespace xferlab
