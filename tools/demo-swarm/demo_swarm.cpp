/*
 * Builds the demo swarm's content so that it is the same on every run: a layout of disc, ROM and
 * support torrents whose files come from seeded pseudo-random streams or from bytes made here
 * (stored zips, WAV tones, frame files). make_torrent streams each file through file_maker, which
 * may write it to disk while collecting an MD5 per file and a SHA-1 per piece, then bencodes the
 * metainfo with sorted keys and no date. control_xml turns the layout and the made_torrent
 * results, which must match the layout index by index, into the control file.
 */
#include "tools/demo-swarm/demo_swarm.h"

#include "storedfiles/control_file.h"
#include "storedfiles/qor_xml.h"
#include "support/qor_digest.h"
#include "support/qorm.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace demo_swarm
{
namespace
{
constexpr uint64_t MiB = 1024 * 1024;
// Scaling never shrinks a piece below 16 KiB.
constexpr uint32_t MIN_PIECE = 16384;
// Files are generated, written and digested 1 MiB at a time.
constexpr size_t CHUNK = 1 << 20;

std::string le16(unsigned v)
{
    // Little-endian: 0x1234 gives the bytes 0x34 then 0x12; le32 puts the low half first in the
    // same way.
    return std::string{char(v & 0xff), char((v >> 8) & 0xff)};
}
std::string le32(uint32_t v)
{
    return le16(v & 0xffff) + le16(v >> 16);
}

// A zip archive whose members are stored as they are, with fixed dates, so
// the same members always give the same bytes.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members)
{
    // Fixed time and date fields, the date packed as years since 1980, month and day, keep every
    // build of the archive byte-identical.
    const unsigned dos_time = 0, dos_date = (2007 - 1980) << 9 | 6 << 5 | 1;
    std::string out, central;
    for (const auto& m : members)
    {
        // zlib's crc32 from 0 over the member's bytes; the casts limit members to 32-bit sizes.
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(m.second.data()), static_cast<uInt>(m.second.size())));
        // Where this member's local header starts, recorded in its central directory entry.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        // Version needed, flags, method 0 (stored), time, date, CRC, then compressed and
        // uncompressed sizes, which are equal because nothing is compressed, then name length and
        // no extra field.
        const std::string common = le16(10) + le16(0) + le16(0) + le16(dos_time) + le16(dos_date) + le32(crc) +
                                   le32(static_cast<uint32_t>(m.second.size())) +
                                   le32(static_cast<uint32_t>(m.second.size())) +
                                   le16(static_cast<unsigned>(m.first.size())) + le16(0);
        // Each local header is followed directly by the member's name and its raw bytes.
        out += le32(0x04034b50) + common + m.first + m.second;
        // The central entry adds version made by, then zero comment length, disk, internal and
        // external attributes, then the local header's offset.
        central +=
            le32(0x02014b50) + le16(10) + common + le16(0) + le16(0) + le16(0) + le32(0) + le32(offset) + m.first;
    }
    const uint32_t central_at = static_cast<uint32_t>(out.size());
    out += central;
    // The end record gives the entry count twice, the central directory's size and offset, and no
    // comment.
    out += le32(0x06054b50) + le16(0) + le16(0) + le16(static_cast<unsigned>(members.size())) +
           le16(static_cast<unsigned>(members.size())) + le32(static_cast<uint32_t>(central.size())) +
           le32(central_at) + le16(0);
    return out;
}

std::string seeded_bytes(uint32_t seed, size_t size)
{
    std::string bytes(size, '\0');
    // The same seed and size always give the same bytes.
    seeded_stream(seed).fill(bytes);
    return bytes;
}

// A ROM set: a few seeded ROM images in a zip archive.
std::string rom_set(const std::string& prefix, uint32_t seed)
{
    // Three images of 16, 32 and 8 KiB from seeds seed, seed+1 and seed+2.
    return stored_zip({{prefix + "_cpu.bin", seeded_bytes(seed, 16384)},
                       {prefix + "_gfx.bin", seeded_bytes(seed + 1, 32768)},
                       {prefix + "_snd.bin", seeded_bytes(seed + 2, 8192)}});
}

// A short mono 8-bit sound: a tone that falls from `from` to `to` Hz.
std::string tone_wav(double seconds, double from, double to)
{
    const unsigned rate = 22050;
    // At 22050 samples per second, 0.25 seconds gives 5512 one-byte samples.
    const unsigned n = static_cast<unsigned>(seconds * rate);
    std::string pcm(n, '\0');
    double phase = 0;
    for (unsigned i = 0; i < n; ++i)
    {
        // The frequency moves linearly across the sound; adding to the phase, rather than
        // computing it from f times t, keeps the wave free of jumps as f changes.
        const double f = from + (to - from) * i / n;
        phase += 2 * M_PI * f / rate;
        const double fade = 1.0 - double(i) / n;
        // Amplitude 90 around the unsigned midpoint 128, fading linearly to nothing, so samples
        // stay within 38 to 218.
        pcm[i] = static_cast<char>(128 + static_cast<int>(std::lround(90 * fade * std::sin(phase))));
    }
    // The RIFF size is 36 header bytes plus the data; the format chunk says PCM, mono, byte rate
    // equal to the sample rate, one-byte blocks and 8 bits.
    return "RIFF" + le32(36 + n) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(rate) + le16(1) +
           le16(8) + "data" + le32(n) + pcm;
}

// The frame file of a disc: the directory of the video files (its own), then
// the first frame of each video segment with the segment's file name.
std::string frame_file(const std::vector<std::string>& segments, unsigned frames_per_segment)
{
    std::string text = ".\n";
    for (size_t i = 0; i < segments.size(); ++i)
        text += std::to_string(i * frames_per_segment) + "\t" + segments[i] + "\n";
    return text;
}

uint64_t scaled(uint64_t size, unsigned divisor)
{
    // Sizes shrink by the divisor but never to zero bytes.
    return std::max<uint64_t>(1, size / divisor);
}

uint32_t scaled_piece(uint32_t piece, unsigned divisor)
{
    // 512 KiB divided by 64 is 8192, which the floor raises to 16384.
    return std::max(MIN_PIECE, piece / divisor);
}

// The video and audio of one disc: segments of video, one sound track per
// segment; odd sizes, so pieces straddle the files.
torrent disc(const std::string& name, const std::string& type, const std::string& version_name,
             const std::vector<uint64_t>& video_mib, uint32_t seed, unsigned divisor)
{
    torrent t;
    t.name = name;
    t.savedir = "vldp";
    t.piece_length = scaled_piece(512 * 1024, divisor);
    t.kind = DISC_VERSION;
    t.owner = type;
    t.version_name = version_name;
    t.version_id = name;
    t.framefile = type + ".txt";
    std::vector<std::string> segments;
    for (size_t i = 0; i < video_mib.size(); ++i)
        segments.push_back(type + "_" + std::to_string(i + 1) + ".m2v");
    // The frame file comes first, with its bytes given instead of seeded.
    t.files.push_back({t.framefile, 0, 0, frame_file(segments, 18000)});
    for (size_t i = 0; i < segments.size(); ++i)
    {
        // Segment i uses seed+2i for its video and seed+2i+1 for its sound, so no two files of one
        // disc share a stream.
        const uint32_t s = seed + static_cast<uint32_t>(2 * i);
        // The extra 12345 and 4321 bytes per segment keep file sizes off piece multiples, so
        // pieces span file boundaries.
        t.files.push_back({segments[i], scaled(video_mib[i] * MiB + 12345 * (i + 1), divisor), s, ""});
        t.files.push_back(
            {type + "_" + std::to_string(i + 1) + ".ogg", scaled(8 * MiB + 4321 * (i + 1), divisor), s + 1, ""});
    }
    return t;
}

torrent roms(const std::string& driver, const std::string& game_name, const std::string& prefix, uint32_t seed)
{
    torrent t;
    t.name = driver + "_roms";
    t.savedir = "roms";
    // A single-file torrent: the zip goes straight into the group's directory rather than a
    // directory named after the torrent.
    t.single = true;
    t.piece_length = MIN_PIECE;
    t.files.push_back({driver + ".zip", 0, 0, rom_set(prefix, seed)});
    t.kind = GAME_FILES;
    t.owner = driver;
    t.version_name = game_name + " ROM set";
    t.version_id = driver + "_roms";
    return t;
}

std::string attr(const char* name, const std::string& value)
{
    // Builds ` NAME="value"` with the value escaped for XML.
    return std::string(" ") + name + "=\"" + qor_xml::escape(value, true) + "\"";
}

// A version's directory relative to its group's root (the torrent group's
// directory for discs and games, the home directory for general files).
std::string version_dir(const torrent& t)
{
    // The support torrent is not single and its savedir is ".", so its directory is plain
    // "support".
    std::string dir = t.single ? "." : t.name;
    if (t.kind == GENERAL_FILES && t.savedir != ".")
        dir = t.savedir + "/" + dir;
    return dir;
}

std::string version_body(const torrent& t, const made_torrent& m, const std::string& indent)
{
    // MD5s are taken from m.file_md5 by index, so made must list them in t.files order.
    std::string xml = indent + "<TORRENT" + attr("INFOHASH", m.info_hash_hex) + " />\n";
    for (size_t i = 0; i < t.files.size(); ++i)
        xml += indent + "<FILE" + attr("NAME", t.files[i].name) + attr("MD5", m.file_md5[i]) +
               attr("SIZE", std::to_string(t.files[i].length())) + " />\n";
    return xml;
}

// Writes (when missing or of another size) and digests one file.
class file_maker
{
public:
    // SHA-1 runs across all files of the torrent, since pieces span files, so it starts once here;
    // MD5 restarts for each file in make.
    file_maker(const torrent& t) : m_piece_length(t.piece_length), m_sha1(qor_digest::SHA1), m_md5(qor_digest::MD5)
    {
        m_sha1.begin();
    }

    bool make(const file& f, const std::string& path, std::string& md5_hex, std::string& err)
    {
        // Stays null when nothing is to be written; the deleter closes the file on every early
        // return.
        std::unique_ptr<FILE, int (*)(FILE*)> out(nullptr, fclose);
        if (!path.empty())
        {
            struct stat st;
            // A file already present with the right size is not rewritten; the digests still come
            // from the generated bytes, not from the disk.
            if (stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != f.length())
            {
                make_parent_dirs(path);
                out.reset(fopen(path.c_str(), "wb"));
                if (!out)
                {
                    err = "cannot create " + path;
                    return false;
                }
            }
        }
        m_md5.begin();
        seeded_stream stream(f.seed);
        uint64_t done = 0;
        std::string chunk;
        while (done < f.length())
        {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(CHUNK, f.length() - done));
            // Given content is copied slice by slice; otherwise the one stream continues, giving
            // the same bytes as a single fill of the whole file.
            if (f.given())
                chunk.assign(f.content, static_cast<size_t>(done), n);
            else
            {
                chunk.resize(n);
                stream.fill(chunk);
            }
            if (out && fwrite(chunk.data(), 1, n, out.get()) != n)
            {
                err = "cannot write " + path;
                return false;
            }
            m_md5.update(chunk.data(), n);
            add_to_pieces(chunk);
            done += n;
        }
        // Closing is checked separately because buffered writes can first fail there.
        if (out && fclose(out.release()) != 0)
        {
            err = "cannot write " + path;
            return false;
        }
        md5_hex = qorm::bin2hex(m_md5.end());
        return true;
    }

    // The digests of every piece, the last one short.
    std::string pieces()
    {
        // Flushes a short last piece; m_in_piece is zeroed, so a second call returns the same
        // string.
        if (m_in_piece > 0)
            m_pieces += m_sha1.end();
        m_in_piece = 0;
        return m_pieces;
    }

private:
    void add_to_pieces(const std::string& bytes)
    {
        size_t at = 0;
        while (at < bytes.size())
        {
            // For a 16384-byte piece with 10000 bytes already in it and 20000 new bytes, 6384 go
            // first, completing the piece, and the rest starts the next.
            const size_t n = std::min<size_t>(bytes.size() - at, m_piece_length - m_in_piece);
            m_sha1.update(bytes.data() + at, n);
            m_in_piece += n;
            at += n;
            if (m_in_piece == m_piece_length)
            {
                m_pieces += m_sha1.end();
                m_sha1.begin();
                m_in_piece = 0;
            }
        }
    }

    static void make_parent_dirs(const std::string& path)
    {
        // The search starts at index 1 so a leading slash yields no empty prefix; mkdir failures,
        // such as an existing directory, are ignored.
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
    }

    uint32_t m_piece_length;
    qor_digest m_sha1;
    qor_digest m_md5;
    size_t m_in_piece = 0;
    std::string m_pieces;
};

std::string bstr(const std::string& s)
{
    // Bencoded string: "name" becomes "4:name".
    return std::to_string(s.size()) + ":" + s;
}
std::string bint(uint64_t v)
{
    // Bencoded integer: 42 becomes "i42e".
    return "i" + std::to_string(v) + "e";
}
} // namespace

// Each seed starts the state at a different multiple of the step constant.
seeded_stream::seeded_stream(uint32_t seed) : m_state(0x9e3779b97f4a7c15ull * (uint64_t(seed) + 1))
{
}

void seeded_stream::fill(std::string& out)
{
    // splitmix64: fast, and the same stream whatever the chunk sizes.
    size_t i = 0;
    const size_t n = out.size();
    // Bytes left over from the previous call's last word are used first, so fills of 3 then 5
    // bytes equal one fill of 8.
    while (i < n && m_left > 0)
    {
        out[i++] = static_cast<char>(m_word);
        m_word >>= 8;
        --m_left;
    }
    // Whole words are written low byte first.
    while (n - i >= 8)
    {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (int b = 0; b < 8; ++b)
            out[i + b] = static_cast<char>(z >> (8 * b));
        i += 8;
    }
    // A short tail takes a new word and keeps its unused bytes for the next call: a fill of 3
    // bytes leaves m_left at 5.
    if (i < n)
    {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        m_word = z ^ (z >> 31);
        m_left = 8;
        while (i < n)
        {
            out[i++] = static_cast<char>(m_word);
            m_word >>= 8;
            --m_left;
        }
    }
}

std::vector<torrent> demo_layout(unsigned divisor)
{
    // A divisor of 0 counts as 1, since scaled and scaled_piece divide by it.
    if (divisor == 0)
        divisor = 1;
    std::vector<torrent> layout;
    layout.push_back(disc("starlance_2007", "starlance", "Original 2007 capture", {56, 48, 40}, 1000, divisor));
    layout.push_back(disc("emberking", "emberking", "Late pressing", {64, 48}, 2000, divisor));
    // ROM sets are neither scaled nor seeded near the discs: seeds 3000 and 4000 against 1000 and
    // 2000.
    layout.push_back(roms("starlance", "Starlance Vanguard", "sv", 3000));
    layout.push_back(roms("emberking", "Crypt of the Ember King", "ek", 4000));

    // The support torrent's files go under the home directory, in subdirectories taken from their
    // names.
    torrent support;
    support.name = "support";
    support.savedir = ".";
    support.piece_length = MIN_PIECE;
    support.kind = GENERAL_FILES;
    support.version_name = "General support files";
    support.version_id = "support_0998";
    support.files.push_back({"sound/coin.wav", 0, 0, tone_wav(0.25, 1800, 2600)});
    support.files.push_back({"sound/saucer.wav", 0, 0, tone_wav(1.2, 500, 350)});
    support.files.push_back({"README.txt", 0, 0,
                             "Support files that every game of this loader release uses: the sounds\n"
                             "the emulator plays when a coin is inserted or a game ends.\n"});
    layout.push_back(support);
    return layout;
}

std::vector<std::string> offered_disc_types(const std::vector<torrent>& layout)
{
    std::vector<std::string> types;
    // The owners of the disc torrents, in layout order.
    for (const torrent& t : layout)
        if (t.kind == DISC_VERSION)
            types.push_back(t.owner);
    return types;
}

std::vector<file> hand_installed_disc(const std::string& type, unsigned segments, uint32_t seed)
{
    // Uses the same file names as disc(), but with small fixed sizes, 96 KiB plus 77 bytes per
    // segment index for video and 16 KiB for sound, and the bytes given directly.
    std::vector<std::string> names;
    for (unsigned i = 1; i <= segments; ++i)
        names.push_back(type + "_" + std::to_string(i) + ".m2v");
    std::vector<file> files = {{type + ".txt", 0, 0, frame_file(names, 18000)}};
    for (unsigned i = 0; i < segments; ++i)
    {
        files.push_back({names[i], 0, 0, seeded_bytes(seed + 2 * i, 96 * 1024 + 77 * i)});
        files.push_back({type + "_" + std::to_string(i + 1) + ".ogg", 0, 0, seeded_bytes(seed + 2 * i + 1, 16 * 1024)});
    }
    return files;
}

std::string file_path(const std::string& data_dir, const torrent& t, const file& f)
{
    // Single-file torrents live directly in data_dir, others in a directory named after the
    // torrent.
    return t.single ? data_dir + "/" + f.name : data_dir + "/" + t.name + "/" + f.name;
}

bool make_torrent(const torrent& t, const std::string& data_dir, const std::string& announce, made_torrent& out,
                  std::string& err, const more_sources& more)
{
    out = made_torrent();
    file_maker maker(t);
    for (const file& f : t.files)
    {
        std::string md5;
        // An empty data_dir only digests; nothing is written.
        if (!maker.make(f, data_dir.empty() ? "" : file_path(data_dir, t, f), md5, err))
            return false;
        out.file_md5.push_back(md5);
    }
    // Keys in sorted order, no creation date: the same files always give the
    // same .torrent file.
    std::string info = "d";
    if (t.single)
        info += bstr("length") + bint(t.files[0].length()) + bstr("name") + bstr(t.files[0].name);
    else
    {
        info += bstr("files") + "l";
        for (const file& f : t.files)
        {
            info += "d" + bstr("length") + bint(f.length()) + bstr("path") + "l";
            size_t start = 0;
            // The name splits at slashes into path parts: "sound/coin.wav" gives
            // l5:sound8:coin.wave.
            for (size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', start))
            {
                info += bstr(f.name.substr(start, slash - start));
                start = slash + 1;
            }
            info += bstr(f.name.substr(start)) + "ee";
        }
        info += "e" + bstr("name") + bstr(t.name);
    }
    // Keys stay in sorted order: files or length, then name, piece length, pieces; maker.pieces()
    // is read only after every file has passed through the maker.
    info += bstr("piece length") + bint(t.piece_length) + bstr("pieces") + bstr(maker.pieces()) + "e";
    out.metainfo = "d" + bstr("announce") + bstr(announce);
    if (!more.first_trackers.empty())
    {
        // Each first tracker becomes its own tier, and the announce URL is added as the last tier.
        out.metainfo += bstr("announce-list") + "l";
        for (const std::string& url : more.first_trackers)
            out.metainfo += "l" + bstr(url) + "e";
        out.metainfo += "l" + bstr(announce) + "ee";
    }
    out.metainfo += bstr("info") + info;
    if (!more.web_seed.empty())
        out.metainfo += bstr("url-list") + "l" + bstr(more.web_seed) + "e";
    out.metainfo += "e";
    // The info hash is the SHA-1 of the info dictionary exactly as it is embedded in the metainfo.
    out.info_hash_hex = qorm::bin2hex(qor_digest::of(qor_digest::SHA1, info));
    out.metainfo_md5 = qorm::bin2hex(qor_digest::of(qor_digest::MD5, out.metainfo));
    return true;
}

std::string control_xml(const std::vector<torrent>& layout, const std::vector<made_torrent>& made,
                        const std::string& mirror_base)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!-- The demo swarm's control file, made with its files: every size, MD5\n"
                      "     sum and info hash is that of the files the demo seeders serve. -->\n"
                      "<OMBRIXCONTROL>\n\t<V101>\n"
                      "\t\t<MOTD>Welcome to the Ombrix demo swarm.</MOTD>\n";
    // Torrent groups and version groups, one per directory, in order of first use.
    std::vector<std::string> dirs;
    for (const torrent& t : layout)
        if (std::find(dirs.begin(), dirs.end(), t.savedir) == dirs.end())
            dirs.push_back(t.savedir);
    for (const std::string& dir : dirs)
    {
        xml += "\t\t<TORRENTGROUP" + attr("SAVEDIR", dir) + ">\n";
        for (size_t i = 0; i < layout.size(); ++i)
        {
            if (layout[i].savedir != dir)
                continue;
            // Each torrent is listed with a mirror URL under mirror_base/torrents, plus the
            // metainfo's MD5 and byte size.
            xml += "\t\t\t<TORRENT" + attr("NAME", layout[i].name) + attr("INFOHASH", made[i].info_hash_hex) + ">\n" +
                   "\t\t\t\t<MIRROR" + attr("URL", mirror_base + "/torrents/" + layout[i].name + ".torrent") +
                   attr("MD5", made[i].metainfo_md5) + attr("SIZE", std::to_string(made[i].metainfo.size())) +
                   " />\n\t\t\t</TORRENT>\n";
        }
        xml += "\t\t</TORRENTGROUP>\n";
    }
    for (const std::string& dir : dirs)
    {
        std::string discs, games;
        for (size_t i = 0; i < layout.size(); ++i)
        {
            const torrent& t = layout[i];
            if (t.savedir != dir)
                continue;
            // Games are named by their owner; discs and general files by their version name.
            const std::string head = attr("NAME", t.kind == GAME_FILES ? t.owner : t.version_name) +
                                     attr("ID", t.version_id) + attr("DIR", version_dir(t));
            if (t.kind == DISC_VERSION)
                discs += "\t\t\t<DISC" + attr("NAME", t.owner) + ">\n\t\t\t\t<VERSION" + head +
                         attr("FRAMEFILE", t.framefile) + ">\n" + version_body(t, made[i], "\t\t\t\t\t") +
                         "\t\t\t\t</VERSION>\n\t\t\t</DISC>\n";
            else if (t.kind == GAME_FILES)
                games += "\t\t\t<GAME" + head + ">\n" + version_body(t, made[i], "\t\t\t\t") + "\t\t\t</GAME>\n";
        }
        // A directory gets a disc or game group only if it holds such torrents, so "." with only
        // the support torrent gets neither, though it still has a torrent group.
        if (!discs.empty())
            xml += "\t\t<DISCGROUP" + attr("ROOTDIR", dir) + ">\n" + discs + "\t\t</DISCGROUP>\n";
        if (!games.empty())
            xml += "\t\t<GAMEGROUP" + attr("ROOTDIR", dir) + ">\n" + games + "\t\t</GAMEGROUP>\n";
    }
    // General files are written outside the groups, as sections named by SUPFILES_VERSION.
    const std::string section = std::string("SECTION_") + SUPFILES_VERSION;
    for (size_t i = 0; i < layout.size(); ++i)
    {
        const torrent& t = layout[i];
        if (t.kind != GENERAL_FILES)
            continue;
        xml += "\t\t<" + section + attr("NAME", t.version_name) + attr("ID", t.version_id) +
               attr("DIR", version_dir(t)) + ">\n" + version_body(t, made[i], "\t\t\t") + "\t\t</" + section + ">\n";
    }
    xml += "\t</V101>\n</OMBRIXCONTROL>\n";
    return xml;
}
} // namespace demo_swarm
