/*
 * Turns a magnet URI into a magnet_link. The query after "magnet:?" is split on '&' and each value
 * is percent-decoded. The first xt of the btih kind gives the 20-byte info hash, from either
 * hexadecimal or base32. The helpers in the anonymous namespace do the decoding, and
 * parse_magnet_link succeeds only when a 20-byte hash came out.
 */
#include "bt/magnet_link.h"

#include <cctype>
#include <cstdint>

namespace
{
// Value of one hexadecimal digit in either case, or -1 for anything else.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool percent_decode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] != '%')
        {
            out += in[i];
            continue;
        }
        // An escape needs two more characters: "%4" at the end fails, while "%41" decodes to 'A'.
        // A '+' is kept as it is, not turned into a space.
        if (i + 2 >= in.size())
            return false;
        const int hi = hex_value(in[i + 1]);
        const int lo = hex_value(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool decode_hex_hash(const std::string& s, std::string& out)
{
    out.clear();
    // The caller has already checked that there are exactly 40 characters, so s[i + 1] stays
    // inside; each pair of digits makes one of the 20 bytes.
    for (size_t i = 0; i < 40; i += 2)
    {
        const int hi = hex_value(s[i]);
        const int lo = hex_value(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

bool decode_base32_hash(const std::string& s, std::string& out)
{
    out.clear();
    uint32_t bits = 0;
    unsigned count = 0;
    for (char c : s)
    {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        int v = -1;
        if (u >= 'A' && u <= 'Z')
            v = u - 'A';
        else if (u >= '2' && u <= '7')
            v = u - '2' + 26;
        if (v < 0)
            return false;
        bits = (bits << 5) | static_cast<uint32_t>(v);
        count += 5;
        // Five bits come in per character and a byte goes out as soon as eight are held, so count
        // stays below 8. Thus 32 characters give 160 bits, exactly 20 bytes, and any other count
        // fails the size test.
        if (count >= 8)
        {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out.size() == 20;
}
} // namespace

bool parse_magnet_link(const std::string& uri, magnet_link& out, std::string& err)
{
    out = magnet_link();
    static const std::string scheme = "magnet:?";
    if (uri.size() > MAX_MAGNET_LENGTH)
    {
        err = "Magnet link is too long";
        return false;
    }
    if (uri.compare(0, scheme.size(), scheme) != 0)
    {
        err = "Not a magnet link: " + uri.substr(0, 64);
        return false;
    }
    size_t at = scheme.size();
    // The <= lets the last field (after the final '&', or the whole query when there is none) be
    // read; at then goes past the end and stops the loop.
    while (at <= uri.size())
    {
        size_t end = uri.find('&', at);
        if (end == std::string::npos)
            end = uri.size();
        const std::string field = uri.substr(at, end - at);
        at = end + 1;
        const size_t eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = field.substr(0, eq);
        std::string value;
        if (!percent_decode(field.substr(eq + 1), value))
        {
            err = "Magnet link has a bad escape in '" + key + "'";
            return false;
        }
        static const std::string btih = "urn:btih:";
        // Only the first btih hash counts. Once info_hash is filled, later xt fields fall through
        // the whole chain and are ignored, as are xt values of other kinds.
        if (key == "xt" && value.compare(0, btih.size(), btih) == 0 && out.info_hash.empty())
        {
            const std::string hash = value.substr(btih.size());
            bool ok = (hash.size() == 40 && decode_hex_hash(hash, out.info_hash)) ||
                      (hash.size() == 32 && decode_base32_hash(hash, out.info_hash));
            if (!ok)
            {
                err = "Magnet link has a bad info hash";
                return false;
            }
        }
        else if (key == "dn")
        {
            out.name = value;
        }
        else if (key == "tr" && out.trackers.size() < MAX_MAGNET_TRACKERS)
        {
            out.trackers.push_back(value);
        }
        else if (key == "x.pe" && out.peers.size() < MAX_MAGNET_PEERS)
        {
            out.peers.push_back(value);
        }
    }
    if (out.info_hash.size() != 20)
    {
        err = "Magnet link names no BitTorrent info hash (xt=urn:btih:...)";
        return false;
    }
    return true;
}
