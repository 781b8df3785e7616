/*
 * Carries out the loader_test fixture. SetUp turns the start-up fetch off and keeps the transfer
 * listener on loopback. start runs the application's own start-up, with the loader path and home
 * directory ahead of any extra words. TearDown closes the main window before it stops the
 * single-instance guard.
 */
#include "tests/app/gui_test.h"

#include "acquire/startup_fetch.h"
#include "app/main_frame.h"
#include "app/my_app.h"
#include "app/one_instance.h"
#include "transfer/xfer_control.h"

void loader_test::SetUp()
{
    // No update server here; the steering-file tests turn the fetch back on.
    set_startup_fetch(false);
    // The transfer controller listens on loopback only.
    g_strListenAddress = "127.0.0.1";
}

void loader_test::TearDown()
{
    close_window();
    release_instance_guard();
}

void loader_test::release_instance_guard()
{
    MyApp& a = app();
    if (a.m_pOneInstance)
    {
        a.StopInstanceGuard();
        delete a.m_pOneInstance;
        a.m_pOneInstance = nullptr;
    }
}

void loader_test::make_program_dir(bool with_emulator)
{
    write_test_program_dir(root(), with_emulator);
}

bool loader_test::start(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {root() + "/ombrixloader", "-homedir", home()};
    args.insert(args.end(), extra.begin(), extra.end());
    return app().Startup(args);
}

void loader_test::close_window()
{
    if (!g_mainframe)
        return;
    g_mainframe->Close(true);
    // Close only begins the close, so events are pumped until the frame pointer clears.
    EXPECT_TRUE(yield_until([] { return g_mainframe == nullptr; }));
    app().m_pFrame = nullptr;
}

MyApp& loader_test::app()
{
    return *static_cast<MyApp*>(wxTheApp);
}

MyFrame* loader_test::frame()
{
    return g_mainframe;
}
