// Real parts for the auto-download tests, all on loopback inside a network
// namespace that the test thread enters (so the loader's engine, nginx,
// opentracker and the seeders meet there and nowhere else): nginx serving
// the .torrent mirrors, opentracker that knows the lab's torrents, and an
// ombrix-torrent seeder per torrent. Also the control file that names them.
#pragma once

#include "tests/bt/interop_lab.h"
#include "tests/bt/torrent_fixture.h"
#include "tests/testutil/nginx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace adlab
{
struct lab_torrent
{
    std::string name;
    std::vector<btfixture::file> files; // paths below the torrent's name
    std::string meta;                   // the .torrent bytes
    std::string infohash;               // 20 raw bytes
    std::string seed_dir;
    unsigned seed_port = 0;
    pid_t seeder = -1;
};

// The bytes of a pattern file: different for every seed, quick to make.
std::string pattern(size_t n, unsigned seed);

class swarm
{
public:
    // Scratch space below dir.
    explicit swarm(const std::string& dir);
    ~swarm();

    // False (with why_not) where the lab cannot run: not root, no
    // namespace, a program missing.
    bool usable(std::string& why_not) const;

    // A torrent over files with pieces of piece_length bytes, announced to
    // the lab's tracker (after first_tracker, a tier of its own, when one is
    // named); its .torrent is served at /<name>.torrent.
    lab_torrent& add_torrent(const std::string& name, const std::vector<btfixture::file>& files, uint32_t piece_length,
                             const std::string& first_tracker = "");

    // Enters the namespace (this thread), starts nginx and the tracker, and
    // a seeder for every torrent (up_limit bytes/s, 0: none); returns once
    // each seeder has checked its data.
    bool start(unsigned up_limit, std::string& err);
    void stop_seeder(lab_torrent& t);

    std::string mirror_url(const lab_torrent& t) const { return m_nginx.url("/" + t.name + ".torrent"); }
    std::string www_dir() const { return m_dir + "/www"; }
    std::vector<lab_torrent>& torrents() { return m_torrents; }

private:
    std::string m_dir;
    btinterop::netns_lab m_lab;
    testutil::nginx_server m_nginx;
    unsigned m_tracker_port = 0;
    std::vector<lab_torrent> m_torrents;
};

// A control file in the format the loader reads, built up by the test.
struct ctrl_builder
{
    struct file_entry
    {
        std::string name, md5, size;
    };
    struct version_entry
    {
        std::string id, dir, framefile;
        std::vector<file_entry> files;
        std::string infohash_hex; // empty: no torrent
    };
    struct mirror_entry
    {
        std::string url, md5, size;
    };
    struct torrent_entry
    {
        std::string name, infohash_hex, warning;
        std::vector<mirror_entry> mirrors;
    };

    std::string savedir = "data"; // of the one torrent group
    std::vector<torrent_entry> torrents;
    std::string disc_rootdir = "data";
    std::string disc_name = "gloom";
    std::vector<version_entry> disc_versions;
    std::string game_rootdir = "data";
    std::vector<version_entry> game_versions; // named after the catalogue driver "gloom"
    std::vector<version_entry> general;

    std::string xml() const;
    // Replaces g_control_xml with it (directories relative to home).
    void install(const std::string& home) const;

    // A version entry for the files of a lab torrent below dir.
    static version_entry version_of(const lab_torrent& t, const std::string& id, const std::string& framefile);
    static torrent_entry torrent_of(const lab_torrent& t, const std::string& mirror_url);
};
} // namespace adlab
