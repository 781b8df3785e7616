// make_demo_swarm: makes the demo swarm at build time. Writes the seeders'
// data files (only those missing or of another size, so a second build
// reuses them), the .torrent files, the tracker's list of info hashes and the
// control file that offers them.
//
//   make_demo_swarm --out DIR --announce URL [--first-tracker URL]... [--web-seed URL]
//                   [--divisor N] [--mirror-base URL] [--server DIR]
//
// DIR/data        the data files as the seeders serve them
// DIR/torrents    one .torrent file per torrent
// DIR/whitelist.txt  the info hashes, one a line, for the tracker
// DIR/control.xml the control file; its .torrent mirrors lie below the
//                 mirror base (default "@BASE_URL@", which the update server
//                 script replaces by its own address)
// --server DIR    also writes control.xml and files/torrents/ into DIR, an
//                 update server's source directory
// --first-tracker URL  a tracker tier of its own before the announce URL's
//                 (the demo names one that is never there)
// --web-seed URL  the web server's directory that serves DIR/data as it is
#include "tools/demo-swarm/demo_swarm.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace
{
bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out)
        std::fprintf(stderr, "make_demo_swarm: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

void make_dir(const std::string& path)
{
    mkdir(path.c_str(), 0755);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: make_demo_swarm --out DIR --announce URL [--first-tracker URL]... [--web-seed URL]\n"
                 "                       [--divisor N] [--mirror-base URL] [--server DIR]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::string out, announce, mirror_base = "@BASE_URL@", server;
    unsigned divisor = 1;
    demo_swarm::more_sources more;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (a == "--out")
            out = value;
        else if (a == "--announce")
            announce = value;
        else if (a == "--mirror-base")
            mirror_base = value;
        else if (a == "--server")
            server = value;
        else if (a == "--first-tracker")
            more.first_trackers.push_back(value);
        else if (a == "--web-seed")
            more.web_seed = value;
        else if (a == "--divisor" && std::atoi(value.c_str()) > 0)
            divisor = static_cast<unsigned>(std::atoi(value.c_str()));
        else
            return usage();
    }
    if (out.empty() || announce.empty())
        return usage();

    make_dir(out);
    make_dir(out + "/data");
    make_dir(out + "/torrents");
    const std::vector<demo_swarm::torrent> layout = demo_swarm::demo_layout(divisor);
    std::vector<demo_swarm::made_torrent> made(layout.size());
    std::string whitelist;
    uint64_t total = 0;
    for (size_t i = 0; i < layout.size(); ++i)
    {
        std::string err;
        if (!demo_swarm::make_torrent(layout[i], out + "/data", announce, made[i], err, more))
        {
            std::fprintf(stderr, "make_demo_swarm: %s\n", err.c_str());
            return 1;
        }
        if (!write_file(out + "/torrents/" + layout[i].name + ".torrent", made[i].metainfo))
            return 1;
        whitelist += made[i].info_hash_hex + "\n";
        for (const demo_swarm::file& f : layout[i].files)
            total += f.length();
    }
    const std::string control = demo_swarm::control_xml(layout, made, mirror_base);
    if (!write_file(out + "/whitelist.txt", whitelist) || !write_file(out + "/control.xml", control))
        return 1;
    if (!server.empty())
    {
        make_dir(server);
        make_dir(server + "/files");
        make_dir(server + "/files/torrents");
        if (!write_file(server + "/control.xml", control))
            return 1;
        for (size_t i = 0; i < layout.size(); ++i)
            if (!write_file(server + "/files/torrents/" + layout[i].name + ".torrent", made[i].metainfo))
                return 1;
    }
    std::printf("demo swarm: %zu torrents, %.1f MiB in %s\n", layout.size(), double(total) / (1024 * 1024),
                out.c_str());
    return 0;
}
