// The application object: the start-up sequence (single instance, working
// directory, options, home directory, catalogue, main window, preferences,
// updates, transfers) and the exit hook that can start the loader's updater
// once the window has gone.
#pragma once

#include "app/loader_args.h"

#include <memory>
#include <string>
#include <vector>
#include <wx/app.h>

class MyFrame;
class MyOneInstance;

class MyApp : public wxApp
{
public:
    MyApp();

    bool OnInit() override;
    int OnExit() override;

    // The start-up sequence over the given arguments (program name first);
    // false ends the process without entering the event loop.
    bool Startup(const std::vector<std::string>& args);
    bool ParseCmdLine(wxString& err);
    bool GetNextArg(wxString& out);
    // Reads the catalogue; a parse error is shown here ("Config File Error!").
    bool load_config(const std::string& path);
    bool IsAlreadyRunning();
    void OnShutdown(wxCloseEvent& event);
    void do_yield();

    // Stops the single-instance timer and closes its port.
    void StopInstanceGuard();

    MyFrame* m_pFrame = nullptr;
    bool m_bUpdatePending = false;
    MyOneInstance* m_pOneInstance = nullptr;

private:
    void start_updater();

    std::vector<std::string> m_args;
    std::unique_ptr<arg_reader> m_arg_reader;
};

extern MyApp* g_mainapp;
// The program's arguments as the bytes it was given; main fills it before
// the toolkit starts, whose own copy goes through the "C" locale and loses
// every non-ASCII path.
extern std::vector<std::string> g_program_args;
// Set when the start-up found a running loader and ended in its favour.
extern bool g_bHandedOver;

// Every wx assertion becomes a line on standard error, never a blocking box:
// the loader also runs under virtual displays and in scripts.
void install_stderr_assert_handler();
