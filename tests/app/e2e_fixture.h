// The end-to-end tests' common ground: the window manager for the test
// display, the small demo swarm with its seeders, fresh home directories, and
// the steps a player goes through on the first start of a game.
#pragma once

#include "tests/app/e2e_lab.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class EndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The demo game Starlance Vanguard: its disc, ROM and support torrents.
    size_t disc() const { return services.find("starlance_2007"); }
    size_t roms() const { return services.find("starlance_roms"); }
    size_t support() const { return services.find("support"); }
    // Where the loader keeps a torrent's file under its home directory.
    std::string home_file(const e2e::loader& l, size_t torrent, size_t file) const;
    std::string framefile_path(const e2e::loader& l) const;

    // Starts n seeders (up_limit bytes/s each, 0: none) and waits until the
    // tracker lists them for the demo game's torrents.
    void start_seeders(unsigned n, unsigned up_limit);
    // A player's own preferences in a new home directory: an unusual peer
    // limit, and no incoming-connection test (nothing here can answer it).
    void write_user_prefs(const std::string& home) const;
    // The preferences file reads and still holds the player's choice.
    void expect_user_prefs(const std::string& home) const;

    // Starts the loader and waits for its main window; no error box may show.
    void start_loader(e2e::loader& l, const std::vector<std::string>& extra = {});
    // Start, the download question, the download, "Game is ready to begin."
    // and the emulator: the first start of a game whose files are missing.
    // A loader that already has the game's torrent open goes to the download
    // without asking: with asked false the question may or may not come.
    void start_and_download(e2e::loader& l, bool asked = true, unsigned timeout_ms = 120000);
    // Start on a game whose video is missing, and the download question
    // answered.
    void answer_download_question(e2e::loader& l);
    // The same, and the download progress showing.
    void begin_download(e2e::loader& l);
    // The part from the download on: the progress dialog, the ready question
    // and the emulator.
    void finish_download(e2e::loader& l, unsigned timeout_ms = 120000);
    // Every file of the torrent under the home directory equals the seeders'.
    void expect_byte_exact(const e2e::loader& l, size_t torrent) const;
    // No error box is up (a screenshot is kept when one is).
    void expect_no_error_box(const std::string& when) const;
    // Answers every error box that is up or comes within ms.
    void answer_error_boxes(unsigned ms) const;
    // The screen into the build directory, for a person to look at.
    void keep_screenshot(const std::string& name) const;

    static std::unique_ptr<e2e::desktop> wm;
    e2e::swarm services;
    testutil::scratch_dir homes;
};

// The error boxes the loader can show.
extern const char ERROR_TITLES[];
