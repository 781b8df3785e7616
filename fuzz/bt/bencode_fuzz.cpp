// Bencoded bytes from strangers: .torrent files and tracker answers. Decoding
// must stay inside the input, whatever decodes must re-encode and decode to
// the same bytes, and the extractions and a torrent's opening must cope with
// any tree.
#include "bt/metafile.h"
#include "bt/qor_torrent.h"
#include "bt/tracker_response.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    unsigned len = static_cast<unsigned>(size);
    bencode codec;
    unsigned pos = 0;
    bencode_val root = codec.decode_r(bytes, len, pos);
    if (pos > len)
        abort();
    // A value knows the bytes it came from (the info hash is taken over them).
    if (root.type != BENCODE_NONE && (root.begin != 0 || root.end != pos))
        abort();
    // Tracker answers are decoded with an element limit; over it, nothing.
    bencode limited;
    limited.set_element_limit(64);
    unsigned limited_pos = 0;
    limited.decode_r(bytes, len, limited_pos);
    if (limited_pos > len)
        abort();

    if (root.type != BENCODE_NONE)
    {
        std::string once;
        if (!codec.encode_r(&root, once))
            abort();
        unsigned again_pos = 0;
        bencode_val again = codec.decode_r(once.data(), static_cast<unsigned>(once.size()), again_pos);
        std::string twice;
        if (again_pos != once.size() || !codec.encode_r(&again, twice) || twice != once)
            abort();
    }

    metafile mf;
    bool parsed = codec.metafile_parse(&mf, &root);
    // Whatever a .torrent lists, the tiers kept stay within their bounds.
    if (mf.announce_list.size() > MAX_ANNOUNCE_TIERS)
        abort();
    for (const std::vector<std::string>& tier : mf.announce_list)
    {
        if (tier.empty() || tier.size() > MAX_TIER_URLS)
            abort();
    }
    if (parsed)
    {
        torrent_path_is_contained(mf.name);
        for (const filelist& f : mf.files)
            torrent_path_is_contained(f.path);
    }
    tracker_response resp;
    codec.tracker_response_parse(&resp, &root);

    // What the one .torrent reader lets through, the engine can use: a
    // piece length in range, one digest per piece, names without NUL bytes
    // that stay inside the save directory.
    metafile loaded;
    std::string why;
    if (load_metainfo(std::string(bytes, size), loaded, why))
    {
        const uint64_t pl = loaded.piece_length_value;
        if (pl == 0 || pl > MAX_PIECE_LENGTH || loaded.pieces.size() != (loaded.total_length + pl - 1) / pl ||
            loaded.info_hash.size() != 20)
            abort();
        if (loaded.name.find('\0') != std::string::npos || !torrent_path_is_contained(loaded.name))
            abort();
        for (const filelist& f : loaded.files)
            if (f.path.find('\0') != std::string::npos || !torrent_path_is_contained(f.path))
                abort();
    }
    else if (why.empty())
    {
        abort();
    }

    // Opening touches no disk; it lays out the pieces and the file queries
    // answer from that layout.
    qor_torrent t(6881, "-OL0001-", "fuzz");
    std::string err;
    if (t.open(bytes, len, "/nonexistent-fuzz-dir", err))
    {
        t.get_file_piece_bits(t.get_fullpath_str(0));
        std::list<filestatus> status;
        t.get_file_percentages(t.get_have_bits().data(), status);
    }
    return 0;
}
