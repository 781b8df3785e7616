/*
 * Reads the control file into a ctrl_main. qor_xml parses the whole text into an element tree, and
 * control_reader walks it depth first. For each element the walk builds an upper-cased slash path
 * starting at the root's child, such as V101/DISCGROUP/DISC. act() picks its action by exact path
 * and appends a new record to the back of its list, so children reached later find their parent as
 * the back entry. Directory attributes are made absolute against the home directory, and the
 * lookup functions below search the finished structure.
 */
#include "storedfiles/control_file.h"

#include "storedfiles/qor_xml.h"
#include "support/qorm.h"

ctrl_main g_control_xml;

namespace
{
// SUPFILES_VERSION must expand to a string literal, which is joined to the prefix at compile time.
const std::string SECTION_PATH = "V101/SECTION_" SUPFILES_VERSION;

// Selects the record type that parse_ctrl_helper casts its void pointer to; the pointer passed
// must be of that type.
enum parse_ctrl_type
{
    CTRL_FILE,
    CTRL_TORRENTGROUP,
    CTRL_TORRENT,
    CTRL_MIRROR,
    CTRL_VERSION_TORRENT,
    CTRL_VERSION,
    CTRL_DISCGROUP,
    CTRL_GAMEGROUP,
    CTRL_DISC
};

class control_reader
{
public:
    control_reader(ctrl_main& ctrl, const std::string& homedir) : m_ctrl(ctrl), m_homedir(homedir) {}

    bool parse_ctrl_file_section(const std::string& path, const xml_element& element, std::string& err);

private:
    void parse_ctrl_helper(parse_ctrl_type kind, const xml_element& element, void* record) const;
    // Each directory attribute is joined to the home directory and passed through
    // qorm::standardize_path.
    std::string absolute_dir(const std::string& dir) const { return qorm::standardize_path(m_homedir + "/" + dir); }
    bool act(const std::string& path, const xml_element& element, std::string& err);
    ctrl_version* version_at(const std::string& path);

    ctrl_main& m_ctrl;
    // This is a reference, so the reader must not outlive the string given to its constructor. In
    // parse_control_file both live within one call.
    const std::string& m_homedir;
};

void control_reader::parse_ctrl_helper(parse_ctrl_type kind, const xml_element& element, void* record) const
{
    // Keys are upper-cased before comparison. Unknown keys are ignored, and a repeated key
    // overwrites the earlier value.
    for (const xml_attribute& attr : element.attributes)
    {
        const std::string key = qorm::str_toupper(attr.name);
        const std::string& value = attr.value;
        switch (kind)
        {
        case CTRL_FILE:
        {
            ctrl_file* r = static_cast<ctrl_file*>(record);
            if (key == "NAME")
                r->name = value;
            else if (key == "MD5")
                r->md5 = value;
            else if (key == "SIZE")
                r->size = value;
            break;
        }
        case CTRL_TORRENTGROUP:
            if (key == "SAVEDIR")
                static_cast<ctrl_torrentgroup*>(record)->savedir = absolute_dir(value);
            break;
        case CTRL_TORRENT:
        {
            // INFOHASH text is stored through qorm::hex2bin, so infohash holds that converted
            // form, which control_find_torrent compares against.
            ctrl_torrent* r = static_cast<ctrl_torrent*>(record);
            if (key == "NAME")
                r->name = value;
            else if (key == "INFOHASH")
                qorm::hex2bin(value, r->infohash);
            break;
        }
        case CTRL_MIRROR:
        {
            ctrl_torrent_mirror* r = static_cast<ctrl_torrent_mirror*>(record);
            if (key == "URL")
                r->url = value;
            else if (key == "MD5")
                r->md5 = value;
            else if (key == "SIZE")
                r->size = value;
            break;
        }
        case CTRL_VERSION_TORRENT:
            if (key == "INFOHASH")
                qorm::hex2bin(value, static_cast<ctrl_version*>(record)->infohash);
            break;
        case CTRL_VERSION:
        {
            ctrl_version* r = static_cast<ctrl_version*>(record);
            if (key == "NAME")
                r->name = value;
            else if (key == "ID")
                r->id = value;
            else if (key == "DIR")
                r->dir = value;
            else if (key == "FRAMEFILE")
                r->framefile = value;
            break;
        }
        case CTRL_DISCGROUP:
            if (key == "ROOTDIR")
                static_cast<ctrl_discgroup*>(record)->rootdir = absolute_dir(value);
            break;
        case CTRL_GAMEGROUP:
            if (key == "ROOTDIR")
                static_cast<ctrl_gamegroup*>(record)->rootdir = absolute_dir(value);
            break;
        case CTRL_DISC:
            if (key == "NAME")
                static_cast<ctrl_disc*>(record)->name = value;
            break;
        }
    }
}

// The version last appended at the place a FILE or TORRENT path starts
// from, chosen by the first letter after "V101/". The walk appends that
// version before it reads its children, so there always is one.
ctrl_version* control_reader::version_at(const std::string& path)
{
    // Index 5 is the first character after 'V101/': 'D' selects DISCGROUP paths, 'G' selects
    // GAMEGROUP, and anything else the section. 'V101/GAMEGROUP/GAME/FILE' yields the last game of
    // the last game group.
    const char place = path.size() > 5 ? path[5] : '\0';
    if (place == 'D')
    {
        return &m_ctrl.discgroups.back().discs.back().versions.back();
    }
    if (place == 'G')
    {
        return &m_ctrl.gamegroups.back().games.back();
    }
    return &m_ctrl.sections.back();
}

bool control_reader::act(const std::string& path, const xml_element& element, std::string& err)
{
    // Paths not listed here are skipped without error. The only failure is a second TORRENT within
    // one version.
    if (path == "V101/TORRENTGROUP")
    {
        ctrl_torrentgroup group;
        parse_ctrl_helper(CTRL_TORRENTGROUP, element, &group);
        m_ctrl.torrentgroups.push_back(group);
    }
    else if (path == "V101/TORRENTGROUP/TORRENT")
    {
        ctrl_torrentgroup& group = m_ctrl.torrentgroups.back();
        ctrl_torrent torrent;
        parse_ctrl_helper(CTRL_TORRENT, element, &torrent);
        // The torrent keeps a copy of its group's save directory. The group's attributes were
        // already read when the group was appended.
        torrent.savedir = group.savedir;
        group.torrents.push_back(torrent);
    }
    else if (path == "V101/TORRENTGROUP/TORRENT/WARNING")
    {
        // A WARNING replaces any earlier one. MOTD below is appended to instead, so several MOTD
        // elements join into one text.
        m_ctrl.torrentgroups.back().torrents.back().warning = element.text;
    }
    else if (path == "V101/TORRENTGROUP/TORRENT/MIRROR")
    {
        ctrl_torrent_mirror mirror;
        parse_ctrl_helper(CTRL_MIRROR, element, &mirror);
        m_ctrl.torrentgroups.back().torrents.back().mirrors.push_back(mirror);
    }
    else if (path == "V101/GAMEGROUP")
    {
        ctrl_gamegroup group;
        parse_ctrl_helper(CTRL_GAMEGROUP, element, &group);
        m_ctrl.gamegroups.push_back(group);
    }
    else if (path == "V101/GAMEGROUP/GAME")
    {
        ctrl_gamegroup& group = m_ctrl.gamegroups.back();
        ctrl_version version;
        parse_ctrl_helper(CTRL_VERSION, element, &version);
        version.rootdir = group.rootdir;
        group.games.push_back(version);
    }
    else if (path == "V101/DISCGROUP")
    {
        ctrl_discgroup group;
        parse_ctrl_helper(CTRL_DISCGROUP, element, &group);
        m_ctrl.discgroups.push_back(group);
    }
    else if (path == "V101/DISCGROUP/DISC")
    {
        ctrl_disc disc;
        parse_ctrl_helper(CTRL_DISC, element, &disc);
        m_ctrl.discgroups.back().discs.push_back(disc);
    }
    else if (path == "V101/DISCGROUP/DISC/MOTD")
    {
        m_ctrl.discgroups.back().discs.back().motd += element.text;
    }
    else if (path == "V101/DISCGROUP/DISC/VERSION")
    {
        ctrl_discgroup& group = m_ctrl.discgroups.back();
        ctrl_version version;
        parse_ctrl_helper(CTRL_VERSION, element, &version);
        version.rootdir = group.rootdir;
        group.discs.back().versions.push_back(version);
    }
    else if (path == SECTION_PATH)
    {
        ctrl_version version;
        parse_ctrl_helper(CTRL_VERSION, element, &version);
        // Section versions sit directly in the home directory, used as given.
        version.rootdir = m_homedir;
        m_ctrl.sections.push_back(version);
    }
    else if (path == "V101/DISCGROUP/DISC/VERSION/FILE" || path == "V101/GAMEGROUP/GAME/FILE" ||
             path == SECTION_PATH + "/FILE")
    {
        ctrl_file file;
        parse_ctrl_helper(CTRL_FILE, element, &file);
        version_at(path)->files.push_back(file);
    }
    else if (path == "V101/DISCGROUP/DISC/VERSION/TORRENT" || path == "V101/GAMEGROUP/GAME/TORRENT" ||
             path == SECTION_PATH + "/TORRENT")
    {
        ctrl_version* version = version_at(path);
        parse_ctrl_helper(CTRL_VERSION_TORRENT, element, version);
        // has_torrent marks the first torrent of a version. A second one fails the whole parse,
        // with err naming the version id.
        if (version->has_torrent)
        {
            err = "Control file error: version " + version->id + " names more than one torrent";
            return false;
        }
        version->has_torrent = true;
    }
    return true;
}

bool control_reader::parse_ctrl_file_section(const std::string& path, const xml_element& element, std::string& err)
{
    // A record is appended before its children are read, so every child
    // finds the record it belongs to as the last one of its list.
    bool result = act(path, element, err);
    // Children are visited in document order, and the walk stops at the first failure with err
    // set.
    for (size_t i = 0; result && i < element.children.size(); ++i)
    {
        const xml_element& child = element.children[i];
        result = parse_ctrl_file_section(path + "/" + qorm::str_toupper(child.name), child, err);
    }
    return result;
}
} // namespace

// Records are appended to ctrl as it stands; nothing here empties it first. After a failure ctrl
// keeps what was added before the error.
bool parse_control_file(const char* data, size_t length, const std::string& homedir, ctrl_main& ctrl, std::string& err)
{
    qor_xml xml;
    if (!xml.parse(data, length, err))
    {
        return false;
    }
    const xml_element& root = xml.get_parsed_element();
    // The root element's name must match OMBRIXCONTROL under qorm::str_case_eq, and every record
    // sits below it.
    if (!qorm::str_case_eq(root.name, "OMBRIXCONTROL"))
    {
        err = "Control file version mismatch";
        return false;
    }
    control_reader reader(ctrl, homedir);
    bool result = true;
    for (size_t i = 0; result && i < root.children.size(); ++i)
    {
        const xml_element& child = root.children[i];
        result = reader.parse_ctrl_file_section(qorm::str_toupper(child.name), child, err);
    }
    return result;
}

void init_control(ctrl_main& ctrl)
{
    ctrl = ctrl_main();
}

// A linear search over all groups; the first torrent whose stored infohash equals the argument
// wins. The argument must therefore be in the same converted form.
const ctrl_torrent* control_find_torrent(const ctrl_main& ctrl, const std::string& infohash)
{
    for (const ctrl_torrentgroup& group : ctrl.torrentgroups)
    {
        for (const ctrl_torrent& torrent : group.torrents)
        {
            if (torrent.infohash == infohash)
            {
                return &torrent;
            }
        }
    }
    return nullptr;
}

const ctrl_torrent* control_find_torrent_name(const ctrl_main& ctrl, const std::string& path)
{
    for (const ctrl_torrentgroup& group : ctrl.torrentgroups)
    {
        for (const ctrl_torrent& torrent : group.torrents)
        {
            // The path is rebuilt and compared as a plain string: savedir '/d/t' with name 'x'
            // matches only '/d/t/x.torrent'.
            if (torrent.savedir + "/" + torrent.name + ".torrent" == path)
            {
                return &torrent;
            }
        }
    }
    return nullptr;
}

// Returns the first disc whose name matches under qorm::str_case_eq, or null.
const ctrl_disc* control_find_disc(const ctrl_main& ctrl, const std::string& name)
{
    for (const ctrl_discgroup& group : ctrl.discgroups)
    {
        for (const ctrl_disc& disc : group.discs)
        {
            if (qorm::str_case_eq(disc.name, name))
            {
                return &disc;
            }
        }
    }
    return nullptr;
}

bool control_download_available(const ctrl_disc* disc)
{
    // Only the first version of the disc is checked; a null disc or a disc without versions gives
    // false.
    return disc && !disc->versions.empty() && disc->versions.front().has_torrent;
}

std::string make_autodownload_path(const ctrl_version& ver)
{
    // This join is not standardized, unlike make_version_file_path, which passes rootdir/dir/name
    // through qorm::standardize_path.
    return ver.rootdir + "/" + ver.dir;
}

std::string make_version_file_path(const ctrl_version& ver, const ctrl_file& file)
{
    return qorm::standardize_path(make_autodownload_path(ver) + "/" + file.name);
}
