// The demo swarm: the game files of the demo's downloadable games, made from
// fixed seeds so that every machine makes the same bytes, the .torrent files
// that carry them and the control file that offers them to the loader.
//
// The same games serve the end-to-end tests at a small scale: demo_layout(64)
// is the demo in a few MiB, with the same names, torrents and control file.
//
// Paths follow what the loader expects of a control file: a torrent group's
// directory holds the .torrent files and the data (a multi-file torrent in a
// directory of its own name, a single-file torrent as that file), and each
// version's directory is its group's root plus its own directory, which lies
// inside the directory of the torrent that carries it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo_swarm
{
struct file
{
    std::string name;  // path inside the torrent, "/" between elements
    uint64_t size = 0; // seeded pseudo-random bytes of this length...
    uint32_t seed = 0;
    std::string content; // ...unless the bytes are given here (text, archives, sounds)
    bool given() const { return !content.empty() || size == 0; }
    uint64_t length() const { return given() ? content.size() : size; }
};

enum role
{
    DISC_VERSION, // one pressing of a laserdisc (control file DISCGROUP/DISC/VERSION)
    GAME_FILES,   // the ROM files of one game driver (GAMEGROUP/GAME)
    GENERAL_FILES // the support files of this loader release (SECTION_...)
};

struct torrent
{
    std::string name;    // the .torrent file's name (without ".torrent") and, for a
                         // multi-file torrent, the directory its files are in
    std::string savedir; // its torrent group's directory, relative to the loader's home
    bool single = false; // one file, saved as savedir/files[0].name
    uint32_t piece_length = 262144;
    std::vector<file> files;

    // The control-file version these files make up.
    role kind = DISC_VERSION;
    std::string owner; // the disc's type (DISC_VERSION) or the game's driver (GAME_FILES)
    std::string version_name;
    std::string version_id;
    std::string framefile; // DISC_VERSION: the name of the frame file among files
};

// The files of one torrent as made: digests of every file and of the
// .torrent itself.
struct made_torrent
{
    std::string metainfo;              // the .torrent file's bytes
    std::string info_hash_hex;         // 40 lower-case hexadecimal digits
    std::string metainfo_md5;          // of the .torrent file, 32 lower-case hexadecimal digits
    std::vector<std::string> file_md5; // per file, in order
};

// The two demo games, Starlance Vanguard and Crypt of the Ember King: a disc
// version each, their ROM sets, and the general support files. divisor 1
// gives the demo's few hundred MiB; larger values shrink every seeded file
// (and the piece length, down to 16 KiB) by that factor.
std::vector<torrent> demo_layout(unsigned divisor = 1);

// The disc types that the layout offers for download.
std::vector<std::string> offered_disc_types(const std::vector<torrent>& layout);

// The files of a disc that the player installs by hand (every demo disc the
// swarm does not offer), small: its frame file type + ".txt" naming the
// video segments beside it, and a sound track per segment.
std::vector<file> hand_installed_disc(const std::string& type, unsigned segments, uint32_t seed);

// Where a torrent's file lies below a data directory that holds the torrent
// group's files (the seeder's directory or home + "/" + savedir).
std::string file_path(const std::string& data_dir, const torrent& t, const file& f);

// Where a torrent's data can come from besides its announce URL, written
// outside the info dictionary (so the info hash stays the same): trackers
// tried before it, a tier each in this order, and a web server whose
// web_seed URL ("http://host:port/dir/") serves a directory laid out as
// data_dir below (a multi-file torrent's files under its name, a
// single-file torrent as its file).
struct more_sources
{
    std::vector<std::string> first_trackers;
    std::string web_seed;
};

// Makes the torrent: computes its digests from the seeds (fast; the disk is
// only read for nothing) and, when data_dir is not empty, writes each data
// file below it that is missing or has another size. The announce URL goes
// into the .torrent file. False with err when a file cannot be written.
bool make_torrent(const torrent& t, const std::string& data_dir, const std::string& announce, made_torrent& out,
                  std::string& err, const more_sources& more = more_sources());

// The control file that offers the layout: one torrent group per save
// directory, the disc versions, game files and general files, with real
// sizes, MD5 sums, info hashes and .torrent mirrors at
// mirror_base + "/torrents/" + name + ".torrent".
std::string control_xml(const std::vector<torrent>& layout, const std::vector<made_torrent>& made,
                        const std::string& mirror_base);

// The pseudo-random bytes of a seeded file from offset 0: fills out with the
// next out.size() bytes of the stream.
class seeded_stream
{
public:
    explicit seeded_stream(uint32_t seed);
    void fill(std::string& out);

private:
    uint64_t m_state;
    uint64_t m_word = 0;
    unsigned m_left = 0; // bytes of m_word not yet handed out
};
} // namespace demo_swarm
