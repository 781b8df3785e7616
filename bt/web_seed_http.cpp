#include "bt/web_seed_http.h"

#include "net/net_names.h"

#include <cctype>
#include <cstring>

namespace
{
bool is_unreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Decimal digits only, at most 19 of them, so the value fits in 64 bits.
bool parse_u64(const std::string& s, uint64_t& v)
{
    if (s.empty() || s.size() > 19)
        return false;
    v = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// "bytes first-last/total" with total possibly "*".
bool parse_content_range(const std::string& value, uint64_t& first, uint64_t& last, bool& has_total, uint64_t& total)
{
    const std::string unit = "bytes ";
    if (lower(value.substr(0, unit.size())) != unit)
        return false;
    std::string rest = trim(value.substr(unit.size()));
    size_t dash = rest.find('-');
    size_t slash = rest.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return false;
    if (!parse_u64(rest.substr(0, dash), first) || !parse_u64(rest.substr(dash + 1, slash - dash - 1), last) ||
        last < first)
        return false;
    std::string t = rest.substr(slash + 1);
    has_total = t != "*";
    return !has_total || parse_u64(t, total);
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string range_text(uint64_t first, uint64_t last)
{
    return std::to_string(first) + "-" + std::to_string(last);
}
} // namespace

bool url_is_plain_http(const std::string& url)
{
    for (char ch : url)
    {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    std::string host;
    unsigned port = 80;
    std::string path;
    return net_parse_url(url, host, port, path) && !host.empty() && port > 0 && port < 65536;
}

std::string url_escape_element(const std::string& element)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : element)
    {
        unsigned char c = static_cast<unsigned char>(ch);
        if (is_unreserved(c))
        {
            out += ch;
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string web_seed_file_url(const std::string& base, const std::string& name, const std::string& rel_path,
                              bool single_file)
{
    const bool dir = !base.empty() && base.back() == '/';
    if (single_file)
        return dir ? base + url_escape_element(name) : base;
    std::string url = dir ? base : base + "/";
    url += url_escape_element(name);
    size_t start = 0;
    while (start <= rel_path.size())
    {
        size_t end = rel_path.find('/', start);
        if (end == std::string::npos)
            end = rel_path.size();
        url += "/" + url_escape_element(rel_path.substr(start, end - start));
        start = end + 1;
    }
    return url;
}

size_t find_header_end(const std::string& buf)
{
    size_t crlf = buf.find("\r\n\r\n");
    size_t lf = buf.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos)
        return std::string::npos;
    if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf))
        return crlf + 4;
    return lf + 2;
}

bool parse_range_answer(const std::string& head, const std::string& url, uint64_t offset, uint64_t length,
                        uint64_t file_length, range_answer& out, std::string& err)
{
    out = range_answer();
    if (length == 0 || offset + length > file_length)
    {
        err = "was asked for bytes outside its file";
        return false;
    }
    size_t eol = head.find('\n');
    std::string status_line = trim(head.substr(0, eol));
    // "HTTP/1.x NNN reason"
    int status = 0;
    if (status_line.compare(0, 7, "HTTP/1.") != 0 || status_line.size() < 12 || status_line[8] != ' ' ||
        !std::isdigit(static_cast<unsigned char>(status_line[9])) ||
        !std::isdigit(static_cast<unsigned char>(status_line[10])) ||
        !std::isdigit(static_cast<unsigned char>(status_line[11])))
    {
        err = "sent something that is not an HTTP answer";
        return false;
    }
    status = (status_line[9] - '0') * 100 + (status_line[10] - '0') * 10 + (status_line[11] - '0');

    bool has_length = false;
    uint64_t content_length = 0;
    bool has_range = false;
    std::string content_range;
    std::string location;
    bool coded = false;
    size_t at = eol == std::string::npos ? head.size() : eol + 1;
    while (at < head.size())
    {
        size_t end = head.find('\n', at);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "content-length")
        {
            // Two different lengths leave the body's end unknown.
            uint64_t v = 0;
            if (!parse_u64(value, v) || (has_length && v != content_length))
            {
                err = "sent an unreadable Content-Length";
                return false;
            }
            has_length = true;
            content_length = v;
        }
        else if (name == "content-range")
        {
            has_range = true;
            content_range = value;
        }
        else if (name == "location")
            location = value;
        else if (name == "transfer-encoding" || name == "content-encoding")
            coded = coded || lower(value) != "identity";
        else if (name == "connection")
            out.close = out.close || lower(value).find("close") != std::string::npos;
    }

    if (is_redirect(status))
    {
        if (location.compare(0, 7, "http://") != 0 &&
            !(location.size() > 1 && location[0] == '/' && location[1] != '/'))
        {
            err = "redirected to " + (location.empty() ? std::string("nowhere") : location.substr(0, 200)) +
                  ", which is not an http:// URL";
            return false;
        }
        if (location[0] == '/')
        {
            std::string host;
            unsigned port = 80;
            std::string path;
            if (!net_parse_url(url, host, port, path))
            {
                err = "redirected from a URL that is not http://";
                return false;
            }
            location = "http://" + host + ":" + std::to_string(port) + location;
        }
        if (location.size() > 2048 || !url_is_plain_http(location))
        {
            err = "redirected to a URL that cannot be used: " + location.substr(0, 200);
            return false;
        }
        if (!has_length || coded)
        {
            // Without a length the answer's end is where the connection
            // ends; the redirect is followed on a new one.
            out.close = true;
            has_length = false;
        }
        out.redirect = true;
        out.location = location;
        out.body_length = has_length ? content_length : 0;
        return true;
    }
    if (status != 206 && status != 200)
    {
        err = "answered with status " + std::to_string(status) + " (" + trim(status_line.substr(12)) + ")";
        return false;
    }
    if (coded)
    {
        err = "sent an encoded body (Transfer-Encoding or Content-Encoding)";
        return false;
    }
    if (!has_length)
    {
        err = "sent no Content-Length";
        return false;
    }
    if (status == 200)
    {
        if (offset != 0 || length != file_length || content_length > length)
        {
            err = "answered a range request with the whole file (status 200, " + std::to_string(content_length) +
                  " bytes)";
            return false;
        }
        if (content_length != length)
        {
            err = "sent a file of " + std::to_string(content_length) + " bytes, not " + std::to_string(length);
            return false;
        }
        out.body_length = content_length;
        return true;
    }
    uint64_t first = 0;
    uint64_t last = 0;
    bool has_total = false;
    uint64_t total = 0;
    if (!has_range)
    {
        err = "sent no Content-Range";
        return false;
    }
    if (!parse_content_range(content_range, first, last, has_total, total) || first != offset ||
        last != offset + length - 1 || (has_total && total != file_length))
    {
        err = "sent the wrong Content-Range (\"" + content_range.substr(0, 80) + "\" for bytes " +
              range_text(offset, offset + length - 1) + "/" + std::to_string(file_length) + ")";
        return false;
    }
    if (content_length != length)
    {
        err = std::string("sent a body ") + (content_length > length ? "longer" : "shorter") + " than asked (" +
              std::to_string(content_length) + " bytes for " + std::to_string(length) + ")";
        return false;
    }
    out.body_length = content_length;
    return true;
}
