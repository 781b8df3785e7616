#include "bt/web_seed_http.h"

#include "net/http_head.h"
#include "net/net_names.h"

#include <cctype>
#include <cstring>

namespace
{
// Characters kept as they are in a URL path element; every other byte, '/' included, is
// percent-encoded.
bool is_unreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// "bytes first-last/total" with total possibly "*".
bool parse_content_range(const std::string& value, uint64_t& first, uint64_t& last, bool& has_total, uint64_t& total)
{
    const size_t blank = value.find(' ');
    if (blank == std::string::npos || !http_value_is(value.substr(0, blank), "bytes"))
        return false;
    const std::string rest = value.substr(value.find_first_not_of(' ', blank));
    const size_t dash = rest.find('-');
    const size_t slash = rest.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return false;
    if (!http_digits(rest.substr(0, dash), first) || !http_digits(rest.substr(dash + 1, slash - dash - 1), last) ||
        last < first)
        return false;
    const std::string t = rest.substr(slash + 1);
    has_total = t != "*";
    return !has_total || http_digits(t, total);
}

// Only these statuses are followed; any other 3xx fails as an unexpected status.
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
    // A control byte, space or DEL rejects the URL before it is parsed, since the request line and
    // Host header are written from it.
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

// Each byte is escaped as two upper-case hex digits: "a b/c" becomes "a%20b%2Fc".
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
    // The loop runs once more after the last '/', so the final element is added too.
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

bool parse_range_answer(const std::vector<std::string>& head, const std::string& url, uint64_t offset, uint64_t length,
                        uint64_t file_length, range_answer& out, std::string& err)
{
    out = range_answer();
    // A request outside its file is refused before the head is looked at.
    if (length == 0 || offset + length > file_length)
    {
        err = "was asked for bytes outside its file";
        return false;
    }
    int status = 0;
    std::string reason;
    // head[0] must be the status line; later lines that are not header fields are skipped.
    if (head.empty() || !http_status_line(head[0], status, reason))
    {
        err = "sent something that is not an HTTP answer";
        return false;
    }

    bool has_length = false;
    uint64_t content_length = 0;
    bool has_range = false;
    std::string content_range;
    std::string location;
    bool coded = false;
    for (size_t i = 1; i < head.size(); ++i)
    {
        std::string name;
        std::string value;
        if (!http_header_field(head[i], name, value))
            continue;
        if (http_name_is(name, "Content-Length"))
        {
            // Two different lengths leave the body's end unknown.
            uint64_t v = 0;
            // A repeated, equal Content-Length is accepted.
            if (!http_digits(value, v) || (has_length && v != content_length))
            {
                err = "sent an unreadable Content-Length";
                return false;
            }
            has_length = true;
            content_length = v;
        }
        else if (http_name_is(name, "Content-Range"))
        {
            has_range = true;
            content_range = value;
        }
        else if (http_name_is(name, "Location"))
            location = value;
        else if (http_name_is(name, "Transfer-Encoding") || http_name_is(name, "Content-Encoding"))
            coded = coded || !http_value_is(value, "identity");
        else if (http_name_is(name, "Connection"))
            out.close = out.close || http_has_token(value, "close");
    }

    if (is_redirect(status))
    {
        // A relative target is accepted only as an absolute path; "//host" is refused.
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
        // A body of known length is read and discarded so the connection can be kept.
        out.body_length = has_length ? content_length : 0;
        return true;
    }
    if (status != 206 && status != 200)
    {
        err = "answered with status " + std::to_string(status) + " (" + reason + ")";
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
        // A 200 is taken only when the request covers the whole file, so its body is exactly the
        // bytes asked for.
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
    // Content-Length must match the range too, or consume would read the body's end in the wrong
    // place.
    if (content_length != length)
    {
        err = std::string("sent a body ") + (content_length > length ? "longer" : "shorter") + " than asked (" +
              std::to_string(content_length) + " bytes for " + std::to_string(length) + ")";
        return false;
    }
    out.body_length = content_length;
    return true;
}
