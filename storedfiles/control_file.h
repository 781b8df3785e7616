// The control file: where every downloadable file lives and how to check it.
// It names the torrents that carry game data (with mirrors of their .torrent
// files), the laserdisc pressings, the game support files and the general
// support files of this loader release. Directories in it are relative to
// the loader's home directory and are made absolute while reading.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The general support files of this release live under SECTION_<this>.
#define SUPFILES_VERSION "0.99.8"

struct ctrl_torrent_mirror
{
    std::string url;
    std::string md5;  // of the .torrent file, hex text
    std::string size; // decimal text
};

struct ctrl_torrent
{
    std::string name;     // the .torrent file is name + ".torrent"
    std::string savedir;  // the group's
    std::string infohash; // raw bytes, 20 for a well-formed file
    std::string warning;
    std::vector<ctrl_torrent_mirror> mirrors;
};

struct ctrl_torrentgroup
{
    std::string savedir;
    std::vector<ctrl_torrent> torrents;
};

struct ctrl_file
{
    std::string name; // relative to the version directory
    std::string md5;
    std::string size;
};

// Files that belong together: one laserdisc pressing, one game's support
// files, or the general files. They live in rootdir + "/" + dir.
struct ctrl_version
{
    std::vector<ctrl_file> files;
    bool has_torrent = false;
    std::string infohash; // of the torrent that carries the files
    std::string name;
    std::string id;
    std::string rootdir;
    std::string dir = ".";
    std::string framefile;
};

struct ctrl_gamegroup
{
    std::string rootdir;
    std::vector<ctrl_version> games; // name = the catalogue driver
};

struct ctrl_disc
{
    std::string name; // the catalogue disc's type
    std::string motd;
    std::vector<ctrl_version> versions;
};

struct ctrl_discgroup
{
    std::string rootdir;
    std::vector<ctrl_disc> discs;
};

struct ctrl_main
{
    std::vector<ctrl_torrentgroup> torrentgroups;
    std::vector<ctrl_discgroup> discgroups;
    std::vector<ctrl_gamegroup> gamegroups;
    std::vector<ctrl_version> sections; // general support files
};

// The control file of this process.
extern ctrl_main g_control_xml;

// Parses a whole control file and appends its records to ctrl (records of a
// parse that failed part-way stay). Directory attributes are taken relative
// to homedir.
bool parse_control_file(const char* data, size_t length, const std::string& homedir, ctrl_main& ctrl, std::string& err);
// Empties the four lists.
void init_control(ctrl_main& ctrl);

const ctrl_torrent* control_find_torrent(const ctrl_main& ctrl, const std::string& infohash);
// By the .torrent path savedir + "/" + name + ".torrent", compared exactly.
const ctrl_torrent* control_find_torrent_name(const ctrl_main& ctrl, const std::string& path);
// By name ignoring case, over all disc groups in order.
const ctrl_disc* control_find_disc(const ctrl_main& ctrl, const std::string& name);
// The disc exists, has a version, and its first version has a torrent.
bool control_download_available(const ctrl_disc* disc);

// The directory a version's files are fetched into: rootdir + "/" + dir.
std::string make_autodownload_path(const ctrl_version& ver);
// Where a version file is expected: the version directory + "/" + the
// file's name, standardized (qorm::standardize_path).
std::string make_version_file_path(const ctrl_version& ver, const ctrl_file& file);
