// A loader started in-process against a real nginx that serves an update
// pointer file, a control file and update archives made by the test.
#pragma once

#include "storedfiles/package_maker.h"
#include "tests/app/gui_test.h"
#include "tests/testutil/nginx.h"

#include <string>
#include <vector>

struct announced_item
{
    std::string version; // "2.1.46"
    std::string archive; // served as /updates/<name>.zip
    std::string name;
    // Defaults: the archive's own length and digest.
    std::string length{};
    std::string sha512_hex{};
};

class update_server_test : public loader_test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes the update pointer file (dev channel) and a control file.
    void publish(const announced_item& loader, const announced_item& emulator);
    void publish_package(const std::string& name, const std::string& content);
    // A zip of the given members.
    std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members);
    std::vector<std::string> requests();

    // start() pointed at the server.
    bool start_with_server();
    std::string ctrlptr_url() const { return m_nginx.url("/updates/controlptr.xml"); }

    testutil::scratch_dir m_www;
    testutil::nginx_server m_nginx;
    rsa_key m_key;
};
