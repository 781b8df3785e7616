/*
 * Runs a loader test against a local nginx that serves files from m_www: SetUp loads the demo
 * private key and starts the server, and publish writes the update archives, then signs and serves
 * a pointer file and a control file built from the announced items. item_xml turns one
 * announcement into the pointer file's updater entry, and requests reads back the paths nginx was
 * asked for, so tests can check what was fetched.
 */
#include "tests/update/update_server_fixture.h"

#include "acquire/startup_fetch.h"
#include "app/main_frame.h"
#include "storedfiles/control_file.h"
#include "storedfiles/ctrlptr_file.h"
#include "support/qor_digest.h"
#include "support/qorm.h"

#include <sstream>
#include <sys/stat.h>
#include <utime.h>

namespace
{
const char CONTROL[] = "<OMBRIXCONTROL><V101><DISCGROUP ROOTDIR=\"discs\"><DISC NAME=\"served\"/></DISCGROUP>"
                       "</V101></OMBRIXCONTROL>";

std::string item_xml(const announced_item& item, const std::string& base)
{
    // An empty version gives an empty entry, so that updater announces nothing.
    if (item.version.empty())
        return "";
    std::string v = item.version;
    // The version splits at its first and last dot: "2.1.46" gives a=1, b=3, so major "2", minor
    // "1", build "46".
    size_t a = v.find('.'), b = v.rfind('.');
    std::string length = item.length.empty() ? std::to_string(item.archive.size()) : item.length;
    std::string digest =
        item.sha512_hex.empty() ? qorm::bin2hex(qor_digest::of(qor_digest::SHA512, item.archive)) : item.sha512_hex;
    return "<VER><MAJOR>" + v.substr(0, a) + "</MAJOR><MINOR>" + v.substr(a + 1, b - a - 1) + "</MINOR><BUILD>" +
           v.substr(b + 1) + "</BUILD></VER><SHA512>" + digest + "</SHA512><LENGTH>" + length + "</LENGTH><URL>" +
           base + "/updates/" + item.name + ".zip</URL>";
}
} // namespace

void update_server_test::SetUp()
{
    loader_test::SetUp();
    set_startup_fetch(true);
    g_ctrlptr_xml = ctrlptr_main();
    init_control(g_control_xml);
    // The updates directory must be new, since publish writes the archives and packages into it.
    ASSERT_EQ(0, mkdir(m_www.file("updates").c_str(), 0755));
    std::string err;
    m_key = load_private_key(testutil::source_dir() + "/demo/keys/private_key.pem", err);
    ASSERT_TRUE(m_key) << err;
    ASSERT_TRUE(m_nginx.start(m_www.path(), err)) << err;
}

void update_server_test::TearDown()
{
    // The loader stops before nginx does, so it is not left talking to a server that is gone.
    loader_test::TearDown();
    m_nginx.stop();
}

void update_server_test::publish_package(const std::string& name, const std::string& content)
{
    package_members members;
    std::string err;
    ASSERT_TRUE(make_package(m_key.get(), content, members, err)) << err;
    std::string path = m_www.file("updates/" + name + ".pk3");
    ASSERT_TRUE(write_package(path, name, members, err)) << err;
    // Each publication a second apart: the cache asks by the file's date.
    static time_t published = 1700000000;
    ++published;
    utimbuf times{published, published};
    ASSERT_EQ(0, utime(path.c_str(), &times));
}

void update_server_test::publish(const announced_item& loader, const announced_item& emulator)
{
    std::string base = m_nginx.url("");
    for (const announced_item* item : {&loader, &emulator})
        if (!item->name.empty())
            testutil::write_file(m_www.file("updates/" + item->name + ".zip"), item->archive);
    // The dev channel names the control file's URL and one LINUX_X86 updater entry each for the
    // loader and the emulator.
    std::string channel = "<CTRL><URL>" + base + "/updates/control.xml</URL></CTRL><LOADER><UPDATER><LINUX_X86>" +
                          item_xml(loader, base) + "</LINUX_X86></UPDATER></LOADER><OMBRIX><UPDATER><LINUX_X86>" +
                          item_xml(emulator, base) + "</LINUX_X86></UPDATER></OMBRIX>";
    publish_package("controlptr.xml", "<CTRLPTR><V1><DEV>" + channel + "</DEV></V1></CTRLPTR>");
    publish_package("control.xml", CONTROL);
}

std::string update_server_test::zip_of(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string err;
    std::string path = m_www.file("made.zip");
    EXPECT_TRUE(write_zip(path, members, err)) << err;
    return testutil::read_file(path);
}

std::vector<std::string> update_server_test::requests()
{
    std::vector<std::string> out;
    std::istringstream in(m_nginx.access_log());
    for (std::string line; std::getline(in, line);)
    {
        // From an access log line containing "GET /updates/control.xml.pk3 HTTP/1.1" this keeps
        // "/updates/control.xml.pk3", the text up to the next space.
        size_t get = line.find("\"GET ");
        if (get != std::string::npos)
            out.push_back(line.substr(get + 5, line.find(' ', get + 5) - get - 5));
    }
    return out;
}

bool update_server_test::start_with_server()
{
    return start({"-test_controlptr_url", ctrlptr_url()});
}
