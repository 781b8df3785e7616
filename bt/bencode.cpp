#include "bt/bencode.h"

#include "support/numstr.h"

#include <cstring>

namespace
{
// Position of the first byte c in [from, len), or len.
unsigned find_byte(const char* data, unsigned len, unsigned from, char c)
{
    const void* hit = memchr(data + from, c, len - from);
    return hit ? static_cast<unsigned>(static_cast<const char*>(hit) - data) : len;
}

// A string element at pos: its length up to the ':' (read leniently, like
// every number of the program), then that many bytes. Anything that does not
// fit the input moves pos to the end and fails.
bool read_string(const char* data, unsigned len, unsigned& pos, std::string* out)
{
    unsigned colon = find_byte(data, len, pos, ':');
    if (colon >= len)
    {
        pos = len;
        return false;
    }
    uint64_t size = numstr::ToUint64(std::string(data + pos, colon - pos));
    if (size > len - colon - 1)
    {
        pos = len;
        return false;
    }
    if (out)
        out->assign(data + colon + 1, static_cast<size_t>(size));
    pos = colon + 1 + static_cast<unsigned>(size);
    return true;
}

// The integer text after "i" up to "e"; an unclosed integer runs to the end.
void read_integer(const char* data, unsigned len, unsigned& pos, std::string* out)
{
    unsigned start = pos + 1;
    unsigned end = find_byte(data, len, start, 'e');
    if (out)
        out->assign(data + start, end - start);
    pos = end < len ? end + 1 : len;
}

// Moves pos past one element exactly as decoding would, without recursion and
// without building anything: used for containers beyond the depth limit, whose
// every ancestor is invalid anyway but whose extent still decides where the
// parent goes on.
void skip_element(const char* data, unsigned len, unsigned& pos)
{
    struct open_container
    {
        bool dict;
        bool at_value; // dictionaries alternate key, value
    };
    std::vector<open_container> open;
    for (;;)
    {
        if (!open.empty() && !open.back().at_value && (pos >= len || data[pos] == 'e'))
        {
            if (pos < len)
                ++pos;
            open.pop_back();
        }
        else if (pos < len && (data[pos] == 'l' || data[pos] == 'd'))
        {
            open.push_back({data[pos] == 'd', false});
            ++pos;
            continue;
        }
        else if (pos < len && data[pos] == 'i')
        {
            read_integer(data, len, pos, nullptr);
        }
        else if (pos < len)
        {
            read_string(data, len, pos, nullptr);
        }
        // else: an element at the end of the input is empty and moves nothing.

        if (open.empty())
            return;
        if (open.back().dict)
            open.back().at_value = !open.back().at_value;
    }
}
} // namespace

bencode_val bencode::decode_r(const char* data, unsigned len, unsigned& pos)
{
    m_elements = 0;
    return decode_at_depth(data, len, pos, 0);
}

bencode_val bencode::decode_at_depth(const char* data, unsigned len, unsigned& pos, unsigned depth)
{
    if (m_element_limit != 0 && ++m_elements > m_element_limit)
    {
        // Over the limit the whole document is invalid: stop reading it.
        pos = data ? len : pos;
        return bencode_val();
    }
    const unsigned begin = pos;
    bencode_val v = decode_element(data, len, pos, depth);
    v.begin = begin;
    v.end = pos;
    return v;
}

bencode_val bencode::decode_element(const char* data, unsigned len, unsigned& pos, unsigned depth)
{
    bencode_val v;
    if (!data || pos >= len)
        return v;

    char c = data[pos];
    if (c == 'i')
    {
        read_integer(data, len, pos, &v.num);
        v.type = BENCODE_INTEGER;
        return v;
    }
    if (c == 'l' || c == 'd')
    {
        if (depth >= BENCODE_MAX_DEPTH)
        {
            skip_element(data, len, pos);
            return v;
        }
        ++pos;
        bool valid = true;
        while (pos < len && data[pos] != 'e')
        {
            if (c == 'l')
            {
                bencode_val element = decode_at_depth(data, len, pos, depth + 1);
                if (element.type == BENCODE_NONE)
                    valid = false;
                if (valid)
                    v.list.push_back(std::move(element));
                continue;
            }
            bencode_val key = decode_at_depth(data, len, pos, depth + 1);
            bencode_val value = decode_at_depth(data, len, pos, depth + 1);
            if (key.type != BENCODE_STRING || value.type == BENCODE_NONE)
                valid = false;
            if (valid)
                v.dict.push_back({std::move(key.str), std::move(value)});
        }
        if (pos < len)
            ++pos; // the closing "e"
        if (!valid)
            return bencode_val();
        v.type = c == 'l' ? BENCODE_LIST : BENCODE_DICT;
        return v;
    }
    if (read_string(data, len, pos, &v.str))
        v.type = BENCODE_STRING;
    return v;
}

bool bencode::encode_r(const bencode_val* val, std::string& out)
{
    if (!val)
        return false;
    switch (val->type)
    {
    case BENCODE_STRING:
        out += numstr::ToStr(static_cast<uint64_t>(val->str.size()));
        out += ':';
        out += val->str;
        return true;
    case BENCODE_INTEGER:
        out += 'i';
        out += val->num;
        out += 'e';
        return true;
    case BENCODE_LIST:
        out += 'l';
        for (const bencode_val& element : val->list)
            if (!encode_r(&element, out))
                return false;
        out += 'e';
        return true;
    case BENCODE_DICT:
        out += 'd';
        for (const bencode_keyval& entry : val->dict)
        {
            out += numstr::ToStr(static_cast<uint64_t>(entry.key.size()));
            out += ':';
            out += entry.key;
            if (!encode_r(&entry.val, out))
                return false;
        }
        out += 'e';
        return true;
    default:
        return false;
    }
}

bool bencode::fail(const char* message)
{
    m_errmsg = message;
    return false;
}
