#include "bt/metafile.h"

#include <cstring>

bool bencode::metafile_parse(metafile* mf, const bencode_val* root)
{
    if (root->type != BENCODE_DICT)
        return fail("expected base type to be a dictionary, but it wasn't");
    for (const bencode_keyval& entry : root->dict)
    {
        if (entry.key == "announce")
        {
            if (entry.val.type != BENCODE_STRING)
                return fail("'announce' val is not a string");
            mf->announce = entry.val.str;
        }
        else if (entry.key == "announce-list")
        {
            parse_announce_list(entry.val, mf->announce_list);
        }
        else if (entry.key == "info")
        {
            if (entry.val.type != BENCODE_DICT)
                return fail("'info' val is not a dictionary");
            mf->info = entry.val;
            if (!meta_info_parse(mf, &entry.val))
                return false;
        }
        else if (entry.key == "url-list")
        {
            parse_url_list(entry.val, mf->url_list);
        }
    }
    return true;
}

void parse_url_list(const bencode_val& value, std::vector<std::string>& out)
{
    out.clear();
    auto take = [&out](const bencode_val& v)
    {
        if (v.type == BENCODE_STRING && !v.str.empty() && v.str.size() <= MAX_WEB_SEED_URL && out.size() < MAX_URL_LIST)
            out.push_back(v.str);
    };
    if (value.type == BENCODE_LIST)
        for (const bencode_val& v : value.list)
            take(v);
    else
        take(value);
}

bool bencode::meta_info_parse(metafile* mf, const bencode_val* info)
{
    for (const bencode_keyval& entry : info->dict)
    {
        const bencode_val& v = entry.val;
        if (entry.key == "name")
        {
            if (v.type != BENCODE_STRING)
                return fail("'name' is not a string");
            mf->name = v.str;
        }
        else if (entry.key == "piece length")
        {
            if (v.type != BENCODE_INTEGER)
                return fail("'piece length' is not an integer");
            mf->piece_length = v.num;
        }
        else if (entry.key == "pieces")
        {
            if (v.type != BENCODE_STRING)
                return fail("'pieces' is not a string");
            if (v.str.size() % 20 != 0)
                return fail("'pieces' is not divisible by 20");
            for (size_t at = 0; at < v.str.size(); at += 20)
            {
                filehash h;
                memcpy(h.data(), v.str.data() + at, h.size());
                mf->pieces.push_back(h);
            }
        }
        else if (entry.key == "length")
        {
            if (!mf->files.empty())
                return fail("got a 'length' section when we already had 'files'");
            if (v.type != BENCODE_INTEGER)
                return fail("'length' is not an integer");
            mf->length = v.num;
        }
        else if (entry.key == "files")
        {
            if (!mf->length.empty())
                return fail("got a 'files' section when we already had 'length'");
            if (v.type != BENCODE_LIST)
                return fail("'files' is not a list");
            if (!meta_files_parse(mf, &v))
                return false;
        }
    }
    return true;
}

bool bencode::meta_files_parse(metafile* mf, const bencode_val* files)
{
    for (const bencode_val& element : files->list)
    {
        if (element.type != BENCODE_DICT)
            return fail("An element in the 'files' list is not a dictionary, as it should be");
        bool have_length = false;
        bool have_path = false;
        filelist file;
        for (const bencode_keyval& entry : element.dict)
        {
            if (entry.key == "length")
            {
                if (entry.val.type != BENCODE_INTEGER)
                    return fail("'length' value is not an integer as it should be");
                file.length = entry.val.num;
                have_length = true;
            }
            else if (entry.key == "path")
            {
                if (entry.val.type != BENCODE_LIST)
                    return fail("'path' value is not a list, as it should be");
                if (entry.val.list.empty())
                    return fail("'path' list is empty");
                if (!meta_files_path_parse(file.path, &entry.val))
                    return false;
                have_path = true;
            }
        }
        if (!have_length || !have_path)
            return fail("A dictionary in the 'files' list didn't contain all the required info");
        mf->files.push_back(file);
    }
    return true;
}

bool bencode::meta_files_path_parse(std::string& path, const bencode_val* path_list)
{
    path.clear();
    for (size_t i = 0; i < path_list->list.size(); ++i)
    {
        const bencode_val& element = path_list->list[i];
        if (element.type != BENCODE_STRING)
            return fail("'path' list encountered a non-string");
        if (i > 0)
            path += '/';
        path += element.str;
    }
    return true;
}

void parse_announce_list(const bencode_val& value, std::vector<std::vector<std::string>>& tiers)
{
    tiers.clear();
    if (value.type != BENCODE_LIST)
        return;
    for (const bencode_val& tier_value : value.list)
    {
        if (tiers.size() == MAX_ANNOUNCE_TIERS)
            break;
        if (tier_value.type != BENCODE_LIST)
            continue;
        std::vector<std::string> tier;
        for (const bencode_val& url : tier_value.list)
        {
            if (tier.size() == MAX_TIER_URLS)
                break;
            if (url.type == BENCODE_STRING && !url.str.empty())
                tier.push_back(url.str);
        }
        if (!tier.empty())
            tiers.push_back(std::move(tier));
    }
}

bool torrent_path_is_contained(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\')
        return false;
    bool names_something = false;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        std::string element = path.substr(start, end - start);
        if (element == "..")
            return false;
        if (!element.empty() && element != ".")
            names_something = true;
        start = end + 1;
    }
    return names_something;
}
